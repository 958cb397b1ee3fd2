// The bounded run of the time and pitch fuzz entry in the suite: hand-made
// sequences for each unit and form, and a fixed number of deterministic
// mutations of them (the sanitizer build turns any overrun into a failure),
// and the inputs of findings (tests/fuzz/corpus/time_pitch/regress_*).
#include "TimePitchFuzz.h"

#include "fuzz/FuzzCorpus.h"

#include <gtest/gtest.h>

using namespace fuzztest;

namespace {

std::vector<Bytes> Seeds()
{
    std::vector<Bytes> seeds;
    for (uint8_t unit : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x09, 0x18, 0x29, 0x81, 0x48}) {
        Bytes b = {unit};
        // Ramps (two records), a render, the ramp origin with 8 bytes, a
        // render, the generator state, a reset and two renders.
        b.insert(b.end(), {0, 1, 24, 0});
        for (int i = 0; i < 96; ++i)
            b.push_back(uint8_t(i % 3 == 0 ? 0x3F : i * 7));
        b.insert(b.end(), {3, 2, 0, 0x40, 0, 2, 2, 0});
        for (int i = 0; i < 8; ++i)
            b.push_back(0x40);
        b.insert(b.end(), {4, 1, 0, 0x40, 0, 0, 64, 0});
        for (int i = 0; i < 256; ++i)
            b.push_back(uint8_t(i));
        b.insert(b.end(), {5, 3, 0, 0x10, 0x40, 4, 3, 0xFF, 0x40});
        // The mask, priming, bypass, then renders.
        b.insert(b.end(), {0, 4, 1, 0, 1, 0, 5, 1, 0, 0, 0, 0, 0, 7, 1, 0, 1, 0, 0, 0});
        b.insert(b.end(), {3, 1, 0, 0x40, 2, 1, 0xC0, 0x00, 0x00, 0x00, 3, 3, 0xFF, 0x40, 0, 2, 0, 3, 1, 2, 3});
        seeds.push_back(b);
    }
    return seeds;
}

} // namespace

TEST(TimePitchFuzz, SeedsAndBoundedMutations)
{
    const std::vector<Bytes> seeds = Seeds();
    for (const Bytes& seed : seeds)
        FuzzTimePitchUnits(seed.data(), seed.size());
    // Mutants of the seeds: 32-bit fields set to values that matter, bits
    // flipped, bytes replaced, the sequences cut or grown.
    Random r{20261229};
    RunStackedMutations(seeds, r, 80 * int(seeds.size()), MutateAfterControlByte,
                        [](const Bytes& b) { return FuzzTimePitchUnits(b.data(), b.size()); });
}

TEST(TimePitchFuzz, FindingsStayMended)
{
    int found = 0;
    for (const CorpusFile& f : LoadCorpus("time_pitch")) {
        if (f.name.rfind("regress_", 0) != 0)
            continue;
        SCOPED_TRACE(f.name);
        FuzzTimePitchUnits(f.bytes.data(), f.bytes.size());
        ++found;
    }
    EXPECT_GE(found, 1);
}
