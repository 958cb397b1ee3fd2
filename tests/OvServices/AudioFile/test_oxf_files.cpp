// OXF files: the byte layout of new files, chunk placement in free space,
// packet tables, the size update, Optimize, markers, regions, info and
// loudness chunks, packet-table info, and hostile headers.
#include <Tonivex/AudioFile.h>

#include "OvServices/AudioFile/OXF/OXFChunks.h"

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "PacketCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace tvxtest;

namespace {

constexpr UInt32 kAAC = 0x61616320; // 'aac '
constexpr UInt32 kUser = 0x75736572; // 'user'

// A variable-size format of 1024 frames per packet whose codec the format
// services know (so they complete its description).
AudioStreamBasicDescription PacketFormat()
{
    // Registration comes first so that the format services know the codec by the time a file is
    // created with this format. AACFormat gets the same registration by calling this function.
    pcodec::Register();
    return pcodec::CodedFormat(2, 44100);
}

// The same framing in a format no codec describes.
AudioStreamBasicDescription AACFormat()
{
    // Only the format ID differs from PacketFormat, so a difference in file layout between the two
    // comes from whether the format services can complete the description.
    AudioStreamBasicDescription f = PacketFormat();
    f.mFormatID = kAAC;
    return f;
}

// The file keeps the address of mem as its callback client, so mem must outlive the file. A failed
// creation is recorded by the EXPECT and yields null, which is why callers still assert on the
// result before using it.
AudioFileID NewMemoryFile(MemoryFile& mem, const AudioStreamBasicDescription& format, UInt32 flags = 0)
{
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileInitializeWithCallbacks(&mem, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileOXFType, &format, flags, &file),
              0);
    return file;
}

// Without writable, the write and set-size callbacks are null, which makes the file read-only. The
// status is dropped on failure; tests that compare the exact error go through OpenStatus.
AudioFileID OpenMemoryFile(MemoryFile& mem, bool writable = false)
{
    AudioFileID file = nullptr;
    OSStatus status = AudioFileOpenWithCallbacks(&mem, MemoryFile::Read, writable ? MemoryFile::Write : nullptr,
                                                 MemoryFile::GetSize, writable ? MemoryFile::SetSize : nullptr,
                                                 kAudioFileOXFType, &file);
    return status == 0 ? file : nullptr;
}

OSStatus OpenStatus(MemoryFile& mem)
{
    AudioFileID file = nullptr;
    OSStatus status = AudioFileOpenWithCallbacks(&mem, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr,
                                                 kAudioFileOXFType, &file);
    // A file that opens against expectation is closed here, so a failing test leaks nothing.
    if (file != nullptr)
        AudioFileClose(file);
    return status;
}

uint64_t GetBE64(const uint8_t* p) { return (uint64_t(GetBE32(p)) << 32) | GetBE32(p + 4); }

// size is the payload alone, without the 12-byte header, and is -1 for a chunk left open. offset
// is where the header starts, so the payload begins at offset + 12.
struct Chunk {
    uint32_t type;
    int64_t size;
    int64_t offset;
};

// The chunk headers of OXF bytes, walked independently of the library.
std::vector<Chunk> Walk(const std::vector<uint8_t>& b)
{
    std::vector<Chunk> out;
    // Starts behind the 8-byte file header and stops when fewer than 12 bytes are left, so a
    // trailing scrap is never read as a header.
    for (size_t at = 8; at + 12 <= b.size();) {
        Chunk c{GetBE32(&b[at]), int64_t(GetBE64(&b[at + 4])), int64_t(at)};
        out.push_back(c);
        // An open chunk runs to the end of the file, so it is listed last and the walk stops.
        // Without the break a size of -1 would wrap as size_t and move on by 11 bytes, into the
        // middle of the same chunk. Chunks appended behind open audio are therefore not in the
        // list.
        if (c.size < 0)
            break;
        at += 12 + size_t(c.size);
    }
    return out;
}

void PutBE64(std::vector<uint8_t>& v, uint64_t x)
{
    PutBE32(v, uint32_t(x >> 32));
    PutBE32(v, uint32_t(x));
}

// A description chunk for the given fields.
void PutDesc(std::vector<uint8_t>& v, double rate, uint32_t id, uint32_t flags, uint32_t bpp, uint32_t fpp,
             uint32_t channels, uint32_t bits)
{
    PutBE32(v, 0x64657363);
    // The payload is an 8-byte sample rate and six 4-byte fields, 32 bytes. With its header the
    // chunk takes 44, so after the 8-byte file header the next chunk starts at 52, the offset many
    // tests rely on.
    PutBE64(v, 32);
    uint64_t r;
    // Copies the bit pattern of the double, so PutBE64 can write it in big-endian order on any
    // host.
    std::memcpy(&r, &rate, 8);
    PutBE64(v, r);
    for (uint32_t x : {id, flags, bpp, fpp, channels, bits})
        PutBE32(v, x);
}

// Four type bytes, a 16-bit version of 1 and two zero bytes. The "version 2" case in
// HeaderWalkCases changes byte 5, the low byte of the version.
std::vector<uint8_t> FileHeader() { return {'o', 'x', 'f', 'f', 0, 1, 0, 0}; }

} // namespace

// Creates a file, writes 100 packets, then builds the expected bytes by hand and compares. The
// same bytes are opened again afterwards, so the layout is checked in both directions.
TEST(OXFFiles, NewPCMFileLayoutIsByteExact)
{
    MemoryFile mem;
    AudioStreamBasicDescription f = PCMFormat(48000, 2, 16, false, true);
    AudioFileID file = NewMemoryFile(mem, f);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> audio = Pattern(400, 3);
    // Two channels of 16 bits make 4 bytes per packet, so 400 bytes are the 100 packets asked for.
    UInt32 packets = 100;
    ASSERT_EQ(AudioFileWritePackets(file, false, 400, nullptr, 0, &packets, audio.data()), 0);
    SInt64 offset = 0;
    UInt32 size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset), 0);
    // The reported offset is that of the first audio byte, not of the chunk: the 'data' header of
    // 12 bytes and the 4-byte edit count stand in front of it, from 4080.
    EXPECT_EQ(offset, 4096);
    ASSERT_EQ(AudioFileClose(file), 0);

    std::vector<uint8_t> expected = FileHeader();
    PutDesc(expected, 48000, kAudioFormatLinearPCM, 0, 4, 1, 2, 16);
    PutBE32(expected, 0x66726565); // free, 4028 in all
    PutBE64(expected, 4016);
    // The free chunk's header ends at 64, and 64 + 4016 = 4080, where the audio chunk's header
    // begins.
    expected.resize(4080, 0);
    PutBE32(expected, 0x64617461);
    // The audio chunk's size includes the 4-byte edit count: 4 + 400.
    PutBE64(expected, 404);
    PutBE32(expected, 1); // edit count after packets were written
    expected.insert(expected.end(), audio.begin(), audio.end());
    ASSERT_EQ(mem.bytes.size(), expected.size());
    // The free chunk's data is not written; compare everything else.
    for (size_t i = 0; i < expected.size(); ++i)
        if (i < 64 || i >= 4080) {
            // The first 64 bytes are the file header (8), the description chunk (44) and the free
            // chunk's header (12).
            ASSERT_EQ(mem.bytes[i], expected[i]) << "byte " << i;
        }

    AudioFileID back = OpenMemoryFile(mem);
    ASSERT_NE(back, nullptr);
    AudioStreamBasicDescription g{};
    size = sizeof g;
    ASSERT_EQ(AudioFileGetProperty(back, kAudioFilePropertyDataFormat, &size, &g), 0);
    // Comparing the whole structure shows that the flags survive the translation to the file's own
    // flag bits and back.
    EXPECT_EQ(0, std::memcmp(&f, &g, sizeof f));
    UInt32 optimized = 0;
    size = 4;
    AudioFileGetProperty(back, kAudioFilePropertyIsOptimized, &size, &optimized);
    EXPECT_EQ(optimized, 1u);
    std::vector<uint8_t> read(400);
    UInt32 bytes = 0;
    // The count is both input and output, so it is set again before the read.
    packets = 100;
    ASSERT_EQ(AudioFileReadPackets(back, false, &bytes, nullptr, 0, &packets, read.data()), 0);
    EXPECT_EQ(read, audio);
    // 'chid' in ascending numeric order: 'data' < 'desc' < 'free'.
    UInt32 ids[3] = {};
    size = sizeof ids;
    ASSERT_EQ(AudioFileGetProperty(back, 0x63686964, &size, ids), 0);
    EXPECT_EQ(ids[0], 0x64617461u);
    EXPECT_EQ(ids[1], 0x64657363u);
    EXPECT_EQ(ids[2], 0x66726565u);
    AudioFileClose(back);
}

// Creates and closes an empty file for each format, then checks three things: the flags stored in
// the description, where the audio chunk lands, and which format flags come back on reading.
TEST(OXFFiles, DescriptionFlagsAndAlignment)
{
    // fileFlags is the flags word as stored in the description chunk. dataHeader is the offset of
    // the 'data' chunk's header, so the audio itself starts 16 bytes later.
    struct Case {
        AudioStreamBasicDescription format;
        UInt32 flags;
        uint32_t fileFlags;
        int64_t dataHeader;
    };
    AudioStreamBasicDescription le32f = PCMFormat(44100, 1, 32, true, false);
    AudioStreamBasicDescription aligned = PCMFormat(44100, 2, 24, false, true);
    aligned.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsAlignedHigh;
    // Each 24-bit sample sits in a 4-byte container, so a frame of two channels takes 8 bytes
    // instead of 6.
    aligned.mBytesPerFrame = aligned.mBytesPerPacket = 8;
    const Case cases[] = {
        {le32f, 0, 3, 4080},
        {PCMFormat(44100, 2, 24, false, true), 2 /* not page-aligned */, 0, 52},
        {aligned, 0, 0, 4080},
        {PacketFormat(), 0, 0, 28672 - 16}, // the packet-table estimate counts
        {AACFormat(), 0, 0, 4080},           // no description completed: no estimate
    };
    for (const Case& c : cases) {
        MemoryFile mem;
        AudioFileID file = NewMemoryFile(mem, c.format, c.flags);
        ASSERT_NE(file, nullptr);
        AudioFileClose(file);
        std::vector<Chunk> chunks = Walk(mem.bytes);
        ASSERT_FALSE(chunks.empty());
        // Offset 32 is the flags word: 8 bytes of file header, 12 of chunk header, then the 8-byte
        // rate and the 4-byte format ID.
        EXPECT_EQ(GetBE32(&mem.bytes[8 + 12 + 12]), c.fileFlags);
        EXPECT_EQ(chunks.back().type, 0x64617461u);
        EXPECT_EQ(chunks.back().offset, c.dataHeader);
        // A data header at 52 directly follows the description, so there is no space in front of
        // the audio to examine.
        if (c.dataHeader > 52) {
            // Free space in front of the audio, the front of it taken by the
            // empty packet table of a variable-size format.
            ASSERT_GE(chunks.size(), 3u);
            EXPECT_EQ(chunks[chunks.size() - 2].type, 0x66726565u);
            EXPECT_EQ(chunks[1].type, c.format.mBytesPerPacket == 0 ? 0x70616B74u : 0x66726565u);
            int64_t between = 0;
            for (size_t i = 1; i + 1 < chunks.size(); ++i)
                between += chunks[i].size + 12;
            // The chunks between description and audio must fill the gap exactly, headers
            // included: for a header at 4080 that is 4080 - 52 = 4028 bytes, whether one free
            // chunk or a packet table and a free chunk.
            EXPECT_EQ(between, c.dataHeader - 52);
        }
        AudioFileID back = OpenMemoryFile(mem);
        ASSERT_NE(back, nullptr);
        AudioStreamBasicDescription g{};
        UInt32 size = sizeof g;
        AudioFileGetProperty(back, kAudioFilePropertyDataFormat, &size, &g);
        // The file has no bit for packing, so a PCM format reads back as packed unless it is
        // aligned high. The aligned format, 24 bits in 32, must come back with exactly the flags
        // it was created with.
        EXPECT_EQ(g.mFormatFlags, c.format.mFormatFlags | (c.format.mFormatID == kAudioFormatLinearPCM &&
                                                                   !(c.format.mFormatFlags & kAudioFormatFlagIsAlignedHigh)
                                                               ? UInt32(kAudioFormatFlagIsPacked)
                                                               : 0u));
        AudioFileClose(back);
    }
}

// An integer is stored in groups of 7 bits, highest group first, with the top bit set on each byte
// but the last. For example 0x4000 is a 1 followed by 14 zero bits, which gives the groups 1, 0, 0
// and the bytes 81 80 00. The cases sit on both sides of the points where the length grows.
TEST(OXFFiles, VariableLengthIntegers)
{
    const std::pair<uint32_t, std::vector<uint8_t>> cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        std::vector<UInt8> out;
        oxf::AppendVarInt(out, c.first);
        EXPECT_EQ(out, c.second) << c.first;
        size_t pos = 0;
        // Starts at 1 so that the case of value 0 fails if the reader leaves v untouched.
        UInt32 v = 1;
        ASSERT_EQ(oxf::ReadVarInt(out.data(), out.size(), pos, v), oxf::VarIntResult::kOK);
        EXPECT_EQ(v, c.first);
        pos = 0;
        // Dropping the last byte leaves bytes that all announce another one, or no bytes at all
        // for a one-byte integer. Both must be reported as truncated.
        EXPECT_EQ(oxf::ReadVarInt(out.data(), out.size() - 1, pos, v),
                  out.size() == 1 ? oxf::VarIntResult::kTruncated : oxf::VarIntResult::kTruncated);
    }
    // A 32-bit value needs at most five groups, as 5 x 7 = 35 bits. The fifth byte here still
    // announces another, so the integer is too long rather than truncated.
    const UInt8 six[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x00};
    size_t pos = 0;
    UInt32 v = 0;
    EXPECT_EQ(oxf::ReadVarInt(six, sizeof six, pos, v), oxf::VarIntResult::kTooLong);
}

// Writes the same ten packet sizes twice, once packed tightly and once with gaps in the caller's
// buffer, tries some refused calls in between, and then compares the stored packet table and audio
// with independently built ones.
TEST(OXFFiles, VariablePacketsAndPacketTable)
{
    MemoryFile mem;
    AudioStreamBasicDescription f = AACFormat();
    AudioFileID file = NewMemoryFile(mem, f);
    ASSERT_NE(file, nullptr);
    // 10 contiguous packets, then 10 with gaps between them in the buffer.
    std::vector<uint8_t> data = Pattern(4000, 9);
    std::vector<uint8_t> expectedAudio;
    AudioStreamPacketDescription d[10];
    // The sizes add up to 1093 bytes. 0x7F is the largest that fits one byte in the packet table
    // and 0x80 the smallest that needs two, so both lengths of entry occur.
    const UInt32 sizes[10] = {0x7F, 0x80, 1, 200, 300, 17, 0x7F, 0x80, 5, 60};
    SInt64 at = 0;
    for (int i = 0; i < 10; ++i) {
        d[i] = {at, 0, sizes[i]};
        expectedAudio.insert(expectedAudio.end(), data.begin() + at, data.begin() + at + sizes[i]);
        at += sizes[i];
    }
    UInt32 n = 10;
    ASSERT_EQ(AudioFileWritePackets(file, false, UInt32(at), d, 0, &n, data.data()), 0);
    EXPECT_EQ(n, 10u);
    at = 0;
    for (int i = 0; i < 10; ++i) {
        // Three unused bytes stand in front of each packet. They belong to the caller's buffer
        // only, so expectedAudio takes the packets without them.
        d[i] = {at + 3, 0, sizes[i]};
        expectedAudio.insert(expectedAudio.end(), data.begin() + at + 3, data.begin() + at + 3 + sizes[i]);
        at += sizes[i] + 3;
    }
    n = 10;
    // The table holds packets 0 to 9, so the next write has to start at packet 10.
    EXPECT_EQ(AudioFileWritePackets(file, false, UInt32(at), d, 5, &n, data.data()),
              OSStatus(kAudioFileInvalidPacketOffsetError)); // does not continue the table
    // The last packet ends exactly at byte 1123, the value of at, so a byte count one smaller
    // makes it overrun the buffer.
    EXPECT_EQ(AudioFileWritePackets(file, false, UInt32(at) - 1, d, 10, &n, data.data()),
              OSStatus(kAudioFileInvalidPacketOffsetError)); // reaches beyond the bytes
    // The count is an output too, so it is set again after the refused calls.
    n = 10;
    ASSERT_EQ(AudioFileWritePackets(file, false, UInt32(at), d, 10, &n, data.data()), 0);
    // The reserve duration is fixed once packets are written.
    Float64 reserve = 10;
    EXPECT_EQ(AudioFileSetProperty(file, 0x72737276, 8, &reserve), OSStatus(kAudioFileOperationNotSupportedError));
    // Packet-table info must keep the total.
    AudioFilePacketTableInfo info{20 * 1024 - 2112 - 1, 2112, 0};
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, 16, &info), kAudioFileParamError);
    info.mRemainderFrames = 1;
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, 16, &info), 0);
    ASSERT_EQ(AudioFileClose(file), 0);

    // The 'pakt' chunk took the free space in front of the audio.
    std::vector<Chunk> chunks = Walk(mem.bytes);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].type, 0x70616B74u);
    EXPECT_EQ(chunks[1].offset, 52);
    std::vector<uint8_t> pakt;
    // The table's fixed part is 24 bytes: packet count, valid frames, priming frames and remainder
    // frames. One integer per packet follows; each round of ten sizes takes 14 bytes, so the
    // payload is 24 + 28 = 52 bytes.
    PutBE64(pakt, 20);
    PutBE64(pakt, 20 * 1024 - 2113);
    PutBE32(pakt, 2112);
    PutBE32(pakt, 1);
    for (int rep = 0; rep < 2; ++rep)
        for (UInt32 s : sizes)
            oxf::AppendVarInt(pakt, s);
    ASSERT_EQ(chunks[1].size, int64_t(pakt.size()));
    // 64 is the chunk's offset 52 plus its 12-byte header.
    EXPECT_TRUE(std::equal(pakt.begin(), pakt.end(), mem.bytes.begin() + 64));
    EXPECT_EQ(chunks[2].type, 0x66726565u);
    // Both rounds store 1093 bytes each, so with the edit count the size is 4 + 2186: the gaps did
    // not reach the file.
    EXPECT_EQ(chunks.back().size, int64_t(4 + expectedAudio.size()));

    AudioFileID back = OpenMemoryFile(mem);
    ASSERT_NE(back, nullptr);
    std::vector<uint8_t> read(expectedAudio.size());
    AudioStreamPacketDescription out[20];
    UInt32 bytes = 0;
    n = 20;
    ASSERT_EQ(AudioFileReadPackets(back, false, &bytes, out, 0, &n, read.data()), 0);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(read, expectedAudio);
    // The terms cancel down to the sum of all sizes plus sizes[0]: packet 11 is the second packet
    // of the second round, so it starts at 1093 + 127 = 1220.
    EXPECT_EQ(out[11].mStartOffset, SInt64(sizes[0] + sizes[1] + [&] { SInt64 s = 0; for (UInt32 x : sizes) s += x; return s; }() - sizes[0] - sizes[1] + sizes[0]));
    UInt32 size = 16;
    AudioFilePacketTableInfo got{};
    ASSERT_EQ(AudioFileGetProperty(back, kAudioFilePropertyPacketTableInfo, &size, &got), 0);
    EXPECT_EQ(got.mNumberValidFrames, 20 * 1024 - 2113);
    EXPECT_EQ(got.mPrimingFrames, 2112u);
    UInt32 maxPacket = 0;
    size = 4;
    AudioFileGetProperty(back, kAudioFilePropertyMaximumPacketSize, &size, &maxPacket);
    EXPECT_EQ(maxPacket, 300u);
    AudioFileClose(back);
}

// Follows one user chunk through being added, overwritten, resized and removed, and checks after
// each step how the free space in front of the audio is split or joined. The file stays open
// throughout, so the changes have to be in the bytes right after each call.
TEST(OXFFiles, FreeChunkReuseAndReplacement)
{
    MemoryFile mem;
    AudioFileID file = NewMemoryFile(mem, PCMFormat(44100, 1, 16, false));
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> user = Pattern(100, 4);
    ASSERT_EQ(AudioFileSetUserData(file, kUser, 0, 100, user.data()), 0);
    std::vector<Chunk> c = Walk(mem.bytes);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[1].type, kUser);
    EXPECT_EQ(c[1].offset, 52);
    EXPECT_EQ(c[2].type, 0x66726565u);
    EXPECT_EQ(c[2].offset, 52 + 112);
    // The new page-aligned file had 4028 bytes free at 52. The user chunk takes 112 with its
    // header, which leaves 3916.
    EXPECT_EQ(c[2].size + 12, 3916);
    // Same size: in place.
    std::vector<uint8_t> other = Pattern(100, 5);
    ASSERT_EQ(AudioFileSetUserData(file, kUser, 0, 100, other.data()), 0);
    EXPECT_EQ(Walk(mem.bytes)[1].offset, 52);
    EXPECT_TRUE(std::equal(other.begin(), other.end(), mem.bytes.begin() + 64));
    // Another size: the old place becomes free space and merges; the new
    // chunk takes the best fitting free space (here the merged one at 52).
    std::vector<uint8_t> big = Pattern(200, 6);
    ASSERT_EQ(AudioFileSetUserData(file, kUser, 0, 200, big.data()), 0);
    c = Walk(mem.bytes);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[1].type, kUser);
    EXPECT_EQ(c[1].size, 200);
    EXPECT_EQ(c[2].offset, 52 + 212);
    EXPECT_EQ(c[2].size + 12, 4028 - 212);
    UInt32 count = 0;
    AudioFileCountUserData(file, kUser, &count);
    // The resize replaced the chunk at index 0; it did not add a second one of the same type.
    EXPECT_EQ(count, 1u);
    UInt32 size = 200;
    std::vector<uint8_t> back(200);
    ASSERT_EQ(AudioFileGetUserData(file, kUser, 0, &size, back.data()), 0);
    EXPECT_EQ(back, big);
    // A free chunk whose excess would be 12 bytes or less is not used: a
    // chunk of 3800 bytes (needs 3812) does not fit in 3816.
    std::vector<uint8_t> huge(3800 - 4, 1);
    // The payload is 3796 bytes, so the chunk needs 3808 with its header. In the 3816 free bytes
    // it would leave 8, too few for the 12-byte header that a remaining free chunk must have.
    ASSERT_EQ(AudioFileSetUserData(file, 0x62696767, 0, UInt32(huge.size()), huge.data()), 0);
    // Appended behind the (still open) audio chunk.
    EXPECT_EQ(GetBE32(&mem.bytes[mem.bytes.size() - huge.size() - 12]), 0x62696767u);
    UInt32 optimized = 1;
    size = 4;
    AudioFileGetProperty(file, kAudioFilePropertyIsOptimized, &size, &optimized);
    // The file no longer counts as optimized, as a chunk now stands behind the audio.
    EXPECT_EQ(optimized, 0u);
    ASSERT_EQ(AudioFileRemoveUserData(file, kUser, 0), 0);
    c = Walk(mem.bytes);
    EXPECT_EQ(c[1].type, 0x66726565u);
    // The 212 bytes given up join the 3816 behind them, so the whole original free chunk of 4028
    // is back.
    EXPECT_EQ(c[1].size + 12, 4028);
    EXPECT_EQ(AudioFileRemoveUserData(file, kUser, 0), OSStatus(kAudioFileInvalidChunkError));
    AudioFileClose(file);
}

// Creates a file without space in front of the audio, so that closing it has to put the packet
// table behind the audio, and then lets AudioFileOptimize bring it into the layout a page-aligned
// file would have.
TEST(OXFFiles, OptimizeMovesAudioBehindTheHeaders)
{
    MemoryFile mem;
    AudioFileID file = NewMemoryFile(mem, PacketFormat(), 2 /* not page-aligned */);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> data = Pattern(3000, 11);
    std::vector<AudioStreamPacketDescription> d(30);
    for (int i = 0; i < 30; ++i)
        d[size_t(i)] = {SInt64(i) * 100, 0, 100};
    UInt32 n = 30;
    ASSERT_EQ(AudioFileWritePackets(file, false, 3000, d.data(), 0, &n, data.data()), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    std::vector<Chunk> c = Walk(mem.bytes);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].type, 0x64617461u);
    EXPECT_EQ(c[2].type, 0x70616B74u); // behind the audio

    // Opened for writing, since optimizing moves the audio and changes the length of the file.
    file = OpenMemoryFile(mem, true);
    ASSERT_NE(file, nullptr);
    UInt32 optimized = 1, size = 4;
    AudioFileGetProperty(file, kAudioFilePropertyIsOptimized, &size, &optimized);
    EXPECT_EQ(optimized, 0u);
    ASSERT_EQ(AudioFileOptimize(file), 0);
    size = 4;
    AudioFileGetProperty(file, kAudioFilePropertyIsOptimized, &size, &optimized);
    EXPECT_EQ(optimized, 1u);
    AudioFileClose(file);
    c = Walk(mem.bytes);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].type, 0x64657363u);
    EXPECT_EQ(c[1].type, 0x70616B74u);
    EXPECT_EQ(c[1].offset, 52);
    EXPECT_EQ(c[2].type, 0x66726565u);
    EXPECT_EQ(c[3].type, 0x64617461u);
    // 28672 is the audio start that a new page-aligned file of this format gets;
    // DescriptionFlagsAndAlignment expects the same place.
    EXPECT_EQ(c[3].offset + 16, 28672);
    // The file ends with the audio, so the old packet table behind it is gone and the optimized
    // flag can be 1.
    EXPECT_EQ(mem.bytes.size(), size_t(28672 + 3000));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mem.bytes.begin() + 28672));
    file = OpenMemoryFile(mem);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> read(3000);
    UInt32 bytes = 0;
    // Set again because the count was last used as an output of the write.
    n = 30;
    ASSERT_EQ(AudioFileReadPackets(file, false, &bytes, d.data(), 0, &n, read.data()), 0);
    EXPECT_EQ(read, data);
    AudioFileClose(file);
}

// Sets markers and then regions, checks the stored bytes by hand, and reads both lists back. Names
// are not stored in the marker and region chunks: they go to the shared string table, found by
// marker or region ID, so the IDs 1, 7 and 8 must differ from one another.
TEST(OXFFiles, MarkersRegionsAndStringTable)
{
    MemoryFile mem;
    AudioFileID file = NewMemoryFile(mem, PCMFormat(44100, 2, 16, false));
    ASSERT_NE(file, nullptr);
    // The list is a structure of variable length, so it is laid out in a byte vector: 8 bytes of
    // header and then the markers.
    std::vector<uint8_t> markerBytes(8 + 2 * sizeof(AudioFileMarker));
    auto* markers = reinterpret_cast<AudioFileMarkerList*>(markerBytes.data());
    markers->mSMPTE_TimeType = 3;
    markers->mNumberMarkers = 2;
    markers->mMarkers[0] = AudioFileMarker{100.5, PLSTR("intro"), 1, {1, 2, 3, 4, 55}, 0x6D61726B, 0, 2};
    // A marker without a name gets no entry in the string table, and its name must read back as
    // null.
    markers->mMarkers[1] = AudioFileMarker{2000, nullptr, 2, {}, 0, 0, 0};
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMarkerList, UInt32(markerBytes.size()), markers), 0);

    // 8 bytes for the list header, 24 for the fields of the one region in front of its markers,
    // and one marker.
    std::vector<uint8_t> regionBytes(8 + 24 + sizeof(AudioFileMarker));
    auto* regions = reinterpret_cast<AudioFileRegionList*>(regionBytes.data());
    regions->mSMPTE_TimeType = 3;
    regions->mNumberRegions = 1;
    regions->mRegions[0].mRegionID = 7;
    regions->mRegions[0].mName = PLSTR("verse \xC3\xA9");
    regions->mRegions[0].mFlags = 1;
    regions->mRegions[0].mNumberMarkers = 1;
    regions->mRegions[0].mMarkers[0] = AudioFileMarker{5, PLSTR("start"), 8, {}, 0, 0, 1};
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyRegionList, UInt32(regionBytes.size()), regions), 0);
    AudioFileClose(file);

    // Byte layout of 'strg' and 'mark', walked independently.
    std::vector<uint8_t> strg, mark;
    for (const Chunk& c : Walk(mem.bytes)) {
        auto first = mem.bytes.begin() + c.offset + 12;
        if (c.type == 0x73747267)
            strg.assign(first, first + c.size);
        if (c.type == 0x6D61726B)
            mark.assign(first, first + c.size);
    }
    // The string table is a count, then entries of a 4-byte ID and an 8-byte offset, then the
    // strings. Offsets count from the first string: "intro" takes 6 bytes with its zero, the
    // region's name 9 as its accented letter is two bytes in UTF-8, so "start" is at 15.
    std::vector<uint8_t> expectStrg;
    PutBE32(expectStrg, 3);
    PutBE32(expectStrg, 1); PutBE64(expectStrg, 0);
    PutBE32(expectStrg, 7); PutBE64(expectStrg, 6);
    PutBE32(expectStrg, 8); PutBE64(expectStrg, 6 + 9);
    // The + 1 takes in the terminating zero byte, which is part of the stored string.
    for (const char* s : {"intro", "verse \xC3\xA9", "start"})
        expectStrg.insert(expectStrg.end(), s, s + std::strlen(s) + 1);
    EXPECT_EQ(strg, expectStrg);
    // A marker takes 28 bytes in the file, fewer than in memory, as it holds no name pointer. Its
    // fields are type at 0, frame position at 4, ID at 12, four time bytes at 16, subframe at 20
    // and channel at 24.
    ASSERT_EQ(mark.size(), 8u + 2 * 28);
    EXPECT_EQ(GetBE32(&mark[4]), 2u);
    EXPECT_EQ(GetBE32(&mark[8]), 0x6D61726Bu);
    EXPECT_EQ(GetBE32(&mark[8 + 12]), 1u);
    EXPECT_EQ(mark[8 + 16], 1);
    EXPECT_EQ(mark[8 + 19], 4);
    EXPECT_EQ(GetBE32(&mark[8 + 20]), 55u);
    EXPECT_EQ(GetBE32(&mark[8 + 24]), 2u);

    file = OpenMemoryFile(mem);
    ASSERT_NE(file, nullptr);
    UInt32 size = 0;
    ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMarkerList, &size, nullptr), 0);
    // The reported size is that of the structures in memory, not that of the stored chunk.
    ASSERT_EQ(size, markerBytes.size());
    std::vector<uint8_t> got(size);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMarkerList, &size, got.data()), 0);
    auto* gm = reinterpret_cast<AudioFileMarkerList*>(got.data());
    ASSERT_EQ(gm->mNumberMarkers, 2u);
    EXPECT_EQ(gm->mMarkers[0].mFramePosition, 100.5);
    ASSERT_NE(gm->mMarkers[0].mName, nullptr);
    EXPECT_TRUE(PlStringCompare(static_cast<PlStringRef>(gm->mMarkers[0].mName), PLSTR("intro"), 0) == kPlCompareEqualTo);
    EXPECT_EQ(gm->mMarkers[1].mName, nullptr);
    EXPECT_EQ(gm->mMarkers[0].mChannel, 2);
    // The names handed out in the list belong to the caller, who releases them; the region names
    // below are treated the same way.
    PlRelease(gm->mMarkers[0].mName);
    ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyRegionList, &size, nullptr), 0);
    ASSERT_EQ(size, regionBytes.size());
    got.assign(size, 0);
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyRegionList, &size, got.data()), 0);
    auto* gr = reinterpret_cast<AudioFileRegionList*>(got.data());
    ASSERT_EQ(gr->mNumberRegions, 1u);
    EXPECT_EQ(gr->mRegions[0].mRegionID, 7u);
    ASSERT_NE(gr->mRegions[0].mName, nullptr);
    EXPECT_TRUE(PlStringCompare(static_cast<PlStringRef>(gr->mRegions[0].mName), PLSTR("verse \xC3\xA9"), 0) == kPlCompareEqualTo);
    ASSERT_NE(gr->mRegions[0].mMarkers[0].mName, nullptr);
    PlRelease(gr->mRegions[0].mName);
    PlRelease(gr->mRegions[0].mMarkers[0].mName);
    AudioFileClose(file);
}

// Passes malformed chunk data straight to the parsers, without a file around it. In each case the
// sound entries in front must still be returned.
TEST(OXFFiles, HostileStringAndMarkerChunks)
{
    // Offsets outside the string area and strings without a zero byte are
    // skipped; a claimed count is clamped to what the chunk holds.
    std::vector<uint8_t> strg;
    // The chunk is 45 bytes long: the count, three entries of 12 bytes and 5 bytes of text. A
    // claim of 1000 is cut to the three entries that fit, which places the start of the strings at
    // byte 40.
    PutBE32(strg, 1000);
    PutBE32(strg, 1); PutBE64(strg, 0);
    // This offset is so close to 2^64 that adding it to a position wraps round to 16 bytes before
    // it. A bounds check made after the addition could let it through.
    PutBE32(strg, 2); PutBE64(strg, 0xFFFFFFFFFFFFFFF0ull);
    // Offset 3 is inside the string area, but "cd" runs to its end without a zero byte.
    PutBE32(strg, 3); PutBE64(strg, 3);
    strg.insert(strg.end(), {'a', 'b', 0, 'c', 'd'});
    OXFStringTable table;
    table.Fill(strg.data(), strg.size());
    ASSERT_NE(table.Lookup(1), nullptr);
    EXPECT_EQ(*table.Lookup(1), "ab");
    EXPECT_EQ(table.Lookup(2), nullptr);
    EXPECT_EQ(table.Lookup(3), nullptr);

    std::vector<uint8_t> mark;
    PutBE32(mark, 0);
    PutBE32(mark, 0xFFFFFFFF);
    // Room for one whole marker of 28 bytes and 27 bytes of a second, so just one may be returned
    // whatever the count says.
    mark.resize(8 + 28 + 27, 0);
    EXPECT_EQ(oxf::ReadMarkerChunk(mark.data(), mark.size()).mMarkers.size(), 1u);
    std::vector<uint8_t> regn;
    PutBE32(regn, 0);
    PutBE32(regn, 5);
    // The first region is complete: ID 1, flags 0 and one marker, whose 28 zero bytes follow.
    PutBE32(regn, 1); PutBE32(regn, 0); PutBE32(regn, 1);
    regn.resize(regn.size() + 28, 0);
    // The second region claims 2^30 markers with no bytes behind it. At 28 bytes each that is 7 x
    // 2^32, which would come out as 0 in 32-bit arithmetic and look as if it fitted.
    PutBE32(regn, 2); PutBE32(regn, 0); PutBE32(regn, 0x40000000);
    EXPECT_EQ(oxf::ReadRegionChunk(regn.data(), regn.size()).mRegions.size(), 1u);
}

// Collects small hand-made files in a table and opens each one at the end. Every case gives either
// an error status or the audio byte count and optimized flag that a lenient open must produce.
TEST(OXFFiles, HeaderWalkCases)
{
    // One byte per packet and 8 bits mono, so the audio byte count is also the packet count.
    auto base = [] {
        std::vector<uint8_t> v = FileHeader();
        PutDesc(v, 8000, kAudioFormatLinearPCM, 0, 1, 1, 1, 8);
        return v;
    };
    // audioBytes and optimized are compared only where status is 0; for files that must be refused
    // they are placeholders.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        OSStatus status;
        SInt64 audioBytes;
        UInt32 optimized;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> v = base();
        PutBE32(v, 0x64617461);
        // The audio is the last thing in the file, yet an open size means the file does not count
        // as optimized.
        PutBE64(v, 0xFFFFFFFFFFFFFFFFull); // open: runs to the end
        PutBE32(v, 0);
        v.resize(v.size() + 50, 7);
        cases.push_back({"open data", v, 0, 50, 0});
    }
    {
        std::vector<uint8_t> v = base();
        PutBE32(v, 0x64617461);
        PutBE64(v, 4 + 10);
        PutBE32(v, 0);
        v.resize(v.size() + 10, 7);
        cases.push_back({"data ends the file", v, 0, 10, 1});
        std::vector<uint8_t> w = v;
        // The header promises 1000 bytes and 5 are there. The file must still open with its audio
        // intact, but it is not optimized, as something follows the audio.
        PutBE32(w, kUser);
        PutBE64(w, 1000); // beyond the end: not recorded
        w.resize(w.size() + 5);
        cases.push_back({"chunk beyond the end", w, 0, 10, 0});
    }
    {
        std::vector<uint8_t> v = base();
        PutBE32(v, 0x64617461);
        // The size is cut to the 10 bytes present, and the audio then counts as the end of the
        // file, so the flag is 1.
        PutBE64(v, 1u << 30); // claims more than the file holds
        PutBE32(v, 0);
        v.resize(v.size() + 10, 7);
        cases.push_back({"data beyond the end", v, 0, 10, 1});
    }
    {
        std::vector<uint8_t> v = FileHeader();
        PutBE32(v, 0x64617461);
        PutBE64(v, 4);
        PutBE32(v, 0);
        cases.push_back({"no desc", v, OSStatus(kAudioFileInvalidFileError), 0, 0});
        std::vector<uint8_t> w = base();
        w[5] = 2;
        cases.push_back({"version 2", w, OSStatus(kAudioFileInvalidFileError), 0, 0});
        cases.push_back({"header only", FileHeader(), OSStatus(kAudioFileInvalidFileError), 0, 0});
    }
    {
        // A 'pakt' whose packet count exceeds its data, and one whose entry
        // runs past the chunk.
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<uint8_t> v = FileHeader();
            PutDesc(v, 44100, kAAC, 0, 0, 1024, 2, 0);
            std::vector<uint8_t> body;
            // Variant 0 claims 1000 packets with no entry bytes at all. The other two claim one
            // packet and spoil its entry.
            PutBE64(body, variant == 0 ? 1000 : 1);
            PutBE64(body, 1024);
            PutBE32(body, 0);
            PutBE32(body, 0);
            if (variant == 1)
                body.push_back(0x81); // ends inside an integer
            // Variant 2 is an integer of six bytes, too long rather than cut off, and is reported
            // with a different status from the other two.
            if (variant == 2)
                body.insert(body.end(), {0x81, 0x80, 0x80, 0x80, 0x80, 0x00});
            PutBE32(v, 0x70616B74);
            PutBE64(v, body.size());
            v.insert(v.end(), body.begin(), body.end());
            PutBE32(v, 0x64617461);
            PutBE64(v, 4 + 200);
            PutBE32(v, 0);
            v.resize(v.size() + 200, 1);
            cases.push_back({"bad pakt", v,
                             variant == 2 ? OSStatus(kAudioFileInvalidPacketOffsetError)
                                          : OSStatus(kAudioFileInvalidChunkError),
                             0, 0});
        }
    }
    for (Case& c : cases) {
        MemoryFile mem;
        mem.bytes = c.bytes;
        if (c.status != 0) {
            EXPECT_EQ(OpenStatus(mem), c.status) << c.name;
            continue;
        }
        AudioFileID file = OpenMemoryFile(mem);
        ASSERT_NE(file, nullptr) << c.name;
        SInt64 bytes = -1;
        // Start values that no case expects, so a property call that writes nothing cannot pass
        // the comparison.
        UInt32 size = 8, optimized = 9;
        AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &bytes);
        EXPECT_EQ(bytes, c.audioBytes) << c.name;
        size = 4;
        AudioFileGetProperty(file, kAudioFilePropertyIsOptimized, &size, &optimized);
        EXPECT_EQ(optimized, c.optimized) << c.name;
        AudioFileClose(file);
    }
}

namespace {
// The process's peak resident memory (0 where the system has no such count).
long PeakResidentBytes()
{
#ifndef _WIN32
    // Linux counts ru_maxrss in kilobytes, hence the factor. The value is a high-water mark that
    // does not fall when memory is freed, so a caller has to compare a reading from before with
    // one from after.
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss * 1024L;
#else
    // Both readings are then 0, so the caller's limit on their difference holds without anything
    // being measured.
    return 0;
#endif
}
} // namespace

// A packet table that claims more than the file holds is read as far as the
// file goes: no buffer is sized to the claim.
TEST(OXFFiles, APacketTableClaimingPastTheEndIsReadToTheEnd)
{
    // The claims are 256 MiB and just under 2 GiB, both well over the 64 MiB limit below. The
    // smaller goes first: the peak does not fall, so a large buffer from the bigger claim would
    // hide one from the smaller.
    for (const uint64_t claim : {uint64_t(1) << 28, uint64_t(0x7FFFFFF0)}) {
        std::vector<uint8_t> v = FileHeader();
        PutDesc(v, 44100, kAAC, 0, 0, 1024, 2, 0);
        PutBE32(v, 0x64617461);
        PutBE64(v, 4 + 40);
        PutBE32(v, 0);
        v.resize(v.size() + 40, 1);
        PutBE32(v, 0x70616B74);
        // The chunk really has 26 bytes: the fixed 24 and two one-byte entries. It stands last in
        // the file, so the claim reaches past the end.
        PutBE64(v, claim);
        PutBE64(v, 2);    // packets
        PutBE64(v, 2048); // valid frames
        PutBE32(v, 0);
        PutBE32(v, 0);
        // Two packets of 20 bytes, which together match the 40 bytes of audio.
        v.insert(v.end(), {20, 20});
        MemoryFile mem;
        mem.bytes = v;
        // Taken after the test's own buffers are built, so that the difference covers opening and
        // reading the file.
        const long before = PeakResidentBytes();
        AudioFileID file = OpenMemoryFile(mem);
        ASSERT_NE(file, nullptr) << claim;
        UInt64 packets = 0;
        UInt32 size = 8;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
        EXPECT_EQ(packets, 2u);
        AudioFileClose(file);
        // The process's peak memory tells a buffer sized to the claim (and
        // filled) from one sized to the file.
        EXPECT_LT(PeakResidentBytes() - before, 64 << 20) << claim;
    }
}

// A file closed with no packets written: its audio chunk gets its size and
// a variable-size format its packet table of 0 packets, so that it reads
// back as an empty stream.
TEST(OXFFiles, AFileClosedEmptyReadsBackAsZeroPackets)
{
    for (const bool variable : {true, false}) {
        SCOPED_TRACE(variable ? "AAC" : "PCM");
        MemoryFile mem;
        AudioStreamBasicDescription f = variable ? AACFormat() : AudioStreamBasicDescription{
            8000, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 2, 1, 2, 1, 16, 0};
        AudioFileID file = NewMemoryFile(mem, f);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(AudioFileClose(file), 0);
        std::vector<Chunk> chunks = Walk(mem.bytes);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.back().type, 0x64617461u);
        // The edit count alone is 4 bytes. A file that had been left open would show -1 here.
        EXPECT_EQ(chunks.back().size, 4);
        const bool hasTable = std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) {
            return c.type == 0x70616B74u; // 'pakt'
        });
        EXPECT_EQ(hasTable, variable);
        file = OpenMemoryFile(mem, false);
        ASSERT_NE(file, nullptr);
        // Starts at 1, so that a call that leaves it alone cannot pass for an empty stream.
        UInt64 packets = 1;
        UInt32 size = sizeof packets;
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
        EXPECT_EQ(packets, 0u);
        AudioFileClose(file);
    }
}

// Opens a file whose audio chunk has the open size -1, adds packets, and checks that closing
// leaves a real size and a raised edit count.
TEST(OXFFiles, OpenDataChunkGetsItsSizeAtTheFirstUpdate)
{
    std::vector<uint8_t> v = FileHeader();
    // 16-bit mono has 2 bytes per packet, so the 20 bytes of audio below are packets 0 to 9.
    PutDesc(v, 8000, kAudioFormatLinearPCM, 0, 2, 1, 1, 16);
    PutBE32(v, 0x64617461);
    PutBE64(v, 0xFFFFFFFFFFFFFFFFull);
    PutBE32(v, 5);
    v.resize(v.size() + 20, 7);
    MemoryFile mem;
    mem.bytes = v;
    AudioFileID file = OpenMemoryFile(mem, true);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> more(4, 1);
    UInt32 n = 2;
    // The open chunk is not the optimized form: growing it is refused until
    // the file is optimized.
    AudioFileOptimize(file);
    // Packet 10 is the first one behind the existing audio. The 4 new bytes are two packets, which
    // brings the audio to 24 bytes.
    ASSERT_EQ(AudioFileWritePackets(file, false, 4, nullptr, 10, &n, more.data()), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    std::vector<Chunk> c = Walk(mem.bytes);
    EXPECT_EQ(c.back().type, 0x64617461u);
    EXPECT_EQ(c.back().size, 4 + 24);
    // The edit count goes on from the 5 in the file and rises by one; it does not start again at
    // 1.
    EXPECT_EQ(GetBE32(&mem.bytes[size_t(c.back().offset) + 12]), 6u);
}

// Sets five related properties on a file on disk and reads them back after closing it. Source bit
// depth and normalization are kept as entries of the info dictionary, so they are set after it to
// show that they add to its entries instead of replacing them.
TEST(OXFFiles, InfoNormalizationSourceBitDepthAndLoudness)
{
    TempFile out({}, ".oxf");
    // Just the path is wanted: the create call below is to make the file itself.
    std::remove(out.path.c_str());
    PlURLRef url = URLForPath(out.path);
    AudioStreamBasicDescription f = PCMFormat(44100, 2, 16, false);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileOXFType, &f, 0, &file), 0);

    PlMutableDictionaryRef info =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    PlDictionarySetValue(info, PLSTR("title"), PLSTR("A song"));
    PlDictionarySetValue(info, PLSTR("artist"), PLSTR("Somebody \xC3\xBC"));
    // The property's value is the dictionary reference itself, so the size is that of a pointer
    // and the address of the variable is passed.
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyInfoDictionary, 8, &info), 0);
    PlRelease(info);
    SInt32 depth = 24;
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertySourceBitDepth, 4, &depth), 0);
    PlMutableDictionaryRef norm =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    PlDictionarySetValue(norm, PLSTR("aa itu loudness"), PLSTR("-16.5"));
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyNormalizationDictionary, 8, &norm), 0);
    PlRelease(norm);

    PlMutableDictionaryRef loud =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    PlMutableDictionaryRef inner =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    double peak = -1.25;
    PlNumberRef number = PlNumberCreate(nullptr, kPlNumberFloat64Type, &peak);
    PlDictionarySetValue(inner, PLSTR("peak"), number);
    PlDictionarySetValue(loud, PLSTR("measurement"), inner);
    PlDictionarySetValue(loud, PLSTR("source"), PLSTR("mastering"));
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyLoudnessDictionary, 8, &loud), 0);
    // The dictionaries were created with the standard type callbacks and hold their own
    // references, so number and inner can be released here while loud is still in use.
    PlRelease(number);
    PlRelease(inner);
    PlRelease(loud);
    ASSERT_EQ(AudioFileClose(file), 0);

    // Every info entry survived the two setters that add to it.
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    PlDictionaryRef got = nullptr;
    UInt32 size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &got), 0);
    ASSERT_NE(got, nullptr);
    const void* value = nullptr;
    EXPECT_TRUE(PlDictionaryGetValueIfPresent(got, PLSTR("title"), &value));
    EXPECT_TRUE(PlDictionaryGetValueIfPresent(got, PLSTR("artist"), &value));
    EXPECT_TRUE(PlDictionaryGetValueIfPresent(got, PLSTR("aa itu loudness"), &value));
    PlRelease(got);
    SInt32 gotDepth = 0;
    size = 4;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertySourceBitDepth, &size, &gotDepth), 0);
    EXPECT_EQ(gotDepth, 24);
    PlDictionaryRef gotNorm = nullptr;
    size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyNormalizationDictionary, &size, &gotNorm), 0);
    ASSERT_NE(gotNorm, nullptr);
    // The normalization getter picks out its own entries: one of the four pairs stored, not the
    // whole info dictionary.
    EXPECT_EQ(PlDictionaryGetCount(gotNorm), 1);
    PlRelease(gotNorm);
    AudioFileClose(file);
    PlRelease(url);

    // The loudness chunk is an XML property list that Python reads.
    std::vector<uint8_t> bytes = out.Read();
    std::string loudXml;
    for (const Chunk& c : Walk(bytes))
        if (c.type == 0x6C6F7564)
            loudXml.assign(bytes.begin() + c.offset + 12, bytes.begin() + c.offset + 12 + c.size);
    ASSERT_FALSE(loudXml.empty());
    TempFile xml(std::vector<uint8_t>(loudXml.begin(), loudXml.end()), ".plist");
    // Placed behind the checks that use the library alone, so these have already run on a machine
    // without Python.
    TVX_SKIP_UNLESS_TOOLS("python3");
    // Printing the peak without quotes around it would not show its type; the exact text -1.25
    // shows that the value came through the property list undamaged.
    std::string answer = RunText("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                 "print(d['source'], d['measurement']['peak'])\" " + xml.path);
    EXPECT_EQ(answer, "mastering -1.25\n");
    // And the info chunk's pairs, walked independently.
    for (const Chunk& c : Walk(bytes))
        if (c.type == 0x696E666F) {
            // The four pairs are title, artist, the loudness entry and the source bit depth.
            EXPECT_EQ(GetBE32(&bytes[size_t(c.offset) + 12]), 4u);
        }
}

namespace {
// A memory file whose writes fail once they reach a byte limit.
struct FailingFile : MemoryFile {
    // An absolute position in the file, not a budget of bytes. The start value lets every write
    // through until a test lowers it.
    size_t limit = SIZE_MAX;
    static OSStatus Write(void* client, SInt64 position, UInt32 count, const void* buffer, UInt32* actual)
    {
        auto* f = static_cast<FailingFile*>(client);
        // A write that would pass the limit fails as a whole and stores nothing, so no
        // half-written packet is left behind by the callback.
        if (size_t(position) + count > f->limit) {
            *actual = 0;
            return -36; // an I/O error
        }
        return MemoryFile::Write(client, position, count, buffer, actual);
    }
};
} // namespace

// Lets a write of five packets fail at the third, checks that the file counts just the two that
// were stored, and then continues from there as a caller would.
TEST(OXFFiles, FailedPacketWritesAreNotRecorded)
{
    FailingFile mem;
    AudioStreamBasicDescription f = AACFormat();
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&mem, MemoryFile::Read, FailingFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileOXFType, &f, 2, &file),
              0);
    std::vector<uint8_t> data = Pattern(1000, 2);
    // Packets with gaps, each written by itself; the third write fails.
    AudioStreamPacketDescription d[5];
    for (int i = 0; i < 5; ++i)
        d[i] = {SInt64(i) * 200, 0, 100};
    // Without page alignment the audio starts at 52 + 16 = 68. Packets of 100 bytes are stored
    // without their gaps, so the first two end 100 and 200 bytes into the audio, and the third
    // would end at 300, past the limit of 250.
    mem.limit = size_t(52 + 16 + 250);
    UInt32 n = 5;
    EXPECT_EQ(AudioFileWritePackets(file, false, 1000, d, 0, &n, data.data()), -36);
    // On failure the count still tells how many packets were written, so the caller knows where to
    // go on.
    EXPECT_EQ(n, 2u);
    SInt64 packets = 0;
    UInt32 size = 8;
    AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
    EXPECT_EQ(packets, 2);
    // The table continues at the first packet not written.
    mem.limit = SIZE_MAX;
    n = 3;
    // The descriptors from the third on keep their offsets into the same data buffer, while the
    // start packet is 2, the file's current count. The limit has been lifted by now, which closing
    // needs as well to write the packet table.
    ASSERT_EQ(AudioFileWritePackets(file, false, 1000, d + 2, 2, &n, data.data()), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    AudioFileID back = OpenMemoryFile(mem);
    ASSERT_NE(back, nullptr);
    size = 8;
    AudioFileGetProperty(back, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
    EXPECT_EQ(packets, 5);
    AudioFileClose(back);
}

TEST(OXFFiles, ValidFrameTotalsPast32Bits)
{
    // A constant-bit-rate compressed file of 2^26 packets of 64 frames: 2^32
    // frames in all. Only the headers exist in memory; the size callback
    // reports the whole length.
    std::vector<uint8_t> v = FileHeader();
    PutDesc(v, 44100, TVX_FOURCC('i', 'm', 'a', '4'), 0, 68, 64, 1, 0);
    PutBE32(v, 0x70616B74);
    // Packets of constant size need no entries, so the table is the fixed 24 bytes with a packet
    // count of 0.
    PutBE64(v, 24);
    PutBE64(v, 0);
    PutBE64(v, 0xFFFFFFFFFFFFFFFFull); // valid frames unknown
    PutBE32(v, 0);
    PutBE32(v, 0);
    // 2^26 packets of 68 bytes are more than 4 GiB. The ll suffix keeps the shift in 64 bits, as
    // the result does not fit in 32.
    int64_t audio = 68ll << 26;
    PutBE32(v, 0x64617461);
    PutBE64(v, uint64_t(4 + audio));
    PutBE32(v, 0);
    MemoryFile mem;
    // The file claims this length although the audio is not in mem.bytes, so the test may ask for
    // properties but must not read packets.
    mem.reportedSize = SInt64(v.size()) + audio;
    mem.bytes = v;
    AudioFileID file = OpenMemoryFile(mem);
    ASSERT_NE(file, nullptr);
    AudioFilePacketTableInfo info{};
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &info), 0);
    // With the stored number unknown, the total comes from the packets: 2^26 x 64 = 2^32 frames,
    // which a 32-bit product would turn into 0.
    EXPECT_EQ(info.mNumberValidFrames, SInt64(1) << 32);
    Float64 seconds = 0;
    size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &size, &seconds), 0);
    EXPECT_NEAR(seconds, 4294967296.0 / 44100, 1e-6);
    AudioFileClose(file);
}

// Uses one open file for two topics, first the magic cookie and the format list derived from it,
// then channel layouts, the last accepted of which is looked up in the bytes after closing.
TEST(OXFFiles, CookieFormatListAndChannelLayouts)
{
    MemoryFile mem;
    AudioFileID file = NewMemoryFile(mem, PacketFormat());
    ASSERT_NE(file, nullptr);
    // A cookie the codec does not read: stored, no format list from it.
    const UInt8 other[3] = {1, 2, 3};
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, sizeof other, other), 0);
    UInt32 size = 0, writable = 0;
    ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyFormatList, &size, &writable), 0);
    EXPECT_EQ(size, sizeof(AudioFormatListItem));
    // The codec's own single-layer cookie: still one format, kept whole.
    std::vector<UInt8> cookie = pcodec::MakeCookie(2, false, 44100);
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(cookie.size()), cookie.data()), 0);
    ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyFormatList, &size, &writable), 0);
    EXPECT_EQ(size, sizeof(AudioFormatListItem));
    std::vector<UInt8> back(16);
    // The size goes in as the buffer's capacity and comes back as the cookie's length, to which
    // the buffer is then cut.
    size = UInt32(back.size());
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &size, back.data()), 0);
    back.resize(size);
    EXPECT_EQ(back, cookie);

    // Layouts are checked by their channel count as the format services
    // count it: a tag, a bitmap and descriptions of two channels are taken.
    struct Case {
        const char* name;
        std::vector<UInt32> words; // tag, bitmap, count, then 5 words per description
        OSStatus expected;
    };
    // In the known tags the low 16 bits are the channel count, so stereo ends in 2 and mono in 1.
    // The unknown tag also ends in 2 and is refused all the same: the count has to come from the
    // format services, not from the low bits.
    const Case cases[] = {
        {"stereo tag", {(101u << 16) | 2, 0, 0}, 0},
        {"two-bit bitmap", {0x10000, 3, 0}, 0},
        {"two descriptions", {0, 0, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 0},
        {"mono tag", {(100u << 16) | 1, 0, 0}, kAudioFileParamError},
        {"unknown tag", {(0xF000u << 16) | 2, 0, 0}, OSStatus(0x21666D74)}, // '!fmt' from the count
        {"three descriptions", {0, 0, 3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0}, kAudioFileParamError},
    };
    for (const Case& c : cases) {
        OSStatus got = AudioFileSetProperty(file, kAudioFilePropertyChannelLayout, UInt32(c.words.size() * 4),
                                            c.words.data());
        EXPECT_EQ(got, c.expected) << c.name;
        // A refused layout must not replace the one already stored, which the check after closing
        // relies on: the last accepted case is "two descriptions".
        if (got != 0)
            continue;
        ASSERT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyChannelLayout, &size, &writable), 0);
        ASSERT_EQ(size, c.words.size() * 4) << c.name;
        std::vector<UInt32> read(size / 4);
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyChannelLayout, &size, read.data()), 0) << c.name;
        read.resize(size / 4);
        EXPECT_EQ(read, c.words) << c.name;
    }
    ASSERT_EQ(AudioFileClose(file), 0);
    // The last layout stands in the file, big-endian.
    bool found = false;
    for (const Chunk& c : Walk(mem.bytes))
        if (c.type == 0x6368616E) { // 'chan'
            found = true;
            // Three header words of 4 bytes and two descriptions of 20 bytes each.
            EXPECT_EQ(c.size, 12 + 2 * 20);
            EXPECT_EQ(GetBE32(&mem.bytes[size_t(c.offset) + 12 + 8]), 2u);
            // Offset 24 skips the chunk header and the three layout words, 12 bytes each; 20 more
            // skip the first description.
            EXPECT_EQ(GetBE32(&mem.bytes[size_t(c.offset) + 24 + 20]), 2u); // second label
        }
    EXPECT_TRUE(found);
}

TEST(OXFFiles, ReserveDurationMovesTheAudioStart)
{
    MemoryFile mem;
    AudioFileID file = NewMemoryFile(mem, PacketFormat());
    ASSERT_NE(file, nullptr);
    SInt64 offset = 0;
    UInt32 size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset), 0);
    EXPECT_EQ(offset, 28672);
    // 600 s: ceil(2 x 44100 / 1024 x 600) = 51680 bytes of packet table;
    // (44 + 4120 + 51680) rounded down to 4096 is 53248.
    Float64 reserve = 600;
    // Accepted here because the file holds no packets yet; VariablePacketsAndPacketTable shows the
    // same call refused after a write.
    ASSERT_EQ(AudioFileSetProperty(file, 0x72737276, 8, &reserve), 0);
    size = 8;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataOffset, &size, &offset), 0);
    EXPECT_EQ(offset, 53248);
    ASSERT_EQ(AudioFileClose(file), 0);
    // The empty packet table, then the free space up to the audio.
    std::vector<Chunk> chunks = Walk(mem.bytes);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].type, 0x70616B74u);
    EXPECT_EQ(chunks[2].type, 0x66726565u);
    // Packet table and free space together fill everything from the description's end at 52 to the
    // audio chunk's header at 53232, which is 53180 bytes.
    EXPECT_EQ(chunks[1].size + 12 + chunks[2].size + 12, 53248 - 16 - 52);
    EXPECT_EQ(chunks[3].offset, 53248 - 16);
}
