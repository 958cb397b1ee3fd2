// The fuzz entry of the AAC encoders, run in the normal suite over random
// samples of random set-ups (the sanitizer build turns any overrun into a
// failure); plain noise at a valid HE set-up gives packets.
#include "AACEncoderFuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace fuzztest;

TEST(AACEncoderFuzz, RandomSamplesOfRandomSetUps)
{
    Random r{20261229};
    for (int run = 0; run < 24; ++run) {
        Bytes b(4 + 4 * (64 + r.Below(3000)));
        for (auto& v : b)
            v = uint8_t(r.Next());
        FuzzAACEncoder(b.data(), b.size());
    }
    // Every object and layout at 44.1 and 48 kHz with arbitrary sample bits.
    int encoded = 0;
    for (uint8_t object = 0; object < 2; ++object)
        for (uint8_t layout = 0; layout < 4; ++layout)
            for (uint8_t rate : {4, 5}) {
                Bytes b(4 + 4 * (2048 + r.Below(4096)));
                for (auto& v : b)
                    v = uint8_t(r.Next());
                b[0] = uint8_t(object | layout << 1);
                b[1] = uint8_t(rate | rate << 3);
                const uint32_t steps = ((layout == 2 ? 160000u : 64000u) - 8000) / 4;
                b[2] = uint8_t(steps >> 8);
                b[3] = uint8_t(steps);
                encoded += FuzzAACEncoder(b.data(), b.size()) > 0 ? 1 : 0;
            }
    EXPECT_GT(encoded, 8);
    // Stereo HE-AAC, 44.1 kHz in and out, 48 kbit/s, from finite samples.
    Bytes b(4 + 4 * 4096);
    b[0] = 0x03;
    b[1] = 0x24;
    const uint32_t steps = (48000 - 8000) / 4;
    b[2] = uint8_t(steps >> 8);
    b[3] = uint8_t(steps);
    for (size_t i = 0; i < 4096; ++i) {
        const float v = 8000.0f * float(std::sin(0.05 * double(i))) + float(r.Below(2000)) - 1000.0f;
        std::memcpy(&b[4 + 4 * i], &v, 4);
    }
    EXPECT_GT(FuzzAACEncoder(b.data(), b.size()), 0u);
    // Non-finite and huge samples at the same set-up.
    for (size_t i = 0; i < 4096; ++i) {
        const float specials[4] = {INFINITY, -INFINITY, NAN, 3.0e38f};
        std::memcpy(&b[4 + 4 * i], &specials[i % 4], 4);
    }
    FuzzAACEncoder(b.data(), b.size());
}

// Inputs the fuzzer found, kept as its corpus (a set-up whose SBR band table
// ended beyond the analysis filter bank's bands; samples far past full scale
// whose scale-factor path cost saturated at -2^31 and overflowed on its
// rounding; a mono encoder's VBR packet limit of 2^32 - 1 bits, converted
// per channel beyond the range of int).
TEST(AACEncoderFuzz, FindingsStayMended)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("aac_encoder");
    ASSERT_FALSE(corpus.empty());
    for (const CorpusFile& file : corpus)
        FuzzAACEncoder(file.bytes.data(), file.bytes.size());
}
