// MP4-family files through the AudioFile API: the brand test of the five
// format classes, files made by ffmpeg read with the packets ffprobe sees,
// priming, metadata, track switching and damaged files.
#include "MP4FileTestSupport.h"

#include "OvServices/AudioFile/MP4/MP4AudioFile.h"

#include <gtest/gtest.h>

using namespace mp4test;

namespace {

// Builds a complete 'ftyp' box: major brand, a zero minor version, then the compatible brands.
// With three brands it is 8 + 4 + 4 + 12 = 28 bytes, and with none it is 16.
Bytes Ftyp(const char* major, std::initializer_list<const char*> brands)
{
    Bytes p = Cat({Text(major), U32(0)});
    for (const char* b : brands)
        Append(p, Text(b));
    return Box("ftyp", p);
}

// One flag for each format class. BrandTest copies them into an array in the order of its type
// list, so a new class needs its place in both.
struct BrandCase {
    const char* name;
    Bytes ftyp;
    bool mp4, m4a, m4b, gp, g2;
};

} // namespace

TEST(MP4Formats, BrandTest)
{
    // The major brand does not settle everything. A bare isom matches nothing, while isom with
    // mp41 among its brands is MPEG-4; a major brand of qt is refused despite M4A in its list; and
    // M4B counts as both MPEG-4 and M4B.
    const BrandCase cases[] = {
        {"m4a", Ftyp("M4A ", {"M4A ", "mp42", "isom"}), false, true, false, false, false},
        {"mp42 bare", Ftyp("mp42", {}), true, false, false, false, false},
        {"isom bare", Ftyp("isom", {}), false, false, false, false, false},
        {"3gp5", Ftyp("3gp5", {"isom", "3gp5"}), false, false, false, true, false},
        {"3g2a", Ftyp("3g2a", {"3gp4", "3g2a"}), false, false, false, false, true},
        {"qt", Ftyp("qt  ", {"M4A ", "mp42"}), false, false, false, false, false},
        {"m4b", Ftyp("M4B ", {"M4B "}), true, false, true, false, false},
        {"m4v", Ftyp("M4V ", {"isom"}), false, true, false, false, false},
        {"isom brands", Ftyp("isom", {"isom", "iso2", "mp41"}), true, false, false, false, false},
    };
    const UInt32 types[] = {kAudioFileMPEG4Type, kAudioFileM4AType, kAudioFileM4BType, kAudioFile3GPType,
                            kAudioFile3GP2Type};
    for (const BrandCase& c : cases) {
        const bool want[] = {c.mp4, c.m4a, c.m4b, c.gp, c.g2};
        MemorySource source(c.ftyp);
        // The index runs through types and want together, so both must keep the same order.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(IsMP4FileOfType(&source.source, types[i], 0), want[i]) << c.name << " " << i;
            MP4FamilyAudioFormat format(types[i]);
            // The same question asked of bytes in memory instead of a data source. Both routes
            // must agree for each type, even when the 'ftyp' box is all the data there is.
            EXPECT_EQ(format.FileDataIsThisFormat(UInt32(c.ftyp.size()), c.ftyp.data()),
                      want[i] ? UInt32(kFormatDataIs) : UInt32(kFormatDataIsNot))
                << c.name << " " << i;
        }
    }
    // The dots sit in bytes 4 to 7, where a box would have its type, so there is no 'ftyp' to
    // find.
    MemorySource notBox(Bytes(Text("RIFF....WAVEfmt ")));
    EXPECT_FALSE(IsMP4FileOfType(&notBox.source, kAudioFileMPEG4Type, 0));
    MemorySource m4a(Ftyp("M4A ", {"M4A "}));
    EXPECT_EQ(GetMajorBrand(&m4a.source, 0), MP4Type("M4A "));
}

TEST(MP4Formats, FormatSetsAndNames)
{
    MP4_M4B_AudioFormat m4b;
    // In and out value: the room in bytes on the way in, 40 being one AudioStreamBasicDescription,
    // and the bytes written on the way out. It is set again before the next call because the first
    // one leaves it at 0.
    UInt32 size = 40;
    AudioStreamBasicDescription d{};
    EXPECT_EQ(m4b.GetAvailableStreamDescriptions(MP4Type("nlls"), &size, &d), OSStatus(kAudioFileUnsupportedDataFormatError));
    EXPECT_EQ(size, 0u);
    size = 40;
    // Linear PCM is not an error, unlike the unknown format above, yet it also yields no
    // descriptions.
    EXPECT_EQ(m4b.GetAvailableStreamDescriptions(kAudioFormatLinearPCM, &size, &d), 0);
    EXPECT_EQ(size, 0u);
    // The same codec can be writable in one type and refused in another: AC-3 goes into MPEG-4 but
    // not M4B, and AMR goes into 3GP2 but not MPEG-4.
    EXPECT_TRUE(IsWritableFormatForFileType(kAudioFileM4AType, MP4Type("aach")));
    EXPECT_TRUE(IsWritableFormatForFileType(kAudioFile3GP2Type, MP4Type("samr")));
    EXPECT_FALSE(IsWritableFormatForFileType(kAudioFileM4BType, MP4Type("ac-3")));
    EXPECT_TRUE(IsWritableFormatForFileType(kAudioFileMPEG4Type, MP4Type("ac-3")));
    EXPECT_FALSE(IsWritableFormatForFileType(kAudioFileMPEG4Type, MP4Type("samr")));

    // The registry knows the family by type, extension and code.
    UInt32 type = kAudioFileM4AType;
    UInt32 infoSize = 0;
    ASSERT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_ExtensionsForType, 4, &type, &infoSize), 0);
    PlArrayRef extensions = nullptr;
    // The property's value is an array reference, so the buffer is the size of a pointer, whatever
    // the number of extensions.
    infoSize = sizeof extensions;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, 4, &type, &infoSize, &extensions), 0);
    ASSERT_NE(extensions, nullptr);
    EXPECT_EQ(PlArrayGetCount(extensions), 2);
    EXPECT_EQ(CString(static_cast<PlStringRef>(PlArrayGetValueAtIndex(extensions, 0))), "m4a");
    PlRelease(extensions);
    PlStringRef name = nullptr;
    MP4_3GP_AudioFormat gp;
    gp.GetFileTypeName(&name);
    EXPECT_NE(name, nullptr);
    PlRelease(name);
    UInt32 codes[2] = {};
    // Room for two codes is offered and 4 bytes come back, so the class has one code and says so
    // through the size.
    size = 8;
    EXPECT_EQ(gp.GetFileTypeCodes(&size, codes), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(codes[0], MP4Type("3gpp"));
}

// The parameter is a fixture's file name. The plain TEST cases further down share the suite name
// but derive from testing::Test, so GetParam() is not available to them.
class MP4FileRead : public ::testing::TestWithParam<const char*> {};

TEST_P(MP4FileRead, PacketsMatchFFprobe)
{
    const std::string path = FixtureSet::Get().Path(GetParam());
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    // An empty path is how the fixture set reports a file that ffmpeg could not make, for example
    // for want of an AMR encoder.
    if (path.empty())
        GTEST_SKIP() << "ffmpeg cannot make " << GetParam();
    OpenFile f(path);
    ASSERT_EQ(f.status, 0);
    const PacketData ours = ReadAllPackets(f.id);
    const PacketData probe = ProbeAllPackets(path);
    ASSERT_FALSE(probe.sizes.empty());
    EXPECT_EQ(ours.sizes, probe.sizes);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole audio data.
    EXPECT_TRUE(ours.bytes == probe.bytes);
    EXPECT_EQ(f.Get<SInt64>(kAudioFilePropertyAudioDataPacketCount), SInt64(probe.sizes.size()));
    SInt64 bytes = 0;
    for (UInt32 s : probe.sizes)
        bytes += s;
    EXPECT_EQ(f.Get<SInt64>(kAudioFilePropertyAudioDataByteCount), bytes);
    UInt32 largest = 0;
    for (UInt32 s : probe.sizes)
        largest = std::max(largest, s);
    EXPECT_EQ(f.Get<UInt32>(kAudioFilePropertyMaximumPacketSize), largest);
    // A loose lower bound, so that one check serves fixtures of different lengths.
    EXPECT_GT(f.Get<Float64>(kAudioFilePropertyEstimatedDuration), 0.3);
    // Writable starts at 1, so the 0 expected below has to be written by the call.
    UInt32 cookieSize = 0, writable = 1;
    EXPECT_EQ(AudioFileGetPropertyInfo(f.id, kAudioFilePropertyMagicCookieData, &cookieSize, &writable), 0);
    EXPECT_GT(cookieSize, 0u);
    EXPECT_EQ(writable, 0u);
    EXPECT_GE(f.Get<UInt32>(MP4Type("atct")), 1u);
    // Past the end: nothing, and no failure.
    UInt32 n = 3, size = 1000;
    std::vector<uint8_t> buf(1000);
    AudioStreamPacketDescription d[3];
    // The start packet equals the packet count, the first index past the end. The count goes in as
    // 3, matched by three descriptions, and must come back as 0 with status 0.
    EXPECT_EQ(AudioFileReadPacketData(f.id, false, &size, d, SInt64(probe.sizes.size()), &n, buf.data()), 0);
    EXPECT_EQ(n, 0u);
}

INSTANTIATE_TEST_SUITE_P(FFmpegFiles, MP4FileRead,
                         ::testing::Values("aac.m4a", "aac.mp4", "ac3.mp4", "amr.3gp", "frag.mp4", "two.m4a"));

TEST(MP4FileRead, PrimingAndValidFrames)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    OpenFile f(path);
    ASSERT_EQ(f.status, 0);
    OSStatus st = 0;
    const AudioFilePacketTableInfo info = f.Get<AudioFilePacketTableInfo>(kAudioFilePropertyPacketTableInfo, &st);
    ASSERT_EQ(st, 0);
    // Adding 0.5 before the cast rounds the floating product to the nearest whole frame, 57330,
    // where a plain cast could drop to 57329.
    EXPECT_EQ(info.mNumberValidFrames, SInt64(1.3 * 44100 + 0.5));
    EXPECT_GT(info.mPrimingFrames, 0u);
    const SInt64 packets = f.Get<SInt64>(kAudioFilePropertyAudioDataPacketCount);
    // The three parts must account for each decoded frame. With 57 packets they add up to 58368.
    EXPECT_EQ(SInt64(info.mPrimingFrames) + info.mRemainderFrames + info.mNumberValidFrames, packets * 1024);
    // The file's duration follows the valid frames, 57330 / 44100, and so leaves out the priming
    // and remainder that the packets also contain.
    EXPECT_NEAR(f.Get<Float64>(kAudioFilePropertyEstimatedDuration), 1.3, 1e-6);
    AudioStreamBasicDescription d = f.Get<AudioStreamBasicDescription>(kAudioFilePropertyDataFormat);
    EXPECT_EQ(d.mFormatID, MP4Type("aac "));
    EXPECT_EQ(d.mSampleRate, 44100.0);
    EXPECT_EQ(d.mChannelsPerFrame, 2u);
    EXPECT_EQ(d.mFramesPerPacket, 1024u);
    EXPECT_EQ(f.Get<UInt32>(kAudioFilePropertyFileFormat), kAudioFileM4AType);
    // ffmpeg puts the movie after the media data.
    EXPECT_EQ(f.Get<UInt32>(kAudioFilePropertyIsOptimized), 0u);
}

TEST(MP4FileRead, MetadataItems)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("meta.m4a");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    OpenFile f(path);
    ASSERT_EQ(f.status, 0);
    PlDictionaryRef info = f.Get<PlDictionaryRef>(kAudioFilePropertyInfoDictionary);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(DictString(info, "title"), "Tonetitle");
    EXPECT_EQ(DictString(info, "artist"), "Someone");
    EXPECT_EQ(DictString(info, "album"), "Record");
    EXPECT_NE(DictString(info, "encoding application"), "(none)");
    PlRelease(info);
    OSStatus st = 0;
    // The fixture has no cover picture, and that is reported as an error status along with a null
    // reference.
    PlTypeRef art = f.Get<PlTypeRef>(MP4Type("aart"), &st);
    EXPECT_EQ(st, OSStatus(kAudioFileInvalidChunkError));
    EXPECT_EQ(art, nullptr);
}

namespace {

// A file in memory that counts how often it is read. It points to the bytes without owning them,
// so they must outlive the open file.
struct CountedBytes {
    const Bytes* bytes;
    int reads = 0;
};

// A start at or past the end fails with a count of 0, while a read that begins inside and runs
// over is cut short and succeeds: 20 bytes asked at position 90 of 100 give 10. Failing calls are
// counted too.
OSStatus CountedRead(void* c, SInt64 pos, UInt32 count, void* buffer, UInt32* actual)
{
    CountedBytes* m = static_cast<CountedBytes*>(c);
    ++m->reads;
    *actual = 0;
    if (pos < 0 || UInt64(pos) >= m->bytes->size())
        return kAudioFileEndOfFileError;
    *actual = UInt32(std::min<size_t>(count, m->bytes->size() - size_t(pos)));
    std::memcpy(buffer, m->bytes->data() + pos, *actual);
    return 0;
}

SInt64 CountedSize(void* c) { return SInt64(static_cast<CountedBytes*>(c)->bytes->size()); }

} // namespace

TEST(MP4FileRead, MetadataAsksDoNotWalkTheMovieAgain)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("meta.m4a");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    Bytes file = ReadFile(path);
    // 400 empty boxes at the end of the movie box, the last box of the file:
    // each walk of the movie reads every one of their headers.
    size_t at = 0, moov = 0;
    // Steps from one top-level box to the next by its 32-bit size. The bound ensures that 8 bytes,
    // size and type, can be read at each step.
    while (at + 8 <= file.size()) {
        if (std::memcmp(&file[at + 4], "moov", 4) == 0)
            moov = at;
        at += BE32(&file[at]);
    }
    const size_t moovSize = BE32(&file[moov]);
    // The new boxes go at the end of the file, so they fall inside the movie only if it is the
    // last box. Nothing behind it has to move either, and the chunk offsets to earlier media data
    // stay right.
    ASSERT_EQ(moov + moovSize, file.size()) << "the movie is not last";
    constexpr int kBoxes = 400;
    for (int i = 0; i < kBoxes; ++i)
        Append(file, Box("free", {}));
    // An empty box is 8 header bytes, so the movie grows by 400 * 8 = 3200. The new size then
    // overwrites the first four bytes of its header.
    const Bytes size = U32(uint32_t(moovSize + 8 * kBoxes));
    std::copy(size.begin(), size.end(), file.begin() + long(moov));
    CountedBytes source{&file};
    AudioFileID id = nullptr;
    // Null write and set-size callbacks leave the file with reading alone.
    ASSERT_EQ(AudioFileOpenWithCallbacks(&source, CountedRead, nullptr, CountedSize, nullptr, kAudioFileM4AType, &id),
              0);
    for (int ask = 0; ask < 3; ++ask) {
        // Taken after the open, so the walk that the open itself needs is not counted.
        const int before = source.reads;
        UInt32 hashSize = 0;
        // The status does not matter, since the fixture need not have this item; the reads that
        // the question costs are what is measured.
        AudioFileGetPropertyInfo(id, MP4Type("hash"), &hashSize, nullptr);
        PlDictionaryRef norm = nullptr;
        UInt32 n = sizeof norm;
        if (AudioFileGetProperty(id, kAudioFilePropertyNormalizationDictionary, &n, &norm) == 0)
            PlRelease(norm);
        // The file's metadata boxes are read again; the movie's list is not.
        EXPECT_LT(source.reads - before, kBoxes / 4) << "ask " << ask;
    }
    PlDictionaryRef info = nullptr;
    UInt32 n = sizeof info;
    // The title is still found, so the enlarged movie is valid and the low read counts do not come
    // from a file that failed to parse.
    ASSERT_EQ(AudioFileGetProperty(id, kAudioFilePropertyInfoDictionary, &n, &info), 0);
    EXPECT_EQ(DictString(info, "title"), "Tonetitle");
    PlRelease(info);
    AudioFileClose(id);
}

TEST(MP4FileRead, TrackSwitch)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("two.m4a");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    OpenFile f(path);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.Get<UInt32>(MP4Type("atct")), 2u);
    EXPECT_EQ(f.Get<AudioStreamBasicDescription>(kAudioFilePropertyDataFormat).mSampleRate, 44100.0);
    const SInt64 first = f.Get<SInt64>(kAudioFilePropertyAudioDataPacketCount);
    // Tracks are numbered from 0, so 1 selects the second. The format, packet count and packets
    // read afterwards must all belong to the new track.
    UInt32 k = 1;
    ASSERT_EQ(AudioFileSetProperty(f.id, MP4Type("uatk"), 4, &k), 0);
    EXPECT_EQ(f.Get<UInt32>(MP4Type("uatk")), 1u);
    const AudioStreamBasicDescription d = f.Get<AudioStreamBasicDescription>(kAudioFilePropertyDataFormat);
    EXPECT_EQ(d.mSampleRate, 22050.0);
    EXPECT_EQ(d.mChannelsPerFrame, 1u);
    const SInt64 second = f.Get<SInt64>(kAudioFilePropertyAudioDataPacketCount);
    // The counts have to differ, or the check after switching back at the end would prove nothing.
    EXPECT_NE(first, second);
    // The second track's packets are those ffprobe gives for stream a:1.
    std::istringstream in(Shell("ffprobe -v error -select_streams a:1 -show_entries packet=size -of csv=p=0 '" +
                                path + "'"));
    std::vector<UInt32> sizes;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            sizes.push_back(UInt32(std::stoul(line)));
    EXPECT_EQ(ReadAllPackets(f.id).sizes, sizes);
    // With two tracks the valid values are 0 and 1.
    k = 2;
    EXPECT_EQ(AudioFileSetProperty(f.id, MP4Type("uatk"), 4, &k), OSStatus(kAudioFileUnspecifiedError));
    // Both the value and its size are wrong here, and the size error is the one reported, so the
    // size is looked at first.
    EXPECT_EQ(AudioFileSetProperty(f.id, MP4Type("uatk"), 2, &k), OSStatus(kAudioFileBadPropertySizeError));
    // The two refused calls must not prevent a return to the first track, whose packet count has
    // to come back unchanged.
    k = 0;
    ASSERT_EQ(AudioFileSetProperty(f.id, MP4Type("uatk"), 4, &k), 0);
    EXPECT_EQ(f.Get<SInt64>(kAudioFilePropertyAudioDataPacketCount), first);
}

TEST(MP4FileRead, DamagedFiles)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const std::string path = FixtureSet::Get().Path("aac.m4a");
    ASSERT_FALSE(path.empty()) << "ffmpeg made no fixture";
    const Bytes good = ReadFile(path);
    const std::string dir = FixtureSet::Get().Dir();
    // Writes the bytes into the fixture directory and opens them with the M4A type given. The
    // status is copied out before the file object goes away.
    auto openBytes = [&](const Bytes& b, const char* name) {
        const std::string p = dir + "/" + name;
        WriteFile(p, b);
        OpenFile f(p, kAudioFileM4AType);
        return f.status;
    };
    // The first box must be 'ftyp'.
    Bytes noFtyp = Cat({Box("free", Bytes(8, 0)), good});
    EXPECT_NE(openBytes(noFtyp, "noftyp.m4a"), 0);
    // A file cut after its 'ftyp' has no movie.
    Bytes cut(good.begin(), good.begin() + BE32(good.data()) + 8);
    // The cut keeps the whole 'ftyp' and the 8 bytes after it, so a second box header is there but
    // its content is not.
    EXPECT_EQ(openBytes(cut, "cut.m4a"), OSStatus(kAudioFileInvalidFileError));
    // A truncated trailing box after a whole movie is accepted.
    Bytes tail = Cat({good, U32(1000), Text("free"), Bytes(10, 0)});
    // The added box claims 1000 bytes and has 18: 4 of size, 4 of type and 10 of content.
    EXPECT_EQ(openBytes(tail, "tail.m4a"), 0);
    // A read-write open is refused.
    PlURLRef url = NewURL(path);
    AudioFileID id = nullptr;
    EXPECT_EQ(AudioFileOpenURL(url, kAudioFileReadWritePermission, 0, &id), OSStatus(kAudioFilePermissionsError));
    PlRelease(url);
    // Only video: no sound track.
    Bytes video = good;
    // The handler type is replaced by one of the same length, so no box size or offset changes.
    // The bound keeps the four-byte compare inside the data.
    for (size_t i = 0; i + 4 <= video.size(); ++i)
        if (std::memcmp(&video[i], "soun", 4) == 0)
            std::memcpy(&video[i], "vide", 4);
    EXPECT_EQ(openBytes(video, "video.m4a"), OSStatus(kAudioFileInvalidFileError));
}
