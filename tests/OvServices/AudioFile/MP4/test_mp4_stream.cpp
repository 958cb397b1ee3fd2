// The MP4 stream parser against the file reader: the same packets for every
// fixture fed whole, one byte per call and in random pieces, fragmented
// files included; the order of announcements, and the streams it refuses.
#include "MP4FileTestSupport.h"
#include "MP4Fixtures.h"

#include "../StreamTestSupport.h"

#include "OvServices/AudioFile/MP4/MP4AudioFile.h"
#include "OvServices/AudioFile/MP4/MP4AudioStream.h"
#include "OvServices/AudioFile/MP4/MP4BoxParsers.h"

#include <gtest/gtest.h>

using mp4test::FixtureSet;

namespace {

std::vector<tvxtest::Bytes> FilePackets(const std::string& path)
{
    mp4test::OpenFile f(path);
    EXPECT_EQ(f.status, 0);
    const mp4test::PacketData d = mp4test::ReadAllPackets(f.id);
    std::vector<tvxtest::Bytes> out;
    size_t at = 0;
    for (UInt32 s : d.sizes) {
        out.emplace_back(d.bytes.begin() + long(at), d.bytes.begin() + long(at + s));
        at += s;
    }
    return out;
}

size_t IndexOf(const std::vector<uint32_t>& v, uint32_t x)
{
    return size_t(std::find(v.begin(), v.end(), x) - v.begin());
}

} // namespace

class MP4Stream : public ::testing::TestWithParam<const char*> {};

TEST_P(MP4Stream, SamePacketsAsTheFileInEveryFeeding)
{
    const std::string path = FixtureSet::Get().Path(GetParam());
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    if (path.empty())
        GTEST_SKIP() << "ffmpeg cannot make " << GetParam();
    const tvxtest::Bytes file = mp4test::ReadFile(path);
    const tvxtest::StreamRecord whole = tvxtest::FeedWhole(file);
    EXPECT_TRUE(whole.statuses.empty()) << whole.statuses.size();
    const std::vector<tvxtest::Bytes> expected = FilePackets(path);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(whole.packets.size(), expected.size());
    EXPECT_TRUE(whole.packets == expected);
    // Announcements: the file format first, the data format before the
    // cookie and 'redy' after everything the packets need.
    const auto& p = whole.properties;
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), kAudioFileStreamProperty_FileFormat);
    EXPECT_LT(IndexOf(p, kAudioFileStreamProperty_DataFormat), IndexOf(p, kAudioFileStreamProperty_MagicCookieData));
    EXPECT_LT(IndexOf(p, kAudioFileStreamProperty_MagicCookieData),
              IndexOf(p, kAudioFileStreamProperty_MaximumPacketSize));
    EXPECT_LT(IndexOf(p, kAudioFileStreamProperty_MaximumPacketSize),
              IndexOf(p, kAudioFileStreamProperty_ReadyToProducePackets));
    EXPECT_LT(IndexOf(p, kAudioFileStreamProperty_ReadyToProducePackets), p.size());
    tvxtest::ExpectSameInEveryFeeding(file, false);
}

INSTANTIATE_TEST_SUITE_P(FFmpegFiles, MP4Stream,
                         ::testing::Values("aac-fast.m4a", "aac-fast.mp4", "ac3-fast.mp4", "amr-fast.3gp", "frag.mp4",
                                           "two-fast.m4a", "meta-fast.m4a"));

TEST(MP4StreamCases, MovieAfterMediaData)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    const tvxtest::StreamRecord r = tvxtest::FeedWhole(mp4test::ReadFile(path));
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], OSStatus(kAudioFileStreamError_NotOptimized));
    EXPECT_TRUE(r.packets.empty());
}

TEST(MP4StreamCases, AMRBoundAndSeek)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("amr-fast.3gp");
    if (path.empty())
        GTEST_SKIP() << "no AMR encoder";
    const tvxtest::Bytes file = mp4test::ReadFile(path);
    tvxtest::StreamRecord r;
    ASSERT_EQ(tvxtest::OpenStream(r), 0);
    tvxtest::Parse(r, file.data(), file.size());
    UInt32 bound = 0, size = 4;
    EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_MaximumPacketSize, &size, &bound), 0);
    EXPECT_EQ(bound, 480u);
    SInt64 offset = -1;
    UInt32 flags = 9;
    EXPECT_EQ(AudioFileStreamSeek(r.stream, 0, &offset, &flags), 0);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(flags, 0u);
    // Seeking to packet 3 and feeding from its byte gives packets 3 on.
    const size_t before = r.packets.size();
    EXPECT_EQ(AudioFileStreamSeek(r.stream, 3, &offset, &flags), 0);
    tvxtest::Parse(r, file.data() + r.dataOffset + offset, file.size() - size_t(r.dataOffset + offset));
    ASSERT_GT(r.packets.size(), before);
    EXPECT_EQ(r.packets.size() - before, before - 3);
    EXPECT_TRUE(r.packets[before] == r.packets[3]);
    EXPECT_EQ(AudioFileStreamSeek(r.stream, SInt64(before) + 5, &offset, &flags),
              OSStatus(kAudioFileStreamError_DataUnavailable));
    AudioFileStreamClose(r.stream);
}

TEST(MP4StreamCases, RepeatedFragmentSequence)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("frag.mp4");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    tvxtest::Bytes file = mp4test::ReadFile(path);
    // The second fragment gets the first one's sequence number.
    std::vector<size_t> mfhd;
    for (size_t i = 0; i + 16 <= file.size(); ++i)
        if (std::memcmp(&file[i], "mfhd", 4) == 0)
            mfhd.push_back(i);
    ASSERT_GE(mfhd.size(), 3u);
    std::memcpy(&file[mfhd[1] + 8], &file[mfhd[0] + 8], 4);
    const tvxtest::StreamRecord r = tvxtest::FeedWhole(file);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], OSStatus(kAudioFileStreamError_NotOptimized));
    EXPECT_FALSE(r.packets.empty());
    // The file reader stops at the same fragment.
    const std::string cut = FixtureSet::Get().Dir() + "/seq.mp4";
    mp4test::WriteFile(cut, file);
    EXPECT_EQ(FilePackets(cut).size(), r.packets.size());
}

namespace {

// The file's header (everything before its first 'moof') followed by
// `copies` copies of its first fragment (the 'moof' and the 'mdat' after
// it), each with the next sequence number and, where its 'tfhd' names a base
// offset, its own position.
tvxtest::Bytes RepeatFirstFragment(const tvxtest::Bytes& file, size_t copies)
{
    size_t at = 0, moof = 0, end = 0;
    while (at + 8 <= file.size() && end == 0) {
        const size_t size = mp4test::BE32(&file[at]);
        if (size < 8 || at + size > file.size())
            break;
        if (std::memcmp(&file[at + 4], "moof", 4) == 0 && moof == 0)
            moof = at;
        else if (std::memcmp(&file[at + 4], "mdat", 4) == 0 && moof != 0)
            end = at + size;
        at += size;
    }
    EXPECT_NE(end, 0u);
    const tvxtest::Bytes fragment(file.begin() + long(moof), file.begin() + long(end));
    auto find = [&](const char* type) {
        for (size_t i = 0; i + 4 <= fragment.size(); ++i)
            if (std::memcmp(&fragment[i], type, 4) == 0)
                return i;
        return size_t(0);
    };
    const size_t mfhd = find("mfhd"), tfhd = find("tfhd");
    EXPECT_NE(mfhd, 0u);
    EXPECT_NE(tfhd, 0u);
    const bool baseOffset = (fragment[tfhd + 7] & 1) != 0;
    tvxtest::Bytes out(file.begin(), file.begin() + long(moof));
    for (size_t k = 0; k < copies; ++k) {
        tvxtest::Bytes f = fragment;
        const uint64_t position = out.size();
        for (int i = 0; i < 4; ++i)
            f[mfhd + 8 + size_t(i)] = uint8_t((k + 1) >> (24 - 8 * i));
        for (int i = 0; i < 8 && baseOffset; ++i)
            f[tfhd + 12 + size_t(i)] = uint8_t(position >> (56 - 8 * i));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

} // namespace

TEST(MP4StreamCases, ManyFragmentsTakeLookupsInProportionToTheirPackets)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("frag.mp4");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    const tvxtest::Bytes file = mp4test::ReadFile(path);
    UInt64 before = mp4::PacketLookups();
    const tvxtest::StreamRecord one = tvxtest::FeedWhole(RepeatFirstFragment(file, 1));
    const UInt64 perFragment = mp4::PacketLookups() - before;
    ASSERT_FALSE(one.packets.empty());
    // Each fragment's media data once began a walk from the stream's first
    // packet to its own: lookups grew with the square of the fragments.
    constexpr size_t kCopies = 300;
    before = mp4::PacketLookups();
    const tvxtest::StreamRecord many = tvxtest::FeedWhole(RepeatFirstFragment(file, kCopies));
    const UInt64 lookups = mp4::PacketLookups() - before;
    EXPECT_TRUE(many.statuses.empty()) << many.statuses.size();
    ASSERT_EQ(many.packets.size(), kCopies * one.packets.size());
    EXPECT_TRUE(many.packets.back() == one.packets.back());
    EXPECT_LE(lookups, 2 * kCopies * perFragment) << perFragment << " for one fragment";
}

TEST(MP4StreamCases, HostileBoxes)
{
    using namespace mp4test;
    // Padded past the 128 bytes the recognizer gathers.
    auto feed = [](const Bytes& b) { return tvxtest::FeedWhole(Cat({b, Bytes(200, 0)}), kAudioFileM4AType); };
    const Bytes ftyp = Box("ftyp", Cat({Text("M4A "), U32(0), Text("M4A "), Text("mp42")}));
    // No leading 'ftyp'.
    EXPECT_FALSE(feed(Box("free", Bytes(16, 0))).statuses.empty());
    // A box size below 8.
    tvxtest::StreamRecord r = feed(Cat({ftyp, U32(4), Text("moov")}));
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], OSStatus(kAudioFileStreamError_InvalidFile));
    // An oversized 'mvhd'.
    r = feed(Cat({ftyp, Box("moov", Box("mvhd", Bytes(200, 0)))}));
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], OSStatus(kAudioFileStreamError_InvalidFile));
    // A movie without a sound track.
    r = feed(Cat({ftyp, Box("moov", FullBox("mvhd", 0, 0, Bytes(96, 0))), Box("mdat", Bytes(8, 0))}));
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], OSStatus(kAudioFileStreamError_InvalidFile));
    // 'mdat' first.
    r = feed(Cat({ftyp, Box("mdat", Bytes(8, 0))}));
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], OSStatus(kAudioFileStreamError_NotOptimized));
    // A 'trak' claiming 4 GiB holds no more than what arrived.
    r = feed(Cat({ftyp, U32(0xFFFFFFF0u), Text("moov"), U32(0xFFFFFF00u), Text("trak"), Bytes(1000, 0)}));
    EXPECT_TRUE(r.statuses.empty());
    EXPECT_TRUE(r.packets.empty());
}

TEST(MP4StreamCases, SampleTablesClaimingBillionsOfPacketsTakeOnlyWhatArrives)
{
    using namespace mp4test;
    // Sample tables of a few dozen bytes claiming 4.3e9 packets of 392 bytes
    // in one chunk, then media data holding three. The stream once took 2^28
    // of them into its packet count and built their table whole when the
    // movie arrived (minutes, and 1.4 GB under the sanitizers).
    const Bytes ftyp = Box("ftyp", Cat({Text("M4A "), U32(0), Text("M4A "), Text("mp42")}));
    auto movie = [](uint32_t dataAt) {
        return Box("moov", Cat({Mvhd(44100, 0), Trak(Cat({AACStsd(), Stts({{3, 1024}}), Stsc({{1, 0xD0578000u}}),
                                                           Stsz(392, {}, 0xFF000004u), Stco({dataAt})}))}));
    };
    const uint32_t dataAt = uint32_t(ftyp.size() + movie(0).size() + 8);
    Bytes media(3 * 392);
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = uint8_t(i * 7);
    struct Count {
        static void On(tvxtest::StreamRecord& r, uint32_t id)
        {
            if (id != kAudioFileStreamProperty_AudioDataPacketCount)
                return;
            UInt64 n = 0;
            UInt32 size = sizeof n;
            if (AudioFileStreamGetProperty(r.stream, id, &size, &n) == 0)
                *static_cast<UInt64*>(r.user) = n;
        }
    };
    for (bool whole : {true, false}) {
        UInt64 announced = 0;
        const Bytes file = Cat({ftyp, movie(dataAt), Box("mdat", media)});
        tvxtest::StreamRecord r;
        r.onProperty = Count::On;
        r.user = &announced;
        ASSERT_EQ(tvxtest::OpenStream(r, kAudioFileM4AType, {}), 0);
        tvxtest::ParseWithCuts(r, file, whole ? std::vector<size_t>{} : std::vector<size_t>{100, 700, 900, 1500});
        AudioFileStreamClose(r.stream);
        r.stream = nullptr;
        EXPECT_TRUE(r.statuses.empty()) << whole;
        EXPECT_GT(announced, 0u) << whole;
        EXPECT_LE(announced, MP4AudioStream::kMaxStreamPackets) << whole;
        ASSERT_EQ(r.packets.size(), 3u) << whole;
        EXPECT_TRUE(r.audio == media) << whole;
    }
}
