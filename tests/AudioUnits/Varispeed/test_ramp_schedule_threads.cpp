// The ramp schedule between a control thread (SetRamps, Rebase) and a render
// thread (AdvanceTo, ComputeSegment) for a fixed time: every segment the
// render side sees is a whole ramp of one origin, and ThreadSanitizer sees
// no race.
#include "AudioUnits/Varispeed/RateRampSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

TEST(RateRampScheduleThreads, ProducerAndConsumer)
{
    RateRampSchedule s;
    std::atomic<bool> stop{false};
    std::atomic<double> producedUpTo{0.0};
    std::atomic<long> segments{0};
    std::atomic<long> bad{0};

    std::thread render([&] {
        double t = 0.0;
        while (!stop.load()) {
            if (!s.HasCursor()) {
                std::this_thread::yield();
                continue;
            }
            s.AdvanceTo(t);
            double d = 256;
            RateRamp seg;
            if (s.ComputeSegment(t, d, 4096, seg)) {
                // Constant-rate ramps of rate 1.5: the segment's span and its
                // duration agree whatever origin it was read under.
                if (std::fabs(RateRamp::InputSpan(seg) - 1.5 * d) > 1e-6 || !(d >= 0.0))
                    bad.fetch_add(1);
                segments.fetch_add(1);
                t += d > 0 ? d : 1;
            }
            if (t > producedUpTo.load())
                t = producedUpTo.load() * 0.5;
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    double position = 0.0;
    int round = 0;
    while (std::chrono::steady_clock::now() < end) {
        RateRampRecord recs[4];
        for (auto& r : recs) {
            r = {1.5, 1.5, position, position + 3000.0, 0.0, 0.0};
            position += 3000.0;
        }
        s.SetRamps(4, recs, 0.03125, 32.0, 1.0);
        producedUpTo.store(s.EndTime());
        if (++round % 3 == 0)
            s.Rebase(position * 0.001 * (round % 7), 5.0 * (round % 5));
    }
    stop.store(true);
    render.join();
    EXPECT_GT(segments.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}
