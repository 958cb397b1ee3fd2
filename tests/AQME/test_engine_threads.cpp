// The device engine under concurrent use: eight threads connect, start,
// change parameters, stop and disconnect their clients while the simulated
// device runs on its own clock.
#include "AQMEHarness.h"

#include <atomic>
#include <thread>

using namespace aqmetest;

TEST(EngineThreads, ConnectStartStopDisconnectFromEightThreadsWhileTheDeviceRuns)
{
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    PlStringRef uid = PlStringCreateWithCString(nullptr, "{tvx-sim-threads}", kPlStringEncodingUTF8);
    AQMixEngine* engine = AQIONodeManager::FindOrCreateEngine(uid);
    ASSERT_NE(engine, nullptr);
    // One client keeps the device running throughout.
    TestClient keeper([](UInt64, UInt32) { return 0.125f; });
    ASSERT_EQ(engine->AddIOClient(&keeper), 0);
    ASSERT_EQ(engine->AddRunningClient(&keeper, true), 0);

    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    // A reader of the keeper's anchor, which the render thread writes.
    std::thread reader([&] {
        while (!done.load()) {
            QueueTimeStamp t{1000, 0, 0.0, 1, 0};
            keeper.mTimestampGenerator.CompleteIONodeTimeStamp(t, 0.0f);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            TestClient c([t](UInt64 n, UInt32) { return 0.01f * static_cast<Float32>((n + t) % 7); }, t % 2 ? 44100 : 0);
            for (int i = 0; i < 6; ++i) {
                if (engine->AddIOClient(&c) != 0) {
                    ++failures;
                    continue;
                }
                const MEParameterEntry volume[2] = {{4, 0.01f}, {1, 0.5f}};
                engine->SetParameters(&c, nullptr, 2, volume);
                if (engine->AddRunningClient(&c, i % 2 == 0) != 0)
                    ++failures;
                const MEParameterEntry duck{8, (i % 3) * 0.25f};
                engine->SetParameters(&c, nullptr, 1, &duck);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                engine->ClearScheduledParameters(&c);
                engine->RemoveRunningClient(&c, i % 2 == 1);
                engine->RemoveIOClient(&c);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    done.store(true);
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(keeper.mDequeues.load(), 0);
    engine->RemoveIOClient(&keeper);
    EXPECT_FALSE(SimHasRunningStream(0));
    AQIONodeManager::ReleaseEngine(engine);
    PlRelease(uid);
    SimSetClockMode(SimClockMode::LockStep);
}
