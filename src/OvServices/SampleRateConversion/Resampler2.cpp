#include "OvServices/SampleRateConversion/Resampler2.h"

#include "DspLib/Core/DspCpu.h"
#include "Utility/OvMemory.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr UInt32 kLinearCapacity = 32770;
constexpr UInt32 kPullChunkInputFrames = 4096;
constexpr UInt32 kVariableRateRoom = 32768;
// Slot rows are kept for ratios whose denominator is at most this, and
// while they take no more floats than this (4 MB).
constexpr UInt64 kMaxSlots = 4096;
constexpr UInt64 kMaxSlotFloats = UInt64(1) << 20;
// How far (in slots) a block's start may lie from a slot and still run on
// the slot rows. Positions advance by a double-rounded ratio, so they leave
// the slots by a few ulps per block; this bound is reached only after days
// of audio, and the slot rows then stand for a position less than 1e-4 / b
// of a frame away.
constexpr Float64 kSlotTolerance = 1e-4;

UInt64 GreatestCommonDivisor(UInt64 a, UInt64 b)
{
    while (b != 0) {
        const UInt64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}
} // namespace

Resampler2::Resampler2(Float64 inputRate, Float64 outputRate, UInt32 algorithm, SInt32 quality, UInt32 primeMethod,
                       Float64 initialPhase, bool variableRate, bool minimumPhase)
    : mOutputRate(outputRate), mQuality(quality), mAlgorithm(algorithm), mPrimeMethod(primeMethod),
      mInitialPhase(initialPhase), mVariableRate(variableRate), mMinimumPhase(minimumPhase)
{
    InitDspLibraryOnce();
    mPolyphase = Resampler2CurrentPolyphase();
    if (!(inputRate > 0.0) || !(outputRate > 0.0)) {
        std::fprintf(stderr, "Resampler2 bad sample rate(s) : %11.2f %11.2f\n", inputRate, outputRate);
        // Work with a valid rate in place of a bad one, so that every count
        // below stays finite.
        if (!(inputRate > 0.0) && !(outputRate > 0.0))
            inputRate = outputRate = 44100.0;
        else if (!(inputRate > 0.0))
            inputRate = outputRate;
        else
            outputRate = inputRate;
    }
    mRatio = inputRate / outputRate;
    mInverseRatio = 1.0 / mRatio;

    UInt32 guard = 8;
    if (algorithm == kResamplerAlgorithmLinear) {
        mCapacity = kLinearCapacity;
        mFill = 1;
        mEndPosition = 1;
        mKernel = kKernelLinear;
    } else {
        const UInt32 phases = algorithm == kResamplerAlgorithmMastering ? 512 : 128;
        UInt32 taps = 0;
        Float64 attenuation = 0.0, cutoff = 0.0;
        ChooseResamplerFilterParameters(algorithm, quality, mRatio, taps, attenuation, cutoff);
        mFixedFilter = AcquireFixedResamplerFilter(cutoff, attenuation, taps, phases, minimumPhase);
        mCurrentFilter = mFixedFilter;
        const UInt32 span = std::max(taps, 96u);
        mCapacity = variableRate ? span + kVariableRateRoom
                                 : static_cast<UInt32>(mRatio * kPullChunkInputFrames + span);
        mFill = PrimingFrames(primeMethod);
        mPosition = initialPhase;
        mKernel = kKernelPolyphase;
        guard += span;
    }
    try {
        mHistoryA.Allocate(static_cast<size_t>(mCapacity) + guard);
        mHistoryB.Allocate(static_cast<size_t>(mCapacity) + guard);
        if (mFixedFilter != nullptr && !variableRate)
            BuildSlotRows(inputRate, outputRate);
    } catch (...) {
        ReleaseFixedResamplerFilter(mFixedFilter);
        throw;
    }
}

void Resampler2::History::Allocate(size_t frames)
{
    void* block = nullptr;
    ReallocateBuffer(&block, frames * sizeof(float), true);
    mData.reset(static_cast<float*>(block));
    mSize = frames;
}

void Resampler2::History::Free::operator()(float* p) const
{
    std::free(p);
}

void Resampler2::ZeroFrames(UInt32 first, UInt32 count)
{
    const size_t end = std::min(static_cast<size_t>(first) + count, mHistoryA.size());
    if (end <= first)
        return;
    std::memset(mHistoryA.data() + first, 0, (end - first) * sizeof(float));
    std::memset(mHistoryB.data() + first, 0, (end - first) * sizeof(float));
}

Resampler2::~Resampler2()
{
    if (mInUse)
        OutputDebugStringA("Someone is deleting a Resampler while it is in use.\n");
    ReleaseFixedResamplerFilter(mFixedFilter);
}

UInt32 Resampler2::PrimingFrames(UInt32 method) const
{
    if (method == 0)
        return 0;
    if (method == 2)
        return Taps() - 1;
    return mFixedFilter != nullptr ? mFixedFilter->mPrimingLength : 0;
}

// ---- Frame arithmetic ------------------------------------------------------------------------

Float64 Resampler2::OutputSpan(UInt32 n, Float64 startTime, bool bypass, bool rampActive, const RateRamp& ramp,
                               Float64 ratio)
{
    if (bypass)
        return n;
    if (rampActive) {
        // The ramp's input over the n output frames from startTime (not
        // before the ramp's start).
        const Float64 t = std::max(startTime, ramp.mStartOutputTime);
        return std::ceil(ramp.InputPositionAtTime(t + n) - ramp.InputPositionAtTime(t));
    }
    return n * ratio;
}

UInt32 Resampler2::NeededFrames(Float64 span, UInt32 fill, Float64 position, UInt32 taps)
{
    const Float64 need = std::ceil(span - fill + position + taps - 1);
    if (!(need > 0.0))
        return 0;
    return need >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<UInt32>(need);
}

UInt32 Resampler2::ConsumedFrames(Float64 position, UInt32 fill)
{
    // A ratio far beyond any buffer moves the position past every count an
    // integer holds; the frames behind it are at most those in the history.
    if (!(position > 0.0))
        return 0;
    return position >= static_cast<Float64>(fill) ? fill : static_cast<UInt32>(position);
}

UInt32 Resampler2::InputFramesForOutput(UInt32 n, UInt32 t) const
{
    if (n == 0)
        return 0;
    return NeededFrames(OutputSpan(n, mOutputTime + t, mBypass, mRampActive, mRamp, mRatio), mFill, mPosition,
                        Taps());
}

UInt32 Resampler2::OutputFramesForInput(UInt32 e) const
{
    Float64 y = (static_cast<Float64>(mFill) + e) - (Taps() - 1.0) - mPosition;
    if (!mBypass)
        y *= mInverseRatio;
    const Float64 out = std::floor(std::max(0.0, y) + 1e-10);
    return out >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<UInt32>(out);
}

void Resampler2::ClampFrameCounts(UInt32* in, UInt32* out) const
{
    const UInt32 need = InputFramesForOutput(*out);
    const UInt32 avail = OutputFramesForInput(*in);
    if (need < *in)
        *in = need;
    else if (avail < *out)
        *out = avail;
}

void Resampler2::GetInputWindow(UInt32& before, UInt32& after) const
{
    if (mPrimeMethod == 0 || mPrimeMethod == 2) {
        const UInt32 taps = Taps();
        before = taps / 2 - 1;
        after = taps / 2 + 1;
    } else {
        before = after = 0;
    }
}

void Resampler2::AddPrimeInfo(AudioConverterPrimeInfo* info) const
{
    UInt32 before = 0, after = 0;
    GetInputWindow(before, after);
    info->leadingFrames = static_cast<UInt32>(std::ceil(info->leadingFrames * mInverseRatio)) + before;
    info->trailingFrames = static_cast<UInt32>(std::ceil(info->trailingFrames * mInverseRatio)) + after;
}

Float64 Resampler2::GetCurrentInputTime() const
{
    const Float64 priming = mCurrentFilter != nullptr ? mCurrentFilter->mPrimingLength : 0.0;
    return mPosition + mInputTime + priming + 1.0;
}

// ---- Kernels ---------------------------------------------------------------------------------

bool Resampler2::PositionsInHistory(UInt32 frames) const
{
    // Every level's kernel truncates each frame's position to an index of the
    // history; a position that is not a number or truncates to no index of
    // the history has no defined conversion, let alone samples.
    const Float64 last = mPosition + Float64(frames == 0 ? 0 : frames - 1) * mRatio;
    const Float64 end = Float64(mHistoryA.size());
    return mPosition > -1.0 && mPosition < end && last > -1.0 && last < end;
}

void Resampler2::Silence(UInt32 frames, float* outA, float* outB, UInt32 stride, bool twoChannels)
{
    for (UInt32 n = 0; n < frames; ++n) {
        outA[n * stride] = 0.0f;
        if (twoChannels)
            outB[n * stride] = 0.0f;
    }
}

void Resampler2::BuildSlotRows(Float64 inputRate, Float64 outputRate)
{
    // Whole rates only: their ratio in lowest terms is exact.
    if (!(inputRate <= 4294967295.0) || !(outputRate <= 4294967295.0) || inputRate != std::floor(inputRate) ||
        outputRate != std::floor(outputRate))
        return;
    const UInt64 in = static_cast<UInt64>(inputRate), out = static_cast<UInt64>(outputRate);
    const UInt64 slots = out / GreatestCommonDivisor(in, out);
    const UInt64 taps = mFixedFilter->mTaps;
    if (slots > kMaxSlots || (slots + 1) * taps > kMaxSlotFloats)
        return;
    mSlotRows.assign(static_cast<size_t>((slots + 1) * taps), 0.0f);
    Resampler2BuildSlotRows(mFixedFilter->mCoefficients.data(), mFixedFilter->mTaps, mFixedFilter->mPhases,
                            static_cast<UInt32>(slots), mSlotRows.data());
    mSlots = static_cast<UInt32>(slots);
    mSlotRatio = mRatio;
    mSlotKernel = Resampler2CurrentSlots();
}

bool Resampler2::BlockOnSlots() const
{
    if (mSlots == 0 || mRatio != mSlotRatio || mCurrentFilter != mFixedFilter || !(mPosition >= 0.0))
        return false;
    const Float64 s = mPosition * mSlots;
    return std::fabs(s - std::floor(s + 0.5)) < kSlotTolerance;
}

void Resampler2::RunPolyphase(UInt32 frames, float* outA, float* outB, UInt32 stride, bool twoChannels)
{
    if (!PositionsInHistory(frames)) {
        Silence(frames, outA, outB, stride, twoChannels);
        return;
    }
    Resampler2PolyphaseBlock block;
    block.mCoefficients = mCurrentFilter->mCoefficients.data();
    block.mTaps = mCurrentFilter->mTaps;
    block.mPhases = mCurrentFilter->mPhases;
    block.mHistoryA = mHistoryA.data();
    block.mHistoryB = twoChannels ? mHistoryB.data() : nullptr;
    block.mOutputA = outA;
    block.mOutputB = twoChannels ? outB : nullptr;
    block.mOutputStride = stride;
    block.mFrames = frames;
    block.mPosition = mPosition;
    block.mRatio = mRatio;
    if (BlockOnSlots())
        mSlotKernel(block, mSlotRows.data(), mSlots);
    else
        mPolyphase(block);
    mPosition = block.mPosition;
}

void Resampler2::RunKernel(UInt32 frames, float* outA, float* outB, UInt32 stride, bool twoChannels)
{
    switch (mKernel) {
    case kKernelLinear: {
        if (!PositionsInHistory(frames)) {
            Silence(frames, outA, outB, stride, twoChannels);
            break;
        }
        const float* a = mHistoryA.data();
        const float* b = mHistoryB.data();
        const Float64 start = mPosition;
        for (UInt32 n = 0; n < frames; ++n) {
            const Float64 position = start + n * mRatio;
            const UInt32 i = static_cast<UInt32>(position);
            const float w = static_cast<float>(position - i);
            outA[n * stride] = a[i] + (a[i + 1] - a[i]) * w;
            if (twoChannels)
                outB[n * stride] = b[i] + (b[i + 1] - b[i]) * w;
        }
        mPosition = start + frames * mRatio;
        break;
    }
    case kKernelPolyphase:
        RunPolyphase(frames, outA, outB, stride, twoChannels);
        break;
    case kKernelRamp: {
        RateRamp local = mRamp;
        local.Offset(-mInputTime, -mOutputTime);
        for (UInt32 j = 0; j < frames; ++j) {
            const Float64 rate = local.RateAtTime(j);
            mRatio = rate;
            SelectFilterForRate(rate);
            const Float64 p = std::min(std::max(local.InputPositionAtTime(j), 0.0), static_cast<Float64>(mFill));
            mPosition = p;
            RunPolyphase(1, outA + j * stride, twoChannels ? outB + j * stride : nullptr, stride, twoChannels);
            mPosition = p;
        }
        break;
    }
    }
}

void Resampler2::Drop(UInt32 k, bool twoChannels)
{
    if (k == 0)
        return;
    k = std::min(k, mFill);
    const size_t keep = mFill - k;
    std::memmove(mHistoryA.data(), mHistoryA.data() + k, keep * sizeof(float));
    if (twoChannels)
        std::memmove(mHistoryB.data(), mHistoryB.data() + k, keep * sizeof(float));
    mFill -= k;
}

// ---- Push mode -------------------------------------------------------------------------------

// Copies frames first .. first + n - 1 of a strided input to the history at
// the fill.
void Resampler2::AppendInput(const float* input, UInt32 first, UInt32 n, UInt32 inputStride, float* history) const
{
    if (n == 0)
        return;
    float* to = history + mFill;
    if (inputStride == 1) {
        std::memcpy(to, input + first, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    const float* from = input + static_cast<size_t>(first) * inputStride;
    for (UInt32 i = 0; i < n; ++i)
        to[i] = from[static_cast<size_t>(i) * inputStride];
}

OSStatus Resampler2::Process(const float* input, const float* input2, float* output, float* output2,
                             UInt32* ioInputFrames, UInt32* ioOutputFrames, UInt32 inputStride, UInt32 outputStride,
                             UInt32 flags)
{
    struct InUse {
        bool& mFlag;
        explicit InUse(bool& f) : mFlag(f) { mFlag = true; }
        ~InUse() { mFlag = false; }
    } inUse(mInUse);

    const bool twoChannels = input2 != nullptr && output2 != nullptr;
    const bool end = (flags & 1) != 0;
    UInt32 in = *ioInputFrames;
    UInt32 out = *ioOutputFrames;
    ClampFrameCounts(&in, &out);
    UInt32 consumed = 0;
    UInt32 produced = 0;
    while (out > 0) {
        UInt32 nIn = std::min(mCapacity - mFill, in);
        UInt32 nOut = out;
        ClampFrameCounts(&nIn, &nOut);
        in -= nIn;
        out -= nOut;
        AppendInput(input, consumed, nIn, inputStride, mHistoryA.data());
        if (twoChannels)
            AppendInput(input2, consumed, nIn, inputStride, mHistoryB.data());
        if (end && !mPreviousEnd)
            mEndPosition = mFill;
        mPreviousEnd = end;
        mFill += nIn;
        NoteFill();
        if (nOut == 0)
            break;
        if (end && !mRampActive && std::floor(mPosition) >= static_cast<Float64>(mEndPosition)) {
            for (UInt32 n = 0; n < nOut; ++n) {
                output[static_cast<size_t>(n) * outputStride] = 0.0f;
                if (twoChannels)
                    output2[static_cast<size_t>(n) * outputStride] = 0.0f;
            }
            mPosition += nOut * mRatio;
        } else {
            RunKernel(nOut, output, output2, outputStride, twoChannels);
        }
        output += static_cast<size_t>(nOut) * outputStride;
        if (twoChannels)
            output2 += static_cast<size_t>(nOut) * outputStride;
        consumed += nIn;
        produced += nOut;
        mOutputTime += nOut;
        const UInt32 k = ConsumedFrames(mPosition, mFill);
        Drop(k, twoChannels);
        mPosition -= k;
        mEndPosition -= k;
        mInputTime += k;
    }
    const UInt32 leftover = *ioInputFrames - consumed;
    if (leftover > 0 && leftover <= InputFramesForOutput(1, produced) && leftover <= mCapacity - mFill) {
        AppendInput(input, consumed, leftover, inputStride, mHistoryA.data());
        if (twoChannels)
            AppendInput(input2, consumed, leftover, inputStride, mHistoryB.data());
        mFill += leftover;
        NoteFill();
    }
    *ioOutputFrames = produced;
    return 0;
}

// ---- Pull mode -------------------------------------------------------------------------------

Float64 Resampler2::InputPerOutput(bool bypass, bool rampActive, const RateRamp& ramp, Float64 ratio)
{
    if (bypass)
        return 1.0;
    if (rampActive)
        return std::max(ratio, std::max(ramp.mStartRate, ramp.mEndRate));
    return ratio;
}

UInt32 Resampler2::ChunkFrames(UInt32 capacity, UInt32 taps, Float64 inverseRatio, Float64 inputPerOutput)
{
    // About 4096 input frames, and never more than the history can take:
    // after a chunk it holds less than taps + 1 frames beyond the position.
    const Float64 room = static_cast<Float64>(capacity) - taps - 2.0;
    Float64 chunk = std::floor(kPullChunkInputFrames * inverseRatio);
    if (inputPerOutput > 0.0)
        chunk = std::min(chunk, std::floor(room / inputPerOutput));
    if (!(chunk >= 1.0))
        chunk = 1.0;
    return chunk >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<UInt32>(chunk);
}

UInt32 Resampler2::PullChunkFrames() const
{
    return ChunkFrames(mCapacity, Taps(), mInverseRatio, InputPerOutput(mBypass, mRampActive, mRamp, mRatio));
}

void Resampler2::ProcessChunk(float* output, float* output2, UInt32 nOut, UInt32 nIn, UInt32 stride)
{
    const bool twoChannels = output2 != nullptr;
    // Never write past the history, whatever was asked for.
    nIn = std::min(nIn, mCapacity - mFill);
    if (nIn > 0) {
        if (mInputProc2 != nullptr)
            mInputProc2(mHistoryA.data() + mFill, twoChannels ? mHistoryB.data() + mFill : nullptr, nIn,
                        mInputProcContext);
        else if (mInputProc != nullptr)
            mInputProc(mHistoryA.data() + mFill, nIn, mInputProcContext);
        else
            std::memset(mHistoryA.data() + mFill, 0, static_cast<size_t>(nIn) * sizeof(float));
        mFill += nIn;
        NoteFill();
    }
    if (mBypass) {
        const UInt32 start = Taps() / 2 + static_cast<UInt32>(mPosition);
        for (UInt32 n = 0; n < nOut; ++n) {
            const UInt32 i = start + n;
            const bool inside = i < mFill;
            output[static_cast<size_t>(n) * stride] = inside ? mHistoryA[i] : 0.0f;
            if (twoChannels)
                output2[static_cast<size_t>(n) * stride] = inside ? mHistoryB[i] : 0.0f;
        }
        const UInt32 k = std::min(static_cast<UInt32>(mPosition) + nOut, mFill);
        Drop(k, twoChannels);
        mPosition -= std::floor(mPosition);
        mInputTime += k;
    } else {
        // Frames whose filter span lies within the history's memory; any
        // others (none when the chunk was cut to fit) are silence.
        UInt32 safe = nOut;
        if (mKernel != kKernelRamp && nOut > 0) {
            const Float64 limit = static_cast<Float64>(mHistoryA.size()) - Taps() - 1.0 - mPosition;
            const Float64 fit = limit < 0.0 ? 0.0 : std::floor(limit / mRatio) + 1.0;
            if (fit < nOut)
                safe = static_cast<UInt32>(fit);
        }
        const Float64 start = mPosition;
        RunKernel(safe, output, output2, stride, twoChannels);
        if (safe < nOut) {
            for (UInt32 n = safe; n < nOut; ++n) {
                output[static_cast<size_t>(n) * stride] = 0.0f;
                if (twoChannels)
                    output2[static_cast<size_t>(n) * stride] = 0.0f;
            }
            mPosition = start + nOut * mRatio;
        }
        const UInt32 k = ConsumedFrames(mPosition, mFill);
        Drop(k, twoChannels);
        mPosition -= k;
        mInputTime += k;
    }
    mOutputTime += nOut;
}

void Resampler2::ProcessInChunks(float* output, float* output2, UInt32 frames, UInt32 stride)
{
    struct InUse {
        bool& mFlag;
        explicit InUse(bool& f) : mFlag(f) { mFlag = true; }
        ~InUse() { mFlag = false; }
    } inUse(mInUse);

    const UInt32 chunk = PullChunkFrames();
    UInt32 remainingInput = InputFramesForOutput(frames, 0);
    UInt32 done = 0;
    while (done < frames) {
        const UInt32 n = std::min(chunk, frames - done);
        // The output time has moved on with the chunks already made, so the
        // next chunk's count starts from it.
        const UInt32 nIn = n == frames - done ? remainingInput : std::min(InputFramesForOutput(n, 0), remainingInput);
        remainingInput -= nIn;
        ProcessChunk(output + static_cast<size_t>(done) * stride,
                     output2 != nullptr ? output2 + static_cast<size_t>(done) * stride : nullptr, n, nIn, stride);
        done += n;
    }
}

void Resampler2::ProcessInChunksNoOutputPointer(float* output, UInt32 frames, UInt32 stride)
{
    ProcessInChunks(output, nullptr, frames, stride);
}

// ---- Priming, flushing, reset ----------------------------------------------------------------

void Resampler2::SetPrimeMethod(UInt32 method)
{
    mPrimeMethod = method;
    if (mAlgorithm == kResamplerAlgorithmLinear) {
        mFill = 1;
        return;
    }
    mFill = PrimingFrames(method);
    mEndPosition = 0;
    mPreviousEnd = true;
    mPosition = mInitialPhase;
}

void Resampler2::SetInitialPhase(Float64 phase)
{
    mInitialPhase = phase;
    SetPrimeMethod(mPrimeMethod);
}

UInt32 Resampler2::AppendFlushFrames()
{
    const UInt32 taps = Taps();
    UInt32 pad = mPrimeMethod == 1 ? taps / 2 : mPrimeMethod == 2 ? taps : 0;
    if (mRatio > 1.0)
        ++pad;
    const UInt32 n = std::min(mCapacity - mFill, pad);
    ZeroFrames(mFill, n);
    mFill += n;
    NoteFill();
    return n;
}

void Resampler2::Reset()
{
    ZeroFrames(0, mWritten);
    mWritten = 0;
    mFill = 0;
    mPosition = 0.0;
    mBypass = false;
    SetPrimeMethod(mPrimeMethod);
    mOutputTime = 0.0;
    mInputTime = mRampActive ? 0.0 : -1.0 - (Taps() / 2 + mPosition);
}

// ---- Rate changes ----------------------------------------------------------------------------

void Resampler2::SetRate(Float64 rate)
{
    if (!mVariableRate || !(rate > 0.0) || !std::isfinite(rate))
        return;
    mRampActive = false;
    mRatio = rate;
    mInverseRatio = 1.0 / rate;
    mKernel = mAlgorithm == kResamplerAlgorithmLinear ? kKernelLinear : kKernelPolyphase;
    SelectFilterForRate(rate);
}

void Resampler2::SetRamp(const RateRamp* ramp)
{
    if (!mVariableRate)
        return;
    const bool linear = mAlgorithm == kResamplerAlgorithmLinear;
    if (ramp != nullptr) {
        mInputTime = std::max(mInputTime, 0.0);
        mRamp = *ramp;
        mRampActive = true;
        mRatio = (ramp->mStartRate + ramp->mEndRate) / 2.0;
        mKernel = linear ? kKernelLinear : kKernelRamp;
    } else {
        mRampActive = false;
        mKernel = linear ? kKernelLinear : kKernelPolyphase;
    }
    mInverseRatio = 1.0 / mRatio;
    SelectFilterForRate(mRatio);
}

void Resampler2::SelectFilterForRate(Float64 rate)
{
    if (mAlgorithm == kResamplerAlgorithmLinear)
        return;
    const ResamplerFilter* filter = VariableRateFilter(mQuality, VariableRateStepForRate(rate));
    if (filter != nullptr)
        mCurrentFilter = filter;
}

void Resampler2::AcquireFilter(SInt32 quality)
{
    AcquireVariableRateFilters(quality);
}

void Resampler2::ReleaseFilter(SInt32 quality)
{
    ReleaseVariableRateFilters(quality);
}
