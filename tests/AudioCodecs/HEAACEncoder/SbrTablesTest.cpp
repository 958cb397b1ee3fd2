// The SBR encoder's band record, patches, noise bands and source-band map,
// checked against what the SBR decoder derives from the same header: the
// decoder reads the encoder's streams, so the two must agree on every table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRBitstream.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrFreqTables.h"

namespace {

using SBREnc::SBRBandRecord;
using SBREnc::SBRCountPatches;
using SBREnc::SBRDeriveBandTables;
using SBREnc::SBRNoiseBandCount;
using SBREnc::SBRNoiseBandTable;
using SBREnc::SBRSourceBandMap;
using SBREnc::kSBRTablesOK;
using SBREnc::kSBRTablesBadMaster;
using SBREnc::kSBRTablesNoPatch;
using SBREnc::kSBRTablesTooManyPatches;
using SBREnc::kSBRTablesTooManyNoiseBands;
constexpr uint32_t kNoiseBorders = SBREnc::kSBRMaxNoiseBands + 1;

uint32_t HeaderWord(uint32_t start, uint32_t stop, uint32_t scale, uint32_t alter, uint32_t noise)
{
    return (start << 23) | (stop << 19) | (scale << 11) | (alter << 10) | (noise << 8);
}

// The record the encoder builds for a start band, stop band and scale.
bool BuildRecord(const SBRFrequencyBand& band, uint32_t k0, uint32_t k2, uint32_t scale, uint32_t alter,
                 SBRBandRecord& record, std::vector<uint8_t>& master)
{
    master.assign(65, 0);
    uint32_t count = 0;
    if (band.MasterTable(k0, k2, scale, alter, count, master.data()) != kSBRMasterOK)
        return false;
    master.resize(count + 1);
    record = SBRBandRecord{};
    record.qmfBands = 64;
    return SBRDeriveBandTables(master.data(), count, 0, record) == kSBRTablesOK;
}

TEST(SbrTables, TheFortyFourKilohertzExample)
{
    // SBR rate 44100 (core 22050): k0 = 16 (start index 7), k2 = 64, scale 2
    // with alter: two regions of 10 and 8 bands.
    SBRFrequencyBand band(22050);
    ASSERT_EQ(band.StartBand(7), 16u);
    SBRBandRecord record;
    std::vector<uint8_t> master;
    ASSERT_TRUE(BuildRecord(band, 16, 64, 2, 1, record, master));
    EXPECT_EQ(master.size(), 19u);
    EXPECT_EQ(master[10], 32);
    EXPECT_EQ(record.highCount, 18);
    EXPECT_EQ(record.lowCount, 9);
    for (uint32_t i = 0; i <= 9; ++i)
        EXPECT_EQ(record.lowTable[i], master[2 * i]);
    EXPECT_EQ(SBRNoiseBandCount(16, 64, 2), 4u);
    // One region up to k2 / k0 = 2.245, two above (the boundary itself is
    // no integer pair below 64): 44 / 20 is one geometric series of 14
    // bands, 45 / 20 puts a border at 2 k0 after 12 bands.
    uint32_t count = 0;
    uint8_t table[65];
    ASSERT_EQ(band.MasterTable(20, 44, 1, 0, count, table), kSBRMasterOK);
    EXPECT_EQ(count, 14u);
    EXPECT_EQ(table[12], 39);
    ASSERT_EQ(band.MasterTable(20, 45, 1, 0, count, table), kSBRMasterOK);
    EXPECT_EQ(count, 14u);
    EXPECT_EQ(table[12], 40);
}

TEST(SbrTables, EveryTableMatchesTheDecoders)
{
    // Every header the decoder accepts at every SBR rate the encoder runs
    // at: master, high, low and noise tables equal the decoder's.
    int compared = 0;
    for (uint32_t fs : {96000u, 88200u, 64000u, 48000u, 44100u, 32000u, 24000u, 22050u, 16000u}) {
        SBRFrequencyBand band(fs / 2);
        for (uint32_t start = 0; start < 16; ++start)
            for (uint32_t stop = 0; stop < 16; ++stop)
                for (uint32_t scale = 0; scale < 4; ++scale)
                    for (uint32_t alter = 0; alter < 2; ++alter)
                        for (uint32_t noise = 0; noise < 4; ++noise) {
                            SBRFrequencyTables t;
                            if (DeriveSBRFrequencyTables(band, HeaderWord(start, stop, scale, alter, noise), 2,
                                                         band.MaxBandRange(), t) != 0)
                                continue;
                            SBRBandRecord record;
                            std::vector<uint8_t> master;
                            ASSERT_TRUE(BuildRecord(band, t.k0, t.master[t.numMaster], scale, alter, record, master));
                            ASSERT_EQ(master.size(), t.numMaster + 1u);
                            ASSERT_EQ(record.highCount, t.numHigh);
                            ASSERT_EQ(record.lowCount, t.numLow) << fs << " " << start << " " << stop;
                            for (uint32_t i = 0; i <= t.numHigh; ++i)
                                ASSERT_EQ(record.highTable[i], t.high[i]);
                            for (uint32_t i = 0; i <= t.numLow; ++i)
                                ASSERT_EQ(record.lowTable[i], t.low[i]);
                            uint8_t noiseTable[kNoiseBorders];
                            ASSERT_EQ(SBRNoiseBandTable(record, noise, noiseTable), static_cast<int32_t>(t.numNoise));
                            for (uint32_t i = 0; i <= t.numNoise; ++i)
                                ASSERT_EQ(noiseTable[i], t.noise[i]);
                            ++compared;
                        }
    }
    EXPECT_GT(compared, 10000);
}

TEST(SbrTables, PatchesAreAtMostFiveAndMapToTheLowBand)
{
    int accepted = 0, refused = 0;
    for (uint32_t fs : {96000u, 64000u, 48000u, 44100u, 32000u, 24000u, 22050u, 16000u}) {
        SBRFrequencyBand band(fs / 2);
        for (uint32_t start = 0; start < 16; ++start)
            for (uint32_t stop = 0; stop < 14; ++stop)
                for (uint32_t scale = 0; scale < 4; ++scale) {
                    const uint32_t k0 = band.StartBand(start), k2 = band.StopBand(stop);
                    if (k2 <= k0 || k2 - k0 > band.MaxBandRange())
                        continue;
                    SBRBandRecord record;
                    std::vector<uint8_t> master;
                    if (!BuildRecord(band, k0, k2, scale, 1, record, master))
                        continue;
                    const uint32_t n = static_cast<uint32_t>(master.size() - 1);
                    SBRPatchRecord all[64];
                    uint32_t end = 0;
                    const int32_t built = band.BuildPatches(k0, k2, 0, master.data(), n, all, 64, end);
                    const int32_t r = SBRCountPatches(band, master.data(), n, k2, record);
                    if (built + 1 > static_cast<int32_t>(SBREnc::kSBRMaxPatches)) {
                        // A sixth patch is a configuration failure, not a
                        // record written past the five the syntax allows.
                        EXPECT_EQ(r, kSBRTablesTooManyPatches);
                        EXPECT_EQ(record.patchCount, 0);
                        ++refused;
                        continue;
                    }
                    ASSERT_GE(r, 1) << fs << " " << start << " " << stop << " " << scale;
                    ASSERT_EQ(r, built + 1);
                    ++accepted;
                    // Every regenerated band comes from below k0, each patch
                    // keeps its bands in order and the patches tile k0 up to
                    // the end band.
                    int16_t map[SBREnc::kSBRMaxQmfBands];
                    SBRSourceBandMap(record, map);
                    for (uint32_t k = 0; k < k0; ++k)
                        ASSERT_EQ(map[k], static_cast<int16_t>(k));
                    for (uint32_t k = k0; k < end; ++k) {
                        ASSERT_GE(map[k], 1) << k;
                        ASSERT_LT(map[k], static_cast<int16_t>(k0)) << k;
                    }
                    for (uint32_t k = end; k < SBREnc::kSBRMaxQmfBands; ++k)
                        ASSERT_EQ(map[k], -1);
                }
    }
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 0);
}

TEST(SbrTables, ConfigurationFailures)
{
    SBRFrequencyBand band(22050);
    SBRBandRecord record{};
    // A master table whose one band lies beyond the source range: no pass
    // forms a patch, and the construction stops with a failure.
    const uint8_t gap[2] = {8, 40};
    EXPECT_EQ(SBRCountPatches(band, gap, 1, 40, record), kSBRTablesNoPatch);
    EXPECT_EQ(record.patchCount, 0);
    // An SBR rate below 16000 Hz has no patches.
    SBRFrequencyBand low(7350);
    const uint8_t master[] = {8, 10, 12, 14, 16, 18, 20, 22, 24};
    EXPECT_EQ(SBRCountPatches(low, master, 8, 24, record), kSBRTablesNoPatch);
    // Six noise bands (bs_noise_bands 2 over three octaves) are refused.
    ASSERT_EQ(SBRDeriveBandTables(master, 8, 0, record), kSBRTablesOK);
    record.lowTable[record.lowCount] = 64;
    uint8_t noise[kNoiseBorders];
    EXPECT_EQ(SBRNoiseBandCount(8, 64, 2), 6u);
    EXPECT_EQ(SBRNoiseBandTable(record, 2, noise), kSBRTablesTooManyNoiseBands);
    EXPECT_EQ(SBRNoiseBandTable(record, 0, noise), 1);
    // A crossover past the master table and tables wider than 48 bands.
    EXPECT_EQ(SBRDeriveBandTables(master, 8, 8, record), kSBRTablesBadMaster);
    uint8_t wide[50];
    for (int i = 0; i < 50; ++i)
        wide[i] = static_cast<uint8_t>(10 + i);
    EXPECT_EQ(SBRDeriveBandTables(wide, 49, 0, record), kSBRTablesBadMaster);
    EXPECT_EQ(SBRDeriveBandTables(wide, 48, 0, record), kSBRTablesOK);
}

} // namespace
