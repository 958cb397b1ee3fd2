// The MP4 box-parser fuzz entry, run in the normal suite over the seed
// corpus, hand-made boxes and a fixed number of deterministic mutations (the
// sanitizer build turns any overrun into a failure).
#include "FuzzCorpus.h"
#include "MP4BoxFuzz.h"

#include "MP4/MP4Fixtures.h"
#include "OvServices/AudioFile/MP4/MP4BoxParsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace mp4test;
using fuzztest::CorpusFile;
using fuzztest::Random;

namespace {

std::vector<Bytes> Seeds(std::vector<std::string>* outNames = nullptr)
{
    std::vector<Bytes> out;
    std::vector<std::string> names;
    for (const CorpusFile& file : fuzztest::LoadCorpus("mp4_boxes")) {
        names.push_back(file.name);
        out.push_back(file.bytes);
    }
    if (outNames != nullptr)
        *outNames = names;
    // Hand-made boxes reach what the tools do not write.
    const Bytes tables = Cat({AACStsd(), Stts({{3, 1024}}), Stsc({{1, 2}, {2, 1}}), Stsz(0, {5, 6, 7}),
                              Stco({8, 19}), RollGroup(-1), SampleToGroup("roll", 3)});
    const Bytes trak = Trak(tables, Cat({Edts(3000, 1024), Box("udta", Cat({FullBox("linf", 0, 0, {0, 0, 0x81, 0x80, 1, 4, 0x40}), Box("free", {})}))}));
    out.push_back(trak);
    out.push_back(Cat({Box("ftyp", Cat({Text("M4A "), U32(0), Text("isom")})), Box("mdat", Zeros(20)),
                       Box("moov", Cat({Mvhd(44100, 3000), trak}))}));
    out.push_back(Box("traf", Cat({Tfhd(1, 0x10, U32(6)), Trun(0x201, 3, U32(100), {10, 20, 30}), Trun(0, 4, {}, {})})));
    const Bytes item = Box("\xA9nam", Box("data", Cat({U32(1), U32(0), Text("title")})));
    const Bytes smpb = Box("----", Cat({FullBox("mean", 0, 0, Text("com.jukon.player")), FullBox("name", 0, 0, Text("JuknSMPB")),
                                        Box("data", Cat({U32(1), U32(0), Text(" 00000000 00000840 000001CA 000000000000AC44")}))}));
    out.push_back(FullBox("meta", 0, 0, Cat({FullBox("hdlr", 0, 0, Cat({U32(0), Text("mdir"), Zeros(13)})), Box("ilst", Cat({item, smpb}))})));
    out.push_back(Stsd(AudioEntry("nlls", FullBox("nlls", 0, 0, Zeros(24)))));
    return out;
}

void Mutate(Bytes& b, Random& r)
{
    static const uint32_t kInteresting[] = {0, 1, 2, 7, 8, 9, 12, 16, 20, 0x7F, 0xFF, 0xFFFF, 0x10000,
                                            0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF};
    switch (r.Below(6)) {
    case 0: // a size, count or offset
        if (b.size() >= 4) {
            const size_t at = r.Below(uint32_t(b.size() - 3));
            const uint32_t v = kInteresting[r.Below(sizeof kInteresting / 4)];
            b[at] = uint8_t(v >> 24);
            b[at + 1] = uint8_t(v >> 16);
            b[at + 2] = uint8_t(v >> 8);
            b[at + 3] = uint8_t(v);
        }
        break;
    case 1: fuzztest::FlipBit(b, r); break;
    case 2: fuzztest::ReplaceByte(b, r); break;
    case 3: fuzztest::Cut(b, r); break;
    case 4: // a copy of a piece somewhere else
        if (b.size() > 8) {
            const size_t from = r.Below(uint32_t(b.size() - 8));
            const size_t n = 1 + r.Below(uint32_t(std::min<size_t>(64, b.size() - from)));
            const Bytes piece(b.begin() + long(from), b.begin() + long(from + n));
            b.insert(b.begin() + long(r.Below(uint32_t(b.size()))), piece.begin(), piece.end());
        }
        break;
    case 5: fuzztest::Grow(b, r, 64); break;
    }
}

} // namespace

TEST(MP4BoxFuzz, SeedsOpen)
{
    std::vector<std::string> names;
    const std::vector<Bytes> seeds = Seeds(&names);
    ASSERT_GE(names.size(), 3u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(FuzzMP4Boxes(seeds[i].data(), seeds[i].size()), 1) << names[i];
    for (size_t i = names.size(); i < seeds.size(); ++i)
        FuzzMP4Boxes(seeds[i].data(), seeds[i].size());
}

TEST(MP4BoxFuzz, BoundedMutations)
{
    const std::vector<Bytes> seeds = Seeds();
    Random r{0x4D503421};
    const int opened = fuzztest::RunStackedMutations(seeds, r, 40000, Mutate,
                                                     [](Bytes& b) { return FuzzMP4Boxes(b.data(), b.size()); });
    // Many mutants still open, so the paths behind the open are reached.
    EXPECT_GT(opened, 2000);
    EXPECT_EQ(FuzzMP4Boxes(nullptr, 0), 0);
}

// Campaign finding: a chunk claiming 0x02000003 samples of one constant size
// in a track of a few hundred bytes. The packet table completed the whole
// chunk for the first description asked (minutes under ASan, with gigabytes
// of table); it now completes a chunk only up to 2^16 packets past the one
// asked and resumes inside the chunk.
TEST(MP4BoxFuzz, AChunkOfMillionsOfSamplesBuildsOnlyThePacketsAsked)
{
    const Bytes trak = Trak(Cat({AACStsd(), Stts({{0x02000003, 1024}}), Stsc({{1, 0x02000003}}),
                                 Stsz(246, {}, 0xFF000003), Stco({44})}));
    MP4Parser_PacketProvider p(trak.data(), UInt32(trak.size()), 0);
    ASSERT_EQ(p.Init(), 0);
    ASSERT_EQ(p.GetPacketCount(), 0x02000003u);
    UInt32 size = 0;
    UInt64 first = 0, offset = 0;
    ASSERT_EQ(p.GetPacketDescription(0, size, first), 0);
    EXPECT_EQ(p.GetBuiltPacketCount(), 65537u);
    EXPECT_EQ(size, 246u);
    EXPECT_EQ(first, 44u);
    ASSERT_EQ(p.GetPacketDescription(200000, size, offset), 0);
    EXPECT_EQ(p.GetBuiltPacketCount(), 200000u + 65537u);
    EXPECT_EQ(offset, 44u + 200000u * 246);
    // The campaign's own input (in the corpus) runs in milliseconds.
    bool found = false;
    for (const CorpusFile& file : fuzztest::LoadCorpus("mp4_boxes"))
        if (file.name == "regress_chunk_of_33m_constant_samples.bin") {
            found = true;
            FuzzMP4Boxes(file.bytes.data(), file.bytes.size());
        }
    EXPECT_TRUE(found);
}
