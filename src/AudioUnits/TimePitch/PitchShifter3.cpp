#include "AudioUnits/TimePitch/PitchShifter3.h"

#include "Utility/OvException.h"
#include "Utility/OvMutex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The resampler's quality. Its variable-rate filters keep their length
// while their cut-off falls with the ratio, so four input frames per output
// frame (+2400 cents) leave a 16-tap filter (quality 32) only four output
// frames long: tones above a tenth of the rate drooped 0.4 dB there (-1.7 dB
// at an eighth). The 32 taps of quality 64 hold a tenth within 0.02 dB but
// still lose 0.6 dB at a quarter of the rate (8 kHz of a 32 kHz output);
// quality 96 holds that within 0.01 dB.
constexpr SInt32 kReaderResamplerQuality = 96;

OvMutex sLoopReaderInitMutex("sLoopReaderInitMutex");

struct SharedFadeTables {
    LoopReaderFadeTables mTables;
    size_t mBytes = 0;
    UInt32 mUsers = 0;
};
SharedFadeTables* sShared = nullptr;

constexpr size_t kFadeBlockBytes = 0x18030;

void BuildFadeTables(SharedFadeTables& s)
{
    if (s.mBytes != kFadeBlockBytes) {
        std::free(s.mTables.mBlock);
        s.mTables.mBlock = static_cast<float*>(std::calloc(kFadeBlockBytes, 1));
        if (s.mTables.mBlock == nullptr) {
            s.mBytes = 0;
            throw std::bad_alloc();
        }
        s.mBytes = kFadeBlockBytes;
    }
    // Every splice crossfades heads that the peak search aligned (or that
    // read the same stretch of input), so the two gains must sum to one:
    // power-law curves such as x^0.75 each way, or x^0.7 in and x^0.3 out,
    // sum to up to 1.19 and 1.43 and raised the level of everything spliced
    // by 1 to 2.5 dB. All three tables hold the equal-gain ramp.
    for (UInt32 t = 0; t < 3; ++t) {
        float* table = s.mTables.mBlock + size_t(t) * LoopReaderFadeTables::kTableFloats;
        float previous = 0.0f;
        for (UInt32 i = 0; i <= 4096; ++i) {
            const float x = static_cast<float>(i) / 4096.0f;
            if (i > 0)
                table[2 * (i - 1)] = x - previous;
            table[2 * i + 1] = x;
            previous = x;
        }
        table[2 * 4096] = 0.0f;
        table[2 * 4096 + 1] = 1.0f;
    }
}

// x mod L in 0..L-1 for any signed x.
inline UInt32 Wrap(SInt64 x, UInt32 length)
{
    const SInt64 l = length;
    SInt64 r = x % l;
    if (r < 0)
        r += l;
    return static_cast<UInt32>(r);
}

// A distance brought into -L/2..L/2 by adding or subtracting L.
inline SInt64 Centre(SInt64 d, UInt32 length)
{
    const SInt64 l = length, half = l / 2;
    if (d > half)
        d -= l;
    else if (d < -half)
        d += l;
    return d;
}

inline SInt64 Trunc(Float64 x)
{
    if (!(x == x))
        return 0;
    if (x >= 9.2e18)
        return SInt64(9200000000000000000);
    if (x <= -9.2e18)
        return -SInt64(9200000000000000000);
    return static_cast<SInt64>(x);
}

} // namespace

// ---- LoopReader

LoopReader::LoopReader(LoopReaderClient& client, bool stereo) : mClient(client), mStereo(stereo)
{
    {
        OvMutexLocker lock(sLoopReaderInitMutex);
        if (sShared == nullptr)
            sShared = new SharedFadeTables;
        if (sShared->mUsers == 0)
            BuildFadeTables(*sShared);
        ++sShared->mUsers;
        mTables = &sShared->mTables;
    }
    mK = client.GetSampleRate() / 44100.0;
    try {
        mResampler.reset(new Resampler2(1.0, 1.0, kResamplerAlgorithmNormal, kReaderResamplerQuality, 1, 0.0, true, false));
    } catch (...) {
        OvMutexLocker lock(sLoopReaderInitMutex);
        if (--sShared->mUsers == 0) {
            std::free(sShared->mTables.mBlock);
            sShared->mTables.mBlock = nullptr;
            sShared->mBytes = 0;
        }
        throw;
    }
    mResampler->SetPrimeMethod(2);
    mResampler->mInputProcContext = this;
    SetStereo(stereo);
    Resampler2::AcquireFilter(kReaderResamplerQuality);
    mResamplingOn = true;
}

LoopReader::~LoopReader()
{
    mResampler.reset();
    Resampler2::ReleaseFilter(kReaderResamplerQuality);
    OvMutexLocker lock(sLoopReaderInitMutex);
    if (sShared != nullptr && --sShared->mUsers == 0) {
        std::free(sShared->mTables.mBlock);
        sShared->mTables.mBlock = nullptr;
        sShared->mBytes = 0;
    }
}

void LoopReader::SetStereo(bool stereo)
{
    mStereo = stereo;
    if (stereo) {
        mResampler->mInputProc2 = PullStereo;
        mResampler->mInputProc = nullptr;
    } else {
        mResampler->mInputProc = PullMono;
        mResampler->mInputProc2 = nullptr;
    }
}

void LoopReader::Reset()
{
    const UInt32 length = mClient.GetBufferLength();
    for (UInt32 c = 0; c < (mStereo ? 2u : 1u); ++c)
        if (float* b = mClient.GetInputBuffer(c))
            std::memset(b, 0, size_t(length) * sizeof(float));
    mResampler->Reset();
    mIdeal = 0.0;
    mInCallback = false;
    mGain = 1.0;
    mRead = mSplice = 0;
    mFadeRemaining = mFadeLength = 0;
    mPhase = 0.0;
    mFadePowers = FadePowers{};
    mFadePowersPending = false;
    mFadeStep = 1.0 / 1024.0;
    mHoldRemaining = 0;
    mTransient = false;
    mMeanSquare = 0.0;
    mCrest = 0.0001;
    mPeakRatio = 1.0;
    mFadeShortfall = 0;
    mShortfallAverage = 0.0;
    mPeriod = 512;
    mLocked = false;
    mClass = 0;
    mCachedLength = 0;
    mFadeSeconds = 0.07;
}

void LoopReader::PullMono(float* out, UInt32 frames, void* refCon)
{
    static_cast<LoopReader*>(refCon)->PullForResampler(out, nullptr, frames);
}

void LoopReader::PullStereo(float* out0, float* out1, UInt32 frames, void* refCon)
{
    static_cast<LoopReader*>(refCon)->PullForResampler(out0, out1, frames);
}

void LoopReader::PullForResampler(float* out0, float* out1, UInt32 frames)
{
    mInCallback = true;
    std::memset(out0, 0, size_t(frames) * sizeof(float));
    if (mStereo && out1 != nullptr)
        std::memset(out1, 0, size_t(frames) * sizeof(float));
    Render(out0, out1, mRate, 1.0, frames, static_cast<UInt32>(mWritePosition), mSmoothness);
    mInCallback = false;
}

void LoopReader::NoteFade()
{
    mMaxFadeSeen = std::max(mMaxFadeSeen, mFadeLength);
}

void LoopReader::Render(float* out0, float* out1, Float64 rate, Float64 targetGain, UInt32 frames,
                        UInt32 writeIndex, Float64 smoothness)
{
    const UInt32 length = mClient.GetBufferLength();
    if (length == 0 || mClient.GetInputBuffer(0) == nullptr || (mStereo && mClient.GetInputBuffer(1) == nullptr))
        return;
    if (length != mCachedLength) {
        mCachedLength = length;
        mRead %= length;
        mSplice %= length;
        const Float64 whole = std::floor(mIdeal);
        mIdeal = static_cast<Float64>(Wrap(Trunc(whole), length)) + (mIdeal - whole);
    }
    mRead %= length;
    mWritePosition = static_cast<SInt32>(writeIndex);
    mRate = rate;
    mSmoothness = smoothness;
    if (!mInCallback) {
        RenderResampled(out0, out1, frames, mClient.GetPitchCents(), rate, targetGain);
        return;
    }
    RenderSpliced(out0, out1, frames);
    if (std::fabs(mGain - 1.0) < 0.0001)
        mGain = 1.0;
}

void LoopReader::RenderSpliced(float* out0, float* out1, UInt32 frames)
{
    const UInt32 length = mCachedLength;
    const Float64 sr = mClient.GetSampleRate();
    const Float64 cents = mClient.GetPitchCents();
    // Every fade lasts at least one frame, so that the reader always moves on.
    const UInt32 maxFade = static_cast<UInt32>(
        std::max<SInt64>(1, Trunc(std::min(sr * mFadeSeconds, 2048.0 * mK))));
    const Float64 minDrift = 512.0 * mK;
    const Float64 rho = std::pow(2.0, -cents / 1200.0) * mRate;
    const float* in0 = mClient.GetInputBuffer(0);
    const float* in1 = mStereo ? mClient.GetInputBuffer(1) : nullptr;
    const bool two = in1 != nullptr && out1 != nullptr;
    // The input past the writer is the oldest in the ring (0.75 s back), so
    // no head may read there. Within one render the writer stands still
    // while the reader reads up to 512 output frames' worth at the input's
    // pitch (plus what the resampler reads ahead); between renders the
    // writer moves on by the rate, faster than a reader that splices
    // forward.
    mWriterGuard = Trunc(1024.0 * std::max(1.0, std::pow(2.0, cents / 1200.0))) + 64;

    SInt64 remaining = frames;
    while (remaining > 0) {
        const Float64 sm = 2.0 * mSmoothness * 0.8 + 0.2;
        const Float64 fadeSecondsNow = rho > 1.0 ? std::max(0.5, 1.0 / std::sqrt(rho)) * 0.08 : 0.06;
        const SInt64 bias = rho > 1.0 ? Trunc(static_cast<Float64>(Trunc(fadeSecondsNow * sm * sr)) * (rho - 1.0)) : 0;
        SInt64 target = Wrap(Trunc((static_cast<Float64>(frames) - remaining) * rho + mIdeal + 0.5) + bias, length);
        SInt64 drift = Centre(target - static_cast<SInt64>(mRead), length);
        if (rho > 1.0) {
            // Reading faster than it plays, the ideal position with its bias
            // can lie past the writer (at eight input frames per output
            // frame, 12348 frames past the ideal at 44.1 kHz, where the
            // writer keeps 8192 ahead of it), and a head left behind by a
            // long fade can lag the target by more than half the ring, where
            // a distance taken round the ring reads as a lead: the reader
            // then stopped splicing and played at the input's rate, and read
            // the old input past the writer. Both positions are measured
            // back from the writer instead, the target kept the guard
            // behind it.
            const SInt64 targetBehind =
                std::max<SInt64>(Centre(SInt64(mWritePosition) - target, length), mWriterGuard);
            target = Wrap(SInt64(mWritePosition) - targetBehind, length);
            drift = SInt64(Wrap(SInt64(mWritePosition) - SInt64(mRead), length)) - targetBehind;
        }
        bool started = false;
        if ((rho > 1.0 && drift > 0) || rho < 1.0 || (rho == 1.0 && std::fabs(static_cast<Float64>(drift)) > minDrift)) {
            mFadeSeconds = fadeSecondsNow * sm;
            started = PlanSplice(target, fadeSecondsNow, sm);
        }
        if (mFadeRemaining == 0 && rho != 1.0) {
            mFadeRemaining = maxFade;
        }
        if (mFadeRemaining != 0) {
            SInt64 n = std::min<SInt64>(mHoldRemaining, remaining);
            mHoldRemaining -= static_cast<UInt32>(n);
            // Every splice is aligned by the peak search, whatever the render
            // quality: without it, a reader that reads faster than it plays
            // crossfades heads in any phase, and steady tones lost up to
            // 4.8 dB and came out up to 6 % off pitch. The search costs a
            // scan of the search window per splice.
            if (started && n == 0 && mFadeRemaining == mFadeLength && rho != 1.0) {
                const UInt32 h = FindSplice(rho, target);
                n = std::min<SInt64>(h, remaining);
                mHoldRemaining = static_cast<UInt32>(std::max<SInt64>(0, SInt64(h) - remaining));
            }
            remaining -= n;
            for (SInt64 i = 0; i < n; ++i) {
                out0[i] += in0[mSplice];
                if (two)
                    out1[i] += in1[mSplice];
                if (++mSplice >= length)
                    mSplice = 0;
            }
            out0 += n;
            if (out1 != nullptr)
                out1 += n;

            const SInt64 fadeFrames = std::min<SInt64>(mFadeRemaining, remaining);
            remaining -= fadeFrames;
            mFadeRemaining -= static_cast<UInt32>(fadeFrames);
            mFadeShortfall = 0;
            const float* fadeIn;
            const float* fadeOut;
            if (mRatioAtPlan <= 1.0) {
                fadeIn = fadeOut = mTables->Table(0);
            } else {
                fadeIn = mTables->Table(1);
                fadeOut = mTables->Table(2);
            }
            if (mFadePowersPending && fadeFrames > 0) {
                mFadePowersPending = false;
                mFadePowers = MeasureFade(in0, in1, mFadeRemaining + static_cast<UInt32>(fadeFrames));
            }
            SInt64 done = 0;
            // The heads and the phase live in locals while the fade runs.
            UInt32 read = mRead, splice = mSplice;
            Float64 phase = mPhase;
            const Float64 step = mFadeStep;
            const bool lifted = mFadePowers.mValid;
            const Float64* liftTable = mFadePowers.mTable;
            while (done < fadeFrames) {
                const float a0 = in0[read], o0 = in0[splice];
                const float a1 = two ? in1[read] : 0.0f, o1 = two ? in1[splice] : 0.0f;
                if (++read >= length)
                    read = 0;
                if (++splice >= length)
                    splice = 0;
                const Float64 x = 4096.0 * std::min(std::max(phase, 0.0), 1.0);
                const UInt32 i = static_cast<UInt32>(x);
                const Float64 f = x - static_cast<Float64>(i);
                const UInt32 j = 4096 - i;
                Float64 lift = 1.0;
                if (lifted) {
                    const UInt32 seg = i >> FadePowers::kSegmentBits;
                    const Float64 within = (static_cast<Float64>(i & (FadePowers::kSegment - 1)) + f) *
                                           (1.0 / FadePowers::kSegment);
                    lift = liftTable[seg] + (liftTable[seg + 1] - liftTable[seg]) * within;
                }
                const Float64 gin = (fadeIn[2 * i] * f + fadeIn[2 * i + 1]) * lift;
                const Float64 gout = (fadeOut[2 * j] * (1.0 - f) + fadeOut[2 * j + 1]) * lift;
                out0[done] += static_cast<float>(a0 * gin + o0 * gout);
                if (two)
                    out1[done] += static_cast<float>(a1 * gin + o1 * gout);
                phase += step;
                ++done;
                if (phase > 1.0)
                    break;
            }
            mRead = read;
            mSplice = splice;
            mPhase = phase;
            out0 += done;
            if (out1 != nullptr)
                out1 += done;
            if (mPhase >= 1.0) {
                const SInt64 unused = fadeFrames - done;
                if (unused > 0) {
                    remaining += unused;
                    mFadeShortfall = static_cast<SInt32>(std::min<SInt64>(unused + mFadeRemaining, 0x7FFFFFFF));
                }
                mPhase = 1.0;
                mFadeRemaining = 0;
            }
        }
        if (rho == 1.0 && remaining > 0) {
            for (SInt64 i = 0; i < remaining; ++i) {
                out0[i] += in0[mRead];
                if (two)
                    out1[i] += in1[mRead];
                if (++mRead >= length)
                    mRead = 0;
            }
            remaining = 0;
        }
    }
    mRead %= length;
}

// The powers of the two heads over the frames a fade will read, and their
// cross power (taken at least 0), for the fade's gain.
LoopReader::FadePowers LoopReader::MeasureFade(const float* in0, const float* in1, UInt32 frames) const
{
    const UInt32 length = mCachedLength;
    Float64 ao = 0.0, aa = 0.0, oo = 0.0;
    UInt32 r = mRead, o = mSplice;
    // Only what the writer has written: past it lies the ring's oldest
    // input, which a head reaches only after the writer has moved on (a new
    // head that starts close behind the writer read 0.75 s old input here,
    // measured the heads as unrelated and lifted an aligned tone by 2 dB).
    const SInt64 aheadNew = Wrap(SInt64(mWritePosition) - SInt64(mRead), length);
    const SInt64 aheadOld = Wrap(SInt64(mWritePosition) - SInt64(mSplice), length);
    frames = static_cast<UInt32>(std::min<SInt64>(frames, std::min(aheadNew, aheadOld)));
    for (UInt32 k = 0; k < frames && k < length; ++k) {
        Float64 a = in0[r], b = in0[o];
        if (in1 != nullptr) {
            a += in1[r];
            b += in1[o];
        }
        ao += a * b;
        aa += a * a;
        oo += b * b;
        if (++r >= length)
            r = 0;
        if (++o >= length)
            o = 0;
    }
    FadePowers p;
    if (!(aa > 0.0 && oo > 0.0) || !std::isfinite(aa + oo + ao))
        return p;
    p.mNew = aa;
    p.mOld = oo;
    p.mCross = std::min(std::max(ao, 0.0), std::sqrt(aa * oo));
    p.mValid = true;
    // The gain changes slowly over a fade: the fade reads it between its
    // values at every 64th of the way, which keeps a square root and a
    // division out of every frame.
    for (UInt32 k = 0; k <= kLiftPoints; ++k)
        p.mTable[k] = p.Lift(static_cast<Float64>(std::min(k, kLiftPoints - 1)) / (kLiftPoints - 1));
    return p;
}

// The ramps x and 1 - x sum to one, which keeps the level of heads that
// match (a tone the search aligned). What the heads do not share adds by
// power: unrelated heads (noise, the parts of speech no alignment matches)
// dipped to half their power in the middle of each fade, about 1 dB off
// whatever the reader spliced. The gain brings the mix's power,
// (1-x)^2 Po + x^2 Pn + 2x(1-x) C, to the power the ramps move between,
// (1-x) Po + x Pn; for matching heads it is 1.
Float64 LoopReader::FadePowers::Lift(Float64 x) const
{
    if (!mValid)
        return 1.0;
    const Float64 y = 1.0 - x;
    const Float64 mix = y * y * mOld + x * x * mNew + 2.0 * x * y * mCross;
    const Float64 want = y * mOld + x * mNew;
    return mix > 0.0 ? std::sqrt(want / mix) : 1.0;
}

bool LoopReader::PlanSplice(SInt64 target, Float64 fadeSecondsNow, Float64 sm)
{
    if (mFadeRemaining != 0)
        return false;
    const UInt32 length = mCachedLength;
    const Float64 sr = mClient.GetSampleRate();
    mSplice = mRead;
    const Float64 q = (mSmoothness > 0.5 ? 2.0 * mSmoothness : 1.0) * mK;
    const Float64 a = std::min(sr * mFadeSeconds, 2048.0 * q);
    const Float64 b = std::min(sr * mFadeSeconds, 4096.0 * q);
    const SInt64 d = Centre(Wrap(SInt64(length) - mSplice + target, length), length);
    SInt64 fade;
    if (mRate <= 1.0) {
        fade = Trunc(sr * fadeSecondsNow * sm);
    } else {
        fade = Trunc(std::min(b, a / (std::max(1.1, mRate) - 1.0)));
        if (fade < d)
            fade = d;
    }
    // The cap follows the sample rate like every other count of the
    // reader (at 96 kHz a fixed 4096 frames cut the fades of low tones
    // short enough to pull them off pitch).
    fade = std::min<SInt64>(std::max<SInt64>(fade, 1), Trunc(4096.0 * mK));
    mFadeLength = static_cast<UInt32>(fade);
    mFadeRemaining = mFadeLength;
    mRatioAtPlan = mRate;
    mPhase = 0.0;
    mFadePowersPending = true;
    mRead = static_cast<UInt32>(target);
    mFadeStep = 1.0 / mFadeLength;
    ++mSpliceCount;
    NoteFade();
    return true;
}

UInt32 LoopReader::FindSplice(Float64 rho, SInt64 target)
{
    const UInt32 length = mCachedLength;
    const Float64 sr = mClient.GetSampleRate();
    const Float64 s = mSmoothness;
    const float* in0 = mClient.GetInputBuffer(0);
    const float* in1 = mStereo ? mClient.GetInputBuffer(1) : nullptr;

    // 1. Windows.
    const Float64 q = (s > 0.5 ? 2.0 * s : 1.0) * mK;
    const Float64 srf = sr * mFadeSeconds;
    const Float64 w512 = std::min(srf, 512.0 * q), w700 = std::min(srf, 700.0 * q), w1024 = std::min(srf, 1024.0 * q),
                  w2048 = std::min(srf, 2048.0 * q), w4096 = std::min(srf, 4096.0 * q);
    const SInt64 i512 = Trunc(w512), i1024 = Trunc(w1024), i4096 = Trunc(w4096);

    // 2. The smoothed shortfall.
    // The smoothing step stays at most 1: above about 1.8 input frames per
    // output frame 0.3·ρ² overshoots, and above 2.6 the average swung in
    // sign and grew without bound (collapsing the search to its shortest
    // window, and in the end to NaN).
    mShortfallAverage += std::min(1.0, 0.3 * rho * rho) * (mFadeShortfall - mShortfallAverage);
    const Float64 m = mShortfallAverage;
    const Float64 a1 = m >= w1024 ? m : m * m * m / (w1024 * w1024);
    const Float64 a2 = m >= w700 ? m : m * m * m * m / (w700 * w700 * w700);

    // 3.-6. Search length and fade.
    SInt64 n = Trunc(2.0 * s * 0.035 * sr);
    SInt64 fade = mFadeRemaining;
    if (mFadeShortfall <= w2048) {
        if (Trunc(2.0 * a1) < fade)
            fade -= Trunc(2.0 * a1);
        fade = std::max(fade, i1024);
    } else {
        fade = i512;
        n = i512;
    }
    if (rho > 0.9 && rho < 1.0)
        fade *= 4;
    n -= Trunc(2.0 * a2);
    n = std::max(n, Trunc(std::min(w1024 / mCrest, w1024)));
    n = std::max(n, i512);
    if (mClass == 1 || mPeakRatio > 1.4)
        n = static_cast<SInt64>((static_cast<UInt64>(n) + static_cast<UInt64>(i1024)) / 2);
    const SInt64 searchN = std::min<SInt64>(std::max<SInt64>(n, 1), length / 2);

    // 7. The window stays clear of the writer.
    SInt64 window = searchN;
    // Reading faster than it plays, the old head only ever falls behind the
    // writer, by more than half the ring after a long fade at eight input
    // frames per output frame, where a distance taken round the ring reads
    // as a lead (and cut the window to 4 frames): its distance is measured
    // back from the writer there.
    const SInt64 e = rho > 1.0 ? searchN - SInt64(Wrap(SInt64(mWritePosition) - SInt64(mSplice), length))
                               : Centre(SInt64(mSplice) - mWritePosition + searchN, length);
    const SInt64 limit = Trunc(-w512 / rho);
    if (limit < e) {
        window = limit - e + searchN;
        if (window < 0)
            window = 4;
    }
    window = std::min<SInt64>(window, length);

    // 8. Scan the old head.
    auto sample = [&](SInt64 index) -> Float64 {
        const UInt32 k = Wrap(index, length);
        return in1 != nullptr ? Float64(in0[k]) + Float64(in1[k]) : Float64(in0[k]);
    };
    const Float64 ms0 = mMeanSquare;
    Float64 peak = 0.0, sign = 1.0, maxStep = 0.0;
    SInt64 pk = 0;
    Float64 previous = window > 0 ? sample(mSplice) : 0.0;
    for (SInt64 i = 0; i < window; ++i) {
        const Float64 x = sample(SInt64(mSplice) + i);
        mMeanSquare += (x * x - mMeanSquare) * 0.002;
        if (std::fabs(x) > peak) {
            peak = std::fabs(x);
            sign = x < 0.0 ? -1.0 : 1.0;
            pk = i;
        }
        maxStep = std::max(maxStep, std::fabs(x - previous));
        previous = x;
    }

    // 9. Move the new head by the peak's offset. The crossfade starts where
    // the old head stands (see the end), so the peak lies as far into both
    // heads and the head moves by the offset itself. The old head used to
    // play on to its peak first (a hold of pk frames, the new head moved by
    // pk·ρ), which started every crossfade at the loudest sample of the
    // window: the input just past the loudest points was played at the
    // fades' low gains, the rest in full, and speech read 1.5 times as fast
    // as it plays came out 0.6 to 0.8 dB low.
    mRead = Wrap(SInt64(mRead) + pk + length, length);
    // Near the writer the head is kept the guard behind it, and the match
    // below is searched back from there.
    if (Centre(SInt64(mWritePosition) - SInt64(mRead), length) < mWriterGuard)
        mRead = Wrap(SInt64(mWritePosition) - mWriterGuard, length);

    // 10. The matching peak behind the new head, within the shortest window
    // (512 frames at 44.1 kHz and the default smoothness, 11.6 ms, a period
    // of 86 Hz). The match is the largest
    // sample of the peak's sign: over the whole search length (35 ms, many
    // periods of speech) it was the loudest stretch of the window that the
    // new head landed on, and speech read 4 times as fast as it plays came
    // out up to 0.8 dB loud.
    Float64 best = 0.0;
    SInt64 j = 0;
    const SInt64 back = std::min<SInt64>(searchN, std::max<SInt64>(i512, 1));
    for (SInt64 i = -back; i <= -1; ++i) {
        const Float64 y = sign * sample(SInt64(mRead) + i + length);
        if (y > 0.0 && y > best) {
            best = y;
            j = i;
        }
    }
    if (pk > 0)
        pk -= 1;

    // 12. Classify.
    const Float64 ratio = peak > 0.0 ? best / peak : 1.0;
    if (peak > 0.0 && ms0 > 0.0) {
        const Float64 crest = std::log2(peak / std::sqrt(ms0));
        if (std::isfinite(crest) && crest > 0.0001)
            mCrest = crest;
        else
            mCrest = 0.0001;
    }
    mPeakRatio = ratio <= 0.0 ? 1e9 : (ratio < 1.0 ? 1.0 / ratio : ratio);
    const Float64 stepRatio = peak > 0.0 ? maxStep / peak : 0.0;
    const SInt32 stepClass = stepRatio > 0.5 ? 1 : (stepRatio < 0.2 ? -1 : 0);
    const SInt32 crestClass = mCrest > 4.0 ? 2 : (mCrest > 2.2 ? 1 : 0);
    mClass = stepClass + crestClass + (ratio < 5.0 / 7.0 ? 1 : 0);
    mTransient = s < 0.75 && mClass >= 2;

    // 13. Onto the matched peak.
    mRead = Wrap(SInt64(mRead) + j + length, length);
    if (j > 0)
        fade = fade - j >= i1024 ? fade - j : i1024;
    fade = std::max(fade, i1024);

    // 14. Keep to a period of the signal where one shows.
    const SInt64 d2 = Centre(Wrap(SInt64(mSplice) - SInt64(mRead) + pk + length, length), length);
    const SInt64 dT = Centre(target - SInt64(mSplice), length);
    if (-w1024 < static_cast<Float64>(dT) && static_cast<Float64>(dT) < w1024 &&
        (mTransient || static_cast<Float64>(window) >= 128.0 * mK)) {
        if (static_cast<Float64>(mPeriod) > w1024) {
            const Float64 p0 = peak;
            const Float64 e0 = std::fabs(p0 - best);
            // The candidates are read as the peak was found: the same sum of
            // the pair, turned by the peak's sign. Compared as plain values,
            // a peak that is a trough matched the crests half a period away,
            // and the splice landed in opposite phase.
            auto at = [&](SInt64 index) { return sign * sample(index); };
            const Float64 e1 = std::fabs(p0 - at(SInt64(mSplice) - mPeriod + pk));
            const Float64 e2 = std::fabs(p0 - at(SInt64(mSplice) - d2 / 2 + pk));
            const Float64 e3 = std::fabs(p0 - at(SInt64(mSplice) - d2 / 3 + pk));
            Float64 u = d2 != 0 ? static_cast<Float64>(mPeriod) / static_cast<Float64>(d2) : w1024;
            if (u < 0.0)
                u = w1024;
            const bool wasLocked = mLocked;
            mLocked = false;
            const Float64 r1 = e0 > 0.0 ? e1 / e0 : (e1 > 0.0 ? 1e9 : 0.0);
            const Float64 r2 = e0 > 0.0 ? e2 / e0 : (e2 > 0.0 ? 1e9 : 0.0);
            const Float64 r3 = e0 > 0.0 ? e3 / e0 : (e3 > 0.0 ? 1e9 : 0.0);
            if ((!wasLocked && r1 < 2.0 && u < 0.7) || r1 < 1.0) {
                mRead = Wrap(SInt64(mSplice) - mPeriod + pk + length, length);
                mLocked = true;
            } else if ((r2 >= 2.0 && mPeakRatio <= 1.5) || static_cast<Float64>(d2) <= w1024) {
                if (r3 >= 2.0 || static_cast<Float64>(d2) <= 3.0 * w512) {
                    if (!wasLocked && mPeakRatio < 1.2 && u < 1.0 && u > 0.0) {
                        const Float64 inv = 1.0 / u;
                        const SInt64 mm = Trunc(inv + 0.5);
                        if (mm > 1 && std::fabs(inv - static_cast<Float64>(mm)) < 0.1 &&
                            w512 < static_cast<Float64>(d2) / static_cast<Float64>(mm)) {
                            mRead = Wrap(SInt64(mSplice) - d2 / mm + pk + length, length);
                            mLocked = true;
                        }
                    }
                } else {
                    mRead = Wrap(SInt64(mSplice) - d2 / 3 + pk + length, length);
                }
            } else {
                mRead = Wrap(SInt64(mSplice) - d2 / 2 + pk + length, length);
            }
        }
        const SInt64 period = Centre(Wrap(SInt64(mSplice) - SInt64(mRead) + pk + length, length), length);
        mPeriod = static_cast<SInt32>(period < 0 ? -period : period);
    }

    // The new head starts as far before its matched peak as the old head
    // stands before its own, and the crossfade starts at once.
    mRead = Wrap(SInt64(mRead) - pk + length, length);

    // 15. The fade's final length.
    fade = std::min(fade, i4096);
    if (rho > 1.0) {
        // Reading faster than it plays, the heads fall behind the writer by
        // ρ - 1 frames a frame: the old head through this fade, the new one
        // through this fade and, as the next old head, the next. A fade
        // longer than the ring has room for lets the writer overwrite
        // what a head had still to read (at eight input frames per output
        // frame and full smoothness a tone came out 2 to 3 dB down, at 16
        // and the default smoothness 1.2 to 4.7 dB).
        const Float64 room = static_cast<Float64>(length) - static_cast<Float64>(mWriterGuard);
        const Float64 lagOld = Wrap(SInt64(mWritePosition) - SInt64(mSplice), length);
        const Float64 lagNew = Wrap(SInt64(mWritePosition) - SInt64(mRead), length);
        const Float64 cap = std::min((room - lagOld) / (rho - 1.0), (room - lagNew) / (2.0 * (rho - 1.0)));
        fade = std::min(fade, std::max<SInt64>(1, Trunc(cap)));
    }
    fade = std::max<SInt64>(fade, 1);
    mFadeRemaining = static_cast<UInt32>(std::min<SInt64>(fade, 0x7FFFFFFF));
    mFadeLength = mFadeRemaining;
    mFadeStep = 1.0 / mFadeRemaining;
    NoteFade();
    return 0;
}

void LoopReader::RenderResampled(float* out0, float* out1, UInt32 frames, Float64 cents, Float64 rate,
                                 Float64 targetGain)
{
    const UInt32 length = mCachedLength;
    // At a ratio of exactly 1 the resampler passes the reader's output
    // through unfiltered (delayed by its leading window), so that rate 1
    // and pitch 0 give the input back unchanged.
    const Float64 ratio = std::pow(2.0, cents / 1200.0);
    mResampler->mBypass = ratio == 1.0;
    mResampler->SetRate(ratio);
    float* s0 = mClient.GetScratchBuffer(0);
    float* s1 = mStereo ? mClient.GetScratchBuffer(1) : nullptr;
    if (s0 == nullptr || (mStereo && s1 == nullptr))
        return;
    frames = std::min(frames, length);
    if (mStereo)
        mResampler->ProcessInChunks(s0, s1, frames, 1);
    else
        mResampler->ProcessInChunksNoOutputPointer(s0, frames, 1);
    if (rate > 0.0) {
        mIdeal += rate * frames;
        while (mIdeal >= length)
            mIdeal -= length;
    }
    while (mIdeal < 0.0)
        mIdeal += length;
    Float64 gain = mGain;
    for (UInt32 i = 0; i < frames; ++i) {
        gain += (targetGain - gain) * 0.05;
        out0[i] += static_cast<float>(s0[i] * gain);
        if (s1 != nullptr && out1 != nullptr)
            out1[i] += static_cast<float>(s1[i] * gain);
    }
    mGain = std::fabs(targetGain - gain) < 0.0001 ? targetGain : gain;
}

// ---- PitchShifter3

void PitchShifter3::AlignedBuffer::Allocate(size_t floats)
{
    const size_t bytes = floats * sizeof(float);
    if (mRaw != nullptr && mBytes == bytes) {
        std::memset(mData, 0, bytes);
        return;
    }
    void* raw = std::realloc(mRaw, bytes + 16);
    if (raw == nullptr)
        throw std::bad_alloc();
    mRaw = raw;
    const uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    mData = reinterpret_cast<float*>((p + 15) & ~uintptr_t(15));
    mBytes = bytes;
    std::memset(mData, 0, bytes);
}

void PitchShifter3::AlignedBuffer::Free()
{
    std::free(mRaw);
    mRaw = nullptr;
    mData = nullptr;
    mBytes = 0;
}

PitchShifter3::PitchShifter3(Float64 sampleRate, bool stereoPair, bool sameLengthMode)
    : mSampleRate(sampleRate), mStereoPair(stereoPair),
      mLength(sampleRate > 0.0 && sampleRate < 1e7 ? static_cast<UInt32>(0.75 * sampleRate) : 0),
      mSameLength(sameLengthMode), mReader(*this, stereoPair)
{
    try {
        mInputBuffers[0].Allocate(mLength);
        mScratchBuffers[0].Allocate(mLength);
        if (stereoPair) {
            mInputBuffers[1].Allocate(mLength);
            mScratchBuffers[1].Allocate(mLength);
        }
    } catch (...) {
        for (auto& b : mInputBuffers)
            b.Free();
        for (auto& b : mScratchBuffers)
            b.Free();
        throw;
    }
    SyncPointers();
}

PitchShifter3::~PitchShifter3()
{
    for (auto& b : mInputBuffers)
        b.Free();
    for (auto& b : mScratchBuffers)
        b.Free();
}

void PitchShifter3::SyncPointers()
{
    mInput0 = mInputBuffers[0].mData;
    mInput1 = mInputBuffers[1].mData;
    mScratch0 = mScratchBuffers[0].mData;
    mScratch1 = mScratchBuffers[1].mData;
}

void PitchShifter3::Configure(bool stereoPair, bool active)
{
    mStereoPair = stereoPair;
    mActive = active;
    if (active) {
        mInputBuffers[0].Allocate(mLength);
        mScratchBuffers[0].Allocate(mLength);
        if (stereoPair) {
            mInputBuffers[1].Allocate(mLength);
            mScratchBuffers[1].Allocate(mLength);
        } else {
            mInputBuffers[1].Free();
            mScratchBuffers[1].Free();
        }
        SyncPointers();
        mReader.SetStereo(stereoPair);
        mReader.Reset();
        mWriteIndex = 0;
    } else {
        for (auto& b : mInputBuffers)
            b.Free();
        for (auto& b : mScratchBuffers)
            b.Free();
        SyncPointers();
    }
}

void PitchShifter3::WriteInput(const float* in0, const float* in1, UInt32 frames)
{
    if (!mActive || mLength == 0 || mInput0 == nullptr)
        return;
    UInt32 done = 0;
    while (done < frames) {
        const UInt32 n = std::min(frames - done, mLength - mWriteIndex);
        if (in0 != nullptr)
            std::memcpy(mInput0 + mWriteIndex, in0 + done, size_t(n) * sizeof(float));
        else
            std::memset(mInput0 + mWriteIndex, 0, size_t(n) * sizeof(float));
        if (mStereoPair && mInput1 != nullptr) {
            if (in1 != nullptr)
                std::memcpy(mInput1 + mWriteIndex, in1 + done, size_t(n) * sizeof(float));
            else
                std::memset(mInput1 + mWriteIndex, 0, size_t(n) * sizeof(float));
        }
        mWriteIndex += n;
        if (mWriteIndex >= mLength)
            mWriteIndex = 0;
        done += n;
    }
}

UInt32 PitchShifter3::NeededQuantity()
{
    if (mLength == 0)
        return 0;
    const Float64 sr = mSampleRate;
    if (mSameLength) {
        Float64 t = std::max(0.03, std::pow(2.0, mCents / 1200.0) / 1.5 * mReader.FadeSeconds() - 0.005);
        if (mCents < 0.0)
            t += 0.01;
        Float64 p = static_cast<Float64>(mWriteIndex) - sr * t;
        if (p < 0.0)
            p += mLength;
        mReader.SetIdealPosition(static_cast<Float64>(Wrap(Trunc(p), mLength)));
    }
    const SInt64 lag = Centre(SInt64(mWriteIndex) - Trunc(mReader.IdealPosition()), mLength);
    const SInt64 need = Trunc(2.0 * mSmoothness * (sr / 44100.0) * 8192.0 - static_cast<Float64>(lag));
    return static_cast<UInt32>(std::min<SInt64>(std::max<SInt64>(need, 0), mLength));
}

UInt32 PitchShifter3::InputFramesNeeded()
{
    return NeededQuantity();
}

void PitchShifter3::Prime(UInt32 frames)
{
    if (!mNeedsPriming || mPrimingDisabled)
        return;
    const UInt32 quantity = NeededQuantity();
    mNeedsPriming = false;
    // The writer starts that far ahead of the reader, modulo the ring: a
    // render longer than the quantity wraps round rather than far outside.
    mWriteIndex = mLength > 0 ? Wrap(SInt64(quantity) - SInt64(frames), mLength) : 0;
    mPrimedFrames = mWriteIndex;
}

void PitchShifter3::Process(float* out0, float* out1, SInt32 frames, Float64 cents, Float64 rate, Float64 blend,
                            Float64 smoothness, bool qualitySearch)
{
    if (!mActive || frames <= 0 || out0 == nullptr)
        return;
    mSmoothness = smoothness;
    mCents = cents;
    const Float64 c = std::cos(blend * 3.14159265358979323846 / 2.0);
    const Float64 wet = std::sqrt(std::max(0.0, 1.0 - c * c));
    float* second = mStereoPair ? out1 : nullptr;
    if (blend == 1.0) {
        std::memset(out0, 0, size_t(frames) * sizeof(float));
        if (second != nullptr)
            std::memset(second, 0, size_t(frames) * sizeof(float));
    }
    // Chunks never longer than the scratch buffers.
    SInt64 chunk = std::max<SInt64>(512, Trunc(rate * 512.0));
    chunk = std::max<SInt64>(1, std::min<SInt64>(chunk, mLength));
    for (SInt64 done = 0; done < frames;) {
        const UInt32 n = static_cast<UInt32>(std::min<SInt64>(chunk, frames - done));
        mReader.SetQualitySearch(qualitySearch);
        mReader.Render(out0 + done, second != nullptr ? second + done : nullptr, rate, wet, n, mWriteIndex,
                       smoothness);
        done += n;
    }
}

void PitchShifter3::Reset()
{
    mNeedsPriming = true;
    mWriteIndex = 0;
    if (mActive)
        mReader.Reset();
}

Float64 PitchShifter3::GetLatencySeconds(Float64 sampleRate, Float64 cents) const
{
    if (!(sampleRate > 0.0))
        return 0.0;
    if (!mNeedsPriming && !mPrimingDisabled)
        return mPrimedFrames / sampleRate;
    return 8.0 / (std::pow(2.0, cents / 1200.0) * sampleRate);
}
