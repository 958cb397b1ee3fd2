#include "OvServices/SampleRateConversion/ResamplerFilter.h"

#include "DspLib/Core/DspCpu.h"
#include "DspLib/DspLib.h"
#include "DspLib/FftSetup/DoubleSplitFft.h"
#include "Utility/OvMutex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr UInt32 kAlgorithmBats = TVX_FOURCC('b', 'a', 't', 's');

UInt32 RoundUpTo16(Float64 x)
{
    return (static_cast<UInt32>(std::ceil(x)) + 15u) & ~15u;
}

struct WindowEntry {
    UInt32 mLength;
    Float64 mAttenuation;
    std::vector<float> mWindow;
};

// The caches live as long as the process: threads of the library (a
// device's render thread, a queue's stop on a task queue) may still release
// filters while the program's static objects are being destroyed at exit.
std::vector<std::unique_ptr<WindowEntry>>& WindowList()
{
    static auto* sWindows = new std::vector<std::unique_ptr<WindowEntry>>;
    return *sWindows;
}

std::vector<ResamplerFilter*>& FixedFilterList()
{
    static auto* sList = [] {
        auto* list = new std::vector<ResamplerFilter*>;
        list->reserve(32);
        return list;
    }();
    return *sList;
}

// One quality slot's variable-rate filters. The entries are written under
// the resampler lock only while the slot's count goes from 0 to 1 or back,
// and read without the lock by resamplers that hold the slot.
struct VariableRateSlot {
    std::array<std::atomic<ResamplerFilter*>, kResamplerVariableRateSteps> mFilters{};
    SInt32 mCount = 0;
};

std::array<VariableRateSlot, 4>& VariableRateSlots()
{
    static std::array<VariableRateSlot, 4> sSlots;
    return sSlots;
}

Float64 StepRate(UInt32 i)
{
    return std::pow(2.0, i * 3600.0 / 36.0 / 1200.0);
}

// Rate (hundredths above 1, rounded up) -> step. Built once, before any
// reader can see it, and never written again.
struct BucketTable {
    std::array<UInt32, 700> mSteps{};
    BucketTable()
    {
        UInt32 from = 0;
        for (UInt32 i = 0; i < kResamplerVariableRateSteps; ++i) {
            const UInt32 to = static_cast<UInt32>(std::ceil(StepRate(i) * 100.0)) - 100;
            for (UInt32 j = from; j < to && j < mSteps.size(); ++j)
                mSteps[j] = i;
            from = std::max(from, to);
        }
        for (UInt32 j = from; j < mSteps.size(); ++j)
            mSteps[j] = kResamplerVariableRateSteps - 1;
    }
};

const BucketTable& Buckets()
{
    static const BucketTable sTable;
    return sTable;
}

Float64 OtherAttenuation(SInt32 quality, Float64 ratio)
{
    if (quality >= 127)
        return ratio < 1.09 ? 130.0 : 110.0;
    if (quality >= 96)
        return 100.0;
    if (quality >= 64)
        return 90.0;
    return 80.0;
}

UInt32 OtherTaps(SInt32 quality)
{
    if (quality >= 127)
        return 96;
    if (quality >= 96)
        return 64;
    if (quality >= 64)
        return 32;
    return 16;
}

void FreeFilter(ResamplerFilter* filter)
{
    delete filter;
}

} // namespace

// ---- Parameters ------------------------------------------------------------------------------

void ChooseResamplerFilterParameters(UInt32 algorithm, SInt32 quality, Float64 ratio, UInt32& taps,
                                     Float64& attenuation, Float64& cutoff)
{
    const Float64 r = std::max(ratio, 1.0);
    if (algorithm == kAlgorithmBats) {
        if (quality >= 127) {
            attenuation = 160.0, cutoff = 0.99 / r, taps = RoundUpTo16(1152.0 * r);
        } else if (quality >= 96) {
            attenuation = 160.0, cutoff = 0.98 / r, taps = RoundUpTo16(555.0 * r);
        } else if (quality >= 64) {
            attenuation = 144.0, cutoff = 0.97 / r, taps = RoundUpTo16(323.4 * r);
        } else if (quality >= 32) {
            attenuation = 144.0, cutoff = 0.95 / r, taps = RoundUpTo16(192.0 * r);
        } else {
            attenuation = 120.0, cutoff = 0.91 / r, taps = RoundUpTo16(88.2 * r);
        }
        return;
    }
    attenuation = OtherAttenuation(quality, ratio);
    cutoff = 0.9 / r;
    taps = OtherTaps(quality);
}

// ---- Window and I0 ---------------------------------------------------------------------------

Float64 BesselI0(Float64 x)
{
    const Float64 ax = std::fabs(x);
    if (ax < 3.75) {
        const Float64 t = (x / 3.75) * (x / 3.75);
        return 1.0 +
               t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const Float64 t = 3.75 / ax;
    const Float64 p =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return std::exp(ax) / std::sqrt(ax) * p;
}

Float64 KaiserBeta(Float64 attenuation)
{
    if (attenuation >= 50.0)
        return 0.1102 * (attenuation - 8.7);
    if (attenuation > 21.0)
        return 0.5842 * std::pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
    return 0.0;
}

const std::vector<float>& KaiserWindow(UInt32 length, Float64 attenuation)
{
    auto& list = WindowList();
    for (const auto& entry : list) {
        if (entry->mLength == length && entry->mAttenuation == attenuation)
            return entry->mWindow;
    }
    std::unique_ptr<WindowEntry> entry(new WindowEntry{length, attenuation, {}});
    std::vector<float>& w = entry->mWindow;
    w.assign(static_cast<size_t>(length) + 1, 0.0f);
    const Float64 beta = KaiserBeta(attenuation);
    const Float64 half = static_cast<Float64>(length >= 1 ? (length - 1) / 2 : 0);
    const Float64 norm = BesselI0(beta);
    for (UInt32 i = 0; i < length; ++i) {
        const Float64 x = half > 0.0 ? (static_cast<Float64>(i) - half) / half : 0.0;
        const Float64 arg = std::max(0.0, 1.0 - x * x);
        w[1 + i] = static_cast<float>(BesselI0(beta * std::sqrt(arg)) / norm);
    }
    list.push_back(std::move(entry));
    return list.back()->mWindow;
}

// ---- Vector operations -------------------------------------------------------------------------

void VectorMagnitude(const double* re, UInt32 reStride, const double* im, UInt32 imStride, double* dst,
                     UInt32 dstStride, UInt32 count)
{
    if (reStride == 1 && imStride == 1 && dstStride == 1) {
        dspMagnitude_f64(re, im, dst, static_cast<int32_t>(count));
        return;
    }
    for (UInt32 i = 0; i < count; ++i)
        dst[i * dstStride] = std::sqrt(re[i * reStride] * re[i * reStride] + im[i * imStride] * im[i * imStride]);
}

void VectorMaximum(const double* a, UInt32 aStride, const double* b, UInt32 bStride, double* dst, UInt32 dstStride,
                   UInt32 count)
{
    if (aStride == 1 && bStride == 1 && dstStride == 1) {
        dspMaxElementwise_f64(a, b, dst, count);
        return;
    }
    for (UInt32 i = 0; i < count; ++i)
        dst[i * dstStride] = std::max(a[i * aStride], b[i * bStride]);
}

void VectorMultiply(const double* a, UInt32 aStride, const double* b, UInt32 bStride, double* dst, UInt32 dstStride,
                    UInt32 count)
{
    if (aStride == 1 && bStride == 1 && dstStride == 1) {
        dspMul_f64(a, b, dst, static_cast<int32_t>(count));
        return;
    }
    for (UInt32 i = 0; i < count; ++i)
        dst[i * dstStride] = a[i * aStride] * b[i * bStride];
}

void VectorScale(const double* a, UInt32 aStride, double c, double* dst, UInt32 dstStride, UInt32 count)
{
    if (aStride == 1 && dstStride == 1) {
        dspMulConst_f64(a, c, dst, static_cast<int32_t>(count));
        return;
    }
    for (UInt32 i = 0; i < count; ++i)
        dst[i * dstStride] = a[i * aStride] * c;
}

void VectorNegate(const double* a, UInt32 aStride, double* dst, UInt32 dstStride, UInt32 count)
{
    VectorScale(a, aStride, -1.0, dst, dstStride, count);
}

// ---- Minimum phase ---------------------------------------------------------------------------

void MakeMinimumPhase(UInt32 count, float* h)
{
    // The transform is eight times the prototype's length (rounded up to a
    // power of two): in a frame just long enough the cepstrum aliases, the
    // minimum-phase response runs past the prototype's length, and cutting
    // it there costs most of the stop band ('bats' q0 kept 53 of its 120 dB).
    UInt32 order = 0;
    while ((1u << order) < 8 * static_cast<UInt64>(count))
        ++order;
    const UInt32 m = 1u << order;
    DoubleSplitFft* fft = CreateDoubleSplitFft(order, 0);
    if (fft == nullptr)
        throw std::bad_alloc();
    std::unique_ptr<DoubleSplitFft, void (*)(DoubleSplitFft*)> owner(fft, DestroyDoubleSplitFft);
    std::vector<double> re(m, 0.0), im(m, 0.0), mag(m, 0.0);
    const double scale = 1.0 / m;
    const double floor = 1e-10;

    for (UInt32 i = 0; i < count; ++i)
        re[m / 2 - count / 2 + i] = h[i];
    dspFftForwardSplitInPlace_f64(re.data(), im.data(), fft->mSpec, fft->mWorkBuffer);
    VectorScale(re.data(), 1, scale, re.data(), 1, m);
    VectorScale(im.data(), 1, scale, im.data(), 1, m);
    VectorMagnitude(re.data(), 1, im.data(), 1, mag.data(), 1, m);
    VectorMaximum(mag.data(), 1, &floor, 0, re.data(), 1, m);
    dspLn_f64(re.data(), re.data(), static_cast<int32_t>(m));
    std::fill(im.begin(), im.end(), 0.0);
    dspFftInverseSplitInPlace_f64(re.data(), im.data(), fft->mSpec, fft->mWorkBuffer);

    // Fold the cepstrum onto its causal half.
    VectorScale(re.data() + 1, 1, 2.0, re.data() + 1, 1, m / 2 - 1);
    std::fill(re.begin() + m / 2 + 1, re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    dspFftForwardSplitInPlace_f64(re.data(), im.data(), fft->mSpec, fft->mWorkBuffer);
    VectorScale(re.data(), 1, scale, re.data(), 1, m);
    VectorScale(im.data(), 1, scale, im.data(), 1, m);

    // The original magnitude with the minimum phase, conjugated.
    dspSinCos_f64(im.data(), im.data(), re.data(), static_cast<int32_t>(m));
    VectorMultiply(mag.data(), 1, re.data(), 1, re.data(), 1, m);
    VectorMultiply(mag.data(), 1, im.data(), 1, im.data(), 1, m);
    VectorNegate(im.data(), 1, im.data(), 1, m);
    dspFftInverseSplitInPlace_f64(re.data(), im.data(), fft->mSpec, fft->mWorkBuffer);

    for (UInt32 i = 0; i < count; ++i)
        h[i] = static_cast<float>(re[m - count + i]);
}

// ---- Design ------------------------------------------------------------------------------------

void DesignResamplerPrototype(UInt32 taps, UInt32 phases, Float64 cutoff, Float64 attenuation, bool minimumPhase,
                              std::vector<float>& h, UInt32& primingLength)
{
    InitDspLibraryOnce();
    // 'bats' filters grow with the ratio; past 2^26 points (256 MB of
    // coefficients, as much again for the design) the design is refused as
    // out of memory rather than left to exhaust it.
    if (taps == 0 || phases == 0 || static_cast<UInt64>(phases) * taps > (UInt64(1) << 26))
        throw std::bad_alloc();
    const UInt32 n = phases * taps;
    const Float64 c = n / 2.0;
    const Float64 w = M_PI * cutoff / phases;
    h.assign(static_cast<size_t>(n) + 1, 0.0f);
    OvMutexLocker lock(ResamplerInitMutex());
    const std::vector<float>& window = KaiserWindow(n - 1, attenuation);
    const UInt32 centre = static_cast<UInt32>(c);
    if (taps < 128) {
        // sin((i - c) w) by the recurrence, from the exact values at -2, -1,
        // a block at a time; then the block's taps, whose divisions do not
        // wait on the recurrence (and run two at a time).
        const Float64 k = 2.0 * std::cos(w);
        Float64 s2 = std::sin((-2.0 - c) * w);
        Float64 s1 = std::sin((-1.0 - c) * w);
        constexpr UInt32 kBlock = 256;
        Float64 sines[kBlock];
        float* out = h.data();
        const float* win = window.data();
        for (UInt32 i0 = 0; i0 < n; i0 += kBlock) {
            const UInt32 count = std::min(kBlock, n - i0);
            for (UInt32 j = 0; j < count; ++j) {
                const Float64 s = k * s1 - s2;
                s2 = s1;
                s1 = s;
                sines[j] = s;
            }
            for (UInt32 j = 0; j < count; ++j) {
                const Float64 x = (static_cast<Float64>(i0 + j) - c) * w;
                out[i0 + j] = static_cast<float>(cutoff * win[i0 + j] * sines[j] / x);
            }
        }
        // The centre's 0 / 0 is replaced below.
    } else {
        for (UInt32 i = 0; i < n; ++i) {
            if (i != centre) {
                const Float64 x = (static_cast<Float64>(i) - c) * w;
                h[i] = static_cast<float>(cutoff * window[i] * std::sin(x) / x);
            }
        }
    }
    h[0] = 0.0f;
    h[centre] = static_cast<float>(cutoff);
    h[n] = 0.0f;

    if (minimumPhase && taps < 128) {
        MakeMinimumPhase(n, h.data());
        UInt32 peak = 0;
        for (UInt32 i = 1; i < n; ++i) {
            if (h[i] > h[peak])
                peak = i;
        }
        primingLength = static_cast<UInt32>(std::floor(static_cast<Float64>(peak) / phases + 0.5));
    } else {
        primingLength = taps / 2 - 1;
    }
}

void ResamplerFilter::Build(ResamplerFilter& filter)
{
    std::vector<float> h;
    DesignResamplerPrototype(filter.mTaps, filter.mPhases, filter.mCutoff, filter.mAttenuation, filter.mMinimumPhase,
                             h, filter.mPrimingLength);
    const UInt32 taps = filter.mTaps;
    const UInt32 phases = filter.mPhases;
    filter.mCoefficients.assign(static_cast<size_t>(phases + 1) * taps, 0.0f);
    // Row p, tap k = h[(phases - p) + k x phases]; sixteen taps of every row
    // at a time, so that the sixteen columns of h being read stay in cache.
    float* rows = filter.mCoefficients.data();
    for (UInt32 k0 = 0; k0 < taps; k0 += 16) {
        const UInt32 k1 = std::min(taps, k0 + 16);
        for (UInt32 p = 0; p <= phases; ++p) {
            float* row = rows + static_cast<size_t>(p) * taps;
            for (UInt32 k = k0; k < k1; ++k)
                row[k] = h[(phases - p) + static_cast<size_t>(k) * phases];
        }
    }
}

// ---- Caches ------------------------------------------------------------------------------------

OvMutex& ResamplerInitMutex()
{
    static auto* sMutex = new OvMutex("sResamplerInitMutex");
    return *sMutex;
}

ResamplerFilter* AcquireFixedResamplerFilter(Float64 cutoff, Float64 attenuation, UInt32 taps, UInt32 phases,
                                             bool minimumPhase)
{
    OvMutexLocker lock(ResamplerInitMutex());
    auto& list = FixedFilterList();
    for (ResamplerFilter* f : list) {
        if (f->mCutoff == cutoff && f->mAttenuation == attenuation && f->mTaps == taps && f->mPhases == phases &&
            f->mMinimumPhase == minimumPhase) {
            ++f->mReferenceCount;
            return f;
        }
    }
    std::unique_ptr<ResamplerFilter> filter(new ResamplerFilter);
    filter->mTaps = taps;
    filter->mPhases = phases;
    filter->mCutoff = cutoff;
    filter->mAttenuation = attenuation;
    filter->mMinimumPhase = minimumPhase;
    ResamplerFilter::Build(*filter);
    list.push_back(filter.get());
    filter->mReferenceCount = 1;
    return filter.release();
}

void ReleaseFixedResamplerFilter(ResamplerFilter* filter)
{
    if (filter == nullptr)
        return;
    OvMutexLocker lock(ResamplerInitMutex());
    auto& list = FixedFilterList();
    if (filter->mReferenceCount > 0)
        --filter->mReferenceCount;
    if (filter->mReferenceCount == 0) {
        auto it = std::find(list.begin(), list.end(), filter);
        if (it != list.end())
            list.erase(it);
        FreeFilter(filter);
    }
}

size_t FixedResamplerFilterCount()
{
    OvMutexLocker lock(ResamplerInitMutex());
    return FixedFilterList().size();
}

UInt32 ResamplerQualitySlot(SInt32 quality)
{
    SInt32 slot = (quality + 1) / 32;
    if (slot != 0)
        --slot;
    return static_cast<UInt32>(std::min<SInt32>(std::max<SInt32>(slot, 0), 3));
}

// The variable-rate filters keep their length while the cut-off falls with
// the rate, so past a ratio of about 3 the windowed sinc no longer holds its
// main lobe and every phase's coefficients sum to less than one (0.28 dB
// down at a ratio of 4, 3.3 dB at 8 for 16 taps): a gain change that comes
// with the rate. Scaling by the mean of the phases' sums gives unit gain at
// DC without changing the response's shape.
namespace {

void NormaliseDcGain(ResamplerFilter& filter)
{
    double sum = 0.0;
    for (UInt32 p = 0; p < filter.mPhases; ++p) {
        const float* row = filter.Row(p);
        for (UInt32 k = 0; k < filter.mTaps; ++k)
            sum += row[k];
    }
    const double mean = sum / double(std::max<UInt32>(filter.mPhases, 1));
    if (!(mean > 0.0))
        return;
    const float scale = static_cast<float>(1.0 / mean);
    for (float& c : filter.mCoefficients)
        c *= scale;
}

} // namespace

void AcquireVariableRateFilters(SInt32 quality)
{
    Buckets();
    OvMutexLocker lock(ResamplerInitMutex());
    VariableRateSlot& slot = VariableRateSlots()[ResamplerQualitySlot(quality)];
    if (slot.mCount == 0) {
        for (UInt32 i = 0; i < kResamplerVariableRateSteps; ++i) {
            const Float64 r = StepRate(i);
            std::unique_ptr<ResamplerFilter> filter(new ResamplerFilter);
            filter->mPhases = 64;
            filter->mTaps = OtherTaps(quality);
            filter->mAttenuation = OtherAttenuation(quality, r);
            filter->mCutoff = 0.9 / std::max(r, 1.0);
            filter->mMinimumPhase = false;
            try {
                ResamplerFilter::Build(*filter);
                NormaliseDcGain(*filter);
            } catch (...) {
                for (UInt32 j = 0; j < i; ++j)
                    FreeFilter(slot.mFilters[j].exchange(nullptr));
                throw;
            }
            slot.mFilters[i].store(filter.release(), std::memory_order_release);
        }
    }
    ++slot.mCount;
}

void ReleaseVariableRateFilters(SInt32 quality)
{
    OvMutexLocker lock(ResamplerInitMutex());
    VariableRateSlot& slot = VariableRateSlots()[ResamplerQualitySlot(quality)];
    if (slot.mCount > 0)
        --slot.mCount;
    if (slot.mCount == 0) {
        for (auto& entry : slot.mFilters)
            FreeFilter(entry.exchange(nullptr));
    }
}

SInt32 VariableRateFilterCount(SInt32 quality)
{
    OvMutexLocker lock(ResamplerInitMutex());
    return VariableRateSlots()[ResamplerQualitySlot(quality)].mCount;
}

UInt32 VariableRateStepForRate(Float64 rate)
{
    if (!(rate > 1.0))
        return 0;
    if (rate > 7.98)
        return kResamplerVariableRateSteps - 1;
    const SInt64 index = static_cast<SInt64>(std::ceil(rate * 100.0)) - 100;
    const auto& table = Buckets().mSteps;
    return table[static_cast<size_t>(std::min<SInt64>(std::max<SInt64>(index, 0), table.size() - 1))];
}

const ResamplerFilter* VariableRateFilter(SInt32 quality, UInt32 step)
{
    if (step >= kResamplerVariableRateSteps)
        step = kResamplerVariableRateSteps - 1;
    return VariableRateSlots()[ResamplerQualitySlot(quality)].mFilters[step].load(std::memory_order_acquire);
}
