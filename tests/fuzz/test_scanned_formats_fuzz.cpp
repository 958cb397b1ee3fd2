// The fuzz entry of the scanned formats (MPEG audio, ADTS, AMR, AC-3), run
// in the normal suite over its seed corpus and a fixed number of
// deterministic mutations (the sanitizer build turns any overrun into a
// failure).
#include "ScannedFormatsFuzz.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::pair<std::string, Bytes>> LoadCorpus()
{
    std::string dir = std::string(TVX_SOURCE_DIR) + "/tests/fuzz/corpus/scanned_formats";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, Bytes>> out;
    for (const std::string& name : names) {
        Bytes bytes;
        if (FILE* f = std::fopen((dir + "/" + name).c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        out.emplace_back(name, std::move(bytes));
    }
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
    static const uint32_t kInteresting[] = {0,          1,          4,          8,          12,         24,
                                            28,         36,         0x7F,       0x80,       0xFF,       0xFFFF,
                                            0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFF1F40};
    switch (r.Below(7)) {
    case 0:
    case 1: { // a 32-bit field, either byte order
        if (b.size() < 5)
            break;
        size_t at = 1 + r.Below(uint32_t(b.size() - 4));
        uint32_t v = kInteresting[r.Below(sizeof kInteresting / 4)];
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(r.Below(2) ? v >> (24 - 8 * i) : v >> (8 * i));
        break;
    }
    case 2: // a bit
        if (!b.empty())
            b[r.Below(uint32_t(b.size()))] ^= uint8_t(1u << r.Below(8));
        break;
    case 3: // a byte
        if (!b.empty())
            b[r.Below(uint32_t(b.size()))] = uint8_t(r.Next());
        break;
    case 4: // cut
        b.resize(r.Below(uint32_t(b.size()) + 1));
        break;
    case 5: // grow
        for (uint32_t i = 0, n = r.Below(300); i < n; ++i)
            b.push_back(uint8_t(r.Next()));
        break;
    case 6: { // an ID3v2 header in front, of a size that may or may not fit
        uint32_t size = r.Below(300);
        Bytes tag = {'I', 'D', '3', uint8_t(2 + r.Below(3)), 0, uint8_t(r.Below(2) ? 0x10 : 0),
                     0, 0, uint8_t(size >> 7), uint8_t(size & 0x7F)};
        b.insert(b.begin() + (b.empty() ? 0 : 1), tag.begin(), tag.end());
        break;
    }
    }
}

} // namespace

TEST(ScannedFormatsFuzz, SeedsDeliverInEveryFeeding)
{
    auto corpus = LoadCorpus();
    ASSERT_GE(corpus.size(), 7u);
    for (auto& [name, bytes] : corpus) {
        if (name.rfind("seed_", 0) != 0)
            continue;
        for (uint8_t feeding : {0x00, 0x04, 0x08, 0x0C}) {
            Bytes b = bytes;
            b[0] = uint8_t((b[0] & 0x03) | feeding);
            EXPECT_GE(FuzzScannedFormats(b.data(), b.size()), 2) << name << " " << int(feeding);
        }
    }
}

TEST(ScannedFormatsFuzz, BoundedMutations)
{
    auto corpus = LoadCorpus();
    ASSERT_FALSE(corpus.empty());
    Random r{0x5CA22ED};
    int delivered = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes b = corpus[r.Below(uint32_t(corpus.size()))].second;
        for (uint32_t m = 0, n = 1 + r.Below(4); m < n; ++m)
            Mutate(b, r);
        if (!b.empty() && r.Below(4) == 0)
            b[0] = uint8_t(r.Next());
        delivered += FuzzScannedFormats(b.data(), b.size()) > 0;
    }
    EXPECT_GT(delivered, 5000);
    EXPECT_EQ(FuzzScannedFormats(nullptr, 0), 0);
}
