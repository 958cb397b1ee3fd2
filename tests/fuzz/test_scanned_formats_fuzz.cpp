// The fuzz entry of the scanned formats (MPEG audio, ADTS, AMR, AC-3), run
// in the normal suite over its seed corpus and a fixed number of
// deterministic mutations (the sanitizer build turns any overrun into a
// failure).
#include "ScannedFormatsFuzz.h"

#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fuzztest;

namespace {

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
    case 2:
        FlipBit(b, r);
        break;
    case 3:
        ReplaceByte(b, r);
        break;
    case 4:
        Cut(b, r);
        break;
    case 5:
        Grow(b, r, 300);
        break;
    case 6: // an ID3v2 header after the first byte (which picks the feeding)
        InsertID3Header(b, r, 300, b.empty() ? 0 : 1);
        break;
    }
}

} // namespace

TEST(ScannedFormatsFuzz, SeedsDeliverInEveryFeeding)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("scanned_formats");
    ASSERT_GE(corpus.size(), 7u);
    for (const auto& [name, bytes] : corpus) {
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
    const std::vector<Bytes> corpus = CorpusBytes(LoadCorpus("scanned_formats"));
    ASSERT_FALSE(corpus.empty());
    Random r{0x5CA22ED};
    // The first byte picks the feeding; a quarter of the mutants get a new one.
    const int delivered = RunStackedMutations(corpus, r, 20000, Mutate, [&](Bytes& b) {
        if (!b.empty() && r.Below(4) == 0)
            b[0] = uint8_t(r.Next());
        return FuzzScannedFormats(b.data(), b.size()) > 0 ? 1 : 0;
    });
    EXPECT_GT(delivered, 5000);
    EXPECT_EQ(FuzzScannedFormats(nullptr, 0), 0);
}
