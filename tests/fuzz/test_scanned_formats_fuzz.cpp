// The fuzz entry of the scanned formats (MPEG audio, ADTS, AMR, AC-3), run
// in the normal suite over its seed corpus and a fixed number of
// deterministic mutations (the sanitizer build turns any overrun into a
// failure).
#include "ScannedFormatsFuzz.h"

#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fuzztest;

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
    const int delivered = RunStackedMutations(corpus, r, 20000, MutateAfterControlByte, [&](Bytes& b) {
        if (!b.empty() && r.Below(4) == 0)
            b[0] = uint8_t(r.Next());
        return FuzzScannedFormats(b.data(), b.size()) > 0 ? 1 : 0;
    });
    EXPECT_GT(delivered, 5000);
    EXPECT_EQ(FuzzScannedFormats(nullptr, 0), 0);
}
