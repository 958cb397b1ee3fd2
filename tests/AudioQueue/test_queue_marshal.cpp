// The byte layouts between the queue's client and server: property blobs
// and callback-record batches.
#include "AudioQueue/AQCallbackRecords.h"
#include "AudioQueue/AQMarshal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks what the marshallers and the callback-record buffer put into bytes, and that the reading
// side gets the same values back. Data leaves through a writer, a marshaller or a message buffer,
// and just the bytes are handed to a separate reading object. A value whose size does not suit its
// property is refused with a status, while a batch that was cut is read as far as its records are
// whole. A marshaller is used up by one call, so the tests keep making new ones.
constexpr UInt32 kMeters = TVX_FOURCC('a', 'q', 'm', 'v');

// Three units take a 4-byte prefix plus 6 bytes, so the string ends at 10. The next U32 aligns to
// 12 and ends at 16, leaving bytes 10 and 11 as zero padding that is added when the aligned field
// comes, not when the string ends.
TEST(QueueMarshal, StringsPadTheFieldAfterThemAndNullStringsRoundTrip)
{
    AQBlobWriter w;
    const PlUniChar units[] = {'a', 'b', 'c'};
    PlStringRef s = PlStringCreateWithCharacters(nullptr, units, 3);
    w.String(s);
    EXPECT_EQ(10u, w.Blob().size()); // 4 + 6
    w.U32(0x11223344u);
    ASSERT_EQ(16u, w.Blob().size());
    EXPECT_EQ(0, w.Blob()[10]);
    EXPECT_EQ(0, w.Blob()[11]);
    w.String(nullptr);

    AQBlobReader r(w.Blob().data(), w.Blob().size());
    PlStringRef back = r.String();
    EXPECT_TRUE(PlEqual(s, back));
    EXPECT_EQ(0x11223344u, r.U32());
    // A null result alone does not tell a null string from a failed read; Failed() does, so it is
    // checked right after.
    EXPECT_EQ(nullptr, r.String());
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(0u, r.U32()); // past the end: zero and failed
    EXPECT_TRUE(r.Failed());
    PlRelease(back);

    // Through the queue's table ('aqcd' is a string).
    AudioQueuePropertyMarshaller m;
    ASSERT_EQ(0, m.Marshal(kAudioQueueProperty_CurrentDevice, &s, sizeof(s), 0));
    EXPECT_EQ(10u, m.Blob().size());
    PlRelease(s);
}

TEST(QueueMarshal, SizesTheValueMarshallersAcceptOrRefuse)
{
    struct Case {
        const char* what;
        UInt32 id;
        std::vector<UInt8> blob;
        UInt32 bufferSize; // 0: no buffer
        OSStatus status;
        // Size reported back: the bytes written or, without a buffer, the bytes the value offers.
        // The refused cases expect the passed size back unchanged.
        UInt32 size;
    };
    // Without a buffer the meters' size matches whole 8-byte units: 24 bytes stay 24, while 20
    // come back as 16. With a 20-byte buffer the 24-byte blob is cut to 20 without rounding.
    const std::vector<UInt8> four(4, 1), meters24(24, 2), meters20(20, 3);
    const Case cases[] = {
        {"u32 into 4", kAudioQueueProperty_IsRunning, four, 4, 0, 4},
        {"u32 into 8", kAudioQueueProperty_IsRunning, four, 8, kAudioQueueErr_InvalidPropertySize, 8},
        {"u32 without a buffer", kAudioQueueProperty_IsRunning, four, 0, 0, 4},
        {"u32 from 2 bytes", kAudioQueueProperty_IsRunning, {1, 2}, 4, kAudioQueueErr_InvalidPropertySize, 4},
        {"meters 24 into 20", kMeters, meters24, 20, 0, 20},
        {"meters 24 without a buffer", kMeters, meters24, 0, 0, 24},
        {"meters 20 without a buffer", kMeters, meters20, 0, 0, 16},
        {"unknown", TVX_FOURCC('z', 'z', 'z', 'z'), four, 4, kAudioQueueErr_InvalidProperty, 4},
        {"converter's", TVX_FOURCC('x', 'o', 'p', 's'), four, 4, 0, 4},
    };
    for (const Case& c : cases) {
        AudioQueuePropertyMarshaller m(c.blob.data(), c.blob.size());
        std::vector<UInt8> buffer(c.bufferSize, 0xEE);
        // Unmarshal takes p by reference and can set it when it starts out null, so the comparison
        // below can also cover cases without a buffer.
        void* p = c.bufferSize != 0 ? buffer.data() : nullptr;
        UInt32 size = c.bufferSize;
        EXPECT_EQ(c.status, m.Unmarshal(c.id, p, size, 1)) << c.what;
        EXPECT_EQ(c.size, size) << c.what;
        if (c.status == 0 && p != nullptr) {
            EXPECT_EQ(0, std::memcmp(p, c.blob.data(), size)) << c.what;
        }
    }
    // A marshaller serves one call.
    AudioQueuePropertyMarshaller m;
    const UInt32 one = 1;
    ASSERT_EQ(0, m.Marshal(kAudioQueueProperty_IsRunning, &one, 4, 0));
    EXPECT_EQ(0x31736572, m.Marshal(kAudioQueueProperty_IsRunning, &one, 4, 0));
    AudioQueuePropertyMarshaller wrongSize;
    EXPECT_EQ(kAudioQueueErr_InvalidPropertySize, wrongSize.Marshal(kAudioQueueProperty_IsRunning, &one, 3, 0));
    AudioConverterPropertyMarshaller converter;
    // The lookup works one way: the queue's marshaller took a converter property in the table
    // above, but the converter's marshaller refuses a queue property.
    EXPECT_EQ(OSStatus(TVX_FOURCC('p', 'r', 'o', 'p')), converter.Marshal(kAudioQueueProperty_IsRunning, &one, 4, 0));
}

TEST(QueueMarshal, ChannelLayoutsRoundTripAndRefuseMoreThan256Descriptions)
{
    std::vector<UInt8> layoutBytes(12 + 20 * 2);
    auto* layout = reinterpret_cast<AudioChannelLayout*>(layoutBytes.data());
    layout->mChannelLayoutTag = 0; // described by its descriptions
    layout->mNumberChannelDescriptions = 2;
    layout->mChannelDescriptions[0].mChannelLabel = 1;
    layout->mChannelDescriptions[1].mChannelLabel = 2;
    layout->mChannelDescriptions[1].mCoordinates[2] = -1.5f;
    // The refused attempt below runs on a temporary, which leaves w unused for the real call. It
    // passes 32 bytes for a layout that counts two descriptions and needs 12 + 2 x 20 = 52.
    AudioQueuePropertyMarshaller w;
    // A size that does not hold the descriptions it counts is refused.
    EXPECT_EQ(kAudioQueueErr_InvalidPropertySize,
              AudioQueuePropertyMarshaller().Marshal(kAudioQueueProperty_ChannelLayout, layout, 12 + 20, 0));
    ASSERT_EQ(0, w.Marshal(kAudioQueueProperty_ChannelLayout, layout, UInt32(layoutBytes.size()), 0));
    ASSERT_EQ(layoutBytes.size(), w.Blob().size());
    AudioQueuePropertyMarshaller r(w.Blob().data(), w.Blob().size());
    void* p = nullptr;
    UInt32 size = 0;
    ASSERT_EQ(0, r.Unmarshal(kAudioQueueProperty_ChannelLayout, p, size, 1));
    ASSERT_EQ(layoutBytes.size(), size);
    EXPECT_EQ(0, std::memcmp(p, layoutBytes.data(), size));

    AQBlobWriter big;
    big.U32(0);
    big.U32(0);
    big.U32(257);
    // The blob is grown to 12 + 20 x 257 = 5152 bytes, so its size agrees with its count and the
    // refusal comes from the limit of 256.
    big.Blob().resize(12 + 20 * 257);
    AudioQueuePropertyMarshaller refused(big.Blob().data(), big.Blob().size());
    p = nullptr;
    size = 0;
    EXPECT_EQ(kAudioQueueErr_InvalidPropertySize, refused.Unmarshal(kAudioQueueProperty_ChannelLayout, p, size, 1));
}

// Read decodes a batch and calls these overrides record by record; they store what arrives so that
// a test can check it after Read returns.
struct Collected : AQClientCallbackMessageReader {
    struct Input {
        UInt32 id, size, count;
        QueueTimeStamp time;
        std::vector<AudioStreamPacketDescription> carried;
    };
    std::vector<UInt32> mDone, mProperties;
    std::vector<Input> mInputs;
    void OutputBufferDone(UInt32 id) override { mDone.push_back(id); }
    void InputBufferFilled(UInt32 id, UInt32 size, const QueueTimeStamp& time, UInt32 count,
                           const AudioStreamPacketDescription* carried) override
    {
        Input in{id, size, count, time, {}};
        // A record can report a packet count without carrying descriptions, as the first input
        // record below does with 9, so the count must not be used on a null pointer.
        if (carried != nullptr)
            in.carried.assign(carried, carried + count);
        mInputs.push_back(in);
    }
    void PropertyChanged(UInt32 id) override { mProperties.push_back(id); }
};

TEST(QueueCallbackRecords, FieldsAlignFromTheBatchStartAndReadBackInOrder)
{
    CallbackMessageBuffer buffer; // port 0: no client to notify
    const QueueTimeStamp t{-5, 77, 1.25, 7, 0};
    const AudioStreamPacketDescription d[2] = {{0, 1152, 400}, {400, 1152, 417}};
    buffer.AppendOutputBufferDone(3);
    buffer.AppendInputBufferFilled(4, 100, t, 9, nullptr, 0); // starts at 8
    buffer.AppendInputBufferFilled(5, 200, t, 2, d, 2);       // starts at 60
    buffer.AppendPropertyChanged(kAudioQueueProperty_IsRunning);
    const std::vector<UInt8> batch = buffer.Take();
    auto at = [&](size_t offset) {
        SInt64 v;
        std::memcpy(&v, batch.data() + offset, 8);
        return v;
    };
    // The first input record starts at a multiple of 8: 4 bytes of padding
    // before its sample time; the second starts 4 past one: none.
    EXPECT_EQ(-5, at(8 + 16));
    EXPECT_EQ(-5, at(60 + 12));
    // The descriptions sit on 8 bytes: after the counts (ending at 108)
    // come 4 bytes of padding.
    AudioStreamPacketDescription second;
    // The descriptions start at 112 and take 16 bytes apiece, which puts the second one at 128.
    // They end at 144, and the 8-byte property record brings the batch to 152.
    std::memcpy(&second, batch.data() + 128, 16);
    EXPECT_EQ(417u, second.mDataByteSize);
    EXPECT_EQ(0, batch[108]);
    EXPECT_EQ(152u, batch.size());
    EXPECT_TRUE(buffer.Take().empty());

    Collected c;
    c.Read(batch.data(), batch.size());
    EXPECT_EQ(std::vector<UInt32>({3}), c.mDone);
    ASSERT_EQ(2u, c.mInputs.size());
    EXPECT_EQ(4u, c.mInputs[0].id);
    EXPECT_EQ(100u, c.mInputs[0].size);
    EXPECT_EQ(9u, c.mInputs[0].count);
    EXPECT_TRUE(c.mInputs[0].carried.empty());
    EXPECT_EQ(77u, c.mInputs[1].time.mHostTime);
    EXPECT_EQ(1.25, c.mInputs[1].time.mRateScalar);
    ASSERT_EQ(2u, c.mInputs[1].carried.size());
    EXPECT_EQ(400, c.mInputs[1].carried[1].mStartOffset);
    EXPECT_EQ(std::vector<UInt32>({UInt32(kAudioQueueProperty_IsRunning)}), c.mProperties);

    // A batch cut anywhere reads the whole records before the cut only.
    for (size_t cut = 0; cut < batch.size(); ++cut) {
        Collected partial;
        partial.Read(batch.data(), cut);
        EXPECT_LE(partial.mDone.size() + partial.mInputs.size() + partial.mProperties.size(), 4u);
        // The first record fills bytes 0 to 7 and the last one ends at 152, so no cut below 152
        // may yield the property change.
        EXPECT_EQ(cut >= 8 ? 1u : 0u, partial.mDone.size()) << cut;
        EXPECT_EQ(cut >= 152 ? 1u : 0u, partial.mProperties.size()) << cut;
    }
}

} // namespace
