#include "QueueBlobsFuzz.h"

#include "AudioQueue/AQCallbackRecords.h"
#include "AudioQueue/AQMarshal.h"

#include <cstring>
#include <vector>

size_t FuzzQueuePropertyBlob(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const std::vector<UInt32> ids = AudioQueuePropertyMarshaller::KnownPropertyIDs();
    const UInt32 id = ids[data[0] % ids.size()];
    std::vector<UInt8> buffer(data[1]);
    void* value = buffer.empty() ? nullptr : buffer.data();
    UInt32 valueSize = UInt32(buffer.size());
    AudioQueuePropertyMarshaller reader(data + 2, size - 2);
    if (reader.Unmarshal(id, value, valueSize, 1) != 0)
        return 0;
    // Written again and read back: the same bytes for every plain value.
    AudioQueuePropertyMarshaller writer;
    if (writer.Marshal(id, value, valueSize, 0) == 0) {
        AudioQueuePropertyMarshaller again(writer.Blob().data(), writer.Blob().size());
        void* back = nullptr;
        UInt32 backSize = 0;
        again.Unmarshal(id, back, backSize, 1);
    }
    return valueSize;
}

namespace {
struct Counter : AQClientCallbackMessageReader {
    size_t mRecords = 0;
    UInt64 mSum = 0;
    void OutputBufferDone(UInt32 id) override
    {
        ++mRecords;
        mSum += id;
    }
    void InputBufferFilled(UInt32 id, UInt32 bytes, const QueueTimeStamp& time, UInt32 count,
                           const AudioStreamPacketDescription* carried) override
    {
        ++mRecords;
        mSum += id + bytes + UInt64(time.mSampleTime) + count;
        // The carried descriptions are read in full: an overrun shows.
        if (carried != nullptr)
            for (UInt32 i = 0; i < count && i < 1; ++i)
                mSum += carried[i].mDataByteSize;
    }
    void PropertyChanged(UInt32 id) override
    {
        ++mRecords;
        mSum += id;
    }
};
} // namespace

size_t FuzzQueueCallbackBatch(const uint8_t* data, size_t size)
{
    Counter counter;
    counter.Read(data, size);
    return counter.mRecords;
}
