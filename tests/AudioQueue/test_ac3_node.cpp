// The AC-3 pass-through node on a simulated endpoint that takes AC-3 bursts
// at 48 kHz in exclusive mode: the formats it hands its client, the claim
// of the device, the device cycles that the client fills, and a device
// that never cycles.
#include "AC3Receiver.h"
#include "AudioQueue/AQAC3IONode.h"
#include "Utility/OvLogging.h"

#include <gtest/gtest.h>

#include <ksmedia.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr GUID kPassThroughGuid = {0x7a7a0002, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr UInt32 kPassThroughProperty = TVX_FOURCC('o', 'i', 'n', 'k');

// A client that fills what it is asked with a counting pattern and can
// report the end of its stream.
class FakeClient : public AQIONodeClient {
public:
    void GetProposedIOFormat(AudioStreamBasicDescription&, UInt32) override {}
    const OvAudioChannelLayout& GetIOChannelLayout() override { return mLayout; }
    UInt32 GetCreationFlags() override { return 1; }
    const UInt64* GetChannelAssignments() override { return &mAssignments; }
    UInt32 DequeueOutput(const QueueTimeStamp& t, UInt32 frames, AudioBufferList* data, bool) override
    {
        mFramesAsked.push_back(frames);
        mTimes.push_back(t);
        mBytesGiven.push_back(data->mBuffers[0].mDataByteSize);
        return mEndOfStream ? 0x200 : 0;
    }
    bool EnqueueInput(const QueueTimeStamp&, UInt32, const AudioBufferList*) override { return false; }
    void HardwareFormatChanged(UInt32, UInt32) override {}
    void CheckConnectionAndIOFormats() override {}
    void RestoreParameters(AQIONode*) override {}

    OvAudioChannelLayout mLayout;
    UInt64 mAssignments = 0;
    bool mEndOfStream = false;
    std::vector<UInt32> mFramesAsked;
    std::vector<UInt32> mBytesGiven;
    std::vector<QueueTimeStamp> mTimes;
};

class AC3NodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        mIndex = ac3test::AddReceiver(u"{0.0.0.00000000}.{ac3-receiver}", kPassThroughGuid);
        mUID = PlStringCreateWithCString(nullptr, "{7A7A0002-1234-5678-0102-030405060709}", kPlStringEncodingUTF8);
    }
    void TearDown() override { PlRelease(mUID); }
    // A node on the receiver, the device selected and the client added.
    std::unique_ptr<AQAC3IONode> OpenNode(AQIONodeClient& client)
    {
        OSStatus status = 1;
        auto node = std::make_unique<AQAC3IONode>(mUID, status, 48000.0);
        EXPECT_EQ(0, status);
        EXPECT_EQ(0, node->SelectAC3PassthroughDevice(mUID, 48000.0));
        EXPECT_EQ(0, node->AddIOClient(&client));
        return node;
    }
    size_t mIndex = 0;
    PlStringRef mUID = nullptr;
};

TEST_F(AC3NodeTest, TheClientGetsThePCMFormOfTheBurstsAndTheDeviceIsClaimedAndReleased)
{
    const AudioStreamBasicDescription bursts{48000, TVX_FOURCC('c', 'a', 'c', '3'), 0x40 | 0x8, 6144, 1536, 0, 2, 16, 0};
    const AudioStreamBasicDescription pcm = AC3PassthroughPCMForm(bursts);
    EXPECT_EQ(kAudioFormatLinearPCM, pcm.mFormatID);
    EXPECT_EQ(4u, pcm.mBytesPerPacket);
    EXPECT_EQ(4u, pcm.mBytesPerFrame);
    EXPECT_EQ(1u, pcm.mFramesPerPacket);
    EXPECT_EQ(0x8u, pcm.mFormatFlags);
    // No AC-3 decoder component in this program.
    EXPECT_TRUE(AC3PassthroughDecoderMissing());

    OSStatus status = 1;
    auto node = std::make_unique<AQAC3IONode>(mUID, status, 48000.0);
    ASSERT_EQ(0, status);
    const LogScope* scope = GetLogScope(TVX_FOURCC('a', 'q', 'c', '3'), false);
    ASSERT_NE(nullptr, scope);
    EXPECT_STREQ("AQAC3", scope->mName);
    EXPECT_EQ(kAQMEErr_NoDevice, node->SelectAC3PassthroughDevice(nullptr, 48000.0));
    ASSERT_EQ(0, node->SelectAC3PassthroughDevice(mUID, 48000.0));
    UInt8 claimed = 0;
    UInt32 size = 1;
    XAudioUnit* unit = node->GetIOUnit(nullptr)->GetXAudioUnit();
    ASSERT_EQ(0, unit->GetProperty(kPassThroughProperty, kAudioUnitScope_Global, 0, &claimed, &size));
    EXPECT_EQ(1, claimed);

    FakeClient client;
    ASSERT_EQ(0, node->AddIOClient(&client));
    EXPECT_TRUE(client.mConnected);
    EXPECT_EQ(kAudioFormatLinearPCM, client.mIOFormat.mFormatID);
    EXPECT_EQ(4u, client.mIOFormat.mBytesPerFrame);
    EXPECT_EQ(48000.0, client.mIOFormat.mSampleRate);
    // A second add changes nothing.
    client.mIOFormat.mSampleRate = 1;
    ASSERT_EQ(0, node->AddIOClient(&client));
    EXPECT_EQ(1.0, client.mIOFormat.mSampleRate);
    EXPECT_EQ(4u, node->GetStreamUsage(&client));
    EXPECT_EQ(kAQMEErr_NoSuchProcessor, node->EnableProcessor(&client, TVX_FOURCC('t', 'm', 'p', 't'), true, nullptr));

    // Destroying the node lets the device go ('oink' set to 0, as its
    // trace line in the 'aqc3' scope tells); a fresh unit on the device
    // can claim it.
    node->RemoveIOClient(&client);
    EXPECT_FALSE(client.mConnected);
    LogScope* trace = GetLogScope(TVX_FOURCC('a', 'q', 'c', '3'), false);
    const SInt32 level = trace->mLevel;
    trace->mLevel = kLogLevelDetails;
    testing::internal::CaptureStdout();
    node.reset();
    const std::string lines = testing::internal::GetCapturedStdout();
    trace->mLevel = level;
    EXPECT_NE(std::string::npos, lines.find("UnHogAC3Passthrough err : 0")) << lines;
    OSStatus again = 1;
    AQAC3IONode other(mUID, again, 48000.0);
    ASSERT_EQ(0, again);
    EXPECT_EQ(0, other.SelectAC3PassthroughDevice(mUID, 48000.0));
}

TEST_F(AC3NodeTest, ACycleWithoutFramesAsksForTheBufferAndTheEndOfStreamWithoutHostTimeIsOne)
{
    FakeClient client;
    std::unique_ptr<AQAC3IONode> owned = OpenNode(client);
    AQAC3IONode& node = *owned;
    std::vector<UInt8> buffer(6144, 0);
    AudioBufferList list{1, {{2, 6144, buffer.data()}}};
    AudioTimeStamp t{};
    t.mSampleTime = 3072;
    t.mFlags = kAudioTimeStampSampleTimeValid;
    client.mEndOfStream = true;
    EXPECT_EQ(1u, node.IO_PerformOutput(0, &list, &t));
    ASSERT_EQ(1u, client.mFramesAsked.size());
    EXPECT_EQ(1536u, client.mFramesAsked[0]);
    EXPECT_EQ(6144u, client.mBytesGiven[0]);
    EXPECT_EQ(3072, client.mTimes[0].mSampleTime);
    EXPECT_EQ(1u, client.mEndOfStreamHostTime.load());
    EXPECT_TRUE(client.mPulled.load());
    node.RemoveIOClient(&client);
}

TEST_F(AC3NodeTest, ADeviceThatNeverCyclesFailsTheStartAndLeavesTheClientStopped)
{
    FakeClient client;
    std::unique_ptr<AQAC3IONode> owned = OpenNode(client);
    AQAC3IONode& node = *owned;
    // Lock-step: the clock never moves, so no cycle comes.
    AQMEIO_Base::SetStartTimeoutForTesting(50000000ull);
    EXPECT_EQ(kAQMEErr_CannotStart, node.AddRunningClient(&client, true));
    AQMEIO_Base::SetStartTimeoutForTesting(15000000000ull);
    EXPECT_FALSE(client.mIsRunning.load());
    node.RemoveIOClient(&client);
}

AudioComponentPlugInInterface* NoInstances(const AudioComponentDescription*)
{
    return nullptr;
}

// Last in this program: a registered component cannot be taken back.
TEST_F(AC3NodeTest, WithAnAC3DecoderRegisteredTheClientGetsTheBursts)
{
    // This program has no codecs: the PCM form first (as above), then a
    // decoder component registered and looked up again.
    AC3PassthroughForgetDecoderCheck();
    ASSERT_TRUE(AC3PassthroughDecoderMissing());
    const AudioComponentDescription d{TVX_FOURCC('a', 'c', 'd', 'c'), TVX_FOURCC('p', 'a', 'c', '3'),
                                      TVX_FOURCC('t', 'e', 's', 't'), 0, 0};
    ASSERT_NE(nullptr, AudioComponentRegister(&d, PLSTR("Test AC-3 bursts"), 1, NoInstances));
    // The answer is kept until asked to look again.
    EXPECT_TRUE(AC3PassthroughDecoderMissing());
    AC3PassthroughForgetDecoderCheck();
    EXPECT_FALSE(AC3PassthroughDecoderMissing());

    FakeClient client;
    std::unique_ptr<AQAC3IONode> owned = OpenNode(client);
    AQAC3IONode& node = *owned;
    const AudioStreamBasicDescription& f = client.mIOFormat;
    EXPECT_EQ(TVX_FOURCC('c', 'a', 'c', '3'), f.mFormatID);
    EXPECT_EQ(6144u, f.mBytesPerPacket);
    EXPECT_EQ(1536u, f.mFramesPerPacket);
    EXPECT_EQ(2u, f.mChannelsPerFrame);
    EXPECT_EQ(0u, f.mFormatFlags & 0x40);
    node.RemoveIOClient(&client);
}

} // namespace
