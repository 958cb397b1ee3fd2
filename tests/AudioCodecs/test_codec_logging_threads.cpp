// The first formatted log lines of a process, written from several threads
// at once, share one default logger.
#include "Utility/OvLogging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(CodecLoggingThreads, FirstCallsFromManyThreadsMakeOneLogger)
{
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<Logger*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout();
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Each thread counts itself in and then spins until eight have arrived, so that the
            // first log calls overlap; without this, one thread could finish making the logger
            // before the others start.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            LogFormatted(kLogLevelWarning, 'acss', 0, __FILE__, __LINE__, __func__, "thread %d", i);
            // Each thread writes its own preallocated slot, which is read after the joins, so no
            // lock is needed.
            seen[i] = GetDefaultLogger();
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(seen[0], nullptr);
    for (Logger* logger : seen)
        EXPECT_EQ(logger, seen[0]);
    // The newline in the search text checks that the number ends its line.
    for (int i = 0; i < kThreads; ++i)
        EXPECT_NE(out.find("thread " + std::to_string(i) + "\n"), std::string::npos) << out;
}
