#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACCodebooks.h"
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACIcsSyntax.h"

#include <cstdlib>

namespace {

const char kSource[] = "AudioCodecs\\Codecs\\Mpeg4\\AACEncoder\\bit_aac";
const char kInvalidChannel[] = "invalid coded channel data";

// Every element writer opens a CRC region of this many bits.
constexpr int32_t kElementCrcBits = 128;

enum : uint32_t {
    kIdSce = 0,
    kIdCpe = 1,
    kIdLfe = 3,
    kIdFill = 6,
};

bool IsShort(const ChannelBitstreamView& c) { return c.windowSequence == kAACEightShortSequence; }

void WriteCode(BitBuffer* buffer, const AACCodebookData* book, unsigned index)
{
    WriteBits(buffer, book->codes[index], book->lengths[index]);
}

// Whether a section's bands hold values its codebook can code, and the
// index of one unit of `dimension` values (-1 when they cannot be coded).
int UnitIndex(unsigned codebook, const AACCodebookData* book, const int16_t* q)
{
    int v[4];
    for (unsigned i = 0; i < book->dimension; ++i) {
        const int m = std::abs(static_cast<int>(q[i]));
        if (book->isSigned)
            v[i] = q[i];
        else if (codebook == kAACEscapeCodebook && m >= 16)
            v[i] = m > 8191 ? -1 : 16;
        else
            v[i] = m;
    }
    return AACCodebookIndex(codebook, v);
}

// Calls fn(delta) for every scale factor difference the stream codes, in
// coding order: intensity positions in intensity sections, offsets in every
// other coded section. Stops at the first false.
template <typename F>
bool ForEachScaleFactorDelta(const ChannelBitstreamView& c, F fn)
{
    int previousOffset = 0;
    int previousPosition = 0;
    for (unsigned i = 0; i < c.sections.sectionCount; ++i) {
        const SectionRecord::Section& sec = c.sections.sections[i];
        if (sec.codebook == 0)
            continue;
        for (unsigned b = sec.firstBand; b < unsigned(sec.firstBand) + sec.bandCount; ++b) {
            int delta;
            if (sec.codebook >= kAACIntensityOutOfPhaseCodebook) {
                delta = c.intensityPositions[b] - previousPosition;
                previousPosition = c.intensityPositions[b];
            } else {
                delta = previousOffset - c.scaleFactorOffsets[b];
                previousOffset = c.scaleFactorOffsets[b];
            }
            if (!fn(delta))
                return false;
        }
    }
    return true;
}

// Calls fn(codebook, book, values) for every unit of quantised values of the
// spectral sections, band by band; false for a band that leaves the
// spectrum or does not hold whole units, or when fn answers false.
template <typename F>
bool ForEachSpectralUnit(const ChannelBitstreamView& c, F fn)
{
    for (unsigned i = 0; i < c.sections.sectionCount; ++i) {
        const SectionRecord::Section& sec = c.sections.sections[i];
        if (sec.codebook == kAACZeroCodebook || sec.codebook > kAACEscapeCodebook)
            continue;
        const AACCodebookData* book = GetAACCodebookData(sec.codebook);
        for (unsigned b = sec.firstBand; b < unsigned(sec.firstBand) + sec.bandCount; ++b) {
            const unsigned start = c.bandStart[b];
            const unsigned end = start + c.bandWidth[b];
            if (end > 1024 || c.bandWidth[b] % book->dimension != 0)
                return false;
            for (unsigned k = start; k < end; k += book->dimension)
                if (!fn(sec.codebook, book, c.spectrum + k))
                    return false;
        }
    }
    return true;
}

// Escape sequence of a magnitude of 16 or more in codebook 11.
void WriteEscape(BitBuffer* buffer, int m)
{
    int n = 0;
    while ((32 << n) <= m) // N = floor(log2 m) - 4
        ++n;
    for (int k = 0; k < n; ++k)
        WriteBits(buffer, 1, 1);
    WriteBits(buffer, 0, 1);
    WriteBits(buffer, static_cast<uint32_t>(m - (16 << n)), n + 4);
}

bool IsTnsWritable(const ChannelBitstreamView& c)
{
    const TnsRecord& tns = c.tns;
    if (tns.active == 0)
        return true;
    const bool eightShort = IsShort(c);
    if (tns.windowCount != (eightShort ? 8 : 1))
        return false;
    const unsigned maxFilters = eightShort ? 1 : kMaxTnsFilters;
    const unsigned maxOrder = eightShort ? 7 : kMaxTnsOrder;
    for (unsigned w = 0; w < tns.windowCount; ++w) {
        const TnsWindowRecord& win = tns.windows[w];
        if (win.filterCount > maxFilters)
            return false;
        if (win.filterCount > 0 && win.coefResolution != 3 && win.coefResolution != 4)
            return false;
        for (unsigned f = 0; f < win.filterCount; ++f)
            if (win.filters[f].order > maxOrder)
                return false;
    }
    return true;
}

bool AreSectionsWritable(const ChannelBitstreamView& c)
{
    const SectionRecord& s = c.sections;
    if (s.maxSfb != c.maxSfb || s.groupCount != c.groupCount || s.bandsPerGroup != c.bandsPerGroup ||
        s.sectionCount > kMaxCodedBands)
        return false;
    // The sections cover bands 0 to max_sfb - 1 of every group, in order.
    unsigned group = 0;
    unsigned covered = 0;
    for (unsigned i = 0; i < s.sectionCount; ++i) {
        const SectionRecord::Section& sec = s.sections[i];
        if (group >= c.groupCount || sec.codebook > 15 || sec.codebook == kAACReservedCodebook || sec.bandCount == 0 ||
            sec.firstBand != group * c.bandsPerGroup + covered || covered + sec.bandCount > c.maxSfb)
            return false;
        covered += sec.bandCount;
        if (covered == c.maxSfb) {
            ++group;
            covered = 0;
        }
    }
    return c.maxSfb == 0 ? s.sectionCount == 0 : group == c.groupCount;
}

void WriteIcsInfo(const ChannelBitstreamView& c, BitBuffer* buffer)
{
    WriteBits(buffer, 0, 1); // ics_reserved_bit
    WriteBits(buffer, c.windowSequence, 2);
    WriteBits(buffer, c.windowShape, 1);
    if (IsShort(c)) {
        WriteBits(buffer, c.maxSfb, 4);
        uint32_t grouping = 0;
        for (unsigned g = 0; g < c.groupCount; ++g) {
            grouping <<= 1;
            for (unsigned k = 1; k < c.groupLengths[g]; ++k)
                grouping = (grouping << 1) | 1;
        }
        WriteBits(buffer, grouping & 0x7F, 7);
    } else {
        WriteBits(buffer, c.maxSfb, 6);
        WriteBits(buffer, 0, 1); // predictor_data_present
    }
}

void WriteMsMask(const ChannelBitstreamView& c, BitBuffer* buffer)
{
    unsigned total = 0;
    unsigned midSide = 0;
    for (unsigned g = 0; g < c.groupCount; ++g)
        for (unsigned b = 0; b < c.maxSfb; ++b) {
            ++total;
            midSide += (c.bandFlags[g * c.bandsPerGroup + b] & kBandFlagMidSide) != 0;
        }
    if (midSide == 0) {
        WriteBits(buffer, 0, 2);
        return;
    }
    if (midSide == total) {
        WriteBits(buffer, 2, 2);
        return;
    }
    WriteBits(buffer, 1, 2);
    for (unsigned g = 0; g < c.groupCount; ++g)
        for (unsigned b = 0; b < c.maxSfb; ++b)
            WriteBits(buffer, (c.bandFlags[g * c.bandsPerGroup + b] & kBandFlagMidSide) != 0 ? 1 : 0, 1);
}

void WriteSectionData(const ChannelBitstreamView& c, BitBuffer* buffer)
{
    const int lengthBits = IsShort(c) ? 3 : 5;
    const uint32_t escape = IsShort(c) ? 7 : 31;
    for (unsigned i = 0; i < c.sections.sectionCount; ++i) {
        const SectionRecord::Section& sec = c.sections.sections[i];
        WriteBits(buffer, sec.codebook, 4);
        uint32_t rest = sec.bandCount;
        for (; rest >= escape; rest -= escape)
            WriteBits(buffer, escape, lengthBits);
        WriteBits(buffer, rest, lengthBits);
    }
}

void WriteScaleFactorData(const ChannelBitstreamView& c, BitBuffer* buffer)
{
    ForEachScaleFactorDelta(c, [buffer](int delta) {
        WriteCode(buffer, GetAACCodebookData(0), static_cast<unsigned>(delta + 60));
        return true;
    });
}

void WriteTnsData(const ChannelBitstreamView& c, BitBuffer* buffer)
{
    const bool eightShort = IsShort(c);
    const TnsRecord& tns = c.tns;
    for (unsigned w = 0; w < tns.windowCount; ++w) {
        const TnsWindowRecord& win = tns.windows[w];
        WriteBits(buffer, win.filterCount, eightShort ? 1 : 2);
        if (win.filterCount == 0)
            continue;
        WriteBits(buffer, win.coefResolution == 4 ? 1 : 0, 1);
        for (unsigned f = 0; f < win.filterCount; ++f) {
            const TnsFilterRecord& filter = win.filters[f];
            const int length = f == 0 ? int(win.topBand) - int(filter.startBand)
                                      : std::abs(int(filter.endBand) - int(filter.startBand));
            WriteBits(buffer, static_cast<uint32_t>(length), eightShort ? 4 : 6);
            WriteBits(buffer, filter.order, eightShort ? 3 : 5);
            if (filter.order == 0)
                continue;
            // Compressed when every coefficient fits one bit less.
            const int low = win.coefResolution == 4 ? -4 : -2;
            const int high = win.coefResolution == 4 ? 3 : 1;
            bool compress = true;
            for (unsigned k = 0; k < filter.order; ++k)
                compress = compress && filter.coefficients[k] >= low && filter.coefficients[k] <= high;
            const int width = win.coefResolution - (compress ? 1 : 0);
            WriteBits(buffer, filter.direction, 1);
            WriteBits(buffer, compress ? 1 : 0, 1);
            for (unsigned k = 0; k < filter.order; ++k)
                WriteBits(buffer, static_cast<uint32_t>(filter.coefficients[k]) & ((1u << width) - 1), width);
        }
    }
}

void WriteSpectralData(const ChannelBitstreamView& c, BitBuffer* buffer)
{
    ForEachSpectralUnit(c, [buffer](unsigned codebook, const AACCodebookData* book, const int16_t* q) {
        WriteCode(buffer, book, static_cast<unsigned>(UnitIndex(codebook, book, q)));
        if (book->isSigned)
            return true;
        for (unsigned j = 0; j < book->dimension; ++j)
            if (q[j] != 0)
                WriteBits(buffer, q[j] < 0 ? 1 : 0, 1);
        if (codebook == kAACEscapeCodebook)
            for (unsigned j = 0; j < book->dimension; ++j)
                if (std::abs(int(q[j])) >= 16)
                    WriteEscape(buffer, std::abs(int(q[j])));
        return true;
    });
}

void WriteIcsChecked(bool commonWindow, const ChannelBitstreamView& c, uint32_t objectType, bool ldVariant,
                     BitBuffer* buffer)
{
    const bool enhancedLowDelay = objectType == kObjectTypeEnhancedLowDelay;
    WriteBits(buffer, static_cast<uint32_t>(c.globalGain + 100), 8);
    if (!commonWindow) {
        if (enhancedLowDelay)
            WriteBits(buffer, c.maxSfb, 6);
        else
            WriteIcsInfo(c, buffer);
    }
    WriteSectionData(c, buffer);
    WriteScaleFactorData(c, buffer);
    if (!enhancedLowDelay)
        WriteBits(buffer, 0, 1); // pulse_data_present
    const bool tnsPresent = c.tns.active != 0;
    WriteBits(buffer, tnsPresent ? 1 : 0, 1);
    if (objectType == kObjectTypeLowDelay && !ldVariant) {
        WriteBits(buffer, 0, 1);
        if (tnsPresent)
            WriteTnsData(c, buffer);
    } else {
        if (tnsPresent)
            WriteTnsData(c, buffer);
        if (!enhancedLowDelay)
            WriteBits(buffer, 0, 1); // gain_control_data_present
    }
    WriteSpectralData(c, buffer);
}

// With a common window the second channel is read with the first one's
// ics_info: both must have the same window data.
bool ShareWindow(const ChannelBitstreamView& a, const ChannelBitstreamView& b)
{
    if (a.windowSequence != b.windowSequence || a.windowShape != b.windowShape || a.maxSfb != b.maxSfb ||
        a.groupCount != b.groupCount)
        return false;
    for (unsigned g = 0; g < a.groupCount; ++g)
        if (a.groupLengths[g] != b.groupLengths[g])
            return false;
    return true;
}

ErrorRecord* InvalidChannel(uint32_t line) { return CreateError(kSource, line, nullptr, "%s", kInvalidChannel); }

// ID (3 bits, left out for the low-delay syntaxes) and element_instance_tag
// (4 bits, left out for the enhanced low-delay syntax).
void WriteElementHead(uint32_t id, uint32_t tag, uint32_t objectType, BitBuffer* buffer)
{
    if (objectType != kObjectTypeLowDelay && objectType != kObjectTypeEnhancedLowDelay)
        WriteBits(buffer, id, 3);
    if (objectType != kObjectTypeEnhancedLowDelay)
        WriteBits(buffer, tag, 4);
}

} // namespace

bool IsWritableChannel(const ChannelBitstreamView& c)
{
    if (c.windowSequence > 3 || c.groupCount > kMaxWindowGroups ||
        (c.groupCount != 1 && !IsShort(c)) || c.bandsPerGroup * (c.groupCount == 0 ? 1 : c.groupCount) > kMaxCodedBands ||
        c.maxSfb > c.bandsPerGroup || c.maxSfb > (IsShort(c) ? 15u : 63u) || c.globalGain + 100 < 0 ||
        c.globalGain + 100 > 255)
        return false;
    if (IsShort(c)) {
        unsigned windows = 0;
        for (unsigned g = 0; g < c.groupCount; ++g) {
            if (c.groupLengths[g] == 0)
                return false;
            windows += c.groupLengths[g];
        }
        if (c.groupCount > 0 && windows != 8)
            return false;
    }
    return AreSectionsWritable(c) && IsTnsWritable(c) &&
           ForEachScaleFactorDelta(c, [](int delta) { return delta >= -60 && delta <= 60; }) &&
           ForEachSpectralUnit(c, [](unsigned codebook, const AACCodebookData* book, const int16_t* q) {
               return UnitIndex(codebook, book, q) >= 0;
           });
}

ErrorRecord* WriteAdtsHeader(BitBuffer* buffer, uint32_t frameLength, uint32_t blocks, uint32_t bufferFullness,
                             uint32_t profile, uint32_t channelConfiguration, uint32_t sfIndex, bool protection,
                             uint16_t crc, uint32_t privateBit, uint32_t originalCopy, uint32_t home,
                             uint32_t copyrightStart, BitBuffer* copyrightBits)
{
    if (blocks < 1 || blocks > 4)
        return CreateError(kSource, __LINE__, nullptr, "wrong number of blocks in frame");
    WriteBits(buffer, 0xFFF, 12);
    WriteBits(buffer, 1, 1); // ID: MPEG-2
    WriteBits(buffer, 0, 2); // layer
    WriteBits(buffer, protection ? 0 : 1, 1);
    WriteBits(buffer, profile, 2);
    WriteBits(buffer, sfIndex, 4);
    WriteBits(buffer, privateBit, 1);
    WriteBits(buffer, channelConfiguration, 3);
    WriteBits(buffer, originalCopy, 1);
    WriteBits(buffer, home, 1);
    if (copyrightBits != nullptr) {
        WriteBits(buffer, ReadBits(copyrightBits, 1), 1);
        WriteBits(buffer, copyrightStart, 1);
    } else {
        WriteBits(buffer, 0, 2);
    }
    WriteBits(buffer, frameLength, 13);
    WriteBits(buffer, bufferFullness, 11);
    WriteBits(buffer, blocks - 1, 2);
    if (protection)
        WriteBits(buffer, crc, 16);
    return nullptr;
}

ErrorRecord* WriteIcs(bool commonWindow, const ChannelBitstreamView* channel, uint32_t objectType, bool ldVariant,
                      BitBuffer* buffer)
{
    if (channel == nullptr || !IsWritableChannel(*channel))
        return InvalidChannel(__LINE__);
    WriteIcsChecked(commonWindow, *channel, objectType, ldVariant, buffer);
    return nullptr;
}

ErrorRecord* WriteSce(uint32_t tag, const ChannelBitstreamView* channel, uint32_t objectType, bool ldVariant,
                      BitBuffer* buffer)
{
    if (channel == nullptr || !IsWritableChannel(*channel))
        return InvalidChannel(__LINE__);
    StartCrcRegion(buffer, kElementCrcBits);
    WriteElementHead(kIdSce, tag, objectType, buffer);
    WriteIcsChecked(false, *channel, objectType, ldVariant, buffer);
    return nullptr;
}

ErrorRecord* WriteLfe(uint32_t tag, const ChannelBitstreamView* channel, uint32_t objectType, BitBuffer* buffer)
{
    if (channel == nullptr || !IsWritableChannel(*channel))
        return InvalidChannel(__LINE__);
    StartCrcRegion(buffer, kElementCrcBits);
    WriteElementHead(kIdLfe, tag, objectType, buffer);
    WriteIcsChecked(false, *channel, objectType, false, buffer);
    FinishCrcRegion(buffer);
    return nullptr;
}

ErrorRecord* WriteCpe(uint32_t tag, const ChannelBitstreamView* first, const ChannelBitstreamView* second,
                      bool commonWindow, uint32_t objectType, bool ldVariant, BitBuffer* buffer)
{
    if (first == nullptr || second == nullptr || !IsWritableChannel(*first) || !IsWritableChannel(*second) ||
        (commonWindow && !ShareWindow(*first, *second)))
        return InvalidChannel(__LINE__);
    StartCrcRegion(buffer, kElementCrcBits);
    WriteElementHead(kIdCpe, tag, objectType, buffer);
    if (objectType != kObjectTypeEnhancedLowDelay)
        WriteBits(buffer, commonWindow ? 1 : 0, 1);
    if (commonWindow) {
        if (objectType == kObjectTypeEnhancedLowDelay)
            WriteBits(buffer, first->maxSfb, 6);
        else
            WriteIcsInfo(*first, buffer);
        WriteMsMask(*first, buffer);
    }
    WriteIcsChecked(commonWindow, *first, objectType, ldVariant, buffer);
    StartCrcRegion(buffer, kElementCrcBits);
    WriteIcsChecked(commonWindow, *second, objectType, ldVariant, buffer);
    return nullptr;
}

int32_t WriteFillElements(BitBuffer* buffer, BitBuffer* payload, int32_t bits)
{
    while (bits >= 7) {
        bits -= 7;
        int32_t count = bits / 8;
        WriteBits(buffer, kIdFill, 3);
        if (count < 15) {
            WriteBits(buffer, static_cast<uint32_t>(count), 4);
        } else {
            const int32_t escCount = count - 15 < 255 ? count - 15 : 255;
            WriteBits(buffer, 15, 4);
            WriteBits(buffer, static_cast<uint32_t>(escCount), 8);
            bits -= 8;
            count = escCount + 14;
        }
        bits -= 8 * count;
        if (payload != nullptr) {
            // The payload fills whole bytes of this element, and no more of
            // them than it has.
            int32_t payloadBits = GetBitsHeld(payload);
            if (payloadBits > 8 * count)
                payloadBits = 8 * count;
            CopyBits(buffer, payload, payloadBits);
            const int32_t used = (payloadBits + 7) / 8;
            WriteBits(buffer, 0, 8 * used - payloadBits);
            count -= used;
        }
        for (; count > 0; --count)
            WriteBits(buffer, 0, 8);
    }
    return bits;
}

void WriteFillData(BitBuffer* buffer, int32_t bytes, int32_t* outBits)
{
    if (bytes < 1) {
        *outBits = 0;
        return;
    }
    WriteBits(buffer, 1, 4); // extension_type: fill data
    WriteBits(buffer, 0, 4); // fill_nibble
    for (int32_t i = 1; i < bytes; ++i)
        WriteBits(buffer, 0xA5, 8);
    *outBits = 8 * bytes;
}

ErrorRecord* WriteAlignmentBits(int32_t reservoirOverflowBits, int32_t fillBits, BitBuffer* buffer,
                                int32_t* alignBits)
{
    const int32_t bits = reservoirOverflowBits - fillBits;
    if (alignBits != nullptr)
        *alignBits = bits;
    if (bits >= 8)
        return CreateError(kSource, __LINE__, nullptr, "alignment bits >= 8");
    WriteBits(buffer, 0, bits);
    return nullptr;
}
