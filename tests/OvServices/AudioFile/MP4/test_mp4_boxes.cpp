// The box framework, movie and track boxes, sample tables, edit lists, roll
// groups, fragments and sample descriptions over hand-made boxes.
#include "MP4Fixtures.h"

#include "OvServices/AudioFile/MP4/MP4BoxParsers.h"
#include "OvServices/AudioFile/MP4/MP4SampleDescription.h"

#include <Tonivex/AudioFormat.h>

#include <gtest/gtest.h>

using namespace mp4test;

namespace {

// Builds boxes in memory, parses them and compares sizes, offsets, packets and status codes with
// numbers worked out by hand. Box parsers read through a MemorySource at an offset, while the
// packet provider and the track fragment parser get a pointer and a length, so small wrapper
// structs keep the bytes alive beside the parser. A parser is initialised before it is queried,
// and fragments are added to a provider after its Init. Many cases forge a size or a count to show
// that the box's real length wins. The constant is the status expected when Prepare refuses a
// sample size table.
constexpr OSStatus kWhat = kAudioFileUnspecifiedError;

// The order of the members matters: they are initialised as declared, and p is built from a
// pointer into bytes. With p first, that pointer would come from an object not yet constructed.
struct Provider {
    Bytes bytes;
    MP4Parser_PacketProvider p;
    explicit Provider(Bytes b) : bytes(std::move(b)), p(bytes.data(), uint32_t(bytes.size()), 0) {}
};

// Collects (offset, size) pairs, the reverse of the order in which GetPacketDescription hands them
// out. Both variables start at zero for each packet, so a failed call cannot repeat the previous
// packet's values.
std::vector<std::pair<uint64_t, uint32_t>> Describe(MP4Parser_PacketProvider& p, uint32_t count)
{
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        uint64_t offset = 0;
        EXPECT_EQ(p.GetPacketDescription(i, size, offset), 0) << i;
        out.push_back({offset, size});
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- framework

TEST(MP4Framework, HeaderForms)
{
    // The expected size and header length are compared only when the status is 0, so the zeros in
    // the failing rows are fillers.
    struct Case {
        const char* name;
        Bytes bytes;
        OSStatus status;
        uint64_t size;
        uint32_t header;
    };
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. The header is then 4
    // + 4 + 8 = 16 bytes, and 8 bytes of payload make 24.
    const Bytes big = Cat({U32(1), Text("free"), U64(24), Zeros(8)});
    // A 'uuid' box carries 16 more bytes of type after the 64-bit size: 16 + 16 = 32 bytes of
    // header, 40 with the payload.
    const Bytes uuidBig = Cat({U32(1), Text("uuid"), U64(40), Bytes(16, 0xAB), Zeros(8)});
    // A size smaller than its own header is refused, 7 against 8 and 15 against 16, and so is size
    // 0. A size that is too large is cut instead: 100 is claimed, 4 + 4 + 12 = 20 bytes are there,
    // so 20 is reported. The last row has 6 bytes, too few for any header.
    const Case cases[] = {
        {"64-bit size", big, 0, 24, 16},
        {"uuid with 64-bit size", uuidBig, 0, 40, 32},
        {"size 0", Cat({U32(0), Text("free"), Zeros(8)}), -1, 0, 0},
        {"size below header", Cat({U32(7), Text("free"), Zeros(8)}), -1, 0, 0},
        {"64-bit size below header", Cat({U32(1), Text("free"), U64(15), Zeros(8)}), -1, 0, 0},
        {"cut to the source", Cat({U32(100), Text("free"), Zeros(12)}), 0, 20, 8},
        {"header past the end", Cat({U32(8), Text("fr")}), kAudioFileEndOfFileError, 0, 0},
    };
    for (const Case& c : cases) {
        MemorySource m(c.bytes);
        MP4BoxParser parser(&m.source, 0);
        EXPECT_EQ(parser.Init(), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(parser.GetSize(), c.size) << c.name;
            EXPECT_EQ(parser.GetHeaderSize(), c.header) << c.name;
        }
    }
    // A header starting less than 8 bytes before the end.
    MemorySource m(Cat({Box("free", {}), U32(8)}));
    // The source is 8 + 4 = 12 bytes long, so offset 8 leaves 4 bytes of the 8 a header needs.
    MP4BoxParser late(&m.source, 8);
    EXPECT_NE(late.Init(), 0);
}

TEST(MP4Framework, Lists)
{
    // One 8-byte box and nothing else lists nothing.
    {
        MemorySource m(Box("free", {}));
        MP4BoxList list;
        // The status is still 0: a range with room for just one bare header gives an empty list,
        // not an error.
        EXPECT_EQ(BuildMP4BoxList(&m.source, 0, 8, list, true, 0), 0);
        EXPECT_TRUE(list.entries.empty());
    }
    // 'udta' with a full-box 'meta': the meta has no children, and the
    // sibling after it is not listed.
    {
        // A full box puts four bytes of version and flags before its payload, so 'hdlr' starts 12
        // bytes into 'meta', not 8. Read as a plain container, its first child would seem to have
        // size 0, which the header cases above refuse.
        const Bytes meta = FullBox("meta", 0, 0, Box("hdlr", Zeros(25)));
        MemorySource m(Box("moov", Box("udta", Cat({meta, Box("free", Zeros(4))}))));
        MP4BoxParser_Movie movie(&m.source, 0);
        ASSERT_EQ(movie.Init(), 0);
        MP4BoxEntry* udta = FindMP4Box(movie.GetBoxList(), MP4Type("udta"), 0);
        ASSERT_NE(udta, nullptr);
        ASSERT_NE(udta->children, nullptr);
        ASSERT_EQ(udta->children->entries.size(), 1u);
        EXPECT_EQ(udta->children->entries[0].type, MP4Type("meta"));
        // A null child list and an empty one both count as having no children, so code that walks
        // the tree has to check for null first.
        EXPECT_TRUE(udta->children->entries[0].children == nullptr ||
                    udta->children->entries[0].children->entries.empty());
    }
    // FindMP4Box with index 1 skips other types.
    {
        // Each box is 8 + 4 = 12 bytes, which puts them at 0, 12 and 24. The index counts matches
        // from zero, so index 1 of 'free' is the box at 24.
        MemorySource m(Cat({Box("free", U32(1)), Box("skip", U32(2)), Box("free", U32(3))}));
        MP4BoxList list;
        ASSERT_EQ(BuildMP4BoxList(&m.source, 0, m.bytes.size(), list, false, 0), 0);
        MP4BoxEntry* e = FindMP4Box(&list, MP4Type("free"), 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->offset, 24u);
        EXPECT_EQ(CountMP4Boxes(&list, MP4Type("free")), 2u);
        // Starts from an empty list, so the lookup has to read the boxes itself and still agree
        // with the list built beforehand. The search for 'moov' then reuses the same list and must
        // end with null when the source runs out.
        MP4BoxList lazy;
        MP4BoxEntry* found = FindOrReadMP4Box(&m.source, 0, MP4Type("free"), 1, lazy);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->offset, 24u);
        EXPECT_EQ(FindOrReadMP4Box(&m.source, 0, MP4Type("moov"), 0, lazy), nullptr);
    }
    // A bad box after the first ends the list with -2, the first with -1.
    {
        MemorySource m(Cat({Box("free", U32(1)), U32(3), Text("junk"), Zeros(4)}));
        MP4BoxList list;
        // The entry read before the bad box stays in the list, so -2 still leaves the caller with
        // usable entries.
        EXPECT_EQ(BuildMP4BoxList(&m.source, 0, m.bytes.size(), list, false, 0), -2);
        EXPECT_EQ(list.entries.size(), 1u);
        MP4BoxList first;
        // The range now starts at 12, which makes the same bad box the first one in it.
        EXPECT_EQ(BuildMP4BoxList(&m.source, 12, m.bytes.size() - 12, first, false, 0), -1);
    }
}

TEST(MP4Framework, DeepNestingIsNotFollowedForever)
{
    // Thousands of nested containers: listed only to a bounded depth.
    Bytes b = Box("free", {});
    // Every round wraps the previous bytes in another 8-byte header, which ends in 5001 boxes and
    // 40008 bytes. Input this small must not decide how deep the listing goes.
    for (int i = 0; i < 5000; ++i)
        b = Box("moov", b);
    MemorySource m(b);
    MP4BoxList list;
    EXPECT_EQ(BuildMP4BoxList(&m.source, 0, m.bytes.size(), list, true, 0), 0);
    ASSERT_EQ(list.entries.size(), 1u);
    int depth = 0;
    // Follows the first child from the outermost box and stops at a null or empty child list, so
    // depth counts the levels that were really listed below the top.
    for (MP4BoxEntry* e = &list.entries[0]; e->children && !e->children->entries.empty();
         e = &e->children->entries[0])
        ++depth;
    // This is an upper bound only; the test does not fix the exact depth at which listing stops.
    EXPECT_LE(depth, mp4::kMaxBoxDepth + 1);
}

// ---------------------------------------------------------------- movie and tracks

TEST(MP4Movie, FileTypeAndHeaders)
{
    {
        MemorySource m(Box("ftyp", Cat({Text("M4A "), U32(0x200), Text("isom")})));
        MP4BoxParser_FileType ftyp(&m.source, 0);
        ASSERT_EQ(ftyp.Init(), 0);
        EXPECT_EQ(ftyp.GetMajorBrand(), MP4Type("M4A "));
        EXPECT_EQ(ftyp.GetMinorVersion(), 0x200u);
        EXPECT_EQ(ftyp.GetCompatibleBrandCount(), 1u);
        EXPECT_EQ(ftyp.GetCompatibleBrand(0), MP4Type("isom"));
        // An index past the last compatible brand gives 0 instead of reading on.
        EXPECT_EQ(ftyp.GetCompatibleBrand(1), 0u);
    }
    {
        MemorySource m(Box("ftyp", Cat({Text("M4A "), U32(0)})));
        MP4BoxParser_FileType ftyp(&m.source, 0);
        // The box ends after the major brand and minor version, and without a compatible brand it
        // is refused.
        EXPECT_EQ(ftyp.Init(), -1);
    }
    {
        MemorySource m(Box("moov", {}));
        MP4BoxParser_FileType ftyp(&m.source, 0);
        // A box of another type has its own status, -2, which tells it apart from a malformed
        // 'ftyp' with -1.
        EXPECT_EQ(ftyp.Init(), -2);
    }
    for (uint8_t version : {0, 1}) {
        // Version 1 stores 64-bit times, and 0x123456789 would lose its top digit in 32 bits. The
        // version 0 value has its highest bit set, so reading it as signed would show as a huge
        // duration.
        const uint64_t duration = version == 1 ? 0x123456789ull : 0xFFFFFFF0ull;
        MemorySource m(Mvhd(44100, duration, version));
        MP4BoxParser_MovieHeader mvhd(&m.source, 0);
        ASSERT_EQ(mvhd.Init(), 0);
        EXPECT_EQ(mvhd.GetTimeScale(), 44100u);
        EXPECT_EQ(mvhd.GetDuration(), duration);
        EXPECT_EQ(mvhd.GetModificationTime(), 2u);
    }
    // A 'tkhd' of version 2 fails; a short 'mvhd' fails rather than reading on.
    MemorySource t(FullBox("tkhd", 2, 0, Zeros(80)));
    MP4BoxParser_TrackHeader tkhd(&t.source, 0);
    EXPECT_EQ(tkhd.Init(), -1);
    // The 64 zero bytes behind the box could be read without hitting the end of the source, so the
    // failure has to come from the box's own size.
    MemorySource s(Cat({FullBox("mvhd", 0, 0, Zeros(8)), Zeros(64)}));
    MP4BoxParser_MovieHeader shortHeader(&s.source, 0);
    EXPECT_NE(shortHeader.Init(), 0);
}

TEST(MP4Movie, SoundTracks)
{
    const Bytes tables = Cat({AACStsd(), Stts({{1, 1024}}), Stsc({{1, 1}}), Stsz(0, {5}), Stco({100})});
    const Bytes video = Trak(tables, {}, "vide", 1);
    const Bytes sound = Trak(tables, {}, "soun", 2);
    const Bytes udta = Box("udta", Box("free", Zeros(4)));
    // A track whose 'mdia' has no 'hdlr' is no sound track.
    const Bytes noHandler = Box("trak", Cat({Tkhd(3), Box("mdia", Box("minf", Box("stbl", tables)))}));
    // The track without a handler and the video track come first, so sound track 0 is the third
    // 'trak'. The index given to CopySoundTrack counts sound tracks alone.
    MemorySource m(Box("moov", Cat({Mvhd(1000, 5), noHandler, video, sound, udta})));
    MP4BoxParser_Movie movie(&m.source, 0);
    ASSERT_EQ(movie.Init(), 0);
    EXPECT_EQ(movie.CountSoundTracks(), 1u);
    EXPECT_EQ(movie.CountUserData(), 1u);
    uint32_t size = 0;
    // The caller owns the returned array, hence the array form of unique_ptr. It has to outlive
    // the provider below, which is built on its pointer.
    std::unique_ptr<UInt8[]> copy(movie.CopySoundTrack(0, size));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(size, sound.size());
    // The copy is the whole 'trak' box with its header, which is the form the provider takes.
    EXPECT_EQ(std::memcmp(copy.get(), sound.data(), size), 0);
    // An index past the last sound track gives null, not an empty copy.
    EXPECT_EQ(movie.CopySoundTrack(1, size), nullptr);
    MP4Parser_PacketProvider p(copy.get(), size, 0);
    ASSERT_EQ(p.Init(), 0);
    EXPECT_EQ(p.GetHandlerType(), MP4Type("soun"));
    EXPECT_EQ(p.GetTrackID(), 2u);
}

// ---------------------------------------------------------------- sample tables

TEST(MP4SampleTables, ChunksFromSampleToChunk)
{
    // The sizes are 1 to 30, so packet i has i + 1 bytes, the total is 30 * 31 / 2 = 465 and a
    // packet taken from the wrong place shows by its size.
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < 30; ++i)
        sizes.push_back(i + 1);
    // An 'stsc' entry holds from its first chunk until the next entry's: chunks 1 and 2 have 10
    // samples each, chunks 3 and 4 have 5, which uses up all 30.
    const Bytes trak = Trak(Cat({AACStsd(), Stts({{30, 1024}}), Stsc({{1, 10}, {3, 5}}), Stsz(0, sizes),
                                 Stco({1000, 2000, 3000, 4000})}));
    Provider one(trak);
    ASSERT_EQ(one.p.Init(), 0);
    ASSERT_EQ(one.p.Prepare(), 0);
    EXPECT_EQ(one.p.GetPacketCount(), 30u);
    EXPECT_EQ(one.p.GetTotalBytes(), 465u);
    EXPECT_EQ(one.p.GetMaximumPacketSize(), 30u);
    EXPECT_EQ(one.p.GetDataStartOffset(), 1000u);
    // The table grows by whole chunks: 12 packets need the second chunk, and its end is packet 20.
    ASSERT_EQ(one.p.BuildPacketTable(12), 0);
    EXPECT_EQ(one.p.GetBuiltPacketCount(), 20u); // the second chunk is completed
    // The third chunk (5 samples) starts at 3000.
    uint32_t size = 0;
    uint64_t offset = 0;
    // Packets 0 to 19 are built so far, so this lookup has to extend the table by itself.
    ASSERT_EQ(one.p.GetPacketDescription(20, size, offset), 0);
    EXPECT_EQ(offset, 3000u);
    EXPECT_EQ(size, 21u);
    // Packet 11 is the second of its chunk and follows packet 10, which is 11 bytes long.
    ASSERT_EQ(one.p.GetPacketDescription(11, size, offset), 0);
    EXPECT_EQ(offset, 2000u + 11u);
    const auto whole = Describe(one.p, 30);

    // Built in two steps: the same descriptions.
    Provider two(trak);
    ASSERT_EQ(two.p.Init(), 0);
    // Prepare is not called on this provider, so building has to read the tables it needs. The
    // second call must go on after packet 9, inside the first 'stsc' run, without repeating or
    // dropping a packet.
    ASSERT_EQ(two.p.BuildPacketTable(3), 0);
    EXPECT_EQ(two.p.GetBuiltPacketCount(), 10u);
    ASSERT_EQ(two.p.BuildPacketTable(24), 0);
    EXPECT_EQ(Describe(two.p, 30), whole);
    // Valid indexes end at 29; an index equal to the count is already refused.
    EXPECT_EQ(two.p.GetPacketDescription(30, size, offset), kAudioFileInvalidPacketOffsetError);
    EXPECT_DOUBLE_EQ(two.p.GetDuration(), 30 * 1024 / 44100.0);
}

TEST(MP4SampleTables, SizesAndRuns)
{
    // A constant size of 6 over 10 samples.
    {
        // With a constant size 'stsz' has no list, just the count of 10. Totals and offsets come
        // from multiplying: 10 * 6 = 60 bytes, and packet 9 at 500 + 9 * 6 = 554.
        Provider c(Trak(Cat({AACStsd(), Stts({{10, 1024}}), Stsc({{1, 10}}), Stsz(6, {}, 10), Stco({500})})));
        ASSERT_EQ(c.p.Init(), 0);
        EXPECT_EQ(c.p.GetTotalBytes(), 60u);
        EXPECT_EQ(c.p.GetMaximumPacketSize(), 6u);
        uint32_t size = 0;
        uint64_t offset = 0;
        ASSERT_EQ(c.p.GetPacketDescription(9, size, offset), 0);
        EXPECT_EQ(size, 6u);
        EXPECT_EQ(offset, 554u);
    }
    // Packets 0 and 1 back to back, packet 2 one byte further.
    {
        Provider r(Trak(Cat({AACStsd(), Stts({{3, 1024}}), Stsc({{1, 2}, {2, 1}}), Stsz(0, {10, 10, 10}),
                             Stco({100, 121})})));
        ASSERT_EQ(r.p.Init(), 0);
        uint32_t count = 0;
        uint64_t bytes = 0;
        // The first chunk ends at 120 and the second starts at 121, so the run stops before the
        // gap. Getting fewer packets than asked for is a success, and callers have to use the
        // returned count.
        ASSERT_EQ(r.p.GetContiguousPackets(0, 3, count, bytes), 0);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(bytes, 20u);
        EXPECT_EQ(r.p.GetContiguousPackets(3, 1, count, bytes), kAudioFileInvalidPacketOffsetError);
        uint32_t index = 0;
        // Offset 111 lies inside packet 1, which covers 110 to 119. The search takes the next
        // packet that starts there or later, packet 2 at 121.
        ASSERT_EQ(r.p.FindPacketAtOrAfterOffset(111, index), 0);
        EXPECT_EQ(index, 2u);
    }
    // 'stz2' takes only 16-bit fields.
    for (uint8_t field : {4, 8, 16}) {
        const Bytes stz2 = FullBox("stz2", 0, 0, Cat({Zeros(3), U8(field), U32(2), U16(7), U16(9)}));
        Provider z(Trak(Cat({AACStsd(), Stts({{2, 1024}}), Stsc({{1, 2}}), stz2, Stco({40})})));
        // Init succeeds for all three field widths; an unsupported one shows up when Prepare reads
        // the sizes. A good Init therefore does not prove that the sample tables can be used.
        ASSERT_EQ(z.p.Init(), 0);
        if (field == 16) {
            ASSERT_EQ(z.p.Prepare(), 0);
            EXPECT_EQ(z.p.GetTotalBytes(), 16u);
            uint32_t size = 0;
            uint64_t offset = 0;
            ASSERT_EQ(z.p.GetPacketDescription(1, size, offset), 0);
            EXPECT_EQ(size, 9u);
            // Packet 1 follows packet 0 and its 7 bytes: 40 + 7 = 47.
            EXPECT_EQ(offset, 47u);
        } else {
            EXPECT_EQ(z.p.Prepare(), kWhat) << int(field);
        }
    }
}

TEST(MP4SampleTables, TableCountsAreBoundedByTheirBoxes)
{
    // Entry counts far beyond what their boxes hold: 'stsc' and 'stts' take
    // only the entries that are there, 'stsz' refuses a count larger than
    // its box by even one entry.
    Bytes stsc = Stsc({{1, 2}});
    // The entry count follows 8 bytes of header and 4 of version and flags, most significant byte
    // first, so byte 12 is its top byte.
    stsc[12] = 0x7F; // entry count 0x7F000001
    Bytes stts = Stts({{4, 1024}});
    stts[12] = 0x40;
    Bytes stco = Stco({100, 200});
    stco[12] = 0x10;
    const Bytes trak = Trak(Cat({AACStsd(), stts, stsc, Stsz(0, {1, 2, 3, 4}), stco}));
    Provider p(trak);
    ASSERT_EQ(p.p.Init(), 0);
    ASSERT_EQ(p.p.Prepare(), 0);
    EXPECT_EQ(p.p.GetPacketCount(), 4u);
    const auto d = Describe(p.p, 4);
    // Two samples a chunk put packets 0 and 1 at 100 and 101, and packet 2, of 3 bytes, at the
    // start of the second chunk.
    EXPECT_EQ(d[2], std::make_pair(uint64_t(200), 3u));

    // 'stsz' count one past its box: refused, nothing read past it.
    Bytes stsz = Stsz(0, {1, 2, 3});
    // In 'stsz' the constant size takes bytes 12 to 15 and the count 16 to 19, so byte 19 is the
    // count's lowest byte. 'stts' and 'stsc' are made for 4 samples too, which leaves the box's
    // length as the one thing that contradicts the count.
    stsz[19] = 4;
    Provider q(Trak(Cat({AACStsd(), Stts({{4, 1024}}), Stsc({{1, 4}}), stsz, Stco({100})})));
    ASSERT_EQ(q.p.Init(), 0);
    EXPECT_EQ(q.p.Prepare(), kWhat);

    // More samples than the chunks hold: only those with a chunk are packets.
    Provider r(Trak(Cat({AACStsd(), Stts({{5, 1024}}), Stsc({{1, 2}}), Stsz(0, {1, 1, 1, 1, 1}), Stco({100})})));
    ASSERT_EQ(r.p.Init(), 0);
    // One chunk of two samples leaves the other three without a file position, although 'stts' and
    // 'stsz' both say five.
    EXPECT_EQ(r.p.GetPacketCount(), 2u);
}

TEST(MP4SampleTables, ByteTotalKeeps64Bits)
{
    // 32 samples of 256 MiB: 8 GiB of audio data, with 64-bit chunk offsets.
    Provider p(Trak(Cat({AACStsd(), Stts({{32, 1024}}), Stsc({{1, 1}}), Stsz(0x10000000, {}, 32),
                         Stco(std::vector<uint64_t>(32, 0), true)})));
    ASSERT_EQ(p.p.Init(), 0);
    ASSERT_EQ(p.p.Prepare(), 0);
    // The sum is 2^33, whose low 32 bits are all zero, so a 32-bit total would come out as 0.
    EXPECT_EQ(p.p.GetTotalBytes(), 32ull << 28);
    // Here the sizes are listed and add up to 40 * 128 MiB = 5 GiB, which 32 bits would cut to 1
    // GiB. This covers summing a list, where the case above multiplies a constant.
    std::vector<uint32_t> sizes(40, 0x08000000);
    Provider q(Trak(Cat({AACStsd(), Stts({{40, 1024}}), Stsc({{1, 40}}), Stsz(0, sizes), Stco({0x100000000ull}, true)})));
    ASSERT_EQ(q.p.Init(), 0);
    EXPECT_EQ(q.p.GetTotalBytes(), 40ull * 0x08000000);
    uint32_t size = 0;
    uint64_t offset = 0;
    ASSERT_EQ(q.p.GetPacketDescription(39, size, offset), 0);
    // The chunk starts at 4 GiB and 39 packets come before this one, so both the base and the
    // running sum need 64 bits.
    EXPECT_EQ(offset, 0x100000000ull + 39ull * 0x08000000);
}

TEST(MP4SampleTables, AMRBytesPerPacket)
{
    const Bytes damr = Box("damr", Cat({Text("FFMP"), U8(0), U16(0x81FF), U8(0), U8(1)}));
    const Bytes stsd = Stsd(AudioEntry("samr", damr, 1, 8000));
    for (bool constant : {true, false}) {
        // The same three packets with a constant size and with a last packet of 13 bytes, because
        // a packet size in the description is right only when the container's sizes do not vary.
        const Bytes stsz = constant ? Stsz(32, {}, 3) : Stsz(0, {32, 32, 13});
        Provider p(Trak(Cat({stsd, Stts({{3, 160}}), Stsc({{1, 3}}), stsz, Stco({100})})));
        ASSERT_EQ(p.p.Init(), 0);
        // The format services complete an AMR description through its codec;
        // without one the provider passes their status on.
        AudioStreamBasicDescription basic{8000, MP4Type("samr"), 0, 0, 0, 0, 1, 0, 0};
        UInt32 basicSize = sizeof(basic);
        // Spells out the cookie by hand so that the direct call learns what the codec on this
        // machine answers. That answer decides which branch below applies.
        const Bytes cookie = Cat({U32(12), Text("frma"), Text("samr"), U32(10), Text("enda"), U16(0), damr, U32(8), U32(0)});
        const OSStatus completion =
            AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, uint32_t(cookie.size()), cookie.data(), &basicSize, &basic);
        AudioStreamBasicDescription d{};
        // Success is required with or without a codec; the 160 frames below have to hold in both
        // cases as well.
        ASSERT_EQ(p.p.GetStreamDescription(d), 0);
        EXPECT_EQ(d.mFramesPerPacket, 160u);
        if (completion != 0) {
            // Without a codec the container's description stands.
            EXPECT_EQ(d.mBytesPerPacket, 0u);
            // The remaining checks compare with the codec's completed description, which does not
            // exist here.
            continue;
        }
        EXPECT_EQ(d.mFormatID, MP4Type("samr"));
        EXPECT_EQ(d.mSampleRate, 8000);
        if (constant) {
            EXPECT_EQ(d.mBytesPerPacket, basic.mBytesPerPacket) << "constant sizes keep the packet size";
        } else {
            // Sizes that vary have to give 0, whatever packet size the codec itself would name.
            EXPECT_EQ(d.mBytesPerPacket, 0u);
        }
    }
}

// ---------------------------------------------------------------- edit lists and roll groups

TEST(MP4Edits, PrimingAndRemainder)
{
    std::vector<uint32_t> sizes(433, 10);
    // The media holds 433 * 1024 = 443392 frames. An edit of 441000 frames after 2112 priming
    // frames leaves 443392 - 441000 - 2112 = 280 as the remainder.
    const Bytes baseTables = Cat({AACStsd(), Stts({{433, 1024}}), Stsc({{1, 433}}), Stsz(0, sizes), Stco({1000})});
    struct Case {
        const char* name;
        Bytes stblExtra;
        Bytes edts;
        // The expected info is compared only when this is true; the empty braces in the other rows
        // are never read.
        bool has;
        AudioFilePacketTableInfo info;
    };
    // The rows show that priming info needs three things together: a roll description with
    // distance -1, a 'roll' sample grouping, and a first edit with a real media time. Leaving out
    // or changing any one gives no info, although Init and Prepare still succeed. An edit longer
    // than the media is cut to what follows the priming, 443392 - 2112 = 441280 frames, and the
    // remainder becomes 0 instead of negative.
    const Case cases[] = {
        {"roll -1 with an edit", Cat({RollGroup(-1), SampleToGroup("roll", 433)}), Edts(441000, 2112), true,
         {441000, 2112, 280}},
        {"no description length default", Cat({RollGroup(-1, 1, 0), SampleToGroup("roll", 433)}), Edts(441000, 2112),
         true, {441000, 2112, 280}},
        {"no sbgp", RollGroup(-1), Edts(441000, 2112), false, {}},
        {"roll -2", Cat({RollGroup(-2), SampleToGroup("roll", 433)}), Edts(441000, 2112), false, {}},
        {"sgpd version 0", Cat({RollGroup(-1, 0), SampleToGroup("roll", 433)}), Edts(441000, 2112), false, {}},
        {"other grouping", Cat({RollGroup(-1), SampleToGroup("rap ", 433)}), Edts(441000, 2112), false, {}},
        {"no edits", Cat({RollGroup(-1), SampleToGroup("roll", 433)}), Edts(0, 0, 0), false, {}},
        {"edit longer than the media", Cat({RollGroup(-1), SampleToGroup("roll", 433)}), Edts(900000, 2112), true,
         {433 * 1024 - 2112, 2112, 0}},
        {"empty first edit", Cat({RollGroup(-1), SampleToGroup("roll", 433)}), Edts(1000, -1), false, {}},
    };
    for (const Case& c : cases) {
        Provider p(Trak(Cat({baseTables, c.stblExtra}), c.edts));
        ASSERT_EQ(p.p.Init(), 0) << c.name;
        ASSERT_EQ(p.p.Prepare(), 0) << c.name;
        // Starts zeroed for each case, so no value from the previous one can satisfy the
        // comparison.
        AudioFilePacketTableInfo info{};
        EXPECT_EQ(p.p.GetEditPacketTableInfo(info, 44100), c.has) << c.name;
        if (c.has) {
            EXPECT_EQ(info.mNumberValidFrames, c.info.mNumberValidFrames) << c.name;
            EXPECT_EQ(info.mPrimingFrames, c.info.mPrimingFrames) << c.name;
            EXPECT_EQ(info.mRemainderFrames, c.info.mRemainderFrames) << c.name;
        }
    }
}

// ---------------------------------------------------------------- fragments

namespace {

// As in Provider, bytes has to come before traf, which is built from a pointer into it. The base
// argument is where a fragment's data starts when the 'tfhd' names no offset of its own.
struct Fragment {
    Bytes bytes;
    MP4BoxParser_TrackFragment traf;
    Fragment(Bytes b, uint64_t base = 0, uint32_t size = 0)
        : bytes(std::move(b)), traf(bytes.data(), uint32_t(bytes.size()), 0, base, size)
    {
    }
    // Gives (offset, size) pairs in packet order. The start offset is a signed field and is cast
    // so that the pairs compare with unsigned expectations.
    std::vector<std::pair<uint64_t, uint32_t>> Packets()
    {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (uint32_t i = 0; i < traf.GetPacketCount(); ++i) {
            AudioStreamPacketDescription d{};
            EXPECT_EQ(traf.GetFragmentPacket(i, d), 0);
            out.push_back({uint64_t(d.mStartOffset), d.mDataByteSize});
        }
        return out;
    }
};

typedef std::vector<std::pair<uint64_t, uint32_t>> Packets;

} // namespace

TEST(MP4Fragments, Runs)
{
    {
        // The first run has a data offset and the second has none, so the second goes on where the
        // first ended: 100 + 10 + 20 + 30 = 160.
        Fragment f(Box("traf", Cat({Tfhd(1, 0), Trun(0x201, 3, U32(100), {10, 20, 30}),
                                    Trun(0x200, 2, {}, {5, 6})})));
        ASSERT_EQ(f.traf.InitWithFramesPerPacket(1024), 0);
        EXPECT_EQ(f.traf.GetTrackID(), 1u);
        EXPECT_EQ(f.Packets(), (Packets{{100, 10}, {110, 20}, {130, 30}, {160, 5}, {165, 6}}));
        EXPECT_EQ(f.traf.GetByteTotal(), 71u);
        EXPECT_EQ(f.traf.GetLargestPacket(), 30u);
    }
    {
        // Sizes listed in a run override the default size of 6; a run
        // without sizes takes the default.
        Fragment f(Box("traf", Cat({Tfhd(1, 0x10, U32(6)), Trun(0x200, 4, {}, {1, 2, 3, 4}), Trun(0, 2, {}, {})})),
                   1000);
        // The listed sizes take 10 bytes from base 1000, so the run with default sizes starts at
        // 1010 and its second packet at 1016.
        ASSERT_EQ(f.traf.InitWithFramesPerPacket(1024), 0);
        EXPECT_EQ(f.Packets(), (Packets{{1000, 1}, {1001, 2}, {1003, 3}, {1006, 4}, {1010, 6}, {1016, 6}}));
    }
    {
        // Empty durations: no packets.
        Fragment f(Box("traf", Cat({Tfhd(1, 0x010000), Trun(0x200, 2, {}, {1, 2})})));
        // The empty-duration flag outranks the two sizes the run lists, and that is not an error:
        // Init still returns 0.
        ASSERT_EQ(f.traf.InitWithFramesPerPacket(1024), 0);
        EXPECT_EQ(f.traf.GetPacketCount(), 0u);
    }
    {
        // Base data offset of the 'tfhd'.
        Fragment f(Box("traf", Cat({Tfhd(1, 0x01, U64(5000)), Trun(0x301, 2, U32(8), {1024, 3, 1024, 4})})), 77);
        // The base of 5000 in the 'tfhd' replaces the 77 given to the constructor, and the run's
        // offset of 8 is added to it. Each record holds a duration and then a size, so 1024 must
        // be stepped over and not taken for a packet size.
        ASSERT_EQ(f.traf.InitWithFramesPerPacket(1024), 0);
        EXPECT_EQ(f.Packets(), (Packets{{5008, 3}, {5011, 4}}));
    }
    // This 'moof' has no 'mfhd'. It still parses, with 0 as its sequence number, and a track
    // fragment without runs is counted.
    MemorySource m(Box("moof", Box("traf", Tfhd(1, 0))));
    MP4BoxParser_MovieFragment moof(&m.source, 0);
    ASSERT_EQ(moof.Init(), 0);
    EXPECT_EQ(moof.GetSequenceNumber(), 0u);
    EXPECT_EQ(moof.CountTrackFragments(), 1u);
}

TEST(MP4Fragments, HostileSampleCounts)
{
    // A run claiming 2^32 - 1 samples with size records: only the records in
    // the box are packets.
    Fragment f(Box("traf", Cat({Tfhd(1, 0), Trun(0x200, 0xFFFFFFFF, {}, {7, 8, 9})})));
    // The three 4-byte records that fit are kept and the rest of the claim is dropped without
    // failing the parse.
    ASSERT_EQ(f.traf.InitWithFramesPerPacket(1024), 0);
    EXPECT_EQ(f.Packets(), (Packets{{0, 7}, {7, 8}, {8 + 7, 9}}));
    // Runs without records and a default size: bounded per fragment.
    Bytes runs;
    // Eight such claims would wrap a 32-bit sum, and a bound applied to each run would let eight
    // times the limit through. The expected count shows that the runs share one bound.
    for (int i = 0; i < 8; ++i)
        Append(runs, Trun(0, 0xFFFFFFFF, {}, {}));
    Fragment g(Box("traf", Cat({Tfhd(1, 0x10, U32(4)), runs})));
    ASSERT_EQ(g.traf.InitWithFramesPerPacket(1024), 0);
    EXPECT_EQ(g.traf.GetPacketCount(), mp4::kMaxRecordlessPackets);
    // A base data offset at the top of the 64-bit range: positions wrap
    // instead of overflowing (the sanitizer build checks).
    Fragment w(Box("traf", Cat({Tfhd(1, 0x01, U64(0x7FFFFFFFFFFFFFF0ull)), Trun(0x201, 2, U32(0x7FFFFFFF), {0xFFFFFFFF, 0xFFFFFFFF})})));
    // Base plus data offset goes past the largest signed 64-bit value, where signed addition would
    // be undefined behaviour. Just the packet count is checked, since the wrapped positions mean
    // nothing.
    ASSERT_EQ(w.traf.InitWithFramesPerPacket(1024), 0);
    EXPECT_EQ(w.traf.GetPacketCount(), 2u);
    // Without any size, records-less runs give nothing.
    Fragment h(Box("traf", Cat({Tfhd(1, 0), Trun(0, 1000000, {}, {})})));
    // Neither a record nor a default gives a size here, so a million claimed samples produce no
    // packet instead of a million empty ones.
    ASSERT_EQ(h.traf.InitWithFramesPerPacket(1024), 0);
    EXPECT_EQ(h.traf.GetPacketCount(), 0u);
}

TEST(MP4Fragments, ProviderAddsFragmentPackets)
{
    std::vector<uint32_t> sizes(10, 4);
    Provider p(Trak(Cat({AACStsd(), Stts({{10, 1024}}), Stsc({{1, 10}}), Stsz(0, sizes), Stco({100})})));
    ASSERT_EQ(p.p.Init(), 0);
    const Bytes traf = Box("traf", Cat({Tfhd(1, 0), Trun(0x201, 5, U32(8), {11, 12, 13, 14, 15})}));
    // The last argument is the base for the fragment's data: the run's offset of 8 puts its first
    // packet at 2008.
    p.p.AddFragment(traf.data(), uint32_t(traf.size()), 2000);
    // Fragment packets are numbered after those of the sample table: 0 to 9 come from 'stbl', 10
    // to 14 from the run.
    EXPECT_EQ(p.p.GetPacketCount(), 15u);
    EXPECT_EQ(p.p.GetTotalBytes(), 40u + 65u);
    EXPECT_EQ(p.p.GetMaximumPacketSize(), 15u);
    uint32_t size = 0;
    uint64_t offset = 0;
    ASSERT_EQ(p.p.GetPacketDescription(12, size, offset), 0);
    EXPECT_EQ(size, 13u);
    // Packet 12 is the third of the fragment, behind packets of 11 and 12 bytes: 2008 + 11 + 12 =
    // 2031.
    EXPECT_EQ(offset, 2008u + 11 + 12);
    uint32_t count = 0;
    uint64_t bytes = 0;
    // Nine packets are asked for and five are left, so the run ends with the last packet and the
    // call still succeeds.
    ASSERT_EQ(p.p.GetContiguousPackets(10, 9, count, bytes), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(bytes, 65u);
    EXPECT_EQ(p.p.GetPacketDescription(15, size, offset), kAudioFileInvalidPacketOffsetError);
}

TEST(MP4Fragments, PacketCountsDoNotWrap)
{
    // Fragments of records-less runs, each adding the per-fragment bound:
    // the provider stops at its limit instead of wrapping its 32-bit count.
    Provider p(Trak(Cat({AACStsd(), Stts({}), Stsc({}), Stsz(0, {}), Stco({})})));
    // A track with empty tables is valid, as in a file that keeps its packets in fragments.
    ASSERT_EQ(p.p.Init(), 0);
    const Bytes traf = Box("traf", Cat({Tfhd(1, 0x10, U32(1)), Trun(0, 0xFFFFFFFF, {}, {})}));
    // The limit has to be set before the fragments are added. The first three then fill their
    // bound, the fourth gets the 5 places left and the fifth adds nothing.
    p.p.SetPacketLimit(3 * mp4::kMaxRecordlessPackets + 5);
    for (int i = 0; i < 5; ++i)
        p.p.AddFragment(traf.data(), uint32_t(traf.size()), 0);
    EXPECT_EQ(p.p.GetPacketCount(), 3 * mp4::kMaxRecordlessPackets + 5);
    // The sample table is empty, so the fragment count equals the total.
    EXPECT_EQ(p.p.GetFragmentPacketCount(), 3 * mp4::kMaxRecordlessPackets + 5);
}

// ---------------------------------------------------------------- sample descriptions

namespace {

// The member m has to be declared before d, because d is constructed with the address of its
// source.
struct Description {
    Bytes bytes;
    MemorySource m;
    MP4BoxParser_SampleDescription d;
    explicit Description(const Bytes& entry) : m(Stsd(entry)), d(&m.source, 0) {}
    // Asks for the size, then fills a buffer of that size, with n as its capacity. An entry
    // without a cookie gives an empty result and GetMagicCookie is not called.
    Bytes Cookie()
    {
        Bytes c(d.GetMagicCookieSize());
        uint32_t n = uint32_t(c.size());
        if (!c.empty()) {
            EXPECT_EQ(d.GetMagicCookie(c.data(), n), 0);
        }
        return c;
    }
};

} // namespace

TEST(MP4SampleDescriptions, Cookies)
{
    const Bytes es = AACESDescriptor();
    {
        Description d(AudioEntry("mp4a", Esds(es)));
        ASSERT_EQ(d.d.Init(), 0);
        EXPECT_EQ(d.d.GetDataFormat(), MP4Type("mp4a"));
        // The cookie is the bare ES descriptor, without the header of the 'esds' box around it.
        EXPECT_EQ(d.Cookie(), es);
        AudioStreamBasicDescription asbd{};
        ASSERT_EQ(d.d.GetStreamDescription(asbd), 0);
        // GetDataFormat keeps the container's code 'mp4a', while the stream description names the
        // codec, 'aac '.
        EXPECT_EQ(asbd.mFormatID, MP4Type("aac "));
        EXPECT_EQ(asbd.mSampleRate, 44100);
        EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
        EXPECT_EQ(asbd.mFramesPerPacket, 1024u);
        uint32_t size = d.d.GetChannelLayoutSize();
        // Twelve bytes are the fixed part of a channel layout: tag, bitmap and number of
        // descriptions.
        ASSERT_GE(size, 12u);
        std::vector<uint8_t> layout(size);
        ASSERT_EQ(d.d.GetChannelLayout(layout.data(), size), 0);
        uint32_t tag;
        // The tag is the first field. Copying it out avoids reading a UInt32 through a byte
        // buffer, and its low 16 bits are the channel count.
        std::memcpy(&tag, layout.data(), 4);
        EXPECT_EQ(tag, (101u << 16) | 2);
    }
    {
        // The ES descriptor inside 'wave' after 'frma' 'mp4a'.
        const Bytes wave = Box("wave", Cat({Box("frma", Text("mp4a")), Esds(es), U32(8), U32(0)}));
        Description d(AudioEntry("mp4a", wave));
        ASSERT_EQ(d.d.Init(), 0);
        // A descriptor nested in 'wave' has to give the same cookie as one placed directly in the
        // entry, without 'frma' or the closing atom.
        EXPECT_EQ(d.Cookie(), es);
    }
    {
        // NLLS configuration and its 'chan' box: a 48-byte cookie, the tag from 'chan'.
        const Bytes config = Cat({U32(4096), U8(0), U8(16), U8(40), U8(10), U8(14), U8(2), U16(255), U32(0),
                                  U32(0), U32(44100)});
        const Bytes chan = FullBox("chan", 0, 0, Cat({U32((108u << 16) | 4), U32(0), U32(0)}));
        Description d(AudioEntry("nlls", Cat({FullBox("nlls", 0, 0, config), chan})));
        ASSERT_EQ(d.d.Init(), 0);
        // The configuration is 24 bytes and the 'chan' box another 24: 8 of header, 4 of version
        // and flags, 12 of payload.
        EXPECT_EQ(d.d.GetMagicCookieSize(), 48u);
        uint8_t layout[32];
        uint32_t size = sizeof(layout);
        ASSERT_EQ(d.d.GetChannelLayout(layout, size), 0);
        uint32_t tag;
        std::memcpy(&tag, layout, 4);
        EXPECT_EQ(tag, (108u << 16) | 4);
        AudioStreamBasicDescription asbd{};
        ASSERT_EQ(d.d.GetStreamDescription(asbd), 0);
        EXPECT_EQ(asbd.mSampleRate, 44100);
        EXPECT_EQ(d.d.GetSourceBitDepth(), 16);
    }
    {
        // AMR: 'frma', 'enda', the box as 'damr', a terminator.
        const Bytes damr = Box("damr", Cat({Text("FFMP"), U8(0), U16(0x81FF), U8(0), U8(1)}));
        Description d(AudioEntry("samr", damr, 1, 8000));
        ASSERT_EQ(d.d.Init(), 0);
        EXPECT_EQ(d.Cookie(), Cat({U32(12), Text("frma"), Text("samr"), U32(10), Text("enda"), U16(0), damr, U32(8), U32(0)}));
        // The atoms add up to 12 + 10 + 17 + 8 = 47 bytes, where 17 is the 'damr' box with its
        // header.
        EXPECT_EQ(d.d.GetMagicCookieSize(), 47u);
        uint8_t layout[32];
        uint32_t size = sizeof(layout);
        ASSERT_EQ(d.d.GetChannelLayout(layout, size), 0);
        uint32_t tag;
        std::memcpy(&tag, layout, 4);
        EXPECT_EQ(tag, (100u << 16) | 1);
    }
    {
        // QCELP ('sqcp', 3GPP2): 'Qclp' at 8 kHz mono, 160 frames for each
        // of the 'dqcp' box's frames per sample (one when the box is absent
        // or too short to say), and the PureVoice cookie of variable-rate
        // packets.
        const Bytes pureVoice = Cat({U32(12), Text("frma"), Text("Qclp"), U32(20), Text("Qclp"), U32(12), Text("Qclp"),
                                     U32(0x200), U32(8), U32(0)});
        // The frame count of a packet is 160 times the last byte of 'dqcp', so a 2 gives 320. The
        // last row stops one byte short of that field and falls back to 160, like the row without
        // the box.
        struct {
            Bytes children;
            uint32_t frames;
        } cases[] = {
            {Box("dqcp", Cat({Text("FFMP"), U8(0), U8(1)})), 160},
            {Box("dqcp", Cat({Text("nrlo"), U8(0), U8(2)})), 320},
            {{}, 160},
            {Box("dqcp", Cat({Text("nrlo"), U8(0)})), 160},
        };
        for (const auto& c : cases) {
            // The entry is made with 2 channels, yet the description has to say one: the count in
            // the container is not used for this format.
            Description d(AudioEntry("sqcp", c.children, 2, 8000));
            ASSERT_EQ(d.d.Init(), 0);
            EXPECT_EQ(d.d.GetDataFormat(), MP4Type("sqcp"));
            EXPECT_EQ(d.Cookie(), pureVoice);
            AudioStreamBasicDescription asbd{};
            ASSERT_EQ(d.d.GetStreamDescription(asbd), 0);
            EXPECT_EQ(asbd.mFormatID, MP4Type("Qclp"));
            EXPECT_EQ(asbd.mSampleRate, 8000);
            EXPECT_EQ(asbd.mChannelsPerFrame, 1u);
            EXPECT_EQ(asbd.mFramesPerPacket, c.frames);
            EXPECT_EQ(asbd.mBytesPerPacket, 0u);
        }
    }
    {
        const Bytes dac3 = Box("dac3", {0x10, 0x3D, 0xC0}); // 48 kHz, acmod 7, lfe, 384 kbit/s
        Description d(AudioEntry("ac-3", dac3, 6, 48000));
        ASSERT_EQ(d.d.Init(), 0);
        const Bytes cookie = d.Cookie();
        // Here the whole box is the cookie, header included: 4 bytes of size, 4 of type and 3 of
        // payload.
        ASSERT_EQ(cookie.size(), 11u);
        EXPECT_EQ(mp4test::BE32(cookie.data()), 11u);
        EXPECT_EQ(std::memcmp(cookie.data() + 4, "dac3", 4), 0);
        AudioStreamBasicDescription asbd{};
        ASSERT_EQ(d.d.GetStreamDescription(asbd), 0);
        EXPECT_EQ(asbd.mFormatID, MP4Type("ac-3"));
        EXPECT_EQ(asbd.mSampleRate, 48000);
        // Mode 7 means five full channels, and the low-frequency one makes six.
        EXPECT_EQ(asbd.mChannelsPerFrame, 6u);
    }
}

TEST(MP4SampleDescriptions, EntriesAndExtensions)
{
    {
        // An entry of 44 bytes: no children read.
        Description d(Box("mp4a", Cat({Zeros(28), Box("free", {})})));
        // The entry is 8 + 28 bytes with an empty 8-byte 'free' behind them. It still parses, just
        // without a cookie.
        ASSERT_EQ(d.d.Init(), 0);
        EXPECT_EQ(d.d.GetMagicCookieSize(), 0u);
    }
    {
        Description d(AudioEntry("lpcm", Cat({Box("xtra", U32(1)), Box("xtra", U32(2)), Box("sbtd", Cat({U32(0), Text("F32")}))})));
        ASSERT_EQ(d.d.Init(), 0);
        // A negative depth stands for floating point: "F32" is reported as -32.
        EXPECT_EQ(d.d.GetSourceBitDepth(), -32);
        PlDictionaryRef ext = nullptr;
        ASSERT_EQ(d.d.GetExtensionDictionary(ext), 0);
        ASSERT_NE(ext, nullptr);
        PlStringRef key = PlStringCreateWithCString(nullptr, "xtra", kPlStringEncodingASCII);
        // The dictionary owns the value, so it is not released here and has to be used before ext
        // is.
        const void* v = PlDictionaryGetValue(ext, key);
        ASSERT_NE(v, nullptr);
        // Two children of the same type share one key, and their values are gathered in an array
        // instead of the second replacing the first.
        EXPECT_EQ(PlArrayGetCount(static_cast<PlArrayRef>(v)), 2);
        PlRelease(key);
        // GetExtensionDictionary hands the caller a reference of its own, which has to be
        // released.
        PlRelease(ext);
    }
    {
        MemorySource m(FullBox("stsd", 0, 0, U32(0)));
        MP4BoxParser_SampleDescription d(&m.source, 0);
        // A description box without entries is no failure, so callers have to take a data format
        // of 0 as "no entry".
        EXPECT_EQ(d.Init(), 0);
        EXPECT_EQ(d.GetDataFormat(), 0u);
    }
    {
        // A first entry larger than its box.
        MemorySource m(FullBox("stsd", 0, 0, Cat({U32(1), U32(500), Text("mp4a"), Zeros(28)})));
        MP4BoxParser_SampleDescription d(&m.source, 0);
        // The entry claims 500 bytes where 4 + 4 + 28 = 36 are present. Unlike a top-level box, it
        // is refused and not cut to fit.
        EXPECT_EQ(d.Init(), kAudioFileInvalidChunkError);
    }
    {
        // An AMR box with more than 9 payload bytes fails the parse.
        Description d(AudioEntry("samr", Box("damr", Zeros(10)), 1, 8000));
        // The box made for the cookie cases has exactly 9 payload bytes, so this one is a single
        // byte over the limit.
        EXPECT_EQ(d.d.Init(), -1);
    }
    {
        // A child that claims more than is left is skipped, the next one read.
        Description d(AudioEntry("mp4a", Cat({U32(9999), Text("esds"), Esds(AACESDescriptor())})));
        // The false child consists of its 8 header bytes alone, so reading has to resume right
        // behind them to find 'esds'; moving on by the claimed 9999 would lose the cookie.
        ASSERT_EQ(d.d.Init(), 0);
        EXPECT_EQ(d.Cookie(), AACESDescriptor());
    }
}
