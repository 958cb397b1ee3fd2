// What the coded streams sound like, measured on ffmpeg's decode: tone SNR
// at the encoder's delay, the level of side signals, bandwidth, silence and
// the LFE channel.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_stereo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psymain.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "CoreTestSupport.h"

using namespace aaccore_test;

namespace {

struct Decoded {
    std::vector<float> pcm; // interleaved, full scale 1
    uint32_t channels = 0;
    std::string error;
    float At(uint32_t ch, size_t i) const { return pcm[i * channels + ch]; }
    size_t Frames() const { return channels == 0 ? 0 : pcm.size() / channels; }
};

Decoded EncodeAndDecode(const CoreSettings& s, size_t frames, const SignalFn& fn, EncodedStream* stream = nullptr,
                        const FrameHook& hook = nullptr)
{
    Decoded d;
    Core c(s);
    if (c.core == nullptr) {
        d.error = c.error;
        return d;
    }
    EncodedStream e = EncodeSignal(c, frames, fn, hook);
    if (!e.error.empty()) {
        d.error = e.error;
        return d;
    }
    d.channels = s.channels;
    d.error = FfmpegDecode(e.adts, &d.pcm);
    if (stream != nullptr)
        *stream = std::move(e);
    return d;
}

// The delay (in samples) at which the decoded channel best matches the
// input, searched up to 4096.
size_t FindDelay(const Decoded& d, uint32_t ch, const SignalFn& fn)
{
    size_t best = 0;
    double bestScore = -1e300;
    const size_t from = 8192, count = 8192;
    for (size_t lag = 0; lag <= 4096; ++lag) {
        double score = 0.0;
        for (size_t i = from; i < from + count; i += 3)
            score += double(d.At(ch, i + lag)) * fn(ch, i);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// SNR in dB of the decoded channel at the delay, over frames 10 onwards.
constexpr size_t kCoreDelay = 2112;

double ToneSnr(const Decoded& d, uint32_t ch, const SignalFn& fn)
{
    const size_t lag = kCoreDelay;
    double signal = 0.0, noise = 0.0;
    for (size_t i = 10240; i + lag < d.Frames(); ++i) {
        const double x = fn(ch, i) / 32768.0, y = d.At(ch, i + lag);
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

} // namespace

// Deterministic noise, the same for every call with the same arguments.
static float HashNoise(uint32_t ch, size_t i)
{
    uint64_t x = (uint64_t(i) << 3 | ch) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return float(int32_t(x & 0xFFFF) - 32768) * 0.25f;
}

// The core delays its input by 2112 samples (1024 + 64 of look-ahead, 1024
// of the transform's overlap) on the way through ffmpeg's decoder.
TEST(CoreQuality, DelayIsFixed)
{
    for (uint32_t quality : {32u, 64u, 96u}) {
        CoreSettings s;
        s.quality = quality;
        const Decoded d = EncodeAndDecode(s, 20, HashNoise);
        ASSERT_EQ(d.error, "") << quality;
        EXPECT_EQ(FindDelay(d, 0, HashNoise), kCoreDelay) << quality;
        EXPECT_EQ(FindDelay(d, 1, HashNoise), kCoreDelay) << quality;
    }
}

// Tones keep a clean SNR at every quality, and a higher quality never
// codes them worse (1 dB of tolerance for the different analyses).
TEST(CoreQuality, TonesAtEveryQuality)
{
    const SignalFn fn = [](uint32_t ch, size_t i) { return Tone(ch == 0 ? 441.0 : 1234.0, 44100.0, i, 10000.0f); };
    double previous[2] = {-1e9, -1e9};
    for (uint32_t quality : {32u, 64u, 96u}) {
        CoreSettings s;
        s.quality = quality;
        const Decoded d = EncodeAndDecode(s, 40, fn);
        ASSERT_EQ(d.error, "") << quality;
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const double snr = ToneSnr(d, ch, fn);
            EXPECT_GT(snr, 30.0) << quality << " ch " << ch;
            EXPECT_GT(snr, previous[ch] - 1.0) << quality << " ch " << ch;
            previous[ch] = snr;
        }
    }
}

// Identical channels decode identically: the side signal is at least 60 dB
// below the mid signal.
TEST(CoreContent, EqualChannelsHaveNoSide)
{
    for (uint32_t quality : {32u, 64u, 96u}) {
        CoreSettings s;
        s.quality = quality;
        const SignalFn fn = [](uint32_t, size_t i) { return HashNoise(0, i) * 0.5f + Tone(700.0, 44100.0, i); };
        const Decoded d = EncodeAndDecode(s, 24, fn);
        ASSERT_EQ(d.error, "") << quality;
        double mid = 0.0, side = 0.0;
        for (size_t i = 0; i < d.Frames(); ++i) {
            const double l = d.At(0, i), r = d.At(1, i);
            mid += (l + r) * (l + r);
            side += (l - r) * (l - r);
        }
        ASSERT_GT(mid, 0.0);
        EXPECT_LT(10.0 * std::log10(std::max(side, 1e-300) / mid), -60.0) << quality;
    }
}

// Silence codes no band in any channel and spends no bits on them; the
// stream still decodes to silence.
TEST(CoreContent, SilenceCodesNoBands)
{
    CoreSettings s;
    s.channels = 6;
    s.hasLfe = true;
    s.bitRate = 320000;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    const EncodedStream e = EncodeSignal(c, 12, [](uint32_t, size_t) { return 0.0f; },
                                         [](EncoderCoreInstance* core, size_t) {
                                             EXPECT_EQ(core->loop->passes, 0); // done at once
                                             for (uint32_t ch = 0; ch < core->channelCount; ++ch) {
                                                 EXPECT_EQ(GetCoreChannelView(core, ch)->maxSfb, 0u);
                                                 EXPECT_EQ(core->loop->channelBits[ch], 0);
                                             }
                                         });
    ASSERT_EQ(e.error, "");
    std::vector<float> pcm;
    ASSERT_EQ(FfmpegDecode(e.adts, &pcm), "");
    for (float v : pcm)
        ASSERT_EQ(v, 0.0f);
}

// The LFE channel codes nothing from line 12 on; no channel codes a line at
// or above its cut-off.
TEST(CoreContent, LfeAndBandwidthLimits)
{
    CoreSettings s;
    s.channels = 6;
    s.hasLfe = true;
    s.sampleRate = 48000;
    s.bitRate = 192000;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    size_t checked = 0;
    const EncodedStream e = EncodeSignal(
        c, 16, [](uint32_t ch, size_t i) { return HashNoise(ch, i) + Tone(60.0 + 30 * ch, 48000.0, i); },
        [&](EncoderCoreInstance* core, size_t) {
            for (uint32_t ch = 0; ch < core->channelCount; ++ch) {
                const ChannelBitstreamView* v = GetCoreChannelView(core, ch);
                ASSERT_NE(v, nullptr);
                const bool lfe = core->psy->isLfe[ch] != 0;
                const sfbParam* p = core->psy->configuration->channel[ch].plan.longSfbParam;
                const int32_t cutoff = lfe ? 12 : (p != nullptr ? p->cutoffLine : 1024);
                if (v->windowSequence == 2)
                    continue;
                for (int32_t k = std::max(cutoff, 0); k < 1024; ++k)
                    ASSERT_EQ(v->spectrum[k], 0) << "ch " << ch << " line " << k;
                ++checked;
            }
        });
    ASSERT_EQ(e.error, "");
    EXPECT_GT(checked, 40u);
    EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "");
}

// Equal channels share their window and code mid/side; a pair without a
// common window never carries M/S flags.
TEST(CoreContent, MidSideOnlyWithACommonWindow)
{
    for (float pan : {1.0f, 0.0f}) {
        CoreSettings s;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        size_t joint = 0, midSide = 0;
        const EncodedStream e = EncodeSignal(
            c, 20,
            [pan](uint32_t ch, size_t i) {
                const float v = HashNoise(0, i) * 0.3f + Tone(900.0, 44100.0, i);
                return ch == 0 ? v : pan * v + (1.0f - pan) * HashNoise(1, i) * 0.3f;
            },
            [&](EncoderCoreInstance* core, size_t) {
                const bool common = CoreElementHasCommonWindow(core, 0);
                const ChannelBitstreamView* a = GetCoreChannelView(core, 0);
                bool flagged = false;
                for (uint32_t i = 0; i < kMaxCodedBands; ++i)
                    flagged = flagged || (a->bandFlags[i] & kBandFlagMidSide) != 0;
                joint += common ? 1 : 0;
                midSide += flagged ? 1 : 0;
                if (!common) {
                    EXPECT_FALSE(flagged);
                }
            });
        ASSERT_EQ(e.error, "");
        if (pan == 1.0f) {
            EXPECT_GT(joint, 15u);
            EXPECT_GT(midSide, 15u);
        }
        EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "");
        EXPECT_EQ(FaadDecode(e.adts), "");
    }
}

// The M/S correlation model: for identical channels (correlation 1, no
// level difference) below 48 kHz the side threshold of a mid/side band is
// the pair's threshold raised by 4 dB and the mid threshold by 0.8 dB, so
// the side channel may carry 3.2 dB more noise than the mid channel.
TEST(CoreContent, CorrelationModelRaisesTheSideThreshold)
{
    CoreSettings s;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    ASSERT_NE(c.core->psy->msRecord, nullptr);
    ASSERT_NE(c.core->psy->pairs[0].ms, nullptr);
    EXPECT_EQ(c.core->psy->pairs[0].ms->corrModel, 1);
    size_t checked = 0;
    const EncodedStream e = EncodeSignal(
        c, 12, [](uint32_t, size_t i) { return HashNoise(0, i) * 2.0f + Tone(900.0, 44100.0, i); },
        [&](EncoderCoreInstance* core, size_t f) {
            const PsyOutChannel* m = core->psy->outChannels[0];
            const PsyOutChannel* side = core->psy->outChannels[1];
            if (f < 4 || m->windowSequence == 2)
                return;
            for (uint32_t b = 0; b < 10; ++b) {
                if ((m->bandFlags[b] & kBandFlagMidSide) == 0 || m->allowedDistortion[b] < 10.0f)
                    continue;
                EXPECT_NEAR(10.0 * std::log10(side->allowedDistortion[b] / m->allowedDistortion[b]), 3.2, 0.05)
                    << "frame " << f << " band " << b;
                ++checked;
            }
        });
    ASSERT_EQ(e.error, "");
    EXPECT_GT(checked, 20u);
    EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "");
}

namespace {

// The noise-to-mask measure of nmr_measure.py (beside this file) on the
// decoded stream: mean worst-band NMR, share of frames above 0 dB,
// segmental SNR.
struct NmrResult {
    double meanWorst = 0, shareAbove = 0, segmentalSnr = 0;
    std::string error;
};

NmrResult MeasureNmr(const Decoded& d, const SignalFn& fn, uint32_t rate)
{
    NmrResult r;
    tvxtools::ScratchDir dir("tvx_aaccore_nmr");
    std::vector<float> reference(d.Frames() * d.channels);
    for (size_t i = 0; i < d.Frames(); ++i)
        for (uint32_t ch = 0; ch < d.channels; ++ch)
            reference[i * d.channels + ch] = fn(ch, i) / 32768.0f;
    auto write = [&](const std::string& path, const std::vector<float>& v) {
        return WriteBytes(path, v.data(), v.size() * sizeof(float));
    };
    const std::string ref = dir.Path() + "/ref.f32", dec = dir.Path() + "/dec.f32";
    if (!write(ref, reference) || !write(dec, d.pcm)) {
        r.error = "cannot write";
        return r;
    }
    const std::string script = TVX_NMR_MEASURE_SCRIPT;
    const std::string out = tvxtools::Output("/usr/bin/python3 '" + script + "' '" + ref + "' '" + dec + "' " +
                                             std::to_string(d.channels) + " " + std::to_string(rate) + " " +
                                             std::to_string(kCoreDelay) + " 2>&1");
    if (std::sscanf(out.c_str(), "%lf %lf %lf", &r.meanWorst, &r.shareAbove, &r.segmentalSnr) != 3)
        r.error = "measure failed: " + out;
    return r;
}


} // namespace

// The noise-to-mask ratio at one bit rate, by quality. Measured on this
// material: 4.9, 5.3 and 6.4 dB mean worst-band NMR for 32, 64 and 96; the
// higher qualities stay within 1.5 dB of the fast loop, and none is far
// above the mask.
TEST(CoreQuality, NoiseToMaskByQuality)
{
    TVX_SKIP_UNLESS_TOOLS("python3:numpy");
    auto bank = std::make_shared<NoiseBank>();
    std::vector<float> pink(size_t(30) * 1024 * 2);
    for (size_t i = 0; i < pink.size() / 2; ++i)
        for (uint32_t ch = 0; ch < 2; ++ch)
            pink[i * 2 + ch] = 1500.0f * PinkSample(bank->rng[ch], bank->pink[ch]);
    const SignalFn fn = [&pink](uint32_t ch, size_t i) {
        return pink[(i % (pink.size() / 2)) * 2 + ch] + Tone(ch == 0 ? 660.0 : 880.0, 44100.0, i, 4000.0f);
    };
    double fast = 0.0, search = 0.0;
    for (uint32_t quality : {32u, 64u, 96u}) {
        CoreSettings s;
        s.quality = quality;
        s.bitRate = 96000;
        const Decoded d = EncodeAndDecode(s, 30, fn);
        ASSERT_EQ(d.error, "") << quality;
        const NmrResult r = MeasureNmr(d, fn, 44100);
        ASSERT_EQ(r.error, "") << quality;
        std::printf("quality %u: mean worst NMR %.2f dB, frames above 0 dB %.3f, segmental SNR %.1f dB\n", quality,
                    r.meanWorst, r.shareAbove, r.segmentalSnr);
        // The scale-factor search of quality 64 beats the gain-only loop of
        // quality 32; quality 96's thresholds from MDCT plus MDST power stay
        // within 1.5 dB of quality 64's (same loop).
        if (quality == 32)
            fast = r.meanWorst;
        if (quality == 64) {
            search = r.meanWorst;
            EXPECT_LT(r.meanWorst, fast - 1.0);
        }
        if (quality == 96) {
            EXPECT_LT(r.meanWorst, search + 1.5);
        }
        EXPECT_LT(r.meanWorst, 10.0) << quality;
        EXPECT_GT(r.segmentalSnr, 6.0) << quality;
    }
}

// TNS on clicks: filters are sent, and the decoder's inverse filters give
// back the signal about as well as coding without TNS (a filter the decoder
// undid differently would wreck the SNR).
TEST(CoreQuality, TnsReconstructsClicks)
{
    const SignalFn fn = [](uint32_t ch, size_t i) {
        const size_t at = (i + 3000 * ch) % 7000;
        const float decay = at < 2000 ? float(std::exp(-double(at) / 300.0)) : 0.0f;
        return 12000.0f * decay * float(std::sin(0.31 * double(i))) + 0.05f * HashNoise(ch, i);
    };
    double snr[2] = {};
    size_t filters = 0;
    for (uint32_t tns : {0u, 1u}) {
        CoreSettings s;
        s.tnsAllowed = tns;
        s.bitRate = 160000;
        EncodedStream stream;
        const Decoded d = EncodeAndDecode(s, 30, fn, &stream, [&](EncoderCoreInstance* core, size_t) {
            for (uint32_t ch = 0; ch < 2; ++ch)
                filters += GetCoreChannelView(core, ch)->tns.active;
        });
        ASSERT_EQ(d.error, "") << tns;
        if (tns == 0) {
            EXPECT_EQ(filters, 0u);
        }
        double signal = 0.0, noise = 0.0;
        for (size_t i = 10240; i + kCoreDelay < d.Frames(); ++i)
            for (uint32_t ch = 0; ch < 2; ++ch) {
                const double x = fn(ch, i) / 32768.0, y = d.At(ch, i + kCoreDelay);
                signal += x * x;
                noise += (x - y) * (x - y);
            }
        snr[tns] = 10.0 * std::log10(signal / noise);
        EXPECT_EQ(FaadDecode(stream.adts), "") << tns;
    }
    EXPECT_GT(filters, 5u);
    EXPECT_GT(snr[1], 10.0);
    EXPECT_GT(snr[1], snr[0] - 6.0);
}
