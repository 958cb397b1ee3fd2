// The MP4 box-parser fuzz entry, run in the normal suite over the seed
// corpus, hand-made boxes and a fixed number of deterministic mutations (the
// sanitizer build turns any overrun into a failure).
#include "MP4BoxFuzz.h"

#include "MP4/MP4Fixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace mp4test;

namespace {

std::vector<Bytes> Seeds(std::vector<std::string>* outNames = nullptr)
{
    std::vector<Bytes> out;
    std::vector<std::string> names;
    const std::string dir = std::string(TVX_SOURCE_DIR) + "/tests/fuzz/corpus/mp4_boxes";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        out.push_back(ReadFile(dir + "/" + name));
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

struct Random {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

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
    case 1:
        if (!b.empty())
            b[r.Below(uint32_t(b.size()))] ^= uint8_t(1u << r.Below(8));
        break;
    case 2:
        if (!b.empty())
            b[r.Below(uint32_t(b.size()))] = uint8_t(r.Next());
        break;
    case 3:
        b.resize(r.Below(uint32_t(b.size()) + 1));
        break;
    case 4: // a copy of a piece somewhere else
        if (b.size() > 8) {
            const size_t from = r.Below(uint32_t(b.size() - 8));
            const size_t n = 1 + r.Below(uint32_t(std::min<size_t>(64, b.size() - from)));
            const Bytes piece(b.begin() + long(from), b.begin() + long(from + n));
            b.insert(b.begin() + long(r.Below(uint32_t(b.size()))), piece.begin(), piece.end());
        }
        break;
    case 5:
        for (uint32_t i = 0, n = r.Below(64); i < n; ++i)
            b.push_back(uint8_t(r.Next()));
        break;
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
    int opened = 0;
    for (int i = 0; i < 40000; ++i) {
        Bytes b = seeds[r.Below(uint32_t(seeds.size()))];
        for (uint32_t m = 0, n = 1 + r.Below(4); m < n; ++m)
            Mutate(b, r);
        opened += FuzzMP4Boxes(b.data(), b.size());
    }
    // Many mutants still open, so the paths behind the open are reached.
    EXPECT_GT(opened, 2000);
    EXPECT_EQ(FuzzMP4Boxes(nullptr, 0), 0);
}
