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

namespace {

std::vector<UInt32> gNotified;

void RecordNotification(UInt32 serverQueueID)
{
    gNotified.push_back(serverQueueID);
}

} // namespace

// A poster on another thread holds the client's message queue while it
// posts: a queue its owner has let go meanwhile lives on for the holder
// and still delivers; once the last holder lets go its ID finds nothing.
TEST(RealtimeMessenger, AHeldClientMessageQueueOutlivesItsOwner)
{
    std::shared_ptr<AQClientMessageQueue> owner = AQClientMessageQueue::Create(PlRunLoopGetCurrent());
    const UInt32 id = owner->GetOpaqueID();
    ASSERT_NE(0u, id);
    PlRunLoopAddSource(PlRunLoopGetCurrent(), owner->Source(), kPlRunLoopDefaultMode);
    std::shared_ptr<AQClientMessageQueue> held = AQClientMessageQueue::Hold(id);
    EXPECT_EQ(owner.get(), held.get());
    owner.reset();
    EXPECT_EQ(held.get(), AQClientMessageQueue::Hold(id).get());
    AQClientMessageQueue::SetNotificationHandler(RecordNotification);
    gNotified.clear();
    held->PostCallbackNotification(42);
    for (int i = 0; i < 20 && gNotified.empty(); ++i)
        PlRunLoopRunInMode(kPlRunLoopDefaultMode, 0.01, true);
    AQClientMessageQueue::SetNotificationHandler(nullptr);
    EXPECT_EQ(std::vector<UInt32>{42}, gNotified);
    PlRunLoopRemoveSource(PlRunLoopGetCurrent(), held->Source(), kPlRunLoopDefaultMode);
    held.reset();
    EXPECT_EQ(nullptr, AQClientMessageQueue::Hold(id));
    // A port's queue not made for a client is never held.
    XReceivePort port;
    EXPECT_EQ(nullptr, AQClientMessageQueue::Hold(port.QueueID()));
}
