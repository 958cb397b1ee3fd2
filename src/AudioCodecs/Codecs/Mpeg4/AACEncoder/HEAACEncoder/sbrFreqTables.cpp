/*
 * Builds the tables of one SBRBandRecord from a master band table. SBRDeriveBandTables fills the
 * high and low tables, and SBRNoiseBandTable then reads the low table, so it has to run later. In
 * the same way SBRCountPatches fills the patch list that SBRSourceBandMap turns into a per-band
 * lookup. Failures come back as negative statuses, and the status-returning functions otherwise
 * return kSBRTablesOK or a count.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrFreqTables.h"

#include <algorithm>
#include <cmath>

namespace SBREnc {

int32_t SBRDeriveBandTables(const uint8_t* master, uint32_t masterCount, uint32_t xover, SBRBandRecord& record)
{
    // xover is tested against masterCount before the subtraction, which is unsigned and would
    // wrap. At least one band is left, and at most 48, so the 49 borders fit the tables.
    if (master == nullptr || masterCount == 0 || xover >= masterCount || masterCount - xover > kSBRMaxTableBands)
        return kSBRTablesBadMaster;
    const uint32_t high = masterCount - xover;
    for (uint32_t i = 0; i <= high; ++i)
        record.highTable[i] = master[xover + i];
    uint32_t low;
    if (high % 2 == 0) {
        low = high / 2;
        for (uint32_t i = 0; i <= low; ++i)
            record.lowTable[i] = record.highTable[2 * i];
    } else {
        // With 5 high bands the low table takes high borders 0, 1, 3 and 5: the first low band is
        // one high band wide, the others two, and both tables end on the same border.
        low = (high + 1) / 2;
        record.lowTable[0] = record.highTable[0];
        for (uint32_t i = 1; i <= low; ++i)
            record.lowTable[i] = record.highTable[2 * i - 1];
    }
    record.highCount = static_cast<uint16_t>(high);
    record.lowCount = static_cast<uint16_t>(low);
    return kSBRTablesOK;
}

int32_t SBRCountPatches(const SBRFrequencyBand& band, const uint8_t* master, uint32_t masterCount, uint32_t k2,
                        SBRBandRecord& record)
{
    record.patchCount = 0;
    if (master == nullptr || masterCount == 0)
        return kSBRTablesNoPatch;
    // Room for every patch the construction can form, so that a sixth one
    // is told apart from a construction that failed.
    SBRPatchRecord patches[kSBRMaxQmfBands];
    uint32_t end = 0;
    const int32_t r = band.BuildPatches(master[0], k2, 0, master, masterCount, patches, kSBRMaxQmfBands, end);
    if (r < 0)
        return kSBRTablesNoPatch;
    // A non-negative result is one less than the number of patches.
    const uint32_t count = static_cast<uint32_t>(r) + 1;
    if (count > kSBRMaxPatches)
        return kSBRTablesTooManyPatches;
    std::copy(patches, patches + count, record.patches);
    record.patchCount = static_cast<uint8_t>(count);
    return static_cast<int32_t>(count);
}

uint32_t SBRNoiseBandCount(uint32_t kx, uint32_t k2, uint32_t noiseBands)
{
    if (noiseBands == 0 || kx == 0 || k2 <= kx)
        return 1;
    // 1.442695 is 1 / ln 2, so this is noiseBands per octave, rounded to nearest: kx 16, k2 48 and
    // 2 bands per octave give 3.17, so 3.
    const double n = std::log(static_cast<double>(k2) / static_cast<double>(kx)) * noiseBands * 1.442695 + 0.5;
    const uint32_t count = static_cast<uint32_t>(n);
    return count == 0 ? 1 : count;
}

int32_t SBRNoiseBandTable(const SBRBandRecord& record, uint32_t noiseBands, uint8_t table[kSBRMaxNoiseBands + 1])
{
    const uint32_t low = record.lowCount;
    if (low == 0 || low > kSBRMaxTableBands)
        return kSBRTablesBadMaster;
    const uint32_t nq = SBRNoiseBandCount(record.lowTable[0], record.lowTable[low], noiseBands);
    if (nq > kSBRMaxNoiseBands)
        return kSBRTablesTooManyNoiseBands;
    // Borders i_k into the low table: the remaining bands are spread over
    // the remaining noise bands, the narrower ones first. The decoder makes
    // NQ noise bands from the header alone, so a step of 0 still forms a
    // (then empty) band.
    uint32_t index = 0, remaining = low, divisor = nq, bands = 0;
    table[0] = record.lowTable[0];
    // For 7 low bands and 3 noise bands the steps are 2, 2 and 3, giving low-table borders 0, 2, 4
    // and 7. The last step divides by 1, so the table ends on the last low border.
    while (remaining > 0 && divisor > 0) {
        const uint32_t step = remaining / divisor;
        --divisor;
        index += step;
        remaining -= step;
        table[++bands] = record.lowTable[index];
    }
    return static_cast<int32_t>(bands);
}

void SBRSourceBandMap(const SBRBandRecord& record, int16_t map[kSBRMaxQmfBands])
{
    std::fill(map, map + kSBRMaxQmfBands, static_cast<int16_t>(-1));
    if (record.patchCount == 0)
        return;
    const uint32_t first = std::min<uint32_t>(record.patches[0].targetStart, kSBRMaxQmfBands);
    for (uint32_t k = 0; k < first; ++k)
        map[k] = static_cast<int16_t>(k);
    const uint32_t count = std::min<uint32_t>(record.patchCount, kSBRMaxPatches);
    for (uint32_t p = 0; p < count; ++p) {
        const SBRPatchRecord& patch = record.patches[p];
        // Clearing the span first removes what an earlier patch may have written there; bands past
        // the patch width then stay at -1.
        for (uint32_t k = patch.targetStart; k < patch.targetStartCopy && k < kSBRMaxQmfBands; ++k)
            map[k] = -1;
        for (uint32_t j = 0; j < patch.width && patch.targetStart + j < kSBRMaxQmfBands; ++j)
            map[patch.targetStart + j] = static_cast<int16_t>(patch.sourceStart + j);
    }
}

} // namespace SBREnc
