// Section building and channel bit count.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_sect.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACCodebooks.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace {

constexpr int32_t K = kInvalidCodebookBits;
constexpr int32_t kUnencodableDelta = 1 << 30;

inline int32_t AddCapped(int32_t a, int32_t b)
{
    return int32_t(std::min<int64_t>(int64_t(a) + b, K));
}

inline int32_t SaturateTotal(int64_t v)
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(v, 0), INT32_MAX));
}

inline bool IsIntensity(int32_t codebook)
{
    return codebook == 14 || codebook == 15;
}

// The frame's shape kept inside the 120 entries.
struct Shape {
    int32_t sfbPerGroup;
    int32_t maxSfb;
    int32_t numGroups;
};

Shape MakeShape(int32_t numSfb, int32_t maxSfb, int32_t numGroups)
{
    Shape s;
    s.numGroups = std::min(std::max(numGroups, int32_t(1)), int32_t(8));
    s.sfbPerGroup = std::min(std::max(numSfb, int32_t(0)) / s.numGroups, kPamMaxBands / s.numGroups);
    s.maxSfb = std::min(std::max(maxSfb, int32_t(0)), s.sfbPerGroup);
    return s;
}

// Scale-factor and intensity bits over the sections in order.
void CountScaleFactorBits(SectionData* r, const int32_t* offsets, const int32_t* isPosition, bool firstDeltaZero,
                          int32_t firstOffset)
{
    int64_t sfBits = 0, isBits = 0;
    int64_t previousPosition = 0;
    int64_t previousOffset = firstOffset;
    bool first = firstDeltaZero;
    const int32_t count = std::min(std::max(r->numSections, int32_t(0)), kPamMaxBands);
    for (int32_t s = 0; s < count; ++s) {
        const SectionInfo& e = r->entries[s];
        if (e.codebook == 0) {
            continue;
        }
        const int32_t end = std::min(e.startBand + std::max(e.numBands, int32_t(0)), kPamMaxBands);
        for (int32_t b = std::max(e.startBand, int32_t(0)); b < end; ++b) {
            if (IsIntensity(e.codebook)) {
                const int64_t p = isPosition != nullptr ? isPosition[b] : 0;
                isBits += ScaleFactorDeltaBits(p - previousPosition);
                previousPosition = p;
            } else {
                if (first) {
                    previousOffset = offsets[b];
                    first = false;
                }
                sfBits += ScaleFactorDeltaBits(previousOffset - offsets[b]);
                previousOffset = offsets[b];
            }
        }
    }
    r->sfBits = SaturateTotal(sfBits);
    r->isBits = SaturateTotal(isBits);
}

int32_t Total(const SectionData* r)
{
    return SaturateTotal(int64_t(r->isBits) + r->sfBits + r->spectralBits + r->sideBits);
}

} // namespace

int32_t ScaleFactorDeltaBits(int64_t delta)
{
    if (delta < -60 || delta > 60) {
        return kUnencodableDelta;
    }
    return GetAACCodebookData(0)->lengths[delta + 60];
}

int32_t SectionSideBits(const SectionData* record, int32_t blockType, int32_t n)
{
    const bool isShort = blockType == 2;
    const int32_t* table = isShort ? record->shortSideInfo : record->longSideInfo;
    const int32_t size = isShort ? 16 : 53;
    const int32_t k = std::min(std::max(n, int32_t(0)), size - 1);
    if (table != nullptr) {
        return table[k];
    }
    // The escaped length fields: 5 bits (escape 31) or 3 bits (escape 7).
    return isShort ? 4 + 3 * ((k + 7) / 7) : 4 + 5 * ((k + 31) / 31);
}

void SectionMergeGain(SectionData* record, const int32_t* sideTable, int32_t sideTableSize, SectionMerge* merges,
                      int32_t a, int32_t b)
{
    const SectionInfo& x = record->entries[a];
    const SectionInfo& y = record->entries[b];
    const int32_t n = std::min(x.numBands + y.numBands, sideTableSize - 1);
    const int32_t side = sideTable[n];
    int32_t best = 100000, codebook = 0;
    for (int32_t cb = 0; cb < 12; ++cb) {
        const int32_t c = AddCapped(x.cbBits[cb], y.cbBits[cb]);
        if (c < best) {
            best = c;
            codebook = cb;
        }
    }
    const int64_t gain = int64_t(x.sideBits) + x.bits + y.sideBits + y.bits - side - best;
    merges[a].gain = int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, gain)));
    if (gain > 0) {
        merges[a].codebook = codebook;
        merges[a].sideBits = side;
        merges[a].spectralBits = best;
    }
}

void MergeSections(SectionData* r, int32_t blockType)
{
    const bool isShort = blockType == 2;
    int32_t localSide[53];
    for (int32_t n = 0; n < 53; ++n) {
        localSide[n] = SectionSideBits(r, blockType, n);
    }
    const int32_t sideSize = isShort ? 16 : 53;
    const Shape shape = MakeShape(r->sfbPerGroup * r->numGroups, r->maxSfb, r->numGroups);
    r->numSections = shape.maxSfb * shape.numGroups;
    r->sideBits = r->spectralBits = 0;
    if (shape.maxSfb == 0) {
        return;
    }
    for (int32_t g = 0; g < shape.numGroups; ++g) {
        const int32_t begin = g * shape.sfbPerGroup, end = begin + shape.maxSfb;
        for (int32_t i = begin; i < end; ++i) {
            SectionInfo& e = r->entries[i];
            e.startBand = i;
            e.numBands = 1;
            if (e.bits == K && !IsIntensity(e.codebook)) {
                int32_t best = e.cbBits[0], cb = 0;
                for (int32_t k = 1; k < 12; ++k) {
                    if (e.cbBits[k] < best) {
                        best = e.cbBits[k];
                        cb = k;
                    }
                }
                e.bits = best;
                e.codebook = cb;
            }
        }
        // Runs of one codebook.
        int32_t cur = begin;
        for (int32_t j = begin + 1; j < end; ++j) {
            SectionInfo& c = r->entries[cur];
            const SectionInfo& e = r->entries[j];
            if (e.codebook == c.codebook) {
                c.numBands += 1;
                c.bits = AddCapped(c.bits, e.bits);
                for (int32_t k = 0; k < 12; ++k) {
                    c.cbBits[k] = AddCapped(c.cbBits[k], e.cbBits[k]);
                }
                r->numSections -= 1;
            } else {
                c.sideBits = localSide[std::min(c.numBands, sideSize - 1)];
                cur = j;
            }
        }
        r->entries[cur].sideBits = localSide[std::min(r->entries[cur].numBands, sideSize - 1)];
        // Greedy merging by the largest saving.
        auto next = [&](int32_t s) { return s + r->entries[s].numBands; };
        for (int32_t s = begin; next(s) < end; s = next(s)) {
            SectionMergeGain(r, localSide, sideSize, r->merges, s, next(s));
        }
        for (;;) {
            int32_t bestSection = -1, bestGain = 0, previousOfBest = -1;
            for (int32_t s = begin, prev = -1; next(s) < end; prev = s, s = next(s)) {
                if (r->merges[s].gain > bestGain) {
                    bestGain = r->merges[s].gain;
                    bestSection = s;
                    previousOfBest = prev;
                }
            }
            if (bestSection < 0) {
                break;
            }
            SectionInfo& a = r->entries[bestSection];
            const SectionInfo& b = r->entries[next(bestSection)];
            for (int32_t k = 0; k < 12; ++k) {
                a.cbBits[k] = AddCapped(a.cbBits[k], b.cbBits[k]);
            }
            a.numBands += b.numBands;
            a.codebook = r->merges[bestSection].codebook;
            a.sideBits = r->merges[bestSection].sideBits;
            a.bits = r->merges[bestSection].spectralBits;
            r->numSections -= 1;
            if (previousOfBest >= 0) {
                SectionMergeGain(r, localSide, sideSize, r->merges, previousOfBest, bestSection);
            }
            if (next(bestSection) < end) {
                SectionMergeGain(r, localSide, sideSize, r->merges, bestSection, next(bestSection));
            }
        }
    }
    // Compact every group's sections to the front of the list.
    int32_t out = 0;
    int64_t side = 0, spectral = 0;
    for (int32_t g = 0; g < shape.numGroups; ++g) {
        const int32_t begin = g * shape.sfbPerGroup, end = begin + shape.maxSfb;
        for (int32_t s = begin; s < end;) {
            const int32_t n = r->entries[s].numBands;
            if (out != s) {
                r->entries[out] = r->entries[s];
            }
            side += r->entries[out].sideBits;
            spectral += r->entries[out].bits;
            ++out;
            s += std::max(n, int32_t(1));
        }
    }
    r->numSections = out;
    r->sideBits = SaturateTotal(side);
    r->spectralBits = SaturateTotal(spectral);
}

int32_t CountChannelBits(const int32_t* spectrum, const int32_t* offsets, const int32_t* isPosition,
                         const int32_t* isCodebookSel, int32_t blockType, int32_t numSfb, int32_t maxSfb,
                         int32_t numGroups, const PamBandInfo* bands, SectionData* r)
{
    const Shape shape = MakeShape(numSfb, maxSfb, numGroups);
    r->blockType = blockType;
    r->sfbPerGroup = shape.sfbPerGroup;
    r->maxSfb = shape.maxSfb;
    r->numGroups = shape.numGroups;
    for (int32_t g = 0; g < shape.numGroups; ++g) {
        for (int32_t b = 0; b < shape.maxSfb; ++b) {
            const int32_t i = g * shape.sfbPerGroup + b;
            SectionInfo& e = r->entries[i];
            e.startBand = i;
            e.numBands = 1;
            e.sideBits = 0;
            if (isPosition == nullptr || isPosition[i] == INT32_MIN) {
                e.bits = K;
                e.codebook = 0;
                const int32_t start = std::min(std::max(bands[i].start, int32_t(0)), kPamMaxLines);
                const int32_t width = std::min(std::max(bands[i].width, int32_t(0)), kPamMaxLines - start);
                const int32_t peak = bands[i].peak;
                const int32_t m = peak >= 0 && peak < width ? std::abs(spectrum[start + peak]) : 0;
                CountBandCodebookBits(spectrum + start, width, m, e.cbBits);
            } else {
                e.bits = 0;
                e.codebook = isCodebookSel != nullptr && isCodebookSel[i] == 1 ? 14 : 15;
                for (int32_t k = 0; k < 12; ++k) {
                    e.cbBits[k] = K;
                }
            }
        }
    }
    MergeSections(r, blockType);
    if (offsets != nullptr) {
        CountScaleFactorBits(r, offsets, isPosition, true, 0);
    }
    return Total(r);
}

int32_t BuildQuickSections(const int32_t* table, const int32_t* quant, const int32_t* offsets,
                           const int32_t* isPosition, int32_t blockType, int32_t numSfb, int32_t maxSfb,
                           int32_t numGroups, const int32_t* sfbOffset, const int32_t* sfbWidth,
                           const int32_t* sfbPeak, SectionData* record, int32_t useRecord, int32_t oneBandPerSection)
{
    std::unique_ptr<SectionData> own;
    SectionData* r = record;
    if (r == nullptr || useRecord == 0) {
        own.reset(new SectionData());
        r = own.get();
    }
    const Shape shape = MakeShape(numSfb, maxSfb, numGroups);
    const bool isShort = blockType == 2;
    int32_t sections = oneBandPerSection != 0 ? shape.maxSfb
                                              : (isShort ? int32_t(0.33f * float(shape.maxSfb)) : shape.maxSfb / 8);
    sections = std::min(sections, shape.maxSfb);
    r->blockType = blockType;
    r->sfbPerGroup = shape.sfbPerGroup;
    r->maxSfb = shape.maxSfb;
    r->numGroups = shape.numGroups;
    r->numSections = sections * shape.numGroups;
    r->sideBits = r->spectralBits = r->sfBits = r->isBits = 0;
    if (sections <= 0) {
        r->numSections = 0;
        return 0;
    }
    const int32_t width = shape.maxSfb / sections;
    int64_t side = 0, spectral = 0;
    int32_t out = 0;
    for (int32_t g = 0; g < shape.numGroups; ++g) {
        for (int32_t k = 0; k < sections; ++k) {
            SectionInfo& e = r->entries[out++];
            e.startBand = g * shape.sfbPerGroup + k * width;
            e.numBands = k + 1 < sections ? width : shape.maxSfb - (sections - 1) * width;
            e.sideBits = isShort ? 7 : 9;
            e.bits = INT32_MAX;
            e.codebook = 0;
            int32_t lines = 0, m = 0;
            const int32_t first = std::min(std::max(sfbOffset[e.startBand], int32_t(0)), kPamMaxLines);
            for (int32_t b = e.startBand; b < e.startBand + e.numBands; ++b) {
                lines += std::max(sfbWidth[b], int32_t(0));
                const int64_t at = int64_t(sfbOffset[b]) + sfbPeak[b];
                if (at >= 0 && at < kPamMaxLines) {
                    m = std::max(m, std::abs(quant[at]));
                }
            }
            lines = std::min(lines, kPamMaxLines - first);
            if (useRecord != 0) {
                FindBestCodebookSigned(table, quant + first, lines, m, &e.bits, &e.codebook);
            } else {
                FindBestCodebook(table, quant + first, lines, m, &e.bits, &e.codebook);
            }
            side += e.sideBits;
            spectral += e.bits;
        }
    }
    r->sideBits = SaturateTotal(side);
    r->spectralBits = SaturateTotal(spectral);
    if (offsets != nullptr) {
        CountScaleFactorBits(r, offsets, isPosition, false, offsets[0]);
    }
    return Total(r);
}
