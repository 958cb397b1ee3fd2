// The device engine over the simulated endpoint in lock-step: starting and
// stopping the device with its clients, waits, what reaches the endpoint,
// format changes, the output-unit choice, shared engines and loudness.
#include "AQMEHarness.h"

#include <Tonivex/AudioFormat.h>

#include "ToolSupport.h"
#include "OvServices/SampleRateConversion/SrcTestSupport.h"

#include <cstdio>
#include <unistd.h>

using namespace aqmetest;

namespace {

// The simulated device's name for the engines (made once, kept).
PlStringRef SimUid()
{
    static PlStringRef* uid = new PlStringRef(PlStringCreateWithCString(nullptr, "{tvx-sim-0}", kPlStringEncodingUTF8));
    return *uid;
}

std::function<Float32(UInt64, UInt32)> Sine(double frequency, double rate, Float32 amplitude)
{
    return [=](UInt64 n, UInt32) { return amplitude * static_cast<Float32>(std::sin(2 * M_PI * frequency * n / rate)); };
}

class DeviceEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        mEngine = AQIONodeManager::FindOrCreateEngine(SimUid());
        ASSERT_NE(mEngine, nullptr);
    }
    void TearDown() override
    {
        if (mEngine != nullptr)
            WhileStepping([this] {
                for (TestClient* c : mClients)
                    mEngine->RemoveIOClient(c);
                AQIONodeManager::ReleaseEngine(mEngine);
                return 0;
            });
        AQMEIO_Base::SetStartTimeoutForTesting(15000000000ull);
    }
    OSStatus Start(TestClient& c, bool wait = true)
    {
        if (std::find(mClients.begin(), mClients.end(), &c) == mClients.end())
            mClients.push_back(&c);
        const OSStatus s = mEngine->AddIOClient(&c);
        if (s != 0)
            return s;
        return WhileStepping([&] { return mEngine->AddRunningClient(&c, wait); });
    }
    void Stop(TestClient& c, bool wait = true)
    {
        WhileStepping([&] {
            mEngine->RemoveRunningClient(&c, wait);
            return 0;
        });
    }
    AQMEIO_Base* IO() { return mEngine->GetIOUnit(nullptr); }
    // Clients live until the engine has let them go.
    template <typename... Args>
    TestClient& Make(Args&&... args)
    {
        mOwned.push_back(std::make_unique<TestClient>(std::forward<Args>(args)...));
        return *mOwned.back();
    }

    AQMixEngine* mEngine = nullptr;
    std::vector<TestClient*> mClients;
    std::vector<std::unique_ptr<TestClient>> mOwned;
};

// An I/O object whose device reports no sample rate.
class ZeroRateIO : public AQMEIO_Base {
public:
    ZeroRateIO() : AQMEIO_Base(nullptr) {}
    SInt32 GetCurrentIOBufferFrameSize() override { return 512; }
    bool IsRunning() override { return false; }
    UInt32 GetLatencySamples(bool) override { return 0; }
    UInt32 GetNumberChannels(bool) override { return 2; }
    OSStatus GetIOFormat(UInt32, AudioStreamBasicDescription& f, OvAudioChannelLayout&, UInt32& tag) override
    {
        f = FloatNI(0, 2);
        tag = 0;
        return 0;
    }
    OSStatus GetCurrentTime(AudioTimeStamp&) override { return -4; }
    OSStatus TranslateTime(const AudioTimeStamp&, AudioTimeStamp&) override { return -4; }
    OSStatus GetNearestStartTime(AudioTimeStamp&, UInt32) override { return -4; }
    SInt32 GetMaxIOBufferFrameSize() override { return 4096; }
    XAudioUnit* GetXAudioUnit() override { return nullptr; }
    OSStatus SetIOFormat(UInt32, const AudioStreamBasicDescription&) override { return 0; }
    OSStatus SetIOClient(AQMEIO_IOClient*, UInt32) override { return 0; }
    void ClearIOClient(AQMEIO_IOClient*, bool) override {}
    void Print(FILE*) override {}
    OSStatus StartIO() override { return 0; }
    OSStatus StopIO() override { return 0; }
};

std::vector<float> EndpointChannel(UInt32 channel)
{
    const SimCapture c = SimGetCapture(0);
    const auto* f = reinterpret_cast<const float*>(c.bytes.data());
    std::vector<float> out(c.bytes.size() / 8);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = f[2 * i + channel];
    return out;
}

} // namespace

TEST_F(DeviceEngine, FirstClientStartsTheDeviceASecondWaitsAndTheLastStopsIt)
{
    TestClient& a = Make(Sine(1000, 48000, 0.25f));
    TestClient& b = Make(Sine(500, 48000, 0.25f));
    ASSERT_EQ(Start(a), 0);
    EXPECT_TRUE(a.mPulled.load());
    EXPECT_GT(a.mDequeues.load(), 0);
    // The first cycle is the priming render; the stream starts after it.
    EXPECT_TRUE(SimWaitForRunningStream(0, 3000));
    EXPECT_TRUE(a.Channel()->mConnected);
    const UInt32 cycles = IO()->GetIOCycleCount();
    ASSERT_EQ(Start(b), 0);
    EXPECT_GT(IO()->GetIOCycleCount(), cycles);
    EXPECT_TRUE(b.mPulled.load());
    EXPECT_EQ(IO()->RunningClientCount(), 1u); // one stream client
    // Stopping one of two: the device runs on, the channel is disconnected.
    Stop(b);
    EXPECT_FALSE(b.mIsRunning.load());
    EXPECT_FALSE(b.Channel()->mConnected);
    EXPECT_TRUE(SimHasRunningStream(0));
    // Stopping the last stops the device.
    Stop(a);
    EXPECT_FALSE(a.Channel()->mConnected);
    EXPECT_FALSE(SimHasRunningStream(0));
    EXPECT_FALSE(IO()->IsRunning());
    EXPECT_EQ(IO()->RunningClientCount(), 0u);
    // A stopped client can start again.
    ASSERT_EQ(Start(a), 0);
    EXPECT_TRUE(SimWaitForRunningStream(0, 3000));
}

TEST_F(DeviceEngine, ADeviceThatNeverCyclesFailsTheStart)
{
    AQMEIO_Base::SetStartTimeoutForTesting(100000000ull);
    SimSetCallDelay(0, SimCall::Initialize, 600);
    TestClient& a = Make(Sine(1000, 48000, 0.25f));
    EXPECT_EQ(Start(a), kAQMEErr_CannotStart);
    SimSetCallDelay(0, SimCall::Initialize, 0);
    EXPECT_FALSE(a.mIsRunning.load());
    EXPECT_EQ(IO()->RunningClientCount(), 0u);
    EXPECT_FALSE(a.Channel()->mConnected);
}

TEST(DeviceIO, OneBufferWaitOnADeviceWithoutRateTimesOutAfter150ms)
{
    ZeroRateIO io;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(io.WaitForIOCycle(8));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 2000);
}

TEST_F(DeviceEngine, The44kClientsMixReachesThe48kEndpointAsSoxWouldResampleIt)
{
    TestClient& a = Make(Sine(440, 44100, 0.25f), 44100);
    TestClient& b = Make(Sine(1000, 44100, 0.125f), 44100);
    ASSERT_EQ(Start(a), 0);
    ASSERT_EQ(Start(b), 0);
    EXPECT_EQ(a.mIOFormat.mSampleRate, 44100.0);
    EXPECT_EQ(a.mIOFormat.mChannelsPerFrame, 2u);
    EXPECT_EQ(a.mIOFormat.mFormatFlags, 41u);
    SimClearCapture(0);
    ASSERT_TRUE(SimStep(100));
    const std::vector<float> x = EndpointChannel(0);
    ASSERT_GE(x.size(), 100u * 480);
    const size_t from = 4800, to = x.size() - 480;
    const srctest::Fit fit = srctest::FitTones(x, 48000, {440, 1000}, from, to);
    EXPECT_NEAR(fit.amplitudes[0], 0.25, 0.0025);
    EXPECT_NEAR(fit.amplitudes[1], 0.125, 0.00125);
    EXPECT_LT(fit.ResidualDb(), -60.0);
    TVX_SKIP_UNLESS_TOOLS("sox");
    // sox resamples the same 44.1 kHz mix; both fits must agree.
    std::vector<float> mix(44100);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = a.mSignal(i, 0) + b.mSignal(i, 0);
    char in[] = "/tmp/aqme_mixXXXXXX";
    const int fd = mkstemp(in);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, mix.data(), mix.size() * 4), ssize_t(mix.size() * 4));
    close(fd);
    std::vector<uint8_t> out;
    const std::string cmd = std::string("sox -t raw -e floating-point -b 32 -r 44100 -c 1 ") + in +
                            " -t raw -e floating-point -b 32 -r 48000 -c 1 - rate -v 2>/dev/null";
    ASSERT_TRUE(tvxtools::RunTool(cmd, &out));
    std::remove(in);
    std::vector<float> y(out.size() / 4);
    std::memcpy(y.data(), out.data(), y.size() * 4);
    ASSERT_GT(y.size(), 40000u);
    const srctest::Fit peer = srctest::FitTones(y, 48000, {440, 1000}, 4800, y.size() - 4800);
    EXPECT_NEAR(fit.amplitudes[0], peer.amplitudes[0], 0.001);
    EXPECT_NEAR(fit.amplitudes[1], peer.amplitudes[1], 0.001);
}

TEST_F(DeviceEngine, RefreshingUnchangedFormatsCallsNoClient)
{
    TestClient& a = Make(Sine(1000, 48000, 0.25f));
    ASSERT_EQ(Start(a), 0);
    WhileStepping([&] {
        mEngine->GetDevice().IO_AdaptToDevice(7);
        return 0;
    });
    EXPECT_TRUE(a.FormatChanges().empty());
    EXPECT_EQ(mEngine->GetDevice().OutputStreams().size(), 1u);
}

TEST_F(DeviceEngine, DeviceChangeNotificationReachesClientsAndAudioKeepsFlowing)
{
    TestClient& a = Make(Sine(1000, 48000, 0.25f));
    ASSERT_EQ(Start(a), 0);
    EXPECT_EQ(IO()->Sanitizer().mSampleRate, 48000.0);
    auto peakAtEndpoint = [] {
        SimClearCapture(0);
        EXPECT_TRUE(SimStep(10));
        float peak = 0;
        for (float v : EndpointChannel(0))
            peak = std::max(peak, std::fabs(v));
        return peak;
    };
    // The endpoint's mix format changes to 44.1 kHz: the output unit's own
    // converter absorbs it, no client hears of it, audio keeps flowing.
    const GUID kFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    const std::vector<uint8_t> f44 = SimWaveFormatExtensible(kFloat, 2, 44100, 32, 32, 3);
    WhileStepping([&] {
        SimInjectFormatChange(0, SimFormatChangeReport::SessionDisconnected, f44);
        return 0;
    });
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    EXPECT_GT(peakAtEndpoint(), 0.2f);
    EXPECT_TRUE(a.FormatChanges().empty());
    ASSERT_EQ(IO()->GetDeviceSampleRate(), 44100.0);
    // Told that the device changed, the engine adapts and tells the client;
    // the time line now projects at the new rate.
    const UInt32 generation = IO()->Generation();
    WhileStepping([&] {
        IO()->NotifyDeviceChanged();
        return 0;
    });
    const auto changes = a.FormatChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, generation + 1);
    EXPECT_EQ(changes[0].second, 1u | 8u);
    EXPECT_EQ(IO()->Sanitizer().mSampleRate, 44100.0);
    EXPECT_EQ(mEngine->GetDevice().DeviceSampleRate(), 44100.0);
    EXPECT_EQ(mEngine->GetDevice().OutputStreams()[0]->ClientFormat().mSampleRate, 44100.0);
    EXPECT_GT(peakAtEndpoint(), 0.2f);
}

TEST_F(DeviceEngine, SharedEnginesAndStreamRouting)
{
    AQMixEngine* again = AQIONodeManager::FindOrCreateEngine(SimUid());
    EXPECT_EQ(again, mEngine);
    EXPECT_EQ(AQIONodeManager::Instance().EngineUseCount(mEngine), 2u);
    AQIONodeManager::ReleaseEngine(again);
    EXPECT_EQ(AQIONodeManager::Instance().EngineUseCount(mEngine), 1u);
    EXPECT_EQ(AQIONodeManager::FindOrCreateEngine(nullptr), nullptr);
    // A usage the device does not offer lands on the default output.
    TestClient& vio = Make(Sine(1000, 48000, 0.25f));
    vio.mFlags = 8;
    EXPECT_EQ(mEngine->GetStreamUsage(&vio), 15u);
    mClients.push_back(&vio);
    ASSERT_EQ(mEngine->AddIOClient(&vio), 0);
    ASSERT_NE(vio.mConnector, nullptr);
    EXPECT_EQ(vio.mConnector->GetStreamClient()->Usage(), 1u);
    EXPECT_EQ(mEngine->GetDevice().OutputStreams().size(), 1u);
    // An input client lands on the default input and cannot start here.
    TestClient& input = Make();
    input.mIsInput = true;
    input.mFlags = 128;
    mClients.push_back(&input);
    ASSERT_EQ(mEngine->AddIOClient(&input), 0);
    ASSERT_EQ(mEngine->GetDevice().InputStreams().size(), 1u);
    EXPECT_EQ(mEngine->GetDevice().InputStreams()[0]->Usage(), 65u);
    // Its dispatcher connects it, but the Windows I/O object offers no
    // input format: it cannot start.
    ASSERT_NE(input.mConnector, nullptr);
    EXPECT_EQ(mEngine->AddRunningClient(&input, false), kAQMEErr_InvalidFormat);
    mEngine->RemoveIOClient(&input);
    std::vector<AQIONodeClient*> left;
    mEngine->GetDevice().InputStreams()[0]->GetClients(left);
    EXPECT_TRUE(left.empty());
}

TEST(OutputUnitChoice, WindowsVersionAndProcessorPickTheUnit)
{
    const OSType wasapi = TVX_FOURCC('a', 'h', 'l', 'w'), ds = TVX_FOURCC('a', 'h', 'a', 'l');
    struct Case {
        UInt32 platform, major, minor;
        UInt16 arch;
        OSType expected;
    };
    for (const Case& c : {Case{2, 5, 1, 0, ds}, Case{2, 5, 2, 9, ds}, Case{2, 6, 0, 0, wasapi}, Case{2, 6, 0, 9, ds},
                          Case{2, 6, 1, 9, wasapi}, Case{2, 6, 1, 0, wasapi}, Case{2, 10, 0, 9, wasapi},
                          Case{1, 6, 1, 0, ds}})
        EXPECT_EQ(AQMEIOManager::ChooseOutputSubtype(c.platform, c.major, c.minor, c.arch), c.expected)
            << c.platform << " " << c.major << "." << c.minor << " arch " << c.arch;
}

TEST_F(DeviceEngine, LoudnessSwitchReachesEveryChannel)
{
    TestClient& a = Make(Sine(1000, 48000, 0.25f));
    TestClient& b = Make(Sine(500, 48000, 0.25f));
    ASSERT_EQ(Start(a), 0);
    ASSERT_EQ(Start(b), 0);
    // Programme loudness -26 LUFS, true peak -10 dBTP: normalisation to -16
    // gives +9 dB (the peak limit).
    PlDictionaryRef info = MainLoudnessInfo(-26.0f, -10.0f);
    for (TestClient* c : {&a, &b}) {
        MELoudnessRecord record{QueueTimeStamp{}, info, 0};
        UInt32 size = sizeof(record);
        ASSERT_EQ(mEngine->AccessProcessorProperty(c, kMEProcessor_Channel, TVX_FOURCC('l', 'o', 'u', 'd'), true, &size,
                                                   &record),
                  0);
    }
    PlRelease(info);
    ASSERT_TRUE(SimStep(3));
    EXPECT_EQ(a.Channel()->Stage(5).mGain, 1.0f);
    const UInt32 on = 1;
    ASSERT_EQ(AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 4, &on), 0);
    EXPECT_TRUE(AQIONodeManager::IsTovelleEnabled());
    ASSERT_TRUE(SimStep(3));
    for (TestClient* c : {&a, &b})
        EXPECT_NEAR(c->Channel()->Stage(5).mGain, std::pow(10.0, 9.0 / 20), 1e-3);
    const UInt32 off = 0;
    ASSERT_EQ(AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 4, &off), 0);
    ASSERT_TRUE(SimStep(3));
    EXPECT_EQ(b.Channel()->Stage(5).mGain, 1.0f);
}

TEST_F(DeviceEngine, ChannelMapsOnlyOnPrivateEnginesAndRouteChangeRestarts)
{
    std::vector<SInt32> map = {1, 0};
    PlDataRef data = PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(map.data()), 8);
    TestClient& a = Make(Sine(1000, 48000, 0.25f));
    EXPECT_EQ(mEngine->SetChannelMap(&a, data), -1);
    ASSERT_EQ(Start(a), 0);
    // The route changed underneath: the running device is started again.
    const UInt32 cycles = IO()->GetIOCycleCount();
    WhileStepping([&] {
        mEngine->RestartIOFollowingRouteChange();
        return 0;
    });
    EXPECT_GT(IO()->GetIOCycleCount(), cycles);
    EXPECT_TRUE(SimWaitForRunningStream(0, 3000));
    Stop(a);
    // A private engine of its own for the same device takes a map.
    auto* own = new AQMixEngine(SimUid(), true);
    ASSERT_EQ(own->InitPhase2(), 0);
    EXPECT_EQ(own->SetChannelMap(&a, data), 0);
    std::vector<SInt32> bad = {5, 0};
    PlDataRef badData = PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(bad.data()), 8);
    EXPECT_NE(own->SetChannelMap(&a, badData), 0);
    delete own;
    PlRelease(data);
    PlRelease(badData);
}

TEST(DeviceEngineSixChannels, AStereo44kClientOnASixChannel48kDeviceGetsA44kStereoFloatFormat)
{
    ASSERT_TRUE(SimReset());
    SimEndpointConfig six = SimDefaultEndpointConfig();
    six.id = u"{0.0.0.00000000}.{six}";
    const GUID kFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    six.mixFormat = SimWaveFormatExtensible(kFloat, 6, 48000, 32, 32, 0x3F);
    SimSetDefaultEndpoint(SimAddEndpoint(six));
    PlStringRef uid = PlStringCreateWithCString(nullptr, "{six}", kPlStringEncodingUTF8);
    AQMixEngine* engine = AQIONodeManager::FindOrCreateEngine(uid);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetDevice().OutputStreams()[0]->ClientFormat().mChannelsPerFrame, 6u);
    TestClient a(Sine(1000, 44100, 0.25f), 44100, 2);
    ASSERT_EQ(engine->AddIOClient(&a), 0);
    EXPECT_EQ(a.mIOFormat.mSampleRate, 44100.0);
    EXPECT_EQ(a.mIOFormat.mChannelsPerFrame, 2u);
    EXPECT_EQ(a.mIOFormat.mFormatFlags, 41u);
    EXPECT_EQ(a.mIOFormat.mBytesPerFrame, 4u);
    ASSERT_EQ(WhileStepping([&] { return engine->AddRunningClient(&a, true); }), 0);
    EXPECT_TRUE(a.mPulled.load());
    WhileStepping([&] {
        engine->RemoveIOClient(&a);
        AQIONodeManager::ReleaseEngine(engine);
        return 0;
    });
    PlRelease(uid);
}

// A running client that is connected again (as after a format change of
// its device) keeps the device running: no stream is stopped, dropping
// what the device held, and none is opened and primed anew.
TEST_F(DeviceEngine, ReconnectingTheOnlyRunningClientKeepsTheDeviceRunning)
{
    TestClient& a = Make([](UInt64, UInt32) { return 0.25f; });
    ASSERT_EQ(Start(a), 0);
    ASSERT_TRUE(SimStep(3));
    const unsigned opened = SimInitializeCalls(0);
    ASSERT_EQ(0, WhileStepping([&] { return mEngine->ReconnectIOClient(&a); }));
    EXPECT_FALSE(a.mIsRunning.load());
    EXPECT_TRUE(SimHasRunningStream(0));
    ASSERT_EQ(0, WhileStepping([&] { return mEngine->AddRunningClient(&a, true); }));
    ASSERT_TRUE(SimStep(4));
    EXPECT_EQ(opened, SimInitializeCalls(0));
    const SimCapture capture = SimGetCapture(0);
    EXPECT_EQ(1u, capture.streams.size());
    EXPECT_EQ(0u, capture.streams.empty() ? 1 : capture.streams[0].droppedFrames);
    const std::vector<float> left = EndpointChannel(0);
    ASSERT_GE(left.size(), 480u);
    for (size_t i = left.size() - 480; i < left.size(); ++i)
        ASSERT_EQ(0.25f, left[i]) << i;
    // The last client's plain stop still stops the device.
    Stop(a);
    EXPECT_FALSE(SimHasRunningStream(0));
    // A client that leaves after its reconnection instead of running again
    // (its queue could not adapt) lets the device stop.
    ASSERT_EQ(0, WhileStepping([&] { return mEngine->AddRunningClient(&a, true); }));
    ASSERT_EQ(0, WhileStepping([&] { return mEngine->ReconnectIOClient(&a); }));
    EXPECT_TRUE(SimHasRunningStream(0));
    WhileStepping([&] {
        mEngine->RemoveIOClient(&a);
        return 0;
    });
    EXPECT_FALSE(SimHasRunningStream(0));
}

// Render cycles while the device is being reconfigured play silence, not
// again what the output unit's buffers last held.
TEST_F(DeviceEngine, CyclesWhileTheDeviceIsReconfiguredPlaySilence)
{
    TestClient& a = Make([](UInt64, UInt32) { return 0.25f; });
    ASSERT_EQ(Start(a), 0);
    ASSERT_TRUE(SimStep(3));
    SimClearCapture(0);
    // Two periods pass while the device's clients adapt.
    struct StepsWhileAdapting : AQMEIO_NotificationClient {
        void IO_AdaptToDevice(UInt32) override { EXPECT_TRUE(SimStep(2)); }
    } adapting;
    IO()->AddNotificationClient(&adapting);
    IO()->NotifyDeviceChanged();
    IO()->RemoveNotificationClient(&adapting);
    ASSERT_TRUE(SimStep(4));
    const std::vector<float> left = EndpointChannel(0);
    const UInt32 period = 480;
    ASSERT_EQ(left.size(), 6u * period);
    // The device held two periods of audio; the two rendered meanwhile are
    // silent; then the audio goes on.
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(i / period == 2 || i / period == 3 ? 0.0f : 0.25f, left[i]) << "frame " << i;
}
