// Test-side helpers for the encoder's syntax writers: hand-set coded
// channels over the decoder's band tables, ADTS framing of written blocks,
// and a reader that takes a written channel stream back apart with the
// decoder's syntax readers, keeping the quantised values exact.
#pragma once

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACBandTables.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACIcsSyntax.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACJointStereo.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACSpectralData.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACTns.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace aacenc {

struct BufferDeleter {
    void operator()(BitBuffer* b) const { DeleteBitBuffer(b); }
};
using BufferPtr = std::unique_ptr<BitBuffer, BufferDeleter>;

inline BufferPtr MakeBuffer(int32_t bits = 8 * 8192 + 1000) { return BufferPtr(CreateBitBuffer(bits)); }

// Takes every whole byte held (the writer pads to a byte first).
inline std::vector<uint8_t> Drain(BitBuffer* b)
{
    std::vector<uint8_t> bytes;
    while (GetBitsHeld(b) >= 8)
        bytes.push_back(static_cast<uint8_t>(ReadBits(b, 8)));
    return bytes;
}

inline const AACBandTable& BandTable(uint32_t rate)
{
    const AACBandTable* t = FindAACBandTable(2, rate, 1024);
    EXPECT_NE(t, nullptr) << rate;
    return *t;
}

inline uint32_t SfIndex(uint32_t rate)
{
    static const uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
    for (uint32_t i = 0; i < 12; ++i)
        if (kRates[i] == rate)
            return i;
    return 15;
}

using ChannelPtr = std::unique_ptr<ChannelBitstreamView>;

// A long-window channel with the rate's long bands.
inline ChannelPtr LongChannel(const AACBandTable& t, uint32_t maxSfb, int globalGain, uint32_t sequence = 0)
{
    ChannelPtr c(new ChannelBitstreamView());
    c->globalGain = globalGain;
    c->windowSequence = sequence;
    c->groupCount = 1;
    c->groupLengths[0] = 1;
    c->maxSfb = maxSfb;
    c->bandsPerGroup = t.longBandCount;
    for (uint32_t b = 0; b < t.longBandCount; ++b) {
        c->bandStart[b] = t.longOffsets[b];
        c->bandWidth[b] = static_cast<uint16_t>(t.longOffsets[b + 1] - t.longOffsets[b]);
    }
    c->sections.windowSequence = sequence;
    c->sections.bandsPerGroup = c->bandsPerGroup;
    c->sections.maxSfb = maxSfb;
    c->sections.groupCount = 1;
    return c;
}

// Eight short windows in the given groups, their lines grouped and
// band-interleaved.
inline ChannelPtr ShortChannel(const AACBandTable& t, const std::vector<int>& groups, uint32_t maxSfb, int globalGain)
{
    ChannelPtr c(new ChannelBitstreamView());
    c->globalGain = globalGain;
    c->windowSequence = kAACEightShortSequence;
    c->windowShape = 1;
    c->groupCount = static_cast<uint32_t>(groups.size());
    c->maxSfb = maxSfb;
    c->bandsPerGroup = t.shortBandCount;
    unsigned window = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        c->groupLengths[g] = static_cast<uint8_t>(groups[g]);
        for (uint32_t b = 0; b < t.shortBandCount; ++b) {
            const unsigned i = static_cast<unsigned>(g) * t.shortBandCount + b;
            c->bandStart[i] = static_cast<uint16_t>(128 * window + t.shortOffsets[b] * groups[g]);
            c->bandWidth[i] = static_cast<uint16_t>((t.shortOffsets[b + 1] - t.shortOffsets[b]) * groups[g]);
        }
        window += static_cast<unsigned>(groups[g]);
    }
    c->sections.windowSequence = kAACEightShortSequence;
    c->sections.bandsPerGroup = c->bandsPerGroup;
    c->sections.maxSfb = maxSfb;
    c->sections.groupCount = c->groupCount;
    return c;
}

// Sections per group as (codebook, band count) runs covering max_sfb.
inline void SetSections(ChannelBitstreamView& c, const std::vector<std::vector<std::pair<int, int>>>& groups)
{
    c.sections.sectionCount = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        unsigned band = static_cast<unsigned>(g) * c.bandsPerGroup;
        for (const auto& run : groups[g]) {
            SectionRecord::Section& s = c.sections.sections[c.sections.sectionCount++];
            s.codebook = static_cast<uint8_t>(run.first);
            s.firstBand = static_cast<uint8_t>(band);
            s.bandCount = static_cast<uint8_t>(run.second);
            band += static_cast<unsigned>(run.second);
        }
    }
}

inline int LargestOf(int codebook)
{
    static const int kLargest[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191};
    return kLargest[codebook];
}

// Random quantised values within every section's codebook (codebook 11 with
// escapes up to 8191), random scale factor offsets and intensity positions
// within the coded differences.
inline void FillRandom(ChannelBitstreamView& c, std::mt19937& rng)
{
    int offset = 0;
    int position = 0;
    for (unsigned i = 0; i < c.sections.sectionCount; ++i) {
        const SectionRecord::Section& s = c.sections.sections[i];
        for (unsigned b = s.firstBand; b < unsigned(s.firstBand) + s.bandCount; ++b) {
            if (s.codebook >= 14) {
                position += static_cast<int>(rng() % 21) - 10;
                c.intensityPositions[b] = static_cast<int16_t>(position);
                continue;
            }
            if (s.codebook == 0)
                continue;
            offset = std::max(-40, std::min(40, offset + static_cast<int>(rng() % 13) - 6));
            c.scaleFactorOffsets[b] = static_cast<int16_t>(offset);
            const int largest = LargestOf(s.codebook);
            for (unsigned k = c.bandStart[b]; k < unsigned(c.bandStart[b]) + c.bandWidth[b]; ++k) {
                int v = static_cast<int>(rng() % static_cast<unsigned>(2 * std::min(largest, 20) + 1)) -
                        std::min(largest, 20);
                if (largest > 16 && rng() % 8 == 0)
                    v = (rng() & 1 ? 1 : -1) * static_cast<int>(16 + rng() % 8176);
                c.spectrum[k] = static_cast<int16_t>(v);
            }
        }
    }
}

// A long-window channel at the rate with the given sections and random
// content.
inline ChannelPtr CodedLongChannel(const AACBandTable& t, uint32_t maxSfb, int globalGain,
                                   const std::vector<std::pair<int, int>>& runs, std::mt19937& rng)
{
    ChannelPtr c = LongChannel(t, maxSfb, globalGain);
    SetSections(*c, {runs});
    FillRandom(*c, rng);
    return c;
}

// One ADTS frame of `blocks` raw data blocks, each written by `block` and
// closed with END and byte alignment; the header is written first with
// length 0 and rewritten in place once the frame's length is known.
inline std::vector<uint8_t> AdtsFrame(uint32_t rate, uint32_t channelConfiguration,
                                      const std::function<void(BitBuffer*, unsigned)>& block, uint32_t blocks = 1)
{
    BufferPtr b = MakeBuffer();
    EXPECT_EQ(WriteAdtsHeader(b.get(), 0, blocks, 0x7FF, 1, channelConfiguration, SfIndex(rate), false, 0, 0, 0, 0,
                              0, nullptr),
              nullptr);
    for (unsigned i = 0; i < blocks; ++i) {
        block(b.get(), i);
        WriteBits(b.get(), 7, 3); // END
        WriteBits(b.get(), 0, (8 - GetBitsHeld(b.get()) % 8) % 8);
    }
    const int32_t held = GetBitsHeld(b.get());
    MoveWritePosition(b.get(), -held);
    EXPECT_EQ(WriteAdtsHeader(b.get(), static_cast<uint32_t>(held / 8), blocks, 0x7FF, 1, channelConfiguration,
                              SfIndex(rate), false, 0, 0, 0, 0, 0, nullptr),
              nullptr);
    MoveWritePosition(b.get(), held - 56);
    return Drain(b.get());
}

// What the decoder's readers make of one individual channel stream.
struct ReadBack {
    uint32_t globalGain = 0;
    AACIcsInfo ics;
    AACSectionData sections;
    AACScaleFactors scaleFactors;
    AACTnsData tns;
    float spectrum[1024] = {}; // at unit gain: sign(q)|q|^(4/3)
};

inline void PrepareIcs(AACIcsInfo& ics, const AACBandTable& t)
{
    ics.mLongBandCount = static_cast<uint8_t>(t.longBandCount);
    ics.mShortBandCount = static_cast<uint8_t>(t.shortBandCount);
}

inline int ReadChannel(WordBitReader& r, ReadBack& out, bool commonWindow, bool intensityNotAllowed,
                       const AACBandTable& t)
{
    PrepareIcs(out.ics, t);
    out.tns.SetSampleRate(t.sampleRate);
    out.globalGain = r.ReadBits(8);
    if (!commonWindow && out.ics.Read(r) != 0)
        return -1;
    if (out.sections.Read(r, out.ics, intensityNotAllowed) != 0)
        return -2;
    out.scaleFactors.Read(r, out.globalGain, out.ics, out.sections);
    if (r.ReadBits(1) != 0) // pulse data
        return -3;
    out.tns.mPresent = static_cast<uint8_t>(r.ReadBits(1));
    if (out.tns.mPresent != 0 && out.tns.Read(r, out.ics) != 0)
        return -4;
    if (r.ReadBits(1) != 0) // gain control
        return -5;
    AACScaleFactors unit;
    for (float& g : unit.mGains)
        g = 1.0f;
    const AACBandOffsets bands = out.ics.IsEightShort() ? ShortBandOffsets(t) : LongBandOffsets(t);
    return DecodeSpectralData(r, out.ics, out.sections, unit, bands, out.spectrum) != 0 ? -6 : 0;
}

// The codebook of band i (counted over all groups) in the written sections.
inline int CodebookOfBand(const ChannelBitstreamView& c, unsigned i)
{
    for (unsigned s = 0; s < c.sections.sectionCount; ++s) {
        const SectionRecord::Section& sec = c.sections.sections[s];
        if (i >= sec.firstBand && i < unsigned(sec.firstBand) + sec.bandCount)
            return sec.codebook;
    }
    return 0;
}

// The read-back channel carries exactly what was written: window data,
// sections, scale factors, intensity positions, TNS and quantised values.
inline void ExpectSameChannel(const ChannelBitstreamView& c, const ReadBack& r, const AACBandTable& t)
{
    EXPECT_EQ(r.globalGain, static_cast<uint32_t>(c.globalGain + 100));
    ASSERT_EQ(r.ics.WindowSequence(), c.windowSequence);
    EXPECT_EQ(r.ics.WindowShape(), c.windowShape);
    ASSERT_EQ(r.ics.MaxSfb(), c.maxSfb);
    if (c.maxSfb == 0)
        return;
    ASSERT_EQ(r.ics.GroupCount(), c.groupCount);
    const bool eightShort = c.windowSequence == kAACEightShortSequence;
    const uint16_t* offsets = eightShort ? t.shortOffsets : t.longOffsets;
    unsigned window = 0;
    for (unsigned g = 0; g < c.groupCount; ++g) {
        EXPECT_EQ(r.ics.GroupLength(g), c.groupLengths[g]);
        // Sections of this group.
        unsigned n = 0;
        for (unsigned s = 0; s < c.sections.sectionCount; ++s) {
            const SectionRecord::Section& sec = c.sections.sections[s];
            if (sec.firstBand / c.bandsPerGroup != g)
                continue;
            ASSERT_LT(n, r.sections.mSectionCounts[g]);
            const uint16_t word = r.sections.mSections[g * kAACGroupStride + n];
            EXPECT_EQ(AACSectionData::Codebook(word), sec.codebook);
            EXPECT_EQ(AACSectionData::Length(word), sec.bandCount);
            ++n;
        }
        EXPECT_EQ(n, r.sections.mSectionCounts[g]);
        for (unsigned b = 0; b < c.maxSfb; ++b) {
            const unsigned i = g * c.bandsPerGroup + b;
            const int cb = CodebookOfBand(c, i);
            const float gain = r.scaleFactors.mGains[g * kAACGroupStride + b];
            if (cb == 0)
                EXPECT_EQ(gain, 0.0f);
            else if (cb >= 14)
                EXPECT_EQ(gain, AACGainFromExponent(-c.intensityPositions[i])) << "band " << i;
            else
                EXPECT_EQ(gain, AACGainFromExponent(c.globalGain - c.scaleFactorOffsets[i])) << "band " << i;
            const unsigned width = offsets[b + 1] - offsets[b];
            for (unsigned w = 0; w < c.groupLengths[g]; ++w)
                for (unsigned k = 0; k < width; ++k) {
                    const float got = r.spectrum[128 * (window + w) * (eightShort ? 1 : 0) + offsets[b] + k];
                    const int q = cb >= 1 && cb <= 11 ? c.spectrum[c.bandStart[i] + w * width + k] : 0;
                    ASSERT_EQ(got, AACInverseQuantise(q)) << "group " << g << " band " << b << " line " << k;
                }
        }
        window += c.groupLengths[g];
    }
    // TNS.
    ASSERT_EQ(r.tns.mPresent, c.tns.active);
    if (c.tns.active == 0)
        return;
    uint8_t counts = 0;
    for (unsigned w = 0; w < c.tns.windowCount; ++w)
        counts = static_cast<uint8_t>((counts << 1) | c.tns.windows[w].filterCount);
    if (!eightShort)
        counts = c.tns.windows[0].filterCount;
    EXPECT_EQ(r.tns.mFilterCounts, counts);
    for (unsigned w = 0; w < c.tns.windowCount; ++w) {
        const TnsWindowRecord& win = c.tns.windows[w];
        for (unsigned f = 0; f < win.filterCount; ++f) {
            const TnsFilterRecord& filter = win.filters[f];
            const AACTnsFilter& got = r.tns.mFilters[eightShort ? w : f];
            const int length = f == 0 ? win.topBand - filter.startBand : std::abs(filter.endBand - filter.startBand);
            EXPECT_EQ(got.length, length);
            ASSERT_EQ(got.order, filter.order);
            if (filter.order == 0)
                continue;
            EXPECT_EQ(got.direction, filter.direction);
            for (unsigned k = 0; k < filter.order; ++k)
                EXPECT_EQ(got.coefficients[k], ((filter.coefficients[k] + 8) | ((win.coefResolution == 4) << 4)))
                    << "window " << w << " filter " << f << " coefficient " << k;
        }
    }
}

// Whether band i of the pair's first channel is marked M/S in the mask read.
inline bool MaskBit(const AACMsMask& m, const AACIcsInfo& ics, unsigned g, unsigned b)
{
    if (m.mPresent == 2)
        return true;
    if (m.mPresent == 0)
        return false;
    if (ics.IsEightShort())
        return ((m.mGroupMasks[g] >> (15 - b)) & 1) != 0;
    return ((m.mLongMask >> (63 - b)) & 1) != 0;
}

} // namespace aacenc
