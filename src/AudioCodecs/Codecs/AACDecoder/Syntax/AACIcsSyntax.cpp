// ics_info, section_data and scale_factor_data of an AAC channel stream.
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACIcsSyntax.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACHuffman.h"

const float kAACGainMantissa[4] = {1.0f, 1.18920711500272f, 1.41421356237310f, 1.68179283050743f};

int AACIcsInfo::Read(WordBitReader& reader)
{
    const uint32_t head = reader.ReadBits(4); // reserved bit, sequence, shape
    mWindow = static_cast<uint8_t>((head >> 1) & 3);
    mWindow |= static_cast<uint8_t>((head & 1) << 2);
    unsigned groups = 1;
    if (WindowSequence() == kAACEightShortSequence) {
        if (mShortBandCount == 0)
            return -1;
        const uint32_t bits = reader.ReadBits(11);
        mMaxSfb = static_cast<uint8_t>(bits >> 7);
        if (mMaxSfb > mShortBandCount)
            return -1;
        // Each grouping bit set adds the next window to the current group;
        // a clear bit starts a new one.
        uint32_t lengths = 1;
        for (int bit = 6; bit >= 0; --bit) {
            if ((bits >> bit) & 1) {
                lengths += 1u << (4 * (groups - 1));
            } else {
                lengths |= 1u << (4 * groups);
                ++groups;
            }
        }
        mGroupLengths = lengths;
    } else {
        const uint32_t bits = reader.ReadBits(7);
        mMaxSfb = static_cast<uint8_t>(bits >> 1);
        if (mMaxSfb > mLongBandCount || (bits & 1) != 0) // prediction is not supported
            return -1;
        mGroupLengths = 1;
    }
    if (mMaxSfb != 0)
        mWindow |= static_cast<uint8_t>(groups << 4);
    return 0;
}

int AACSectionData::Read(WordBitReader& reader, const AACIcsInfo& ics, bool intensityNotAllowed)
{
    mNoiseFlag = 0;
    mIntensityFlag = 0;
    const unsigned maxSfb = ics.MaxSfb();
    if (maxSfb == 0) {
        mSectionCounts[0] = 0;
        return 0;
    }
    const bool eightShort = ics.IsEightShort();
    const int lengthBits = eightShort ? 3 : 5;
    const uint32_t escape = (1u << lengthBits) - 1;
    const unsigned groups = ics.GroupCount();
    for (unsigned g = 0; g < groups; ++g) {
        unsigned covered = 0;
        unsigned count = 0;
        uint16_t* words = mSections + g * kAACGroupStride;
        while (covered < maxSfb) {
            const uint32_t head = reader.ReadBits(4 + lengthBits);
            const uint32_t codebook = head >> lengthBits;
            uint32_t field = head & escape;
            if (codebook == kAACNoiseCodebook) {
                mNoiseFlag = 1;
            } else if (codebook == kAACIntensityOutOfPhaseCodebook || codebook == kAACIntensityCodebook) {
                if (intensityNotAllowed)
                    return -1;
                mIntensityFlag = 1;
            }
            uint32_t length = field;
            while (field == escape) {
                field = reader.ReadBits(lengthBits);
                length += field;
                if (covered + length > maxSfb)
                    return -1;
            }
            if (covered + length > maxSfb)
                return -1;
            if (length == 0)
                continue;
            words[count++] = static_cast<uint16_t>(codebook | (length << 8));
            covered += length;
        }
        if (covered > maxSfb)
            return -1;
        mSectionCounts[g] = static_cast<uint8_t>(count);
    }
    return 0;
}

int AACScaleFactors::Read(WordBitReader& reader, uint32_t globalGain, const AACIcsInfo& ics,
                          const AACSectionData& sections)
{
    const AACHuffmanTable& table = *GetScaleFactorHuffmanTable();
    AACBitWindow window(reader);
    int scaleFactor = static_cast<int>(globalGain);
    int noiseEnergy = static_cast<int>(globalGain) - 346;
    int position = 0;
    bool firstNoise = true;

    // The next delta of the scale-factor codebook.
    const uint16_t* direct = GetScaleFactorDirectTable();
    auto delta = [&]() -> int {
        window.Need(19);
        uint16_t entry = direct[window.Peek() >> (32 - kAACScaleFactorDirectBits)];
        if (entry == 0)
            entry = AACHuffmanLookup(table, window.Peek());
        window.Consume(entry & kAACHuffmanLengthMask);
        return static_cast<int16_t>(entry) >> 6;
    };
    auto clamp = [](int v) { return v < -256 ? -256 : (v > 255 ? 255 : v); };

    const unsigned groups = ics.GroupCount();
    for (unsigned g = 0; g < groups; ++g) {
        float* gains = mGains + g * kAACGroupStride;
        const uint16_t* words = sections.mSections + g * kAACGroupStride;
        unsigned band = 0;
        for (unsigned s = 0; s < sections.mSectionCounts[g]; ++s) {
            const uint8_t codebook = AACSectionData::Codebook(words[s]);
            const unsigned end = band + AACSectionData::Length(words[s]);
            for (; band < end; ++band) {
                if (codebook == kAACZeroCodebook) {
                    gains[band] = 0.0f;
                } else if (codebook <= kAACReservedCodebook) {
                    scaleFactor = clamp(scaleFactor + delta());
                    gains[band] = AACGainFromExponent(scaleFactor - 100);
                } else if (codebook == kAACNoiseCodebook) {
                    if (firstNoise) {
                        noiseEnergy += static_cast<int>(window.Take(9));
                        firstNoise = false;
                    } else {
                        noiseEnergy = clamp(noiseEnergy + delta());
                    }
                    gains[band] = AACGainFromExponent(noiseEnergy);
                } else {
                    position = clamp(position + delta());
                    gains[band] = AACGainFromExponent(-position);
                }
            }
        }
    }
    window.Finish();
    return 0;
}
