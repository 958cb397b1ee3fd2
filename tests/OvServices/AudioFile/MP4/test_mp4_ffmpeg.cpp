// Files written by ffmpeg (AAC LC, AC-3, AMR; plain and fragmented) and
// tagged by ffmpeg and mutagen, read through the box parsers and compared
// with ffprobe and with what the tools were given.
#include "MP4TestSupport.h"

#include "OvServices/AudioFile/MP4/MP4Metadata.h"
#include "OvServices/AudioFile/MP4/MP4MovieReader.h"

#include <gtest/gtest.h>

#include <memory>

using namespace mp4test;

namespace {

// An opened file held in memory.
struct OpenedFile {
    // The source has to be declared before the reader: members are built in this order, the
    // reader's constructor takes the address inside it, and destruction in reverse order drops the
    // reader first.
    std::unique_ptr<MemorySource> memory;
    std::unique_ptr<MP4MovieReader> reader;
    // Stays -1 until Open() has run. The tests assert it is 0 before they use the provider, since
    // a gtest ASSERT cannot be used in a constructor.
    OSStatus status = -1;
    explicit OpenedFile(const std::string& path)
        : memory(new MemorySource(ReadFile(path))), reader(new MP4MovieReader(&memory->source))
    {
        status = reader->Open();
    }
    // Dereferences the reader's provider without a check, so call it after status has been found
    // to be 0.
    MP4Parser_PacketProvider& P() { return *reader->Provider(); }
};

// Copies the provider's packet table into the form ProbePackets returns, so that the two vectors
// compare with a single EXPECT_EQ. A failing row is reported with its index and still pushed,
// which keeps the later rows at their own positions.
std::vector<ProbePacket> OurPackets(MP4Parser_PacketProvider& p)
{
    std::vector<ProbePacket> out;
    for (UInt32 i = 0; i < p.GetPacketCount(); ++i) {
        // Reset for each row, so that a value from the row before cannot pass for this one.
        UInt32 size = 0;
        UInt64 offset = 0;
        EXPECT_EQ(p.GetPacketDescription(i, size, offset), 0) << i;
        out.push_back({offset, size});
    }
    return out;
}

// Succeeds when the shell reports exit status 0; the command's output is thrown away. The text
// goes through a shell, so callers put quotes around paths and around values with blanks or
// parentheses.
bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Builds the ffmpeg input options for a test signal: 440 Hz in one channel and 660 Hz in the
// other, then -ac converts the pair to the wanted channel count. The length is passed in seconds
// with six decimals, so 57330 frames at 44100 Hz become 1.300000.
std::string Tone(uint32_t rate, uint32_t channels, uint32_t frames)
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=%u:d=%.6f\" -ac %u", rate,
                  double(frames) / rate, channels);
    return text;
}

} // namespace

struct AACCase {
    uint32_t rate, channels;
};

class MP4FromFFmpegAAC : public ::testing::TestWithParam<AACCase> {};

// Encodes a tone, then checks the packet rows, the stream description, the totals, the priming and
// the contiguous runs of the same file, with ffprobe's packet list as the reference for sizes and
// offsets.
TEST_P(MP4FromFFmpegAAC, PacketsPrimingAndDuration)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const AACCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("a.m4a");
    // A length of whole milliseconds, so that the edit (in the movie's
    // millisecond time scale) holds it exactly.
    const uint32_t frames = c.rate * 13 / 10;
    // With the multiplication done first, 44100 * 13 / 10 gives 57330 frames, and each of the four
    // rates comes to 1300 ms.
    ASSERT_TRUE(Sh("ffmpeg -v error -y " + Tone(c.rate, c.channels, frames) + " -c:a aac -b:a 64k '" + path + "'"));

    OpenedFile f(path);
    ASSERT_EQ(f.status, 0);
    const std::vector<ProbePacket> probe = ProbePackets(path);
    // Without this an ffprobe that printed nothing would match a reader that found nothing.
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(OurPackets(f.P()), probe);

    // Built in two steps, from a fresh reader: the same rows.
    OpenedFile g(path);
    ASSERT_EQ(g.status, 0);
    // The two explicit builds stop at 3 and at half the packet count, while OurPackets asks for
    // each row up to the full count. The later rows must therefore come out right without a build
    // call here.
    ASSERT_EQ(g.P().BuildPacketTable(3), 0);
    ASSERT_EQ(g.P().BuildPacketTable(g.P().GetPacketCount() / 2), 0);
    EXPECT_EQ(OurPackets(g.P()), probe);

    AudioStreamBasicDescription d{};
    ASSERT_EQ(f.P().GetStreamDescription(d), 0);
    EXPECT_EQ(d.mFormatID, MP4Type("aac "));
    EXPECT_EQ(d.mSampleRate, c.rate);
    EXPECT_EQ(d.mChannelsPerFrame, c.channels);
    EXPECT_EQ(d.mFramesPerPacket, 1024u);
    uint64_t bytes = 0;
    uint32_t largest = 0;
    for (const ProbePacket& p : probe) {
        bytes += p.size;
        largest = std::max(largest, p.size);
    }
    EXPECT_EQ(f.P().GetTotalBytes(), bytes);
    EXPECT_EQ(f.P().GetMaximumPacketSize(), largest);
    // The provider's duration counts whole packets, with priming and remainder still inside. For
    // 57 packets at 44100 Hz that is 58368 / 44100, about 1.3235 seconds instead of the 1.3 that
    // were encoded.
    EXPECT_DOUBLE_EQ(f.P().GetDuration(), double(probe.size()) * 1024 / c.rate);

    // The edit list, taken because of the roll group, says what ffmpeg was
    // given: its encoder delay, then exactly the input frames.
    ASSERT_TRUE(f.P().HasEditInformation());
    AudioFilePacketTableInfo info{};
    ASSERT_TRUE(f.reader->GetPacketTableInfo(info));
    EXPECT_EQ(info.mPrimingFrames, 1024);
    EXPECT_EQ(info.mNumberValidFrames, SInt64(frames));
    // What is left of the last packets after the delay and the input. With 57 packets at 44100 Hz,
    // 58368 - 1024 - 57330 leaves 14 frames.
    EXPECT_EQ(info.mRemainderFrames, SInt64(probe.size()) * 1024 - 1024 - SInt64(frames));

    // Runs of contiguous packets cover the file's packets in order.
    UInt32 count = 0;
    UInt64 run = 0;
    // Asks for all the packets from 0, but the answer may cover fewer: count says how many lie
    // together in the file and run gives their total bytes, which must equal the sum of the first
    // count sizes from ffprobe.
    ASSERT_EQ(f.P().GetContiguousPackets(0, UInt32(probe.size()), count, run), 0);
    EXPECT_GE(count, 1u);
    UInt64 expected = 0;
    for (UInt32 i = 0; i < count; ++i)
        expected += probe[i].size;
    EXPECT_EQ(run, expected);
}

// A new rate should be a multiple of 10, or the length is no longer exactly 1.3 seconds: 11025 *
// 13 / 10 is cut to 14332 frames.
INSTANTIATE_TEST_SUITE_P(Rates, MP4FromFFmpegAAC,
                         ::testing::Values(AACCase{8000, 1}, AACCase{22050, 2}, AACCase{44100, 2},
                                           AACCase{48000, 6}));

// AC-3 packs 1536 frames in a packet instead of the 1024 of AAC LC, so this covers a second
// codec's sample description, packet length and cookie.
TEST(MP4FromFFmpeg, AC3InMP4)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    const std::string path = dir.File("a.mp4");
    ASSERT_TRUE(Sh("ffmpeg -v error -y " + Tone(48000, 6, 48000) + " -c:a ac3 -b:a 384k '" + path + "'"));
    OpenedFile f(path);
    ASSERT_EQ(f.status, 0);
    const std::vector<ProbePacket> probe = ProbePackets(path);
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(OurPackets(f.P()), probe);
    AudioStreamBasicDescription d{};
    ASSERT_EQ(f.P().GetStreamDescription(d), 0);
    EXPECT_EQ(d.mFormatID, MP4Type("ac-3"));
    EXPECT_EQ(d.mSampleRate, 48000);
    EXPECT_EQ(d.mChannelsPerFrame, 6u);
    EXPECT_EQ(d.mFramesPerPacket, 1536u);
    UInt32 cookieSize = 0;
    ASSERT_EQ(f.P().GetMagicCookieSize(cookieSize), 0);
    // Just the length of the cookie is compared; its bytes are not looked at.
    EXPECT_EQ(cookieSize, 11u);
}

TEST(MP4FromFFmpeg, AMRIn3GP)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    // The encoder is an optional library that an ffmpeg build may lack, so its absence skips the
    // test instead of failing it.
    if (!HaveEncoder("libopencore_amrnb"))
        GTEST_SKIP() << "this ffmpeg has no AMR-NB encoder";
    TempDir dir;
    const std::string path = dir.File("a.3gp");
    ASSERT_TRUE(Sh("ffmpeg -v error -y " + Tone(8000, 1, 8000) + " -c:a libopencore_amrnb -b:a 12.2k '" + path + "'"));
    OpenedFile f(path);
    ASSERT_EQ(f.status, 0);
    const std::vector<ProbePacket> probe = ProbePackets(path);
    ASSERT_FALSE(probe.empty());
    AudioStreamBasicDescription d{};
    ASSERT_EQ(f.P().GetStreamDescription(d), 0);
    EXPECT_EQ(d.mFormatID, MP4Type("samr"));
    EXPECT_EQ(d.mSampleRate, 8000);
    EXPECT_EQ(d.mChannelsPerFrame, 1u);
    UInt32 cookieSize = 0;
    ASSERT_EQ(f.P().GetMagicCookieSize(cookieSize), 0);
    EXPECT_EQ(cookieSize, 47u);
    EXPECT_EQ(OurPackets(f.P()), probe);
}

// With empty_moov the movie box describes no samples, so all the packets have to be collected from
// the fragments that follow it.
TEST(MP4FromFFmpeg, FragmentedFiles)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    struct Case {
        const char* name;
        // Holds the codec together with its fragment flags, because they differ: ffmpeg needs an
        // AC-3 packet before it can write that codec's sample description, hence delay_moov in the
        // second case.
        std::string codec;
    } cases[] = {{"aac.m4a", "-c:a aac -b:a 96k -movflags frag_keyframe+empty_moov"},
                 {"ac3.mp4", "-c:a ac3 -b:a 192k -movflags frag_keyframe+empty_moov+delay_moov"}};
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        // The fragment duration is in microseconds: 500000 is half a second, so three seconds of
        // sound give several fragments, and the check below asks for more than one.
        ASSERT_TRUE(Sh("ffmpeg -v error -y " + Tone(48000, 2, 48000 * 3) + " " + c.codec +
                        " -frag_duration 500000 '" + path + "'"));
        OpenedFile f(path);
        ASSERT_EQ(f.status, 0) << c.name;
        // Zero here shows that the rows compared further down cannot have come from the sample
        // table.
        EXPECT_EQ(f.P().GetSampleTablePacketCount(), 0u) << c.name;
        EXPECT_GT(f.reader->GetFragmentCount(), 1u) << c.name;
        const std::vector<ProbePacket> probe = ProbePackets(path);
        ASSERT_FALSE(probe.empty());
        EXPECT_EQ(OurPackets(f.P()), probe) << c.name;
    }
}

TEST(MP4FromFFmpeg, MetadataItems)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    const std::string path = dir.File("tags.m4a");
    ASSERT_TRUE(Sh("ffmpeg -v error -y " + Tone(44100, 2, 44100) +
                    " -c:a aac -metadata title='Tëst Tïtle' -metadata artist=Artist -metadata album=Album"
                    " -metadata composer=Composer -metadata comment='A comment' -metadata date=2021"
                    " -metadata genre=Jazz -metadata track=3/12 -metadata copyright='(c) Us' '" +
                    path + "'"));
    OpenedFile f(path);
    ASSERT_EQ(f.status, 0);
    PlMutableDictionaryRef info = nullptr;
    ASSERT_EQ(f.reader->CopyInfoDictionary(&info), 0);
    ASSERT_NE(info, nullptr);
    // Pairs of dictionary key and value. The keys are the reader's and not ffmpeg's option names:
    // comment comes back as "comments", date as "year" and track as "track number".
    const char* const expected[][2] = {{"title", "Tëst Tïtle"}, {"artist", "Artist"},  {"album", "Album"},
                                       {"composer", "Composer"},  {"comments", "A comment"}, {"year", "2021"},
                                       {"genre", "Jazz"},         {"track number", "3/12"},   {"copyright", "(c) Us"}};
    for (const auto& e : expected)
        EXPECT_EQ(DictString(info, e[0]), e[1]) << e[0];
    // ffmpeg names itself as the encoder.
    EXPECT_EQ(DictString(info, "encoding application").rfind("Lavf", 0), 0u);
    // The dictionary came from a Copy call, so the reference belongs to the test.
    PlRelease(info);
}

TEST(MP4FromMutagen, ArtworkGaplessAndNormalisation)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "python3:mutagen");
    TempDir dir;
    const std::string path = dir.File("m.m4a");
    ASSERT_TRUE(Sh("ffmpeg -v error -y " + Tone(44100, 2, 44100) + " -c:a aac '" + path + "'"));
    // The gapless text: a blank and 8 digits, priming, remainder, valid frames.
    const std::string script =
        "import sys\n"
        "from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm\n"
        "f = MP4(sys.argv[1])\n"
        "f['covr'] = [MP4Cover(b'\\xff\\xd8\\xff\\xe0JPEGDATA', MP4Cover.FORMAT_JPEG)]\n"
        "f['tmpo'] = [128]\n"
        "f['trkn'] = [(7, 0)]\n"
        "ns = '----:com.jukon.player:'\n"
        "f[ns + 'JuknSMPB'] = [MP4FreeForm(b' 00000000 00000840 000001CA 000000000000AC44 00000000')]\n"
        "f[ns + 'JuknNORM'] = [MP4FreeForm(b' 00000100 00000200 00000300 00000400 00000500 00000600 0000000A "
        "0000000B 0000000C 0000000D')]\n"
        "f.save()\n";
    // The script goes into a file because its own quotes and backslashes would not survive the
    // shell's quoting.
    WriteFile(dir.File("tag.py"), Bytes(script.begin(), script.end()));
    ASSERT_TRUE(Sh(Python() + " " + dir.File("tag.py") + " '" + path + "'"));

    // The edit list of ffmpeg's file comes first; a reader whose track has no
    // edit information falls back on the gapless text. Check both.
    OpenedFile f(path);
    ASSERT_EQ(f.status, 0);
    PlMutableDictionaryRef info = nullptr;
    ASSERT_EQ(f.reader->CopyInfoDictionary(&info), 0);
    EXPECT_EQ(DictString(info, "tempo"), "128");
    // The script stored (7, 0); a total of 0 is left out, so there is no slash in the text.
    EXPECT_EQ(DictString(info, "track number"), "7");
    PlRelease(info);

    MemorySource m(ReadFile(path));
    MP4BoxList top;
    // From here the boxes are walked by hand, file to movie to user data, so that each metadata
    // parser can be tried without the reader choosing between them.
    ASSERT_EQ(BuildMP4BoxList(&m.source, 0, m.bytes.size(), top, false, 0), 0);
    MP4BoxEntry* moov = FindMP4Box(&top, MP4Type("moov"), 0);
    ASSERT_NE(moov, nullptr);
    MP4BoxParser_Movie movie(&m.source, moov->offset);
    ASSERT_EQ(movie.Init(), 0);
    MP4BoxEntry* udta = FindMP4Box(movie.GetBoxList(), MP4Type("udta"), 0);
    ASSERT_NE(udta, nullptr);

    // The parsers start at the box inside 'udta', so its header of 4 size bytes and 4 type bytes
    // is stepped over. The movie parser above takes the offset of its box's header instead.
    MP4BoxParser_JukonMeta meta(&m.source, udta->offset + 8);
    ASSERT_EQ(meta.Init(), 0);
    PlTypeRef art = meta.GetArtwork();
    ASSERT_NE(art, nullptr);
    ASSERT_EQ(PlGetTypeID(art), PlDataGetTypeID());
    // Four signature bytes and the eight letters of JPEGDATA: the picture comes back without its
    // box headers.
    EXPECT_EQ(PlDataGetLength(static_cast<PlDataRef>(art)), 12);
    EXPECT_EQ(std::memcmp(PlDataGetBytePtr(static_cast<PlDataRef>(art)), "\xff\xd8\xff\xe0JPEGDATA", 12), 0);
    PlRelease(art);

    MP4BoxParser_JukonSMPBMeta smpb(&m.source, udta->offset + 8);
    ASSERT_EQ(smpb.Init(), 0);
    // 0x840 is 2112 frames, unlike the 1024 that the AAC test finds in ffmpeg's edit list, so this
    // value can only come from the text. The field of eight zeros in front is passed over.
    EXPECT_EQ(smpb.GetPacketTableInfo().mPrimingFrames, 0x840);
    EXPECT_EQ(smpb.GetPacketTableInfo().mRemainderFrames, 0x1CA);
    EXPECT_EQ(smpb.GetPacketTableInfo().mNumberValidFrames, 0xAC44);

    // Two channels: five texts of two values; six channels over ten values:
    // the missing ones are 0.
    MP4BoxParser_JukonNORMMeta norm(&m.source, udta->offset + 8, 2);
    ASSERT_EQ(norm.Init(), 0);
    PlMutableDictionaryRef d =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    norm.AddNormValues(d);
    // The ten hexadecimal values are dealt out in order, two to a text: 0x100 and 0x200 give "256
    // 512", and the fifth pair, 0xC and 0xD, ends up in the last text as "12 13".
    EXPECT_EQ(DictString(d, "tl ave perceived power coeff"), "256 512");
    EXPECT_EQ(DictString(d, "tl max perceived power coeff"), "768 1024");
    EXPECT_EQ(DictString(d, "tl peak amplitude msec"), "12 13");
    PlRelease(d);
    MP4BoxParser_JukonNORMMeta six(&m.source, udta->offset + 8, 6);
    ASSERT_EQ(six.Init(), 0);
    // A fresh dictionary, so that a text from the two-channel run cannot stand in for a missing
    // one.
    d = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    six.AddNormValues(d);
    EXPECT_EQ(DictString(d, "tl ave perceived power coeff"), "256 512 768 1024 1280 1536");
    // The first text used six of the ten values, which leaves 10 to 13 for this one and two zeros
    // to fill it; the texts after it find nothing.
    EXPECT_EQ(DictString(d, "tl max perceived power coeff"), "10 11 12 13 0 0");
    EXPECT_EQ(DictString(d, "tl peak amplitude msec"), "0 0 0 0 0 0");
    PlRelease(d);
}
