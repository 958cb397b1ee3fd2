// Scale-factor band tables of the encoder and the per-channel sfbParam record
// that binds a table to a channel's cut-off line and taper, with the
// channel's bandwidth plan that holds the long and short records.
#pragma once

#include <cstdint>

struct ErrorRecord;

// One band table as 112 16-bit fields.
struct SfbTable {
    uint16_t numLines;      // 1024 (long) or 128 (short)
    uint16_t numBands;
    uint16_t numLinesCopy;
    uint16_t bandWidth[51]; // entries past the last band are 0
    uint16_t zero;
    uint16_t bandOffset[57]; // 0 .. numLines at numBands; 0 past it
};
static_assert(sizeof(SfbTable) == 112 * 2, "SfbTable is 112 fields");

struct SfbTableRow {
    float sampleRate;
    const SfbTable* longTable;
    const SfbTable* shortTable;
};

struct SfbTableDirectoryEntry {
    uint32_t frameLength;
    int32_t numRates;
    const SfbTableRow* rows;
};

// The single entry (frame length 1024, twelve rates ascending).
const SfbTableDirectoryEntry* SfbTableDirectory();

struct sfbParam {
    const SfbTable* sfbTable;
    int32_t numLines;       // the creation's line count halved
    int32_t cutoffLine;     // first line above the audio bandwidth
    int32_t taperStartLine; // first line of the taper below the cut-off
    int32_t taperLength;    // cutoffLine - taperStartLine, 0 without a taper
    float* taperWindow;     // taperLength gains, null without a taper
    float cutWeight0;
    float cutWeight1;
    int32_t cutFirstBand;
    int32_t cutBandCount;
};

// A channel's audio bandwidth and low-pass plan.
struct BandwidthPlan {
    float cutoff;          // Hz above which nothing is coded; 0: no valid plan
    float bandwidthRatio;  // final bandwidth / bandwidth from the rate alone
    float bandwidth;       // Hz
    float passEdge;        // Hz; 0 with stopEdge 0: no filtering
    float stopEdge;        // Hz
    float stopAttenuation; // dB, always 60
    float sampleRate;      // Hz, set by the caller
    int32_t bitRate;       // bit/s, set by the caller
    sfbParam* longSfbParam;
    sfbParam* shortSfbParam;
};

// kind 0, 1 or 3: the long table; 2: the short table; null for any other
// kind, frame length or sample rate (the rate must match a row exactly).
const SfbTable* GetSfbTable(int32_t kind, float sampleRate, uint32_t frameLength);

// Creates the long (block types 0, 1, 3) or short (2) record of the plan for
// lineCount2 / 2 lines per window; null or an error record (source
// `psyparam`). A failure leaves the plan's slot unchanged.
ErrorRecord* CreateSfbParam(BandwidthPlan* plan, int32_t lineCount2, uint32_t frameLength, float sampleRate,
                            int32_t blockType);
void FreeSfbParam(sfbParam* record);
void ReleaseSfbTaper(sfbParam* record);
// New cut-off and taper lines from the plan, without a taper window (release
// the old one first).
void UpdateSfbParamLines(const BandwidthPlan* plan, sfbParam* record);
// The index of the band edge nearest to the frequency (ties to the lower
// edge); bandCount at or above half the sample rate.
int32_t NearestBandEdge(float frequency, float sampleRate, int32_t bandCount, const uint16_t* offsets);
