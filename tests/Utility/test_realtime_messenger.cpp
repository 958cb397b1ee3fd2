#include "Utility/RealtimeMessenger.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(RealtimeMessenger, PerformAsyncOnlyReportsDuplicates)
{
    RealtimeMessenger messenger;
    CountingMessage message;
    ::testing::internal::CaptureStdout();
    messenger.PerformAsync(&message);
    message.mQueued = true;
    messenger.PerformAsync(&message);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(message.mPerformed, 0);
    EXPECT_NE(out.find("RealtimeMessenger: trying to enqueue duplicate invocation on message"), std::string::npos);
    EXPECT_NE(out.find("RealtimeMessenger::PerformAsync: "), std::string::npos);
    EXPECT_EQ(out.find("RealtimeMessenger: trying", out.find("RealtimeMessenger: trying") + 1), std::string::npos);
}
