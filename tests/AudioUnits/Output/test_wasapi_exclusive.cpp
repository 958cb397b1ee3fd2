// Exclusive streams of the WASAPI engine: the AC-3 pass-through of the unit
// on a device chosen by GUID (negotiated formats, closest matches, sample
// times of whole buffers, 'nsrt'), and the device's own exclusive format
// with its plain-PCM retry.
#include "DeviceHarness.h"

#include "AudioUnits/Output/AUWASAPI.h"
#include "AudioUnits/Output/OvWASAPIEngine.h"

#include <audioclient.h>
#include <ksmedia.h>

#include <atomic>
#include <cstring>

using namespace unittest;

namespace {

constexpr GUID kPassThroughGuid = {0x7a7a0001, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr OSType kCAC3 = TVX_FOURCC('c', 'a', 'c', '3');
constexpr OSType kLPCM = TVX_FOURCC('l', 'p', 'c', 'm');

struct Asked {
    WORD tag;
    WORD channels;
    DWORD rate;
    size_t bytes;
};

// What the exclusive policies were asked, in order.
std::mutex gAskedMutex;
std::vector<Asked> gAsked;

void Record(const WAVEFORMATEX* f)
{
    std::lock_guard<std::mutex> lock(gAskedMutex);
    gAsked.push_back({f->wFormatTag, f->nChannels, f->nSamplesPerSec, SimWaveFormatSize(f)});
}

std::vector<Asked> AskedSoFar()
{
    std::lock_guard<std::mutex> lock(gAskedMutex);
    return gAsked;
}

// An extensible AC-3 closest match at 32 kHz: 40 bytes that must be kept whole.
std::vector<uint8_t> ExtensibleAC3()
{
    GUID ac3 = KSDATAFORMAT_SUBTYPE_PCM;
    ac3.Data1 = WAVE_FORMAT_DOLBY_AC3_SPDIF;
    return SimWaveFormatExtensible(ac3, 2, 32000, 16, 16, KSAUDIO_SPEAKER_STEREO);
}

// The pass-through device: the plain AC-3 record at 48 kHz passes; 44.1 kHz
// is answered with the extensible 32 kHz match, which passes in turn;
// anything else is refused.
HRESULT PassThroughPolicy(const WAVEFORMATEX* f, std::vector<uint8_t>* closest)
{
    Record(f);
    const size_t bytes = SimWaveFormatSize(f);
    if (f->wFormatTag == WAVE_FORMAT_DOLBY_AC3_SPDIF && f->nSamplesPerSec == 48000 && bytes == 18)
        return S_OK;
    const std::vector<uint8_t> match = ExtensibleAC3();
    if (bytes == match.size() && std::memcmp(f, match.data(), bytes) == 0)
        return S_OK;
    if (f->nSamplesPerSec == 44100 && closest != nullptr) {
        *closest = match;
        return S_FALSE;
    }
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
}

class WASAPIPassThroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        gAsked.clear();
        SimEndpointConfig c = SimDefaultEndpointConfig();
        c.id = u"{0.0.0.00000000}.{pass-through}";
        c.name = "Receiver";
        c.directSoundGuid = kPassThroughGuid;
        c.exclusivePolicy = PassThroughPolicy;
        mIndex = SimAddEndpoint(c);
        mUnit = OpenUnit(kOutputType, kWASAPISubtype);
        ASSERT_NE(mUnit, nullptr);
        const GUID* guid = &kPassThroughGuid;
        ASSERT_EQ(SetValue(mUnit, kAUWASAPIProperty_DeviceGUID, guid), 0);
    }
    void TearDown() override
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
    }
    AudioStreamBasicDescription DeviceFormat()
    {
        AudioStreamBasicDescription f{};
        EXPECT_EQ(GetValue(mUnit, kAUOutputProperty_DeviceStreamFormat, f, kAudioUnitScope_Output), 0);
        return f;
    }
    AudioStreamBasicDescription OutputFormat()
    {
        AudioStreamBasicDescription f{};
        EXPECT_EQ(GetValue(mUnit, kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Output), 0);
        return f;
    }
    // Plays the ramp in the given format for some periods of the
    // exclusive stream.
    void Play(Ramp& ramp, const AudioStreamBasicDescription& format, unsigned periods)
    {
        ASSERT_EQ(SetFormat(mUnit, kAudioUnitScope_Input, 0, format), 0);
        ASSERT_EQ(SetCallback(mUnit, 0, ramp.source), 0);
        ASSERT_EQ(AudioUnitInitialize(mUnit), 0);
        ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
        ASSERT_TRUE(SimWaitForRunningStream(mIndex, 3000));
        // The exclusive buffer is one period of 1536 frames at any rate.
        EXPECT_EQ(SimPeriodFrames(mIndex), 1536u);
        ASSERT_TRUE(SimStep(periods));
        ASSERT_EQ(StopWhileStepping(mUnit), 0);
    }
    AudioUnit mUnit = nullptr;
    size_t mIndex = 0;
};

TEST_F(WASAPIPassThroughTest, NegotiatedFormatAndWholeBufferRendersWithSampleTimesOfBufferFramesTimesCycles)
{
    UInt8 on = 1;
    ASSERT_EQ(SetValue(mUnit, kAUWASAPIProperty_PassThrough, on), 0);
    UInt8 state = 0;
    ASSERT_EQ(GetValue(mUnit, kAUWASAPIProperty_PassThrough, state), 0);
    EXPECT_EQ(state, 1);
    // S_OK for the built plain AC-3 record: the device format is AC-3, the
    // unit's output the same frames as linear PCM.
    const std::vector<Asked> asked = AskedSoFar();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().tag, WAVE_FORMAT_DOLBY_AC3_SPDIF);
    EXPECT_EQ(asked.back().bytes, 18u);
    const AudioStreamBasicDescription device = DeviceFormat();
    EXPECT_EQ(device.mFormatID, kCAC3);
    EXPECT_EQ(device.mSampleRate, 48000.0);
    EXPECT_EQ(device.mBytesPerFrame, 4u);
    const AudioStreamBasicDescription output = OutputFormat();
    EXPECT_EQ(output.mFormatID, kLPCM);
    EXPECT_EQ(output.mFormatFlags, 12u);
    UInt32 bufferFrames = 0;
    ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_BufferFrames, bufferFrames), 0);
    EXPECT_EQ(bufferFrames, 1536u);

    Ramp ramp(true);
    ASSERT_NO_FATAL_FAILURE(Play(ramp, output, 5));

    // No priming render: the first buffer goes out silent, then every cycle
    // renders the whole buffer at buffer frames x cycles.
    ASSERT_GE(ramp.source.stamps.size(), 5u);
    for (size_t i = 0; i < ramp.source.stamps.size(); ++i) {
        EXPECT_EQ(ramp.source.stamps[i].mSampleTime, 1536.0 * i) << i;
        EXPECT_EQ(ramp.frameCounts[i], 1536u) << i;
    }
    const SimCapture c = SimGetCapture(mIndex);
    EXPECT_EQ(c.silentFrames, 1536u);
    ASSERT_EQ(c.format.size(), 18u);
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(c.format.data())->wFormatTag, WAVE_FORMAT_DOLBY_AC3_SPDIF);
    const auto* s = reinterpret_cast<const int16_t*>(c.bytes.data());
    const size_t frames = c.bytes.size() / 4;
    ASSERT_GE(frames, 5u * 1536);
    for (size_t i = 0; i < 1536; ++i)
        ASSERT_EQ(s[2 * i], 0) << i;
    for (size_t i = 1536; i < frames; ++i) {
        ASSERT_EQ(s[2 * i], Ramp::Int16At(i - 1536, 0)) << i;
        ASSERT_EQ(s[2 * i + 1], Ramp::Int16At(i - 1536, 1)) << i;
    }
}

std::atomic<int> gRateAnnouncements{0};
void CountRate(void*, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement)
{
    if (id == kAUOutputProperty_NominalSampleRate)
        ++gRateAnnouncements;
}

TEST_F(WASAPIPassThroughTest, NominalRateTakesTheClosestMatchWholeAndKeepsTheFormatWhenRefused)
{
    UInt8 on = 1;
    ASSERT_EQ(SetValue(mUnit, kAUWASAPIProperty_PassThrough, on), 0);
    gRateAnnouncements = 0;
    ASSERT_EQ(AudioUnitAddPropertyListener(mUnit, kAUOutputProperty_NominalSampleRate, CountRate, nullptr), 0);

    // S_FALSE: the extensible 40-byte match replaces the format.
    Float64 rate = 44100;
    ASSERT_EQ(SetValue(mUnit, kAUOutputProperty_NominalSampleRate, rate, kAudioUnitScope_Output), 0);
    EXPECT_GE(gRateAnnouncements.load(), 1);
    ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_NominalSampleRate, rate), 0);
    EXPECT_EQ(rate, 32000.0);
    const AudioStreamBasicDescription device = DeviceFormat();
    EXPECT_EQ(device.mFormatID, kCAC3);
    EXPECT_EQ(device.mFormatFlags, 12u);
    EXPECT_EQ(device.mBitsPerChannel, 16u);
    const AudioStreamBasicDescription output = OutputFormat();
    EXPECT_EQ(output.mFormatID, kLPCM);
    EXPECT_EQ(output.mSampleRate, 32000.0);

    // A refused rate keeps the format in use.
    rate = 96000;
    ASSERT_EQ(SetValue(mUnit, kAUOutputProperty_NominalSampleRate, rate, kAudioUnitScope_Output), 0);
    ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_NominalSampleRate, rate), 0);
    EXPECT_EQ(rate, 32000.0);
    // Only the output scope sets it.
    EXPECT_EQ(SetValue(mUnit, kAUOutputProperty_NominalSampleRate, rate, kAudioUnitScope_Global), kStatusInvalidScope);

    // The stream opens with the match as it came, all 40 bytes.
    Ramp ramp(true);
    ASSERT_NO_FATAL_FAILURE(Play(ramp, output, 1));
    const SimCapture c = SimGetCapture(mIndex);
    EXPECT_EQ(c.format, ExtensibleAC3());
    EXPECT_FALSE(ramp.source.stamps.empty());

    // Pass-through off: back to the shared mix format, announced as a rate.
    const int announced = gRateAnnouncements.load();
    on = 0;
    ASSERT_EQ(SetValue(mUnit, kAUWASAPIProperty_PassThrough, on), 0);
    ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_NominalSampleRate, rate), 0);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(DeviceFormat().mFormatFlags, 9u);
    EXPECT_GT(gRateAnnouncements.load(), announced);
}

// A client that renders silence and counts format reports.
struct QuietClient : OvWASAPIEngineClient {
    void Render(UInt32 frames, void* data, AudioTimeStamp*) override { std::memset(data, 0, frames * 8); }
    void Notify(UInt32 code) override
    {
        if (code == kWASAPINotifyStreamFormat)
            ++formatReports;
    }
    std::atomic<int> formatReports{0};
};

struct ExclusiveCase {
    const char* name;
    std::vector<uint8_t> deviceFormat;
    HRESULT extensibleAnswer;           // for the device format as it is
    std::vector<uint8_t> closest;       // with S_FALSE
    HRESULT plainAnswer;                // for the plain PCM retry
    OSStatus status;                    // of Initialize
    size_t asks;                        // policy calls
    Float64 rate;
    UInt32 flags, bits, bytesPerFrame, mask;
};

std::vector<ExclusiveCase> ExclusiveCases()
{
    const auto ext24 = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 32, 24, KSAUDIO_SPEAKER_STEREO);
    const auto ext16 = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_PCM, 2, 44100, 16, 16, KSAUDIO_SPEAKER_STEREO);
    const auto mono = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_PCM, 1, 48000, 32, 24, 0x4u);
    const auto six = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_PCM, 6, 48000, 16, 16, 0x3Fu);
    const HRESULT no = AUDCLNT_E_UNSUPPORTED_FORMAT;
    return {
        // The device format as it is: 24 valid bits in 32, aligned high.
        {"DeviceFormatPasses", ext24, S_OK, {}, S_OK, 0, 1, 48000, 20, 24, 8, 3},
        // The closest match replaces it.
        {"ClosestMatch", ext24, S_FALSE, ext16, S_OK, 0, 1, 44100, 12, 16, 4, 3},
        // Refused with 1 or 2 channels: the plain 18-byte PCM record.
        {"PlainRetryStereo", ext24, no, {}, S_OK, 0, 2, 48000, 12, 32, 8, 3},
        {"PlainRetryMono", mono, no, {}, S_OK, 0, 2, 48000, 12, 32, 4, 0},
        {"PlainRetryRefused", mono, no, {}, no, static_cast<OSStatus>(no), 2, 0, 0, 0, 0, 0},
        // More channels: no retry, the refusal is the answer.
        {"SixChannelsNoRetry", six, no, {}, S_OK, static_cast<OSStatus>(no), 1, 0, 0, 0, 0, 0},
    };
}

class WASAPIDeviceExclusiveFormat : public ::testing::TestWithParam<ExclusiveCase> {};

TEST_P(WASAPIDeviceExclusiveFormat, Negotiates)
{
    const ExclusiveCase& k = GetParam();
    ASSERT_TRUE(SimReset());
    gAsked.clear();
    SimEndpointConfig c = SimDefaultEndpointConfig();
    c.deviceFormat = k.deviceFormat;
    c.exclusivePolicy = [&k](const WAVEFORMATEX* f, std::vector<uint8_t>* closest) {
        Record(f);
        if (f->wFormatTag == WAVE_FORMAT_PCM)
            return k.plainAnswer;
        if (k.extensibleAnswer == S_FALSE && closest != nullptr)
            *closest = k.closest;
        return k.extensibleAnswer;
    };
    SimAddEndpoint(c);
    SimSetDefaultEndpoint(1);

    QuietClient client;
    OvWASAPIEngine engine;
    const OSStatus status = AUDeviceEngineCall([&] { engine.Initialize(&client, nullptr, true); });
    EXPECT_EQ(status, k.status);
    const std::vector<Asked> asked = AskedSoFar();
    ASSERT_EQ(asked.size(), k.asks);
    if (k.asks == 2) {
        // The retry keeps rate and channels in a plain record.
        const auto* device = reinterpret_cast<const WAVEFORMATEX*>(k.deviceFormat.data());
        EXPECT_EQ(asked[1].tag, WAVE_FORMAT_PCM);
        EXPECT_EQ(asked[1].bytes, 18u);
        EXPECT_EQ(asked[1].rate, device->nSamplesPerSec);
        EXPECT_EQ(asked[1].channels, device->nChannels);
    }
    if (k.status == 0) {
        const AudioStreamBasicDescription& f = engine.StreamFormat();
        EXPECT_EQ(f.mSampleRate, k.rate);
        EXPECT_EQ(f.mFormatID, kLPCM);
        EXPECT_EQ(f.mFormatFlags, k.flags);
        EXPECT_EQ(f.mBitsPerChannel, k.bits);
        EXPECT_EQ(f.mBytesPerFrame, k.bytesPerFrame);
        EXPECT_EQ(engine.ChannelMask(), k.mask);
    }
    AUDeviceEngineCall([&] { engine.Uninitialize(); });
}

INSTANTIATE_TEST_SUITE_P(Cases, WASAPIDeviceExclusiveFormat, ::testing::ValuesIn(ExclusiveCases()),
                         [](const ::testing::TestParamInfo<ExclusiveCase>& info) { return info.param.name; });

TEST(WASAPIDeviceExclusiveFormat, DevicePropertyChangeReopensAndReportsTheFormat)
{
    ASSERT_TRUE(SimReset());
    QuietClient client;
    OvWASAPIEngine engine;
    ASSERT_EQ(AUDeviceEngineCall([&] { engine.Initialize(&client, nullptr, true); }), 0);
    EXPECT_EQ(engine.StreamFormat().mSampleRate, 48000.0);
    const auto newDevice = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_PCM, 2, 96000, 16, 16, KSAUDIO_SPEAKER_STEREO);
    // Another endpoint's change is not this engine's.
    SimEndpointConfig other = SimDefaultEndpointConfig();
    other.id = u"{other}";
    const size_t second = SimAddEndpoint(other);
    SimInjectFormatChange(second, SimFormatChangeReport::PropertyValueChanged, {}, newDevice);
    EXPECT_EQ(client.formatReports.load(), 0);
    SimInjectFormatChange(0, SimFormatChangeReport::PropertyValueChanged, {}, newDevice);
    EXPECT_EQ(client.formatReports.load(), 1);
    EXPECT_EQ(engine.StreamFormat().mSampleRate, 96000.0);
    AUDeviceEngineCall([&] { engine.Uninitialize(); });
}

} // namespace
