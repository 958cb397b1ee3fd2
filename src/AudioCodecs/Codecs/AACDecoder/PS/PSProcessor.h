// The parametric stereo processor of an HE-AAC v2 element: turns the mono
// QMF matrix of the element's SBR channel into a left matrix (in place) and
// a right matrix, which it synthesises into right-channel PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACLCDecoder.h"
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/MDCTTransform.h"
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/QMFBank.h"
#include "AudioCodecs/Codecs/AACDecoder/PS/PSData.h"

enum : uint32_t { kPSGroupCount = 22, kPSStereoBands = 20, kPSHybridBands = 10, kPSLongDelayRows = 14 };

// The hybrid filterbank's state: a real and an imaginary history of 13
// samples (h[0] the oldest, h[12] the newest) per split QMF band.
struct HybridAnalysisConfig {
    float* history[6] = {}; // real bands 0, 1, 2, then imaginary bands 0, 1, 2
    uint32_t splitBands = 3;
    const uint8_t* resolution = nullptr; // {8, 2, 2}
    uint32_t newest = 12;
};

// Values per slot: the 8-band filter's fold into 8 complex values.
void HybridFold8(const float* histRe, const float* histIm, float* outRe, float* outIm);
// The 2-band filter on one real history: low result first, high second.
void HybridFilter2(const float* hist, float* out);

// values[0 .. count - 1] decoded in place (frequency or time direction,
// clamped to [low, high]); stride 2 spreads 10 values over 20 bands.
void DecodePSDeltaParameters(uint32_t enable, int32_t* values, const int32_t* previous, uint32_t timeDirection,
                             uint32_t count, uint32_t stride, int32_t low, int32_t high);
// 34 indices to the 20 stereo bands, in place.
void MapPS34To20(int32_t* values);

class PSProcessor {
public:
    explicit PSProcessor(const SBRConfig* config);
    virtual ~PSProcessor();
    PSProcessor(const PSProcessor&) = delete;
    PSProcessor& operator=(const PSProcessor&) = delete;

    virtual int32_t Initialize(PSDataRecord& record);
    void Reset(PSDataRecord& record);
    int32_t DecodeParameters(PSDataRecord& record);
    // rowsRe/rowsIm: the SBR channel's 42 row pointers (rows 0 to 5 the
    // previous frame's last six slots); upperBand: the SBR range's end k2.
    int32_t ProcessFrame(const PSDataRecord& record, float* const* rowsRe, float* const* rowsIm, uint8_t upperBand);
    int32_t SynthesizeRight();

    int32_t StartEnvelope(const PSDataRecord& record, uint32_t envelope, uint8_t upperBand);
    // rowsRe/rowsIm point at the entries of the current slot; the input is
    // taken six entries further on.
    int32_t HybridAnalysis(float* const* rowsRe, float* const* rowsIm);
    // One slot: rows of the SBR channel (in: mono, out: left) and the right
    // rows. The vector form gives the same rows up to rounding; both leave
    // the bands at and above the SBR range's end alone.
    void ProcessSlot(float* leftRe, float* leftIm, float* rightRe, float* rightIm);
    void ProcessSlotVector(float* leftRe, float* leftIm, float* rightRe, float* rightIm);
    // Sets the ends of groups 10 to 21 from the SBR upper band limit.
    void SetUpperBand(uint8_t upperBand);

    float* RightPcm() { return mRightPcm.data(); }
    float* RightRowRe(uint32_t s) { return mRightRe[s]; }
    float* RightRowIm(uint32_t s) { return mRightIm[s]; }
    const float* HybridLeftRe() const { return mHybLeftRe; }
    const float* HybridLeftIm() const { return mHybLeftIm; }
    // Current gains of a processing group: h11, h12, h21, h22.
    void GetGains(uint32_t group, float* gains) const;
    void GetSteps(uint32_t group, float* steps) const;
    uint8_t GroupEnd(uint32_t group) const { return mGroupEnd[group]; }
    // Transient ratio of stereo band b for a slot energy (updates the state).
    float TransientRatio(uint32_t b, float energy);
    // TransientRatio of every stereo band whose takesPart is -1 (others 0).
    void TransientRatios(const float* energy, const int32_t* takesPart, float* gain);

private:
    void RunSlot(float* leftRe, float* leftIm, float* rightRe, float* rightIm, bool vector);
    void StepGains(uint32_t g);
    void Mix(uint32_t g, float lRe, float lIm, float dRe, float dIm, float& leftRe, float& leftIm, float& rightRe,
             float& rightIm) const;

    const SBRConfig* mConfig;
    alignas(16) float mRightRows[4096];
    std::vector<float> mRightPcm;
    uint32_t mSlotsPerFrame = 16;
    uint32_t mSlotRate = 2;
    uint8_t mGroupEnd[kPSGroupCount] = {};
    uint8_t mUpperBand = 64; // the SBR range's end that set mGroupEnd
    FftSetup mFft8;
    std::unique_ptr<QMFSynthesisBank> mSynthesis;
    float* mRightRe[42] = {};
    float* mRightIm[42] = {};
    const uint8_t* mDelayLength = nullptr;
    uint32_t mLongDelayIndex = 0;
    uint32_t mNumSlots = 32;
    float mInvNumSlots = 1.0f / 32.0f;
    uint8_t mPrevUpperBand = 0;
    int32_t mPrevIid[kPSMaxBands] = {};
    int32_t mPrevIcc[kPSMaxBands] = {};
    uint8_t mTwoSlotIndex = 0;
    alignas(16) float mLongDelayRe[kPSLongDelayRows][64];
    alignas(16) float mLongDelayIm[kPSLongDelayRows][64];
    uint8_t mLinkIndex[3] = {};
    const uint8_t* mLinkLength = nullptr;
    alignas(16) float mQmfLinkRe[3][5][20];
    alignas(16) float mQmfLinkIm[3][5][20];
    alignas(16) float mHybLinkRe[3][5][kPSHybridBands + 2];
    alignas(16) float mHybLinkIm[3][5][kPSHybridBands + 2];
    alignas(16) float mHybDelayRe[2][kPSHybridBands + 2];
    alignas(16) float mHybDelayIm[2][kPSHybridBands + 2];
    float mPeakDecayNrg[kPSStereoBands];
    float mSmoothNrg[kPSStereoBands];
    float mSmoothPeakDiff[kPSStereoBands];
    alignas(16) float mHybLeftRe[12];
    alignas(16) float mHybLeftIm[12];
    alignas(16) float mHybRightRe[12];
    alignas(16) float mHybRightIm[12];
    alignas(16) float mHistories[6][16];
    std::unique_ptr<HybridAnalysisConfig> mHybrid;
    float mDeltaH11[24], mDeltaH12[24], mDeltaH21[24], mDeltaH22[24];
    float mH11[24], mH12[24], mH21[24], mH22[24];
    float mTargetH11[24], mTargetH12[24], mTargetH21[24], mTargetH22[24];
};
