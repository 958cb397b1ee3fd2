#include "AudioUnits/DspAlgorithms/DspLibFIR.h"

#include <cstring>

#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"
#include "DspLib/DspLib.h"

namespace {
constexpr const char* kName = "DspLibFIR";
constexpr float kOne = 1.0f;
} // namespace

DspLibFIR::DspLibFIR(uint32_t channels, const float* coefficients, uint32_t count, bool interleavedScratch)
{
    mInitialized = true;
    if (!SetChannelCounts(channels, channels)) {
        ReportAs(kName, 15);
        mInitialized = false;
        return;
    }
    if (interleavedScratch && (mScratch = DspAllocateFloats(mBlockFrames)) == nullptr) {
        ReportAs(kName, 21);
        Release();
        mInitialized = false;
        return;
    }
    SetCoefficients(coefficients, count, true);
}

DspLibFIR::~DspLibFIR()
{
    Release();
    DspFreeFloats(mScratch, mBlockFrames);
    mScratch = nullptr;
}

const char* DspLibFIR::GetClassName() const { return kName; }

void DspLibFIR::SetSampleRate(uint32_t) {}

uint32_t DspLibFIR::GetMeterCount() const { return 0; }

void DspLibFIR::Release()
{
    DspFreeFloats(mCoefficients, mTapCount);
    DspFreeFloats(mReversed, mTapCount);
    DspFreeFloats(mHistory, mHistorySize);
    mCoefficients = mReversed = mHistory = nullptr;
    mTapCount = 0;
    mHistorySize = 0;
}

void DspLibFIR::SetCoefficients(const float* coefficients, uint32_t count, bool reset)
{
    if (!mInitialized) {
        Report(66);
        return;
    }
    if (coefficients == nullptr || count == 0)
        return;
    if (count > kMaxTaps) {
        Report(70);
        return;
    }
    const uint32_t taps = ((count - 1) & ~3u) + 4;
    if (taps != mTapCount) {
        Release();
        const uint64_t historySize = uint64_t(taps + mBlockFrames) * mInputChannels;
        int failure = 0;
        if ((mCoefficients = DspAllocateFloats(taps)) == nullptr || (mReversed = DspAllocateFloats(taps)) == nullptr)
            failure = 85;
        else if ((mHistory = DspAllocateFloats(historySize)) == nullptr)
            failure = 90;
        if (failure != 0) {
            Report(failure);
            DspFreeFloats(mCoefficients, taps);
            DspFreeFloats(mReversed, taps);
            mCoefficients = mReversed = nullptr;
            DspFreeFloats(mScratch, mBlockFrames);
            mScratch = nullptr;
            mInitialized = false;
            return;
        }
        mTapCount = taps;
        mHistorySize = uint32_t(historySize);
    }
    std::memset(mCoefficients, 0, size_t(taps) * sizeof(float));
    std::memcpy(mCoefficients, coefficients, size_t(count) * sizeof(float));
    for (uint32_t j = 0; j < taps; ++j)
        mReversed[j] = mCoefficients[taps - 1 - j];
    if (reset)
        Reset();
}

void DspLibFIR::Reset()
{
    if (!mInitialized) {
        Report(54);
        return;
    }
    if (mHistory != nullptr)
        std::memset(mHistory, 0, size_t(mHistorySize) * sizeof(float));
}

// H holds the previous L inputs, then the block: out[n] = sum over j of
// h[j] H[L + n - j], which is the correlation of the reversed taps with H
// from H[1] at lags 0 .. frames - 1.
void DspLibFIR::FilterChannel(float* history, const float* in, float* out, uint32_t frames)
{
    const uint32_t taps = mTapCount;
    std::memcpy(history + taps, in, size_t(frames) * sizeof(float));
    dspCrossCorrelate_f32(mReversed, int32_t(taps), history + 1, int32_t(taps + frames - 1), out, int32_t(frames), 0);
    std::memmove(history, history + frames, size_t(taps) * sizeof(float));
}

uint32_t DspLibFIR::ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames)
{
    int failure = !mInitialized ? 150 : out == nullptr ? 152 : in == nullptr ? 153 : 0;
    if (failure != 0) {
        Report(failure);
        return frames;
    }
    if (mCoefficients == nullptr || mHistory == nullptr || frames == 0 || frames > mBlockFrames)
        return frames;
    const uint32_t region = mTapCount + mBlockFrames;
    for (uint32_t c = 0; c < mInputChannels; ++c)
        if (in[c] != nullptr && out[c] != nullptr)
            FilterChannel(mHistory + size_t(c) * region, in[c], out[c], frames);
    return frames;
}

uint32_t DspLibFIR::ProcessInterleavedBlock(const float* in, float* out, uint32_t frames)
{
    int failure = !mInitialized ? 112 : out == nullptr ? 113 : in == nullptr ? 114 : mScratch == nullptr ? 115 : 0;
    if (failure != 0) {
        Report(failure);
        return frames;
    }
    if (mCoefficients == nullptr || mHistory == nullptr || frames == 0 || frames > mBlockFrames)
        return frames;
    const uint32_t region = mTapCount + mBlockFrames;
    const int32_t channels = int32_t(mInputChannels);
    for (int32_t c = 0; c < channels; ++c) {
        DspStrided::ScalarMultiply(in + c, channels, &kOne, mScratch, 1, frames);
        FilterChannel(mHistory + size_t(c) * region, mScratch, mScratch, frames);
        DspStrided::ScalarMultiply(mScratch, 1, &kOne, out + c, channels, frames);
    }
    return frames;
}
