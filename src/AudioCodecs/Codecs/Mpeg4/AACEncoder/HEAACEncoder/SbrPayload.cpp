/*
 * Writes one element's SBR payload bit by bit into a bit buffer and counts what the same fields
 * would cost. The section methods take a buffer that may be null: with a real one they write and
 * return the size, with null they only return it, so one body serves both passes. A payload runs
 * from StartPayload through one element writer to FinishPayload, which pads it to whole bytes,
 * fills in the CRC and sets the fill element's count fields. The running total mWritten and the
 * flag mOverflow link these calls, so the steps must not be interleaved between payloads on one
 * object.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrPayload.h"

namespace SBREnc {

namespace {

// Bits of bs_pointer for a count of relative borders n: ceil(log2(n + 2)).
uint32_t PointerBits(uint32_t relativeCount)
{
    // Smallest width whose range reaches n + 2 values: n = 0 gives 1 bit, n = 1 or 2 gives 2, n =
    // 3 gives 3.
    uint32_t bits = 0;
    while ((1u << bits) < relativeCount + 2)
        ++bits;
    return bits;
}

uint32_t BitAt(const uint32_t* words, int32_t pos)
{
    // Position 0 is the top bit of the first word, so bits come out in the order they are sent.
    return (words[pos >> 5] >> (31 - (pos & 31))) & 1u;
}

uint32_t CrcStep(uint32_t crc, uint32_t bit)
{
    // The register is 10 bits wide. The bit leaving at the top is combined with the incoming one,
    // and the polynomial is applied only when they differ.
    const uint32_t feedback = ((crc >> 9) & 1u) ^ bit;
    crc = (crc << 1) & 0x3FFu;
    return feedback ? crc ^ 0x233u : crc;
}

} // namespace

// Runs the register from zero over count bits beginning at firstBit. The chunked loop gives the
// same result as feeding the bits singly, and a count of zero or less returns 0.
uint32_t SBRPayloadCrc(const uint32_t* words, int32_t firstBit, int32_t count)
{
    uint32_t crc = 0;
    int32_t pos = firstBit;
    // Sixteen bits at a time, then the rest.
    for (; count >= 16; count -= 16) {
        uint32_t chunk = 0;
        for (int32_t i = 0; i < 16; ++i)
            chunk = (chunk << 1) | BitAt(words, pos++);
        for (int32_t i = 15; i >= 0; --i)
            crc = CrcStep(crc, (chunk >> i) & 1u);
    }
    for (; count > 0; --count)
        crc = CrcStep(crc, BitAt(words, pos++));
    return crc;
}

// Picks the time book, the frequency book and the width of an absolute start value. Any nonzero
// ampRes selects the 3.0 dB set, whose coarser steps need one start bit less than the 1.5 dB set.
SBRCodebookSet SBREnvelopeBooks(uint32_t ampRes, bool balance)
{
    if (ampRes == 0)
        return balance ? SBRCodebookSet{kSBRTimeEnvBal15, kSBRFreqEnvBal15, 6}
                       : SBRCodebookSet{kSBRTimeEnv15, kSBRFreqEnv15, 7};
    return balance ? SBRCodebookSet{kSBRTimeEnvBal30, kSBRFreqEnvBal30, 5}
                   : SBRCodebookSet{kSBRTimeEnv30, kSBRFreqEnv30, 6};
}

// Takes no resolution, since noise has a single step size. Only the time direction has books of
// its own; the frequency direction borrows the 3.0 dB envelope books.
SBRCodebookSet SBRNoiseBooks(bool balance)
{
    return balance ? SBRCodebookSet{kSBRTimeNoiseBal30, kSBRFreqEnvBal30, 5}
                   : SBRCodebookSet{kSBRTimeNoise30, kSBRFreqEnv30, 5};
}

// Clamps exactly as PutDelta does, so a length counted here equals the length written. Adding
// largestValue turns the signed range into an index from 0: with a largest value of 12, delta -12
// reads entry 0 and delta 0 reads entry 12.
uint32_t SBRDeltaLength(SBRHuffmanTableId book, int32_t delta)
{
    const SBRHuffmanCodebook& b = GetSBRHuffmanCodebook(book);
    if (delta > b.largestValue)
        delta = b.largestValue;
    if (delta < -b.largestValue)
        delta = -b.largestValue;
    return b.lengths[delta + b.largestValue];
}

// Must stay in step with WriteHeader: 1 + 4 + 4 + 3 + 2 + 1 + 1 = 16 fixed bits, then 2 + 1 + 2 =
// 5 and 2 + 2 + 1 + 1 = 6 for the optional groups, 27 at most.
uint32_t SBRHeaderBits(const SBRHeaderRecord& header)
{
    return 16 + (header.extra1 ? 5u : 0u) + (header.extra2 ? 6u : 0u);
}

void SBREncBits::Put(BitBuffer* buffer, uint32_t value, int32_t n)
{
    // A null buffer is the counting pass: mWritten and mOverflow stay untouched, so counting in
    // the middle of a payload does not disturb it.
    if (buffer == nullptr || n <= 0)
        return;
    // The ring would wrap onto the payload's start: stop writing and let
    // the finish drop the payload.
    if (mOverflow || mWritten + n > buffer->capacity) {
        mOverflow = true;
        return;
    }
    WriteBits(buffer, value, n);
    mWritten += n;
}

// Returns the codeword length whether or not the bits were stored, which is what lets callers add
// up sizes with a null buffer.
uint32_t SBREncBits::PutDelta(BitBuffer* buffer, SBRHuffmanTableId book, int32_t delta)
{
    const SBRHuffmanCodebook& b = GetSBRHuffmanCodebook(book);
    if (delta > b.largestValue)
        delta = b.largestValue;
    if (delta < -b.largestValue)
        delta = -b.largestValue;
    const uint32_t index = static_cast<uint32_t>(delta + b.largestValue);
    Put(buffer, b.codes[index], b.lengths[index]);
    return b.lengths[index];
}

void SBREncBits::StartPayload(BitBuffer* buffer, bool crc)
{
    ResetBitBuffer(buffer);
    mWritten = 0;
    mOverflow = false;
    // The 4-bit extension type comes first and the zeroed CRC field directly after it.
    // FinishPayload relies on these positions, so crc here must agree with the element's crcFlag.
    Put(buffer, crc ? kSBRExtensionDataCrc : kSBRExtensionData, 4);
    if (crc)
        Put(buffer, 0, kSBRCrcBits);
}

void SBREncBits::WriteHeader(BitBuffer* buffer, const SBRHeaderRecord& h)
{
    Put(buffer, h.ampRes, 1);
    Put(buffer, h.startIndex, 4);
    Put(buffer, h.stopIndex, 4);
    Put(buffer, h.xoverBand, 3);
    // Two reserved bits, sent as zero.
    Put(buffer, 0, 2);
    Put(buffer, h.extra1, 1);
    Put(buffer, h.extra2, 1);
    if (h.extra1) {
        Put(buffer, h.freqScale, 2);
        Put(buffer, h.alterScale, 1);
        Put(buffer, h.noiseBands, 2);
    }
    if (h.extra2) {
        Put(buffer, h.limiterBands, 2);
        Put(buffer, h.limiterGains, 2);
        Put(buffer, h.interpolFreq, 1);
        Put(buffer, h.smoothingMode, 1);
    }
}

// Returns the flag plus any header, and leaves sendHeader alone so that it can also be used for
// counting.
uint32_t SBREncBits::HeaderFlagBits(BitBuffer* buffer, const SBRElementState& element)
{
    const bool send = element.sendHeader && element.header != nullptr;
    Put(buffer, send ? 1 : 0, 1);
    if (!send)
        return 1;
    WriteHeader(buffer, *element.header);
    return 1 + SBRHeaderBits(*element.header);
}

void SBREncBits::WriteHeaderFlag(SBRElementState& element)
{
    // The flag bit is taken off again, so headerBits is 0 when no header went out. Clearing
    // sendHeader afterwards makes one request send one header.
    element.headerBits = HeaderFlagBits(element.payload, element) - 1;
    element.sendHeader = 0;
}

uint32_t SBREncBits::GridBits(BitBuffer* b, const SBREnvelopeData& c)
{
    if (c.grid == nullptr)
        return 0;
    const SBRGrid& g = *c.grid;
    const uint32_t frameClass = static_cast<uint32_t>(g.frameClass) & 3u;
    uint32_t bits = 2;
    Put(b, frameClass, 2);
    switch (frameClass) {
    case kSBRFixFix: {
        Put(b, FixFixEnvelopeField(g), 2);
        Put(b, static_cast<uint32_t>(c.fixFixFreqRes), 1);
        bits += 3;
        break;
    }
    case kSBRFixVar:
    case kSBRVarFix: {
        const uint32_t n = g.relCount > 3 ? 3 : g.relCount;
        // Two bits hold the offset from the nominal border: a trailing border of 16 to 19 is sent
        // as 0 to 3, a leading one of 0 to 3 as it stands.
        const int32_t border = frameClass == kSBRFixVar ? g.absBorder - 16 : g.absBorder;
        Put(b, static_cast<uint32_t>(border), 2);
        Put(b, n, 2);
        // Relative borders are even distances from 2 to 8, sent as (distance - 2) / 2: a distance
        // of 6 goes out as 2.
        for (uint32_t i = 0; i < n; ++i)
            Put(b, static_cast<uint32_t>(g.relBorders[i] - 2) / 2, 2);
        const uint32_t pb = PointerBits(n);
        Put(b, static_cast<uint32_t>(g.pointer), static_cast<int32_t>(pb));
        // n relative borders separate n + 1 envelopes, hence the inclusive bound. For n = 2 the
        // whole grid takes 2 + 4 + 4 + 2 + 3 = 15 bits.
        for (uint32_t i = 0; i <= n; ++i)
            Put(b, static_cast<uint32_t>(g.freqRes[i]), 1);
        bits += 4 + 2 * n + pb + n + 1;
        break;
    }
    default: {
        const uint32_t l = g.leftRelCount > 3 ? 3 : g.leftRelCount;
        const uint32_t r = g.rightRelCount > 3 ? 3 : g.rightRelCount;
        const uint32_t n = l + r > 4 ? 4 : l + r;
        Put(b, static_cast<uint32_t>(g.leftAbsBorder), 2);
        Put(b, static_cast<uint32_t>(g.rightAbsBorder - 16), 2);
        Put(b, l, 2);
        Put(b, r, 2);
        for (uint32_t i = 0; i < l; ++i)
            Put(b, static_cast<uint32_t>(g.leftRelBorders[i] - 2) / 2, 2);
        for (uint32_t i = 0; i < r; ++i)
            Put(b, static_cast<uint32_t>(g.rightRelBorders[i] - 2) / 2, 2);
        const uint32_t pb = PointerBits(l + r);
        Put(b, static_cast<uint32_t>(g.pointer), static_cast<int32_t>(pb));
        for (uint32_t i = 0; i <= n; ++i)
            Put(b, static_cast<uint32_t>(g.varFreqRes[i]), 1);
        // With l = 1 and r = 2 the pointer takes 3 bits and there are 4 resolution flags, so the
        // total is 2 + 8 + 6 + 3 + 4 = 23.
        bits += 8 + 2 * (l + r) + pb + n + 1;
        break;
    }
    }
    return bits;
}

// The field is the exponent of the envelope count, rounded up and held to 3: counts 1, 2, 4 and 8
// give 0, 1, 2 and 3. A count that is not a power of two is signalled as the next one up, so 3
// gives 2.
uint32_t SBREncBits::FixFixEnvelopeField(const SBRGrid& grid)
{
    uint32_t tmp = 0;
    while (tmp < 3 && (1u << tmp) < grid.envelopeCount)
        ++tmp;
    return tmp;
}

uint32_t SBREncBits::LowDelayGridBits(BitBuffer* b, const SBREnvelopeData& c)
{
    if (c.grid == nullptr)
        return 0;
    const SBRGrid& g = *c.grid;
    const uint32_t frameClass = static_cast<uint32_t>(g.frameClass) & 1u;
    Put(b, frameClass, 1);
    if (frameClass == static_cast<uint32_t>(kSBRLowDelayFixFix)) {
        Put(b, FixFixEnvelopeField(g), 2);
        Put(b, static_cast<uint32_t>(c.fixFixFreqRes), 1);
        return 4;
    }
    // The envelope count itself is not written in this form; only the transient position and one
    // resolution flag per envelope follow the class bit.
    const uint32_t envelopes = g.envelopeCount > kSBRMaxEnvelopes ? kSBRMaxEnvelopes : g.envelopeCount;
    Put(b, static_cast<uint32_t>(g.transientPosition) & 15u, 4);
    for (uint32_t e = 0; e < envelopes; ++e)
        Put(b, static_cast<uint32_t>(g.freqRes[e]) & 1u, 1);
    return 5 + envelopes;
}

uint32_t SBREncBits::CountGridBits(const SBREnvelopeData& channel) { return GridBits(nullptr, channel); }

uint32_t SBREncBits::CountGridBitsLowDelay(const SBREnvelopeData& channel)
{
    return LowDelayGridBits(nullptr, channel);
}

void SBREncBits::WriteGrid(BitBuffer* buffer, const SBREnvelopeData& channel) { GridBits(buffer, channel); }

void SBREncBits::WriteGridLowDelay(BitBuffer* buffer, const SBREnvelopeData& channel)
{
    LowDelayGridBits(buffer, channel);
}

uint32_t SBREncBits::DtdfBits(BitBuffer* b, const SBREnvelopeData& c)
{
    const uint32_t envelopes = c.envelopeCount > kSBRMaxEnvelopes ? kSBRMaxEnvelopes : c.envelopeCount;
    for (uint32_t e = 0; e < envelopes; ++e)
        Put(b, c.envelopeDirection[e] ? 1 : 0, 1);
    // A frame with several envelopes carries two noise floors, otherwise one. NoiseBits uses the
    // same rule, and the two must agree or the direction flags would not match the noise values.
    const uint32_t noiseEnvelopes = envelopes > 1 ? 2 : 1;
    for (uint32_t e = 0; e < noiseEnvelopes; ++e)
        Put(b, c.noiseDirection[e] ? 1 : 0, 1);
    return envelopes + noiseEnvelopes;
}

void SBREncBits::WriteDtdf(BitBuffer* buffer, const SBREnvelopeData& channel) { DtdfBits(buffer, channel); }

uint32_t SBREncBits::InvfBits(BitBuffer* b, const SBREnvelopeData& c)
{
    const uint32_t n = c.noiseBandCount > kSBRMaxNoiseBands ? kSBRMaxNoiseBands : c.noiseBandCount;
    for (uint32_t i = 0; i < n; ++i)
        Put(b, static_cast<uint32_t>(c.invfModes[i]) & 3u, 2);
    return 2 * n;
}

uint32_t SBREncBits::EnvelopeBits(BitBuffer* b, const SBREnvelopeData& c)
{
    const SBRCodebookSet books = SBREnvelopeBooks(c.ampRes, c.balance != 0);
    const uint32_t envelopes = c.envelopeCount > kSBRMaxEnvelopes ? kSBRMaxEnvelopes : c.envelopeCount;
    uint32_t bits = 0;
    for (uint32_t e = 0; e < envelopes; ++e) {
        const uint32_t n = c.bandCount[e] > kSBRMaxTableBands ? kSBRMaxTableBands : c.bandCount[e];
        uint32_t i = 0;
        // In the frequency direction the first band has no lower neighbour, so it goes out as an
        // absolute value of startBits bits and the deltas start at band 1. In the time direction
        // every band is a delta, band 0 included.
        if (c.envelopeDirection[e] == 0 && n > 0) {
            Put(b, static_cast<uint32_t>(c.envelope[e][0]), static_cast<int32_t>(books.startBits));
            bits += books.startBits;
            i = 1;
        }
        const SBRHuffmanTableId book = c.envelopeDirection[e] ? books.time : books.freq;
        for (; i < n; ++i)
            bits += PutDelta(b, book, c.envelope[e][i]);
    }
    return bits;
}

uint32_t SBREncBits::NoiseBits(BitBuffer* b, const SBREnvelopeData& c)
{
    const SBRCodebookSet books = SBRNoiseBooks(c.balance != 0);
    const uint32_t n = c.noiseBandCount > kSBRMaxNoiseBands ? kSBRMaxNoiseBands : c.noiseBandCount;
    const uint32_t noiseEnvelopes = c.envelopeCount > 1 ? 2 : 1;
    uint32_t bits = 0;
    for (uint32_t e = 0; e < noiseEnvelopes; ++e) {
        // Noise rows are packed without gaps, n values each: with 2 bands the second noise floor
        // starts at index 2. Whoever fills the array must use the same stride.
        const int32_t* v = c.noise + e * n;
        uint32_t i = 0;
        if (c.noiseDirection[e] == 0 && n > 0) {
            Put(b, static_cast<uint32_t>(v[0]), static_cast<int32_t>(books.startBits));
            bits += books.startBits;
            i = 1;
        }
        const SBRHuffmanTableId book = c.noiseDirection[e] ? books.time : books.freq;
        for (; i < n; ++i)
            bits += PutDelta(b, book, v[i]);
    }
    return bits;
}

uint32_t SBREncBits::HarmonicBits(BitBuffer* b, const SBREnvelopeData& c)
{
    Put(b, c.addHarmonicFlag ? 1 : 0, 1);
    if (!c.addHarmonicFlag)
        return 1;
    // One flag per high-resolution band, whatever resolution the envelopes use.
    const uint32_t n = c.highCount > kSBRMaxTableBands ? kSBRMaxTableBands : c.highCount;
    for (uint32_t i = 0; i < n; ++i)
        Put(b, c.addHarmonic[i] ? 1 : 0, 1);
    return 1 + n;
}

// The order of these calls is the bitstream syntax. The grid has to precede the directions and
// values, because a decoder learns from it how many of them to read.
void SBREncBits::WriteSingleChannel(BitBuffer* b, const SBREnvelopeData& c)
{
    Put(b, 0, 1); // bs_data_extra
    GridBits(b, c);
    DtdfBits(b, c);
    InvfBits(b, c);
    EnvelopeBits(b, c);
    NoiseBits(b, c);
    HarmonicBits(b, c);
}

uint32_t SBREncBits::WriteSingleData(SBRElementState& element, const SBREnvelopeData& channel)
{
    BitBuffer* b = element.payload;
    const int32_t before = mWritten;
    WriteSingleChannel(b, channel);
    // Measured from mWritten rather than from the returned sizes, so bits refused after an
    // overflow are not included.
    return static_cast<uint32_t>(mWritten - before);
}

uint32_t SBREncBits::WriteSingleElement(SBRElementState& element, const SBREnvelopeData& channel)
{
    const int32_t before = mWritten;
    WriteHeaderFlag(element);
    WriteSingleData(element, channel);
    Put(element.payload, element.extendedData, 1);
    // StartPayload reserved the CRC field before the measurement began, so its bits are added by
    // hand. The 4-bit extension type is not part of dataBits.
    element.crcBits = element.crcFlag ? kSBRCrcBits : 0;
    element.dataBits = static_cast<uint32_t>(mWritten - before) + element.crcBits;
    return element.dataBits;
}

uint32_t SBREncBits::PairDataBits(BitBuffer* b, const SBRElementState& element, const SBREnvelopeData& l,
                                  const SBREnvelopeData& r)
{
    // Covers the two flags written next; the section helpers return the rest.
    uint32_t bits = 2;
    Put(b, 0, 1);                            // bs_data_extra
    Put(b, element.coupling ? 1 : 0, 1);     // bs_coupling
    if (!element.coupling) {
        bits += GridBits(b, l) + GridBits(b, r);
        bits += DtdfBits(b, l) + DtdfBits(b, r);
        bits += InvfBits(b, l) + InvfBits(b, r);
        bits += EnvelopeBits(b, l) + EnvelopeBits(b, r);
        bits += NoiseBits(b, l) + NoiseBits(b, r);
    } else {
        // A coupled pair shares the left channel's grid and inverse filtering modes, so the right
        // channel's are not sent. Its envelope count must therefore equal the left's. All left
        // values precede the right ones here, whereas the separate form alternates channels
        // section by section.
        bits += GridBits(b, l);
        bits += DtdfBits(b, l) + DtdfBits(b, r);
        bits += InvfBits(b, l);
        bits += EnvelopeBits(b, l);
        bits += NoiseBits(b, l);
        bits += EnvelopeBits(b, r);
        bits += NoiseBits(b, r);
    }
    bits += HarmonicBits(b, l) + HarmonicBits(b, r);
    return bits;
}

uint32_t SBREncBits::WritePairData(SBRElementState& element, const SBREnvelopeData& left,
                                   const SBREnvelopeData& right)
{
    return PairDataBits(element.payload, element, left, right);
}

uint32_t SBREncBits::WritePairElement(SBRElementState& element, const SBREnvelopeData& left,
                                      const SBREnvelopeData& right)
{
    const int32_t before = mWritten;
    WriteHeaderFlag(element);
    WritePairData(element, left, right);
    Put(element.payload, element.extendedData, 1);
    element.crcBits = element.crcFlag ? kSBRCrcBits : 0;
    element.dataBits = static_cast<uint32_t>(mWritten - before) + element.crcBits;
    return element.dataBits;
}

// Gives the dataBits that WritePairElement would set if everything fits. Call it before that
// method, which clears sendHeader and so would remove the header from the count. The final 1 is
// the extended data flag.
uint32_t SBREncBits::CountPairBits(const SBRElementState& element, const SBREnvelopeData& left,
                                   const SBREnvelopeData& right)
{
    uint32_t bits = element.crcFlag ? kSBRCrcBits : 0;
    bits += 1;
    if (element.sendHeader && element.header != nullptr)
        bits += SBRHeaderBits(*element.header);
    bits += PairDataBits(nullptr, element, left, right);
    return bits + 1;
}

uint32_t SBREncBits::CountNoiseBits(const SBREnvelopeData& channel) { return NoiseBits(nullptr, channel); }

uint32_t SBREncBits::CountEnvelopeBits(const SBREnvelopeData& channel) { return EnvelopeBits(nullptr, channel); }

// Closes the payload after the element has been written; unlike the section methods it needs a
// real buffer. Either the count fields describe a complete payload or dropped is 1 and they are
// all zero.
void SBREncBits::FinishPayload(SBRElementState& element, uint32_t dataBits)
{
    (void)dataBits;
    BitBuffer* b = element.payload;
    const uint32_t payloadBits = static_cast<uint32_t>(mWritten);
    // Zero bits up to the next byte: 45 bits need 3 more and make 6 bytes, while 48 need none.
    const uint32_t align = (8u - (payloadBits & 7u)) & 7u;
    const uint32_t count = (payloadBits + align) / 8;
    element.dropped = 0;
    if (mOverflow || count > kSBRMaxPayloadBytes || payloadBits + align > static_cast<uint32_t>(b->capacity)) {
        // One fill element cannot carry it, and a split payload would be
        // misread: nothing is sent for this element in this frame.
        ResetBitBuffer(b);
        mWritten = 0;
        element.alignBits = 0;
        element.countField = 0;
        element.escapeCount = 0;
        element.payloadBits = 0;
        element.dropped = 1;
        return;
    }
    if (element.crcFlag) {
        // Over everything after the placeholder, the alignment's zero bits
        // included (they are still zero in the reset buffer).
        const int32_t first = 4 + static_cast<int32_t>(kSBRCrcBits);
        const uint32_t crc = SBRPayloadCrc(b->data, first, static_cast<int32_t>(payloadBits + align) - first);
        const int32_t end = b->writePos;
        // Steps back over the extension type to the reserved field and then returns to the end, so
        // the alignment lands after the data. WriteBits is called directly because Put would add
        // these bits to mWritten a second time.
        MoveWritePosition(b, 4 - end);
        WriteBits(b, crc, static_cast<int32_t>(kSBRCrcBits));
        MoveWritePosition(b, end - b->writePos);
    }
    Put(b, 0, static_cast<int32_t>(align));
    element.alignBits = align;
    // The 4-bit count uses 15 as an escape, and the reader then takes the length as 15 +
    // escapeCount - 1. So 14 bytes give 14 with no escape, 15 bytes give 15 and 1, and 20 bytes
    // give 15 and 6.
    element.countField = count < 15 ? count : 15;
    element.escapeCount = count >= 15 ? count - 14 : 0;
    // Adds the fill element's own cost: a 3-bit element id and the 4-bit count, plus 8 bits when
    // the escape count is present.
    element.payloadBits = payloadBits + align + (count >= 15 ? 15u : 7u);
}

} // namespace SBREnc
