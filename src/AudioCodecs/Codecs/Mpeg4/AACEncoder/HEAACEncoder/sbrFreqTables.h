// The SBR encoder's per-element band record and the tables it derives from
// the master frequency band table: the high- and low-resolution tables, the
// high-frequency patches (at most five), the noise band table and the map
// from each QMF band to the band it is patched from. The start and stop
// bands and the master table themselves come from SBRFrequencyBand, which
// the SBR decoder shares.
#pragma once

#include <cstdint>

#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRFrequencyBand.h"

// The SBR encoder's records live in their own namespace: the SBR decoder
// has records and constants of the same names at global scope.
namespace SBREnc {

// Limits of the SBR syntax that the encoder's records are sized for.
constexpr uint32_t kSBRMaxTableBands = 48;  // bands of one frequency table (49 borders)
constexpr uint32_t kSBRMaxPatches = 5;      // high-frequency patches of one element
constexpr uint32_t kSBRPatchRecords = 7;    // patch records kept in a band record
constexpr uint32_t kSBRMaxNoiseBands = 5;   // noise bands of one element
constexpr uint32_t kSBRMaxQmfBands = 64;

// Status of the derivations below.
enum : int32_t {
    kSBRTablesOK = 0,
    kSBRTablesBadMaster = -1,    // no master table, a crossover beyond it, or more than 48 bands
    kSBRTablesTooManyPatches = -4, // more than five patches would be needed
    kSBRTablesNoPatch = -5,      // no patch can be formed (or the SBR rate is too low)
    kSBRTablesTooManyNoiseBands = -6,
};

// One SBR element's frequency tables.
struct SBRBandRecord {
    uint8_t qmfBands;     // 64, or 32 in single-rate operation
    uint16_t lowCount;    // N_low
    uint16_t highCount;   // N_high
    uint8_t lowTable[kSBRMaxTableBands + 1];
    uint8_t highTable[kSBRMaxTableBands + 1];
    uint8_t patchCount;
    uint8_t ampRes;       // copy of bs_amp_res
    SBRPatchRecord patches[kSBRPatchRecords];
};

// The high table is master[xover .. count]; the low table takes every second
// border of it (the first and, for an odd count, the second border kept).
// Status kSBRTablesOK or kSBRTablesBadMaster; the record is left as it was on
// failure.
int32_t SBRDeriveBandTables(const uint8_t* master, uint32_t masterCount, uint32_t xover, SBRBandRecord& record);

// The patches from master[0] up to k2 (the start offset is 0) into the
// record's patch list. Returns the patch count (1 to 5), or
// kSBRTablesTooManyPatches or kSBRTablesNoPatch; the record's patch count is
// 0 after a failure.
int32_t SBRCountPatches(const SBRFrequencyBand& band, const uint8_t* master, uint32_t masterCount, uint32_t k2,
                        SBRBandRecord& record);

// NQ for bs_noise_bands q between the subbands kx and k2 (at least 1).
uint32_t SBRNoiseBandCount(uint32_t kx, uint32_t k2, uint32_t noiseBands);

// The noise band borders (NQ + 1 entries) from the record's low table for
// bs_noise_bands q. Returns NQ (1 to 5) or kSBRTablesTooManyNoiseBands /
// kSBRTablesBadMaster.
int32_t SBRNoiseBandTable(const SBRBandRecord& record, uint32_t noiseBands, uint8_t table[kSBRMaxNoiseBands + 1]);

// map[k]: the QMF band that band k is regenerated from (k itself below the
// first patch, -1 where no patch reaches).
void SBRSourceBandMap(const SBRBandRecord& record, int16_t map[kSBRMaxQmfBands]);

} // namespace SBREnc
