// The quantisation and rate loop: per frame, the global gain and the scale
// factor offsets of every channel so that the frame's bits fall between the
// budget's minimum and maximum, leaving each channel's coded frame (section
// data, scale factors, quantised spectrum) for the bitstream writers.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"

#include <cstdint>

struct PsyOutChannel;
struct BitEncoderState;

constexpr int32_t kLoopCandidates = 10;
constexpr int32_t kLoopCandidateSlots = 12;

// One row of the candidate table: the band at the gain lowered by k.
struct CandidateRow {
    float level[kLoopCandidateSlots];
    int32_t bits[kLoopCandidateSlots];
    uint8_t back[kLoopCandidateSlots];
};

struct LoopChannelState {
    int32_t headroom;
    int32_t candidates;
    int32_t startGain;
    uint8_t mayLower;
    uint8_t canRaiseBands;
    int32_t rows;
    uint8_t bandList[kPamMaxBands];
    int32_t working[kPamMaxBands]; // offsets in coding order
    CandidateRow table[kPamMaxBands];
    // The multiplier search: the base offsets of the candidate table stay in
    // the channel record; an exact pass keeps its offsets and gain here.
    int32_t exactSf[kPamMaxBands];
    int32_t exactGain;
    uint8_t haveExact;
    int32_t frameStartGain;
    uint8_t chosen[kPamMaxBands]; // per row, the candidate of the last path
};

struct QuantLoopState {
    int32_t channelCount;
    int32_t quality;
    int32_t frameLength;
    int32_t vectorFlag;
    PamState* pam; // channel records, power table (pow43), side and Huffman tables
    int32_t groupCount;
    int32_t groups[8];
    int32_t groupOfChannel[8];
    uint8_t paired[8];
    LoopChannelState* loop[8];
    int32_t* signedSpectrum[8];
    ChannelBitstreamView* views[8];
    int32_t channelBits[8];
    int32_t frameReady;
    // Last frame's search, for inspection.
    int32_t passes;
    int32_t rounds;
    int32_t gainSteps[64];
    int32_t gainStepCount;
};

// "invalid procedure parameters" (no psychoacoustic output), "number of
// channels too large", "out of memory"; partial allocations are freed.
ErrorRecord* CreateQuantLoop(QuantLoopState** out, PsyOutChannel* const* psyOut, const ElementConfig* config,
                             int32_t frameLength, int32_t quality, int32_t vectorFlag);
void DeleteQuantLoop(QuantLoopState* state);

// The multiplier search over scale factor candidates (quality 64 and 96).
ErrorRecord* RunQuantLoop(QuantLoopState* state, PsyOutChannel* const* psyOut, float initialMultiplier,
                          float levelWeight, BitEncoderState* bits);
// The global gain alone (quality 32).
ErrorRecord* RunFastQuantLoop(QuantLoopState* state, PsyOutChannel* const* psyOut, BitEncoderState* bits);

// Bands in coding order (group by group, intensity bands left out); the count.
int32_t GetCodedBandList(const PamChannel* channel, uint8_t* list);

// The path search over the candidate table of one channel: base offsets in
// coding order, n candidates (at most 12), multiplier lambda. Returns the end
// candidate and leaves the back pointers in the rows. The vector form
// compares the twelve slots at once; both pick the lowest index of equal
// costs.
int32_t SearchScaleFactorPath(CandidateRow* rows, int32_t rowCount, const int32_t* offsets, int32_t candidates,
                              float multiplier);
int32_t SearchScaleFactorPathVector(CandidateRow* rows, int32_t rowCount, const int32_t* offsets,
                                    int32_t candidates, float multiplier);

// The sum of the loop's per-channel bits of the last frame.
int32_t SumLoopBits(const QuantLoopState* state);
