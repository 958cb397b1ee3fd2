// The file object base: data-format checks, byte and packet I/O, the
// translations between packets, frames and bytes, the size properties and
// the helpers.
#include "OvServices/AudioFile/AudioFileObject.h"

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tvxtest;

namespace {

// A file object of no particular container over a file in memory; it counts
// its size updates.
class PlainFile : public AudioFileObject {
public:
    // The 'test' code is what SizeProperties later reads back through
    // kAudioFilePropertyFileFormat.
    PlainFile() : AudioFileObject('test') {}
    // Accepting every format here means that a format refused by SetDataFormat was refused by the
    // base class's own validity check and not by the container.
    bool IsDataFormatSupported(const AudioStreamBasicDescription&) override { return true; }
    OSStatus UpdateSizes() override
    {
        // Counting and reporting success, without touching the file, lets a test see when the base
        // class asks for a size update.
        ++mUpdates;
        return 0;
    }

    // Installs the memory file as the data source with the given audio bytes.
    void Attach(MemoryFile& file, SInt64 dataOffset, UInt8 permissions)
    {
        // The source holds a plain pointer to the memory file, so the MemoryFile must outlive this
        // object. Each test declares it first, which makes it the last to be destroyed.
        SetDataSource(new Seekable_DataSource(&file, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                              MemoryFile::SetSize));
        // The tests pass 1 for reading only and 3 for reading and writing; a write with 1 ends in
        // kAudioFilePermissionsError.
        SetPermissions(permissions);
        SetDataOffset(dataOffset);
        // All bytes after the data offset count as audio: 128 bytes with offset 28 give 100. The
        // packet count is not set here, so tests that need one call SetCounts or SetDataFormat
        // afterwards.
        mAudioDataByteCount = SInt64(file.bytes.size()) - dataOffset;
    }
    // Sets both counts without checking one against the other. The caller keeps them in step with
    // the format, as in 400 bytes and 100 packets for 4-byte packets.
    void SetCounts(SInt64 bytes, SInt64 packets)
    {
        mAudioDataByteCount = bytes;
        mPacketCount = packets;
    }
    // Goes straight to StoreDataFormat, bypassing SetDataFormat with its validity check and packet
    // recount, so a test can combine a format with counts of its own choice.
    void ForceFormat(const AudioStreamBasicDescription& f) { StoreDataFormat(f); }

    int mUpdates = 0;
};

// The zeroed mBytesPerPacket marks packets of varying size. Passing 0 for framesPerPacket makes
// the frame count vary as well, and then frame positions have to come from the packet table.
AudioStreamBasicDescription VariableFormat(UInt32 framesPerPacket)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = 'aac ';
    f.mFramesPerPacket = framesPerPacket;
    f.mChannelsPerFrame = 2;
    return f;
}

// A packet table of n packets of 100 bytes, contiguous from offset 0.
CompressedPacketTable* ContiguousTable(int n, UInt32 framesPerPacket, UInt32 size = 100)
{
    // The tests hand the table to SetPacketTable and never delete it themselves.
    auto* table = new CompressedPacketTable(framesPerPacket);
    // Each entry holds the byte offset, the packet's own frame count, its byte size and its first
    // frame. With 1024 frames per packet, packet 3 becomes {300, 0, 100, 3072}; the frame count
    // stays 0 because the table's constant applies.
    for (int i = 0; i < n; ++i)
        table->Append({SInt64(i) * size, 0, size, SInt64(i) * framesPerPacket});
    return table;
}

} // namespace

TEST(FileObject, DataFormatValidity)
{
    PlainFile file;
    struct Case {
        const char* what;
        AudioStreamBasicDescription format;
        bool valid;
    };
    // A linear PCM packet must hold exactly one frame, so changing only this field is enough to
    // make a good format invalid.
    AudioStreamBasicDescription twoFrames = PCMFormat(44100, 2, 16, false);
    twoFrames.mFramesPerPacket = 2;
    // Two channels of 24 bits need 6 bytes per frame, so 5 cannot hold them. The 8-byte variant
    // below has room to spare and is accepted as padded samples.
    AudioStreamBasicDescription short24 = PCMFormat(44100, 2, 24, false);
    short24.mBytesPerFrame = short24.mBytesPerPacket = 5;
    AudioStreamBasicDescription padded24 = PCMFormat(44100, 2, 24, false);
    padded24.mBytesPerFrame = padded24.mBytesPerPacket = 8;
    AudioStreamBasicDescription noChannels = ULawFormat(8000, 0);
    // The limits are probed from both sides: 3,000,000 passes and 3,000,001 fails, 64 bits pass
    // and 65 fail. A rate of 0 counts as valid.
    const Case cases[] = {
        {"16-bit stereo", PCMFormat(44100, 2, 16, false), true},
        {"lpcm with 2 frames per packet", twoFrames, false},
        {"24-bit stereo in 5 bytes", short24, false},
        {"24-bit stereo in 8 bytes", padded24, true},
        {"rate 3,000,001", PCMFormat(3000001, 1, 16, false), false},
        {"rate 3,000,000", PCMFormat(3000000, 1, 16, false), true},
        {"rate 0", PCMFormat(0, 1, 16, false), true},
        {"64 bits", PCMFormat(8000, 1, 64, false), true},
        {"65 bits", PCMFormat(8000, 1, 65, false), false},
        {"no channels", noChannels, false},
        {"2^20 channels", ULawFormat(8000, 0x100000), false},
        {"mu-law mono", ULawFormat(8000, 1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.IsDataFormatValid(c.format), c.valid) << c.what;
}

TEST(FileObject, SetDataFormatRecountsPackets)
{
    MemoryFile memory;
    memory.bytes.assign(1000, 0);
    PlainFile file;
    // No format is set yet, so only the byte count of 1000 is known. Stereo 16-bit packets of 4
    // bytes then give 250 packets, and mono ones of 2 bytes give 500.
    file.Attach(memory, 0, 3);
    AudioStreamBasicDescription f = PCMFormat(44100, 2, 16, false);
    ASSERT_EQ(file.SetDataFormat(f), 0);
    EXPECT_EQ(file.GetNumPackets(), 250);
    EXPECT_EQ(file.GetMaximumPacketSize(), 4u);
    EXPECT_EQ(file.mUpdates, 0) << "the first format change keeps the sizes";
    // A later change of packet size on a writable file with deferred updates
    // only marks the header.
    ASSERT_EQ(file.SetDataFormat(PCMFormat(44100, 1, 16, false)), 0);
    EXPECT_EQ(file.GetNumPackets(), 500);
    EXPECT_TRUE(file.IsHeaderDirty());
    // The rate is one above the limit, and PlainFile supports everything, so this error comes from
    // the validity check.
    EXPECT_EQ(file.SetDataFormat(PCMFormat(3000001, 1, 16, false)), kAudioFileUnsupportedDataFormatError);
}

TEST(FileObject, ReadBytesAtAndAcrossTheEnd)
{
    MemoryFile memory;
    memory.bytes = Pattern(128);
    PlainFile file;
    // The audio data is the 100 bytes from file position 28 on; the read positions below are
    // relative to it.
    file.Attach(memory, 28, 1);
    uint8_t buffer[64];
    UInt32 n = 10;
    // Position 100 is exactly the end of the data, so nothing is read and the count is set to 0.
    EXPECT_EQ(file.ReadBytes(true, 100, &n, buffer), kAudioFileEndOfFileError);
    EXPECT_EQ(n, 0u);
    n = 64;
    // Only 10 of the 64 bytes lie between 90 and the end at 100. They are delivered together with
    // the end-of-file error, so a caller has to look at the count even when the status is not 0.
    EXPECT_EQ(file.ReadBytes(true, 90, &n, buffer), kAudioFileEndOfFileError);
    ASSERT_EQ(n, 10u);
    // Data position 90 is file position 28 + 90 = 118.
    EXPECT_EQ(std::memcmp(buffer, memory.bytes.data() + 118, 10), 0);
    n = 8;
    EXPECT_EQ(file.ReadBytes(false, 0, &n, buffer), 0);
    EXPECT_EQ(std::memcmp(buffer, memory.bytes.data() + 28, 8), 0);
    // The count is both input and output, so a null pointer for it is a parameter error.
    EXPECT_EQ(file.ReadBytes(true, 0, nullptr, buffer), kAudioFileParamError);
}

TEST(FileObject, WritesGrowTheDataOnlyWhenOptimized)
{
    MemoryFile memory;
    memory.bytes.assign(128, 0);
    PlainFile file;
    file.Attach(memory, 28, 3);
    file.ForceFormat(PCMFormat(8000, 1, 16, false));
    // 100 bytes of 2-byte packets make 50 packets, which sets the end of the data that the writes
    // below stay inside or cross.
    file.SetCounts(100, 50);
    std::vector<uint8_t> data = Pattern(40);
    UInt32 n = 40;
    file.SetIsOptimized(0);
    // Bytes 80 to 119 would pass the end at 100, and data may not grow while the file is not
    // optimized.
    EXPECT_EQ(file.WriteBytes(true, 80, &n, data.data()), kAudioFileNotOptimizedError);
    n = 20;
    // 80 + 20 ends exactly at 100, so the data does not grow and the flag does not matter.
    EXPECT_EQ(file.WriteBytes(true, 80, &n, data.data()), 0) << "a write inside the data is fine";
    file.SetIsOptimized(1);
    n = 40;
    // The same write as the refused one now extends the data to 120 bytes, or 60 packets, and the
    // header has to be marked because its sizes are out of date.
    ASSERT_EQ(file.WriteBytes(true, 80, &n, data.data()), 0);
    EXPECT_EQ(file.GetNumBytes(), 120);
    EXPECT_EQ(file.GetNumPackets(), 60);
    EXPECT_TRUE(file.IsHeaderDirty());
    PlainFile readOnly;
    // The second object works on the same memory file but with read permission only, so the write
    // is refused for that reason.
    readOnly.Attach(memory, 28, 1);
    EXPECT_EQ(readOnly.WriteBytes(true, 0, &n, data.data()), kAudioFilePermissionsError);
}

TEST(FileObject, ConstantPacketsReadAndWrite)
{
    MemoryFile memory;
    memory.bytes = Pattern(28 + 400);
    PlainFile file;
    file.Attach(memory, 28, 3);
    file.ForceFormat(PCMFormat(8000, 2, 16, false));
    file.SetCounts(400, 100);
    std::vector<uint8_t> buffer(1000);
    UInt32 bytes = 0, packets = 30;
    // Of the 30 packets asked for from packet 90, only 10 exist. As with ReadBytes, the partial
    // result comes with the end-of-file error, and both counts are lowered to 10 packets and 40
    // bytes.
    EXPECT_EQ(file.ReadPackets(true, &bytes, nullptr, 90, &packets, buffer.data()), kAudioFileEndOfFileError);
    EXPECT_EQ(packets, 10u);
    EXPECT_EQ(bytes, 40u);
    EXPECT_EQ(std::memcmp(buffer.data(), memory.bytes.data() + 28 + 360, 40), 0);
    // Packet data with a buffer of 10 bytes: two whole packets.
    bytes = 10;
    packets = 5;
    // A buffer that is too small for all the packets is no error: the status stays 0 and the
    // counts tell how much fitted, here 2 packets of 4 bytes.
    EXPECT_EQ(file.ReadPacketData(true, &bytes, nullptr, 0, &packets, buffer.data()), 0);
    EXPECT_EQ(packets, 2u);
    EXPECT_EQ(bytes, 8u);
    // Writing one packet past the end is refused; at the end it appends.
    std::vector<uint8_t> data = Pattern(8, 7);
    packets = 2;
    // With 100 packets in the file, starting at 101 would leave a gap at packet 100. The first
    // packet written may be at most the current packet count.
    EXPECT_EQ(file.WritePackets(true, 8, nullptr, 101, &packets, data.data()), kAudioFileInvalidPacketOffsetError);
    ASSERT_EQ(file.WritePackets(true, 8, nullptr, 100, &packets, data.data()), 0);
    EXPECT_EQ(file.GetNumPackets(), 102);
    EXPECT_EQ(std::memcmp(memory.bytes.data() + 28 + 400, data.data(), 8), 0);
}

TEST(FileObject, ConstantTranslations)
{
    PlainFile file;
    AudioStreamBasicDescription f = VariableFormat(1024);
    f.mBytesPerPacket = 0;
    file.ForceFormat(f);
    SInt64 packet = 0;
    UInt32 offset = 0;
    // The constant frame count is enough here and no packet table is needed: 2500 = 2 * 1024 +
    // 452.
    ASSERT_EQ(file.FrameToPacket(2500, packet, offset), 0);
    EXPECT_EQ(packet, 2);
    EXPECT_EQ(offset, 452u);
    SInt64 frame = 0;
    ASSERT_EQ(file.PacketToFrame(3, frame), 0);
    EXPECT_EQ(frame, 3072);

    f = PCMFormat(8000, 2, 16, false);
    file.ForceFormat(f);
    AudioBytePacketTranslation t{};
    // With 4-byte packets, 4003 = 1000 * 4 + 3. The flags stay 0 because constant packet sizes
    // give an exact answer, not an estimate.
    t.mByte = 4003;
    ASSERT_EQ(file.ByteToPacket(t), 0);
    EXPECT_EQ(t.mPacket, 1000);
    EXPECT_EQ(t.mByteOffsetInPacket, 3u);
    EXPECT_EQ(t.mFlags, 0u);
    t.mPacket = -1;
    EXPECT_EQ(file.PacketToByte(t), kAudioFileInvalidPacketOffsetError);
}

// Entry offsets are relative to the audio data: the estimates past the table
// must not take the data offset away again.
TEST(FileObject, EstimatesPastThePacketTableIgnoreTheDataOffset)
{
    // The two runs sit on either side of the threshold: 7 known packets are too few for an
    // estimate and ask for more data, while 8 are enough.
    for (int known : {7, 8}) {
        PlainFile file;
        file.ForceFormat(VariableFormat(1024));
        file.SetDataOffset(4096);
        file.SetPacketTable(ContiguousTable(known, 1024));
        // The table ends at packet 7, so packet 10 can only be estimated from the average size:
        // 800 bytes over 8 packets is 100 each, hence byte 1000.
        AudioBytePacketTranslation t{};
        t.mPacket = 10;
        OSStatus status = file.PacketToByte(t);
        if (known == 7) {
            EXPECT_EQ(status, kAudioFileStreamMoreDataNeeded);
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(t.mByte, 1000) << "100-byte packets: packet 10 starts near byte 1000";
        EXPECT_EQ(t.mFlags, UInt32(kBytePacketTranslationFlag_IsEstimate));

        AudioBytePacketTranslation b{};
        // The estimate runs in reverse here: 1050 / 100 gives packet 10 with 50 bytes left over.
        b.mByte = 1050;
        ASSERT_EQ(file.ByteToPacket(b), 0);
        EXPECT_EQ(b.mPacket, 10);
        EXPECT_EQ(b.mByteOffsetInPacket, 50u);
        EXPECT_EQ(b.mFlags, UInt32(kBytePacketTranslationFlag_IsEstimate));
        // Inside the table the answer is exact.
        b.mByte = 350;
        // The record is reused and still carries the estimate flag from the call before, so the
        // translation must clear the flags for an exact answer.
        ASSERT_EQ(file.ByteToPacket(b), 0);
        EXPECT_EQ(b.mPacket, 3);
        EXPECT_EQ(b.mByteOffsetInPacket, 50u);
        EXPECT_EQ(b.mFlags, 0u);
    }
}

TEST(FileObject, VariableFramesTranslations)
{
    PlainFile file;
    file.ForceFormat(VariableFormat(0));
    auto* table = new CompressedPacketTable(0);
    // The packets cover frames 0 to 99, 100 to 299 and 300 to 599, which is what the lookups below
    // are measured against.
    const UInt32 frames[] = {100, 200, 300};
    SInt64 start = 0;
    for (int i = 0; i < 3; ++i) {
        table->Append({SInt64(i) * 50, frames[i], 50, start});
        start += frames[i];
    }
    file.SetPacketTable(table);
    file.SetCounts(150, 3);
    SInt64 packet = -1;
    UInt32 offset = 0;
    // Frame 150 lies in packet 1, which starts at frame 100, so the offset is 50.
    ASSERT_EQ(file.FrameToPacket(150, packet, offset), 0);
    EXPECT_EQ(packet, 1);
    EXPECT_EQ(offset, 50u);
    // A frame on a packet's first frame gives the packet before it.
    ASSERT_EQ(file.FrameToPacket(300, packet, offset), 0);
    EXPECT_EQ(packet, 1);
    EXPECT_EQ(offset, 200u);
    // The table ends at frame 600, and a frame beyond it is refused instead of being estimated.
    EXPECT_EQ(file.FrameToPacket(700, packet, offset), kAudioFileInvalidPacketOffsetError);
    SInt64 frame = 0;
    ASSERT_EQ(file.PacketToFrame(2, frame), 0);
    EXPECT_EQ(frame, 300);
    // Packet 3 is one past the last entry, so the table has no first frame for it.
    EXPECT_EQ(file.PacketToFrame(3, frame), kAudioFileEndOfFileError);
    UInt32 rate = 0;
    ASSERT_EQ(file.GetBitRate(&rate), 0);
    // 150 bytes are 1200 bits, and 600 frames at 44100 Hz last about 13.6 ms, which makes roughly
    // 88200 bits per second. The expected value uses the same kind of expression to avoid relying
    // on how the fraction is cut off.
    EXPECT_EQ(rate, UInt32(150 * 8 / (600 / 44100.0)));
}

TEST(FileObject, VariablePacketDataFromTheTable)
{
    MemoryFile memory;
    memory.bytes = Pattern(64 + 1000);
    PlainFile file;
    file.Attach(memory, 64, 1);
    file.ForceFormat(VariableFormat(1024));
    file.SetPacketTable(ContiguousTable(10, 1024));
    file.SetCounts(1000, 10);
    std::vector<uint8_t> buffer(1000);
    AudioStreamPacketDescription d[10];
    // Of the 250 bytes, two packets of 100 are used; the remaining 50 cannot hold a third, and a
    // packet is never split.
    UInt32 bytes = 250, packets = 5;
    ASSERT_EQ(file.ReadPacketData(true, &bytes, d, 3, &packets, buffer.data()), 0);
    EXPECT_EQ(packets, 2u);
    EXPECT_EQ(bytes, 200u);
    // Start offsets count from the beginning of the caller's buffer: packet 3 sits at byte 300 of
    // the data but is reported at 0.
    EXPECT_EQ(d[0].mStartOffset, 0);
    EXPECT_EQ(d[1].mStartOffset, 100);
    EXPECT_EQ(std::memcmp(buffer.data(), memory.bytes.data() + 64 + 300, 200), 0);
    // One byte less than the first packet needs: nothing can be delivered, so the call fails and
    // clears both counts.
    bytes = 99;
    packets = 1;
    EXPECT_EQ(file.ReadPacketData(true, &bytes, d, 0, &packets, buffer.data()), kAudioFileParamError);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(packets, 0u);
    bytes = 100;
    packets = 1;
    // Packet 10 equals the packet count, so the read starts at the end of the file.
    EXPECT_EQ(file.ReadPacketData(true, &bytes, d, 10, &packets, buffer.data()), kAudioFileEndOfFileError);
    // Packets of varying size cannot be told apart without descriptions, so a null array is an
    // error here, although constant packets are read without one.
    EXPECT_EQ(file.ReadPacketData(true, &bytes, nullptr, 0, &packets, buffer.data()), kAudioFileParamError);
}

TEST(FileObject, SizeProperties)
{
    MemoryFile memory;
    memory.bytes.assign(28 + 400, 0);
    PlainFile file;
    file.Attach(memory, 28, 3);
    file.ForceFormat(PCMFormat(8000, 2, 16, false));
    file.SetCounts(400, 100);
    SInt64 value = 101;
    // The count can be lowered but not raised: 101 is above the 100 packets present. Setting the
    // current value, as the next call does, succeeds without a size update.
    EXPECT_EQ(file.SetProperty(kAudioFilePropertyAudioDataPacketCount, 8, &value),
              kAudioFileOperationNotSupportedError);
    value = 100;
    EXPECT_EQ(file.SetProperty(kAudioFilePropertyAudioDataPacketCount, 8, &value), 0);
    EXPECT_EQ(file.mUpdates, 0);
    value = 60;
    // Lowering one count must carry the other along: 60 packets of 4 bytes leave 240 bytes.
    ASSERT_EQ(file.SetProperty(kAudioFilePropertyAudioDataPacketCount, 8, &value), 0);
    EXPECT_EQ(file.GetNumBytes(), 240);
    EXPECT_EQ(file.mUpdates, 1);
    EXPECT_TRUE(file.IsHeaderDirty()) << "deferred updates mark the new size";
    // A shorter byte count is written at once, whatever the deferral.
    value = 200;
    ASSERT_EQ(file.SetProperty(kAudioFilePropertyAudioDataByteCount, 8, &value), 0);
    EXPECT_EQ(file.GetNumPackets(), 50);
    EXPECT_EQ(file.mUpdates, 2);
    value = 201;
    // 201 is above the current 200 bytes, so this would grow the data, which is refused as it was
    // for packets.
    EXPECT_EQ(file.SetProperty(kAudioFilePropertyAudioDataByteCount, 8, &value), kAudioFileOperationNotSupportedError);
    EXPECT_EQ(file.SetProperty(kAudioFilePropertyAudioDataByteCount, 4, &value), kAudioFileBadPropertySizeError);

    struct Read {
        UInt32 id;
        UInt32 size;
        SInt64 expected;
    };
    // The bit rate follows from 8000 packets per second * 4 bytes * 8 bits. The maximum packet
    // size reads 0 because the format was forced; SetDataFormat would have filled it in, as
    // SetDataFormatRecountsPackets shows.
    const Read reads[] = {{kAudioFilePropertyAudioDataByteCount, 8, 200}, {kAudioFilePropertyAudioDataPacketCount, 8, 50},
                          {kAudioFilePropertyDataOffset, 8, 28},         {kAudioFilePropertyMaximumPacketSize, 4, 0},
                          {kAudioFilePropertyBitRate, 4, 256000},        {kAudioFilePropertyIsOptimized, 4, 1},
                          {kAudioFilePropertySourceBitDepth, 4, 16},     {kAudioFilePropertyFileFormat, 4, 'test'}};
    for (const Read& r : reads) {
        SInt64 got = 0;
        UInt32 size = r.size;
        ASSERT_EQ(file.GetProperty(r.id, &size, &got), 0) << std::hex << r.id;
        // A 4-byte property fills only part of the 8-byte variable. Narrowing to 32 bits and
        // widening with the sign gives a value comparable with the table.
        if (r.size == 4)
            got = SInt64(SInt32(UInt32(got)));
        EXPECT_EQ(got, r.expected) << std::hex << r.id;
        // The size must match exactly; even one byte too many is refused.
        size = r.size + 1;
        EXPECT_EQ(file.GetProperty(r.id, &size, &got), kAudioFileBadPropertySizeError) << std::hex << r.id;
    }
    Float64 seconds = 0;
    UInt32 size = 8;
    ASSERT_EQ(file.GetProperty(kAudioFilePropertyEstimatedDuration, &size, &seconds), 0);
    // Each PCM packet holds one frame, so 50 packets at 8000 Hz last 6.25 ms.
    EXPECT_DOUBLE_EQ(seconds, 50 / 8000.0);
    // Floating-point samples report their bit depth as a negative number, so 32-bit float reads as
    // -32.
    file.ForceFormat(PCMFormat(8000, 1, 32, true));
    SInt32 depth = 0;
    size = 4;
    ASSERT_EQ(file.GetProperty(kAudioFilePropertySourceBitDepth, &size, &depth), 0);
    EXPECT_EQ(depth, -32);
    size = 4;
    EXPECT_EQ(file.GetProperty('zzzz', &size, &depth), kAudioFileUnsupportedPropertyError);
    AudioFormatListItem item{};
    size = sizeof item;
    ASSERT_EQ(file.GetProperty(kAudioFilePropertyFormatList, &size, &item), 0);
    EXPECT_EQ(item.mChannelLayoutTag, 0xFFFF0001u);
}

TEST(FileObject, FrameAndByteRecordsThroughProperties)
{
    PlainFile file;
    file.ForceFormat(PCMFormat(8000, 2, 16, false));
    AudioFramePacketTranslation fp{};
    // The record goes both ways: the caller fills in the known field and the property writes the
    // answer into the same record. One frame per packet makes frame 77 packet 77.
    fp.mFrame = 77;
    UInt32 size = sizeof fp;
    ASSERT_EQ(file.GetProperty(kAudioFilePropertyFrameToPacket, &size, &fp), 0);
    EXPECT_EQ(fp.mPacket, 77);
    AudioBytePacketTranslation bp{};
    bp.mPacket = 5;
    size = sizeof bp;
    ASSERT_EQ(file.GetProperty(kAudioFilePropertyPacketToByte, &size, &bp), 0);
    EXPECT_EQ(bp.mByte, 20);
    // 16 bytes are less than the full translation record, so the call is refused.
    size = 16;
    EXPECT_EQ(file.GetProperty(kAudioFilePropertyPacketToByte, &size, &bp), kAudioFileBadPropertySizeError);
}

TEST(FileObject, FitPacketsToBuffer)
{
    PlainFile file;
    file.ForceFormat(VariableFormat(1024));
    auto* table = new CompressedPacketTable(1024);
    const UInt32 sizes[] = {10, 20, 30, 40, 50};
    // The running sum places the packets at 0, 10, 30, 60 and 100, with the end at 150.
    SInt64 at = 0;
    for (int i = 0; i < 5; ++i) {
        table->Append({at, 0, sizes[i], i * 1024});
        at += sizes[i];
    }
    file.SetPacketTable(table);
    struct Case {
        UInt32 bytes, start, packets;
        OSStatus status;
        UInt32 outBytes, outPackets;
    };
    // Whole packets are taken while they fit: 35 bytes hold 10 + 20 but not the next 30, and 60
    // bytes hold the first three exactly. Starting at packet 3, only 40 + 50 = 90 bytes remain
    // although 9 packets were asked for. 9 bytes cannot hold even the first packet, which is an
    // error with both counts 0.
    const Case cases[] = {
        {1000, 0, 5, 0, 150, 5}, {35, 0, 5, 0, 30, 2},  {60, 0, 5, 0, 60, 3}, {9, 0, 5, kAudioFileParamError, 0, 0},
        {1000, 3, 9, 0, 90, 2},  {70, 1, 4, 0, 50, 2},
    };
    for (const Case& c : cases) {
        UInt32 bytes = c.bytes, packets = c.packets;
        EXPECT_EQ(file.FitPacketsToBuffer(&bytes, c.start, &packets), c.status) << c.bytes << " " << c.start;
        EXPECT_EQ(bytes, c.outBytes) << c.bytes << " " << c.start;
        EXPECT_EQ(packets, c.outPackets) << c.bytes << " " << c.start;
    }
}

TEST(FileObject, MoveDataBothWays)
{
    // A shift of 100 on a block of 1500 makes source and target overlap by 1400 bytes. Copying in
    // pieces must therefore begin at the end when moving up and at the start when moving down, or
    // it would overwrite bytes not yet read.
    for (SInt64 shift : {100, -100}) {
        MemoryFile memory;
        memory.bytes = Pattern(3000);
        std::vector<uint8_t> expected = memory.bytes;
        PlainFile file;
        file.Attach(memory, 0, 3);
        SInt64 from = 1000, to = from + shift;
        ASSERT_EQ(file.MoveData(from, to, 1500), 0);
        // memmove handles overlap and serves as the reference. Comparing the whole vector also
        // proves that bytes outside the target range are left alone.
        std::memmove(expected.data() + to, expected.data() + from, 1500);
        EXPECT_EQ(memory.bytes, expected) << shift;
    }
}

TEST(FileObject, ChannelLayoutByteOrder)
{
    // Three header words are followed by five descriptions of five words each. Every word gets its
    // own value, so a missed or doubled swap shows at its position.
    std::vector<uint32_t> words(3 + 5 * 5);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = __builtin_bswap32(uint32_t(i + 1));
    // The third header word is the number of descriptions and must match the five that follow.
    words[2] = __builtin_bswap32(5u);
    std::vector<uint32_t> copy = words;
    // This pointer looks into copy's storage. The later reassignment from words has the same size,
    // so the vector need not move its storage and the pointer stays usable.
    auto* layout = reinterpret_cast<AudioChannelLayout*>(copy.data());
    AudioFileObject::ChannelLayoutFromBigEndian(layout, 12);
    EXPECT_EQ(copy[0], 1u);
    EXPECT_EQ(copy[2], 5u);
    EXPECT_EQ(copy[3], words[3]) << "a 12-byte layout has only its header swapped";
    copy = words;
    // 52 bytes hold the 12-byte header and (52 - 12) / 20 = 2 descriptions, so the stored count of
    // 5 is cut to 2 and only words 3 to 12 are swapped.
    AudioFileObject::ChannelLayoutFromBigEndian(layout, 52);
    EXPECT_EQ(layout->mNumberChannelDescriptions, 2u);
    EXPECT_EQ(copy[3], 4u);
    EXPECT_EQ(copy[12], 13u);
    EXPECT_EQ(copy[13], words[13]) << "descriptions beyond the size stay";
    // No size is passed here, so the extent comes from the count in the header. It has to be read
    // before it is swapped itself; with 2 descriptions, words 3 to 12 return to their big-endian
    // values.
    AudioFileObject::ChannelLayoutToBigEndian(layout);
    EXPECT_EQ(copy[2], __builtin_bswap32(2u));
    EXPECT_EQ(std::vector<uint32_t>(copy.begin() + 3, copy.begin() + 13),
              std::vector<uint32_t>(words.begin() + 3, words.begin() + 13));
}

TEST(FileObject, InfoCommentAndLoudness)
{
    PlMutableDictionaryRef info =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    AudioFileObject::AppendInfoComment(info, PLSTR(""));
    EXPECT_EQ(PlDictionaryGetCount(info), 0);
    AudioFileObject::AppendInfoComment(info, PLSTR("a"));
    // A second comment does not replace the first: it is joined to it under the same key, with a
    // blank line between.
    AudioFileObject::AppendInfoComment(info, PLSTR("b"));
    char text[16];
    ASSERT_TRUE(PlStringGetCString(static_cast<PlStringRef>(PlDictionaryGetValue(info, PLSTR("comments"))), text,
                                   sizeof text, kPlStringEncodingUTF8));
    EXPECT_STREQ(text, "a\n\nb");
    PlRelease(info);

    PlMutableDictionaryRef norm =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    // The values go in as text and come out as numbers. The three known keys each take a different
    // route: the bit depth to the top level without its "aa " prefix, the loudness to the main
    // parameters and the headroom to the additional ones.
    PlDictionarySetValue(norm, PLSTR("aa bit depth pcm master"), PLSTR("24"));
    PlDictionarySetValue(norm, PLSTR("aa itu loudness"), PLSTR("-23.5"));
    PlDictionarySetValue(norm, PLSTR("aa headroom master"), PLSTR("3.9"));
    PlDictionarySetValue(norm, PLSTR("something else"), PLSTR("x"));
    PlMutableDictionaryRef loud =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    ASSERT_EQ(AudioFileObject::LoudnessDictionaryFromNormalization(norm, loud), 0);
    int32_t depth = 0, headroom = 0;
    float itu = 0;
    ASSERT_TRUE(PlNumberGetValue(static_cast<PlNumberRef>(PlDictionaryGetValue(loud, PLSTR("bit depth pcm master"))),
                                 kPlNumberSInt32Type, &depth));
    EXPECT_EQ(depth, 24);
    auto* main = static_cast<PlDictionaryRef>(PlDictionaryGetValue(loud, PLSTR("main loudness parameters")));
    ASSERT_NE(main, nullptr);
    PlNumberGetValue(static_cast<PlNumberRef>(PlDictionaryGetValue(main, PLSTR("aa itu loudness"))),
                     kPlNumberFloat32Type, &itu);
    EXPECT_FLOAT_EQ(itu, -23.5f);
    auto* additional = static_cast<PlDictionaryRef>(PlDictionaryGetValue(loud, PLSTR("additional loudness parameters")));
    ASSERT_NE(additional, nullptr);
    PlNumberGetValue(static_cast<PlNumberRef>(PlDictionaryGetValue(additional, PLSTR("aa headroom master"))),
                     kPlNumberSInt32Type, &headroom);
    // Read as an integer, 3.9 becomes 3: the fraction is dropped, not rounded.
    EXPECT_EQ(headroom, 3);
    auto* rest = static_cast<PlDictionaryRef>(PlDictionaryGetValue(loud, PLSTR("tovelle info")));
    ASSERT_NE(rest, nullptr);
    // The loudness and headroom keys are no longer among these leftovers, while the bit depth
    // appears both here and at the top level.
    EXPECT_EQ(PlDictionaryGetCount(rest), 2) << "the bit depth and the unknown key stay";
    // Only the dictionaries created by the test are released; the nested ones were merely looked
    // up in loud and belong to it.
    PlRelease(norm);
    PlRelease(loud);
}
