// The offline engine over the generic output unit: mixing, the offline
// clock, mixer buses, layouts and mix maps, render quality, ducking and the
// dynamics unit.
#include "AQMEHarness.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnitProperties.h>

#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Base/AUEffectBase.h"
#include "AudioUnits/Mixers/AUMultiChannelMixer.h"
#include "Utility/OvHostTime.h"

#include "AQME/DebugStream.h"
#include "Utility/OvDebugOutput.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <unistd.h>

using namespace aqmetest;

namespace {

// A stand-in for the late-night dynamics unit: an effect that passes its
// input through at three quarters of its level.
class StandInKernel : public AUKernelBase {
public:
    using AUKernelBase::AUKernelBase;
    void ProcessFloat32(const Float32* source, Float32* destination, UInt32 frames, UInt32 stride, bool&) override
    {
        for (UInt32 i = 0; i < frames; ++i)
            destination[size_t(i) * stride] = 0.75f * source[size_t(i) * stride];
    }
};

class StandInDynamics : public AUEffectBase {
public:
    using AUEffectBase::AUEffectBase;
    AUKernelBase* NewKernel() override { return new StandInKernel(*this); }
};

AudioComponentPlugInInterface* StandInDynamicsFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<StandInDynamics>(AUMethodLookup);
}

void RegisterStandInDynamics()
{
    static const bool done = [] {
        AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('l', 'l', 'n', 'm'),
                                       TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
        PlStringRef name = PlStringCreateWithCString(nullptr, "stand-in dynamics", kPlStringEncodingUTF8);
        AudioComponentRegister(&desc, name, 1, StandInDynamicsFactory);
        PlRelease(name);
        return true;
    }();
    (void)done;
}

std::function<Float32(UInt64, UInt32)> Noise(unsigned seed)
{
    auto values = std::make_shared<std::vector<Float32>>();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<Float32> d(-0.1f, 0.1f);
    for (int i = 0; i < 8 * 4096; ++i)
        values->push_back(d(rng));
    return [values](UInt64 frame, UInt32 ch) { return (*values)[(frame * 2 + ch) % values->size()]; };
}

UInt32 RenderQuality(SubmixGraph& g)
{
    UInt32 q = 0, size = 4;
    g.Mixer().GetProperty(kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &q, &size);
    return q;
}

} // namespace

TEST(OfflineEngine, TwoClientsSumExactlyAndEightWithinRoundingOfADoubleMix)
{
    for (int clients : {2, 8}) {
        Offline off;
        ASSERT_EQ(off.mStatus, 0);
        std::vector<std::unique_ptr<TestClient>> c;
        std::vector<std::function<Float32(UInt64, UInt32)>> signals;
        for (int i = 0; i < clients; ++i) {
            signals.push_back(Noise(unsigned(i + 1)));
            c.push_back(std::make_unique<TestClient>(signals.back()));
            ASSERT_EQ(off.Start(*c.back()), 0);
        }
        Buffers out(2, 512);
        UInt64 frame = 0;
        double worst = 0;
        for (int slice = 0; slice < 4; ++slice) {
            ASSERT_EQ(off.Render(out), 0);
            for (UInt32 ch = 0; ch < 2; ++ch)
                for (UInt32 i = 0; i < 512; ++i) {
                    double sum = 0;
                    Float32 fsum = 0;
                    for (auto& s : signals) {
                        sum += s(frame + i, ch);
                        fsum += s(frame + i, ch);
                    }
                    if (clients == 2) {
                        ASSERT_EQ(out.Channel(ch)[i], fsum) << slice << " " << ch << " " << i;
                    }
                    worst = std::max(worst, std::fabs(out.Channel(ch)[i] - sum));
                }
            frame += 512;
        }
        EXPECT_LT(worst, 8 * 0.1 * 6e-8 * clients) << clients;
        for (auto& client : c)
            EXPECT_EQ(client->mTimes.size(), 4u);
    }
}

TEST(OfflineEngine, ClockOriginIsOneHundredSecondsOfTicks)
{
    Offline off;
    ASSERT_EQ(off.mStatus, 0);
    AQMEIO_Offline* io = off.mEngine.GetOfflineIO();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->HostTimeOrigin(), static_cast<UInt64>(HostTimeBase::GetFrequency() * 100.0));
    // A sample time becomes origin + its host ticks; and back.
    AudioTimeStamp in{};
    in.mSampleTime = 44100;
    in.mFlags = kAudioTimeStampSampleTimeValid;
    AudioTimeStamp out{};
    ASSERT_EQ(io->TranslateTime(in, out), 0);
    EXPECT_EQ(out.mFlags & 7, 7u);
    EXPECT_EQ(out.mHostTime, io->HostTimeOrigin() + static_cast<UInt64>(HostTimeBase::GetFrequency()));
    AudioTimeStamp back{};
    back.mHostTime = out.mHostTime;
    back.mFlags = kAudioTimeStampHostTimeValid;
    ASSERT_EQ(io->TranslateTime(back, out), 0);
    EXPECT_EQ(out.mSampleTime, 44100.0);
    EXPECT_TRUE(io->WaitForIOCycle(8));
}

TEST(OfflineEngine, BusesAreReused)
{
    Offline off;
    TestClient a(Noise(1)), b(Noise(2)), c(Noise(3));
    ASSERT_EQ(off.Start(a), 0);
    ASSERT_EQ(off.Start(b), 0);
    EXPECT_EQ(a.Channel()->mMixerBus, 0u);
    EXPECT_EQ(b.Channel()->mMixerBus, 1u);
    off.mEngine.RemoveIOClient(&a);
    EXPECT_FALSE(a.mConnected);
    EXPECT_EQ(a.mConnector, nullptr);
    ASSERT_EQ(off.Start(c), 0);
    EXPECT_EQ(c.Channel()->mMixerBus, 0u);
    // The graph asks for no more buses (the mixer itself keeps at least its
    // initial element count).
    EXPECT_EQ(off.Graph().Mixer().BusCount(), 2u);
    // Adding a connected client again makes nothing.
    MEMixerChannel* channel = c.Channel();
    EXPECT_EQ(off.mEngine.AddIOClient(&c), 0);
    EXPECT_EQ(c.Channel(), channel);
    // Reconnecting keeps the channel object; a client that is not
    // connected is simply added.
    EXPECT_EQ(off.mEngine.ReconnectIOClient(&c), 0);
    EXPECT_EQ(c.Channel(), channel);
    EXPECT_TRUE(c.mConnected);
    EXPECT_EQ(off.mEngine.ReconnectIOClient(&a), 0);
    EXPECT_TRUE(a.mConnected);
    EXPECT_EQ(a.Channel()->mMixerBus, 2u);
}

TEST(OfflineEngine, LayoutsForMonoAndStereoAndADiagonalMapForSixChannels)
{
    Offline off;
    TestClient mono(Noise(1), 0, 1), stereo(Noise(2), 0, 2), six(Noise(3), 0, 6);
    for (TestClient* c : {&mono, &stereo, &six})
        ASSERT_EQ(off.Start(*c), 0);
    XAUMixer& mixer = off.Graph().Mixer();
    auto tagOf = [&](UInt32 bus) {
        std::vector<UInt8> bytes(256);
        UInt32 size = static_cast<UInt32>(bytes.size());
        if (mixer.GetProperty(kAudioUnitProperty_AudioChannelLayout, kAudioUnitScope_Input, bus, bytes.data(), &size) != 0)
            return 0u;
        return reinterpret_cast<AudioChannelLayout*>(bytes.data())->mChannelLayoutTag;
    };
    EXPECT_EQ(tagOf(mono.Channel()->mMixerBus), 0x640001u);
    EXPECT_EQ(tagOf(stereo.Channel()->mMixerBus), 0x650002u);
    std::vector<Float32> levels(12, -1.0f);
    UInt32 size = 12 * 4;
    ASSERT_EQ(mixer.GetProperty(kMCMProperty_MatrixLevels, kAudioUnitScope_Input, six.Channel()->mMixerBus, levels.data(),
                                &size),
              0);
    ASSERT_EQ(size, 48u);
    for (UInt32 r = 0; r < 6; ++r)
        for (UInt32 c = 0; c < 2; ++c)
            EXPECT_EQ(levels[r * 2 + c], r == c ? 1.0f : 0.0f) << r << " " << c;
    EXPECT_EQ(six.mIOFormat.mChannelsPerFrame, 6u);
    // Six channels reach two: the first two play, the rest are dropped.
    Buffers out(2, 256);
    ASSERT_EQ(off.Render(out), 0);
}

TEST(OfflineEngine, RenderQualityFollowsTheClientsConverterSettings)
{
    Offline off;
    TestClient a(Noise(1)), b(Noise(2));
    ASSERT_EQ(off.Start(a), 0);
    ASSERT_EQ(off.Start(b), 0);
    SubmixGraph& g = off.Graph();
    const UInt32 before = RenderQuality(g);
    UInt32 size = 0;
    // No settings: nothing is set.
    ASSERT_EQ(off.mEngine.AccessProcessorProperty(&a, kMEProcessor_Channel, TVX_FOURCC('q', 'c', 'h', 'g'), true, &size,
                                                  nullptr),
              0);
    EXPECT_EQ(RenderQuality(g), before);
    a.mSRCAlgorithm = TVX_FOURCC('n', 'o', 'r', 'm');
    a.mSRCRank = 2;
    a.mSRCQuality = 32;
    b.mSRCAlgorithm = TVX_FOURCC('b', 'a', 't', 's');
    b.mSRCRank = 3;
    b.mSRCQuality = 64;
    g.UpdateSRC();
    EXPECT_EQ(RenderQuality(g), 127u);
    a.mSRCAlgorithm = b.mSRCAlgorithm = 0;
    a.mSRCRank = b.mSRCRank = 0;
    a.mSRCQuality = -1;
    b.mSRCQuality = 64;
    g.UpdateSRC();
    EXPECT_EQ(RenderQuality(g), 64u);
}

TEST(OfflineEngine, DuckersKeepFullLevelAndTheOthersGetOneMinusTheLargestAmount)
{
    Offline off;
    TestClient d1(Noise(1)), d2(Noise(2)), other(Noise(3));
    for (TestClient* c : {&d1, &d2, &other})
        ASSERT_EQ(off.Start(*c), 0);
    const MEParameterEntry e1{8, 0.3f}, e2{8, 0.6f};
    ASSERT_EQ(off.mEngine.SetParameters(&d1, nullptr, 1, &e1), 0);
    ASSERT_EQ(off.mEngine.SetParameters(&d2, nullptr, 1, &e2), 0);
    EXPECT_EQ(off.mEngine.GetDevice().DuckingChannels().size(), 2u);
    // Changing a ducker's amount registers nothing more.
    ASSERT_EQ(off.mEngine.SetParameters(&d2, nullptr, 1, &e2), 0);
    EXPECT_EQ(off.mEngine.GetDevice().DuckingChannels().size(), 2u);
    Buffers out(2, 512);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_FLOAT_EQ(other.Channel()->mDuckLevel, 0.4f);
    EXPECT_EQ(d1.Channel()->mDuckLevel, 1.0f);
    EXPECT_EQ(d2.Channel()->mDuckLevel, 1.0f);
    // The stronger ducker leaves (and is stopped first): the other returns
    // to 1 - 0.3.
    off.mEngine.RemoveIOClient(&d2);
    EXPECT_FALSE(d2.mIsRunning.load());
    EXPECT_EQ(off.mEngine.GetDevice().DuckingChannels().size(), 1u);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_FLOAT_EQ(other.Channel()->mDuckLevel, 0.7f);
    off.mEngine.RemoveIOClient(&d1);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_EQ(other.Channel()->mDuckLevel, 1.0f);
}

// A ducker's amount plays within [0, 1] (NaN as no ducking), and every
// change reaches the others, between two non-zero amounts too: the other
// channel is never raised above its own level, and its mix never exceeds it.
TEST(OfflineEngine, DuckAmountsPlayWithinZeroAndOneAndEveryChangeApplies)
{
    const float nan = std::nanf(""), huge = 3.4e38f;
    const struct {
        std::vector<float> amounts;
        float level; // the other channel's duck level after the last amount
        size_t duckers;
    } cases[] = {
        {{100.0f, 1.0f}, 0.0f, 1},   {{0.5f, 1.0f}, 0.0f, 1},  {{0.5f, 0.2f}, 0.8f, 1},
        {{1.0f, 0.5f}, 0.5f, 1},     {{huge}, 0.0f, 1},        {{huge, 0.25f}, 0.75f, 1},
        {{-5.0f}, 1.0f, 0},          {{0.5f, -5.0f}, 1.0f, 0}, {{0.5f, nan}, 1.0f, 0},
        {{nan}, 1.0f, 0},            {{-huge, 0.3f}, 0.7f, 1}, {{0.3f, 0.0f}, 1.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first amount " << c.amounts[0] << ", " << c.amounts.size() << " amounts");
        Offline off;
        TestClient ducker([](UInt64, UInt32) { return 0.0f; });
        TestClient other([](UInt64 i, UInt32) { return 0.25f * float(std::sin(0.05 * double(i))); });
        ASSERT_EQ(off.Start(ducker), 0);
        ASSERT_EQ(off.Start(other), 0);
        Buffers out(2, 512);
        for (float a : c.amounts) {
            const MEParameterEntry e{8, a};
            ASSERT_EQ(off.mEngine.SetParameters(&ducker, nullptr, 1, &e), 0);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(off.Render(out), 0);
                for (float v : out.mData)
                    ASSERT_LE(std::fabs(v), 0.25f + 1e-6f);
            }
        }
        EXPECT_FLOAT_EQ(other.Channel()->mDuckLevel, c.level);
        EXPECT_EQ(ducker.Channel()->mDuckLevel, 1.0f);
        EXPECT_EQ(off.mEngine.GetDevice().DuckingChannels().size(), c.duckers);
        float peak = 0.0f;
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(off.Render(out), 0);
            for (float v : out.mData)
                peak = std::max(peak, std::fabs(v));
        }
        EXPECT_NEAR(peak, 0.25f * c.level, 0.01f);
    }
}

TEST(OfflineEngine, DynamicsUnitIsInsertedInitialisedAndDisposed)
{
    RegisterStandInDynamics();
    Offline off;
    TestClient a(Noise(1));
    ASSERT_EQ(off.Start(a), 0);
    SubmixGraph& g = off.Graph();
    ASSERT_TRUE(g.Mixer().IsInitialized());
    EXPECT_EQ(g.ProcessingChain().mNodes.size(), 1u);
    off.mEngine.SetDynamicsMode(1);
    EXPECT_EQ(g.DynamicsMode(), 1u);
    ASSERT_TRUE(g.DynamicsUnit().IsOpen());
    EXPECT_TRUE(g.DynamicsUnit().IsInitialized());
    ASSERT_EQ(g.ProcessingChain().mNodes.size(), 2u);
    EXPECT_EQ(g.ProcessingChain().mNodes.back(), &g.DynamicsUnit());
    UInt32 bypass = 1, size = 4;
    g.DynamicsUnit().GetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass, &size);
    EXPECT_EQ(bypass, 0u);
    TestClient level([](UInt64, UInt32) { return 0.5f; });
    ASSERT_EQ(off.Start(level), 0);
    off.mEngine.RemoveIOClient(&a);
    Buffers out(2, 512);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_EQ(out.Channel(1)[300], 0.375f);
    // Mode 0 keeps the unit, bypassed.
    off.mEngine.SetDynamicsMode(0);
    ASSERT_TRUE(g.DynamicsUnit().IsOpen());
    size = 4;
    g.DynamicsUnit().GetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass, &size);
    EXPECT_EQ(bypass, 1u);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_EQ(out.Channel(1)[300], 0.5f);
    off.mEngine.SetDynamicsMode(0xFFFFFFFFu);
    EXPECT_FALSE(g.DynamicsUnit().IsOpen());
    EXPECT_EQ(g.ProcessingChain().mNodes.size(), 1u);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_EQ(out.Channel(1)[300], 0.5f);
    off.mEngine.RemoveIOClient(&level);
}

TEST(OfflineEngine, SilentClientsAreZeroedAndForwardsWithoutConnectorFail)
{
    Offline off;
    TestClient quiet; // answers "no data"
    ASSERT_EQ(off.Start(quiet), 0);
    Buffers out(2, 256);
    std::fill(out.mData.begin(), out.mData.end(), 1.0f);
    ASSERT_EQ(off.Render(out), 0);
    for (Float32 v : out.mData)
        ASSERT_EQ(v, 0.0f);
    TestClient loose;
    UInt32 enabled = 7;
    EXPECT_EQ(off.mEngine.IsProcessorEnabled(&loose, kMEProcessor_EQ, &enabled), kAQMEErr_NoConnector);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(off.mEngine.AddRunningClient(&loose, false), kAQMEErr_NotConnected);
    // Channel maps only on private engines.
    EXPECT_EQ(off.mEngine.SetChannelMap(&quiet, nullptr), -1);
    EXPECT_EQ(off.mEngine.IsProcessorEnabled(&quiet, TVX_FOURCC('x', 'x', 'x', 'x'), &enabled), kAQMEErr_NoSuchProcessor);
    EXPECT_EQ(off.mEngine.AccessProcessorProperty(&quiet, kMEProcessor_EQ, 1, false, &enabled, &enabled),
              kAQMEErr_ProcessorNotOpen);
}

TEST(OfflineEngine, DebugPrintOfAnInactiveAndAnActiveDevice)
{
    char dir[] = "/tmp/aqme_printXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char* old = std::getenv("TMP");
    const std::string saved = old != nullptr ? old : "";
    setenv("TMP", dir, 1);
    const std::string path = DebugLogFilePath();
    {
        Offline off;
        off.mEngine.DebugPrint();
        TestClient a(Noise(1), 0, 1);
        ASSERT_EQ(off.Start(a), 0);
        Buffers out(2, 256);
        ASSERT_EQ(off.Render(out), 0);
        off.mEngine.DebugPrint();
    }
    // What a debug-text writer appends comes back as text.
    const SInt32 values[3] = {1, -2, 3};
    EXPECT_EQ(DebugStream::TextOf([&] { DebugString::FromIntegers(values, 3); }), "1 -2 3");
    DebugStream stream;
    EXPECT_EQ(stream.TakeText(nullptr, 0), nullptr);
    if (old != nullptr)
        setenv("TMP", saved.c_str(), 1);
    else
        unsetenv("TMP");
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    if (std::getenv("AQME_KEEP_PRINT") == nullptr) {
        std::remove(path.c_str());
        rmdir(dir);
    }
    EXPECT_NE(text.find(", uid AQOfflineRender - inactive\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MEOutputStreamClient @ "), std::string::npos) << text;
    EXPECT_NE(text.find(": Default output : 1 running clients\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AQMEIO_AU @ "), std::string::npos) << text;
    EXPECT_EQ(text.find("============================ AQMixEngine("), 0u) << text;
}

TEST(OfflineEngine, DynamicsModeReachesEnginesMadeBeforeAndAfterIt)
{
    RegisterStandInDynamics();
    Offline before;
    TestClient a(Noise(1));
    ASSERT_EQ(before.Start(a), 0);
    AQIONodeManager::SetDynamicsMode(1);
    EXPECT_EQ(before.Graph().DynamicsMode(), 1u);
    // An offline engine made while a mode is set gets its mix format after
    // the dynamics unit joined; it still initialises and renders through it.
    Offline after;
    ASSERT_EQ(after.mStatus, 0);
    EXPECT_EQ(after.Graph().DynamicsMode(), 1u);
    EXPECT_TRUE(after.Graph().DynamicsUnit().IsOpen());
    TestClient b([](UInt64, UInt32) { return 0.5f; });
    ASSERT_EQ(after.Start(b), 0);
    EXPECT_TRUE(after.Graph().DynamicsUnit().IsInitialized());
    Buffers out(2, 256);
    ASSERT_EQ(after.Render(out), 0);
    EXPECT_EQ(out.Channel(0)[128], 0.375f);
    after.mEngine.RemoveIOClient(&b);
    AQIONodeManager::SetDynamicsMode(0xFFFFFFFFu);
    EXPECT_EQ(before.Graph().DynamicsMode(), 0xFFFFFFFFu);
    EXPECT_EQ(after.Graph().DynamicsMode(), 0xFFFFFFFFu);
    before.mEngine.RemoveIOClient(&a);
}

// An engine deleted on one thread while another walks the nodes (the
// dynamics mode set, under the manager's lock): the deletion waits for the
// walk before any part of the engine goes, so the walk reaches a whole
// engine, and the engine is off the list once it is gone.
TEST(OfflineEngine, AnEngineDeletedDuringAWalkWaitsForItWhole)
{
    RegisterStandInDynamics();
    auto* doomed = new Offline;
    ASSERT_EQ(doomed->mStatus, 0);
    SubmixGraph* graph = &doomed->Graph();
    std::atomic<bool> deleted{false};
    std::thread deleter;
    {
        OvMutexLocker walk(AQIONodeManager::GetMutex());
        deleter = std::thread([&] {
            delete doomed;
            deleted.store(true);
        });
        // Time for the deleter to reach the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(deleted.load());
        // Nested in the held lock, as a walk runs.
        AQIONodeManager::SetDynamicsMode(1);
        EXPECT_EQ(graph->DynamicsMode(), 1u);
        AQIONodeManager::SetDynamicsMode(0xFFFFFFFFu);
    }
    deleter.join();
    EXPECT_TRUE(deleted.load());
    Offline after;
    AQIONodeManager::SetDynamicsMode(0);
    EXPECT_EQ(after.Graph().DynamicsMode(), 0u);
    AQIONodeManager::SetDynamicsMode(0xFFFFFFFFu);
}

TEST(OfflineEngine, AnEqualiserJoinsTheChainAndLeavesIt)
{
    Offline off;
    TestClient a(Noise(1));
    ASSERT_EQ(off.Start(a), 0);
    const size_t nodes = a.Channel()->Chain().size();
    const int restores = a.mRestores;
    EXPECT_EQ(off.mEngine.EnableProcessor(&a, kMEProcessor_EQ, true, nullptr), 0);
    UInt32 enabled = 0;
    ASSERT_EQ(off.mEngine.IsProcessorEnabled(&a, kMEProcessor_EQ, &enabled), 0);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(a.Channel()->Chain().size(), nodes + 1);
    Buffers out(2, 256);
    EXPECT_EQ(off.Render(out), 0);
    EXPECT_EQ(off.mEngine.EnableProcessor(&a, kMEProcessor_EQ, false, nullptr), 0);
    ASSERT_EQ(off.mEngine.IsProcessorEnabled(&a, kMEProcessor_EQ, &enabled), 0);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(a.Channel()->Chain().size(), nodes);
    EXPECT_EQ(a.mRestores, restores);
    // The time-pitch unit joins between its two inserts, and leaves.
    EXPECT_EQ(off.mEngine.EnableProcessor(&a, kMEProcessor_TimePitch, true, nullptr), 0);
    EXPECT_EQ(a.Channel()->Chain().size(), nodes + 3);
    EXPECT_EQ(off.Render(out), 0);
    EXPECT_EQ(off.mEngine.EnableProcessor(&a, kMEProcessor_TimePitch, false, nullptr), 0);
    EXPECT_EQ(a.Channel()->Chain().size(), nodes);
    off.mEngine.RemoveIOClient(&a);
}
