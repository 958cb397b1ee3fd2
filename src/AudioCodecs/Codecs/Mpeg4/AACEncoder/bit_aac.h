// The AAC syntax writers of the encoder core: the channel elements with their
// individual channel streams, fill elements, byte alignment and the ADTS
// header, written into a BitBuffer from each channel's coded frame.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

#include <cstdint>

// Bands of one channel counted over all window groups: at most eight groups
// of fifteen short bands (a long window has at most 51).
constexpr unsigned kMaxCodedBands = 120;
constexpr unsigned kMaxWindowGroups = 8;
constexpr unsigned kMaxTnsFilters = 3;
constexpr unsigned kMaxTnsOrder = 20;

// Band flag: the band is coded mid/side.
constexpr uint8_t kBandFlagMidSide = 0x01;
// Band flag: the band is coded with intensity.
constexpr uint8_t kBandFlagIntensity = 0x20;

// Audio object types with their own element syntax.
constexpr uint32_t kObjectTypeLowDelay = 23;
constexpr uint32_t kObjectTypeEnhancedLowDelay = 39;

// The section data of one channel: sections in coding order, group by group.
struct SectionRecord {
    uint32_t windowSequence;
    uint32_t bandsPerGroup;
    uint32_t maxSfb;
    uint32_t groupCount;
    uint32_t sectionCount;
    struct Section {
        uint8_t codebook;  // 0 to 15
        uint8_t firstBand; // counted over all groups
        uint8_t bandCount;
    } sections[kMaxCodedBands];
};

struct TnsFilterRecord {
    uint8_t startBand;
    uint8_t endBand;
    uint8_t order;
    uint8_t direction;
    int16_t coefficients[kMaxTnsOrder];
};

struct TnsWindowRecord {
    uint8_t filterCount;    // n_filt
    uint8_t coefResolution; // 3 or 4 bits
    uint8_t topBand;
    TnsFilterRecord filters[kMaxTnsFilters];
};

struct TnsRecord {
    uint8_t active;
    uint8_t windowCount; // 1 for long windows, 8 for eight short ones
    TnsWindowRecord windows[8];
};

// What the syntax writers read of one coded channel: left by the rate loop,
// embedded in the channel records of the encoder core.
struct ChannelBitstreamView {
    int32_t globalGain; // the bitstream's global_gain is this + 100
    uint32_t windowSequence; // kAAC...Sequence of the channel-stream syntax
    uint32_t windowShape;
    uint32_t groupCount;
    uint8_t groupLengths[kMaxWindowGroups];
    uint32_t maxSfb;
    uint32_t bandsPerGroup; // bands of one group (the long or short band count)
    // Start line and width of band g * bandsPerGroup + b in the spectrum,
    // short windows grouped and band-interleaved.
    uint16_t bandStart[kMaxCodedBands];
    uint16_t bandWidth[kMaxCodedBands];
    int16_t spectrum[1024];                  // quantised values
    int16_t scaleFactorOffsets[kMaxCodedBands]; // scale factor = global gain + 100 - offset
    int16_t intensityPositions[kMaxCodedBands];
    uint8_t bandFlags[kMaxCodedBands];
    SectionRecord sections;
    TnsRecord tns;
};

// adts_fixed_header and adts_variable_header. copyrightBits, when given, is
// the source of the copyright identification bits (one per frame). Blocks
// outside 1 to 4: "wrong number of blocks in frame".
ErrorRecord* WriteAdtsHeader(BitBuffer* buffer, uint32_t frameLength, uint32_t blocks, uint32_t bufferFullness,
                             uint32_t profile, uint32_t channelConfiguration, uint32_t sfIndex, bool protection,
                             uint16_t crc, uint32_t privateBit, uint32_t originalCopy, uint32_t home,
                             uint32_t copyrightStart, BitBuffer* copyrightBits);

// The individual channel stream; ics_info is left out with a common window.
ErrorRecord* WriteIcs(bool commonWindow, const ChannelBitstreamView* channel, uint32_t objectType, bool ldVariant,
                      BitBuffer* buffer);
ErrorRecord* WriteSce(uint32_t tag, const ChannelBitstreamView* channel, uint32_t objectType, bool ldVariant,
                      BitBuffer* buffer);
ErrorRecord* WriteLfe(uint32_t tag, const ChannelBitstreamView* channel, uint32_t objectType, BitBuffer* buffer);
ErrorRecord* WriteCpe(uint32_t tag, const ChannelBitstreamView* first, const ChannelBitstreamView* second,
                      bool commonWindow, uint32_t objectType, bool ldVariant, BitBuffer* buffer);

// Fill elements for a number of bits, the first carrying the payload's bits
// when a payload buffer is given; returns the bits left over (below 7).
int32_t WriteFillElements(BitBuffer* buffer, BitBuffer* payload, int32_t bits);
// The fill-data extension payload of n bytes; *outBits = 8n (0 below 1).
void WriteFillData(BitBuffer* buffer, int32_t bytes, int32_t* outBits);
// Byte alignment: reservoir overflow bits minus the fill bits written, as
// zeros; "alignment bits >= 8" when that is 8 or more.
ErrorRecord* WriteAlignmentBits(int32_t reservoirOverflowBits, int32_t fillBits, BitBuffer* buffer,
                                int32_t* alignBits);

// Checks a channel's coded frame against the syntax and the record's arrays:
// counts, bands, sections, values within their codebooks, scale factor
// differences, TNS filters.
bool IsWritableChannel(const ChannelBitstreamView& channel);
