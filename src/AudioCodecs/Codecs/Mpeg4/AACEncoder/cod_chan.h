// The per-channel coding record: band energies of the spectrum that is
// coded and the allowed distortion per band, with the band-energy pass that
// fills it.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyConfig;
struct PsyParams;
struct ChannelCodecParams;

struct CodingChannel {
    PsyParams** blockParam; // the configuration's block parameter field
    float energy[120];
    float allowedDistortion[120];
};

// "out of memory", "GetPsyBlockParam() failed" (source `cod_chan`). The
// record is released with FreeAligned.
ErrorRecord* CreateCodingChannel(CodingChannel** out, PsyConfig* config);
void DeleteCodingChannel(CodingChannel* channel);
// Fills energy and allowedDistortion for window sequence 0 to 3 (others
// leave the record unchanged); with applyCutoff the spectrum is tapered
// below and zeroed above the cut-off first. Returns 0.
int32_t ComputeCodingBands(CodingChannel* channel, float* spectrum, const float* thresholds,
                           int32_t windowSequence, const ChannelCodecParams* params, int32_t applyCutoff);
// Sum of squares of count lines from *position; advances the position.
void SumSquares(const float* lines, int32_t* position, int32_t count, float* out);
void SumSquaresPlain(const float* lines, int32_t* position, int32_t count, float* out);
