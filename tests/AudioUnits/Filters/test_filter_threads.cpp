// The graphic equaliser renders on one thread while another switches the
// band count and changes gains: the band set reaches the kernels as one
// record and the kernels reset themselves, so the output stays finite and
// bounded (and ThreadSanitizer sees no race in this program's tsan build).
#include "TimePitchHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace tptest;

TEST(FilterThreads, BandCountSwitchAndGainChangesWhileRendering)
{
    AudioUnit unit = unittest::OpenUnit(TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('g', 'r', 'e', 'q'));
    ASSERT_NE(unit, nullptr);
    SequentialSource src;
    src.channels = {Tones(400000, 48000, {100.0, 3000.0}, 0.1), Tones(400000, 48000, {700.0}, 0.1)};
    ASSERT_EQ(Attach(unit, src), 0);
    ASSERT_EQ(Configure(unit, 48000, 2, 512), 0);

    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            SetGlobal(unit, 10000, (i & 1) != 0 ? 1.0f : 0.0f);
            for (UInt32 band = 0; band < 31; band += 3)
                SetGlobal(unit, band, float((band * 7 + i) % 40) - 20.0f);
            std::this_thread::yield();
        }
    });
    unittest::OutputBuffers b(unittest::FloatFormat(48000, 2), 512);
    double peak = 0.0;
    bool finite = true;
    for (int r = 0; r < 300; ++r) {
        AudioUnitRenderActionFlags flags = 0;
        const AudioTimeStamp ts = unittest::SampleTime(512.0 * r);
        ASSERT_EQ(AudioUnitRender(unit, &flags, &ts, 0, 512, b.list()), 0);
        for (UInt32 c = 0; c < 2; ++c)
            for (UInt32 i = 0; i < 512; ++i) {
                finite = finite && std::isfinite(b.Channel(c)[i]);
                peak = std::max(peak, double(std::fabs(b.Channel(c)[i])));
            }
    }
    done.store(true);
    control.join();
    EXPECT_TRUE(finite);
    // 20 dB per band at most over overlapping bands keeps a 0.2 peak input
    // far below this.
    EXPECT_LT(peak, 1e4);
    AudioComponentInstanceDispose(unit);
}
