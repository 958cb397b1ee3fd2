// The psychoacoustic output of a channel (what the quantiser works from):
// band energies and allowed distortions per coded band after the short
// windows are grouped, the band layout, the window sequence and grouping,
// and references to the channel's TNS record; with the window grouping of a
// channel and of a pair sharing its window, and the two spectrum helpers of
// grouped short windows.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyConfig;
struct PsyChannel;
struct ThresholdChannel;
struct CodingChannel;
struct TnsChannel;
struct ChannelElement;
struct ChannelCodecParams;
struct PsyBlockParam;

struct PsyOutChannel {
    float energy[120];
    float allowedDistortion[120];
    uint8_t isMidSide;
    uint32_t blockWord;
    uint32_t windowSequence;
    uint32_t linesPerWindow;
    uint32_t codedBandCount;
    uint32_t bandsPerWindow;
    uint32_t codedBandsPerGroup;
    uint32_t groupCount;
    uint32_t groupLength[8];
    uint32_t bandWidth[120];
    uint32_t bandStart[121];
    uint8_t channelActive;
    uint32_t bandFlags[120];
    void* auxiliary;
    TnsChannel* tns;
    void* toolRecord;
    // The lines the quantiser codes: the channel's spectrum, short windows
    // grouped and band-interleaved as bandStart describes them.
    const float* spectrum;
};

// "out of memory" (source `psyout`); released with FreeAligned.
ErrorRecord* CreatePsyOutChannel(PsyOutChannel** out);
// Fills the record; block gives the count of upper short bands whose allowed
// distortion is the group's minimum (none when null). Returns 0.
int32_t BuildPsyOut(PsyOutChannel* record, const PsyConfig* config, uint8_t isMidSide, const PsyChannel* channel,
                    const CodingChannel* coding, TnsChannel* tns, int32_t windowSequence, uint8_t channelActive,
                    const PsyBlockParam* block = nullptr);
// Group count and lengths of the channel's eight short windows into its
// block-switching state, from the thresholds (15 per window).
void GroupShortWindows(PsyChannel* channel, const ThresholdChannel* thresholds, int32_t bandsPerWindow);
// 1 when the pair shares its window (short windows: with one joint grouping
// written to both channels), else 0. params is the configuration's channel
// array, indexed by the pair's channel numbers.
int32_t DecideCommonWindow(const ThresholdChannel* const thresholds[2], PsyChannel* const channels[2],
                           const int32_t windowSequences[2], const ChannelElement* pair,
                           const ChannelCodecParams* params, int32_t force);
// One grouping for both channels from their band energies (15 per window).
void GroupPairJointly(const float* firstEnergies, const float* secondEnergies, int32_t bandsPerWindow,
                      uint32_t* firstGroupCount, uint32_t* firstLengths, uint32_t* secondGroupCount,
                      uint32_t* secondLengths);
// Bands per window up to the highest one with a nonzero (or NaN) line in any
// group; 0 when every line is zero.
int32_t CountCodedBands(int32_t bandsPerWindow, int32_t groupCount, const uint32_t* bandWidths,
                        const uint32_t* bandStarts, const float* spectrum);
// The spectrum of eight short windows reordered by group, band and window;
// the rest of out up to total is zeroed.
void InterleaveShortWindows(const float* spectrum, int32_t bandsPerWindow, const uint16_t* shortWidths,
                            int32_t groupCount, const uint32_t* groupLengths, int32_t total, float* out);
