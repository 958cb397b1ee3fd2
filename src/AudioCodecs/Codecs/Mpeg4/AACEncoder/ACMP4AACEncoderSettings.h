// The AAC encoder components' settings list ('acs '): built from the
// component's own properties and applied back through them; and the
// loudness dictionary ('scdc') read into the component's loudness record.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <Pellan/Pellan.h>

#include <map>
#include <string>
#include <vector>

class ACMP4AACBaseEncoder;

// The loudness of the programme as the client describes it. Pairs hold the
// two numbers of a text "a b"; presence bits mark the values read.
struct EncoderLoudnessInfo {
    UInt32 mVersion;
    UInt32 mVersionMinorAndFlags; // second version number; bits 0x1 to 0x8: master values present
    SInt32 mBitDepthPCMMaster;
    float mHeadroomMaster[2];
    float mNoiseFloorMaster[2];
    float mSourceBandwidthMaster[2];
    UInt32 mAvePerceivedPowerCoeff[2];
    UInt32 mMaxPerceivedPowerCoeff[2];
    UInt32 mMaxPerceivedPowerMsec[2];
    UInt32 mPeakAmplitude[2];
    UInt32 mPeakAmplitudeMsec[2];
    UInt32 mLoudnessFlags; // bits 0x100 to 0x4000: the values below present
    float mITULoudness;
    float mAnchorLoudness;
    float mEBULoudnessRange;
    float mEBUTopOfLoudnessRange;
    float mITUTruePeak;
    float mEBUMaxMomentaryLoudness;
    float mEBUMaxShortTermLoudness;

    void Clear() { *this = EncoderLoudnessInfo{}; }
};

constexpr UInt32 kLoudnessBitDepthPresent = 0x1;
constexpr UInt32 kLoudnessHeadroomPresent = 0x2;
constexpr UInt32 kLoudnessNoiseFloorPresent = 0x4;
constexpr UInt32 kLoudnessBandwidthPresent = 0x8;
constexpr UInt32 kLoudnessAnchorPresent = 0x200;

// Fills the record from a loudness dictionary; always 0 (nothing in the
// dictionary is refused: what cannot be read is left as it was).
SInt32 ApplyLoudnessInfo(EncoderLoudnessInfo& record, PlDictionaryRef dictionary);

// The positions the settings list last reported, so that a returned list
// can be compared with them.
struct EncoderSettingsHolder {
    explicit EncoderSettingsHolder(ACMP4AACBaseEncoder* codec) : mCodec(codec) {}

    ACMP4AACBaseEncoder* mCodec;
    SInt32 mChannelConfigIndex = -1;
    SInt32 mSampleRateIndex = -1;
    SInt32 mStrategyIndex = -1;
    SInt32 mBitRateIndex = -1;
    SInt32 mQualityIndex = -1;
    SInt32 mBitRateOffset = -1;
    std::vector<UInt32> mVBRQualitySteps;
    std::map<std::string, UInt32> mReportedValues;
};

// A new settings list (the caller releases it), or null on failure.
SInt32 CopyEncoderSettings(EncoderSettingsHolder& holder, PlDictionaryRef* outList);
// 0 when the list was applied, -1 when it was refused.
SInt32 ApplyEncoderSettings(EncoderSettingsHolder& holder, PlDictionaryRef list);
// Writes 'brat' for a position of an older list; the position to remember,
// or -1 when the position is outside the lists.
SInt32 ApplyLegacyBitRateIndex(EncoderSettingsHolder& holder, SInt32 position);
