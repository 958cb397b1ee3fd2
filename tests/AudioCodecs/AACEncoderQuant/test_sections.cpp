// Sections and the channel bit count against the section, scale-factor and
// spectral syntax counted here with the test coder.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_sect.h"
#include "QuantTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <random>

using namespace aacquant_test;

namespace {

// Bands lie group after group, so band b of group g has index g * sfbPerGroup + b, and the bands
// from maxSfb upward keep their slot in each group without being coded. The defaults describe a
// long block of one group with an all-zero spectrum.
struct Frame {
    int32_t blockType = 0;
    int32_t numGroups = 1;
    int32_t sfbPerGroup = 0;
    int32_t maxSfb = 0;
    std::vector<int32_t> spectrum = std::vector<int32_t>(1024, 0);
    std::vector<PamBandInfo> bands = std::vector<PamBandInfo>(120);
    std::vector<int32_t> offsets = std::vector<int32_t>(120, 0);
};

// Section length field: 5 bits with escape 31 (long), 3 bits with escape 7.
int32_t SyntaxSideBits(int32_t blockType, int32_t n)
{
    // A section costs 4 bits for the codebook and one length field per full escape plus a closing
    // one. A length that is an exact multiple still needs the closing field: 31 long bands give 4
    // + 5 * 2 = 14 bits, 30 give 9.
    const int32_t escape = blockType == 2 ? 7 : 31, width = blockType == 2 ? 3 : 5;
    return 4 + width * (n / escape + 1);
}

// Joins the lines of the section's bands in band order. startBand counts across groups, so it
// indexes bands directly.
std::vector<int32_t> SectionLines(const Frame& f, const SectionInfo& s)
{
    std::vector<int32_t> v;
    for (int32_t b = s.startBand; b < s.startBand + s.numBands; ++b) {
        v.insert(v.end(), f.spectrum.begin() + f.bands[size_t(b)].start,
                 f.spectrum.begin() + f.bands[size_t(b)].start + f.bands[size_t(b)].width);
    }
    return v;
}

int32_t BestCoderBits(const std::vector<int32_t>& v)
{
    // K marks lines that a codebook cannot code. Codebook 0 sends no bits and fits all-zero lines
    // alone, so other input starts at K and relies on codebooks 1 to 11.
    int32_t best = LargestMagnitudeOf(v) == 0 ? 0 : K;
    for (unsigned cb = 1; cb <= 11; ++cb) {
        best = std::min(best, CoderBits(cb, v));
    }
    return best;
}

Frame RandomFrame(std::mt19937& rng, bool isShort)
{
    Frame f;
    f.blockType = isShort ? 2 : 0;
    f.numGroups = isShort ? int32_t(1 + rng() % 4) : 1;
    f.sfbPerGroup = isShort ? 14 : 49;
    // The range includes 0, an empty frame, and sfbPerGroup, where the last coded band of a group
    // touches the first band of the next.
    f.maxSfb = int32_t(rng() % uint32_t(f.sfbPerGroup + 1));
    // The line count runs on over all groups and over the bands above maxSfb too. The widest cases
    // are 49 * 20 = 980 long and 4 * 14 * 16 = 896 short lines, both within the 1024 of the
    // spectrum.
    int32_t line = 0;
    for (int32_t g = 0; g < f.numGroups; ++g) {
        for (int32_t b = 0; b < f.sfbPerGroup; ++b) {
            const int32_t i = g * f.sfbPerGroup + b;
            // Widths are multiples of 4, because AAC codebooks take lines in fours or in pairs and
            // a band must hold whole tuples.
            const int32_t width = isShort ? 4 * int32_t(1 + rng() % 4) : 4 * int32_t(1 + rng() % 5);
            PamBandInfo& band = f.bands[size_t(i)];
            band.start = line;
            band.width = width;
            const uint32_t cls = rng() % 6;
            // The limits spread the bands over the codebook ranges, from all zero through small
            // magnitudes up to 300, which needs the escape codes of codebook 11.
            const int32_t top = cls == 0 ? 0 : cls == 1 ? 1 : cls == 2 ? 2 : cls == 3 ? 6 : cls == 4 ? 14 : 300;
            int32_t peak = 0, best = -1;
            for (int32_t k = 0; k < width; ++k) {
                int32_t v = top == 0 ? 0 : int32_t(rng() % uint32_t(top + 1));
                v = (rng() & 1) ? -v : v;
                f.spectrum[size_t(line + k)] = v;
                if (std::abs(v) > best) {
                    best = std::abs(v);
                    peak = k;
                }
            }
            band.peak = peak;
            line += width;
            // Offsets of 0 to 19 keep each delta within -19 to 19, so the test can index the
            // scale-factor table without a range check.
            f.offsets[size_t(i)] = int32_t(rng() % 20);
        }
    }
    return f;
}

} // namespace

TEST(AACSections, CountMatchesTheSyntaxAndMergesAreLocallyOptimal)
{
    std::mt19937 rng(221);
    std::unique_ptr<SectionData> r(new SectionData());
    for (int trial = 0; trial < 400; ++trial) {
        // Each third trial is a short block, which brings in several groups and the 3-bit length
        // field.
        const Frame f = RandomFrame(rng, trial % 3 == 2);
        *r = SectionData{};
        // The two null arrays are the intensity positions and the stereo selection, so each band
        // here is a normal one.
        const int32_t total =
            CountChannelBits(f.spectrum.data(), f.offsets.data(), nullptr, nullptr, f.blockType,
                             f.sfbPerGroup * f.numGroups, f.maxSfb, f.numGroups, f.bands.data(), r.get());
        int64_t side = 0, spectral = 0, sf = 0;
        bool first = true;
        int32_t previous = 0;
        int32_t covered = 0;
        for (int32_t s = 0; s < r->numSections; ++s) {
            const SectionInfo& e = r->entries[s];
            covered += e.numBands;
            side += SyntaxSideBits(f.blockType, e.numBands);
            EXPECT_EQ(e.sideBits, SyntaxSideBits(f.blockType, e.numBands));
            const std::vector<int32_t> lines = SectionLines(f, e);
            // Codebook 0 on lines that are not all zero gives K, and so does a codebook too small
            // for its lines. The assertion below then stops before K can enter the sums.
            const int32_t bits = e.codebook == 0 ? (LargestMagnitudeOf(lines) == 0 ? 0 : K)
                                                 : CoderBits(unsigned(e.codebook), lines);
            ASSERT_NE(bits, K);
            EXPECT_EQ(e.bits, bits);
            spectral += bits;
            // Bands in codebook 0 send no scale factor and leave previous untouched, so the next
            // delta reaches back over them to the last coded band.
            if (e.codebook != 0) {
                for (int32_t b = e.startBand; b < e.startBand + e.numBands; ++b) {
                    // The first coded band of the frame is its own reference, which makes its
                    // delta 0 whatever its offset. The flag is not set again at a new group, so
                    // the chain runs across groups.
                    if (first) {
                        previous = f.offsets[size_t(b)];
                        first = false;
                    }
                    // The delta is the previous offset minus the current one, and 60 moves it to a
                    // table index. Offsets 5 and then 12 give -7 and index 53.
                    const int32_t d = previous - f.offsets[size_t(b)];
                    sf += GetAACCodebookData(0)->lengths[d + 60];
                    previous = f.offsets[size_t(b)];
                }
            }
            // No neighbour in the same group merges at a positive gain.
            if (s + 1 < r->numSections) {
                const SectionInfo& n = r->entries[s + 1];
                // Consecutive band numbers are not enough, since sections may not cross a group.
                // With 14 bands per group, bands 13 and 14 are adjacent but fall in groups 0 and
                // 1.
                if (n.startBand == e.startBand + e.numBands && (e.startBand / f.sfbPerGroup) ==
                                                                   (n.startBand / f.sfbPerGroup)) {
                    std::vector<int32_t> both = lines;
                    const std::vector<int32_t> more = SectionLines(f, n);
                    both.insert(both.end(), more.begin(), more.end());
                    // A merged pair pays for one section header but needs a single codebook for
                    // both parts, so it is priced with the best codebook for the joined lines.
                    // Equal cost is accepted.
                    const int32_t merged =
                        SyntaxSideBits(f.blockType, e.numBands + n.numBands) + BestCoderBits(both);
                    EXPECT_GE(merged, e.sideBits + e.bits + n.sideBits + n.bits) << trial << " " << s;
                }
            }
        }
        EXPECT_EQ(covered, f.maxSfb * f.numGroups);
        EXPECT_EQ(r->sideBits, side);
        EXPECT_EQ(r->spectralBits, spectral);
        EXPECT_EQ(r->sfBits, sf);
        EXPECT_EQ(total, side + spectral + sf);

        // One section per band by the search is never cheaper.
        std::vector<int32_t> sfbOffset(120), sfbWidth(120), sfbPeak(120);
        // The quick builder takes starts, widths and peaks as separate arrays, so the band records
        // are split up here.
        for (int i = 0; i < 120; ++i) {
            sfbOffset[size_t(i)] = f.bands[size_t(i)].start;
            sfbWidth[size_t(i)] = f.bands[size_t(i)].width;
            sfbPeak[size_t(i)] = f.bands[size_t(i)].peak;
        }
        std::unique_ptr<SectionData> q(new SectionData());
        BuildQuickSections(GetHuffmanBitTable(), f.spectrum.data(), nullptr, nullptr, f.blockType,
                           f.sfbPerGroup * f.numGroups, f.maxSfb, f.numGroups, sfbOffset.data(), sfbWidth.data(),
                           sfbPeak.data(), q.get(), 1, 1);
        // Scale-factor bits stay out of the comparison, which covers just what the choice of
        // sections is priced on here. The sums are widened before adding.
        EXPECT_LE(int64_t(r->sideBits) + r->spectralBits, int64_t(q->sideBits) + q->spectralBits);
    }
}

TEST(AACSections, SideBitsAndIntensity)
{
    SectionData r{};
    // Each triple is block type, band count and expected bits. The counts sit on both sides of the
    // escape value, and type 1 uses the long field: 52 bands need two fields, 4 + 5 * 2 = 14.
    for (const auto& c : std::vector<std::array<int32_t, 3>>{{0, 31, 14}, {0, 30, 9}, {2, 7, 10}, {2, 6, 7},
                                                             {1, 52, 14}, {2, 15, 13}}) {
        EXPECT_EQ(SectionSideBits(&r, c[0], c[1]), c[2]);
    }
    // Bands 0-1 intensity (same codebook), band 2 normal zeros, band 3 intensity.
    Frame f;
    f.sfbPerGroup = 4;
    f.maxSfb = 4;
    for (int b = 0; b < 4; ++b) {
        f.bands[size_t(b)].start = 4 * b;
        f.bands[size_t(b)].width = 4;
    }
    // INT32_MIN marks a band without an intensity position. Bands 0, 1 and 3 get one below, and
    // band 2 keeps the marker.
    std::vector<int32_t> pos(120, INT32_MIN), sel(120, 1);
    pos[0] = 3;
    pos[1] = 5;
    pos[3] = -2;
    f.offsets[2] = 7; // the first coded band: delta 0 whatever its offset
    f.spectrum[9] = 1;
    f.bands[2].peak = 1;
    std::unique_ptr<SectionData> rec(new SectionData());
    const int32_t total = CountChannelBits(f.spectrum.data(), f.offsets.data(), pos.data(), sel.data(), 0, 4, 4, 1,
                                           f.bands.data(), rec.get());
    ASSERT_EQ(rec->numSections, 3);
    EXPECT_EQ(rec->entries[0].codebook, 14);
    EXPECT_EQ(rec->entries[0].numBands, 2);
    EXPECT_NE(rec->entries[1].codebook, 14);
    EXPECT_EQ(rec->entries[2].codebook, 14);
    const uint8_t* L = GetAACCodebookData(0)->lengths;
    // Intensity positions form their own delta chain that starts from 0 and takes current minus
    // previous: 3 - 0, 5 - 3 and -2 - 5 = -7. Band 2 does not interrupt it.
    EXPECT_EQ(rec->isBits, L[60 + 3] + L[60 + 2] + L[60 - 7]);
    EXPECT_EQ(rec->sfBits, 1);
    EXPECT_EQ(total, rec->isBits + rec->sfBits + rec->spectralBits + rec->sideBits);
}

TEST(AACSections, UnencodableDeltasCostMoreThanAnyFrame)
{
    EXPECT_EQ(ScaleFactorDeltaBits(0), 1);
    // The table covers deltas from -60 to 60. Anything outside costs 1 << 30, more than a real
    // frame can reach, so a search comparing totals rejects it.
    EXPECT_EQ(ScaleFactorDeltaBits(61), 1 << 30);
    EXPECT_EQ(ScaleFactorDeltaBits(-200), 1 << 30);
    Frame f;
    f.sfbPerGroup = 3;
    f.maxSfb = 3;
    for (int b = 0; b < 3; ++b) {
        f.bands[size_t(b)].start = 4 * b;
        f.bands[size_t(b)].width = 4;
        // One non-zero line at the band's start gives each band a scale factor and agrees with the
        // default peak of 0.
        f.spectrum[size_t(4 * b)] = 1;
    }
    f.offsets[0] = 0;
    // The deltas are -150 and 150. Two costs of 1 << 30 add up to 1 << 31, one more than int32_t
    // holds, so the sum has to saturate at INT32_MAX.
    f.offsets[1] = 150; // two deltas beyond the table
    f.offsets[2] = 0;
    std::unique_ptr<SectionData> rec(new SectionData());
    const int32_t total = CountChannelBits(f.spectrum.data(), f.offsets.data(), nullptr, nullptr, 0, 3, 3, 1,
                                           f.bands.data(), rec.get());
    EXPECT_EQ(rec->sfBits, INT32_MAX);
    // The total stays saturated although side and spectral bits come on top of the scale-factor
    // bits.
    EXPECT_EQ(total, INT32_MAX);
}

TEST(AACSections, QuickSectionsWithoutTheOneBandFlag)
{
    std::vector<int32_t> quant(1024, 0), off(120, 4), width(120, 4), peak(120, 0);
    for (int i = 0; i < 120; ++i) {
        off[size_t(i)] = 4 * i;
    }
    std::unique_ptr<SectionData> rec(new SectionData());
    // Seven bands are fewer than one section of 8, so the call returns 0 bits and no sections when
    // the last argument is 0.
    EXPECT_EQ(BuildQuickSections(GetHuffmanBitTable(), quant.data(), nullptr, nullptr, 0, 49, 7, 1, off.data(),
                                 width.data(), peak.data(), rec.get(), 1, 0),
              0);
    EXPECT_EQ(rec->numSections, 0);
    // 16 bands, long block: two sections of 8 bands, 9 side bits each.
    quant[5] = 1;
    peak[1] = 1; // the largest magnitude is read at the peak lines
    const int32_t total = BuildQuickSections(GetHuffmanBitTable(), quant.data(), nullptr, nullptr, 0, 49, 16, 1,
                                             off.data(), width.data(), peak.data(), rec.get(), 1, 0);
    EXPECT_EQ(rec->numSections, 2);
    EXPECT_EQ(rec->sideBits, 18);
    EXPECT_EQ(rec->entries[1].codebook, 0);
    // Eight bands of 4 lines make the 32 lines of the first section. Its largest magnitude is 1,
    // so codebooks 1 and 2 are the candidates.
    std::vector<int32_t> first(quant.begin(), quant.begin() + 32);
    EXPECT_EQ(rec->entries[0].bits, std::min(CoderBits(1, first), CoderBits(2, first)));
    EXPECT_EQ(total, 18 + rec->entries[0].bits);
}

// The greedy merge against the optimum section partition of each window
// group (dynamic programming over section ends and codebooks, with the
// test coder's bit counts): the optimum is never above the merge, and the
// gap is printed for docs/aac-encoder-bench.md. Frames: the random ones
// above, and spectra that decay with frequency like coded music (Laplacian
// lines whose scale falls by 40 dB over the bands).
TEST(AACSections, MergeAgainstTheOptimumPartition)
{
    std::mt19937 rng(2221);
    std::unique_ptr<SectionData> r(new SectionData());
    for (int kind = 0; kind < 2; ++kind) {
        double gapSum = 0.0, gapMax = 0.0;
        int64_t greedyTotal = 0, optimumTotal = 0;
        int frames = 0;
        for (int trial = 0; trial < 300; ++trial) {
            Frame f = RandomFrame(rng, trial % 3 == 2);
            if (kind == 1) {
                std::exponential_distribution<double> e(1.0);
                const int32_t bands = f.sfbPerGroup * f.numGroups;
                for (int32_t i = 0; i < bands; ++i) {
                    // The band number within the group sets the scale, so the decay restarts in
                    // each group of a short block.
                    const int32_t b = i % f.sfbPerGroup;
                    // The scale falls from 12 in band 0 to about 0.13 in band 48 of a long block.
                    // Truncation to int then leaves the high bands mostly zero, as a draw above
                    // 7.5 is needed there to reach 1.
                    const double scale = 12.0 * std::pow(10.0, -2.0 * b / f.sfbPerGroup);
                    // The spectrum is overwritten, so the peak stored by RandomFrame no longer
                    // applies and is found again.
                    int32_t best = -1;
                    for (int32_t k = 0; k < f.bands[size_t(i)].width; ++k) {
                        const int32_t v = int32_t(e(rng) * scale);
                        f.spectrum[size_t(f.bands[size_t(i)].start + k)] = (rng() & 1) ? -v : v;
                        if (v > best) {
                            best = v;
                            f.bands[size_t(i)].peak = k;
                        }
                    }
                }
            }
            // Without coded bands there are no sections to compare, and the frame stays out of the
            // averages.
            if (f.maxSfb == 0)
                continue;
            *r = SectionData{};
            CountChannelBits(f.spectrum.data(), f.offsets.data(), nullptr, nullptr, f.blockType,
                             f.sfbPerGroup * f.numGroups, f.maxSfb, f.numGroups, f.bands.data(), r.get());
            const int64_t greedy = int64_t(r->sideBits) + r->spectralBits;
            int64_t optimum = 0;
            // Sections end at group borders, so each group is solved alone and the optima add up.
            for (int32_t g = 0; g < f.numGroups; ++g) {
                const int32_t n = f.maxSfb;
                // cost[b][cb]: the band's spectral bits with codebook cb.
                std::vector<std::array<int64_t, 12>> cost(static_cast<size_t>(n));
                for (int32_t b = 0; b < n; ++b) {
                    // A section of one band lets SectionLines fetch the lines of that band.
                    SectionInfo one{};
                    one.startBand = g * f.sfbPerGroup + b;
                    one.numBands = 1;
                    const std::vector<int32_t> lines = SectionLines(f, one);
                    cost[size_t(b)][0] = LargestMagnitudeOf(lines) == 0 ? 0 : K;
                    for (unsigned cb = 1; cb <= 11; ++cb)
                        cost[size_t(b)][cb] = CoderBits(cb, lines);
                }
                // best[j] is the lowest cost of the first j bands. The quarter of INT64_MAX leaves
                // room to add a run and its side bits to an unreached entry without overflow.
                std::vector<int64_t> best(size_t(n) + 1, INT64_MAX / 4);
                best[0] = 0;
                for (int32_t j = 1; j <= n; ++j)
                    for (unsigned cb = 0; cb <= 11; ++cb) {
                        int64_t run = 0;
                        // The last section covers bands i to j - 1 in one codebook. Walking i
                        // downward extends it a band at a time, so run grows by one cost per step,
                        // and best[i] is already final because i is less than j.
                        for (int32_t i = j - 1; i >= 0; --i) {
                            run += cost[size_t(i)][cb];
                            // Once a band in the run cannot use this codebook, a longer run
                            // contains that band too, so the walk can stop.
                            if (run >= K)
                                break;
                            best[size_t(j)] = std::min(best[size_t(j)],
                                                       best[size_t(i)] + SyntaxSideBits(f.blockType, j - i) + run);
                        }
                    }
                optimum += best[size_t(n)];
            }
            EXPECT_LE(optimum, greedy) << kind << " " << trial;
            const double gap = 100.0 * double(greedy - optimum) / double(std::max<int64_t>(optimum, 1));
            EXPECT_LT(gap, 5.0) << kind << " " << trial;
            gapSum += gap;
            gapMax = std::max(gapMax, gap);
            greedyTotal += greedy;
            optimumTotal += optimum;
            ++frames;
        }
        // The first figure compares summed bits, so large frames weigh more. The mean gives each
        // counted frame the same weight.
        std::printf("%s frames: merge %.2f %% above the optimum over all (mean %.2f %%, worst %.2f %%), %d frames\n",
                    kind == 0 ? "random" : "decaying",
                    100.0 * double(greedyTotal - optimumTotal) / double(std::max<int64_t>(optimumTotal, 1)),
                    gapSum / std::max(frames, 1), gapMax, frames);
    }
}
