// One loudness base of an ISO loudness box ('tlou', 'alou') or of a 'linf'
// box, and the conversions of a base into loudness parameters, for the MP4
// metadata reader.
#pragma once

#include <Tonivex/TonivexBase.h>

#include "Utility/OvPlValues.h"

#include <cstdint>
#include <vector>

struct LoudnessMeasurement {
    UInt8 method, value, system, reliability;
};

struct LoudnessBaseRecord {
    UInt8 eqSetID = 0, downmixID = 0, drcSetID = 0;
    UInt16 samplePeak = 0, truePeak = 0; // 12-bit fields sign-extended; a 'linf' true peak holds its raw 16 bits
    UInt8 tpSystem = 0, tpReliability = 0;
    std::vector<LoudnessMeasurement> measurements;
};

// The bases of one box.
typedef std::vector<LoudnessBaseRecord> LoudnessBoxRecord;

// The first base, over the boxes in order, that applies to the plain
// programme (EQ set 0 or 63, downmix 0 or 127, DRC set 0 or 63).
bool SelectDefaultLoudnessBase(const std::vector<LoudnessBoxRecord>& boxes, LoudnessBaseRecord& out);
// The values of a 'tlou' or 'alou' base into the parameter dictionary; the
// anchor loudness (method 2) goes to its outputs instead.
OSStatus LoudnessBaseToParameters(OvPlDictionary& params, const LoudnessBaseRecord& base, float* anchor,
                                  UInt8* anchorFound);
// The values of a 'linf' base: -1 when its true-peak field is 0xFFFF (the
// box carries no values), nothing stored.
OSStatus LinfRecordToLoudnessParameters(OvPlDictionary& params, const LoudnessBaseRecord& base, float* anchor,
                                        UInt8* anchorFound);
