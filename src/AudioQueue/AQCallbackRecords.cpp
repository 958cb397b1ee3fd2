#include "AudioQueue/AQCallbackRecords.h"

#include "Utility/RealtimeMessenger.h"

#include <cstring>

void CallbackMessageBuffer::Signal()
{
    if (mPending)
        return;
    mPending = true;
    AQNotifyCallbacksAvailable(mClientPort, mServerQueueID);
}

void CallbackMessageBuffer::AppendOutputBufferDone(UInt32 bufferID)
{
    OvMutexLocker lock(mMutex);
    mBatch.U32(kCallbackRecord_OutputBufferDone);
    mBatch.U32(bufferID);
    Signal();
}

void CallbackMessageBuffer::AppendInputBufferFilled(UInt32 bufferID, UInt32 byteSize, const QueueTimeStamp& time,
                                                    UInt32 descriptionCount,
                                                    const AudioStreamPacketDescription* carried, UInt32 carriedCount)
{
    OvMutexLocker lock(mMutex);
    mBatch.U32(kCallbackRecord_InputBufferFilled);
    mBatch.U32(bufferID);
    mBatch.U32(byteSize);
    mBatch.U64(UInt64(time.mSampleTime));
    mBatch.U64(time.mHostTime);
    mBatch.F64(time.mRateScalar);
    mBatch.U32(time.mFlags & 7);
    mBatch.U32(descriptionCount);
    const UInt32 n = carried != nullptr ? carriedCount : 0;
    mBatch.U32(n);
    if (n != 0)
        mBatch.Bytes(carried, size_t(n) * sizeof(AudioStreamPacketDescription), 8);
    Signal();
}

void CallbackMessageBuffer::AppendPropertyChanged(UInt32 propertyID)
{
    OvMutexLocker lock(mMutex);
    mBatch.U32(kCallbackRecord_PropertyChanged);
    mBatch.U32(propertyID);
    Signal();
}

std::vector<UInt8> CallbackMessageBuffer::Take()
{
    OvMutexLocker lock(mMutex);
    std::vector<UInt8> out;
    out.swap(mBatch.Blob());
    mBatch.Blob().reserve(512);
    mPending = false;
    return out;
}

void AQNotifyCallbacksAvailable(UInt32 clientPort, UInt32 serverQueueID)
{
    // The client may be disposed on another thread meanwhile: the message
    // queue is held while the notification is posted, and a client that is
    // gone gets none.
    const std::shared_ptr<AQClientMessageQueue> queue = AQClientMessageQueue::Hold(clientPort);
    if (queue != nullptr)
        queue->PostCallbackNotification(serverQueueID);
}

AQClientCallbackMessageReader::~AQClientCallbackMessageReader() = default;

void AQClientCallbackMessageReader::Read(const void* bytes, size_t size)
{
    AQBlobReader reader(bytes, size);
    while (!reader.AtEnd()) {
        const UInt32 kind = reader.U32();
        if (reader.Failed())
            return;
        switch (kind) {
        case kCallbackRecord_OutputBufferDone: {
            const UInt32 id = reader.U32();
            if (reader.Failed())
                return;
            OutputBufferDone(id);
            break;
        }
        case kCallbackRecord_InputBufferFilled: {
            const UInt32 id = reader.U32();
            const UInt32 byteSize = reader.U32();
            QueueTimeStamp time{};
            time.mSampleTime = SInt64(reader.U64());
            time.mHostTime = reader.U64();
            time.mRateScalar = reader.F64();
            time.mFlags = reader.U32();
            const UInt32 count = reader.U32();
            const UInt32 n = reader.U32();
            if (reader.Failed())
                return;
            // n x 16 bytes in 64 bits; Take refuses what runs past the end.
            const UInt8* at = nullptr;
            std::vector<AudioStreamPacketDescription> carried;
            if (n != 0) {
                at = reader.Take(size_t(n) * sizeof(AudioStreamPacketDescription), 8);
                if (at == nullptr)
                    return;
                carried.resize(n);
                std::memcpy(carried.data(), at, size_t(n) * sizeof(AudioStreamPacketDescription));
            }
            InputBufferFilled(id, byteSize, time, count, n != 0 ? carried.data() : nullptr);
            break;
        }
        case kCallbackRecord_PropertyChanged: {
            const UInt32 id = reader.U32();
            if (reader.Failed())
                return;
            PropertyChanged(id);
            break;
        }
        default:
            break;
        }
    }
}
