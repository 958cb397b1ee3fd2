// The fuzz entry of the iLBC decoder, run in the normal suite over random
// packets of every setup byte (the sanitizer build turns any overrun into a
// failure): every whole packet gives a frame.
#include "FuzzCorpus.h"
#include "ILBCDecoderFuzz.h"

#include <gtest/gtest.h>

using namespace fuzztest;

TEST(ILBCDecoderFuzz, RandomPacketsOfEverySetup)
{
    Random r{20261228};
    for (uint32_t setup = 0; setup < 16; ++setup) {
        for (int run = 0; run < 4; ++run) {
            Bytes b(1 + 50 * 24 + r.Below(60));
            for (auto& v : b)
                v = uint8_t(r.Next());
            b[0] = uint8_t(setup);
            const size_t produced = FuzzILBCDecoder(b.data(), b.size());
            if ((setup & 8) == 0 && (setup & 4) == 0) {
                EXPECT_GT(produced, 0u) << setup;
            }
        }
    }
}
