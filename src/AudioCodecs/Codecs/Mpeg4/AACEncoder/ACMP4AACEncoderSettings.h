// The AAC encoder components' settings list ('acs '): built from the
// component's own properties and applied back through them; and the
// loudness dictionary ('scdc') read into the component's loudness record.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/EncoderLoudnessInfo.h"

#include <Tonivex/TonivexBase.h>

#include <Pellan/Pellan.h>

#include <map>
#include <string>
#include <vector>

class ACMP4AACBaseEncoder;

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
