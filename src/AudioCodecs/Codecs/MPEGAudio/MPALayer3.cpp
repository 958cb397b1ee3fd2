// Layer III bitstream decoding: side information, the main-data reservoir,
// scalefactors and Huffman decoding with the bounds the reconstruction uses.
#include "AudioCodecs/Codecs/MPEGAudio/MPALayer3.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

#include <algorithm>
#include <cstring>

namespace {

// The sizes match what ReadLayer3SideInfo consumes. A granule of one channel takes 59 bits, or 63
// in LSF, so MPEG-1 stereo has 9 + 3 + 8 + 4 * 59 = 256 bits = 32 bytes, and LSF mono has 8 + 1 +
// 63 = 72 bits = 9 bytes.
uint32_t SideInfoBytes(const MPAFrameInfo& info)
{
    if (info.lsf)
        return info.channels == 1 ? 9 : 17;
    return info.channels == 1 ? 17 : 32;
}

// Mode 1 is joint stereo; the low bit of the mode extension turns intensity stereo on.
bool IntensityOn(const MPADecoderState* s)
{
    return s->info.mode == 1 && (s->header.modeExtension & 1) != 0;
}

void ReadLayer3SideInfo(MPADecoderState* s)
{
    MPABitReader& r = s->reader;
    const bool lsf = s->info.lsf;
    const uint32_t nch = s->info.channels;
    // Counts how many bytes before this frame's own main data its granules begin: up to 511, or
    // 255 in LSF.
    s->main_data_begin = r.Read(lsf ? 8 : 9);
    r.Skip(lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    // Entries without a field in the stream are set to 0, so no scalefactors are shared for them.
    for (uint32_t ch = 0; ch < 2; ++ch)
        s->scfsi[ch] = (!lsf && ch < nch) ? r.Read(4) : 0;
    const uint32_t ngr = lsf ? 1 : 2;
    for (uint32_t gr = 0; gr < ngr; ++gr) {
        for (uint32_t ch = 0; ch < nch; ++ch) {
            MPAGranuleInfo& g = s->granule[gr][ch];
            g.part2_3_length = r.Read(12);
            g.big_values = r.Read(9);
            g.global_gain = r.Read(8);
            g.scalefac_compress = r.Read(lsf ? 9 : 4);
            g.window_switching_flag = r.Read(1);
            // Both branches take 22 bits, so the side information has a fixed length whichever is
            // taken. A switched granule sends two table numbers and three gains in place of three
            // tables and the region sizes.
            if (g.window_switching_flag) {
                g.block_type = r.Read(2);
                g.mixed_block_flag = r.Read(1);
                g.table_select[0] = r.Read(5);
                g.table_select[1] = r.Read(5);
                g.table_select[2] = 0;
                for (int w = 0; w < 3; ++w)
                    g.subblock_gain[w] = r.Read(3);
                g.region0_count = (g.block_type == 2 && !g.mixed_block_flag) ? 8 : 7;
                g.region1_count = 20 - g.region0_count;
            } else {
                g.block_type = 0;
                g.mixed_block_flag = 0;
                for (int i = 0; i < 3; ++i)
                    g.table_select[i] = r.Read(5);
                g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 0;
                g.region0_count = r.Read(4);
                g.region1_count = r.Read(3);
            }
            // LSF has no preflag bit; ReadScalefactorsLsf derives the flag from scalefac_compress.
            g.preflag = lsf ? 0 : r.Read(1);
            g.scalefac_scale = r.Read(1);
            g.count1table_select = r.Read(1);
        }
    }
}

// A frame whose side information is all zero and that carries a stream
// information tag right after it yields no samples.
bool IsTagFrame(const MPADecoderState* s)
{
    const uint32_t ngr = s->info.lsf ? 1 : 2;
    for (uint32_t gr = 0; gr < ngr; ++gr)
        for (uint32_t ch = 0; ch < s->info.channels; ++ch)
            if (s->granule[gr][ch].part2_3_length != 0 || s->granule[gr][ch].global_gain != 0)
                return false;
    // The tag stands where the main data would begin: at payload byte 17 for MPEG-1 mono without a
    // CRC, at 19 with one.
    const uint32_t at = (s->info.crcPresent ? 2 : 0) + SideInfoBytes(s->info);
    // Keeps the four-byte compares below within the payload.
    if (at + 4 > s->payloadLength)
        return false;
    const uint8_t* p = s->payload + at;
    static const char* const kTags[4] = {"Xing", "Info", "VBRI", "SMPB"};
    for (const char* tag : kTags)
        if (std::memcmp(p, tag, 4) == 0)
            return true;
    return false;
}

void ReadScalefactorsMpeg1(MPADecoderState* s, uint32_t gr, uint32_t ch)
{
    MPABitReader& r = s->reader;
    const MPAGranuleInfo& g = s->granule[gr][ch];
    const unsigned slen1 = kMPASlenTable[0][g.scalefac_compress & 15];
    const unsigned slen2 = kMPASlenTable[1][g.scalefac_compress & 15];
    uint8_t* sfl = s->scalefacLong[gr][ch];
    uint8_t (*sfs)[3] = s->scalefacShort[gr][ch];

    if (MPAIsShortLayout(g)) {
        // Clears the bands that aren't read: band 12, and bands 0-2 of a mixed block, whose low
        // lines are covered by long bands 0-7.
        std::memset(sfs, 0, sizeof(s->scalefacShort[0][0]));
        if (g.mixed_block_flag) {
            for (int b = 0; b < 8; ++b)
                sfl[b] = static_cast<uint8_t>(r.Read(slen1));
            for (int b = 3; b < 12; ++b)
                for (int w = 0; w < 3; ++w)
                    sfs[b][w] = static_cast<uint8_t>(r.Read(b < 6 ? slen1 : slen2));
            if (ch == 1 && IntensityOn(s)) {
                // Carried over: granule 1 from granule 0, granule 0 from the
                // previous frame's granule 1.
                const uint8_t* from = gr == 1 ? s->scalefacLong[0][ch] : s->scalefacLong[1][ch];
                for (int b = 8; b < 22; ++b)
                    sfl[b] = from[b];
            } else {
                for (int b = 8; b < 22; ++b)
                    sfl[b] = 0;
            }
        } else {
            std::memset(sfl, 0, 22);
            for (int b = 0; b < 12; ++b)
                for (int w = 0; w < 3; ++w)
                    sfs[b][w] = static_cast<uint8_t>(r.Read(b < 6 ? slen1 : slen2));
        }
    } else {
        // The four groups of long bands that one scfsi bit each can share between granules, the
        // highest bit for the first group. In granule 1, scfsi = 8 copies bands 0-5 from granule 0
        // and reads the others.
        static const int kGroupStart[5] = {0, 6, 11, 16, 21};
        for (int group = 0; group < 4; ++group) {
            const bool copy = gr == 1 && ((s->scfsi[ch] >> (3 - group)) & 1);
            const unsigned slen = group < 2 ? slen1 : slen2;
            for (int b = kGroupStart[group]; b < kGroupStart[group + 1]; ++b)
                sfl[b] = copy ? s->scalefacLong[0][ch][b] : static_cast<uint8_t>(r.Read(slen));
        }
        // Band 21 has no scalefactor in the stream.
        sfl[21] = 0;
    }
    // Channel 1's scalefactors double as intensity positions. In MPEG-1 position 7 means no
    // intensity, so the limit is the same for every band; the LSF reader sets limits by field
    // width instead.
    if (ch == 1) {
        std::memset(s->isLimitLong, 7, sizeof(s->isLimitLong));
        std::memset(s->isLimitShort, 7, sizeof(s->isLimitShort));
    }
}

void ReadScalefactorsLsf(MPADecoderState* s, uint32_t gr, uint32_t ch)
{
    MPABitReader& r = s->reader;
    MPAGranuleInfo& g = s->granule[gr][ch];
    uint8_t* sfl = s->scalefacLong[gr][ch];
    uint8_t (*sfs)[3] = s->scalefacShort[gr][ch];
    std::memset(sfl, 0, 22);
    std::memset(sfs, 0, sizeof(s->scalefacShort[0][0]));

    const bool intensity = ch == 1 && IntensityOn(s);
    unsigned slen[4];
    unsigned row;
    if (intensity) {
        // The low bit is not part of the length code. The remaining value, 0-255, falls into three
        // ranges, each a mixed-radix packing of the field widths: x = 100 gives 100 / 36 = 2, 28 /
        // 6 = 4 and 100 % 6 = 4.
        const unsigned x = g.scalefac_compress >> 1;
        if (x < 180) {
            slen[0] = x / 36;
            slen[1] = (x % 36) / 6;
            slen[2] = x % 6;
            slen[3] = 0;
            row = 3;
        } else if (x < 244) {
            const unsigned y = x - 180;
            slen[0] = (y >> 4) & 3;
            slen[1] = (y >> 2) & 3;
            slen[2] = y & 3;
            slen[3] = 0;
            row = 4;
        } else {
            const unsigned y = x - 244;
            slen[0] = y / 3;
            slen[1] = y % 3;
            slen[2] = slen[3] = 0;
            row = 5;
        }
        g.preflag = 0;
    } else {
        const unsigned x = g.scalefac_compress;
        // The first range holds 5 * 5 * 4 * 4 = 400 combinations: x = 157 gives 157 >> 4 = 9, so
        // widths 1 and 4, then 3 and 1 from the low four bits. The next range holds 100 and the
        // last 12, which fills the 9-bit field.
        if (x < 400) {
            slen[0] = (x >> 4) / 5;
            slen[1] = (x >> 4) % 5;
            slen[2] = (x >> 2) & 3;
            slen[3] = x & 3;
            row = 0;
            g.preflag = 0;
        } else if (x < 500) {
            const unsigned y = x - 400;
            slen[0] = (y >> 2) / 5;
            slen[1] = (y >> 2) % 5;
            slen[2] = y & 3;
            slen[3] = 0;
            row = 1;
            g.preflag = 0;
        } else {
            const unsigned y = x - 500;
            slen[0] = y / 3;
            slen[1] = y % 3;
            slen[2] = slen[3] = 0;
            row = 2;
            // Only this range turns the preflag on; the other branches must clear it, because no
            // bit for it was read.
            g.preflag = 1;
        }
    }
    // Gives bands that the loop below doesn't reach a defined limit instead of one left from an
    // earlier granule.
    if (intensity) {
        std::memset(s->isLimitLong, 1, sizeof(s->isLimitLong));
        std::memset(s->isLimitShort, 1, sizeof(s->isLimitShort));
    }

    // Selects the band counts by layout: 0 long, 1 short, 2 mixed.
    const unsigned kind = MPAIsShortLayout(g) ? (g.mixed_block_flag ? 2 : 1) : 0;
    const uint8_t* counts = kMPALsfBandCounts[row][kind];
    unsigned longBand = 0;    // next long band
    unsigned shortValue = 0;  // next short value (band * 3 + window), from band 0 or 3
    // The short part of a mixed block starts at band 3, so 3 bands * 3 windows are passed over.
    if (kind == 2)
        shortValue = 9;
    for (int group = 0; group < 4; ++group) {
        const unsigned bits = slen[group];
        // The limit is the largest value the field can hold, such as 7 for 3 bits. For a field of
        // no bits that would be 0, equal to the value it yields, so 1 is used.
        const uint8_t limit = static_cast<uint8_t>(bits ? (1u << bits) - 1 : 1);
        for (unsigned n = 0; n < counts[group]; ++n) {
            const uint8_t v = static_cast<uint8_t>(r.Read(bits));
            // In a mixed block the first group holds the long bands and the other three the short
            // ones.
            const bool toLong = kind == 0 || (kind == 2 && group == 0);
            if (toLong) {
                // The bounds tests guard only the stores. The bits are read and the counter moves
                // on regardless, so the reader stays in step.
                if (longBand < 22) {
                    sfl[longBand] = v;
                    if (intensity)
                        s->isLimitLong[longBand] = limit;
                }
                ++longBand;
            } else {
                // Short values run through the windows within a band: value 10 is band 3, window
                // 1.
                const unsigned band = shortValue / 3, w = shortValue % 3;
                if (band < 13) {
                    sfs[band][w] = v;
                    if (intensity)
                        s->isLimitShort[band] = limit;
                }
                ++shortValue;
            }
        }
    }
}

// The reader's bits for the big-values and count1 loops: a 64-bit buffer
// whose first bit is the next bit of the stream, holding at least 56 bits
// after each refill. The refill takes the next eight bytes wherever they
// are all in the data (bits past its end read as zeros, as the reader's),
// and runs once per pair or quadruple, so that no branch on the fill stands
// between one code and the next.
class HuffBits {
public:
    explicit HuffBits(MPABitReader& reader)
        : mReader(reader), mData(reader.Data()), mLength(reader.Length())
    {
        // Loads from the byte holding the position and shifts out the bits already used. Only
        // seven of the eight bytes are counted: at position 13, mNext goes from 1 to 8 and mCount
        // is 56 - 5 = 51, and 8 * 8 - 51 gives 13 again.
        const uint64_t pos = reader.Position();
        mNext = pos >> 3;
        mBuffer = Load() << (pos & 7);
        mNext += 7;
        mCount = 56 - static_cast<unsigned>(pos & 7);
    }
    void Refill()
    {
        // The buffer may already hold stream bits below mCount. They are the same bits that Load
        // puts there, so OR-ing them in again changes nothing.
        mBuffer |= Load() >> mCount;
        // Advances by the whole bytes that fit. With mCount = 51 that is (63 - 51) >> 3 = 1 byte,
        // and 51 | 56 = 59 adds the same 8 bits. mCount stays between 56 and 63, so the shift
        // above stays below 64.
        mNext += (63 - mCount) >> 3;
        mCount |= 56;
    }
    // 1 to 32 bits.
    uint32_t Peek(unsigned bits) const { return static_cast<uint32_t>(mBuffer >> (64 - bits)); }
    // `bits` must not exceed mCount, which is unsigned and would wrap. Callers refill often enough
    // to keep to this.
    void Skip(unsigned bits)
    {
        mBuffer <<= bits;
        mCount -= bits;
    }
    uint32_t Read(unsigned bits)
    {
        const uint32_t v = Peek(bits);
        Skip(bits);
        return v;
    }
    // Counts back from the byte mNext by the bits still unread, so it is exact at any point,
    // before or after a refill.
    uint64_t Position() const { return 8 * mNext - mCount; }
    // Hands the position reached back to the reader.
    void Finish() { mReader.SetPosition(Position()); }

private:
    // The eight bytes from mNext, first byte highest.
    uint64_t Load() const
    {
        uint64_t w = 0;
        // The fast path loads eight bytes at once and swaps them, as the host is little-endian and
        // the stream has its first byte highest. Near the end of the data the loop below goes byte
        // by byte so that nothing past mLength is touched.
        if (mNext + 8 <= mLength) {
            std::memcpy(&w, mData + mNext, 8);
            return __builtin_bswap64(w);
        }
        for (uint64_t i = 0; i < 8; ++i)
            w = (w << 8) | (mNext + i < mLength ? mData[mNext + i] : 0u);
        return w;
    }

    MPABitReader& mReader;
    const uint8_t* mData;
    uint64_t mLength;
    uint64_t mNext;      // the byte whose first bit is at bit mCount of the buffer
    uint64_t mBuffer;
    unsigned mCount;     // bits of the buffer that are the stream's
};

// The big-values pairs [i, end) of one region with a table that has
// values: each a code of at most 19 bits (the walk stops at 32), then for
// each value its escape bits (at most 13) and its sign.
uint32_t DecodePairs(const MPAHuffDecoder& dec, HuffBits& b, int16_t* values, uint32_t i, uint32_t end)
{
    const MPAHuffLookup* const lookup = dec.lookup;
    const unsigned lookupBits = dec.lookupBits;
    const unsigned linbits = dec.linbits;
    const int dimension = dec.dimension;
    for (; i < end; i += 2) {
        // One refill covers a pair found in the lookup: 19 code bits and 2 * (13 + 1) escape and
        // sign bits are 47, below the 56 guaranteed.
        b.Refill();
        const MPAHuffLookup e = lookup[b.Peek(lookupBits)];
        int x, y;
        // Length 0 marks a prefix that the lookup can't resolve; the code is then walked bit by
        // bit from the root of the tree.
        if (e.Length() != 0) {
            b.Skip(e.Length());
            x = e.X();
            y = e.Y();
            // Here the entry's length covers the sign bits and its values are already signed, so
            // reading signs again would lose the place.
            if (e.SignsIncluded()) {
                values[i] = static_cast<int16_t>(x);
                values[i + 1] = static_cast<int16_t>(y);
                continue;
            }
        } else {
            int node = 0;
            int symbol = -1;
            for (int bits = 0; bits < 32; ++bits) {
                // Each node has two children, at 2 * node and 2 * node + 1. A negative child is a
                // leaf holding -1 - symbol, and 0 means no such code, since the root can't be a
                // child.
                const int16_t child = dec.tree[2 * node + static_cast<int>(b.Read(1))];
                if (child < 0) {
                    symbol = -1 - child;
                    break;
                }
                if (child == 0)
                    break;
                node = child;
            }
            // The walk may have used 32 bits, which leaves too few for the escapes and signs of
            // both values.
            b.Refill();
            if (symbol < 0) {
                // A bit pattern with no code still fills its pair, with 30 for dimension 16. It
                // takes no escape or sign bits, and decoding goes on after the bits walked.
                const int bad = 2 * dimension - 2;
                values[i] = static_cast<int16_t>(bad);
                values[i + 1] = static_cast<int16_t>(bad);
                continue;
            }
            // The symbol is x * dimension + y: symbol 35 with dimension 16 is x = 2, y = 3.
            x = symbol / dimension;
            y = symbol % dimension;
        }
        // 15 is the escape value in tables with linbits: 15 plus an extra field of 4 gives 19. The
        // order is fixed by the stream: escape and sign of x, then escape and sign of y, with no
        // sign bit for a zero.
        if (x == 15 && linbits)
            x += static_cast<int>(b.Read(linbits));
        if (x != 0 && b.Read(1))
            x = -x;
        if (y == 15 && linbits)
            y += static_cast<int>(b.Read(linbits));
        if (y != 0 && b.Read(1))
            y = -y;
        values[i] = static_cast<int16_t>(x);
        values[i + 1] = static_cast<int16_t>(y);
    }
    return i;
}

// Works out how far the nonzero lines reach, so that later stages can skip empty bands and
// subbands. It reads s->values and so must run before the next channel's spectrum replaces them.
void ComputeBounds(MPADecoderState* s, uint32_t gr, uint32_t ch, uint32_t count)
{
    const MPAGranuleInfo& g = s->granule[gr][ch];
    MPASpectrumBounds& b = s->bounds[gr][ch];
    const uint32_t row = MPABandRow(s->info);
    const uint16_t* lb = kMPALongBands[row];
    const uint16_t* sb = kMPAShortBands[row];
    const int16_t* v = s->values;

    b.count = count;
    uint32_t nz = count;
    while (nz > 0 && v[nz - 1] == 0)
        --nz;
    b.nzEnd = nz;
    if (MPAIsShortLayout(g)) {
        b.nsb = 32;
    } else {
        // One subband more than the lines reach, as alias reduction spreads values across a
        // boundary, then rounded up to even to suit kernels working on pairs of subbands. A count
        // of 100 gives 117 / 18 + 1 = 7, rounded to 8.
        uint32_t n = (count + 17) / 18 + 1;
        n = (n + 1) & ~1u;
        b.nsb = std::min<uint32_t>(n, 32);
    }
    b.beyondLong = false;
    // A purely short block always counts as beyond the long part; a mixed one only if a nonzero
    // line lies past its long bands, 8 in MPEG-1 and 6 in LSF.
    if (MPAIsShortLayout(g))
        b.beyondLong = !g.mixed_block_flag || nz > (s->info.lsf ? lb[6] : lb[8]);
    b.longBands = 0;
    b.shortBands = 0;
    b.windowBands[0] = b.windowBands[1] = b.windowBands[2] = 0;
    if (!b.beyondLong) {
        while (b.longBands < 22 && lb[b.longBands] < nz)
            ++b.longBands;
        return;
    }
    b.longBands = 22;
    // Short band edges are per window, so they are multiplied by 3 to compare with a line index.
    while (b.shortBands < 13 && 3u * sb[b.shortBands] < nz)
        ++b.shortBands;
    const uint32_t first = g.mixed_block_flag ? 3 : 0;
    for (uint32_t band = first; band < 13; ++band) {
        const uint32_t width = sb[band + 1] - sb[band];
        for (uint32_t w = 0; w < 3; ++w) {
            // Within a short band the lines of window 0 come first, then those of windows 1 and 2.
            // A band from 4 with width 4 has window 1 at 3 * 4 + 4 = 16.
            const uint32_t start = 3 * sb[band] + w * width;
            for (uint32_t i = 0; i < width; ++i) {
                if (start + i < 576 && v[start + i] != 0) {
                    // Bands are visited upwards, so the last hit stands: one past the highest band
                    // where this window has a nonzero line.
                    b.windowBands[w] = band + 1;
                    break;
                }
            }
        }
    }
}

void DecodeLayer3Spectrum(MPADecoderState* s, uint32_t gr, uint32_t ch, uint64_t part2Start)
{
    const MPAComputedTables& t = MPAGetTables();
    MPAGranuleInfo& g = s->granule[gr][ch];
    MPABitReader& r = s->reader;
    int16_t* values = s->values;
    std::memset(values, 0, sizeof(s->values));

    // More than 288 pairs can't fit in 576 lines. The granule becomes empty, and the reader
    // returns to where its scalefactors began, so the next channel starts from there.
    if (g.big_values * 2 > 576) {
        g.part2_3_length = 0;
        g.big_values = 0;
        g.scalefac_compress = 0;
        r.SetPosition(part2Start);
        ComputeBounds(s, gr, ch, 0);
        return;
    }
    // part2_3_length covers the scalefactors as well, so the end is counted from before them.
    const uint64_t end = part2Start + g.part2_3_length;
    const uint32_t row = MPABandRow(s->info);
    const uint16_t* lb = kMPALongBands[row];
    const uint16_t* sb = kMPAShortBands[row];
    const uint32_t bv2 = g.big_values * 2;

    uint32_t r0, r1;
    if (MPAIsShortLayout(g)) {
        r1 = 576;
        // Region 0 counts windows of short bands here, three to a band: region0_count = 8 gives 3
        // * sb[3].
        if (!g.mixed_block_flag)
            r0 = 3u * sb[(g.region0_count + 1) / 3];
        else if (!s->info.lsf)
            r0 = lb[g.region0_count + 1];
        else
            r0 = lb[6] + 2u * (sb[4] - sb[3]);
    } else if (g.window_switching_flag) {
        r0 = lb[g.region0_count + 1];
        r1 = 576;
    } else {
        const uint32_t i0 = g.region0_count + 1;
        // The two counts can point past the table: 15 + 7 + 2 = 24 exceeds the last edge, 22, and
        // then the region runs to 576.
        const uint32_t i1 = g.region0_count + g.region1_count + 2;
        r0 = i0 <= 22 ? lb[i0] : 576;
        r1 = i1 <= 22 ? lb[i1] : 576;
    }
    // Orders the boundaries as r0 <= r1 <= bv2, so that no region reads pairs beyond big_values.
    r0 = std::min(r0, bv2);
    r1 = std::min(std::max(r1, r0), bv2);

    uint32_t i = 0;
    const uint32_t ends[3] = {r0, r1, bv2};
    // Works on its own copy of the position; `r` doesn't move until Finish.
    HuffBits bits(r);
    for (int region = 0; region < 3; ++region) {
        const MPAHuffDecoder& dec = t.huff[g.table_select[region] & 31];
        if (dec.dimension == 0) {
            // Table 0: the region's pairs are zero and take no bits.
            if (i < ends[region])
                i += (ends[region] - i + 1) & ~1u;
            continue;
        }
        i = DecodePairs(dec, bits, values, i, ends[region]);
    }

    bool anyQuad = false;
    const MPACount1Lookup* quads = t.count1[g.count1table_select & 1];
    while (i < 576 && bits.Position() < end) {
        bits.Refill();
        // Ten bits cover the longest code of 6 bits with four signs; the entry gives signed values
        // and the total length.
        const MPACount1Lookup& q = quads[bits.Peek(10)];
        bits.Skip(q.length);
        for (int k = 0; k < 4; ++k)
            values[i + k] = q.value[k];
        i += 4;
        anyQuad = true;
    }
    bits.Finish();
    // A last quadruple that ran past the end was decoded from bits not belonging to this granule,
    // so it is taken back.
    if (r.Position() > end && anyQuad) {
        i -= 4;
        for (int k = 0; k < 4; ++k)
            values[i + k] = 0;
    }
    // Moves to the exact end in either case, passing over unused bits or undoing an overrun, so
    // that the next channel starts at its own data.
    r.SetPosition(end);

    const uint32_t count = std::min<uint32_t>(i, 576);
    for (uint32_t k = count; k < 580; ++k)
        values[k] = 0;
    ComputeBounds(s, gr, ch, count);
}

} // namespace

// Each channel is requantised straight after its spectrum because both use the one s->values
// buffer. Stereo processing needs both requantised channels, and reconstruction must follow it.
void DecodeLayer3Granule(MPADecoderState* s, uint32_t gr)
{
    const uint32_t nch = s->info.channels;
    for (uint32_t ch = 0; ch < nch; ++ch) {
        const uint64_t part2Start = s->reader.Position();
        if (s->info.lsf)
            ReadScalefactorsLsf(s, gr, ch);
        else
            ReadScalefactorsMpeg1(s, gr, ch);
        DecodeLayer3Spectrum(s, gr, ch, part2Start);
        RequantizeChannel(s, gr, ch);
    }
    if (nch == 2 && s->info.mode == 1)
        StereoProcess(s, gr);
    for (uint32_t ch = 0; ch < nch; ++ch)
        ReconstructChannel(s, gr, ch);
}

int32_t DecodeLayer3Frame(MPADecoderState* s)
{
    const bool lsf = s->info.lsf;
    s->samplesPerChannel = lsf ? 576 : 1152;
    const uint32_t ngr = lsf ? 1 : 2;
    ReadLayer3SideInfo(s);
    // Tested before any granule is decoded, because DecodeLayer3Spectrum can set part2_3_length to
    // 0, which is one of the fields tested.
    const bool tag = IsTagFrame(s);

    // Reservoir before this frame.
    const uint32_t mdb = s->main_data_begin;
    // Keeps just the last main_data_begin bytes: with 700 held and 500 wanted, bytes 200-699 move
    // to the front. The frame's main data then begins at offset 0.
    if (mdb == 0) {
        s->reservoirFill = 0;
    } else if (s->reservoirFill > mdb) {
        std::memmove(s->reservoir, s->reservoir + (s->reservoirFill - mdb), mdb);
        s->reservoirFill = mdb;
    }
    // Must be decided before this frame's bytes are added, as they would hide the shortage.
    const bool underflow = s->reservoirFill < mdb;

    const uint32_t mainStart = (s->info.crcPresent ? 2 : 0) + SideInfoBytes(s->info);
    // The bytes are stored even when this frame can't be decoded, since later frames may point
    // back into them.
    if (s->payloadLength > mainStart) {
        const uint32_t room = kMPAReservoirSize - s->reservoirFill;
        const uint32_t n = std::min(s->payloadLength - mainStart, room);
        std::memcpy(s->reservoir + s->reservoirFill, s->payload + mainStart, n);
        s->reservoirFill += n;
    }

    if (underflow) {
        // The frame is given as silence; the frames after it go on from
        // that silence, not from what the filterbank held before it. A tag
        // frame yields no samples whether its main data was held or not, so
        // a break before it (which empties the reservoir) changes nothing.
        MPADecoderSilenceSynthesis(s);
        s->samplesPerChannel = 0;
        return tag ? 0 : kMPAMainDataMissing;
    }

    // Side information was read from the frame itself; from here the reader runs over the
    // reservoir.
    s->reader.Set(s->reservoir, s->reservoirFill);
    for (uint32_t gr = 0; gr < ngr; ++gr)
        DecodeLayer3Granule(s, gr);

    // Drops only whole bytes already read: a position of 1003 bits drops 125 bytes and keeps the
    // partly read one. The next frame trims the rest by its own main_data_begin.
    const uint64_t stop = std::min<uint64_t>(s->reader.Position() >> 3, s->reservoirFill);
    const uint32_t keep = s->reservoirFill - static_cast<uint32_t>(stop);
    std::memmove(s->reservoir, s->reservoir + stop, keep);
    s->reservoirFill = keep;

    // A tag frame still goes through decoding and the reservoir update; only its sample count is
    // withdrawn.
    if (tag)
        s->samplesPerChannel = 0;
    return 0;
}
