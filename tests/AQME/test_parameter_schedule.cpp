// The parameter schedule: superseding, positions within a slice, events due
// before the slice, and Clear against a render-side pass.
#include "AQME/ParameterSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Performed {
    UInt32 position;
    UInt32 id;
    Float32 value;
};

struct Recorder : ParameterSchedule::Owner {
    void Scheduler_SetParameter(const QueueTimeStamp*, const QueueTimeStamp*, UInt32 position, UInt32 id,
                                Float32 value) override
    {
        performed.push_back({position, id, value});
    }
    std::vector<Performed> performed;
};

QueueTimeStamp At(SInt64 t) { return QueueTimeStamp{t, 0, 0.0, 1, 0}; }

void Add(ParameterSchedule& s, const QueueTimeStamp* when, std::vector<ParameterSchedule::Entry> entries)
{
    s.AddEvent(ParameterSchedule::Event::Create(when, static_cast<SInt32>(entries.size()), entries.data()));
}

void Slice(ParameterSchedule& s, SInt64 start, UInt32 frames)
{
    const QueueTimeStamp slice = At(start);
    s.AddPendingEvents();
    s.PerformForSampleTimeRange(&slice, frames, start, start + frames);
}

} // namespace

TEST(ParameterSchedule, NewerValuesSupersedeQueuedOnesOfTheSameParameter)
{
    struct Case {
        const char* name;
        std::vector<std::pair<SInt64, std::vector<ParameterSchedule::Entry>>> events; // time -1: immediate
        std::vector<Performed> expected;
    };
    const std::vector<Case> cases = {
        {"two immediates", {{-1, {{1, 0.25f}}}, {-1, {{1, 0.75f}}}}, {{0, 1, 0.75f}}},
        {"1000 then 500", {{1000, {{1, 0.1f}}}, {500, {{1, 0.2f}}}}, {{250, 1, 0.2f}}},
        {"500 for 1 and 13, then 500 for 1",
         {{500, {{1, 0.1f}, {13, 0.5f}}}, {500, {{1, 0.9f}}}},
         {{250, 13, 0.5f}, {250, 1, 0.9f}}},
        {"an earlier value keeps later other parameters", {{1000, {{13, 0.3f}}}, {500, {{1, 0.2f}}}},
         {{250, 1, 0.2f}, {500, 13, 0.3f}}},
        {"an immediate cancels timed values", {{700, {{1, 0.1f}}}, {-1, {{1, 0.6f}}}}, {{0, 1, 0.6f}}},
    };
    for (const Case& c : cases) {
        Recorder r;
        ParameterSchedule s(&r, nullptr);
        for (const auto& [t, entries] : c.events) {
            const QueueTimeStamp when = At(t);
            Add(s, t < 0 ? nullptr : &when, entries);
        }
        // 2048 sample frames performed over 1024 frames: positions halve.
        s.AddPendingEvents();
        const QueueTimeStamp slice = At(0);
        s.PerformForSampleTimeRange(&slice, 1024, 0, 2048);
        ASSERT_EQ(r.performed.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(r.performed[i].id, c.expected[i].id) << c.name << " " << i;
            EXPECT_EQ(r.performed[i].value, c.expected[i].value) << c.name << " " << i;
            EXPECT_EQ(r.performed[i].position, c.expected[i].position) << c.name << " " << i;
        }
    }
}

TEST(ParameterSchedule, PositionsWithinTheSliceAndBeforeIt)
{
    Recorder r;
    ParameterSchedule s(&r, nullptr);
    const QueueTimeStamp t511 = At(511), t512 = At(512), t100 = At(100);
    Add(s, &t511, {{1, 0.5f}});
    Add(s, &t512, {{5, 0.5f}});
    Slice(s, 0, 512);
    ASSERT_EQ(r.performed.size(), 1u);
    EXPECT_EQ(r.performed[0].position, 511u);
    EXPECT_EQ(r.performed[0].id, 1u);
    // The event at 512 waits for the next slice, and lands at its start.
    Slice(s, 512, 512);
    ASSERT_EQ(r.performed.size(), 2u);
    EXPECT_EQ(r.performed[1].position, 0u);
    EXPECT_EQ(r.performed[1].id, 5u);
    // Due before the slice: the position is negative.
    Add(s, &t100, {{9, 0.5f}});
    Slice(s, 200, 512);
    ASSERT_EQ(r.performed.size(), 3u);
    EXPECT_EQ(static_cast<SInt32>(r.performed[2].position), -100);
}

TEST(ParameterSchedule, ClearWaitsForARenderPassAndAPassDuringClearDoesNothing)
{
    // The owner blocks inside a pass until Clear has been started.
    struct Blocking : ParameterSchedule::Owner {
        std::atomic<bool> inside{false}, release{false};
        int calls = 0;
        void Scheduler_SetParameter(const QueueTimeStamp*, const QueueTimeStamp*, UInt32, UInt32, Float32) override
        {
            ++calls;
            inside.store(true);
            while (!release.load())
                std::this_thread::yield();
        }
    } owner;
    ParameterSchedule s(&owner, nullptr);
    Add(s, nullptr, {{1, 0.5f}});
    const QueueTimeStamp later = At(100);
    Add(s, &later, {{5, 0.5f}});
    std::thread render([&] { Slice(s, 0, 50); });
    while (!owner.inside.load())
        std::this_thread::yield();
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        s.Clear();
        cleared.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cleared.load());
    owner.release.store(true);
    render.join();
    clearer.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(owner.calls, 1);
    // Nothing is left after Clear.
    Slice(s, 0, 512);
    EXPECT_EQ(owner.calls, 1);
    EXPECT_FALSE(s.HasTimedEvents());
}
