// The movie template: its tables, sizes and the 'moov' it writes, read back
// by the box parsers and by ffmpeg (also with 64-bit chunk offsets).
#include "MP4Fixtures.h"

#include "OvServices/AudioFile/MP4/MP4Metadata.h"
#include "OvServices/AudioFile/MP4/MP4MovieReader.h"
#include "OvServices/AudioFile/MP4/MP4MovieTemplate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace mp4test;

namespace {

// Writes the movie box of a template into a new file and reads it back.
Bytes WrittenMovie(const MP4MovieTemplate& t, const Bytes& description, const Bytes* rollAndEdit = nullptr,
                   OSStatus* status = nullptr)
{
    TempDir dir;
    const std::string path = dir.File("moov");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    UnixFile_DataSource out(fd, 3, true);
    // The last argument asks for 16-bit sizes exactly when the template's image carries 'stz2' at
    // byte 426, so the entries follow the box type. Asking for them of an 'stsz' box is refused
    // with -2, as the end of ChunkOffsetBoxMatchesItsEntries shows.
    const OSStatus st = WriteMovieBox(t, &out, 0, description.data(), UInt32(description.size()), nullptr, 0,
                                      rollAndEdit != nullptr ? rollAndEdit->data() : nullptr, nullptr, 0,
                                      std::memcmp(t.image + 426, "stz2", 4) == 0);
    if (status != nullptr)
        *status = st;
    return ReadFile(path);
}

std::vector<std::string> StblChildren(MP4BoxParser_Movie& movie)
{
    // The types come back in file order, so a caller can compare the whole order or pick one by
    // index. A movie without a 'trak', or a track that does not parse or has no sample table,
    // gives an empty list, which the callers' comparisons report as a failure.
    std::vector<std::string> out;
    MP4BoxEntry* trak = FindMP4Box(movie.GetBoxList(), MP4Type("trak"), 0);
    if (trak == nullptr)
        return out;
    // The track parser borrows the child list the movie parser built, so the movie has to outlive
    // it.
    MP4BoxParser_Track track(movie.GetDataSource(), trak->offset, trak->children.get());
    if (track.Init() != 0 || track.FindSampleTable() == nullptr || !track.FindSampleTable()->children)
        return out;
    // The high byte of a type is its first letter: 0x73747364 becomes "stsd".
    for (const MP4BoxEntry& e : track.FindSampleTable()->children->entries)
        out.push_back(std::string{char(e.type >> 24), char(e.type >> 16), char(e.type >> 8), char(e.type)});
    return out;
}

} // namespace

// A template to which nothing was added already writes a movie that parses: one sound track, a
// readable movie header and the five sample tables in their fixed order. With no description the
// file is exactly the 442 bytes GetMovieSize gives, the base the other size checks add to.
TEST(MP4Template, FreshTemplate)
{
    MP4MovieTemplate t;
    InitMovieTemplate(t);
    EXPECT_EQ(GetMovieSize(t), 442u);
    const Bytes moov = WrittenMovie(t, {});
    ASSERT_EQ(moov.size(), 442u);
    MemorySource m(moov);
    MP4BoxParser_Movie movie(&m.source, 0);
    ASSERT_EQ(movie.Init(), 0);
    EXPECT_EQ(movie.CountSoundTracks(), 1u);
    EXPECT_EQ(StblChildren(movie), (std::vector<std::string>{"stsd", "stts", "stsc", "stsz", "stco"}));
    MP4BoxEntry* mvhd = FindMP4Box(movie.GetBoxList(), MP4Type("mvhd"), 0);
    ASSERT_NE(mvhd, nullptr);
    MP4BoxParser_MovieHeader header(&m.source, mvhd->offset);
    EXPECT_EQ(header.Init(), 0);
}

// Three templates check the tables by themselves, without writing a file: run-length coding of
// durations and chunks, one size shared by all samples, and a size for each sample. Each size
// expectation is 442 plus the bytes of the entries added.
TEST(MP4Template, Tables)
{
    MP4MovieTemplate t;
    InitMovieTemplate(t);
    // Equal durations in a row share one pair of count and duration, so ten calls leave {10,
    // 1024}. The different duration after them opens a second pair, and the total is 10 * 1024 +
    // 512 = 10752.
    for (int i = 0; i < 10; ++i)
        AddTimeToSample(t, 1024);
    EXPECT_EQ(t.timeToSample, (std::vector<UInt32>{10, 1024}));
    AddTimeToSample(t, 512);
    EXPECT_EQ(t.timeToSample, (std::vector<UInt32>{10, 1024, 1, 512}));
    EXPECT_EQ(GetTemplateTotalDuration(t), 10u * 1024 + 512);
    UInt32 chunk = 0;
    // Chunks are passed counting from 0 but stored counting from 1, as triples of first chunk,
    // samples per chunk and description index. Chunks 0 to 2 hold 5 samples each and share {1, 5,
    // 1}; chunk 3 differs and opens {4, 3, 1}.
    for (UInt32 perChunk : {5u, 5u, 5u, 3u})
        AddSampleToChunk(t, perChunk, chunk++);
    EXPECT_EQ(t.sampleToChunk, (std::vector<UInt32>{1, 5, 1, 4, 3, 1}));
    // Two duration pairs of 8 bytes make the 16, two chunk triples of 12 bytes the 24.
    EXPECT_EQ(GetMovieSize(t), 442u + 16 + 24);

    MP4MovieTemplate c;
    InitMovieTemplate(c);
    // With a common size of 6 the box needs no entry per sample, so ten samples raise the count
    // but leave the movie at 442 bytes.
    ASSERT_EQ(SetTemplateSampleSizeBox(c, MP4Type("stsz"), 6), 0);
    for (int i = 0; i < 10; ++i)
        AddSampleSize(c, 6);
    EXPECT_EQ(GetMovieSize(c), 442u);
    EXPECT_EQ(GetTemplateSampleCount(c), 10u);
    // The arguments are a first sample and a count, not a first and a last: five samples from
    // sample 2 on make 5 * 6 = 30.
    EXPECT_EQ(SumTemplateSampleSizes(c, 2, 5), 30u);
    EXPECT_EQ(GetTemplateSampleSize(c, 3), 6u);
    // Ten packets at 4 a chunk make chunks of 4, 4 and 2. The two full ones cost two offsets and
    // one 12-byte triple, the short last one another offset and another triple: 478 bytes with
    // 32-bit offsets, 490 with 64-bit ones.
    EXPECT_EQ(PredictMovieSize(c, 10, 4, 0, 0, false), 442u + 2 * 4 + 12 + 4 + 12);
    EXPECT_EQ(PredictMovieSize(c, 10, 4, 0, 0, true), 442u + 2 * 8 + 12 + 8 + 12);

    MP4MovieTemplate v;
    InitMovieTemplate(v);
    for (UInt32 s : {3u, 4u, 5u})
        AddSampleSize(v, s);
    EXPECT_EQ(GetMovieSize(v), 442u + 12);
    // Five samples are asked for where two are left after the first; the sum stops at the end of
    // the table, 4 + 5 = 9.
    EXPECT_EQ(SumTemplateSampleSizes(v, 1, 5), 9u);
    EXPECT_EQ(GetTemplateSampleSize(v, 2), 5u);
    // The box type has to be chosen before the first size goes in. The same call succeeds on a
    // fresh template in the next test, but here three sizes are already stored.
    EXPECT_EQ(SetTemplateSampleSizeBox(v, MP4Type("stz2"), 0), -1);
}

TEST(MP4Template, ChunkOffsetBoxMatchesItsEntries)
{
    // Small offsets with the large-offset flag, and a large offset without
    // it: either way the box type, its entry width and every box size agree.
    struct Case {
        const char* name;
        // Each chunk's offset, with the large-offset flag that AddChunkOffset gets for it.
        std::vector<std::pair<UInt64, bool>> offsets;
        // Whether the table is expected as 'co64' instead of 'stco'.
        bool wide;
    } cases[] = {
        {"small", {{100, false}, {200, false}}, false},
        {"flag on small offsets", {{100, true}, {200, true}}, true},
        {"large offset without the flag", {{100, false}, {0x100000010ull, false}, {0x100000020ull, false}}, true},
        {"flag on the last one only", {{100, false}, {200, true}}, true},
    };
    for (const Case& c : cases) {
        MP4MovieTemplate t;
        InitMovieTemplate(t);
        ASSERT_EQ(SetTemplateSampleSizeBox(t, MP4Type("stz2"), 0), 0);
        UInt32 chunk = 0;
        for (auto& o : c.offsets) {
            AddSampleSize(t, 10);
            AddTimeToSample(t, 1024);
            AddSampleToChunk(t, 1, chunk++);
            // The width may change after entries are in: in the third and fourth cases the first
            // offset, 100, goes in before anything calls for 64 bits. It must still read back as
            // 100 from the widened table.
            AddChunkOffset(t, o.first, o.second);
        }
        const Bytes entry = AudioEntry("mp4a", Esds(AACESDescriptor()));
        const Bytes moov = WrittenMovie(t, entry);
        // GetMovieSize leaves out the sample description entry, so its bytes are added here. A
        // table whose entries were counted at one width and written at the other would break this
        // sum.
        ASSERT_EQ(moov.size(), GetMovieSize(t) + entry.size()) << c.name;
        MemorySource m(moov);
        MP4BoxParser_Movie movie(&m.source, 0);
        ASSERT_EQ(movie.Init(), 0) << c.name;
        const std::vector<std::string> children = StblChildren(movie);
        ASSERT_EQ(children.size(), 5u) << c.name;
        EXPECT_EQ(children[3], "stz2") << c.name;
        EXPECT_EQ(children[4], c.wide ? "co64" : "stco") << c.name;
        UInt32 size = 0;
        // The caller owns the copied track. It is declared before the provider, which works on its
        // bytes, and so is freed after it.
        std::unique_ptr<UInt8[]> copy(movie.CopySoundTrack(0, size));
        ASSERT_NE(copy, nullptr);
        MP4Parser_PacketProvider p(copy.get(), size, 0);
        ASSERT_EQ(p.Init(), 0) << c.name;
        ASSERT_EQ(p.Prepare(), 0) << c.name;
        ASSERT_EQ(p.GetPacketCount(), c.offsets.size()) << c.name;
        for (UInt32 i = 0; i < c.offsets.size(); ++i) {
            UInt32 bytes = 0;
            UInt64 offset = 0;
            ASSERT_EQ(p.GetPacketDescription(i, bytes, offset), 0);
            // Each chunk holds one packet, so packet i's offset is chunk i's own, with no sizes
            // added to it.
            EXPECT_EQ(offset, c.offsets[i].first) << c.name << " " << i;
            EXPECT_EQ(bytes, 10u);
        }
    }
    // 16-bit sizes asked of an 'stsz' box: refused, nothing written.
    MP4MovieTemplate t;
    InitMovieTemplate(t);
    TempDir dir;
    const int fd = open(dir.File("x").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    UnixFile_DataSource out(fd, 3, true);
    EXPECT_EQ(WriteMovieBox(t, &out, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, true), -2);
    // Starts at -1 so that a size query that sets nothing cannot pass for an empty file.
    SInt64 written = -1;
    out.GetSize(written);
    EXPECT_EQ(written, 0);
}

namespace {

// A packet's place and size in the file Rewrite makes, not in the file it came from; the tests
// compare them with what ffprobe and the reader find.
struct SourcePacket {
    UInt64 offset;
    UInt32 size;
};

// Rewrites the audio of an ffmpeg file as ftyp, mdat (at dataStart, with a
// 64-bit header when large) and a template-written moov; answers the
// packets' new offsets.
bool Rewrite(const std::string& from, const std::string& to, UInt64 dataStart, std::vector<SourcePacket>& out,
             AudioFilePacketTableInfo& info, const Bytes& movieBoxes = {})
{
    MemorySource m(ReadFile(from));
    MP4MovieReader reader(&m.source);
    if (reader.Open() != 0 || !reader.GetPacketTableInfo(info))
        return false;
    MP4Parser_PacketProvider& p = *reader.Provider();
    AudioStreamBasicDescription d{};
    p.GetStreamDescription(d);
    MP4BoxEntry* stsd = p.FindSampleTableBox(MP4Type("stsd"));
    if (stsd == nullptr)
        return false;
    // The first 16 bytes of 'stsd' are its box header, version and flags, and entry count. What
    // follows is the sample entry, which goes into the new movie unchanged.
    const Bytes entry(p.GetMemoryBlock() + stsd->offset + 16, p.GetMemoryBlock() + stsd->offset + stsd->size);

    const int fd = open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    UnixFile_DataSource file(fd, 3, true);
    UInt32 n = 0;
    const Bytes ftyp = Box("ftyp", Cat({Text("M4A "), U32(0), Text("M4A "), Text("isom")}));
    if (file.WriteBytes(kPosFromStart, 0, UInt32(ftyp.size()), ftyp.data(), &n) != 0)
        return false;
    MP4MovieTemplate t;
    InitMovieTemplate(t);
    const UInt32 perChunk = 7;
    // Packets start behind the 16-byte 'mdat' header, which is written last: with dataStart 40 the
    // first one lies at 56.
    UInt64 position = dataStart + 16;
    UInt32 chunk = 0;
    for (UInt32 i = 0; i < p.GetPacketCount(); i += perChunk, ++chunk) {
        const UInt32 count = std::min(perChunk, p.GetPacketCount() - i);
        AddSampleToChunk(t, count, chunk);
        // The flag stays false even when the position is past 4 GiB, so the template has to turn
        // to 64-bit offsets from the value alone.
        AddChunkOffset(t, position, false);
        for (UInt32 k = i; k < i + count; ++k) {
            UInt32 size = 0;
            UInt64 offset = 0;
            p.GetPacketDescription(k, size, offset);
            std::vector<UInt8> bytes(m.bytes.begin() + long(offset), m.bytes.begin() + long(offset + size));
            if (file.WriteBytes(kPosFromStart, SInt64(position), size, bytes.data(), &n) != 0)
                return false;
            out.push_back({position, size});
            AddSampleSize(t, size);
            // Takes 1024 frames for each packet, which holds for the AAC that both callers have
            // ffmpeg encode.
            AddTimeToSample(t, 1024);
            position += size;
        }
    }
    // The mdat: a free box up to it, then a 64-bit header.
    const UInt64 freeSize = dataStart - ftyp.size();
    const Bytes freeBox = freeSize > 0xFFFFFFFFu ? Cat({U32(1), Text("free"), U64(freeSize)})
                          : freeSize >= 8         ? Cat({U32(UInt32(freeSize)), Text("free")})
                                                  : Bytes();
    // Just the free box's header is written. Its body stays a hole, which keeps the file of the 4
    // GiB test small on disk.
    if (!freeBox.empty() &&
        file.WriteBytes(kPosFromStart, SInt64(ftyp.size()), UInt32(freeBox.size()), freeBox.data(), &n) != 0)
        return false;
    // A 32-bit size of 1 says that the real size follows in 64 bits. That size includes the 16
    // header bytes and is known once the last packet has moved position to its end.
    const Bytes mdat = Cat({U32(1), Text("mdat"), U64(position - dataStart)});
    if (file.WriteBytes(kPosFromStart, SInt64(dataStart), 16, mdat.data(), &n) != 0)
        return false;
    const UInt32 rate = UInt32(d.mSampleRate);
    SetTemplateTimes(t, 0);
    // The media lasts for all coded frames, while the movie lasts for the valid ones alone;
    // priming and remainder are the difference, and the edit record below describes them.
    SetMediaTimeScaleAndDuration(t, rate, UInt32(GetTemplateTotalDuration(t)));
    SetMovieTimeScaleAndDuration(t, rate, UInt32(info.mNumberValidFrames));
    Bytes rollAndEdit(kMP4RollAndEditRecordSize);
    MakeRollAndEditRecord(rollAndEdit.data(), UInt32(info.mNumberValidFrames), info.mPrimingFrames,
                          p.GetPacketCount());
    return WriteMovieBox(t, &file, SInt64(position), entry.data(), UInt32(entry.size()),
                         movieBoxes.empty() ? nullptr : movieBoxes.data(), UInt32(movieBoxes.size()),
                         rollAndEdit.data(), nullptr, 0, false) == 0;
}

} // namespace

TEST(MP4Template, FFmpegReadsTheWrittenMovie)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    const std::string source = dir.File("src.m4a"), copy = dir.File("copy.m4a");
    // At 44100 Hz, 1.3 seconds are 57330 frames, not a whole number of 1024-frame packets.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i 'sine=f=330:r=44100:d=1.3' -ac 2 -c:a aac '" + source +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    // Metadata items made by the writers, as the movie's trailing 'udta'.
    PlMutableDictionaryRef tags =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    const char* const values[][2] = {{"title", "Written Title"}, {"artist", "Someone"}, {"track number", "4/9"},
                                     {"genre", "Rock"}};
    for (const auto& v : values) {
        PlStringRef k = PlStringCreateWithCString(nullptr, v[0], kPlStringEncodingUTF8);
        PlStringRef x = PlStringCreateWithCString(nullptr, v[1], kPlStringEncodingUTF8);
        PlDictionarySetValue(tags, k, x);
        PlRelease(k);
        PlRelease(x);
    }
    Bytes items;
    for (UInt32 type : {0xA96E616Du /* name */, 0xA9415254u /* artist */, MP4Type("trkn"), 0xA967656Eu /* genre */}) {
        UInt32 size = 0;
        // The first call has no buffer and answers the size; the second fills a buffer of that
        // size.
        ASSERT_EQ(MakeMetadataItem(nullptr, 0, tags, type, size), 0);
        Bytes item(size);
        ASSERT_EQ(MakeMetadataItem(item.data(), size, tags, type, size), 0);
        Append(items, item);
    }
    PlRelease(tags);
    Bytes udta(62);
    // The header is told how many item bytes follow, so the items have to be complete before it is
    // made.
    MakeUserDataMetaHeader(udta.data(), UInt32(items.size()));
    Append(udta, items);

    std::vector<SourcePacket> written;
    AudioFilePacketTableInfo info{};
    ASSERT_TRUE(Rewrite(source, copy, 40, written, info, udta));
    // ffprobe reads the items back.
    const std::string format = Shell("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + copy + "'");
    for (const char* line : {"TAG:title=Written Title", "TAG:artist=Someone", "TAG:track=4/9", "TAG:genre=Rock"})
        EXPECT_NE(format.find(line), std::string::npos) << line << " in " << format;
    const std::vector<ProbePacket> probe = ProbePackets(copy);
    ASSERT_EQ(probe.size(), written.size());
    for (size_t i = 0; i < probe.size(); ++i) {
        EXPECT_EQ(probe[i].pos, written[i].offset) << i;
        EXPECT_EQ(probe[i].size, written[i].size) << i;
    }
    // ffmpeg decodes both to the same samples, priming and remainder trimmed.
    const std::string a = Shell("ffmpeg -v error -i '" + source + "' -f s16le - | md5sum");
    const std::string b = Shell("ffmpeg -v error -i '" + copy + "' -f s16le - | md5sum");
    EXPECT_EQ(a, b);
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + copy + "' -f null - 2>&1"), "");
    // And the box parsers read back the same edit.
    MemorySource m(ReadFile(copy));
    MP4MovieReader reader(&m.source);
    ASSERT_EQ(reader.Open(), 0);
    AudioFilePacketTableInfo back{};
    ASSERT_TRUE(reader.GetPacketTableInfo(back));
    EXPECT_EQ(back.mPrimingFrames, info.mPrimingFrames);
    EXPECT_EQ(back.mNumberValidFrames, info.mNumberValidFrames);
    EXPECT_EQ(back.mRemainderFrames, info.mRemainderFrames);
}

TEST(MP4Template, LargeFileUses64BitChunkOffsets)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    const std::string source = dir.File("src.m4a"), copy = dir.File("big.m4a");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i 'sine=f=330:r=44100:d=0.5' -ac 1 -c:a aac '" + source +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    // The audio starts past 4 GiB; the file is sparse up to there, so the
    // test runs only where holes take no space.
    {
        const std::string probe = dir.File("hole");
        const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const char byte = 1;
        // One byte at 1 GiB shows whether holes cost space. st_blocks counts units of 512 bytes,
        // and more than 1 MiB in use means that the gap was filled.
        const bool wrote = pwrite(fd, &byte, 1, off_t(1) << 30) == 1;
        struct stat st {};
        fstat(fd, &st);
        close(fd);
        if (!wrote || UInt64(st.st_blocks) * 512 > (UInt64(1) << 20))
            GTEST_SKIP() << "this file system does not keep holes";
    }
    std::vector<SourcePacket> written;
    AudioFilePacketTableInfo info{};
    // The start lies 4096 bytes past 4 GiB, so no chunk offset fits in 32 bits. A failed rewrite
    // skips the test, since the file system may refuse a file this long.
    if (!Rewrite(source, copy, (UInt64(1) << 32) + 4096, written, info))
        GTEST_SKIP() << "cannot write a sparse file past 4 GiB here";
    const std::vector<ProbePacket> probe = ProbePackets(copy);
    ASSERT_EQ(probe.size(), written.size());
    for (size_t i = 0; i < probe.size(); ++i) {
        EXPECT_EQ(probe[i].pos, written[i].offset) << i;
        EXPECT_EQ(probe[i].size, written[i].size) << i;
    }
    EXPECT_GT(written[0].offset, UInt64(1) << 32);
    // The movie carries 'co64'.
    const int fd = open(copy.c_str(), O_RDONLY);
    UnixFile_DataSource file(fd, 1, true);
    MP4MovieReader reader(&file);
    ASSERT_EQ(reader.Open(), 0);
    EXPECT_NE(reader.Provider()->FindSampleTableBox(MP4Type("co64")), nullptr);
    UInt32 size = 0;
    UInt64 offset = 0;
    ASSERT_EQ(reader.Provider()->GetPacketDescription(0, size, offset), 0);
    EXPECT_EQ(offset, written[0].offset);
}
