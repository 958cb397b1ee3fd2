// What reaches an endpoint is the unit's input in the endpoint's format:
// bit for bit where the conversion is exact (float layouts, 16-bit values
// to float, float values on the 16-bit grid to 16 bits), and across a rate
// change as sox converts the same tones.
#include "DeviceHarness.h"
#include "ToolSupport.h"

#include "SrcPeers.h"
#include "SrcTestSupport.h"

#include <cmath>

using namespace unittest;

namespace {

// Plays per-channel float signals in the input format the unit was given:
// non-interleaved float, or interleaved float or 16-bit.
struct Signal {
    Source source;
    std::vector<std::vector<float>> channels;
    size_t position = 0;
    bool int16 = false;

    Signal()
    {
        source.fill = [this](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                             AudioUnitRenderActionFlags&) {
            auto at = [&](size_t c, size_t i) {
                const std::vector<float>& x = channels[c];
                return position + i < x.size() ? x[position + i] : 0.0f;
            };
            if (list.mNumberBuffers == channels.size() && channels.size() > 1) {
                for (size_t c = 0; c < channels.size(); ++c)
                    for (UInt32 i = 0; i < frames; ++i)
                        static_cast<float*>(list.mBuffers[c].mData)[i] = at(c, i);
            } else {
                const size_t n = channels.size();
                for (UInt32 i = 0; i < frames; ++i)
                    for (size_t c = 0; c < n; ++c) {
                        if (int16)
                            static_cast<int16_t*>(list.mBuffers[0].mData)[i * n + c] =
                                static_cast<int16_t>(std::lround(at(c, i) * 32768.0f));
                        else
                            static_cast<float*>(list.mBuffers[0].mData)[i * n + c] = at(c, i);
                    }
            }
            position += frames;
            return OSStatus(0);
        };
    }
};

// Values on the 16-bit grid, full scale included: exact in every format here.
std::vector<float> GridRamp(size_t frames, int step, int offset)
{
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(((static_cast<long>(i) * step + offset) % 65536 + 65536) % 65536 - 32768) / 32768.0f;
    return x;
}

// Steps the clock until `frames` frames reached the endpoint, then stops.
SimCapture Play(AudioUnit unit, size_t frames, UInt32 bytesPerFrame)
{
    EXPECT_EQ(AudioOutputUnitStart(unit), 0);
    EXPECT_TRUE(SimWaitForRunningStream(0, 3000));
    while (SimGetCapture(0).bytes.size() / bytesPerFrame < frames)
        EXPECT_TRUE(SimStep(8));
    EXPECT_EQ(StopWhileStepping(unit), 0);
    return SimGetCapture(0);
}

struct ExactCase {
    const char* name;
    OSType subtype;
    AudioStreamBasicDescription input;
    bool int16Input;
};

class DeviceSignalExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(DeviceSignalExact, EndpointHoldsTheInputBitForBit)
{
    const ExactCase& k = GetParam();
    ASSERT_TRUE(SimReset());
    Signal signal;
    signal.int16 = k.int16Input;
    constexpr size_t kFrames = 6000;
    signal.channels = {GridRamp(kFrames + 40000, 7, 0), GridRamp(kFrames + 40000, -13, 12345)};
    AudioUnit unit = OpenDeviceUnit(k.subtype, signal.source, &k.input);
    ASSERT_NE(unit, nullptr);
    const bool directSound = k.subtype == kDirectSoundSubtype;
    // DirectSound plays a zeroed ring first.
    const size_t lead = directSound ? 16 * 1024 : 0;
    const SimCapture c = Play(unit, lead + kFrames, directSound ? 4 : 8);
    AudioComponentInstanceDispose(unit);
    for (size_t i = 0; i < kFrames; ++i) {
        for (size_t ch = 0; ch < 2; ++ch) {
            const float want = signal.channels[ch][i];
            if (directSound) {
                const int16_t got = reinterpret_cast<const int16_t*>(c.bytes.data())[2 * (lead + i) + ch];
                ASSERT_EQ(got, static_cast<int16_t>(std::lround(want * 32768.0f))) << i << " " << ch;
            } else {
                const float got = reinterpret_cast<const float*>(c.bytes.data())[2 * i + ch];
                ASSERT_EQ(got, want) << i << " " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DeviceSignalExact,
    ::testing::Values(ExactCase{"WASAPIFloatNonInterleaved", kWASAPISubtype, FloatFormat(48000, 2), false},
                      ExactCase{"WASAPIInt16", kWASAPISubtype, Int16Format(48000, 2), true},
                      ExactCase{"DirectSoundFloatNonInterleaved", kDirectSoundSubtype, FloatFormat(44100, 2), false},
                      ExactCase{"DirectSoundFloatInterleaved", kDirectSoundSubtype, FloatFormat(44100, 2, true),
                                false}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

TEST(DeviceSignalRate, TonesAt44100ReachThe48000EndpointAsSoxConvertsThem)
{
    ASSERT_TRUE(SimReset());
    constexpr size_t kOut = 48000;
    const size_t inFrames = kOut * 44100 / 48000 + 8192;
    const std::vector<std::vector<srctest::Tone>> tones = {{{440.0, 0.3, 0.0}, {3100.0, 0.2, 0.5}},
                                                           {{1000.0, 0.25, 1.0}, {9000.0, 0.1, 0.0}}};
    Signal signal;
    for (const auto& t : tones)
        signal.channels.push_back(srctest::Tones(t, 44100, inFrames));
    const AudioStreamBasicDescription input = FloatFormat(44100, 2);
    AudioUnit unit = OpenDeviceUnit(kWASAPISubtype, signal.source, &input);
    ASSERT_NE(unit, nullptr);
    const SimCapture c = Play(unit, kOut, 8);
    AudioComponentInstanceDispose(unit);
    const auto* f = reinterpret_cast<const float*>(c.bytes.data());
    for (size_t ch = 0; ch < 2; ++ch) {
        std::vector<float> ours(kOut), peer;
        for (size_t i = 0; i < kOut; ++i)
            ours[i] = f[2 * i + ch];
        TVX_SKIP_UNLESS_TOOLS("sox");
        if (!srcpeer::SoxRateVeryHigh(signal.channels[ch], 44100, 48000, peer))
            GTEST_SKIP() << "sox is not available";
        std::vector<double> freqs;
        for (const auto& t : tones[ch])
            freqs.push_back(t.frequency);
        const size_t from = 4096, to = std::min(ours.size(), peer.size()) - 1024;
        const srctest::Fit mine = srctest::FitTones(ours, 48000, freqs, from, to);
        const srctest::Fit theirs = srctest::FitTones(peer, 48000, freqs, from, to);
        for (size_t t = 0; t < freqs.size(); ++t)
            EXPECT_NEAR(srctest::Db(mine.amplitudes[t] / theirs.amplitudes[t]), 0.0, 0.05) << ch << " " << freqs[t];
        EXPECT_LT(mine.ResidualDb(), -80.0) << ch;
        EXPECT_LT(theirs.ResidualDb(), -80.0) << ch;
    }
}

} // namespace

// A render whose input fails leaves the device buffer silent: the endpoint
// does not play again what the buffer held from the render before.
TEST(DeviceSignalRender, AFailedRenderPlaysSilenceNotTheLastBufferAgain)
{
    ASSERT_TRUE(SimReset());
    Source source;
    int renders = 0;
    source.fill = [&](UInt32, const AudioTimeStamp&, UInt32, AudioBufferList& list, AudioUnitRenderActionFlags&) {
        ++renders;
        if (renders == 3 || renders == 4)
            return OSStatus(-1);
        for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
            for (UInt32 i = 0; i < list.mBuffers[b].mDataByteSize / 4; ++i)
                static_cast<Float32*>(list.mBuffers[b].mData)[i] = 0.25f;
        return OSStatus(0);
    };
    AudioUnit unit = OpenDeviceUnit(kWASAPISubtype, source);
    ASSERT_NE(unit, nullptr);
    const SimCapture c = Play(unit, 4000, 8);
    AudioComponentInstanceDispose(unit);
    // The priming render fills the whole buffer (two periods), then one
    // period each: renders 3 and 4 are frames 1440 to 2400.
    const auto* f = reinterpret_cast<const float*>(c.bytes.data());
    for (size_t i = 0; i < 4000; ++i)
        ASSERT_EQ(i >= 1440 && i < 2400 ? 0.0f : 0.25f, f[2 * i]) << "frame " << i;
}
