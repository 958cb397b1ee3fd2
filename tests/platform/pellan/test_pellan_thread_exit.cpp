// A thread's run loop at the thread's end, on every system the library is
// built for: many short threads, each with a source on its run loop, end
// while another thread keeps allocating and filling memory (so that any
// storage the ending threads free is reused at once). Each run loop is torn
// down once, dropping its source, before the join returns.
#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gReleased{0};

TEST(PellanThreadExit, EachEndedThreadsRunLoopDropsItsSourcesOnce)
{
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            std::vector<void*> blocks;
            for (size_t i = 0; i < 64; ++i) {
                const size_t size = 8 * (1 + i % 16);
                void* p = std::malloc(size);
                std::memset(p, 0xA5, size);
                blocks.push_back(p);
            }
            for (void* p : blocks)
                std::free(p);
        }
    });
    constexpr int kThreads = 200;
    int dropped = 0;
    for (int t = 0; t < kThreads; ++t) {
        std::thread([] {
            PlRunLoopSourceContext context = {};
            context.info = &gReleased;
            context.release = [](const void* info) { ++*static_cast<std::atomic<int>*>(const_cast<void*>(info)); };
            context.perform = [](void*) {};
            PlRunLoopSourceRef source = PlRunLoopSourceCreate(nullptr, 0, &context);
            PlRunLoopAddSource(PlRunLoopGetCurrent(), source, kPlRunLoopDefaultMode);
            PlRelease(source);
        }).join();
        // The ended thread's run loop held the source's last reference.
        if (gReleased.load() == t + 1)
            ++dropped;
    }
    stop.store(true);
    churn.join();
    EXPECT_EQ(dropped, kThreads);
    EXPECT_EQ(gReleased.load(), kThreads);
}

} // namespace
