#include "Utility/RealtimeMessenger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class CountingMessage : public RealtimeMessenger::Message {
public:
    void Perform() override { ++mPerformed; }
    int mPerformed = 0;
};

} // namespace

TEST(RealtimeMessenger, PortBindsToTheCurrentRunLoop)
{
    PlRunLoopSourceRef source = nullptr;
    UInt32 id = 0;
    {
        RealtimeMessenger messenger;
        id = messenger.QueueID();
        ASSERT_NE(id, 0u);
        EXPECT_EQ(OpaqueObject::ResolveOpaqueRef(&MessageQueue::sClassTag, id), messenger.Queue());
        source = messenger.Queue()->Source();
        PlRetain(source);
        EXPECT_TRUE(PlRunLoopContainsSource(PlRunLoopGetCurrent(), source, kPlRunLoopCommonModes));
        EXPECT_EQ(messenger.Queue()->RunLoop(), PlRunLoopGetCurrent());
    }
    EXPECT_FALSE(PlRunLoopContainsSource(PlRunLoopGetCurrent(), source, kPlRunLoopCommonModes));
    EXPECT_EQ(OpaqueObject::ResolveOpaqueRef(&OpaqueObject::sClassTag, id), nullptr);
    PlRelease(source);
}

TEST(RealtimeMessenger, PerformAsyncPerformsOnceAndReportsDuplicates)
{
    RealtimeMessenger messenger;
    CountingMessage message;
    ::testing::internal::CaptureStdout();
    messenger.PerformAsync(&message);
    // Still queued: the second hand-over is a duplicate.
    const bool queued = message.mQueued;
    if (queued)
        messenger.PerformAsync(&message);
    messenger.PerformQueued();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(message.mPerformed, 1);
    EXPECT_FALSE(message.mQueued);
    if (queued) {
        EXPECT_NE(out.find("RealtimeMessenger: trying to enqueue duplicate invocation on message"),
                  std::string::npos);
        EXPECT_NE(out.find("RealtimeMessenger::PerformAsync: "), std::string::npos);
    }
}

namespace {

std::atomic<int> gDeleted{0};
class SelfDeletingMessage : public RealtimeMessenger::Message {
public:
    ~SelfDeletingMessage() override { ++gDeleted; }
    void Perform() override { delete this; }
};

} // namespace

TEST(RealtimeMessenger, MessagesArePerformedOnItsOwnThread)
{
    gDeleted = 0;
    {
        RealtimeMessenger messenger;
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&] {
                for (int i = 0; i < 250; ++i)
                    messenger.PerformAsync(new SelfDeletingMessage);
            });
        for (std::thread& t : senders)
            t.join();
        // The messenger's thread performs them without being asked.
        for (int wait = 0; wait < 400 && gDeleted.load() < 1000; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(gDeleted.load(), 1000);
    }
}

// The destructor wakes the performer out of its pause and performs what is
// still queued: every message sent before it is performed once it returns.
TEST(RealtimeMessenger, EveryMessageSentBeforeTheEndIsPerformed)
{
    for (int round = 0; round < 20; ++round) {
        gDeleted = 0;
        {
            RealtimeMessenger messenger;
            std::vector<std::thread> senders;
            for (int t = 0; t < 2; ++t)
                senders.emplace_back([&] {
                    for (int i = 0; i < 50; ++i)
                        messenger.PerformAsync(new SelfDeletingMessage);
                });
            for (std::thread& t : senders)
                t.join();
        }
        EXPECT_EQ(gDeleted.load(), 100) << round;
    }
}
