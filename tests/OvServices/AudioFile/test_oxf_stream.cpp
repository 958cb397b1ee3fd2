// The OXF stream parser: files written by Tonivex (constant and variable
// packets) fed in every way, and hand-built chunks for the description
// flags, packet tables, unknown sizes, metadata chunks and hostile sizes.
#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "StreamTestSupport.h"

#include "OvServices/AudioFile/OXF/OXFChunks.h"

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

using namespace tvxtest;

namespace {

// The high half goes first, so the eight bytes come out most significant byte first. Callers cast
// signed values to uint64_t, which turns a size of -1 into eight 0xFF bytes.
void PutBE64(Bytes& b, uint64_t v)
{
    PutBE32(b, uint32_t(v >> 32));
    PutBE32(b, uint32_t(v));
}

// Eight bytes: the type, the version as 0 and 1 in bytes 4 and 5, then two zero bytes. The first
// chunk added after it therefore starts at offset 8, which the tests that compute offsets depend
// on.
Bytes OXFHeader()
{
    Bytes b = {'o', 'x', 'f', 'f', 0, 1, 0, 0};
    return b;
}

// Appends a 12-byte chunk header (type, then 64-bit size) and the contents. INT64_MIN means "write
// the true size"; any other value goes into the header as given, even when it disagrees with the
// contents, which is how the tests state sizes such as -1, -40 or nearly 2^63. The type must have
// at least four characters.
void AddChunk(Bytes& b, const char* type, const Bytes& contents, int64_t size = INT64_MIN)
{
    b.insert(b.end(), type, type + 4);
    PutBE64(b, uint64_t(size == INT64_MIN ? int64_t(contents.size()) : size));
    b.insert(b.end(), contents.begin(), contents.end());
}

// The contents of a description chunk, 32 bytes in all: an 8-byte rate, the four-character format
// and five 32-bit numbers. With its header the chunk takes 44 bytes, so what follows it in these
// streams starts at offset 52.
Bytes Desc(double rate, const char* format, uint32_t flags, uint32_t bytesPerPacket, uint32_t framesPerPacket,
           uint32_t channels, uint32_t bits)
{
    Bytes b(8);
    oxf::PutFloat64(b.data(), rate);
    b.insert(b.end(), format, format + 4);
    PutBE32(b, flags);
    PutBE32(b, bytesPerPacket);
    PutBE32(b, framesPerPacket);
    PutBE32(b, channels);
    PutBE32(b, bits);
    return b;
}

// A 24-byte header followed by the encoded packet sizes. The packet count is a separate argument
// and is not checked against the entries, so a test can claim more packets than the entries
// describe.
Bytes Pakt(int64_t packets, int64_t valid, uint32_t priming, uint32_t remainder, const Bytes& entries)
{
    Bytes b;
    PutBE64(b, uint64_t(packets));
    PutBE64(b, uint64_t(valid));
    PutBE32(b, priming);
    PutBE32(b, remainder);
    b.insert(b.end(), entries.begin(), entries.end());
    return b;
}

// The four zero bytes are the edit count that precedes the audio, so the chunk's size is four more
// than the number of audio bytes.
Bytes DataChunk(const Bytes& audio)
{
    Bytes b = {0, 0, 0, 0};
    b.insert(b.end(), audio.begin(), audio.end());
    return b;
}

// Two channels of 16 bits make 4 bytes per frame, and a PCM packet is one frame. Without the
// big-endian flag the samples are little-endian.
AudioStreamBasicDescription PCM16Stereo()
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = f.mBytesPerFrame = 4;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    return f;
}

// EXPECT is used because ASSERT can't return from a function with a result, so a failure still
// reaches the return and callers must check for null. The file keeps a pointer to mem for its
// callbacks, so mem has to outlive it.
AudioFileID NewOXF(MemoryFile& mem, const AudioStreamBasicDescription& format)
{
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileInitializeWithCallbacks(&mem, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileOXFType, &format, 0, &file),
              0);
    return file;
}

} // namespace

TEST(OXFAudioStream, PCMFileWrittenByTonivex)
{
    MemoryFile mem;
    AudioFileID file = NewOXF(mem, PCM16Stereo());
    ASSERT_NE(file, nullptr);
    // 1000 packets of 4 bytes make exactly these 4000 bytes.
    Bytes audio = Pattern(4000, 3);
    UInt32 packets = 1000;
    ASSERT_EQ(AudioFileWritePackets(file, false, 4000, nullptr, 0, &packets, audio.data()), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    // The bytes are used only after the close has succeeded, so the parser is given the finished
    // file.
    ExpectSameInEveryFeeding(mem.bytes, false);
    StreamRecord r = FeedWhole(mem.bytes);
    EXPECT_TRUE(r.statuses.empty());
    EXPECT_EQ(r.audio, audio);
    EXPECT_EQ(r.format.mFormatFlags, UInt32(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked));
    EXPECT_EQ(r.format.mBytesPerFrame, 4u);
    // Ready must come last: the properties announced before it are what a client needs to set up
    // for the packets.
    EXPECT_EQ(r.properties.back(), kAudioFileStreamProperty_ReadyToProducePackets);
}

TEST(OXFAudioStream, VariablePacketsWrittenByTonivex)
{
    MemoryFile mem;
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = 0x61616320; // 'aac '
    f.mFramesPerPacket = 1024;
    f.mChannelsPerFrame = 2;
    AudioFileID file = NewOXF(mem, f);
    ASSERT_NE(file, nullptr);
    Bytes data = Pattern(6000, 5);
    std::vector<AudioStreamPacketDescription> d;
    std::vector<Bytes> expected;
    SInt64 at = 0;
    for (UInt32 i = 0; i < 40; ++i) {
        // Sizes run from 1 to 290 without a regular order: 1, 38, 75, 112 and so on. Those above
        // 127 need two bytes in the packet table, the others one, so both entry lengths occur. The
        // 40 sizes add up to 5700, which fits the 6000 bytes of data.
        UInt32 size = 1 + (i * 37) % 290;
        d.push_back({at, 0, size});
        expected.emplace_back(data.begin() + at, data.begin() + at + size);
        at += size;
    }
    UInt32 n = UInt32(d.size());
    ASSERT_EQ(AudioFileWritePackets(file, false, UInt32(at), d.data(), 0, &n, data.data()), 0);
    // Valid, priming and remainder frames have to add up to all 40 packets: 38748 + 2112 + 100 =
    // 40960 = 40 * 1024.
    AudioFilePacketTableInfo info{40 * 1024 - 2112 - 100, 2112, 100};
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyPacketTableInfo, 16, &info), 0);
    ASSERT_EQ(AudioFileClose(file), 0);

    ExpectSameInEveryFeeding(mem.bytes, false);
    StreamRecord r;
    // The table info is fetched from inside the property callback, which checks that the value can
    // already be read when it is announced. The destination travels through rec.user, so that
    // pointer has to be set before parsing starts.
    r.onProperty = [](StreamRecord& rec, uint32_t id) {
        if (id == kAudioFileStreamProperty_PacketTableInfo) {
            auto* got = static_cast<AudioFilePacketTableInfo*>(rec.user);
            UInt32 size = 16;
            AudioFileStreamGetProperty(rec.stream, id, &size, got);
        }
    };
    AudioFilePacketTableInfo got{};
    r.user = &got;
    // The stream is opened by hand because the seeks further down need it still open after the
    // parse.
    ASSERT_EQ(OpenStream(r), 0);
    Parse(r, mem.bytes.data(), mem.bytes.size());
    EXPECT_TRUE(r.statuses.empty());
    EXPECT_EQ(r.packets, expected);
    EXPECT_TRUE(r.sawDescriptions);
    EXPECT_EQ(got.mPrimingFrames, 2112u);
    EXPECT_EQ(got.mRemainderFrames, 100u);
    EXPECT_EQ(got.mNumberValidFrames, 40 * 1024 - 2212);
    // Seeking through the packet table lands exactly.
    SInt64 offset = 0;
    // Starting at 1 makes the later check for 0 meaningful: the seek itself must have cleared the
    // flag. Packet 3 starts after sizes 1, 38 and 75, at byte 114.
    UInt32 flags = 1;
    ASSERT_EQ(AudioFileStreamSeek(r.stream, 3, &offset, &flags), 0);
    EXPECT_EQ(offset, d[3].mStartOffset);
    EXPECT_EQ(flags, 0u);
    // Packets are numbered 0 to 39, so 40 is the first index past the end.
    EXPECT_EQ(AudioFileStreamSeek(r.stream, 40, &offset, &flags), -39);
    // A discontinuity does not stop the OXF parser.
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 1, mem.bytes.data(), kAudioFileStreamParseFlag_Discontinuity), 0);
    AudioFileStreamClose(r.stream);
}

TEST(OXFAudioStream, DescriptionFlags)
{
    // In the file's flags, 1 marks floating point and 2 little-endian; the expected stream flags
    // state big-endian instead, so that bit is inverted. The 24-bit case stores a sample in 4
    // bytes, so it is aligned high and not packed.
    struct Case {
        uint32_t flags, bytes, channels, bits, expected;
    } cases[] = {
        {2, 4, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked},
        {0, 4, 1, 24, kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh},
        {1, 8, 2, 32, kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked},
        {3, 8, 1, 64, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked},
    };
    for (const Case& c : cases) {
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(8000, "lpcm", c.flags, c.bytes, 1, c.channels, c.bits));
        AddChunk(b, "data", DataChunk(Pattern(200, 1)));
        StreamRecord r = FeedWhole(b);
        EXPECT_EQ(r.format.mFormatFlags, c.expected) << c.flags << " " << c.bits;
        // With one frame per packet, the bytes per packet from the description are also the bytes
        // per frame.
        EXPECT_EQ(r.format.mBytesPerFrame, c.bytes);
    }
}

TEST(OXFAudioStream, PacketTables)
{
    // A stream with 0 bytes per packet in its description, so that packet sizes can come only from
    // the table, which is placed before the audio. paktSize replaces the size in the table chunk's
    // header and leaves its contents alone.
    auto aac = [](const Bytes& pakt, int64_t paktSize = INT64_MIN) {
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(44100, "aac ", 0, 0, 1024, 2, 0));
        AddChunk(b, "pakt", pakt, paktSize);
        AddChunk(b, "data", DataChunk(Pattern(300, 1)));
        return b;
    };
    {
        // 0x81 0x00 is 128 bytes; a small table at every split point.
        Bytes b = aac(Pakt(2, 2048, 0, 0, {0x81, 0x00, 0x20}));
        ExpectSameInEveryFeeding(b, true);
        StreamRecord r = FeedWhole(b);
        // The table accounts for 128 + 32 = 160 of the 300 audio bytes. The 140 left over must not
        // become a third packet.
        ASSERT_EQ(r.packets.size(), 2u);
        EXPECT_EQ(r.packets[0].size(), 128u);
        EXPECT_EQ(r.packets[1].size(), 32u);
        // The order follows the chunks: the description, then the table, then the data chunk, with
        // readiness at the end.
        EXPECT_EQ(r.PropertyText(), "ffmt dfmt pnfo psze bcnt doff redy ");
    }
    {
        // Six bytes for one number: 'pck?'.
        Bytes b = aac(Pakt(1, 1024, 0, 0, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}));
        // Comparing the whole vector also requires that the error is reported just once. Five
        // bytes of seven bits hold 35 bits, already enough for a 32-bit size, so a sixth is
        // refused.
        EXPECT_EQ(FeedWhole(b).statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidPacketOffset});
    }
    {
        // A number cut off by the end of the chunk: 'chk?'.
        Bytes b = aac(Pakt(2, 1024, 0, 0, {0x10, 0x81}));
        // The first entry, 0x10, is a complete 16. The second, 0x81, has its top bit set and so
        // promises another byte that the chunk doesn't have.
        EXPECT_EQ(FeedWhole(b).statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidChunk});
    }
    {
        // Ten one-byte entries fill the chunk exactly: a valid table that a
        // bound of "size minus 36" would refuse.
        Bytes entries(10, 0x1E);
        Bytes b = aac(Pakt(10, 10240, 0, 0, entries));
        StreamRecord r = FeedWhole(b);
        EXPECT_TRUE(r.statuses.empty());
        // 0x1E is 30, so ten packets use up the 300 audio bytes exactly. The chunk holds 24 + 10 =
        // 34 bytes, and 34 - 36 would be negative.
        EXPECT_EQ(r.packets.size(), 10u);
        // More packets than bytes to hold them: refused.
        Bytes c = aac(Pakt(11, 10240, 0, 0, entries));
        // An entry takes at least one byte, so 11 packets can't be described by 10 bytes.
        EXPECT_EQ(FeedWhole(c).statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidChunk});
        // A huge packet count: refused, nothing allocated for it.
        Bytes d = aac(Pakt(INT64_MAX, 0, 0, 0, entries));
        EXPECT_EQ(FeedWhole(d).statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidChunk});
    }
    {
        // Shorter than its header: 'chk?'.
        Bytes b = aac(Bytes(20, 0));
        // 20 bytes are fewer than the 24 of the fixed fields, so the packet count and the rest
        // can't be read in full.
        EXPECT_EQ(FeedWhole(b).statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidChunk});
    }
    {
        // A table chunk whose size does not fit 32 bits: 'wht?'.
        Bytes b = aac(Pakt(1, 0, 0, 0, {1}), int64_t(1) << 33);
        EXPECT_EQ(FeedWhole(b).statuses, std::vector<OSStatus>{kAudioFileStreamError_UnspecifiedError});
    }
    {
        // The table after the audio: 'optm' at "data".
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(44100, "aac ", 0, 0, 1024, 2, 0));
        AddChunk(b, "data", DataChunk(Pattern(300, 1)));
        AddChunk(b, "pakt", Pakt(1, 1024, 0, 0, {0x10}));
        StreamRecord r = FeedWhole(b);
        // Without a table ahead of the audio the packets can't be cut, so the error comes on
        // reaching the data chunk, before the later table is seen.
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_NotOptimized});
    }
}

TEST(OXFAudioStream, UnknownSizesAndHostileChunks)
{
    {
        // A data chunk of unknown size: no 'bcnt', and the audio runs to the end.
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(8000, "lpcm", 0, 2, 1, 1, 16));
        Bytes audio = Pattern(301, 2);
        AddChunk(b, "data", DataChunk(audio), -1);
        StreamRecord r = FeedBytewise(b);
        EXPECT_EQ(r.PropertyText(), "ffmt dfmt doff redy ");
        // Packets are 2 bytes, so 301 bytes give 150 packets, and the odd last byte is never
        // delivered.
        EXPECT_EQ(r.audio, Bytes(audio.begin(), audio.end() - 1));
    }
    {
        // A data chunk claiming nearly 2^63 bytes: packets are still cut from
        // the bytes that are there.
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(44100, "aac ", 0, 0, 1024, 2, 0));
        AddChunk(b, "pakt", Pakt(4, 4096, 0, 0, {0, 0, 0x30, 0x7F}));
        Bytes audio = Pattern(100, 2);
        // The contents start at offset 104, so the claimed end is INT64_MAX - 96: huge, but still
        // a valid 64-bit offset. That keeps this case apart from the ones where the offset itself
        // would overflow.
        AddChunk(b, "data", DataChunk(audio), INT64_MAX - 200);
        StreamRecord r = FeedWhole(b);
        EXPECT_TRUE(r.statuses.empty());
        // Two empty packets come first and count as packets, so the third starts at byte 0 and
        // takes 48 bytes. The fourth would end at 48 + 127 = 175, beyond the 100 bytes present,
        // and isn't delivered.
        ASSERT_EQ(r.packets.size(), 3u);
        EXPECT_EQ(r.packets[2], Bytes(audio.begin(), audio.begin() + 48));
    }
    {
        // A chunk size that would lead backwards: 'chk?', no endless walk.
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(8000, "lpcm", 0, 2, 1, 1, 16));
        // The contents start at offset 64, so a size of -40 would put the next chunk at 24, inside
        // the description already read.
        AddChunk(b, "free", Pattern(8, 1), -40);
        AddChunk(b, "data", DataChunk(Pattern(200, 2)));
        EXPECT_EQ(FeedWhole(b).statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidChunk});
    }
    {
        // Wrong version: 'dta?', and every property then answers 'dta?'.
        Bytes b = OXFHeader();
        // Byte 5 is the low byte of the version, which becomes 2.
        b[5] = 2;
        AddChunk(b, "desc", Desc(8000, "lpcm", 0, 2, 1, 1, 16));
        AddChunk(b, "data", DataChunk(Pattern(200, 2)));
        StreamRecord r;
        ASSERT_EQ(OpenStream(r), 0);
        Parse(r, b.data(), b.size());
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidFile});
        UInt32 size = 4, type = 0;
        EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_FileFormat, &size, &type),
                  kAudioFileStreamError_InvalidFile);
        AudioFileStreamClose(r.stream);
    }
}

// A description whose size (from the stream) makes it end at or next to the
// largest 64-bit offset. Its first bytes are gathered for recognition and the
// next bytes come with a discontinuity, so the parser reads them as the next
// chunk's header: that header would start where no chunk data (or no audio
// after the edit count) can be addressed, which is 'chk?', not an offset that
// wraps around.
TEST(OXFAudioStream, ChunkEndingAtTheOffsetLimitIsAChunkError)
{
    // A chunk header is 12 bytes. From INT64_MAX - 12 the contents start exactly at the limit;
    // from INT64_MAX - 14 they start 2 bytes below it, and the 4-byte edit count then passes it.
    const struct {
        int64_t descEnd; // the next chunk's offset
        const char* what;
    } cases[] = {
        {INT64_MAX, "next header at the limit"},
        {INT64_MAX - 12, "next header's data at the limit"},
        {INT64_MAX - 14, "audio after the edit count past the limit"},
    };
    for (const auto& c : cases) {
        Bytes head = OXFHeader();
        const Bytes desc = Desc(8000, "lpcm", 0, 2, 1, 1, 16);
        // The contents start at 8 + 12 = 20, so a size of descEnd - 20 makes the chunk end exactly
        // at descEnd.
        AddChunk(head, "desc", desc, c.descEnd - int64_t(head.size() + 12));
        Bytes next;
        AddChunk(next, "data", DataChunk(Pattern(64, 2)), -1);
        StreamRecord r;
        ASSERT_EQ(OpenStream(r), 0);
        Parse(r, head.data(), head.size());
        // The oversized description alone is no error yet; only the next header shows that the
        // offsets run out.
        EXPECT_TRUE(r.statuses.empty()) << c.what;
        Parse(r, next.data(), next.size(), kAudioFileStreamParseFlag_Discontinuity);
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidChunk}) << c.what;
        // The format was announced from the first parse. Neither a data offset nor readiness may
        // follow.
        EXPECT_EQ(r.PropertyText(), "ffmt dfmt ") << c.what;
        EXPECT_TRUE(r.packets.empty()) << c.what;
        AudioFileStreamClose(r.stream);
    }
}

TEST(OXFAudioStream, InfoLoudnessAndSourceBitDepth)
{
    // Builds a PCM stream with an info chunk and a loudness chunk before the audio; only the text
    // of the source bit depth varies.
    auto file = [](const char* depth) {
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(8000, "lpcm", 0, 2, 1, 1, 16));
        Bytes info;
        PutBE32(info, 2);
        // Keys and values alternate, and the + 1 copies each terminating zero, which separates the
        // strings. The count of 2 written before them is of pairs, not strings.
        for (const char* s : {"source bit depth", depth, "title", "x"})
            info.insert(info.end(), s, s + std::strlen(s) + 1);
        AddChunk(b, "info", info);
        const char* plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>tovelle info</key>"
            "<dict><key>a</key><string>1</string></dict></dict></plist>";
        AddChunk(b, "loud", Bytes(plist, plist + std::strlen(plist)));
        AddChunk(b, "data", DataChunk(Pattern(200, 2)));
        return b;
    };
    const uint32_t sbtd = kAudioFileStreamProperty_SourceBitDepth;
    {
        // Without 'sbtd' listed the info chunk is skipped.
        StreamRecord r;
        ASSERT_EQ(OpenStream(r), 0);
        Bytes b = file("F32");
        Parse(r, b.data(), b.size());
        EXPECT_EQ(r.PropertyText(), "ffmt dfmt loud bcnt doff redy ");
        PlTypeRef value = nullptr;
        // Dictionaries are returned as a pointer, so the size has to be 8; the check with 4
        // further down must fail. Each dictionary received is released by the caller.
        UInt32 size = 8;
        EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_InfoDictionary, &size, &value),
                  kAudioFileStreamError_DataUnavailable);
        ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_LoudnessDictionary, &size, &value), 0);
        ASSERT_NE(value, nullptr);
        PlRelease(value);
        ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_NormalizationDictionary, &size, &value),
                  0);
        EXPECT_EQ(PlDictionaryGetCount(static_cast<PlDictionaryRef>(value)), 1);
        PlRelease(value);
        size = 4;
        EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_LoudnessDictionary, &size, &value),
                  kAudioFileStreamError_BadPropertySize);
        AudioFileStreamClose(r.stream);
    }
    // A floating-point depth is reported as a negative number and an integer one as positive:
    // "F32" gives -32, "I24" gives 24.
    for (auto [text, depth] : {std::pair<const char*, SInt32>{"F32", -32}, {"I24", 24}}) {
        StreamRecord r;
        // Listing the property at open time makes the parser read the info chunk, so the bit depth
        // is announced in that chunk's place, between the format and the loudness.
        ASSERT_EQ(OpenStream(r, 0, {sbtd}), 0);
        Bytes b = file(text);
        Parse(r, b.data(), b.size());
        EXPECT_EQ(r.PropertyText(), "ffmt dfmt sbtd loud bcnt doff redy ");
        SInt32 got = 0;
        UInt32 size = 4;
        ASSERT_EQ(AudioFileStreamGetProperty(r.stream, sbtd, &size, &got), 0);
        EXPECT_EQ(got, depth);
        PlTypeRef info = nullptr;
        size = 8;
        ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_InfoDictionary, &size, &info), 0);
        EXPECT_EQ(PlDictionaryGetCount(static_cast<PlDictionaryRef>(info)), 2);
        PlRelease(info);
        AudioFileStreamClose(r.stream);
    }
    {
        // A loudness chunk that is not a dictionary: 'chk?'.
        Bytes b = OXFHeader();
        AddChunk(b, "desc", Desc(8000, "lpcm", 0, 2, 1, 1, 16));
        const char* plist = "<plist version=\"1.0\"><string>x</string></plist>";
        AddChunk(b, "loud", Bytes(plist, plist + std::strlen(plist)));
        AddChunk(b, "data", DataChunk(Pattern(200, 2)));
        // The property list itself is well formed; only its top-level type, a string, is wrong.
        EXPECT_EQ(FeedWhole(b).statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidChunk});
    }
}
