// The converter thread's client list: blocks of slots with busy bits. A
// client is stepped only while its slot holds it, never after its removal
// has returned, and a removal waits for a step of it under way; adders and
// removers from several threads while one thread scans (tsan).
#include "AudioQueue/AQConverterClientList.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AudioQueueObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct FakeClient {
    std::atomic<bool> mListed{false};
    std::atomic<int> mSteps{0};
    std::atomic<bool> mInStep{false};
    std::atomic<bool> mWork{false};
};

TEST(ConverterClients, BlocksGrowByThirtyTwoSlotsAndRefillFreedSlots)
{
    AQConverterClientList<FakeClient> list(20);
    EXPECT_EQ(32u, list.BlockCapacity());
    EXPECT_EQ(0u, list.Blocks());
    std::vector<FakeClient> clients(96); // three full blocks
    for (FakeClient& c : clients)
        EXPECT_TRUE(list.Add(&c));
    EXPECT_EQ(3u, list.Blocks());
    EXPECT_FALSE(list.Add(&clients[5]));
    FakeClient stranger;
    EXPECT_FALSE(list.Remove(&stranger, false));
    // Freed slots are used again before a new block is made.
    for (int i = 0; i < 26; ++i)
        EXPECT_TRUE(list.Remove(&clients[i], false));
    std::vector<FakeClient> more(26);
    for (FakeClient& c : more)
        EXPECT_TRUE(list.Add(&c));
    EXPECT_EQ(3u, list.Blocks());
    FakeClient one;
    EXPECT_TRUE(list.Add(&one));
    EXPECT_EQ(4u, list.Blocks());
}

TEST(ConverterClients, AScanStepsInOrderUntilOneWorksAndSkipsRemovedClients)
{
    AQConverterClientList<FakeClient> list(32);
    std::vector<FakeClient> clients(40);
    for (FakeClient& c : clients)
        list.Add(&c);
    std::vector<FakeClient*> order;
    // No client has work: one full pass over all 40.
    EXPECT_FALSE(list.Scan([&](FakeClient* c) {
        order.push_back(c);
        return false;
    }));
    EXPECT_EQ(40u, order.size());
    // The first with work ends the pass; the next pass starts over.
    FakeClient* worker = order[7];
    std::vector<FakeClient*> second;
    EXPECT_TRUE(list.Scan([&](FakeClient* c) {
        second.push_back(c);
        return c == worker;
    }));
    EXPECT_EQ(std::vector<FakeClient*>(order.begin(), order.begin() + 8), second);
    list.Remove(worker, false);
    int steps = 0;
    list.Scan([&](FakeClient* c) {
        EXPECT_NE(worker, c);
        ++steps;
        return false;
    });
    EXPECT_EQ(39, steps);
    // The scanning thread may remove the client it is stepping: its own
    // step holds the bit, so it does not wait for it.
    FakeClient* self = order[3];
    list.Scan([&](FakeClient* c) {
        if (c == self) {
            EXPECT_TRUE(list.Remove(c, true));
        }
        return false;
    });
    EXPECT_FALSE(list.Contains(self));
    EXPECT_TRUE(list.Add(self));
}

TEST(ConverterClients, RemovalsWaitForARunningStepAndAreNeverSteppedAfter)
{
    AQConverterClientList<FakeClient> list(32);
    std::mutex managerLock; // adders and removers are serialised, as in use
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    std::thread scanner([&] {
        unsigned n = 0;
        while (!done.load()) {
            const bool worked = list.Scan([&](FakeClient* c) {
                if (!c->mListed.load())
                    ++violations;
                c->mInStep.store(true);
                if (++n % 7 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (!c->mListed.load())
                    ++violations;
                c->mInStep.store(false);
                // Only a client with work counts as a unit of work, which
                // starts the pass over.
                const bool work = c->mWork.exchange(false);
                c->mSteps.fetch_add(1);
                return work;
            });
            if (!worked)
                std::this_thread::yield();
        }
    });
    constexpr int kThreads = 4;
    constexpr int kPerThread = 12; // 48 clients: two blocks
    std::vector<std::thread> workers;
    std::vector<FakeClient> clients(kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            FakeClient* mine = &clients[size_t(t) * kPerThread];
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < kPerThread; ++i) {
                    mine[i].mListed.store(true);
                    std::lock_guard<std::mutex> lock(managerLock);
                    if (!list.Add(&mine[i]))
                        ++violations;
                }
                // Every client is served while the others come and go.
                for (int i = 0; i < kPerThread; ++i) {
                    mine[i].mWork.store(true);
                    const int before = mine[i].mSteps.load();
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (mine[i].mSteps.load() == before && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::yield();
                    if (mine[i].mSteps.load() == before)
                        ++violations;
                }
                for (int i = kPerThread - 1; i >= 0; --i) {
                    {
                        std::lock_guard<std::mutex> lock(managerLock);
                        if (!list.Remove(&mine[i], false))
                            ++violations;
                    }
                    // The removal has waited for a step under way.
                    if (mine[i].mInStep.load())
                        ++violations;
                    mine[i].mListed.store(false);
                }
            }
        });
    for (std::thread& w : workers)
        w.join();
    done.store(true);
    scanner.join();
    EXPECT_EQ(0, violations.load());
    EXPECT_LE(list.Blocks(), 2u);
    int steps = 0;
    list.Scan([&](FakeClient*) {
        ++steps;
        return false;
    });
    EXPECT_EQ(0, steps);
}

// A step that throws ends the pass but gives its slot back: the next pass
// steps that client again and its removal does not wait for ever.
TEST(ConverterClients, AStepThatThrowsReleasesItsSlot)
{
    AQConverterClientList<FakeClient> list(32);
    std::vector<FakeClient> clients(3);
    for (FakeClient& c : clients)
        list.Add(&c);
    EXPECT_THROW(list.Scan([&](FakeClient* c) -> bool {
        c->mSteps.fetch_add(1);
        if (c == &clients[1])
            throw std::runtime_error("step failed");
        return false;
    }),
                 std::runtime_error);
    EXPECT_EQ(0, clients[2].mSteps.load()) << "the pass ended at the throw";
    list.Scan([](FakeClient* c) {
        c->mSteps.fetch_add(1);
        return false;
    });
    for (FakeClient& c : clients)
        ASSERT_EQ(&c == &clients[2] ? 1 : 2, c.mSteps.load()) << "client " << (&c - clients.data());
    EXPECT_TRUE(list.Remove(&clients[1], false));
}

// The converter thread with a step that throws once: the failure is logged
// and the thread goes on, still listed, stepping the queue again; the
// queue's removal returns and the thread then leaves.
std::atomic<AudioQueueObject*> gThrowingQueue{nullptr};
std::atomic<int> gThrowingSteps{0};

bool ThrowOnceStep(AudioQueueObject* queue)
{
    if (queue != gThrowingQueue.load())
        return queue->RunConverter(0);
    if (gThrowingSteps.fetch_add(1) == 0)
        throw std::runtime_error("step failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
}

TEST(ConverterThread, AThrowingStepLeavesTheThreadListedAndRunning)
{
    // Never stepped for real: the hook answers for it.
    alignas(AudioQueueObject) static unsigned char storage[sizeof(AudioQueueObject)];
    auto* queue = reinterpret_cast<AudioQueueObject*>(storage);
    gThrowingQueue.store(queue);
    AQConverterManager::SetStepHookForTesting(ThrowOnceStep);
    AQConverterManager::AddClient(queue);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gThrowingSteps.load() < 5 && std::chrono::steady_clock::now() < deadline) {
        AQConverterManager::Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without the thread the slot's bit would stay taken and the removal
    // below wait for ever.
    ASSERT_GE(gThrowingSteps.load(), 5) << "the converter thread stopped stepping after the throw";
    EXPECT_TRUE(AQConverterManager::ThreadRunning());
    AQConverterManager::RemoveClient(queue);
    const int steps = gThrowingSteps.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(steps, gThrowingSteps.load()) << "a removed queue was stepped";
    AQConverterManager::SetStepHookForTesting(nullptr);
    gThrowingQueue.store(nullptr);
}

} // namespace
