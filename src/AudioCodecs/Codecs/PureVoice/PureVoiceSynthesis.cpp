// The filter primitives shared by both coders, the subframe synthesis,
// the decoder's post-filter and the coder state set-up.
#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PureVoice {

namespace {

const float kHalfSampleFilter[8] = {-0.0068223276f, 0.041248582f, -0.14345895f, 0.58886343f,
                                    0.58886343f,    -0.14345895f, 0.041248582f, -0.0068223276f};
const float kNoiseTaps[11] = {-0.134452f, 0.017354f, -0.069058f, 0.024344f, -0.082107f, 0.030414f,
                              -0.092514f, 0.03502f,  -0.099188f, 0.037495f, 0.898514f};
const float kBandwidth[10] = {0.9883f,     0.97673696f, 0.96530914f, 0.9540151f,  0.94285315f,
                              0.9318218f,  0.92091954f, 0.9101448f,  0.89949614f, 0.88897204f};
const float kPostZeros[10] = {0.625f,       0.390625f,    0.24414063f,  0.15258789f, 0.09536743f,
                              0.059604645f, 0.037252903f, 0.023283064f, 0.014551915f, 0.009094947f};
const float kPostPoles[10] = {0.775f,       0.600625f,   0.46548435f,  0.36075035f, 0.27958152f,
                              0.21667567f,  0.16792364f, 0.13014083f,  0.100859135f, 0.07816583f};

float Energy(const float* x, int n)
{
    float e = 0.0f;
    for (int i = 0; i < n; ++i)
        e += x[i] * x[i];
    return e;
}

// One pitch filter output: the input plus the gain times the lagged
// output (rounded) or times its half-sample interpolation.
inline float PitchTap(const float* out, int k, int lag, int h, float gain, int frac)
{
    if (frac == 0) {
        const int at = k - lag;
        return at >= -h ? PvRound(gain * out[at]) : 0.0f;
    }
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j) {
        const int at = k - lag - 4 + j;
        if (at >= -h && at < k)
            sum += kHalfSampleFilter[j] * out[at];
    }
    return gain * sum;
}

// Makes room for n new outputs after the history in the line and returns
// where they go.
float* PitchOutput(PureVoicePitchState& s, int n)
{
    const int h = s.historyLength;
    if (s.position + n > kPitchLine) {
        std::memmove(s.line, s.line + s.position - h, sizeof(float) * size_t(h));
        s.position = h;
    }
    return s.line + s.position;
}

// Runs the pitch filter into `out`, which follows the filter's history
// (oldest first) in its line.
void PitchRun(const float* in, float* out, int n, const PureVoicePitchState& s)
{
    static const float kSilence[kFrameSamples] = {};
    if (in == nullptr)
        in = kSilence; // the ringing: no input
    const int h = s.historyLength;
    const int lag = s.lag;
    const float gain = s.gain;
    if (gain == 0.0f || lag <= 0) {
        for (int k = 0; k < n; ++k)
            out[k] = in[k] + 0.0f;
        return;
    }
    const int frac = s.frac;
    // The newest output a sample reads is `reach` samples back; when every
    // tap lies in the buffer and inside the filter's span, a run of `reach`
    // samples reads only outputs made before it, and its samples are
    // computed side by side, each with its own sum in its order.
    const int reach = frac == 0 ? lag : lag - 3;
    const int oldest = frac == 0 ? lag : lag + 4;
    if (reach < 4 || oldest > h) {
        for (int k = 0; k < n; ++k)
            out[k] = in[k] + PitchTap(out, k, lag, h, gain, frac);
        return;
    }
    for (int k0 = 0; k0 < n; k0 += reach) {
        const int k1 = std::min(n, k0 + reach);
        float* o = out + k0;
        const int m = k1 - k0;
        if (frac == 0) {
            const float* src = o - lag;
            for (int k = 0; k < m; ++k)
                o[k] = in[k0 + k] + PvRound(gain * src[k]);
        } else {
            const float* src = o - lag - 4;
            float p[kFrameSamples];
            for (int k = 0; k < m; ++k) {
                float sum = 0.0f;
                for (int j = 0; j < 8; ++j)
                    sum += kHalfSampleFilter[j] * src[k + j];
                p[k] = gain * sum;
            }
            for (int k = 0; k < m; ++k)
                o[k] = in[k0 + k] + p[k];
        }
    }
}

} // namespace

void PvInitFilterState(PureVoiceFilterState& s, int order)
{
    std::memset(&s, 0, sizeof(s));
    s.order = std::min(order, kMaxFilterOrder);
}

void PvInitPitchState(PureVoicePitchState& s, int historyLength)
{
    std::memset(&s, 0, sizeof(s));
    s.historyLength = std::min(historyLength, kPitchHistory);
    s.position = s.historyLength;
}

void PvFirFilter(const float* in, float* out, int n, PureVoiceFilterState& s, bool update)
{
    const int taps = s.order;
    const int past = taps - 1;
    float buf[kMaxFilterOrder - 1 + kFrameSamples];
    for (int i = 0; i < past; ++i)
        buf[past - 1 - i] = s.history[i];
    std::memcpy(buf + past, in, sizeof(float) * size_t(n));
    for (int k = 0; k < n; ++k) {
        float sum = 0.0f;
        for (int m = 0; m < taps; ++m)
            sum += s.coefficients[m] * buf[past + k - m];
        out[k] = sum;
    }
    if (update)
        for (int i = 0; i < past; ++i)
            s.history[i] = buf[past + n - 1 - i];
}

void PvAllPoleFilter(const float* in, float* out, int n, PureVoiceFilterState& s, bool update)
{
    const int order = s.order;
    float buf[kMaxFilterOrder + kFrameSamples];
    for (int i = 0; i < order; ++i)
        buf[order - 1 - i] = s.history[i];
    for (int k = 0; k < n; ++k) {
        float sum = in != nullptr ? in[k] : 0.0f;
        for (int i = 1; i <= order; ++i)
            sum += s.coefficients[i - 1] * buf[order + k - i];
        buf[order + k] = sum;
    }
    std::memcpy(out, buf + order, sizeof(float) * size_t(n));
    if (update)
        for (int i = 0; i < order; ++i)
            s.history[i] = buf[order + n - 1 - i];
}

void PvAllZeroFilter(const float* in, float* out, int n, PureVoiceFilterState& s, bool update)
{
    const int order = s.order;
    float buf[kMaxFilterOrder + kFrameSamples];
    for (int i = 0; i < order; ++i)
        buf[order - 1 - i] = s.history[i];
    std::memcpy(buf + order, in, sizeof(float) * size_t(n));
    for (int k = 0; k < n; ++k) {
        float sum = buf[order + k];
        for (int i = 1; i <= order; ++i)
            sum += s.coefficients[i - 1] * buf[order + k - i];
        out[k] = sum;
    }
    if (update)
        for (int i = 0; i < order; ++i)
            s.history[i] = buf[order + n - 1 - i];
}

void PvPitchFilter(const float* in, float* out, int n, PureVoicePitchState& s, bool update)
{
    float* y = PitchOutput(s, n);
    PitchRun(in, y, n, s);
    std::memcpy(out, y, sizeof(float) * size_t(n));
    if (update)
        s.position += n;
}

void PvPitchRinging(float* out, int len, PureVoicePitchState& s)
{
    // The ringing is written after the history without keeping it.
    float* y = PitchOutput(s, len);
    PitchRun(nullptr, y, len, s);
    std::memcpy(out, y, sizeof(float) * size_t(len));
}

void PvImpulseResponse(float* out, int len, const PureVoiceFilterState& s)
{
    for (int k = 0; k < len; ++k) {
        float sum = k == 0 ? 1.0f : 0.0f;
        for (int i = 1; i <= std::min(k, int(s.order)); ++i)
            sum += s.coefficients[i - 1] * out[k - i];
        out[k] = sum;
    }
}

void PvFilterRinging(float* out, int len, const PureVoiceFilterState& s)
{
    PureVoiceFilterState copy = s;
    PvAllPoleFilter(nullptr, out, len, copy, false);
}

void PvMatchGainSmoothed(const float* reference, const float* input, float* output, int n, float& memory)
{
    const float er = Energy(reference, n);
    const float ei = Energy(input, n);
    if (er != 0.0f && ei != 0.0f)
        memory = 0.0625f * float(std::sqrt(double(er / ei))) + 0.9375f * memory;
    for (int i = 0; i < n; ++i)
        output[i] = input[i] * memory;
}

void PvMatchGain(const float* reference, const float* input, float* output, int n)
{
    const float er = Energy(reference, n);
    const float ei = Energy(input, n);
    const float g = (er != 0.0f && ei != 0.0f) ? float(std::sqrt(double(er / ei))) : 0.0f;
    for (int i = 0; i < n; ++i)
        output[i] = g * input[i];
}

namespace {

// One filter of a chain run sample by sample: the same sums, in the same
// order, as PvAllPoleFilter (kPoles) or PvAllZeroFilter over a whole block.
// kOrder is the filter's order when it is known here, else 0.
template <bool kPoles, int kOrder = 0>
class ChainStage {
public:
    explicit ChainStage(const PureVoiceFilterState& s)
        : mOrder(kOrder != 0 ? kOrder : s.order), mCoefficients(s.coefficients)
    {
        for (int i = 0; i < mOrder; ++i)
            mBuf[mOrder - 1 - i] = s.history[i];
    }
    float Step(int k, float x)
    {
        float* at = mBuf + mOrder + k;
        float sum = x;
        const int order = kOrder != 0 ? kOrder : mOrder;
        for (int i = 1; i <= order; ++i)
            sum += mCoefficients[i - 1] * at[-i];
        *at = kPoles ? sum : x;
        return sum;
    }
    void Keep(PureVoiceFilterState& s, int n) const
    {
        for (int i = 0; i < mOrder; ++i)
            s.history[i] = mBuf[mOrder + n - 1 - i];
    }

private:
    int mOrder;
    const float* mCoefficients;
    float mBuf[kMaxFilterOrder + kFrameSamples];
};

// Sets the post-filter's coefficients from the frame's LPC.
void SetPostFilter(const float* lpc, PureVoiceDecoderState& s)
{
    for (int k = 0; k < 10; ++k) {
        s.postFilterZeros.coefficients[k] = -lpc[k] * kPostZeros[k];
        s.postFilterPoles.coefficients[k] = lpc[k] * kPostPoles[k];
    }
}

// The synthesis filter and the post-filter's three filters of the decoder
// in one pass: each sample goes through the four filters before the next,
// so that their recursions, which do not wait for one another, overlap.
// The results are those of the four filters run one block after another.
template <int kSynthesis, int kZeros, int kPoles, int kTilt>
void RunChain(const float* in, float* out, float* t, int n, PureVoiceDecoderState& s)
{
    ChainStage<true, kSynthesis> synthesis(s.lpcFilter);
    ChainStage<false, kZeros> zeros(s.postFilterZeros);
    ChainStage<true, kPoles> poles(s.postFilterPoles);
    ChainStage<true, kTilt> tilt(s.tiltFilter);
    for (int k = 0; k < n; ++k) {
        const float y = synthesis.Step(k, in[k]);
        out[k] = y;
        t[k] = tilt.Step(k, poles.Step(k, zeros.Step(k, y)));
    }
    synthesis.Keep(s.lpcFilter, n);
    zeros.Keep(s.postFilterZeros, n);
    poles.Keep(s.postFilterPoles, n);
    tilt.Keep(s.tiltFilter, n);
}

// One output of an order-10 filter whose buffer holds its ten past values
// before `at`: x, then the ten products added newest first (the order of
// PvAllPoleFilter and PvAllZeroFilter). `newest` is at[-1], passed in a
// register so that a recursion does not wait for its own store.
inline float Sum10(float x, float newest, const float* c, const float* at)
{
    float sum = x + c[0] * newest;
    sum += c[1] * at[-2];
    sum += c[2] * at[-3];
    sum += c[3] * at[-4];
    sum += c[4] * at[-5];
    sum += c[5] * at[-6];
    sum += c[6] * at[-7];
    sum += c[7] * at[-8];
    sum += c[8] * at[-9];
    sum += c[9] * at[-10];
    return sum;
}

// The decoder's chain at orders 10, 10, 10 and 1. Each output is a long
// serial sum, so the synthesis recursion runs kSkew samples ahead of the
// post-filter's: in one step the two recursions work on samples whose
// inputs are ready, and the processor overlaps them within a short
// window. Every sum is the one RunChain makes, in its order.
void RunChain10(const float* in, float* out, float* t, int n, PureVoiceDecoderState& s)
{
    constexpr int kSkew = 2;
    float sy[10 + kFrameSamples]; // synthesis: its history, then its outputs
    float zy[10 + kFrameSamples]; // the zeros' history, then their inputs
    float py[10 + kFrameSamples]; // the poles' history, then their outputs
    for (int i = 0; i < 10; ++i) {
        sy[9 - i] = s.lpcFilter.history[i];
        zy[9 - i] = s.postFilterZeros.history[i];
        py[9 - i] = s.postFilterPoles.history[i];
    }
    const float* sc = s.lpcFilter.coefficients;
    const float* zc = s.postFilterZeros.coefficients;
    const float* pc = s.postFilterPoles.coefficients;
    const float tc = s.tiltFilter.coefficients[0];
    float tilt = s.tiltFilter.history[0];
    float lastY = sy[9];
    float lastP = py[9];
    auto synthesize = [&](int k) {
        const float y = Sum10(in[k], lastY, sc, sy + 10 + k);
        sy[10 + k] = y;
        zy[10 + k] = y;
        out[k] = y;
        lastY = y;
    };
    auto postFilter = [&](int j) {
        const float* at = zy + 10 + j;
        const float z = Sum10(at[0], at[-1], zc, at);
        const float p = Sum10(z, lastP, pc, py + 10 + j);
        py[10 + j] = p;
        lastP = p;
        tilt = p + tc * tilt;
        t[j] = tilt;
    };
    const int lead = std::min(n, kSkew);
    for (int k = 0; k < lead; ++k)
        synthesize(k);
    for (int k = lead; k < n; ++k) {
        synthesize(k);
        postFilter(k - kSkew);
    }
    for (int j = n - lead; j < n; ++j)
        postFilter(j);
    for (int i = 0; i < 10; ++i) {
        s.lpcFilter.history[i] = sy[10 + n - 1 - i];
        s.postFilterZeros.history[i] = zy[10 + n - 1 - i];
        s.postFilterPoles.history[i] = py[10 + n - 1 - i];
    }
    s.tiltFilter.history[0] = tilt;
}

void SynthesizeAndPostFilter(const float* in, float* out, int n, PureVoiceDecoderState& s)
{
    float t[kFrameSamples];
    if (s.lpcFilter.order == 10 && s.postFilterZeros.order == 10 && s.postFilterPoles.order == 10 &&
        s.tiltFilter.order == 1 && n > 0)
        RunChain10(in, out, t, n, s);
    else
        RunChain<0, 0, 0, 0>(in, out, t, n, s);
    PvMatchGainSmoothed(out, t, out, n, s.postFilterGain);
}

} // namespace

void PvPostFilter(float* samples, const float* lpc, PureVoiceDecoderState& s, int n)
{
    SetPostFilter(lpc, s);
    float t[kFrameSamples];
    PvAllZeroFilter(samples, t, n, s.postFilterZeros, true);
    PvAllPoleFilter(t, t, n, s.postFilterPoles, true);
    PvAllPoleFilter(t, t, n, s.tiltFilter, true);
    PvMatchGainSmoothed(samples, t, samples, n, s.postFilterGain);
}

void PvSynthesizeSubframes(int rate, PureVoiceDecoderState& s, const float* lpcPair, const PureVoicePitchParams& pitch,
                           PureVoiceCodebookRecord* cb, float* out, int n, const PureVoiceCoderConfig& config,
                           int groups, int vectors)
{
    float excitation[kFrameSamples];
    const int seg = n / groups;
    for (int g = 0; g < groups; ++g) {
        float* e = excitation + g * seg;
        std::fill(e, e + seg, 0.0f);
        const float gain = cb[g].gain;
        if (rate == kRateQuarter || rate == kRateEighth) {
            float noise[kFrameSamples];
            uint16_t& seed = cb[0].seed;
            for (int k = 0; k < seg; ++k) {
                seed = uint16_t((uint32_t(seed) * 521u + 259u) & 0xFFFFu);
                noise[k] = float(int16_t(seed));
            }
            if (rate == kRateQuarter)
                PvFirFilter(noise, noise, seg, s.noiseFilter, true);
            for (int k = 0; k < seg; ++k) {
                const double v = std::floor(double(noise[k]) * 0.5);
                const float scaled = float(std::floor(v * 1.375));
                e[k] = std::floor(scaled * gain) / 16384.0f;
            }
        } else {
            const float* book = rate == kRateHalf ? HalfCodebook() : FullCodebook();
            for (int v = 0; v < vectors; ++v) {
                const PureVoiceCodebookRecord& r = cb[g + v];
                const int index = int(r.index & 127u);
                for (int k = 0; k < seg; ++k)
                    e[k] += r.gain * book[((k - index) % 128 + 128) % 128];
            }
        }
    }
    s.pitch.lag = pitch.lag;
    s.pitch.gain = pitch.gain;
    s.pitch.frac = pitch.frac;
    float p[kFrameSamples];
    PvPitchFilter(excitation, p, n, s.pitch, true);
    if (s.isDecoder == 0) {
        std::memcpy(s.lpcFilter.coefficients, lpcPair, sizeof(float) * 10);
        std::memcpy(s.weightedFilter.coefficients, lpcPair + 10, sizeof(float) * 10);
        PvAllPoleFilter(p, out, n, s.lpcFilter, true);
        PvAllPoleFilter(p, s.weightedOutput, n, s.weightedFilter, true);
        return;
    }
    s.preFilter.lag = pitch.lag;
    s.preFilter.gain = std::min(pitch.gain, 1.0f) * 0.5f;
    s.preFilter.frac = pitch.frac;
    if (config.pitchPreFilterOn != 0) {
        float q[kFrameSamples];
        PvPitchFilter(p, q, n, s.preFilter, true);
        PvMatchGain(p, q, p, n);
    }
    std::memcpy(s.lpcFilter.coefficients, lpcPair, sizeof(float) * 10);
    if (config.postFilterOn == 1) {
        SetPostFilter(lpcPair, s);
        SynthesizeAndPostFilter(p, out, n, s);
        return;
    }
    PvAllPoleFilter(p, out, n, s.lpcFilter, true);
}

void PvBandwidthExpand(float* lpc)
{
    for (int k = 0; k < 10; ++k)
        lpc[k] *= kBandwidth[k];
}

namespace {

void InitSynthesis(PureVoiceDecoderState& s, bool decoder)
{
    s.isDecoder = decoder ? 1 : 0;
    PvInitPitchState(s.pitch, kPitchHistory);
    PvInitFilterState(s.lpcFilter, 10);
    PvInitFilterState(s.noiseFilter, 21);
    for (int i = 0; i < 11; ++i)
        s.noiseFilter.coefficients[i] = kNoiseTaps[i];
    for (int i = 0; i < 10; ++i)
        s.noiseFilter.coefficients[11 + i] = kNoiseTaps[9 - i];
    if (decoder) {
        PvInitPitchState(s.preFilter, kPitchHistory);
        PvInitFilterState(s.postFilterPoles, 10);
        PvInitFilterState(s.postFilterZeros, 10);
        PvInitFilterState(s.tiltFilter, 1);
        s.tiltFilter.coefficients[0] = -0.3f;
        s.postFilterGain = 1.0f;
    } else {
        PvInitFilterState(s.weightedFilter, 10);
    }
    for (int i = 0; i < 10; ++i) {
        s.previousLsp[i] = float(i + 1) / 11.0f;
        s.lspPredictor[i] = 0.0f;
    }
}

const float kLowBand[9] = {-0.055577f, -0.072164f, -0.010369f, 0.023447f, -0.060718f,
                           -0.139896f, -0.012257f, 0.279915f,  0.4375f};
const float kHighBand[9] = {-0.012295f, 0.043766f, 0.012385f, -0.062439f, -0.012449f,
                            0.105368f,  0.012487f, -0.318065f, 0.4875f};
const float kResidualLowPass[9] = {0.002725f, 0.010283f, 0.005973f, -0.02309f, -0.050098f,
                                   -0.013236f, 0.116628f, 0.276751f, 0.35f};

void Symmetric17(const float* half, float* taps)
{
    for (int i = 0; i < 9; ++i)
        taps[i] = half[i];
    for (int i = 9; i < 17; ++i)
        taps[i] = half[16 - i];
}

} // namespace

void PvCreateCoderStates(PureVoiceEncoderState* e, PureVoiceDecoderState* d, const PureVoiceCoderConfig& config)
{
    if (d != nullptr) {
        std::memset(d, 0, sizeof(*d));
        InitSynthesis(*d, true);
    }
    if (e == nullptr)
        return;
    std::memset(e, 0, sizeof(*e));
    InitSynthesis(e->synthesis, false);
    PvInitFilterState(e->hpZeros, 2);
    e->hpZeros.coefficients[0] = -2.0f;
    e->hpZeros.coefficients[1] = 1.0f;
    PvInitFilterState(e->hpPoles, 2);
    e->hpPoles.coefficients[0] = 1.88f;
    e->hpPoles.coefficients[1] = -0.8836f;
    PvInitFilterState(e->lowPass, 17);
    Symmetric17(kResidualLowPass, e->lowPass.coefficients);
    PvInitFilterState(e->weightZeros, 10);
    PvInitFilterState(e->weightPoles, 10);
    PvInitFilterState(e->impulseFilter, 10);
    for (int i = 0; i < 10; ++i) {
        e->previousAnalysisLsp[i] = float(i + 1) / 11.0f;
        e->fallbackLsp[i] = 0.1f * float(i + 1);
    }
    float taps[2][17];
    Symmetric17(kLowBand, taps[0]);
    Symmetric17(kHighBand, taps[1]);
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 17; ++k) {
            float r = 0.0f;
            for (int n = 0; n + k < 17; ++n)
                r += taps[b][n] * taps[b][n + k];
            e->bandAutocorr[b][k] = r;
        }
    e->smoothedEnergy[0] = e->signalLevel[0] = 3200000.0f;
    e->smoothedEnergy[1] = e->signalLevel[1] = 320000.0f;
    e->noiseLevel[0] = e->noiseLevel[1] = 5059644.0f;
    e->hangoverCount = 10;
    e->previousRate = 1;
    e->snrMeasure = 1.0f;
    e->snrThreshold = config.snrThreshold;
    e->targetRate = e->measuredRate = config.targetRate;
    e->controlCountdown = 400;
    e->cbSelection = kRateFull;
}

void PvReleaseCoderStates(PureVoiceEncoderState*, PureVoiceDecoderState*)
{
    // The filter arrays live inside the state records: nothing to free.
}

} // namespace PureVoice
