// Several threads register, find, open, call and dispose components at
// once; also built in the ThreadSanitizer preset.
#include "FakeComponents.h"

#include "Utility/OvLogging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace fake;

// The threads meet on one shared component and on the log scopes, while each also registers
// entries of its own. Failures are gathered in an atomic counter and checked after the join.
TEST(ComponentThreads, RegistryAndCallsFromManyThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    Register('aufx', 'shrd', 'thrd', 1, UnitFactory);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                // Thread 1 in round 5 gets the bytes 'a', 'b', 0, 5. Thread and round both go into
                // the subtype, so no registration is a duplicate.
                const OSType subtype = 'a' << 24 | ('a' + t) << 16 | (i & 0xFF);
                if (Register('aufx', subtype, 'thrd', 1, CodecFactory) == nullptr)
                    failures.fetch_add(1);
                const AudioComponentDescription shared{'aufx', 'shrd', 'thrd', 0, 0};
                AudioComponentInstance instance = Open(AudioComponentFindNext(nullptr, &shared));
                // The value 109 is 100 plus the reset selector 9. A failed open skips the calls on
                // the missing instance.
                if (instance == nullptr || AudioUnitReset(instance, 0, 0) != 109 ||
                    AudioComponentInstanceDispose(instance) != 0)
                    failures.fetch_add(1);
                if (!LogLevelEnabled(kLogLevelError, 'thr0' + static_cast<UInt32>(t)))
                    failures.fetch_add(1);
                // The scopes repeat every 8 rounds and are the same for all threads, so lookups
                // and creation collide on purpose.
                GetLogScope('thr0' + static_cast<UInt32>(i % 8), true);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    const AudioComponentDescription all{'aufx', 0, 'thrd', 0, 0};
    // The shared component plus 4 * 50 entries makes 201.
    EXPECT_EQ(AudioComponentCount(&all), 1u + kThreads * kRounds);
}
