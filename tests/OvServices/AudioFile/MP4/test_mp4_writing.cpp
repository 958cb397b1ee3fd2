// MP4-family files written by Tonivex: packets copied from ffmpeg's files
// into M4A, MP4 and 3GP files that ffprobe reads with the same packets and
// ffmpeg decodes; where the movie goes (before the audio, after it, moved
// by Optimize); 64-bit media data; and the refusals of the write side.
#include "MP4FileTestSupport.h"

#include "OvServices/AudioFile/MP4/MP4AudioFile.h"

#include <gtest/gtest.h>

#include <map>

using namespace mp4test;

namespace {

// What a test needs to write a file's audio again: format, cookie, gapless facts and packets. The
// packets' start offsets count from the beginning of data, where the packets lie back to back, and
// not from the beginning of the file they were read from.
struct Source {
    AudioStreamBasicDescription format{};
    Bytes cookie;
    AudioFilePacketTableInfo info{-1, 0, 0};
    bool hasInfo = false;
    std::vector<AudioStreamPacketDescription> packets;
    Bytes data;
};

Source ReadSource(const std::string& path)
{
    Source s;
    OpenFile f(path);
    EXPECT_EQ(f.status, 0);
    s.format = f.Get<AudioStreamBasicDescription>(kAudioFilePropertyDataFormat);
    UInt32 size = 0, writable = 0;
    AudioFileGetPropertyInfo(f.id, kAudioFilePropertyMagicCookieData, &size, &writable);
    s.cookie.resize(size);
    AudioFileGetProperty(f.id, kAudioFilePropertyMagicCookieData, &size, s.cookie.data());
    OSStatus st = 0;
    // Not each source has a packet table, so the status is kept in hasInfo. The callers look at
    // hasInfo before they use info.
    s.info = f.Get<AudioFilePacketTableInfo>(kAudioFilePropertyPacketTableInfo, &st);
    s.hasInfo = st == 0;
    const PacketData d = ReadAllPackets(f.id);
    s.data = d.bytes;
    SInt64 at = 0;
    // Each start is the sum of the sizes before it: sizes 10, 20 and 30 start at 0, 10 and 30.
    for (UInt32 n : d.sizes) {
        s.packets.push_back({at, 0, n});
        at += n;
    }
    return s;
}

// Writes the source's packets in pieces of up to 13 packets.
OSStatus WritePackets(AudioFileID id, const Source& s, size_t count = size_t(-1))
{
    // The default count is the largest size_t, which this cuts down to all the packets there are.
    count = std::min(count, s.packets.size());
    for (size_t p = 0; p < count;) {
        const size_t n = std::min<size_t>(13, count - p);
        std::vector<AudioStreamPacketDescription> d(s.packets.begin() + long(p), s.packets.begin() + long(p + n));
        // A write call's start offsets count from the buffer it is given. For a batch whose first
        // packet starts at 5000, 5000 is taken off each start and the data pointer moves on by the
        // same 5000.
        const SInt64 base = d[0].mStartOffset;
        for (auto& x : d)
            x.mStartOffset -= base;
        // The packets have no gaps between them, so the end of the last one is the byte count of
        // the batch.
        const UInt32 bytes = UInt32(d.back().mStartOffset + d.back().mDataByteSize);
        UInt32 written = UInt32(n);
        const OSStatus st = AudioFileWritePackets(id, false, bytes, d.data(), SInt64(p), &written,
                                                  s.data.data() + base);
        if (st != 0)
            return st;
        EXPECT_EQ(written, n);
        p += n;
    }
    return 0;
}

// Creates the file over one of the same name, so a leftover from an earlier run does no harm. On
// failure the answer is null, and the status goes to st when the caller asks for it.
AudioFileID Create(const std::string& path, UInt32 type, const AudioStreamBasicDescription& f, OSStatus* st = nullptr)
{
    PlURLRef url = NewURL(path);
    AudioFileID id = nullptr;
    const OSStatus s = AudioFileCreateWithURL(url, type, &f, kAudioFileFlags_EraseFile, &id);
    PlRelease(url);
    if (st != nullptr)
        *st = s;
    return s == 0 ? id : nullptr;
}

// The top-level boxes of a file: type and offset.
std::vector<std::pair<std::string, uint64_t>> TopBoxes(const Bytes& b)
{
    std::vector<std::pair<std::string, uint64_t>> out;
    uint64_t at = 0;
    // A header takes 8 bytes; fewer than that at the end of the file are ignored.
    while (at + 8 <= b.size()) {
        uint64_t size = BE32(&b[at]);
        // A 32-bit size of 1 means that the size stands in the 8 bytes after the type.
        if (size == 1 && at + 16 <= b.size())
            size = (uint64_t(BE32(&b[at + 8])) << 32) | BE32(&b[at + 12]);
        out.push_back({std::string(reinterpret_cast<const char*>(&b[at + 4]), 4), at});
        // A size below 8 cannot lead to a next box, and a size of 0 would keep the loop in place
        // for good. The box is listed before the walk ends here.
        if (size < 8)
            break;
        at += size;
    }
    return out;
}

// Joins the box types with a space after each one, the last included, so the strings compared with
// it end in a space.
std::string Order(const Bytes& b)
{
    std::string s;
    for (auto& x : TopBoxes(b))
        s += x.first + " ";
    return s;
}

// One copy to make: the fixture to read, the type of file to create and the name of the new file.
// The outputs share one directory, so the names have to differ.
struct CopyCase {
    const char* source;
    UInt32 type;
    const char* out;
};

} // namespace

class MP4Write : public ::testing::TestWithParam<CopyCase> {};

// Copies a fixture's packets into a new file and reads them back three ways: through the same file
// before it is closed, through ffprobe and ffmpeg, and through a fresh open. Cookie and packet
// table are set before the first packet goes in.
TEST_P(MP4Write, CopiedPacketsReadBackEverywhere)
{
    const CopyCase c = GetParam();
    const std::string src = FixtureSet::Get().Path(c.source);
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    if (src.empty())
        GTEST_SKIP() << "ffmpeg cannot make " << c.source;
    const Source s = ReadSource(src);
    ASSERT_FALSE(s.packets.empty());
    const std::string out = FixtureSet::Get().Dir() + "/" + c.out;
    AudioFileID id = Create(out, c.type, s.format);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()), s.cookie.data()), 0);
    if (s.hasInfo) {
        // The 16 bytes are the structure's one 64-bit and two 32-bit fields.
        ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyPacketTableInfo, 16, &s.info), 0);
    }
    ASSERT_EQ(WritePackets(id, s), 0);
    // What was written reads back before the close.
    UInt32 n = 5, bytes = 1 << 16;
    std::vector<uint8_t> buf(bytes);
    AudioStreamPacketDescription d[5];
    // Reads packets 2 to 6 in the middle of the stream, so d[0] belongs with the source's packet
    // 2. On the way in, n is the room in d; on the way out, the packets read.
    ASSERT_EQ(AudioFileReadPacketData(id, false, &bytes, d, 2, &n, buf.data()), 0);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(d[0].mDataByteSize, s.packets[2].mDataByteSize);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + d[0].mDataByteSize, s.data.begin() + s.packets[2].mStartOffset));
    ASSERT_EQ(AudioFileClose(id), 0);

    const Bytes file = ReadFile(out);
    // The movie stands before the audio although its tables depend on packets written later: room
    // is kept for it in front, and a free box takes what is left over.
    EXPECT_EQ(Order(file), "ftyp moov free mdat ");
    const PacketData probe = ProbeAllPackets(out);
    ASSERT_EQ(probe.sizes.size(), s.packets.size());
    EXPECT_TRUE(probe.bytes == s.data);
    // With -xerror ffmpeg stops with a failing status at an error, instead of reporting it and
    // going on.
    EXPECT_TRUE(mp4test::Run("ffmpeg -v error -xerror -i '" + out + "' -f null -")) << out;
    // Our reader gets the packets and the gapless facts back.
    OpenFile f(out);
    ASSERT_EQ(f.status, 0);
    EXPECT_TRUE(ReadAllPackets(f.id).bytes == s.data);
    EXPECT_EQ(f.Get<UInt32>(kAudioFilePropertyIsOptimized), 1u);
    // A source with neither priming nor remainder has nothing to trim, so its copy is not held to
    // any packet table.
    if (s.hasInfo && (s.info.mPrimingFrames != 0 || s.info.mRemainderFrames != 0)) {
        OSStatus st = 0;
        const AudioFilePacketTableInfo info = f.Get<AudioFilePacketTableInfo>(kAudioFilePropertyPacketTableInfo, &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(info.mNumberValidFrames, s.info.mNumberValidFrames);
        EXPECT_EQ(info.mPrimingFrames, s.info.mPrimingFrames);
        EXPECT_EQ(info.mRemainderFrames, s.info.mRemainderFrames);
    }
    if (c.type == kAudioFile3GPType) {
        // AMR audio starts at 1024.
        SInt64 offset = f.Get<SInt64>(kAudioFilePropertyDataOffset);
        EXPECT_EQ(offset, 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, MP4Write,
                         ::testing::Values(CopyCase{"aac.m4a", kAudioFileM4AType, "copy.m4a"},
                                           CopyCase{"aac.mp4", kAudioFileMPEG4Type, "copy-aac.mp4"},
                                           CopyCase{"ac3.mp4", kAudioFileMPEG4Type, "copy-ac3.mp4"},
                                           CopyCase{"amr.3gp", kAudioFile3GPType, "copy.3gp"}));

// Writes a movie too large for the room kept in front of the audio, once left as it is and once
// moved by AudioFileOptimize before the close. Both files must hold the same number of packets and
// decode without an error.
TEST(MP4WriteLayout, MoviePlacement)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string src = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(src.empty()) << "ffmpeg made no fixture";
    const Source s = ReadSource(src);
    for (int optimize = 0; optimize < 2; ++optimize) {
        const std::string out = FixtureSet::Get().Dir() + (optimize ? "/opt.m4a" : "/after.m4a");
        AudioFileID id = Create(out, kAudioFileM4AType, s.format);
        ASSERT_NE(id, nullptr);
        // Room for a very short movie only: the real one does not fit.
        const Float64 reserve = 0;
        // The reserve is a Float64, hence the 8 bytes. It has to be set before any audio is
        // written; further down the same call is refused.
        ASSERT_EQ(AudioFileSetProperty(id, MP4Type("rsrv"), 8, &reserve), 0);
        ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()),
                                       s.cookie.data()), 0);
        ASSERT_EQ(WritePackets(id, s), 0);
        // Many packets: the same ones again and again.
        std::vector<AudioStreamPacketDescription> d(s.packets);
        for (int rep = 0; rep < 60; ++rep) {
            SInt64 count = 0;
            UInt32 size = 8;
            // Packets must go in without a gap, so each round asks for the current count and
            // starts writing at that number.
            AudioFileGetProperty(id, kAudioFilePropertyAudioDataPacketCount, &size, &count);
            UInt32 n = UInt32(d.size());
            ASSERT_EQ(AudioFileWritePackets(id, false, UInt32(s.data.size()), d.data(), count, &n, s.data.data()), 0);
        }
        if (optimize) {
            ASSERT_EQ(AudioFileOptimize(id), 0);
        }
        const UInt32 v = 1;
        // With audio in the file its layout is settled, and both properties that were open to
        // change before are now refused, optimized or not.
        EXPECT_EQ(AudioFileSetProperty(id, MP4Type("rsrv"), 8, &reserve), OSStatus(kAudioFileOperationNotSupportedError));
        EXPECT_EQ(AudioFileSetProperty(id, MP4Type("uatk"), 4, &v), OSStatus(kAudioFileOperationNotSupportedError));
        ASSERT_EQ(AudioFileClose(id), 0);
        const Bytes file = ReadFile(out);
        // Without Optimize the room in front stays behind as a free box and the movie follows the
        // audio. Optimize brings back the order of a file whose movie fitted.
        EXPECT_EQ(Order(file), optimize ? "ftyp moov free mdat " : "ftyp free mdat moov ") << optimize;
        // One pass by WritePackets and 60 repeats make 61 times the source's packets.
        EXPECT_EQ(ProbeAllPackets(out).sizes.size(), s.packets.size() * 61);
        EXPECT_TRUE(mp4test::Run("ffmpeg -v error -xerror -i '" + out + "' -f null -"));
    }
}

TEST(MP4WriteLayout, EmptyFileAndRefusals)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string src = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(src.empty()) << "ffmpeg made no fixture";
    const Source s = ReadSource(src);
    const std::string dir = FixtureSet::Get().Dir();
    {
        AudioFileID id = Create(dir + "/empty.m4a", kAudioFileM4AType, s.format);
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()),
                                       s.cookie.data()), 0);
        UInt32 field = 8;
        // Of the two values tried, 8 is refused and 16 is taken; the refusal must not keep the
        // later call from succeeding.
        EXPECT_EQ(AudioFileSetProperty(id, MP4Type("cnpf"), 4, &field), OSStatus(kAudioFileUnspecifiedError));
        field = 16;
        EXPECT_EQ(AudioFileSetProperty(id, MP4Type("cnpf"), 4, &field), 0);
        EXPECT_EQ(AudioFileClose(id), 0);
        const Bytes file = ReadFile(dir + "/empty.m4a");
        EXPECT_EQ(Order(file), "ftyp moov free mdat ");
        // Without packets the last box, 'mdat', is its bare 8-byte header.
        EXPECT_EQ(BE32(&file[TopBoxes(file).back().second]), 8u);
    }
    {
        // No cookie: the file cannot describe its audio, and the close says so.
        AudioFileID id = Create(dir + "/nocookie.m4a", kAudioFileM4AType, s.format);
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(WritePackets(id, s, 20), 0);
        EXPECT_NE(AudioFileClose(id), 0);
    }
    {
        // Packets out of order, formats the type cannot hold.
        AudioFileID id = Create(dir + "/order.m4a", kAudioFileM4AType, s.format);
        ASSERT_NE(id, nullptr);
        UInt32 n = 1;
        // The file holds no packets yet, so a packet offered as number 3 would leave a gap and is
        // refused.
        EXPECT_EQ(AudioFileWritePackets(id, false, s.packets[0].mDataByteSize, s.packets.data(), 3, &n, s.data.data()),
                  OSStatus(kAudioFileInvalidPacketOffsetError));
        // The status is not checked: this file has no cookie either, and the block above expects
        // such a close to fail.
        AudioFileClose(id);
        AudioStreamBasicDescription amr = s.format;
        // The rest of the format stays as it was, so it is the format ID that the M4A type turns
        // down, already at creation.
        amr.mFormatID = MP4Type("samr");
        OSStatus st = 0;
        EXPECT_EQ(Create(dir + "/amr.m4a", kAudioFileM4AType, amr, &st), nullptr);
        EXPECT_NE(st, 0);
    }
}

// The same gapless facts are stored in two ways, depending on the file type: as text in an M4A
// file, as an edit list with a sample group in an MP4 file. Either way the packet table property
// must give the same three numbers back.
TEST(MP4WriteLayout, EditListAndGaplessText)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string src = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(src.empty()) << "ffmpeg made no fixture";
    const Source s = ReadSource(src);
    const std::string dir = FixtureSet::Get().Dir();
    // Valid, priming and remainder frames have to add up to all coded frames. For 100 packets that
    // is 102400 - 2112 - 100 = 100188 valid frames.
    AudioFilePacketTableInfo info{SInt64(s.packets.size()) * 1024 - 2112 - 100, 2112, 100};
    for (UInt32 type : {kAudioFileMPEG4Type, kAudioFileM4AType}) {
        const std::string out = dir + (type == kAudioFileM4AType ? "/smpb.m4a" : "/edit.mp4");
        AudioFileID id = Create(out, type, s.format);
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()),
                                       s.cookie.data()), 0);
        ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyPacketTableInfo, 16, &info), 0);
        ASSERT_EQ(WritePackets(id, s), 0);
        ASSERT_EQ(AudioFileClose(id), 0);
        const Bytes file = ReadFile(out);
        const std::string text(file.begin(), file.end());
        if (type == kAudioFileM4AType) {
            // The text gives the numbers in hexadecimal: 840 is 2112 priming frames and 64 is 100
            // remainder frames.
            EXPECT_NE(text.find(" 00000000 00000840 00000064 "), std::string::npos);
            EXPECT_EQ(text.find("elst"), std::string::npos);
        } else {
            EXPECT_NE(text.find("elst"), std::string::npos);
            EXPECT_NE(text.find("sgpd"), std::string::npos);
        }
        OpenFile f(out);
        ASSERT_EQ(f.status, 0);
        const AudioFilePacketTableInfo back = f.Get<AudioFilePacketTableInfo>(kAudioFilePropertyPacketTableInfo);
        EXPECT_EQ(back.mPrimingFrames, 2112u) << type;
        EXPECT_EQ(back.mRemainderFrames, 100u) << type;
        EXPECT_EQ(back.mNumberValidFrames, info.mNumberValidFrames) << type;
        EXPECT_TRUE(mp4test::Run("ffmpeg -v error -xerror -i '" + out + "' -f null -"));
    }
}

namespace {

// A file in memory whose large writes are dropped: only headers and the
// movie are kept, so a file past 4 GiB costs no disk.
struct SparseFile {
    // The kept writes by file position. A second write at the same position replaces the first, as
    // when a header is filled in later.
    std::map<SInt64, Bytes> pieces;
    SInt64 size = 0;
    static OSStatus Read(void* c, SInt64 pos, UInt32 count, void* buffer, UInt32* actual)
    {
        auto* f = static_cast<SparseFile*>(c);
        // Zeros first, so that a range whose write was dropped reads as zeros and not as leftovers
        // in the buffer.
        std::memset(buffer, 0, count);
        // A read past the end is cut short: actual tells how many bytes lie within the file, and a
        // read that starts at or behind the end gives 0.
        const SInt64 end = std::min(f->size, pos + SInt64(count));
        *actual = end > pos ? UInt32(end - pos) : 0;
        for (auto& p : f->pieces) {
            // The overlap of this piece with the read. A piece of 50 bytes at 100 and a read from
            // 120 share 120 to 150, so 30 bytes are copied from the piece's byte 20 to the
            // buffer's start.
            const SInt64 a = std::max(pos, p.first), b = std::min(end, p.first + SInt64(p.second.size()));
            if (a < b)
                std::memcpy(static_cast<UInt8*>(buffer) + (a - pos), p.second.data() + (a - p.first), size_t(b - a));
        }
        return 0;
    }
    static OSStatus Write(void* c, SInt64 pos, UInt32 count, const void* buffer, UInt32* actual)
    {
        auto* f = static_cast<SparseFile*>(c);
        // Up to 1 MiB is kept, which drops the test's 8 MiB packets. The size below grows in both
        // cases and the full count is reported, so the writer sees no difference.
        if (count <= 1 << 20)
            f->pieces[pos] = Bytes(static_cast<const UInt8*>(buffer), static_cast<const UInt8*>(buffer) + count);
        f->size = std::max(f->size, pos + SInt64(count));
        *actual = count;
        return 0;
    }
    static SInt64 GetSize(void* c) { return static_cast<SparseFile*>(c)->size; }
    static OSStatus SetSize(void* c, SInt64 size)
    {
        // Changes the length alone; kept pieces stay in the map, and Read cuts them off at the new
        // end.
        static_cast<SparseFile*>(c)->size = size;
        return 0;
    }
};

} // namespace

TEST(MP4WriteLayout, MediaDataPastFourGiB)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string src = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(src.empty()) << "ffmpeg made no fixture";
    const Source s = ReadSource(src);
    SparseFile sparse;
    AudioFileID id = nullptr;
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&sparse, SparseFile::Read, SparseFile::Write, SparseFile::GetSize,
                                               SparseFile::SetSize, kAudioFileM4AType, &s.format, 0, &id),
              0);
    ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()), s.cookie.data()),
              0);
    // 4.5 GiB in packets of 8 MiB (whose bytes are dropped).
    const UInt32 packetSize = 8u << 20;
    std::vector<uint8_t> payload(packetSize, 0x5A);
    const UInt32 packets = 576;
    for (UInt32 p = 0; p < packets; ++p) {
        // Each call hands over the same buffer, so the description starts at 0 every time; the
        // packet number p is what moves the write forward.
        AudioStreamPacketDescription d{0, 0, packetSize};
        UInt32 n = 1;
        ASSERT_EQ(AudioFileWritePackets(id, false, packetSize, &d, p, &n, payload.data()), 0);
    }
    ASSERT_EQ(AudioFileClose(id), 0);
    // The media data has a 16-byte header and the chunk offsets 64 bits.
    bool found = false;
    for (auto& piece : sparse.pieces) {
        const Bytes& b = piece.second;
        // The header is looked for as a piece of its own: 16 bytes that begin with a size of 1 and
        // the type.
        if (b.size() == 16 && BE32(&b[0]) == 1 && std::memcmp(&b[4], "mdat", 4) == 0) {
            const uint64_t size = (uint64_t(BE32(&b[8])) << 32) | BE32(&b[12]);
            // The box size counts its own 16 header bytes as well as the audio.
            EXPECT_EQ(size, uint64_t(packets) * packetSize + 16);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    AudioFileID back = nullptr;
    // Opened for reading, with no write or resize callbacks. The audio reads as zeros now, so the
    // packet count has to come from the movie's tables.
    ASSERT_EQ(AudioFileOpenWithCallbacks(&sparse, SparseFile::Read, nullptr, SparseFile::GetSize, nullptr,
                                         kAudioFileM4AType, &back),
              0);
    UInt32 size = 8;
    SInt64 count = 0;
    AudioFileGetProperty(back, kAudioFilePropertyAudioDataPacketCount, &size, &count);
    EXPECT_EQ(count, SInt64(packets));
    AudioBytePacketTranslation t{};
    (void)t;
    AudioFileClose(back);
}

// Sets a loudness dictionary, closes the file and reads it back. The first round leaves the main
// parameters empty, so no box can be made from them; the second gives one loudness value.
TEST(MP4WriteLayout, LoudnessRoundTripAndRefusedBox)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string src = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(src.empty()) << "ffmpeg made no fixture";
    const Source s = ReadSource(src);
    const std::string dir = FixtureSet::Get().Dir();
    for (int good = 0; good < 2; ++good) {
        const std::string out = dir + (good ? "/loud.m4a" : "/noloud.m4a");
        AudioFileID id = Create(out, kAudioFileM4AType, s.format);
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()),
                                       s.cookie.data()), 0);
        PlMutableDictionaryRef main = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                                &kPlTypeDictionaryValueCallBacks);
        if (good) {
            const float value = -23.0f;
            PlNumberRef n = PlNumberCreate(nullptr, kPlNumberFloat32Type, &value);
            PlDictionarySetValue(main, PLSTR("aa itu loudness"), n);
            PlRelease(n);
        }
        PlMutableDictionaryRef loud = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                                &kPlTypeDictionaryValueCallBacks);
        PlDictionarySetValue(loud, PLSTR("main loudness parameters"), main);
        PlDictionaryRef value = loud;
        // The property's value is the reference itself, 8 bytes, passed by its address.
        ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyLoudnessDictionary, 8, &value), 0);
        // The test gives up its references before the packets are written and the file is closed,
        // so the file has to keep for itself whatever it needs from the dictionary.
        PlRelease(loud);
        PlRelease(main);
        ASSERT_EQ(WritePackets(id, s), 0);
        const OSStatus closed = AudioFileClose(id);
        // A loudness box that cannot be made is reported; the file still plays.
        if (good)
            EXPECT_EQ(closed, 0);
        else
            EXPECT_NE(closed, 0);
        // Checked in both rounds: the failing status of the close must not mean a broken movie.
        EXPECT_TRUE(mp4test::Run("ffmpeg -v error -xerror -i '" + out + "' -f null -"));
        OpenFile f(out);
        ASSERT_EQ(f.status, 0);
        OSStatus st = 0;
        PlDictionaryRef back = f.Get<PlDictionaryRef>(kAudioFilePropertyLoudnessDictionary, &st);
        if (good) {
            ASSERT_EQ(st, 0);
            ASSERT_NE(back, nullptr);
            const void* m = PlDictionaryGetValue(back, PLSTR("main loudness parameters"));
            ASSERT_NE(m, nullptr);
            const void* v = PlDictionaryGetValue(static_cast<PlDictionaryRef>(m), PLSTR("aa itu loudness"));
            ASSERT_NE(v, nullptr);
            float got = 0;
            PlNumberGetValue(static_cast<PlNumberRef>(v), kPlNumberFloat32Type, &got);
            // The value passes through the box's own encoding, so anything from -23.1 to -22.9 is
            // accepted.
            EXPECT_NEAR(got, -23.0f, 0.1f);
        } else {
            EXPECT_NE(st, 0);
        }
        // The reference the property hands out belongs to the caller, who releases it; in the
        // round without a loudness box there may be none.
        if (back != nullptr)
            PlRelease(back);
    }
}

// Title and artist are set as a dictionary before the audio and checked twice, by ffprobe as
// format tags and by a fresh open as a dictionary, so a mistake shared by the writer and the
// reader would still show.
TEST(MP4WriteLayout, InfoDictionaryItems)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string src = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(src.empty()) << "ffmpeg made no fixture";
    const Source s = ReadSource(src);
    const std::string out = FixtureSet::Get().Dir() + "/info.m4a";
    AudioFileID id = Create(out, kAudioFileM4AType, s.format);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()), s.cookie.data()),
              0);
    PlMutableDictionaryRef info = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                            &kPlTypeDictionaryValueCallBacks);
    PlDictionarySetValue(info, PLSTR("title"), PLSTR("Written Title"));
    PlDictionarySetValue(info, PLSTR("artist"), PLSTR("Written Artist"));
    PlDictionaryRef value = info;
    ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyInfoDictionary, 8, &value), 0);
    PlRelease(info);
    ASSERT_EQ(WritePackets(id, s), 0);
    ASSERT_EQ(AudioFileClose(id), 0);
    // The output is reduced to lines of key and value for the two tags. The searches leave out the
    // prefix ffprobe puts before each key.
    const std::string tags = Shell("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 '" + out + "'");
    EXPECT_NE(tags.find("title=Written Title"), std::string::npos) << tags;
    EXPECT_NE(tags.find("artist=Written Artist"), std::string::npos) << tags;
    OpenFile f(out);
    ASSERT_EQ(f.status, 0);
    PlDictionaryRef back = f.Get<PlDictionaryRef>(kAudioFilePropertyInfoDictionary);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(DictString(back, "title"), "Written Title");
    EXPECT_EQ(DictString(back, "artist"), "Written Artist");
    PlRelease(back);
}
