// The loudness of the programme as the client describes it to an AAC
// encoder component: filled from the loudness dictionary, handed whole to
// the encoder object and on to the encoder core, whose psychoacoustic set-up
// reads the master's word length and noise floor from it.
#pragma once

#include <cstdint>

// Pairs hold the two numbers of a text "a b"; presence bits mark the values
// read.
struct EncoderLoudnessInfo {
    uint32_t mVersion;
    uint32_t mVersionMinorAndFlags; // second version number; bits 0x1 to 0x8: master values present
    int32_t mBitDepthPCMMaster;
    float mHeadroomMaster[2];
    float mNoiseFloorMaster[2];
    float mSourceBandwidthMaster[2];
    uint32_t mAvePerceivedPowerCoeff[2];
    uint32_t mMaxPerceivedPowerCoeff[2];
    uint32_t mMaxPerceivedPowerMsec[2];
    uint32_t mPeakAmplitude[2];
    uint32_t mPeakAmplitudeMsec[2];
    uint32_t mLoudnessFlags; // bits 0x100 to 0x4000: the values below present
    float mITULoudness;
    float mAnchorLoudness;
    float mEBULoudnessRange;
    float mEBUTopOfLoudnessRange;
    float mITUTruePeak;
    float mEBUMaxMomentaryLoudness;
    float mEBUMaxShortTermLoudness;

    void Clear() { *this = EncoderLoudnessInfo{}; }
};

constexpr uint32_t kLoudnessBitDepthPresent = 0x1;
constexpr uint32_t kLoudnessHeadroomPresent = 0x2;
constexpr uint32_t kLoudnessNoiseFloorPresent = 0x4;
constexpr uint32_t kLoudnessBandwidthPresent = 0x8;
constexpr uint32_t kLoudnessAnchorPresent = 0x200;
