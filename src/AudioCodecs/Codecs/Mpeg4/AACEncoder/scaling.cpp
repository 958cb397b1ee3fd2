#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/scaling.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "DspLib/DspLib.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr const char* kSource = "scaling";
constexpr double kPi = 3.14159265358979323846;

bool Finite(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return (b & 0x7F800000u) != 0x7F800000u;
}

// One sample of the guard: a non-finite sample becomes 0 (returns true),
// others are clamped.
bool ClampSample(float& x)
{
    if (!Finite(x)) {
        x = 0.0f;
        return true;
    }
    if (x > kInputClampLevel)
        x = kInputClampLevel;
    else if (x < -kInputClampLevel)
        x = -kInputClampLevel;
    return false;
}

} // namespace

namespace aacenc_l0 {

// Four at a time: lanes whose exponent bits are all ones become 0, the rest
// are clamped; returns true when some lane was not finite.
bool ClampSamples(float* x, uint32_t n)
{
    const __m128i expMask = _mm_set1_epi32(0x7F800000);
    const __m128 lo = _mm_set1_ps(-kInputClampLevel), hi = _mm_set1_ps(kInputClampLevel);
    __m128i bad = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128i nonFinite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), expMask), expMask);
        bad = _mm_or_si128(bad, nonFinite);
        const __m128 clamped = _mm_min_ps(_mm_max_ps(v, lo), hi);
        _mm_storeu_ps(x + i, _mm_andnot_ps(_mm_castsi128_ps(nonFinite), clamped));
    }
    bool any = _mm_movemask_epi8(bad) != 0;
    for (; i < n; ++i)
        any = ClampSample(x[i]) || any;
    return any;
}

} // namespace aacenc_l0

void MakeFadeRamp(float* r, uint32_t n)
{
    const float start = float(kPi) / float(n);
    const float step = n > 1 ? (float(n - 1) * float(kPi) / float(n) - start) / float(n - 1) : 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float arg = start + float(i) * step;
        r[i] = float(0.5 * (1.0 + std::cos(double(arg))));
    }
}

ErrorRecord* CreateInputScaling(PsyConfig* config, uint32_t frameLength, float sampleRate, int32_t noShortBlocks)
{
    InputScalingState& s = config->scaling;
    const uint32_t shortLength = noShortBlocks != 0 ? frameLength / 4 : frameLength / 8;
    s.longRamp = static_cast<float*>(AllocZeroedAligned(frameLength, sizeof(float)));
    if (s.longRamp == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    s.longRampCount = frameLength;
    MakeFadeRamp(s.longRamp, frameLength);
    s.shortRamp = static_cast<float*>(AllocZeroedAligned(shortLength, sizeof(float)));
    if (s.shortRamp == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    s.shortRampCount = shortLength;
    MakeFadeRamp(s.shortRamp, shortLength);
    s.currentPlan = static_cast<GainPlan*>(AllocZeroedAligned(1, sizeof(GainPlan)));
    if (s.currentPlan == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    *s.currentPlan = GainPlan{0.0f, 4.41f / sampleRate, 1.0f, 1.0f, 99};
    s.nextPlan = static_cast<GainPlan*>(AllocZeroedAligned(1, sizeof(GainPlan)));
    if (s.nextPlan == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    *s.nextPlan = *s.currentPlan;
    return nullptr;
}

void FreeInputScaling(InputScalingState* s)
{
    FreeAlignedAndClear(&s->currentPlan);
    FreeAlignedAndClear(&s->nextPlan);
    FreeAlignedAndClear(&s->longRamp);
    s->longRampCount = 0;
    FreeAlignedAndClear(&s->shortRamp);
    s->shortRampCount = 0;
}

void SetScalingThreshold(GainPlan* plan, int32_t bitRate, int32_t quality)
{
    const bool q32 = quality == 32;
    const float high = q32 ? 0.075f : 0.05f, low = q32 ? 0.15f : 0.1f;
    float h;
    if (bitRate > 64000)
        h = high;
    else if (bitRate < 32000)
        h = low;
    else
        h = (float(bitRate - 32000) * high + float(64000 - bitRate) * low) / 32000.0f;
    plan->threshold = (1.0f - h) * 32768.0f;
}

void PlanInputGain(PsyConfig* config, PsyChannel* const* channels, const float* signal, uint32_t channelCount,
                   uint32_t channelStride)
{
    InputScalingState& s = config->scaling;
    if (s.currentPlan == nullptr || s.nextPlan == nullptr || s.shortRampCount == 0)
        return;
    const uint32_t m = s.shortRampCount;
    // Eight subblocks, as far as the frame reaches (the frame has
    // longRampCount samples per channel).
    uint32_t subblocks = s.longRampCount / m;
    if (subblocks > 8)
        subblocks = 8;
    float peak[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t ch = 0; ch < channelCount; ++ch) {
        const float* x = signal + size_t(ch) * channelStride;
        for (uint32_t b = 0; b < subblocks; ++b)
            for (uint32_t k = 0; k < m; ++k) {
                const float a = std::fabs(x[b * m + k]);
                if (a > peak[b])
                    peak[b] = a;
            }
    }
    std::swap(s.currentPlan, s.nextPlan);
    GainPlan& cur = *s.currentPlan;
    GainPlan& nxt = *s.nextPlan;
    const float g = cur.endGain;
    nxt.startGain = g;
    int32_t first = -1;
    float maxPeak = 0.0f;
    for (int32_t b = 0; b < 8; ++b) {
        if (first < 0 && peak[b] * g > nxt.threshold)
            first = b;
        if (peak[b] > maxPeak)
            maxPeak = peak[b];
    }
    if (first < 0) {
        if (maxPeak >= 32.768f || g >= 1.0f) {
            nxt.rampPosition = 99;
            const float up = g + nxt.recoveryStep;
            nxt.startGain = nxt.endGain = up < 1.0f ? up : 1.0f;
        } else {
            nxt.rampPosition = -1;
            nxt.endGain = 1.0f;
        }
        return;
    }
    const float gNew = nxt.threshold / maxPeak;
    int32_t t = 99;
    for (int32_t b = 0; b < 8 && t == 99; ++b)
        for (uint32_t ch = 0; ch < channelCount; ++ch) {
            const uint16_t* f = channels[ch]->attackInfo + 4 * b;
            if (((f[0] | f[1] | f[2] | f[3]) & 2) != 0) {
                t = b;
                break;
            }
        }
    if (first == 0) {
        if (cur.rampPosition == 99)
            cur.rampPosition = t > 0 ? -1 : 7;
        cur.endGain = gNew;
        nxt.startGain = nxt.endGain = gNew;
    } else if (t > first) {
        cur.endGain = gNew;
        cur.rampPosition = -1;
        nxt.startGain = nxt.endGain = gNew;
    } else {
        nxt.rampPosition = first - 1;
        nxt.endGain = gNew;
    }
}

void ScaleAndOffset(const float* input, int32_t inputStride, float gain, float offset, float* output,
                    int32_t outputStride, int32_t count)
{
    if (count <= 0)
        return;
    if (inputStride == 1 && outputStride == 1) {
        dspMulConst_f32(input, gain, output, count);
        dspAddConst_f32(output, offset, output, count);
        return;
    }
    const int64_t is = inputStride, os = outputStride;
    for (int64_t k = 0; k < count; ++k)
        output[k * os] = input[k * is] * gain + offset;
}

void ApplyInputGain(PsyConfig* config, PsyChannel* const* channels, uint32_t channelCount)
{
    InputScalingState& s = config->scaling;
    if (s.currentPlan == nullptr || s.longRampCount == 0 || s.shortRampCount == 0)
        return;
    const GainPlan& cur = *s.currentPlan;
    const uint32_t n = s.longRampCount, m = s.shortRampCount;
    alignas(16) float curve[2048];
    for (uint32_t ch = 0; ch < channelCount; ++ch) {
        float* x = channels[ch]->delayedInput;
        const uint32_t len = channels[ch]->frameLength < n ? channels[ch]->frameLength : n;
        if (cur.rampPosition == 99) {
            const float g = cur.endGain < 1.0f ? cur.endGain : 1.0f;
            if (g < 1.0f)
                dspMulConstInPlace_f32(g, x, int32_t(len));
        } else if (cur.rampPosition == -1) {
            for (uint32_t off = 0; off < len; off += 2048) {
                const uint32_t piece = len - off < 2048 ? len - off : 2048;
                ScaleAndOffset(s.longRamp + off, 1, cur.startGain - cur.endGain, cur.endGain, curve, 1,
                               int32_t(piece));
                dspMul_f32(curve, x + off, x + off, int32_t(piece));
            }
        } else {
            // Position 7 is the frame's last subblock, also in a frame of
            // fewer than eight.
            const uint32_t subblocks = len / m;
            uint32_t k = uint32_t(cur.rampPosition);
            if (subblocks > 0 && k > subblocks - 1)
                k = subblocks - 1;
            for (uint32_t b = 0; b < subblocks; ++b) {
                float* sb = x + b * m;
                if (b < k) {
                    dspMulConstInPlace_f32(cur.startGain, sb, int32_t(m));
                } else if (b == k) {
                    for (uint32_t off = 0; off < m; off += 2048) {
                        const uint32_t piece = m - off < 2048 ? m - off : 2048;
                        ScaleAndOffset(s.shortRamp + off, 1, cur.startGain - cur.endGain, cur.endGain, curve, 1,
                                       int32_t(piece));
                        dspMul_f32(curve, sb + off, sb + off, int32_t(piece));
                    }
                } else {
                    dspMulConstInPlace_f32(cur.endGain, sb, int32_t(m));
                }
            }
        }
    }
}

ErrorRecord* ClampInputSamplesPlain(float* x, uint32_t n)
{
    bool bad = false;
    for (uint32_t i = 0; i < n; ++i)
        bad = ClampSample(x[i]) || bad;
    return bad ? CreateErrorRecord(kSource, __LINE__, nullptr, "invalid audio data") : nullptr;
}

ErrorRecord* ClampInputSamples(float* x, uint32_t n)
{
    if (!UseEncoderVectorKernels())
        return ClampInputSamplesPlain(x, n);
    return aacenc_l0::ClampSamples(x, n) ? CreateErrorRecord(kSource, __LINE__, nullptr, "invalid audio data")
                                         : nullptr;
}

uint32_t ClampScalingMode(int32_t mode, bool force)
{
    if (force || mode >= 3)
        return 2;
    if (mode < 0)
        return 0;
    return uint32_t(mode);
}
