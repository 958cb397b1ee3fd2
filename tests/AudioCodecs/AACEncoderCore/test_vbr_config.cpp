#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/vbr_config.h"

#include <gtest/gtest.h>

namespace {

TEST(AACVbrConfig, BitRateStepOfAPacketLimit)
{
    struct Case {
        int32_t limit;
        uint32_t rate, frames;
        bool he, lowDelay;
        int32_t step;
        bool fits;
    } cases[] = {
        {0, 44100, 1024, false, false, 28, true},   // no limit
        {-5, 44100, 1024, true, false, 28, true},
        {6144, 44100, 1024, false, false, 25, true}, // 264600 b/s, row 14: 0.8
        {8000, 48000, 1024, false, false, 27, true}, // 300000 after the factor
        {1000, 48000, 1024, false, false, 8, true},  // row 5 without HE: 0.4
        {1000, 48000, 1024, true, false, 13, true},  // HE at 32000 Hz or more, row 5: 0.8
        {800, 48000, 1024, true, false, 10, true},   // row 4: 0.65
        {1000, 24000, 512, true, true, 13, true},    // low delay, row 7: 0.8
        {1000, 24000, 1024, true, false, 6, true},   // below 32000 Hz, row 2: 0.6
        {100, 16000, 1024, true, false, 2, false},   // 938 b/s: below every step
    };
    for (const Case& k : cases) {
        int32_t step = -1;
        EXPECT_EQ(FindVbrBitRateStep(k.limit, k.rate, k.frames, k.he, k.lowDelay, &step), k.fits)
            << k.limit << " " << k.rate;
        EXPECT_EQ(step, k.step) << k.limit << " " << k.rate;
    }
    int32_t step = -1;
    EXPECT_FALSE(FindVbrBitRateStep(1000, 44100, 0, false, false, &step));
}

struct VbrResult {
    int32_t status;
    uint32_t output;
    int32_t bitRate;
    int16_t quality;
};

VbrResult Configure(int16_t quality, uint32_t input, uint32_t output, uint32_t minimum, int32_t bitRate,
                    int32_t limit, uint32_t ratio, bool he, bool lowDelay = false)
{
    VbrResult r{0, output, bitRate, quality};
    r.status = ConfigureVbr(&r.quality, input, &r.output, minimum, &r.bitRate, limit, 1024, ratio, he, lowDelay);
    return r;
}

TEST(AACVbrConfig, ChoosesRatesBitRatesAndQualities)
{
    struct Case {
        const char* what;
        VbrResult got;
        int32_t status;
        uint32_t output;
        int32_t bitRate;
        int16_t quality;
    } cases[] = {
        {"input below 8000 Hz", Configure(64, 7999, 0, 0, 0, 0, 1, false), -1, 0, 0, 64},
        {"8000 Hz input", Configure(-1, 8000, 0, 0, 0, 0, 1, false), 0, 8000, 16000, -1},
        {"HE quality 127 from 48 kHz", Configure(127, 48000, 0, 0, 0, 0, 2, true), 0, 48000, 128000, 127},
        {"default row 7 at 44.1 kHz", Configure(-1, 44100, 0, 0, 0, 0, 1, false), 0, 44100, 64000, -1},
        {"quality 64 at 48 kHz", Configure(64, 48000, 0, 0, 0, 0, 1, false), 0, 48000, 64000, 63},
        {"quality 0 keeps 22050 Hz", Configure(0, 48000, 0, 0, 0, 0, 1, false), 0, 22050, 18000, 0},
        {"minimum rate raises the output", Configure(0, 48000, 0, 32000, 0, 0, 1, false), 0, 32000, 24000, 0},
        {"low delay takes the input rate", Configure(0, 44100, 0, 0, 0, 0, 1, false, true), 0, 44100, 24000, 0},
        {"bit rate rounds up to a step", Configure(-1, 44100, 0, 0, 100000, 0, 1, false), 0, 44100, 112000, -1},
        {"bit rate above the steps", Configure(-1, 44100, 0, 0, 400000, 0, 1, false), -1, 0, 400000, -1},
        {"given rate lowered to the input", Configure(-1, 32000, 44100, 0, 0, 0, 1, false), 0, 32000, 64000, -1},
        {"given rate not an MPEG-4 rate", Configure(-1, 48000, 44000, 0, 0, 0, 1, false), -1, 44000, 0, -1},
        {"HE rate not allowed", Configure(-1, 48000, 12000, 0, 0, 0, 2, true), -1, 12000, 0, -1},
        {"HE bit rate at 44.1 kHz", Configure(-1, 44100, 0, 0, 64000, 0, 2, true), 0, 44100, 64000, -1},
        {"HE default above 48 kHz", Configure(-1, 96000, 0, 0, 0, 0, 2, true), 0, 96000, 80000, -1},
        {"HE packet limit", Configure(-1, 48000, 0, 0, 0, 3000, 2, true), 0, 48000, 56000, -1},
        {"HE packet limit too small", Configure(-1, 48000, 0, 0, 0, 1000, 2, true), -1, 0, 0, -1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.got.status, k.status) << k.what;
        EXPECT_EQ(k.got.output, k.output) << k.what;
        EXPECT_EQ(k.got.bitRate, k.bitRate) << k.what;
        EXPECT_EQ(k.got.quality, k.quality) << k.what;
    }
}

TEST(AACVbrConfig, BitRateRisesWithQuality)
{
    for (bool he : {false, true})
        for (uint32_t input : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 88200u, 96000u}) {
            int32_t previous = 0;
            uint32_t previousOutput = 0;
            for (int quality = 0; quality <= 127; ++quality) {
                const VbrResult r = Configure(static_cast<int16_t>(quality), input, 0, 0, 0, 0, he ? 2 : 1, he);
                ASSERT_EQ(r.status, 0) << he << " " << input << " " << quality;
                EXPECT_LE(r.output, input);
                EXPECT_GE(r.quality, 0);
                EXPECT_LE(r.quality, 127);
                // Also where the output rate moves up with the quality.
                EXPECT_GE(r.bitRate, previous) << he << " " << input << " " << quality;
                EXPECT_GE(r.output, previousOutput) << he << " " << input << " " << quality;
                previous = r.bitRate;
                previousOutput = r.output;
            }
        }
}

} // namespace
