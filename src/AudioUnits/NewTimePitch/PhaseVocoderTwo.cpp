#include "AudioUnits/NewTimePitch/PhaseVocoderTwo.h"

#include "AudioUnits/DspAlgorithms/DspLibFFT.h"
#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"
#include "AudioUnits/DspAlgorithms/SpectrumKernels.h"
#include "DspLib/Core/DspTypes.h"
#include "DspLib/DspLib.h"
#include "DspLib/FftSetup/StridedMultiplyAdd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr float kRootHalf = 0.70710677f;
constexpr Float64 kSentinel = -999999.0;
constexpr UInt32 kOffBinSteps = 64;
// The inverse of the fundamental of the parabola Ps against the sine's.
constexpr float kParabolaFundamental = 0.96894615f;

UInt32 NextPowerOfTwo(UInt64 n)
{
    UInt64 p = 1;
    while (p < n)
        p <<= 1;
    if (p > (UInt64(1) << 30))
        throw std::bad_alloc();
    return static_cast<UInt32>(p);
}

// floorf without a library call where the integer conversion is exact;
// the same value for every input.
inline float Floor(float x)
{
    if (!(std::fabs(x) < 8388608.0f))
        return std::floor(x);
    const float t = static_cast<float>(static_cast<int32_t>(x));
    return t > x ? t - 1.0f : t;
}

inline float Wrap(float x)
{
    return x - Floor(x + 0.5f);
}
// A parabola through sin(2 pi x) at 0, +-1/4, +-1/2.
inline float Ps(float x)
{
    return 8.0f * x - 16.0f * x * std::fabs(x);
}
// Its one-step refinement.
inline float Pr(float x)
{
    const float y = Ps(x);
    return y + 0.225f * (y * std::fabs(y) - y);
}
// The phase whose sine is the cosine of s.
inline float CosPhase(float s)
{
    return (s + 0.25f) - Floor(s + 0.25f + 0.5f);
}

// A float buffer of a pulled or caller's list: null when the list has no
// buffer for the channel or it holds fewer than frames samples.
float* ChannelData(const AudioBufferList& list, UInt32 channel, UInt32 frames)
{
    if (channel >= list.mNumberBuffers)
        return nullptr;
    const AudioBuffer& b = list.mBuffers[channel];
    if (b.mData == nullptr || b.mDataByteSize / sizeof(float) < frames)
        return nullptr;
    return static_cast<float*>(b.mData);
}

// The energy of samples [from, to) of the frame whose even samples are the
// real parts and whose odd samples are the imaginary parts of a spectrum's
// bins (the inverse transform's packed output).
float InterleavedEnergy(const SplitComplex& b, UInt32 from, UInt32 to)
{
    float energy = 0.0f;
    UInt32 i = from;
    if ((i & 1) != 0 && i < to) {
        energy += b.imag[i >> 1] * b.imag[i >> 1];
        ++i;
    }
    const UInt32 pairsEnd = std::max(i, to & ~1u);
    if (pairsEnd > i) {
        const int32_t n = static_cast<int32_t>((pairsEnd - i) / 2);
        float re = 0.0f, im = 0.0f;
        dspDotProduct_f32(b.real + (i >> 1), b.real + (i >> 1), n, &re);
        dspDotProduct_f32(b.imag + (i >> 1), b.imag + (i >> 1), n, &im);
        energy += re + im;
    }
    if ((to & 1) != 0 && to - 1 >= i)
        energy += b.real[(to - 1) >> 1] * b.real[(to - 1) >> 1];
    return energy;
}

bool IsLeftLabel(UInt32 label, UInt32& partner)
{
    static const UInt32 kLeft[] = {1, 5, 7, 10, 13, 16, 33, 35, 301};
    static const UInt32 kRight[] = {2, 6, 8, 11, 15, 18, 34, 36, 302};
    for (size_t i = 0; i < sizeof(kLeft) / sizeof(kLeft[0]); ++i)
        if (kLeft[i] == label) {
            partner = kRight[i];
            return true;
        }
    return false;
}
bool IsRightLabel(UInt32 label)
{
    static const UInt32 kRight[] = {2, 6, 8, 11, 15, 18, 34, 36, 302};
    return std::find(std::begin(kRight), std::end(kRight), label) != std::end(kRight);
}

} // namespace

PhaseVocoderTwo::PhaseVocoderTwo(Float64 sampleRate, UInt32 frameSize, UInt32 channels, UInt32 maxFramesPerPull,
                                 Float32 rate, Float32 overlap, const AudioChannelDescription* descriptions,
                                 bool offline, RateRampSchedule* schedule)
{
    mN = NextPowerOfTwo(std::max<UInt32>(frameSize, 4));
    mHalf = mN / 2;
    while ((UInt32(1) << mLog2N) < mN)
        ++mLog2N;
    mNDouble = mN;
    mInvN = 1.0f / static_cast<Float32>(mN);
    mSampleRate = sampleRate;
    mRate = rate;
    mOverlap = overlap;
    mChannelCount = channels;
    mMaxFramesPerPull = maxFramesPerPull;
    mInputRingSize = NextPowerOfTwo(UInt64(maxFramesPerPull) + 2 * UInt64(mN));
    mOutputRingSize = NextPowerOfTwo(UInt64(mN) + maxFramesPerPull);
    mInputMask = mInputRingSize - 1;
    mOutputMask = mOutputRingSize - 1;
    mSchedule = schedule;
    mNoLatency = offline || (schedule != nullptr && schedule->Count() > 0);

    mWindow.resize(mN);
    for (UInt32 i = 0; i < mN; ++i)
        mWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(double(i) * 6.2831854820251465 / double(mN)));
    mFrame.assign(mN, 0.0f);

    if (descriptions == nullptr) {
        if (channels == 2)
            mGroups.push_back({0, 1, 2});
        else
            for (UInt32 i = 0; i < channels; ++i)
                mGroups.push_back({i, -1, 1});
    } else {
        for (UInt32 i = 0; i < channels; ++i) {
            const UInt32 label = descriptions[i].mChannelLabel;
            UInt32 partnerLabel = 0;
            if (IsRightLabel(label))
                continue;
            if (IsLeftLabel(label, partnerLabel)) {
                SInt32 partner = -1;
                for (UInt32 j = 0; j < channels; ++j)
                    if (descriptions[j].mChannelLabel == partnerLabel) {
                        partner = static_cast<SInt32>(j);
                        break;
                    }
                mGroups.push_back({i, partner, partner >= 0 ? 2u : 1u});
            } else {
                mGroups.push_back({i, -1, 1});
            }
        }
    }
    mChannels.resize(channels);
    for (ChannelState& ch : mChannels) {
        ch.mInputRing.assign(size_t(mInputRingSize) + mN, 0.0f); // the ring and the repeat of its start
        ch.mOutputRing.assign(mOutputRingSize, 0.0f);
    }
    Reset();
}

PhaseVocoderTwo::~PhaseVocoderTwo()
{
    DestroyFftSetup(mSetup);
}

void PhaseVocoderTwo::SetUp()
{
    if (mSetUp.load(std::memory_order_acquire))
        return;
    bool took = false;
    mSetUpLock.Try(took);
    if (!took && !mSetUpLock.IsOwnedByCurrentThread()) {
        mSetUpLock.Lock();
        took = true;
    }
    struct Release {
        OvMutex& m;
        bool took;
        ~Release()
        {
            if (took)
                m.Unlock();
        }
    } release{mSetUpLock, took};
    if (mSetUp.load(std::memory_order_acquire))
        return;
    const size_t half = mHalf;
    // The peak regions are written in groups of eight bins: the bin map,
    // rotations and region gains have eight bins of padding.
    mBinMap.assign(half + 8, 0);
    mNeighbourMap.assign(half, 0);
    mMagnitudes.assign(half + 4, 0.0f);
    mPhases.assign(half, 0.0f);
    mSpectrum.assign(4 * half, 0.0f);
    mRotation.assign(half + 8, 0.0f);
    mAdvance.assign(half, 0.0f);
    mFrequency.assign(half, 0.0f);
    mRegionGain.assign(half + 8, 1.0f);
    mOffBinGain.resize(kOffBinSteps + 1);
    for (UInt32 i = 0; i <= kOffBinSteps; ++i)
        mOffBinGain[i] = 1.0f / OffBinLevel(0.5f * float(i) / float(kOffBinSteps));
    mPeakBins.assign(half, 0);
    mRegionStarts.assign(half, 0);
    mRegionEnds.assign(half, 0);
    mCandidates.assign(half + 1, 0);
    mRise.assign((half + 63) / 64 + 1, 0);
    mRegionValues.assign(2 * half, 0.0f);
    mRegionShifts.assign(half, 0);
    mSineTable.resize(half + 1);
    for (UInt32 k = 0; k <= mHalf; ++k)
        mSineTable[k] = float(std::sin(2.0 * M_PI * double(k) / double(mN)));
    for (ChannelState& ch : mChannels) {
        ch.mPreviousPhase.assign(mN, 0.0f);
        ch.mSynthesisPhase.assign(mN, 0.0f);
    }
    DestroyFftSetup(mSetup);
    mSetup = CreateComplexFftSetup(mLog2N - 1, 0);
    // Without a transform every frame would run on a null setup.
    if (mSetup == nullptr)
        throw std::bad_alloc();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    mSetUp.store(true, std::memory_order_release);
}

void PhaseVocoderTwo::SetBypassed(bool bypassed)
{
    if (!bypassed && !mSetUp.load(std::memory_order_acquire))
        SetUp();
    mBypassed = bypassed;
}

void PhaseVocoderTwo::Reset()
{
    if (mNoLatency) {
        mInitialInputOffset = mHalf;
        mInitialOutputOffset = mHalf;
    } else {
        mInitialInputOffset = mN;
        mInitialOutputOffset = 0;
    }
    mInputWritePosition = mInitialInputOffset;
    mAnalysisPosition = 0;
    mSynthesisPosition = 0;
    mOutputReadPosition = mInitialOutputOffset;
    mOutputClearedPosition = 0;
    mTotalInputFrames = mTotalOutputFrames = 0;
    mFrameCounter = 0;
    mLastInput = {false, kSentinel, -999999, -999999};
    mLastOutput = {true, 0.0, 0, 0};
    for (FrameMapEntry& e : mFrameMap)
        e = {false, kSentinel, -999999, -999999};
    mDelivered = 0;
    const Float64 inOrigin = mSchedule != nullptr ? mSchedule->PositionBase() : 0.0;
    const Float64 outOrigin = mSchedule != nullptr ? mSchedule->TimeBase() : 0.0;
    mCurrentInputPosition = mPreviousInputPosition = mNextInputSampleTime = inOrigin;
    mCurrentOutputTime = mPreviousOutputTime = outOrigin;
    mResyncPending = true;
    ResetLevel();
    for (ChannelState& ch : mChannels) {
        std::fill(ch.mInputRing.begin(), ch.mInputRing.end(), 0.0f);
        std::fill(ch.mOutputRing.begin(), ch.mOutputRing.end(), 0.0f);
        if (mSetUp.load(std::memory_order_acquire)) {
            std::fill(ch.mPreviousPhase.begin(), ch.mPreviousPhase.end(), 0.0f);
            std::fill(ch.mSynthesisPhase.begin(), ch.mSynthesisPhase.end(), 0.0f);
        }
    }
}

Float64 PhaseVocoderTwo::GetLatency() const
{
    if (mNoLatency || !(mSampleRate > 0.0) || !(mRate > 0.0))
        return 0.0;
    return (1.0 / mRate + 1.0) * mHalf / mSampleRate;
}

// ---- processing

OSStatus PhaseVocoderTwo::Process(UInt32 frames, AudioBufferList& out, Float64 t)
{
    if (mResyncPending && HasRamps())
        mNextInputSampleTime = mSchedule->InputPositionAtTime(t);
    mResyncPending = false;
    if (!mBypassed && mSetUp.load(std::memory_order_acquire))
        return Vocode(frames, out, t);
    return PassThrough(frames, out, t);
}

OSStatus PhaseVocoderTwo::PullSome(SInt64& need)
{
    // An analysis position more than a ring ahead of the input (a jump of
    // the ramps or their origins) would take unbounded pulls to reach: the
    // input up to it is skipped instead, on the input time line too.
    const SInt64 gap = -Buffered();
    if (gap > SInt64(mInputRingSize)) {
        mInputWritePosition = mAnalysisPosition;
        mNextInputSampleTime += Float64(gap);
        need = std::min<SInt64>(need, SInt64(mN));
    }
    // The ring holds what lies between the analysis and the write position;
    // a pull never overwrites input that is still to be analysed.
    const SInt64 space = SInt64(mInputRingSize) - std::max<SInt64>(Buffered(), 0);
    SInt64 n = std::min<SInt64>({need, SInt64(mMaxFramesPerPull), space});
    if (n <= 0) {
        need = 0;
        return 0;
    }
    if (mPullProc == nullptr)
        return -1;
    Float64 sampleTime = mNextInputSampleTime;
    AudioBufferList* list = nullptr;
    const OSStatus status = mPullProc(static_cast<UInt32>(n), &list, mPullContext, &sampleTime);
    if (status != 0)
        return status;
    mInputList = list;
    static const AudioBufferList kEmpty{};
    WriteInput(list != nullptr ? *list : kEmpty, static_cast<UInt32>(n), sampleTime);
    need -= n;
    return 0;
}

OSStatus PhaseVocoderTwo::Vocode(UInt32 frames, AudioBufferList& out, Float64 t)
{
    if (mCameFromPassThrough) {
        for (ChannelState& ch : mChannels) {
            std::fill(ch.mPreviousPhase.begin(), ch.mPreviousPhase.end(), 0.0f);
            std::fill(ch.mSynthesisPhase.begin(), ch.mSynthesisPhase.end(), 0.0f);
        }
        ResetLevel();
        mCameFromPassThrough = false;
    }
    mDelivered = 0;
    UInt32 remaining = frames;
    ReadOutput(remaining, out, t);
    if (remaining == 0)
        return 0;
    SInt64 need = InputFramesNeeded(remaining, t);
    if (!mPeakLocking)
        BuildPitchMap();
    return PullAndProcess(remaining, need, out, t, true);
}

OSStatus PhaseVocoderTwo::PullAndProcess(UInt32& remaining, SInt64 need, AudioBufferList& out, Float64& t,
                                         bool vocoded)
{
    while (remaining > 0 || need > 0) {
        if (remaining > 0 && Buffered() < SInt64(mN) && need <= 0)
            need = SInt64(mN) - Buffered();
        if (need > 0) {
            if (const OSStatus status = PullSome(need))
                return status;
        }
        while (remaining > 0 && Buffered() >= SInt64(mN)) {
            if (vocoded)
                ProcessFrame();
            else
                PassFrame();
            ReadOutput(remaining, out, t);
        }
    }
    return 0;
}

void PhaseVocoderTwo::PassFrame()
{
    // The windowed input overlap-added as it is, at half-frame hops.
    for (const ChannelGroup& g : mGroups) {
        for (UInt32 k = 0; k < g.mCount; ++k) {
            const UInt32 c = k == 0 ? g.mFirst : static_cast<UInt32>(g.mPartner);
            CopyAnalysisFrame(c);
            OverlapAddFrame(c);
        }
    }
    AdvanceFrame();
}

OSStatus PhaseVocoderTwo::PassThrough(UInt32 frames, AudioBufferList& out, Float64 t)
{
    SetUp();
    const Float64 savedRate = mRate;
    const Float32 savedOverlap = mOverlap;
    mRate = 1.0;
    mOverlap = 2.0f;
    mAnalysisHop = mSynthesisHop = mHalf;
    struct Restore {
        PhaseVocoderTwo& v;
        Float64 rate;
        Float32 overlap;
        ~Restore()
        {
            v.mRate = rate;
            v.mOverlap = overlap;
        }
    } restore{*this, savedRate, savedOverlap};
    SInt64 need = InputFramesNeeded(frames, t);
    mDelivered = 0;
    UInt32 remaining = frames;
    ReadOutput(remaining, out, t);
    if (const OSStatus status = PullAndProcess(remaining, need, out, t, false))
        return status;
    mCameFromPassThrough = true;
    return 0;
}

void PhaseVocoderTwo::WriteInput(const AudioBufferList& list, UInt32 frames, Float64 sampleTime)
{
    const UInt32 i = static_cast<UInt32>(UInt64(mInputWritePosition) & mInputMask);
    const UInt32 first = std::min(frames, mInputRingSize - i);
    auto put = [&](float* ring, const float* src, const float* other, bool sum) {
        // Missing or short buffers read as silence.
        for (UInt32 part = 0; part < 2; ++part) {
            const UInt32 at = part == 0 ? i : 0;
            const UInt32 from = part == 0 ? 0 : first;
            const UInt32 n = part == 0 ? first : frames - first;
            if (n == 0)
                continue;
            float* dst = ring + at;
            if (other == nullptr) {
                if (src != nullptr)
                    std::memcpy(dst, src + from, n * sizeof(float));
                else
                    std::memset(dst, 0, n * sizeof(float));
                continue;
            }
            // Mid or side, each case in a loop of its own (a missing first
            // channel reads as zeros).
            const float* b = other + from;
            if (src == nullptr) {
                for (UInt32 k = 0; k < n; ++k)
                    dst[k] = (sum ? 0.0f + b[k] : 0.0f - b[k]) * kRootHalf;
            } else {
                // Four samples at a time (the same operations on each).
                typedef float F4 __attribute__((vector_size(16)));
                const float* a = src + from;
                const F4 root = {kRootHalf, kRootHalf, kRootHalf, kRootHalf};
                UInt32 k = 0;
                for (; k + 4 <= n; k += 4) {
                    F4 x, y;
                    std::memcpy(&x, a + k, sizeof x);
                    std::memcpy(&y, b + k, sizeof y);
                    const F4 r = (sum ? x + y : x - y) * root;
                    std::memcpy(dst + k, &r, sizeof r);
                }
                for (; k < n; ++k)
                    dst[k] = (sum ? a[k] + b[k] : a[k] - b[k]) * kRootHalf;
            }
        }
    };
    static const float* const kNone = nullptr;
    for (const ChannelGroup& g : mGroups) {
        const float* a = ChannelData(list, g.mFirst, frames);
        if (g.mCount == 1) {
            put(mChannels[g.mFirst].mInputRing.data(), a, kNone, false);
            continue;
        }
        const UInt32 p = static_cast<UInt32>(g.mPartner);
        const float* b = ChannelData(list, p, frames);
        if (b == nullptr) {
            put(mChannels[g.mFirst].mInputRing.data(), a, kNone, false);
            put(mChannels[p].mInputRing.data(), a, kNone, false);
            for (float* ring : {mChannels[g.mFirst].mInputRing.data(), mChannels[p].mInputRing.data()})
                for (UInt32 k = 0; k < frames; ++k)
                    ring[(i + k) & mInputMask] *= kRootHalf;
            continue;
        }
        put(mChannels[g.mFirst].mInputRing.data(), a, b, true);
        put(mChannels[p].mInputRing.data(), a, b, false);
    }
    // The ring's first frame-size samples are repeated past its end, so
    // that every analysis frame lies in one piece: what was written there
    // is copied (the written run ends before i or wraps to the start).
    const UInt32 second = frames - first;
    for (ChannelState& ch : mChannels) {
        float* ring = ch.mInputRing.data();
        if (i < mN)
            std::memcpy(ring + mInputRingSize + i, ring + i, (std::min(i + first, mN) - i) * sizeof(float));
        if (second > 0)
            std::memcpy(ring + mInputRingSize, ring, std::min(second, mN) * sizeof(float));
    }
    mLastInput = {true, sampleTime, mTotalInputFrames, mInputWritePosition};
    mTotalInputFrames += frames;
    mInputWritePosition += frames;
    mNextInputSampleTime = sampleTime + frames;
}

void PhaseVocoderTwo::ReadOutput(UInt32& remaining, AudioBufferList& out, Float64& t)
{
    const SInt64 available = mSynthesisPosition - mOutputReadPosition;
    const UInt32 n = static_cast<UInt32>(std::max<SInt64>(0, std::min<SInt64>(remaining, available)));
    if (n == 0)
        return;
    mLastOutput = {true, t, mTotalOutputFrames, 0};
    mTotalOutputFrames += n;
    const UInt32 j = static_cast<UInt32>(UInt64(mOutputReadPosition) & mOutputMask);
    const UInt32 end = mDelivered + n;
    // The n frames as runs of the ring up to its end.
    for (UInt32 done = 0; done < n;) {
        const UInt32 at = (j + done) & static_cast<UInt32>(mOutputMask);
        const UInt32 len = std::min(n - done, mOutputRingSize - at);
        const UInt32 to = mDelivered + done;
        for (const ChannelGroup& g : mGroups) {
            float* a = ChannelData(out, g.mFirst, end);
            const float* ra = mChannels[g.mFirst].mOutputRing.data() + at;
            if (g.mCount == 1) {
                if (a != nullptr)
                    std::memcpy(a + to, ra, len * sizeof(float));
                continue;
            }
            const UInt32 p = static_cast<UInt32>(g.mPartner);
            float* b = ChannelData(out, p, end);
            const float* rb = mChannels[p].mOutputRing.data() + at;
            // Left (mid + side) / sqrt 2, right (mid - side) / sqrt 2.
            if (a != nullptr) {
                dspAdd_f32(ra, rb, a + to, static_cast<int32_t>(len));
                dspMulConstInPlace_f32(kRootHalf, a + to, static_cast<int32_t>(len));
            }
            if (b != nullptr) {
                dspSub_f32(rb, ra, b + to, static_cast<int32_t>(len));
                dspMulConstInPlace_f32(kRootHalf, b + to, static_cast<int32_t>(len));
            }
        }
        done += len;
    }
    // What has been read is cleared for the overlap-add (one or two runs).
    const SInt64 newRead = mOutputReadPosition + n;
    const UInt64 clearFrom = UInt64(mOutputClearedPosition), clearCount = UInt64(std::max<SInt64>(newRead - mOutputClearedPosition, 0));
    const UInt32 c0 = static_cast<UInt32>(clearFrom & mOutputMask);
    const UInt64 clearFirst = std::min<UInt64>(clearCount, mOutputRingSize - c0);
    const UInt64 clearSecond = std::min<UInt64>(clearCount - clearFirst, mOutputRingSize);
    for (const ChannelGroup& g : mGroups)
        for (UInt32 k = 0; k < g.mCount; ++k) {
            float* ring = mChannels[k == 0 ? g.mFirst : static_cast<UInt32>(g.mPartner)].mOutputRing.data();
            std::memset(ring + c0, 0, clearFirst * sizeof(float));
            std::memset(ring, 0, clearSecond * sizeof(float));
        }
    mOutputReadPosition = newRead;
    mOutputClearedPosition = newRead;
    remaining -= n;
    mDelivered += n;
    t += n;
}

void PhaseVocoderTwo::CopyAnalysisFrame(UInt32 channel)
{
    const float* ring = mChannels[channel].mInputRing.data();
    const UInt32 i = static_cast<UInt32>(UInt64(mAnalysisPosition) & mInputMask);
    const UInt32 first = std::min(mN, mInputRingSize - i);
    std::memcpy(mFrame.data(), ring + i, first * sizeof(float));
    std::memcpy(mFrame.data() + first, ring, (mN - first) * sizeof(float));
}

void PhaseVocoderTwo::OverlapAddFrame(UInt32 channel)
{
    float* ring = mChannels[channel].mOutputRing.data();
    const UInt32 j = static_cast<UInt32>(UInt64(mSynthesisPosition) & mOutputMask);
    const UInt32 first = std::min(mN, mOutputRingSize - j);
    StridedMultiplyAdd(mWindow.data(), 1, mFrame.data(), 1, ring + j, 1, ring + j, 1, first);
    if (first < mN)
        StridedMultiplyAdd(mWindow.data() + first, 1, mFrame.data() + first, 1, ring, 1, ring, 1, mN - first);
}

// ---- time mapping

Float64 PhaseVocoderTwo::SynthesisHop() const
{
    return std::floor(mNDouble / Float64(mOverlap) + 0.5);
}

void PhaseVocoderTwo::ComputeHops()
{
    const Float64 hs = SynthesisHop();
    mSynthesisHop = hs;
    mCurrentOutputTime = mPreviousOutputTime + hs;
    if (!HasRamps()) {
        mAnalysisHop = std::floor(hs * mRate + 0.5);
        mCurrentInputPosition = mPreviousInputPosition + mAnalysisHop;
    } else {
        mCurrentInputPosition = mSchedule->InputPositionAtTime(mCurrentOutputTime);
        mAnalysisHop = mCurrentInputPosition - mPreviousInputPosition;
    }
    // A ramp with positions that are not numbers would turn every later
    // phase into NaN: such a frame stands still instead.
    if (!std::isfinite(mAnalysisHop) || !std::isfinite(mCurrentInputPosition)) {
        mCurrentInputPosition = mPreviousInputPosition;
        mAnalysisHop = 0.0;
    }
}

void PhaseVocoderTwo::AdvanceFrame()
{
    mFrameCounter += 1;
    FrameMapEntry& e = mFrameMap[mFrameCounter % kFrameMapSize];
    e.mValid = true;
    e.mInputIndex = mAnalysisPosition - mInitialInputOffset;
    e.mInputSampleTime = Float64(e.mInputIndex - mLastInput.mTotalBefore) + mLastInput.mSampleTime;
    e.mOutputIndex = mSynthesisPosition - mInitialOutputOffset;
    mPreviousInputPosition = mCurrentInputPosition;
    mPreviousOutputTime = mCurrentOutputTime;
    // Hops from ramps can be anything; positions stay within 2^52.
    const Float64 limit = 4503599627370496.0;
    const Float64 next = Float64(mAnalysisPosition) + mAnalysisHop;
    mAnalysisPosition = next == next ? static_cast<SInt64>(std::min(std::max(next, -limit), limit)) : mAnalysisPosition;
    mSynthesisPosition = static_cast<SInt64>(Float64(mSynthesisPosition) + mSynthesisHop);
}

SInt32 PhaseVocoderTwo::InputFramesNeeded(UInt32 frames, Float64 t)
{
    const Float64 hs = SynthesisHop();
    SInt64 need = 0;
    Float32 r = 0.0f;
    if (!HasRamps()) {
        r = static_cast<Float32>(mRate);
        const SInt32 available = static_cast<SInt32>(mSynthesisPosition - mOutputReadPosition);
        if (SInt64(available) < SInt64(frames)) {
            const SInt64 count = static_cast<SInt64>((Float64(SInt64(frames) - available) + hs - 1.0) / hs);
            if (count > 0) {
                const Float64 ha = std::floor(mRate * hs + 0.5);
                need = static_cast<SInt64>(ha * Float64(count - 1) + mNDouble - Float64(Buffered()));
                need = std::max<SInt64>(need, 0);
            }
        }
    } else {
        const Float64 endTime = Float64(frames) + t;
        Float64 x = mPreviousOutputTime, last = mPreviousOutputTime;
        SInt64 counted = 0;
        // Bounded walk: at most one frame per synthesis hop of the request.
        const SInt64 limit = static_cast<SInt64>(std::min(1.0e6, std::max(0.0, (endTime - x) / hs + 2.0)));
        while (x < endTime && counted < limit) {
            last = x;
            ++counted;
            x += hs;
        }
        const Float64 p = mSchedule->InputPositionAtTime(last);
        r = static_cast<Float32>(mSchedule->RateAtTime(x));
        if (counted > 0) {
            const Float64 v = std::ceil(p + mNDouble - mNextInputSampleTime);
            need = std::isnan(v) ? 0 : v > 2.0e9 ? SInt64(2000000000) : v < -2.0e9 ? SInt64(-2000000000) : static_cast<SInt64>(v);
        }
    }
    const Float64 m = std::floor(Float64(frames) * r + 0.5);
    // A rate that is not a number asks for nothing.
    SInt64 minimum = m > 2.0e9 ? SInt64(2000000000) : !(m >= 0.0) ? 0 : static_cast<SInt64>(m);
    const SInt64 b = std::max<SInt64>(Buffered(), 0);
    minimum = std::max<SInt64>(std::min<SInt64>(minimum, SInt64(mInputRingSize) - b), 0);
    return static_cast<SInt32>(std::max(need, minimum));
}

Float64 PhaseVocoderTwo::InputPositionForOutputTime(Float64 t) const
{
    if (HasRamps())
        return mSchedule->InputPositionAtTime(t);
    const SInt64 o = static_cast<SInt64>(std::floor(t + 0.5 - mLastOutput.mSampleTime)) + mLastOutput.mTotalBefore;
    const SInt64 k = mSynthesisHop > 0.0 ? static_cast<SInt64>(std::ceil(mNDouble / mSynthesisHop)) : 1;
    Float64 weights = 0.0, positions = 0.0;
    for (SInt64 j = 0; j < std::min<SInt64>(k, kFrameMapSize); ++j) {
        const FrameMapEntry& e = mFrameMap[(mFrameCounter - UInt32(j)) % kFrameMapSize];
        if (e.mValid && e.mOutputIndex <= o && o < e.mOutputIndex + SInt64(mN)) {
            const Float64 w = mWindow[size_t(o - e.mOutputIndex)];
            weights += w;
            positions += Float64(static_cast<float>(e.mInputIndex + (o - e.mOutputIndex))) * w;
        }
    }
    const SInt64 i = weights != 0.0 ? static_cast<SInt64>(std::floor(positions / weights + 0.5)) : 0;
    return Float64(i - mLastInput.mTotalBefore) + mLastInput.mSampleTime;
}

void PhaseVocoderTwo::OffsetTimes(Float64 delta)
{
    mPreviousOutputTime += delta;
    mCurrentOutputTime += delta;
    if (HasRamps()) {
        mPreviousInputPosition = mSchedule->InputPositionAtTime(mPreviousOutputTime);
        mCurrentInputPosition = mSchedule->InputPositionAtTime(mCurrentOutputTime);
    } else {
        mPreviousInputPosition += delta * mRate;
        mCurrentInputPosition += delta * mRate;
    }
    mNextInputSampleTime = mCurrentInputPosition;
}

void PhaseVocoderTwo::SetRampOrigins()
{
    if (mSchedule == nullptr)
        return;
    mPreviousInputPosition = mSchedule->PositionBase();
    const SInt32 buffered = static_cast<SInt32>(Buffered());
    mPreviousOutputTime = mSchedule->TimeBase() - Float64(buffered) + Float64(mHalf);
    if (mNextInputSampleTime == 0.0)
        mNextInputSampleTime = mSchedule->PositionBase();
}

// ---- frames

PhaseVocoderTwo::Path PhaseVocoderTwo::ChoosePath(bool peakLocking, UInt32 quality, bool shifting)
{
    if (peakLocking)
        return Path::RotatedLocked;
    if (quality > 64)
        return Path::Rotated;
    if (shifting)
        return Path::StretchAndShift;
    return quality <= 32 ? Path::FastStretch : Path::Stretch;
}

void PhaseVocoderTwo::InverseTransform()
{
    // N times the inverse DFT of spectrum B, as packed pairs.
    SplitComplex b = SpectrumB();
    DspPackedRealInverse(b.real, b.imag, mSetup, mSineTable.data(), mN);
}

float PhaseVocoderTwo::SpectralScale() const
{
    return static_cast<float>(double(static_cast<float>(mSynthesisHop)) * 1.3333 * double(mInvN) * double(mInvN));
}

void PhaseVocoderTwo::AnalyzeChannel(UInt32 channel, bool scaled)
{
    // The windowed frame straight from the ring (its start repeated past
    // its end).
    const float* frame = mChannels[channel].mInputRing.data() + (UInt64(mAnalysisPosition) & mInputMask);
    SplitComplex spectrum = SpectrumA();
    CurrentSpectrumKernels().windowSplit(frame, mWindow.data(), spectrum.real, spectrum.imag, mHalf);
    // Twice the DFT of the frame, taken straight to the phases (in cycles;
    // exactly zero bins have phase 0) and the magnitudes (times the
    // spectral scale where asked). Of spectrum A only bin 0, DC and
    // Nyquist, is read after this; the synthesis rewrites the rest.
    const float scale = SpectralScale();
    const bool nonFinite = DspPackedRealForwardPolar(spectrum.real, spectrum.imag, mSetup, mSineTable.data(), mN,
                                                     mPhases.data(), mMagnitudes.data(), scaled ? scale : 1.0f);
    mDC = scale * spectrum.real[0];
    mNyquist = scale * spectrum.imag[0];
    SilenceNonFiniteFrame(nonFinite);
}

void PhaseVocoderTwo::SilenceNonFiniteFrame(bool nonFinite)
{
    // x * 0 is 0 for every finite x and NaN for NaN and the infinities.
    const float probe = mDC * 0.0f + mNyquist * 0.0f;
    if (probe == 0.0f && !nonFinite)
        return;
    SplitComplex a = SpectrumA();
    std::fill(a.real, a.real + mHalf, 0.0f);
    std::fill(a.imag, a.imag + mHalf, 0.0f);
    std::fill(mMagnitudes.begin(), mMagnitudes.begin() + mHalf, 0.0f);
    std::fill(mPhases.begin(), mPhases.end(), 0.0f);
    mDC = mNyquist = 0.0f;
}

float PhaseVocoderTwo::OffBinLevel(float bins)
{
    // The frames overlap-add with Hann-squared weights; content e bins off
    // the frequency of its phase advance turns by 2 pi e Hs / N per hop, and
    // the sum keeps |W(e)| / W(0) of the level, W being the transform of
    // the squared Hann window, sin^4 = 3/8 - cos(2x) / 2 + cos(4x) / 8
    // (over the frame the cosines' transforms turn by -1 and +1 against
    // the constant's).
    auto sinc = [](double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    const double e = std::min(std::fabs(double(bins)), 0.5);
    const double w = 0.375 * sinc(e) + 0.25 * (sinc(e - 1.0) + sinc(e + 1.0)) +
                     0.0625 * (sinc(e - 2.0) + sinc(e + 2.0));
    return static_cast<float>(w / 0.375);
}

void PhaseVocoderTwo::SynthesizeChannel(UInt32 channel)
{
    InverseTransform();
    // Spectrum A is free until the next channel's analysis: it holds the
    // windowed frame.
    float* windowed = SpectrumA().real;
    const SplitComplex b = SpectrumB();
    // Below level 6 the library's multiply-accumulate rounds the product
    // before the sum (level 6 fuses the two): there the overlap-add is the
    // windowed frame added to the ring, the same sums without the frame
    // itself and the window read again.
    const bool addWindowed = __atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED) < 6;
    CurrentSpectrumKernels().interleaveWindow(b.real, b.imag, mWindow.data(), addWindowed ? nullptr : mFrame.data(),
                                              windowed, mHalf);
    // The frame's energy hop by hop, before the synthesis window: the level
    // keeping counts each hop of the output with the parts of the frames
    // that lie on it. (The windowed frame's energy followed where in the
    // frame the synthesis put it: bins that turn with a neighbouring peak,
    // as between two close tones, spread a tone's part of the frame towards
    // its ends, where the window takes it out, and the level kept lost that
    // with the output, 0.8 dB of two tones 27 Hz apart.)
    const UInt32 hop = static_cast<UInt32>(mSynthesisHop);
    if (hop > 0) {
        const UInt32 span = std::min<UInt32>((mN + hop - 1) / hop, kLevelFrames);
        for (UInt32 k = 0; k < span; ++k) {
            const UInt32 from = k * hop, to = k + 1 == span ? mN : std::min(mN, from + hop);
            mFrameEnergy[k] += double(InterleavedEnergy(b, from, to)) * mUngainedShare;
        }
    }
    mUngainedShare = 1.0;
    if (!addWindowed) {
        OverlapAddFrame(channel);
        return;
    }
    float* ring = mChannels[channel].mOutputRing.data();
    const UInt32 j = static_cast<UInt32>(UInt64(mSynthesisPosition) & mOutputMask);
    const UInt32 first = std::min(mN, mOutputRingSize - j);
    dspAdd_f32(ring + j, windowed, ring + j, static_cast<int32_t>(first));
    if (first < mN)
        dspAdd_f32(ring, windowed + first, ring, static_cast<int32_t>(mN - first));
}

void PhaseVocoderTwo::ResetLevel()
{
    for (auto& frame : mFrameEnergies)
        std::fill(std::begin(frame), std::end(frame), 0.0);
    std::fill(std::begin(mFrameEnergy), std::end(mFrameEnergy), 0.0);
    mExpectedPower = mOutputPower = 0.0;
    mLevelFrameCount = 0;
    mLevelGain = 1.0f;
}

void PhaseVocoderTwo::KeepLevel()
{
    // The synthesis scale makes frames that continue one another in phase
    // (a steady partial) overlap-add to the input's level. Where they do
    // not (noise, partials that glide or change from frame to frame, and so
    // any stretch or shift of speech) their sum adds by power instead and
    // falls up to 6 dB short at overlap 8: a stretch or shift came out as a
    // loss of level. The frames' own energies tell what an in-phase sum of
    // them would give: a frame of a signal of power p, windowed at analysis
    // and scaled, has energy p c^2 sum(w^2) before its synthesis window
    // (whatever the synthesis did to its phases), c being the scale that
    // makes c sum(w^2) over the overlapping frames one. Against the power
    // the completed hop has,
    // both smoothed over about a fifth of a second, the shortfall is made
    // up, within a factor of 2 either way.
    const UInt32 hop = static_cast<UInt32>(mSynthesisHop);
    if (hop == 0)
        return;
    const UInt32 span = std::min<UInt32>((mN + hop - 1) / hop, kLevelFrames);
    std::copy(std::begin(mFrameEnergy), std::end(mFrameEnergy), mFrameEnergies[mLevelFrameCount % kLevelFrames]);
    mLevelFrameCount += 1;
    std::fill(std::begin(mFrameEnergy), std::end(mFrameEnergy), 0.0);
    // The hop just completed holds the first hop of the newest frame, the
    // second of the one before, and so on: those parts' energies are what
    // an in-phase sum on this hop would have. (The frames' whole energies
    // counted alike brought a tone's onset into the expected power up to a
    // frame before it reached the output.) Frames before the first are
    // silence, as they were in the output.
    const UInt32 frames = std::min(span, mLevelFrameCount);
    double energies = 0.0;
    for (UInt32 j = 0; j < frames; ++j)
        energies += mFrameEnergies[(mLevelFrameCount - 1 - j) % kLevelFrames][j];
    const double c = mSynthesisHop / (0.375 * mNDouble);
    const double expected = energies / (c * c * 0.375 * mNDouble);

    double output = 0.0;
    const UInt32 j0 = static_cast<UInt32>(UInt64(mSynthesisPosition) & mOutputMask);
    // The hop in the ring, as one or two runs.
    const UInt32 first = std::min(hop, mOutputRingSize - j0), second = hop - first;
    for (const ChannelGroup& g : mGroups)
        for (UInt32 k = 0; k < g.mCount; ++k) {
            const float* ring = mChannels[k == 0 ? g.mFirst : static_cast<UInt32>(g.mPartner)].mOutputRing.data();
            float e = 0.0f;
            dspDotProduct_f32(ring + j0, ring + j0, static_cast<int32_t>(first), &e);
            output += e;
            if (second > 0) {
                dspDotProduct_f32(ring, ring, static_cast<int32_t>(second), &e);
                output += e;
            }
        }
    output /= double(hop);
    if (!std::isfinite(expected) || !std::isfinite(output))
        return;
    const double a = 1.0 - std::exp(-mSynthesisHop / (0.2 * mSampleRate));
    mExpectedPower += a * (expected - mExpectedPower);
    mOutputPower += a * (output - mOutputPower);
    // Without a stretch or shift the frames are the input's own and add up
    // to it exactly: there the gain glides back to one (over about 50 ms),
    // so that a change to rate 1 does not step the level. Otherwise the
    // gain is the smoothed powers' own ratio, which moves no faster than
    // they do. (A glide on top of it took up the ratios of the first,
    // almost silent hops of a tone after silence, up to the factor of 2,
    // and carried them into the loud hops that followed: 3 to 4 dB loud
    // for a fifth of a second at every onset.)
    if (mAnalysisHop == mSynthesisHop && mPitchRatio == 1.0f) {
        const double b = 1.0 - std::exp(-mSynthesisHop / (0.05 * mSampleRate));
        mLevelGain = static_cast<Float32>(mLevelGain + b * (1.0 - mLevelGain));
    } else if (mOutputPower > 1.0e-30 && mExpectedPower > 0.0) {
        mLevelGain = static_cast<Float32>(std::min(std::max(std::sqrt(mExpectedPower / mOutputPower), 0.5), 2.0));
    }
    if (std::fabs(mLevelGain - 1.0f) < 1.0e-6f)
        mLevelGain = 1.0f;
    if (mLevelGain == 1.0f)
        return;
    for (const ChannelGroup& g : mGroups)
        for (UInt32 k = 0; k < g.mCount; ++k) {
            float* ring = mChannels[k == 0 ? g.mFirst : static_cast<UInt32>(g.mPartner)].mOutputRing.data();
            DspStrided::ScalarMultiply(ring + j0, 1, &mLevelGain, ring + j0, 1, first);
            if (second > 0)
                DspStrided::ScalarMultiply(ring, 1, &mLevelGain, ring, 1, second);
        }
}

void PhaseVocoderTwo::PhaseAdvance(ChannelState& ch, float* advance, bool withPitch)
{
    const float fHa = static_cast<float>(mAnalysisHop) * mInvN;
    // A zero analysis hop (ramps that stand still) has no deviation to scale.
    const float inverseHop = fHa != 0.0f ? 1.0f / fHa : 0.0f;
    const float fS = withPitch ? static_cast<float>(mSynthesisHop) * mPitchRatio * mInvN
                           : static_cast<float>(mSynthesisHop) * mInvN;
    float* P = ch.mPreviousPhase.data();
    for (UInt32 k = 0; k < mHalf; ++k) {
        float d = (mPhases[k] - P[k]) - float(k) * fHa;
        P[k] = mPhases[k];
        d = Wrap(d);
        const float f = d * inverseHop + float(k);
        mFrequency[k] = f;
        advance[k] = f * fS;
    }
}

void PhaseVocoderTwo::AnalyzeRotation(ChannelState& ch, bool first)
{
    // The magnitudes come scaled from the analysis.
    if (first) {
        // The phase advance at the pitch (as PhaseAdvance gives it) and the
        // rotation from the analysis phases to the continued synthesis phases.
        const float fHa = static_cast<float>(mAnalysisHop) * mInvN;
        const float inverseHop = fHa != 0.0f ? 1.0f / fHa : 0.0f;
        const float fS = static_cast<float>(mSynthesisHop) * mPitchRatio * mInvN;
        CurrentSpectrumKernels().advanceRotation(mPhases.data(), ch.mPreviousPhase.data(), ch.mSynthesisPhase.data(),
                                                 mFrequency.data(), mRotation.data(), fHa, inverseHop, fS, mHalf);
    } else {
        std::copy(mPhases.begin(), mPhases.end(), ch.mPreviousPhase.begin());
    }
}

void PhaseVocoderTwo::SynthesizeRotated(ChannelState& ch, bool locked)
{
    SplitComplex a = SpectrumA();
    const float* P = ch.mPreviousPhase.data();
    float* S = ch.mSynthesisPhase.data();
    if (locked) {
        // The region gains make up a loss that the overlap-add is known to
        // take; the level keeping counts the frame's energy without them.
        if (mRegionGainsAreOne) {
            // Gains of one leave the magnitudes, and so their energy, as they are.
            mUngainedShare = 1.0;
        } else {
            float before = 0.0f, after = 0.0f;
            const int32_t n = static_cast<int32_t>(mHalf - 1);
            dspDotProduct_f32(mMagnitudes.data() + 1, mMagnitudes.data() + 1, n, &before);
            DspStrided::VectorMultiply(mMagnitudes.data(), 1, mRegionGain.data(), 1, mMagnitudes.data(), 1, mHalf);
            dspDotProduct_f32(mMagnitudes.data() + 1, mMagnitudes.data() + 1, n, &after);
            mUngainedShare = after > 0.0f ? double(before) / double(after) : 1.0;
        }
    }
    const SpectrumKernels& kernels = CurrentSpectrumKernels();
    // Where the map sends every bin to itself or out of the band (a
    // stretch without a shift), the spectrum goes straight to B.
    mMappedInPlace = locked && mMapIsIdentity && mHalf <= (UInt32(1) << 24);
    if (mMappedInPlace) {
        SplitComplex b = SpectrumB();
        kernels.rotateSpectrumInPlace(P, mRotation.data(), mMagnitudes.data(), mBinMap.data(), S, b.real, b.imag,
                                      mHalf);
        b.real[0] = mDC;
        b.imag[0] = mNyquist;
        return;
    }
    kernels.rotateSpectrum(P, mRotation.data(), mMagnitudes.data(), S, a.real, a.imag, mHalf);
    a.real[0] = mDC;
    a.imag[0] = mNyquist;
}

float PhaseVocoderTwo::MovedBinSign(SInt64 move)
{
    // The frame's transform counts time from its first sample: moving a
    // bin's content up by m bins multiplies it by e^(2 pi i m n / N), which
    // leaves its phase at the frame's start as it was and turns it by m / 2
    // cycles at the frame's centre, where the window holds it. While a
    // partial moves by the same number of bins from frame to frame that is
    // the same turn in every frame; where the move changes by one (a tone
    // that glides, at a shift: the move follows its measured frequency) the
    // frame turns half a cycle against the one before, and the two cancel
    // where they overlap (an exponential sweep shifted up an octave fell
    // 4 to 14 dB above 1.3 kHz). Negating the content of odd moves keeps
    // the centre's phase instead.
    return (move & 1) != 0 ? -1.0f : 1.0f;
}

void PhaseVocoderTwo::MapBins()
{
    if (mMappedInPlace)
        return;
    // A region moved below the first bin lands mirrored there.
    if (mRegionsMirrored) {
        MapBinsMirrored(mBinMap.data());
        return;
    }
    SplitComplex a = SpectrumA();
    SplitComplex b = SpectrumB();
    // Without a shift the map sends every bin to itself (or out of the band).
    if (CurrentSpectrumKernels().mapIdentity(mBinMap.data(), a.real, a.imag, b.real, b.imag, mHalf)) {
        b.real[0] = mDC;
        b.imag[0] = mNyquist;
        return;
    }
    std::fill(b.real, b.real + mHalf, 0.0f);
    std::fill(b.imag, b.imag + mHalf, 0.0f);
    // The two spectra do not overlap: without that said, every bin would
    // reload its sources after each store.
    float* __restrict br = b.real;
    float* __restrict bi = b.imag;
    const float* __restrict ar = a.real;
    const float* __restrict ai = a.imag;
    const UInt32* __restrict map = mBinMap.data();
    const UInt32 half = mHalf;
    // A bin moved by an odd number of bins is negated (see MovedBinSign).
    for (UInt32 k = 1; k < half; ++k) {
        const UInt32 t = map[k];
        const float sign = MovedBinSign(SInt64(t) - SInt64(k));
        br[t] += sign * ar[k];
        bi[t] += sign * ai[k];
    }
    b.real[0] = mDC;
    b.imag[0] = mNyquist;
}

void PhaseVocoderTwo::BuildPitchMap()
{
    if (mPitchRatio == mBinMapPitch)
        return;
    for (UInt32 k = 0; k < mHalf; ++k) {
        const float v = float(k) * mPitchRatio + 0.5f;
        // Out-of-range and NaN targets drop the bin.
        const bool inRange = v >= 0.0f && v < float(mHalf);
        mBinMap[k] = inRange ? static_cast<UInt32>(v) : 0;
    }
    mBinMapPitch = mPitchRatio;
}

void PhaseVocoderTwo::LockToPeaks()
{
    const float* mag = mMagnitudes.data();
    float minimum = 1.0e10f;
    UInt32 minimumBin = 0, count = 0;
    const SpectrumKernels& kernels = CurrentSpectrumKernels();
    // A peak: a bin not below the running minimum, not below the bin
    // before and above the bin after.
    auto step = [&](UInt32& k) {
        if (mag[k] < minimum) {
            minimum = mag[k];
            minimumBin = k;
            k += 1;
        } else if (mag[k] < mag[k - 1] || mag[k] <= mag[k + 1] || mag[k] != mag[k]) {
            k += 1;
        } else {
            mPeakBins[count] = k;
            mRegionStarts[count] = minimumBin;
            if (count > 0)
                mRegionEnds[count - 1] = minimumBin - 1;
            minimum = mag[k + 1];
            minimumBin = k + 1;
            count += 1;
            k += 2;
        }
    };
    UInt32 k = 1;
    if (mHalf >= 4 && !kernels.anyNonFinite(mag, mag, mHalf)) {
        // Without NaN, with r[j] for "bin j is not below bin j - 1": a peak
        // is a bin j with r[j] and not r[j + 1] (it is never below the
        // running minimum, which is at most the bin before), and after a
        // peak the bins fall (r clear) to a valley and rise (r set) to the
        // next peak, so the first lowest bin between them, where the next
        // region starts, is the valley: the one bin with r clear and
        // r[j + 1] set. Before the first peak from bin k (once bin 1 has
        // been looked at), a valley starts the region if it is below the
        // running minimum. The bits come eight bins at a time; peaks and
        // valleys alternate.
        step(k);
        const UInt32 last = mHalf - 2; // the last bin that can be a peak
        UInt64* rise = mRise.data();
        kernels.riseBits(mag, rise, mHalf);
        UInt32* valleys = mCandidates.data();
        UInt32 peaks = 0, troughs = 0;
        for (UInt32 w = k >> 6; k <= last && w <= (last >> 6); ++w) {
            const UInt64 r = rise[w];
            const UInt64 next = (r >> 1) | (w + 1 < (mHalf + 63) / 64 ? rise[w + 1] << 63 : 0);
            UInt64 range = ~UInt64(0);
            if (w == (k >> 6))
                range &= ~UInt64(0) << (k & 63);
            if (w == (last >> 6))
                range &= ~UInt64(0) >> (63 - (last & 63));
            // Peaks (r set, the next bit clear) and valleys (the other way
            // round) in one pass over the changes: each is written to both
            // lists and counted in its own (the lists have room for the
            // extra entry).
            for (UInt64 bits = (r ^ next) & range; bits != 0; bits &= bits - 1) {
                const UInt32 bit = static_cast<UInt32>(__builtin_ctzll(bits));
                const UInt32 isPeak = static_cast<UInt32>(r >> bit) & 1;
                mPeakBins[count + peaks] = (w << 6) + bit;
                valleys[troughs] = (w << 6) + bit;
                peaks += isPeak;
                troughs += 1 - isPeak;
            }
        }
        if (peaks > 0) {
            // Between two peaks lies exactly one valley (a second one would
            // need a peak between them), before the first at most one.
            UInt32 v = 0, start = minimumBin;
            if (troughs > 0 && valleys[0] < mPeakBins[count]) {
                if (mag[valleys[0]] < minimum)
                    start = valleys[0];
                v = 1;
            }
            UInt32* starts = mRegionStarts.data() + count;
            UInt32* ends = mRegionEnds.data() + count;
            starts[0] = start;
            std::copy(valleys + v, valleys + v + peaks - 1, starts + 1);
            if (count > 0)
                ends[-1] = start - 1;
            for (UInt32 i = 0; i + 1 < peaks; ++i)
                ends[i] = starts[i + 1] - 1;
            count += peaks;
        }
    } else {
        while (k + 1 < mHalf)
            step(k);
    }
    if (count > 0) {
        mRegionEnds[count - 1] = mHalf - 1;
    } else {
        count = 1;
        mPeakBins[0] = 1;
        mRegionStarts[0] = 0;
        mRegionEnds[0] = mHalf - 1;
    }
    // The bins that no region takes (those before the first region) keep
    // their map entries from earlier frames; one that an earlier move took
    // below the first bin is dropped rather than left marked.
    UInt32* kept = mBinMap.data();
    for (UInt32 j = 0; j < mRegionStarts[0]; ++j)
        kept[j] = (kept[j] & kMirrored) != 0 ? 0 : kept[j];
    // Bins that no region takes have gain 1.
    std::fill(mRegionGain.begin(), mRegionGain.begin() + mRegionStarts[0], 1.0f);
    // Each region, from its start to its end, its last bin included, turns
    // by its peak's rotation (read before any bin is written), takes its
    // gain and moves by its whole shift. A last bin left to its own rotation
    // and to the map entry of an earlier frame was dropped where that entry
    // was 0 (as it is from the start: a note whose strongest bin has the
    // valley right after it lost 8 dB even at rate 1), and otherwise kept
    // whatever phase relation to its peak the frames at the note's onset
    // gave it, up to opposite phase (a chord's 220 Hz note lost 4.7 dB
    // stretched at 32 kHz).
    bool gainsAreOne = true;
    // Without a shift (a stretch alone) every region stays where it is,
    // with the gain for no bins left over, unless its peak's frequency is
    // not finite (then its bins leave the band, as below).
    const bool unshifted = mPitchRatio == 1.0f;
    bool allFinite = true;
    if (unshifted) {
        // The rotations first, and whether the bins before the first region
        // leave the map sending every bin to itself or out of the band (the
        // synthesis can then write the mapped spectrum itself); the shifts
        // and gains only where a region leaves the band.
        bool identity = true;
        for (UInt32 j = 1; j < mRegionStarts[0]; ++j)
            identity = identity && (kept[j] == j || kept[j] == 0);
        for (UInt32 i = 0; i < count; ++i) {
            const UInt32 p = mPeakBins[i];
            mRegionValues[i] = mRotation[p];
            allFinite = allFinite && std::fabs(mFrequency[p]) <= 3.40282347e38f;
        }
        mMapIsIdentity = identity;
        if (allFinite) {
            // Every region's bins map to themselves with the same gain: only
            // the rotations differ by region.
            mRegionGainsAreOne = mOffBinGain[0] == 1.0f;
            mRegionsMirrored = false;
            StayInPlace(count);
            return;
        }
    }
    mMapIsIdentity = false;
    for (UInt32 i = 0; i < count && unshifted; ++i) {
        const bool finite = std::fabs(mFrequency[mPeakBins[i]]) <= 3.40282347e38f;
        mRegionShifts[i] = finite ? 0 : -(SInt64(1) << 40);
        mRegionValues[mHalf + i] = finite ? mOffBinGain[0] : 1.0f;
        gainsAreOne = gainsAreOne && mRegionValues[mHalf + i] == 1.0f;
    }
    for (UInt32 i = 0; i < count && !unshifted; ++i) {
        const UInt32 p = mPeakBins[i];
        mRegionValues[i] = mRotation[p];
        // The region moves by the whole number of bins nearest to the shift
        // of the peak's measured frequency f (its phases advance at f times
        // the pitch ratio); moving it by the shift of the peak's bin instead
        // leaves the content up to |p - f| (pitch - 1) + 1/2 bins away from
        // that frequency, and the overlap-add then cancels much of its
        // level (6.6 dB two octaves up). What is left over, at most half a
        // bin, is made up in the region's gain.
        const float f = mFrequency[p];
        const float shift = f * (mPitchRatio - 1.0f);
        const float whole = Floor(shift + 0.5f);
        const bool usable = std::fabs(whole) < float(mHalf);
        mRegionShifts[i] = usable ? SInt64(whole) : -(SInt64(1) << 40);
        const float off = std::fabs(shift - whole);
        mRegionValues[mHalf + i] = usable ? mOffBinGain[std::min<UInt32>(static_cast<UInt32>(off * float(2 * kOffBinSteps) + 0.5f), kOffBinSteps)] : 1.0f;
        gainsAreOne = gainsAreOne && mRegionValues[mHalf + i] == 1.0f;
    }
    mRegionGainsAreOne = gainsAreOne;
    // Regions are filled in whole groups of eight bins from their start
    // (at least one group): what a group writes past its region lies within
    // the groups of the regions after it (each starts on the bin after the
    // last one's end), which are written later, or in the padding past the
    // band.
    typedef float F4 __attribute__((vector_size(16)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    UInt32* map = mBinMap.data();
    float* rotation = mRotation.data();
    float* gains = mRegionGain.data();
    // Below the first bin a real signal's content is the mirror of what lies
    // above it: bins that a region's move takes to -t there land on bin t
    // conjugated (on DC, their real part twice), marked with kMirrored for
    // MapBins, as in the paths without peak locking; dropping them lost
    // 2.9 dB of a low tone shifted two octaves down on half frames. Past
    // the top they are dropped.
    const I4 half4 = {SInt32(mHalf), SInt32(mHalf), SInt32(mHalf), SInt32(mHalf)};
    const SInt32 mark = static_cast<SInt32>(kMirrored);
    const I4 mark4 = {mark, mark, mark, mark};
    bool mirrored = false;
    for (UInt32 i = 0; i < count; ++i) {
        const UInt32 a = mRegionStarts[i], e = mRegionEnds[i];
        const float r = mRegionValues[i], g = mRegionValues[mHalf + i];
        const F4 r4 = {r, r, r, r}, g4 = {g, g, g, g};
        const SInt64 shift = mRegionShifts[i];
        const bool drop = shift < -SInt64(mHalf);
        const SInt32 base = drop ? 0 : static_cast<SInt32>(SInt64(a) + shift);
        mirrored = mirrored || (!drop && base <= 0);
        const UInt32 groups = (e - a + 8) / 8;
        for (UInt32 c = 0; c < groups; ++c) {
            const UInt32 j = a + 8 * c;
            const SInt32 t0 = base + SInt32(8 * c);
            for (UInt32 h = 0; h < 8; h += 4) {
                const I4 t = I4{t0, t0 + 1, t0 + 2, t0 + 3} + SInt32(h);
                const I4 inBand = (t > 0) & (t < half4);
                const I4 below = (t <= 0) & (t > -half4);
                const I4 target = drop ? I4{0, 0, 0, 0} : ((t & inBand) | ((-t | mark4) & below));
                std::memcpy(map + j + h, &target, sizeof target);
                std::memcpy(rotation + j + h, &r4, sizeof r4);
                std::memcpy(gains + j + h, &g4, sizeof g4);
            }
        }
    }
    mRegionsMirrored = mirrored;
}

void PhaseVocoderTwo::StayInPlace(UInt32 count)
{
    // As the groups of eight above: the bins from the first region's start
    // map to themselves with the gain for no bins left over, and each
    // region's bins, its last included, take its rotation.
    typedef float F4 __attribute__((vector_size(16)));
    UInt32* map = mBinMap.data();
    float* rotation = mRotation.data();
    float* gains = mRegionGain.data();
    typedef int32_t I4 __attribute__((vector_size(16)));
    const UInt32 first = mRegionStarts[0];
    const float g = mOffBinGain[0];
    const F4 g4 = {g, g, g, g};
    UInt32 j = first;
    for (I4 bins = I4{0, 1, 2, 3} + SInt32(j); j + 4 <= mHalf; j += 4, bins += 4) {
        std::memcpy(map + j, &bins, sizeof bins);
        std::memcpy(gains + j, &g4, sizeof g4);
    }
    for (; j < mHalf; ++j) {
        map[j] = j;
        gains[j] = g;
    }
    // Each region's groups; those of the regions after it start past its
    // last bin.
    for (UInt32 i = 0; i < count; ++i) {
        const UInt32 a = mRegionStarts[i], e = mRegionEnds[i];
        const float r = mRegionValues[i];
        const F4 r4 = {r, r, r, r};
        const UInt32 groups = (e - a + 8) / 8;
        for (UInt32 c = 0; c < groups; ++c) {
            std::memcpy(rotation + a + 8 * c, &r4, sizeof r4);
            std::memcpy(rotation + a + 8 * c + 4, &r4, sizeof r4);
        }
    }
}

void PhaseVocoderTwo::UnlockedRotation(ChannelState& ch, bool first, bool withPitch)
{
    // Each bin's rotation: where its phase advance takes its synthesis phase,
    // against its analysis phase. The partner of a group keeps its phases
    // and takes the first channel's rotations.
    if (!first) {
        std::copy(mPhases.begin(), mPhases.end(), ch.mPreviousPhase.begin());
        return;
    }
    PhaseAdvance(ch, mAdvance.data(), withPitch);
    const float* S = ch.mSynthesisPhase.data();
    for (UInt32 k = 0; k < mHalf; ++k)
        mRotation[k] = (mAdvance[k] + S[k]) - mPhases[k];
}

void PhaseVocoderTwo::LockToNeighbours()
{
    // Each bin turns by the rotation of the strongest of itself and its two
    // neighbours, and moves by the whole number of bins nearest to the
    // shift of that bin's measured frequency. A bin left to its own
    // rotation keeps whatever phase relation to its neighbours the frames
    // gave it at a change (the onset of a tone, where each bin measures a
    // frequency of its own): the relation places the frame's content in
    // time, so the content ends up anywhere in the frame, and where it lies
    // near the edges the synthesis window cuts it (20 dB of a steady tone
    // stretched to twice its length). Taking the neighbour's rotation pulls
    // the bins of a partial to its strongest bin's from frame to frame,
    // which keeps the analysis frame's relation. A bin moved by the shift
    // of its own bin index instead of its frequency lands up to
    // 2 |pitch - 1| bins away from the frequency its phase advances at,
    // where the overlap-add cancels it; the leftover of the whole move
    // (at most half a bin) is made up in the bin's gain.
    const float* mag = mMagnitudes.data();
    float* chosen = mAdvance.data(); // free once the rotations are formed
    const float stretch = mPitchRatio - 1.0f;
    const bool shifting = mPitchRatio != 1.0f;
    for (UInt32 k = 0; k < mHalf; ++k) {
        UInt32 j = k;
        if (k > 0 && mag[k - 1] > mag[j])
            j = k - 1;
        if (k + 1 < mHalf && mag[k + 1] > mag[j])
            j = k + 1;
        chosen[k] = mRotation[j];
        if (!shifting) {
            mNeighbourMap[k] = k;
            mRegionGain[k] = 1.0f;
            continue;
        }
        const float shift = mFrequency[j] * stretch;
        const float whole = Floor(shift + 0.5f);
        const bool usable = std::fabs(whole) < float(mHalf);
        const SInt64 t = usable ? SInt64(whole) + SInt64(k) : SInt64(mHalf);
        // Below the first bin a real signal's content is the mirror of what
        // lies above it: it lands on bin -t conjugated (on DC, its real part
        // twice). Past the top it is dropped.
        if (t >= SInt64(mHalf) || t <= -SInt64(mHalf))
            mNeighbourMap[k] = 0;
        else if (t > 0)
            mNeighbourMap[k] = static_cast<UInt32>(t);
        else
            mNeighbourMap[k] = static_cast<UInt32>(-t) | kMirrored;
        const float off = usable ? std::fabs(shift - whole) : 0.0f;
        const UInt32 step = static_cast<UInt32>(off * float(2 * kOffBinSteps) + 0.5f);
        mRegionGain[k] = mOffBinGain[std::min(step, kOffBinSteps)];
    }
    std::copy(chosen, chosen + mHalf, mRotation.begin());
}

void PhaseVocoderTwo::SynthesizeUnlocked(ChannelState& ch, bool fast, bool mapped)
{
    // The synthesis phases are the analysis phases turned by the rotations.
    // The fast path takes the plain parabola for the sines: its fundamental
    // is 32 / pi^3 of the sine's (+0.27 dB, every tone came out that much
    // loud, up to 0.5 dB where a tone's phase repeats from frame to frame),
    // so its magnitudes are scaled by pi^3 / 32.
    const float* P = ch.mPreviousPhase.data();
    float* S = ch.mSynthesisPhase.data();
    SplitComplex dst = mapped ? SpectrumA() : SpectrumB();
    const float scale = fast ? SpectralScale() * kParabolaFundamental : SpectralScale();
    double before = 0.0, after = 0.0;
    for (UInt32 k = 0; k < mHalf; ++k) {
        const float s = Wrap(P[k] + mRotation[k]);
        S[k] = s;
        const float m = mMagnitudes[k] * scale;
        const float g = mapped ? m * mRegionGain[k] : m;
        if (k > 0) {
            before += double(m) * m;
            after += double(g) * g;
        }
        if (fast) {
            dst.real[k] = Ps(CosPhase(s)) * g;
            dst.imag[k] = Ps(s) * g;
        } else {
            dst.real[k] = Pr(CosPhase(s)) * g;
            dst.imag[k] = Pr(s) * g;
        }
    }
    dst.real[0] = mDC;
    dst.imag[0] = mNyquist;
    // The gains make up a loss the overlap-add is known to take; the level
    // keeping counts the frame's energy without them.
    mUngainedShare = after > 0.0 ? before / after : 1.0;
    if (mapped)
        MapBinsMirrored(mNeighbourMap.data());
}

void PhaseVocoderTwo::MapBinsMirrored(const UInt32* map)
{
    SplitComplex a = SpectrumA();
    SplitComplex b = SpectrumB();
    std::fill(b.real, b.real + mHalf, 0.0f);
    std::fill(b.imag, b.imag + mHalf, 0.0f);
    float dc = 0.0f;
    for (UInt32 k = 1; k < mHalf; ++k) {
        const UInt32 m = map[k];
        // The move in bins: to m, or to -m below the first bin (a bin moved
        // by an odd number of bins is negated, see MovedBinSign).
        const SInt64 t = (m & kMirrored) == 0 ? SInt64(m) : -SInt64(m & ~kMirrored);
        const float sign = MovedBinSign(t - SInt64(k));
        if ((m & kMirrored) == 0) {
            b.real[m] += sign * a.real[k];
            b.imag[m] += sign * a.imag[k];
        } else if (m == kMirrored) {
            dc += sign * 2.0f * a.real[k];
        } else {
            b.real[m & ~kMirrored] += sign * a.real[k];
            b.imag[m & ~kMirrored] -= sign * a.imag[k];
        }
    }
    b.real[0] = mDC + dc;
    b.imag[0] = mNyquist;
}

void PhaseVocoderTwo::ProcessFrame()
{
    ComputeHops();
    const Path path = ChoosePath(mPeakLocking, mRenderQuality, mPitchRatio != 1.0f);
    for (const ChannelGroup& g : mGroups) {
        for (UInt32 k = 0; k < g.mCount; ++k) {
            const UInt32 c = k == 0 ? g.mFirst : static_cast<UInt32>(g.mPartner);
            ChannelState& ch = mChannels[c];
            AnalyzeChannel(c, path == Path::RotatedLocked);
            switch (path) {
            case Path::FastStretch:
            case Path::Stretch:
            case Path::StretchAndShift:
                // Every channel on its own.
                UnlockedRotation(ch, true, path == Path::StretchAndShift);
                LockToNeighbours();
                SynthesizeUnlocked(ch, path == Path::FastStretch, path == Path::StretchAndShift);
                break;
            case Path::Rotated:
                UnlockedRotation(ch, k == 0, true);
                if (k == 0)
                    LockToNeighbours();
                SynthesizeUnlocked(ch, false, true);
                break;
            case Path::RotatedLocked:
                AnalyzeRotation(ch, k == 0);
                if (k == 0 && path == Path::RotatedLocked)
                    LockToPeaks();
                SynthesizeRotated(ch, path == Path::RotatedLocked);
                MapBins();
                break;
            }
            SynthesizeChannel(c);
        }
    }
    KeepLevel();
    AdvanceFrame();
}
