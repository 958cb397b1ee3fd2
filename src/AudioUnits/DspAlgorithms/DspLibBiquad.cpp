#include "AudioUnits/DspAlgorithms/DspLibBiquad.h"

#include <cmath>
#include <cstring>

#include "DspLib/Support/BiquadBank.h"

namespace {

constexpr const char* kName = "DspLibBiquad";
constexpr BiquadParameters kDefaultRecord = {kBiquadLowPass, 1000.0f, 0.0f, 1.0f};
constexpr float kUnity[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr double kSqrt2 = 1.4142135623730951;

} // namespace

DspLibBiquad::DspLibBiquad(uint32_t channels, uint32_t stages, bool useLibraryCascade, bool mirrored)
{
    mSampleRate = 44100;
    int failure = channels > kMaxChannels ? 99 : channels == 0 ? 100 : stages > kMaxStages ? 101 : stages == 0 ? 102 : 0;
    if (failure != 0) {
        ReportAs(kName, failure);
        return;
    }
    mUseLibraryCascade = useLibraryCascade;
    mMirrored = mirrored;
    mAddressable = stages;
    mStageCount = mirrored ? 2 * stages : stages;
    if (!SetChannelCounts(channels, channels)) {
        ReportAs(kName, 112);
        return;
    }
    const uint32_t sets = mStageCount * channels;
    if (useLibraryCascade) {
        if ((mCoefficients64 = static_cast<double*>(DspAllocate(sets * 5 * sizeof(double)))) == nullptr)
            failure = 118;
        else if ((mBank = CreateBiquadBank(mCoefficients64, mStageCount, int32_t(channels))) == nullptr)
            failure = 122;
    } else if ((mCoefficients32 = DspAllocateFloats(uint64_t(sets) * 5)) == nullptr) {
        failure = 127;
    }
    if (failure == 0 && (mParameters = static_cast<BiquadParameters**>(DspAllocate(sets * sizeof(void*)))) == nullptr)
        failure = 133;
    for (uint32_t i = 0; failure == 0 && i < sets; ++i) {
        mParameters[i] = static_cast<BiquadParameters*>(DspAllocate(sizeof(BiquadParameters)));
        if (mParameters[i] == nullptr)
            failure = 138;
        else
            *mParameters[i] = kDefaultRecord;
    }
    if (failure == 0 && !useLibraryCascade && (mState = DspAllocateFloats(uint64_t(sets) * 2)) == nullptr)
        failure = 145;
    if (failure != 0) {
        ReportAs(kName, failure);
        ReleaseAll();
        return;
    }
    mInitialized = true;
    Reset();
    const bool outer = BeginDeferredReload();
    for (uint32_t s = 0; s < mAddressable; ++s) {
        for (uint32_t c = 0; c < channels; ++c) {
            BiquadParameters record = *mParameters[Index(s, 0)];
            SetChannelStageParameters(&record, s, c);
        }
        for (uint32_t c = 0; c < channels; ++c)
            SetChannelStageCoefficients(kUnity, s, c);
    }
    EndDeferredReload(outer);
}

DspLibBiquad::~DspLibBiquad()
{
    mInitialized = false;
    ReleaseAll();
}

void DspLibBiquad::ReleaseAll()
{
    const uint32_t sets = mStageCount * mInputChannels;
    if (mParameters != nullptr) {
        for (uint32_t i = 0; i < sets; ++i)
            DspFree(mParameters[i], sizeof(BiquadParameters));
        DspFree(mParameters, sets * sizeof(void*));
        mParameters = nullptr;
    }
    DspFree(mCoefficients64, sets * 5 * sizeof(double));
    DspFreeFloats(mCoefficients32, uint64_t(sets) * 5);
    DspFreeFloats(mState, uint64_t(sets) * 2);
    mCoefficients64 = nullptr;
    mCoefficients32 = mState = nullptr;
    DestroyBiquadBank(mBank);
    mBank = nullptr;
}

const char* DspLibBiquad::GetClassName() const { return kName; }

uint32_t DspLibBiquad::GetMeterCount() const { return 0; }

uint32_t DspLibBiquad::ProcessNonInterleavedBlock(float* const*, float* const*, uint32_t) { return 0; }

uint32_t DspLibBiquad::ProcessInterleavedBlock(const float*, float*, uint32_t) { return 0; }

bool DspLibBiquad::IsStable(float a1, float a2)
{
    const float h = -a1 / 2.0f;
    const float d = h * h - a2;
    const float r = d >= 0.0f ? std::sqrt(d) + std::fabs(h) : a2;
    return !(r > 1.0f);
}

bool DspLibBiquad::Design(const BiquadParameters& params, double sampleRate, BiquadCoefficients& out)
{
    const double fs = sampleRate, f = params.frequency, g = params.gain, q = params.q;
    const double w0 = 2.0 * M_PI * f / fs;
    const double cs = std::cos(w0), sn = std::sin(w0);
    const double alpha = std::sinh(1.0 / (2.0 * q)) * sn;
    const double a = std::pow(10.0, g / 40.0), v = std::pow(10.0, g / 20.0);
    const double ct = 1.0 / std::tan(w0 / 2.0), k = std::tan(w0 / 2.0);
    const double beta = sn * std::sqrt((a * a + 1.0) / 0.7071067811865476 - (a - 1.0) * (a - 1.0));
    double b0, b1, b2, a1, a2, n;
    switch (params.type) {
    case kBiquadLowPass:
        n = 1.0 / (1.0 + alpha);
        b0 = (1.0 - cs) / 2.0 * n, b1 = (1.0 - cs) * n, b2 = b0, a1 = -2.0 * cs * n, a2 = (1.0 - alpha) * n;
        break;
    case kBiquadHighPass:
        n = 1.0 / (1.0 + alpha);
        b0 = (1.0 + cs) / 2.0 * n, b1 = -(1.0 + cs) * n, b2 = b0, a1 = -2.0 * cs * n, a2 = (1.0 - alpha) * n;
        break;
    case kBiquadBandPass:
        n = 1.0 / (1.0 + alpha);
        b0 = alpha * n, b1 = 0.0, b2 = -alpha * n, a1 = -2.0 * cs * n, a2 = (1.0 - alpha) * n;
        break;
    case kBiquadNotch:
        n = 1.0 / (1.0 + alpha);
        b0 = n, b1 = -2.0 * cs * n, b2 = n, a1 = -2.0 * cs * n, a2 = (1.0 - alpha) * n;
        break;
    case kBiquadPeaking:
        n = 1.0 / (1.0 + alpha / a);
        b0 = (1.0 + alpha * a) * n, b1 = -2.0 * cs * n, b2 = (1.0 - alpha * a) * n, a1 = -2.0 * cs * n,
        a2 = (1.0 - alpha / a) * n;
        break;
    case kBiquadLowShelf:
        n = 1.0 / ((a + 1.0) + (a - 1.0) * cs + beta);
        b0 = a * ((a + 1.0) - (a - 1.0) * cs + beta) * n;
        b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cs) * n;
        b2 = a * ((a + 1.0) - (a - 1.0) * cs - beta) * n;
        a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cs) * n;
        a2 = ((a + 1.0) + (a - 1.0) * cs - beta) * n;
        break;
    case kBiquadHighShelf:
        n = 1.0 / ((a + 1.0) - (a - 1.0) * cs + beta);
        b0 = a * ((a + 1.0) + (a - 1.0) * cs + beta) * n;
        b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cs) * n;
        b2 = a * ((a + 1.0) + (a - 1.0) * cs - beta) * n;
        a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cs) * n;
        a2 = ((a + 1.0) - (a - 1.0) * cs - beta) * n;
        break;
    case kBiquadNull:
    case kBiquadCustom:
        b0 = b1 = b2 = a1 = a2 = 0.0;
        break;
    case kBiquadFirstOrderLowPass:
        n = 1.0 / (ct + 1.0);
        b0 = n, b1 = n, b2 = 0.0, a1 = (1.0 - ct) * n, a2 = 0.0;
        break;
    case kBiquadFirstOrderHighPass:
        n = 1.0 / (k + 1.0);
        b0 = n, b1 = -n, b2 = 0.0, a1 = (k - 1.0) * n, a2 = 0.0;
        break;
    case kBiquadButterworthLowPass:
        n = 1.0 / (1.0 + kSqrt2 * ct + ct * ct);
        b0 = n, b1 = 2.0 * n, b2 = n, a1 = 2.0 * (1.0 - ct * ct) * n, a2 = (1.0 - kSqrt2 * ct + ct * ct) * n;
        break;
    case kBiquadButterworthHighPass:
        n = 1.0 / (1.0 + kSqrt2 * k + k * k);
        b0 = n, b1 = -2.0 * n, b2 = n, a1 = 2.0 * (k * k - 1.0) * n, a2 = (1.0 - kSqrt2 * k + k * k) * n;
        break;
    case kBiquadFirstOrderAllPassCt:
        n = 1.0 / (1.0 + ct);
        b0 = (1.0 - ct) * n, b1 = 1.0, b2 = 0.0, a1 = b0, a2 = 0.0;
        break;
    case kBiquadFirstOrderAllPassK:
        n = 1.0 / (k + 1.0);
        b0 = (k - 1.0) * n, b1 = 1.0, b2 = 0.0, a1 = b0, a2 = 0.0;
        break;
    case kBiquadSecondOrderAllPassCt:
        n = 1.0 / (1.0 + kSqrt2 * ct + ct * ct);
        b0 = (1.0 - kSqrt2 * ct + ct * ct) * n, b1 = 2.0 * (1.0 - ct * ct) * n, b2 = 1.0, a1 = b1, a2 = b0;
        break;
    case kBiquadSecondOrderAllPassK:
        n = 1.0 / (1.0 + kSqrt2 * k + k * k);
        b0 = (1.0 - kSqrt2 * k + k * k) * n, b1 = 2.0 * (k * k - 1.0) * n, b2 = 1.0, a1 = b1, a2 = b0;
        break;
    case kBiquadAllPassQ:
        n = 1.0 / (1.0 + alpha);
        b0 = (1.0 - alpha) * n, b1 = -2.0 * cs * n, b2 = 1.0, a1 = -2.0 * cs * n, a2 = (1.0 - alpha) * n;
        break;
    case kBiquadSecondOrderHighShelf: {
        n = 1.0 / (1.0 + kSqrt2 * k + k * k);
        const double r = std::sqrt(2.0 * v);
        b0 = (v + r * k + k * k) * n, b1 = 2.0 * (k * k - v) * n, b2 = (v - r * k + k * k) * n;
        a1 = 2.0 * (k * k - 1.0) * n, a2 = (1.0 - kSqrt2 * k + k * k) * n;
        break;
    }
    case kBiquadBandPassScaledWidth:
    case kBiquadBandPassQ: {
        const double c = std::cos(w0 / 2.0) / std::sin(w0 / 2.0);
        const double gamma = params.type == kBiquadBandPassQ ? c / q : c * c * 1102.5 / (q * M_PI * fs);
        n = 1.0 / (1.0 + gamma + c * c);
        b0 = gamma * n, b1 = 0.0, b2 = -gamma * n, a1 = 2.0 * (1.0 - c * c) * n, a2 = (1.0 - gamma + c * c) * n;
        break;
    }
    case kBiquadHighPassPlainAlpha: {
        const double plain = sn / (2.0 * q);
        n = 1.0 / (1.0 + plain);
        b0 = (1.0 + cs) / 2.0 * n, b1 = -(1.0 + cs) * n, b2 = b0, a1 = -2.0 * cs * n, a2 = (1.0 - plain) * n;
        break;
    }
    default:
        return false;
    }
    out = {float(b0), float(b1), float(b2), float(a1), float(a2)};
    return true;
}

bool DspLibBiquad::BeginDeferredReload()
{
    const bool outer = mDeferReload;
    mDeferReload = true;
    return outer;
}

void DspLibBiquad::EndDeferredReload(bool outer)
{
    mDeferReload = outer;
    if (!outer && mReloadPending)
        ReloadBank();
}

void DspLibBiquad::ReloadBank()
{
    if (mDeferReload) {
        mReloadPending = true;
        return;
    }
    mReloadPending = false;
    SetBiquadBankCoefficients(mBank, mCoefficients64, 0, 0, int32_t(mStageCount), int32_t(mInputChannels));
}

void DspLibBiquad::StoreCoefficients(const BiquadCoefficients& set, uint32_t stage, uint32_t channel)
{
    const float values[5] = {set.b0, set.b1, set.b2, set.a1, set.a2};
    const float mirrored[5] = {set.b2, set.b1, set.b0, set.a1, set.a2};
    for (int copy = 0; copy < (mMirrored ? 2 : 1); ++copy) {
        const uint32_t index = Index(stage + (copy == 0 ? 0 : mAddressable), channel) * 5;
        const float* source = copy == 0 ? values : mirrored;
        for (int i = 0; i < 5; ++i) {
            if (mUseLibraryCascade)
                mCoefficients64[index + i] = source[i];
            else
                mCoefficients32[index + i] = source[i];
        }
    }
    if (mUseLibraryCascade)
        ReloadBank();
}

void DspLibBiquad::SetChannelStageParameters(BiquadParameters* params, uint32_t stage, uint32_t channel)
{
    const int failure = !mInitialized              ? 496
                        : stage >= mAddressable    ? 497
                        : channel >= mInputChannels ? 498
                        : params == nullptr        ? 499
                        : params->type >= kBiquadTypeCount ? 500
                                                   : 0;
    if (failure != 0) {
        Report(failure);
        return;
    }
    if (double(params->frequency) > double(mSampleRate) * 0.49)
        params->frequency = float(mSampleRate) * 0.49f;
    if (params->frequency < 1.0f)
        params->frequency = 1.0f;
    if (params->gain > 40.0f)
        params->gain = 40.0f;
    if (params->gain < -40.0f)
        params->gain = -40.0f;
    if (params->q > 100.0f)
        params->q = 100.0f;
    if (params->q < 0.1f)
        params->q = 0.1f;
    BiquadParameters* stored = mParameters[Index(stage, channel)];
    if (stored != params)
        std::memcpy(stored, params, sizeof(BiquadParameters));
    if (stored->type == kBiquadCustom)
        return;
    BiquadCoefficients set = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    BiquadCoefficients designed;
    if (!Design(*stored, double(mSampleRate), designed))
        Report(892);
    else if (!IsStable(designed.a1, designed.a2))
        Report(285);
    else
        set = designed;
    StoreCoefficients(set, stage, channel);
}

void DspLibBiquad::SetStageParameters(BiquadParameters* params, uint32_t stage)
{
    const int failure = !mInitialized ? 473 : stage >= mAddressable ? 474 : params == nullptr ? 475 : 0;
    if (failure != 0) {
        Report(failure);
        return;
    }
    const bool outer = BeginDeferredReload();
    for (uint32_t c = 0; c < mInputChannels; ++c)
        SetChannelStageParameters(params, stage, c);
    EndDeferredReload(outer);
}

void DspLibBiquad::SetChannelStageCoefficients(const float coefficients[5], uint32_t stage, uint32_t channel)
{
    const int failure = !mInitialized ? 335 : stage >= mAddressable ? 336 : coefficients == nullptr ? 337 : 0;
    if (failure != 0) {
        Report(failure);
        return;
    }
    // An out-of-range channel has no stage to set.
    if (channel >= mInputChannels)
        return;
    mParameters[Index(stage, channel)]->type = kBiquadCustom;
    if (!IsStable(coefficients[3], coefficients[4])) {
        Report(285);
        return;
    }
    StoreCoefficients({coefficients[0], coefficients[1], coefficients[2], coefficients[3], coefficients[4]}, stage,
                      channel);
}

void DspLibBiquad::SetStageCoefficients(const float coefficients[5], uint32_t stage)
{
    if (coefficients == nullptr) {
        Report(317);
        return;
    }
    const bool outer = BeginDeferredReload();
    for (uint32_t c = 0; c < mInputChannels; ++c)
        SetChannelStageCoefficients(coefficients, stage, c);
    EndDeferredReload(outer);
}

void DspLibBiquad::SetAllStageCoefficients(const float (*coefficients)[5])
{
    if (coefficients == nullptr) {
        Report(297);
        return;
    }
    const bool outer = BeginDeferredReload();
    for (uint32_t s = 0; s < mAddressable; ++s)
        for (uint32_t c = 0; c < mInputChannels; ++c)
            SetChannelStageCoefficients(coefficients[s], s, c);
    EndDeferredReload(outer);
}

void DspLibBiquad::SetSampleRate(uint32_t sampleRate)
{
    if (!mInitialized) {
        Report(241);
        return;
    }
    mSampleRate = sampleRate;
    const bool outer = BeginDeferredReload();
    for (uint32_t s = 0; s < mAddressable; ++s)
        for (uint32_t c = 0; c < mInputChannels; ++c)
            SetChannelStageParameters(mParameters[Index(s, c)], s, c);
    EndDeferredReload(outer);
}

void DspLibBiquad::Reset()
{
    if (!mInitialized) {
        Report(220);
        return;
    }
    if (mUseLibraryCascade)
        ResetBiquadBank(mBank);
    else
        std::memset(mState, 0, size_t(mStageCount) * mInputChannels * 2 * sizeof(float));
}

bool DspLibBiquad::GetChannelStageCoefficients(uint32_t stage, uint32_t channel, BiquadCoefficients& out) const
{
    if (!mInitialized || stage >= mStageCount || channel >= mInputChannels)
        return false;
    const uint32_t index = Index(stage, channel) * 5;
    float v[5];
    for (int i = 0; i < 5; ++i)
        v[i] = mUseLibraryCascade ? float(mCoefficients64[index + i]) : mCoefficients32[index + i];
    out = {v[0], v[1], v[2], v[3], v[4]};
    return true;
}

const BiquadParameters* DspLibBiquad::GetChannelStageParameters(uint32_t stage, uint32_t channel) const
{
    if (!mInitialized || stage >= mAddressable || channel >= mInputChannels)
        return nullptr;
    return mParameters[Index(stage, channel)];
}

namespace {

// One sample through one Direct-Form-II stage in 32-bit floats:
// w = x - a1 w1 - a2 w2; y = b0 w + b1 w1 + b2 w2.
inline float DirectForm2(float x, const float* k, float& w1, float& w2)
{
    const float w = x - k[3] * w1 - k[4] * w2;
    const float y = k[0] * w + k[1] * w1 + k[2] * w2;
    w2 = w1;
    w1 = w;
    return y;
}

} // namespace

// Every stage of one or two channels in place. Two channels run in one pass,
// and a single channel two stages per pass, so that independent recurrences
// overlap.
void DspLibBiquad::FilterOwn(float* first, float* second, int64_t stride, uint32_t frames, uint32_t channel)
{
    uint32_t s = 0;
    const uint32_t stages = mStageCount;
    const uint32_t step = second == nullptr ? 2 : 1; // stages per pass
    for (; s < stages; s += step) {
        const bool twoStages = step == 2 && s + 1 < stages;
        float* w = mState + size_t(Index(s, channel)) * 2;
        const float* k = mCoefficients32 + size_t(Index(s, channel)) * 5;
        // The second recurrence: the next stage of this channel, or this
        // stage of the next channel.
        const uint32_t otherIndex = twoStages ? Index(s + 1, channel) : Index(s, channel + 1);
        const bool hasOther = twoStages || second != nullptr;
        float* v = hasOther ? mState + size_t(otherIndex) * 2 : nullptr;
        const float* m = hasOther ? mCoefficients32 + size_t(otherIndex) * 5 : nullptr;
        float w1 = w[0], w2 = w[1], v1 = hasOther ? v[0] : 0.0f, v2 = hasOther ? v[1] : 0.0f;
        float* p = first;
        if (twoStages) {
            for (uint32_t i = 0; i < frames; ++i, p += stride)
                *p = DirectForm2(DirectForm2(*p, k, w1, w2), m, v1, v2);
        } else if (second != nullptr) {
            float* q = second;
            for (uint32_t i = 0; i < frames; ++i, p += stride, q += stride) {
                *p = DirectForm2(*p, k, w1, w2);
                *q = DirectForm2(*q, m, v1, v2);
            }
        } else {
            for (uint32_t i = 0; i < frames; ++i, p += stride)
                *p = DirectForm2(*p, k, w1, w2);
        }
        w[0] = w1;
        w[1] = w2;
        if (hasOther) {
            v[0] = v1;
            v[1] = v2;
        }
    }
}

uint32_t DspLibBiquad::ProcessNonInterleaved(float* const* in, float* const* out, uint32_t frames)
{
    const int failure = !mInitialized ? 913 : in == nullptr ? 914 : out == nullptr ? 915 : 0;
    if (failure != 0) {
        Report(failure);
        return frames;
    }
    if (frames == 0)
        return 0;
    if (mUseLibraryCascade) {
        BiquadBankProcess(mBank, in, 1, out, 1, frames);
        return frames;
    }
    for (uint32_t c = 0; c < mInputChannels; ++c)
        if (in[c] != nullptr && out[c] != nullptr && in[c] != out[c])
            std::memmove(out[c], in[c], size_t(frames) * sizeof(float));
    for (uint32_t c = 0; c < mInputChannels; c += 2) {
        const bool first = out[c] != nullptr && in[c] != nullptr;
        const bool second = c + 1 < mInputChannels && out[c + 1] != nullptr && in[c + 1] != nullptr;
        if (first)
            FilterOwn(out[c], second ? out[c + 1] : nullptr, 1, frames, c);
        else if (second)
            FilterOwn(out[c + 1], nullptr, 1, frames, c + 1);
    }
    return frames;
}

uint32_t DspLibBiquad::ProcessInterleaved(const float* in, float* out, uint32_t frames)
{
    const int failure = !mInitialized ? 951 : in == nullptr ? 952 : out == nullptr ? 953 : 0;
    if (failure != 0) {
        Report(failure);
        return frames;
    }
    if (frames == 0)
        return 0;
    const uint32_t channels = mInputChannels;
    if (mUseLibraryCascade) {
        const float* inputs[kMaxChannels];
        float* outputs[kMaxChannels];
        for (uint32_t c = 0; c < channels; ++c) {
            inputs[c] = in + c;
            outputs[c] = out + c;
        }
        BiquadBankProcess(mBank, inputs, int32_t(channels), outputs, int32_t(channels), frames);
        return frames;
    }
    if (in != out)
        std::memmove(out, in, size_t(frames) * channels * sizeof(float));
    // Channels in pairs (0 and 1, 2 and 3, ...); an odd last one alone.
    for (uint32_t c = 0; c < channels; c += 2)
        FilterOwn(out + c, c + 1 < channels ? out + c + 1 : nullptr, channels, frames, c);
    return frames;
}
