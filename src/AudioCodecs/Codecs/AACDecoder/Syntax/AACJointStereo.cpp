// ms_mask reading, mid/side, intensity stereo and noise substitution.
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACJointStereo.h"

#include <emmintrin.h>

#include <cfloat>
#include <cmath>

namespace {

constexpr uint32_t kLcgMultiplier = 1664525u;
constexpr uint32_t kLcgIncrement = 1013904223u;

inline uint32_t LcgStep(uint32_t x) { return kLcgMultiplier * x + kLcgIncrement; }

struct PnsScaleTable {
    float values[32];
    PnsScaleTable()
    {
        for (int k = 0; k < 32; ++k)
            values[k] = static_cast<float>(4e-10 / std::sqrt(double(k + 1)));
    }
};

const PnsScaleTable kPnsScales;

// The length of the run of equal bits at the top of a word (a word whose
// bits are all equal gives 64).
inline unsigned RunLength(uint64_t word)
{
    const uint64_t x = (word >> 63) != 0 ? ~word : word;
    return x == 0 ? 64u : static_cast<unsigned>(__builtin_clzll(x));
}

// The lines of bands [start, end) in every window of a group.
template <typename Body>
void ForGroupLines(const AACBandOffsets& bands, unsigned firstWindow, unsigned groupLength, unsigned start,
                   unsigned end, Body body)
{
    const unsigned windowLength = bands.offsets[bands.count];
    for (unsigned w = firstWindow; w < firstWindow + groupLength; ++w)
        for (unsigned i = bands.offsets[start]; i < bands.offsets[end]; ++i)
            body(w * windowLength + i);
}

} // namespace

const float (&kPnsScaleTable)[32] = kPnsScales.values;

int AACMsMask::Read(WordBitReader& reader, const AACIcsInfo& ics)
{
    mPresent = static_cast<uint8_t>(reader.ReadBits(2));
    if (mPresent == 3)
        return -1;
    const unsigned maxSfb = ics.MaxSfb();
    if (mPresent == 0 || maxSfb == 0)
        return 0;
    const bool eightShort = ics.IsEightShort();
    if (mPresent == 2) {
        const uint64_t all = ~uint64_t(0) << (64 - maxSfb); // closing bit clear
        mLongMask = all;
        for (unsigned g = 0; g < kAACMaxGroups; ++g)
            mGroupMasks[g] = static_cast<uint16_t>(all >> 48);
        return 0;
    }
    const unsigned groups = eightShort ? ics.GroupCount() : 1;
    for (unsigned g = 0; g < groups; ++g) {
        uint64_t mask = 0;
        unsigned left = maxSfb;
        while (left > 0) {
            const unsigned n = left < 32 ? left : 32;
            mask = (mask << n) | reader.ReadBits(static_cast<int>(n));
            left -= n;
        }
        mask <<= 64 - maxSfb;
        // The closing bit ends the run of the last band at max_sfb.
        if (((mask >> (64 - maxSfb)) & 1) == 0)
            mask |= uint64_t(1) << (63 - maxSfb);
        if (eightShort)
            mGroupMasks[g] = static_cast<uint16_t>(mask >> 48);
        else
            mLongMask = mask;
    }
    return 0;
}

uint64_t AACMsMask::GroupMask(const AACIcsInfo& ics, unsigned g) const
{
    return ics.IsEightShort() ? uint64_t(mGroupMasks[g]) << 48 : mLongMask;
}

int ApplyMidSide(const AACMsMask& mask, const AACIcsInfo& ics, AACChannelStream& first, AACChannelStream& second)
{
    const unsigned maxSfb = ics.MaxSfb();
    if (mask.mPresent == 0 || maxSfb == 0)
        return 0;
    const AACBandOffsets bands = first.BandOffsets(ics);
    if (maxSfb > bands.count)
        return -1;
    float* l = first.Spectrum();
    float* r = second.Spectrum();
    unsigned firstWindow = 0;
    for (unsigned g = 0; g < ics.GroupCount(); ++g) {
        const unsigned groupLength = ics.GroupLength(g);
        uint64_t word = mask.GroupMask(ics, g);
        unsigned band = 0;
        while (band < maxSfb) {
            const unsigned run = RunLength(word);
            if (run > maxSfb - band)
                return -1;
            if ((word >> 63) != 0) {
                // Band offsets are multiples of 4: four lines at a time.
                const unsigned windowLength = bands.offsets[bands.count];
                for (unsigned w = firstWindow; w < firstWindow + groupLength; ++w) {
                    for (unsigned i = w * windowLength + bands.offsets[band];
                         i < w * windowLength + bands.offsets[band + run]; i += 4) {
                        const __m128 m = _mm_loadu_ps(l + i);
                        const __m128 s = _mm_loadu_ps(r + i);
                        _mm_storeu_ps(l + i, _mm_add_ps(m, s));
                        _mm_storeu_ps(r + i, _mm_sub_ps(m, s));
                    }
                }
            }
            band += run;
            word <<= run;
        }
        firstWindow += groupLength;
    }
    return 0;
}

int ApplyIntensity(const AACMsMask& mask, const AACIcsInfo& ics, AACChannelStream& first, AACChannelStream& second)
{
    const AACSectionData& sections = second.Sections();
    if (sections.mIntensityFlag == 0 || ics.MaxSfb() == 0)
        return 0;
    const AACBandOffsets bands = second.BandOffsets(ics);
    if (ics.MaxSfb() > bands.count)
        return -1;
    const float* l = first.Spectrum();
    float* r = second.Spectrum();
    const float* gains = second.ScaleFactors().mGains;
    unsigned firstWindow = 0;
    for (unsigned g = 0; g < ics.GroupCount(); ++g) {
        const unsigned groupLength = ics.GroupLength(g);
        uint64_t word = mask.GroupMask(ics, g);
        const uint16_t* words = sections.mSections + g * kAACGroupStride;
        unsigned band = 0;
        for (unsigned s = 0; s < sections.mSectionCounts[g]; ++s) {
            const uint8_t codebook = AACSectionData::Codebook(words[s]);
            const unsigned end = band + AACSectionData::Length(words[s]);
            for (; band < end; ++band, word <<= 1) {
                if (codebook != kAACIntensityOutOfPhaseCodebook && codebook != kAACIntensityCodebook)
                    continue;
                float scale = gains[g * kAACGroupStride + band];
                if (codebook == kAACIntensityOutOfPhaseCodebook)
                    scale = -scale;
                if (mask.mPresent == 1 && (word >> 63) != 0)
                    scale = -scale;
                ForGroupLines(bands, firstWindow, groupLength, band, band + 1,
                              [&](unsigned i) { r[i] = scale * l[i]; });
            }
        }
        firstWindow += groupLength;
    }
    return 0;
}

void SeedNoiseGenerator(uint32_t state[4], uint32_t seed)
{
    state[0] = LcgStep(seed);
    for (int i = 1; i < 4; ++i)
        state[i] = LcgStep(state[i - 1]);
}

void ApplyNoiseSubstitution(uint32_t state[4], const AACIcsInfo& ics, const AACSectionData& sections,
                            const AACScaleFactors& scaleFactors, const AACBandOffsets& bands, float* spectrum)
{
    if (ics.MaxSfb() > bands.count)
        return;
    const unsigned windowLength = bands.offsets[bands.count];
    unsigned firstWindow = 0;
    for (unsigned g = 0; g < ics.GroupCount(); ++g) {
        const unsigned groupLength = ics.GroupLength(g);
        const uint16_t* words = sections.mSections + g * kAACGroupStride;
        unsigned start = 0;
        for (unsigned s = 0; s < sections.mSectionCounts[g]; ++s) {
            const unsigned end = start + AACSectionData::Length(words[s]);
            if (AACSectionData::Codebook(words[s]) == kAACNoiseCodebook) {
                for (unsigned w = firstWindow; w < firstWindow + groupLength; ++w) {
                    for (unsigned b = start; b < end; ++b) {
                        float* lines = spectrum + w * windowLength + bands.offsets[b];
                        const unsigned width = bands.offsets[b + 1] - bands.offsets[b];
                        unsigned scaleIndex = width / 4 - 1;
                        if (scaleIndex > 31)
                            scaleIndex = 31;
                        const float unit = kPnsScaleTable[scaleIndex];
                        float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                        for (unsigned i = 0; i < width; i += 4) {
                            for (unsigned j = 0; j < 4; ++j) {
                                const float v = static_cast<float>(static_cast<int32_t>(state[j])) * unit;
                                lines[i + j] = v;
                                sums[j] += v * v;
                            }
                            state[0] = LcgStep(state[3]);
                            state[1] = LcgStep(state[0]);
                            state[2] = LcgStep(state[1]);
                            state[3] = LcgStep(state[2]);
                        }
                        const float energy = ((sums[0] + sums[1]) + sums[2]) + sums[3];
                        const float root = std::sqrt(energy);
                        const float scale = scaleFactors.mGains[g * kAACGroupStride + b] / (root > FLT_MIN ? root : FLT_MIN);
                        for (unsigned i = 0; i < width; ++i)
                            lines[i] *= scale;
                    }
                }
            }
            start = end;
        }
        firstWindow += groupLength;
    }
}
