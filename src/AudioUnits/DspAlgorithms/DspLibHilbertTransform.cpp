#include "AudioUnits/DspAlgorithms/DspLibHilbertTransform.h"

#include <new>

#include "AudioUnits/DspAlgorithms/DspLibBiquad.h"
#include "AudioUnits/DspAlgorithms/DspLibDelay.h"
#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"

namespace {
constexpr const char* kName = "DspLibHilbertTransform";
constexpr float kParamLow[1] = {-1.0f};
constexpr float kParamHigh[1] = {1.0f};
} // namespace

const float DspLibHilbertTransform::kMode0BranchA[2][5] = {
    {0.94657f, -1.9463f, 1.0f, -1.94632f, 0.94657f},
    {0.06338f, -0.83774f, 1.0f, -0.83774f, 0.06338f},
};
const float DspLibHilbertTransform::kMode0BranchB[2][5] = {
    {-0.260502f, 0.02569f, 1.0f, 0.02569f, -0.0260502f},
    {1.1058f, -2.373f, 1.27f, -1.8685f, 0.870686f},
};
// Each stage (c - z^-2) / (1 - c z^-2): {c, 0, -1, 0, -c}.
#define TVX_ALLPASS2(c) {c, 0.0f, -1.0f, 0.0f, -(c)}
const float DspLibHilbertTransform::kMode1BranchA[4][5] = {
    TVX_ALLPASS2(0.479400903f), TVX_ALLPASS2(0.876218498f), TVX_ALLPASS2(0.976597548f), TVX_ALLPASS2(0.997499228f)};
const float DspLibHilbertTransform::kMode1BranchB[4][5] = {
    TVX_ALLPASS2(0.161758497f), TVX_ALLPASS2(0.733028889f), TVX_ALLPASS2(0.945349634f), TVX_ALLPASS2(0.990599155f)};
#undef TVX_ALLPASS2

DspLibHilbertTransform::DspLibHilbertTransform(uint32_t channels, uint32_t mode)
{
    mBlockFrames = kChunkFrames;
    mMode = mode;
    if (!SetChannelCounts(channels, channels)) {
        ReportAs(kName, 28);
        return;
    }
    // Only modes 0 and 1 have branches; any other mode would leave the
    // kernel without filters, so it is refused here.
    if (mode > 1) {
        ReportAs(kName, 30);
        return;
    }
    int failure = 0;
    if ((mScratchA = DspAllocateChannelBuffers(channels, kChunkFrames, false)) == nullptr || mScratchA[channels - 1] == nullptr)
        failure = 31;
    else if ((mScratchB = DspAllocateChannelBuffers(channels, kChunkFrames, false)) == nullptr ||
             mScratchB[channels - 1] == nullptr)
        failure = 34;
    else if (mode == 0) {
        if ((mBranchA = new (std::nothrow) DspLibBiquad(channels, 2, true, false)) == nullptr)
            failure = 64;
        else {
            mBranchA->SetStageCoefficients(kMode0BranchA[0], 0);
            mBranchA->SetStageCoefficients(kMode0BranchA[1], 1);
            if ((mBranchB = new (std::nothrow) DspLibBiquad(channels, 2, true, false)) == nullptr)
                failure = 70;
            else {
                mBranchB->SetStageCoefficients(kMode0BranchB[0], 0);
                mBranchB->SetStageCoefficients(kMode0BranchB[1], 1);
            }
        }
    } else {
        if ((mBranchA = new (std::nothrow) DspLibBiquad(channels, 4, true, false)) == nullptr)
            failure = 140;
        else if ((mBranchB = new (std::nothrow) DspLibBiquad(channels, 4, true, false)) == nullptr)
            failure = 143;
        else {
            mBranchA->SetAllStageCoefficients(kMode1BranchA);
            mBranchB->SetAllStageCoefficients(kMode1BranchB);
            if ((mBranchDelay = new (std::nothrow) DspLibDelay(channels)) == nullptr)
                failure = 149;
            else
                mBranchDelay->SetParameter(0, 1.0f);
        }
    }
    if (failure != 0) {
        ReportAs(kName, failure);
        ReleaseAll();
        return;
    }
    mInitialized = true;
}

DspLibHilbertTransform::~DspLibHilbertTransform() { ReleaseAll(); }

void DspLibHilbertTransform::ReleaseAll()
{
    mInitialized = false;
    delete mBranchA;
    delete mBranchB;
    delete mBranchDelay;
    mBranchA = mBranchB = nullptr;
    mBranchDelay = nullptr;
    mScratchA = DspFreeChannelBuffers(mScratchA, mInputChannels, kChunkFrames, false);
    mScratchB = DspFreeChannelBuffers(mScratchB, mInputChannels, kChunkFrames, false);
}

const char* DspLibHilbertTransform::GetClassName() const { return kName; }

void DspLibHilbertTransform::SetSampleRate(uint32_t) {}

uint32_t DspLibHilbertTransform::GetSampleRate() const { return 0; }

uint32_t DspLibHilbertTransform::GetMeterCount() const { return 0; }

void DspLibHilbertTransform::Reset()
{
    if (!mInitialized) {
        Report(180);
        return;
    }
    mBranchA->Reset();
    mBranchB->Reset();
    if (mBranchDelay != nullptr)
        mBranchDelay->Reset();
}

void DspLibHilbertTransform::SetParameter(uint32_t id, float value)
{
    if (id >= 1) {
        Report(268);
        return;
    }
    if (!mInitialized) {
        Report(269);
        return;
    }
    mParam0 = value;
    DspClampParameters(kParamLow, kParamHigh, &mParam0, 1);
}

uint32_t DspLibHilbertTransform::ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames)
{
    if (!mInitialized) {
        Report(205);
        return frames;
    }
    if (frames == 0 || frames > kChunkFrames)
        return frames;
    // Both branches read the input before any output is written, so in and
    // out may be the same arrays.
    mBranchA->ProcessNonInterleaved(in, mScratchA, frames);
    if (mBranchDelay != nullptr)
        mBranchDelay->ProcessNonInterleaved(mScratchA, mScratchA, frames);
    mBranchB->ProcessNonInterleaved(in, mScratchB, frames);
    for (uint32_t c = 0; c < mInputChannels; ++c) {
        if (out[c] == nullptr)
            continue;
        const SplitComplex pair{mScratchA[c], mScratchB[c]};
        StridedComplexMagnitude(&pair, 1, out[c], 1, int32_t(frames));
    }
    return frames;
}

uint32_t DspLibHilbertTransform::ProcessInterleavedBlock(const float*, float*, uint32_t) { return 0; }
