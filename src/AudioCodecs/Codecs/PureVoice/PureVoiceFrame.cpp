// The frame record and the bit layout of the packets of each rate.
#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"

#include <cstring>

namespace PureVoice {

namespace {

// Each name except kZero selects a code word of the frame record through FieldWord. kZero has no
// word; it only takes up space in the packet.
enum Field : uint8_t { kSeed, kLsp, kCbGain, kCbIndex, kCbSign, kPGain, kPLag, kPFrac, kZero };

// One run of bits hi down to lo of a field's code (for kZero: hi - lo + 1
// reserved zero bits).
struct BitRun {
    Field field;
    // Selects the element of the field's code array, such as a pitch or codebook subframe; the
    // seed is a single word and uses 0.
    uint8_t index;
    uint8_t hi;
    uint8_t lo;
};

#define R(f, i, h, l) {f, i, h, l}

// Twenty bits in all. Four seed bits, 15, 11, 7 and 3, land at packet bits 0, 4, 8 and 12, and the
// reserved bits fill the upper half of the third byte.
const BitRun kEighthBits[] = {
    R(kSeed, 0, 15, 15), R(kLsp, 0, 0, 0), R(kLsp, 1, 0, 0), R(kLsp, 2, 0, 0), R(kSeed, 0, 11, 11),
    R(kLsp, 3, 0, 0),    R(kLsp, 4, 0, 0), R(kLsp, 5, 0, 0), R(kSeed, 0, 7, 7), R(kLsp, 6, 0, 0),
    R(kLsp, 7, 0, 0),    R(kLsp, 8, 0, 0), R(kSeed, 0, 3, 3), R(kLsp, 9, 0, 0), R(kCbGain, 0, 1, 0),
    R(kZero, 0, 3, 0)};

// The five LSP codes of the quarter, half and full rates, 6, 7, 7, 6 and 6 bits long, fill exactly
// the first four bytes. Code 2 is split into two runs.
#define LSP_HEAD                                                                                              \
    R(kLsp, 2, 2, 0), R(kLsp, 1, 6, 0), R(kLsp, 0, 5, 0), R(kLsp, 4, 5, 0), R(kLsp, 3, 5, 0), R(kLsp, 2, 6, 3)

// The reserved pair lands at bits 48 and 49, the top of byte 6, where PvUnpackFrame checks it.
const BitRun kQuarterBits[] = {LSP_HEAD,           R(kCbGain, 3, 3, 0), R(kCbGain, 2, 3, 0),
                               R(kCbGain, 1, 3, 0), R(kCbGain, 0, 3, 0), R(kZero, 0, 1, 0),
                               R(kCbGain, 4, 3, 0)};

// Comes to 124 bits: 32 for the LSP codes and 23 for each of the four subframes. Several codes are
// split, and their runs may lie far apart.
const BitRun kHalfBits[] = {
    LSP_HEAD,
    R(kCbSign, 0, 0, 0), R(kCbGain, 0, 3, 0), R(kPFrac, 0, 0, 0), R(kPLag, 0, 6, 0), R(kPGain, 0, 2, 0),
    R(kPLag, 1, 5, 0),   R(kPGain, 1, 2, 0),  R(kCbIndex, 0, 6, 0), R(kPGain, 2, 1, 0), R(kCbIndex, 1, 6, 0),
    R(kCbSign, 1, 0, 0), R(kCbGain, 1, 3, 0), R(kPFrac, 1, 0, 0), R(kPLag, 1, 6, 6), R(kCbIndex, 2, 1, 0),
    R(kCbSign, 2, 0, 0), R(kCbGain, 2, 3, 0), R(kPFrac, 2, 0, 0), R(kPLag, 2, 6, 0), R(kPGain, 2, 2, 2),
    R(kPFrac, 3, 0, 0),  R(kPLag, 3, 6, 0),   R(kPGain, 3, 2, 0), R(kCbIndex, 2, 6, 2), R(kCbIndex, 3, 6, 0),
    R(kCbSign, 3, 0, 0), R(kCbGain, 3, 3, 0)};

// Comes to 266 bits, with the reserved pair at the top of byte 32. Gains 3, 7, 11 and 15 have only
// three bits here, the other gains four.
const BitRun kFullBits[] = {
    LSP_HEAD,
    R(kCbSign, 0, 0, 0),   R(kCbGain, 0, 3, 0),   R(kPFrac, 0, 0, 0),    R(kPLag, 0, 6, 0),
    R(kPGain, 0, 2, 0),    R(kCbIndex, 1, 3, 0),  R(kCbSign, 1, 0, 0),   R(kCbGain, 1, 3, 0),
    R(kCbIndex, 0, 6, 0),  R(kCbGain, 3, 0, 0),   R(kCbIndex, 2, 6, 0),  R(kCbSign, 2, 0, 0),
    R(kCbGain, 2, 3, 0),   R(kCbIndex, 1, 6, 4),  R(kPLag, 1, 2, 0),     R(kPGain, 1, 2, 0),
    R(kCbIndex, 3, 6, 0),  R(kCbSign, 3, 0, 0),   R(kCbGain, 3, 2, 1),   R(kCbIndex, 4, 5, 0),
    R(kCbSign, 4, 0, 0),   R(kCbGain, 4, 3, 0),   R(kPFrac, 1, 0, 0),    R(kPLag, 1, 6, 3),
    R(kCbGain, 6, 2, 0),   R(kCbIndex, 5, 6, 0),  R(kCbSign, 5, 0, 0),   R(kCbGain, 5, 3, 0),
    R(kCbIndex, 4, 6, 6),  R(kCbIndex, 7, 2, 0),  R(kCbSign, 7, 0, 0),   R(kCbGain, 7, 2, 0),
    R(kCbIndex, 6, 6, 0),  R(kCbSign, 6, 0, 0),   R(kCbGain, 6, 3, 3),   R(kCbGain, 8, 0, 0),
    R(kPFrac, 2, 0, 0),    R(kPLag, 2, 6, 0),     R(kPGain, 2, 2, 0),    R(kCbIndex, 7, 6, 3),
    R(kCbSign, 9, 0, 0),   R(kCbGain, 9, 3, 0),   R(kCbIndex, 8, 6, 0),  R(kCbSign, 8, 0, 0),
    R(kCbGain, 8, 3, 1),   R(kCbIndex, 10, 3, 0), R(kCbSign, 10, 0, 0),  R(kCbGain, 10, 3, 0),
    R(kCbIndex, 9, 6, 0),  R(kPGain, 3, 1, 0),    R(kCbIndex, 11, 6, 0), R(kCbSign, 11, 0, 0),
    R(kCbGain, 11, 2, 0),  R(kCbIndex, 10, 6, 4), R(kCbIndex, 12, 1, 0), R(kCbSign, 12, 0, 0),
    R(kCbGain, 12, 3, 0),  R(kPFrac, 3, 0, 0),    R(kPLag, 3, 6, 0),     R(kPGain, 3, 2, 2),
    R(kCbIndex, 13, 5, 0), R(kCbSign, 13, 0, 0),  R(kCbGain, 13, 3, 0),  R(kCbIndex, 12, 6, 2),
    R(kCbGain, 15, 2, 0),  R(kCbIndex, 14, 6, 0), R(kCbSign, 14, 0, 0),  R(kCbGain, 14, 3, 0),
    R(kCbIndex, 13, 6, 6), R(kZero, 0, 1, 0),     R(kCbIndex, 15, 6, 0), R(kCbSign, 15, 0, 0)};

#undef R
#undef LSP_HEAD

struct BitList {
    const BitRun* runs;
    int count;
};

// A rate without a table gets an empty list, so packing it leaves an all-zero payload.
BitList ListFor(int rate)
{
    switch (rate) {
    case kRateEighth: return {kEighthBits, int(sizeof(kEighthBits) / sizeof(BitRun))};
    case kRateQuarter: return {kQuarterBits, int(sizeof(kQuarterBits) / sizeof(BitRun))};
    case kRateHalf: return {kHalfBits, int(sizeof(kHalfBits) / sizeof(BitRun))};
    case kRateFull: return {kFullBits, int(sizeof(kFullBits) / sizeof(BitRun))};
    default: return {nullptr, 0};
    }
}

// Packing and unpacking both find their words here, so one table describes both directions. A null
// result means reserved bits.
uint32_t* FieldWord(PureVoiceFrameRecord& r, const BitRun& run)
{
    switch (run.field) {
    case kSeed: return &r.eighthSeed;
    case kLsp: return &r.lspCodes[run.index];
    case kCbGain: return &r.cbGainCodes[run.index];
    case kCbIndex: return &r.cbIndexCodes[run.index];
    case kCbSign: return &r.cbSignCodes[run.index];
    case kPGain: return &r.pitchGainCodes[run.index];
    case kPLag: return &r.pitchLagCodes[run.index];
    case kPFrac: return &r.pitchFracCodes[run.index];
    default: return nullptr;
    }
}

void PackBits(int rate, PureVoiceFrameRecord& r)
{
    // The loop only sets one bits, so the payload must start out as zeros.
    std::memset(r.payload, 0, sizeof(r.payload));
    const BitList list = ListFor(rate);
    int pos = 0;
    for (int i = 0; i < list.count; ++i) {
        const BitRun& run = list.runs[i];
        const uint32_t* word = FieldWord(r, run);
        // The position advances for reserved bits too, which keeps later fields in place. Bits
        // fill each byte from the top: position 10 is mask 0x20 of byte 1.
        for (int b = run.hi; b >= run.lo; --b, ++pos) {
            if (word != nullptr && ((*word >> b) & 1u) != 0)
                r.payload[pos >> 3] |= uint8_t(0x80u >> (pos & 7));
        }
    }
}

} // namespace

// Leaves eighthSeed alone, because the encoder derives each eighth-rate seed from the one before.
void PvClearFrameCodes(PureVoiceFrameRecord& r)
{
    std::memset(r.lspCodes, 0, sizeof(r.lspCodes));
    std::memset(r.pitchGainCodes, 0, sizeof(r.pitchGainCodes));
    std::memset(r.pitchLagCodes, 0, sizeof(r.pitchLagCodes));
    std::memset(r.cbGainCodes, 0, sizeof(r.cbGainCodes));
    std::memset(r.cbIndexCodes, 0, sizeof(r.cbIndexCodes));
    std::memset(r.cbSignCodes, 0, sizeof(r.cbSignCodes));
    std::memset(r.pitchFracCodes, 0, sizeof(r.pitchFracCodes));
}

void PvPackFrame(int rate, PureVoiceFrameRecord& r)
{
    if (rate == kRateEighth || rate == kRateQuarter)
        std::memset(r.cbIndexCodes, 0, sizeof(r.cbIndexCodes));
    PackBits(rate, r);
    if (rate == kRateEighth && r.payload[0] == 0xFF && r.payload[1] == 0xFF) {
        // No eighth-rate packet starts with sixteen one bits: the seed's
        // bit 3 sits in payload bit 12.
        r.eighthSeed &= ~8u;
        // Clearing the word alone would not alter the bytes already written, so the frame is
        // packed again; the second byte becomes 0xF7.
        PackBits(rate, r);
    }
    r.rateByte = uint8_t(rate);
    // Taking the seed from the finished bytes gives the encoder a value that a receiver can also
    // compute.
    if (rate == kRateEighth)
        r.eighthSeed = uint32_t(r.payload[0]) * 256u + r.payload[1];
}

// Rebuilds the codes from rateByte and payload. Frames rejected as erasures return early and leave
// the old codes in the record.
void PvUnpackFrame(PureVoiceFrameRecord& r)
{
    r.rate = r.rateByte;
    if (r.rate > kRateFull) {
        r.rate = kRateErasure;
        return;
    }
    // Each limit tests the reserved bits of that rate: the top four of byte 2, or the top two of
    // byte 6 or byte 32. If one of them is set, the frame counts as an erasure.
    const bool reservedSet = (r.rate == kRateEighth && r.payload[2] >= 16) ||
                             (r.rate == kRateQuarter && r.payload[6] >= 64) ||
                             (r.rate == kRateFull && r.payload[32] >= 64);
    if (reservedSet) {
        r.rate = kRateErasure;
        return;
    }
    // Codes that this rate does not send must read as zero rather than keep values from an earlier
    // frame.
    PvClearFrameCodes(r);
    const BitList list = ListFor(r.rate);
    const uint32_t seedBefore = r.eighthSeed;
    // Each run's bits (most significant first) from a 32-bit window over a
    // zero-padded copy of the payload, placed at the run's bits of its word.
    uint8_t bytes[kPayloadBytes + 4] = {};
    // The four extra zero bytes let the 32-bit window read past the last payload byte without
    // leaving the array.
    std::memcpy(bytes, r.payload, kPayloadBytes);
    int pos = 0;
    for (int i = 0; i < list.count; ++i) {
        const BitRun& run = list.runs[i];
        uint32_t* word = FieldWord(r, run);
        const int length = run.hi - run.lo + 1;
        if (length <= 0)
            continue;
        // Seed bits are skipped here; the caller finds the first sixteen bits of an eighth-rate
        // packet in firstBits instead.
        if (word != nullptr && word != &r.eighthSeed && (pos >> 3) < kPayloadBytes) {
            const uint8_t* at = bytes + (pos >> 3);
            const uint32_t window = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
            // The left shift drops the bits before the run and the right shift those after it. For
            // position 10 and length 3 the shifts are 2 and 29, leaving packet bits 10 to 12.
            const uint32_t value = (window << (pos & 7)) >> (32 - length);
            // The mask limits the write to this run, so the parts of a split code can arrive in
            // either order. Length 32 is handled apart because shifting by the full width is
            // undefined.
            const uint32_t mask = (length == 32 ? ~0u : (1u << length) - 1u) << run.lo;
            *word = (*word & ~mask) | (value << run.lo);
        }
        pos += length;
    }
    r.eighthSeed = seedBefore;
    if (r.rate == kRateEighth)
        r.firstBits = uint32_t(r.payload[0]) * 256u + r.payload[1];
}

uint16_t PvQuarterRateSeed(const uint8_t* b)
{
    // Collects sixteen separate bits from the first four bytes, which hold the LSP codes: four
    // from b[2], six from b[3], one from b[0] and five from b[1].
    return uint16_t((b[2] & 0x0F) * 4096 + (b[3] & 0xFC) * 16 + (b[0] & 1) * 32 + (b[1] >> 3));
}

void PvStorePitchCodes(const PureVoicePitchParams& p, PureVoiceFrameRecord& r, int j)
{
    r.pitchGainCodes[j] = p.gainCode;
    r.pitchLagCodes[j] = p.lagCode;
    r.pitchFracCodes[j] = p.fracCode;
}

void PvStoreLspCodes(int rate, const uint32_t* codes, PureVoiceFrameRecord& r)
{
    // Eighth rate sends ten one-bit codes and the other rates five longer ones; unused entries are
    // set to zero.
    const int n = rate == kRateEighth ? 10 : 5;
    for (int i = 0; i < 10; ++i)
        r.lspCodes[i] = i < n ? codes[i] : 0;
}

void PvStoreCodebookCodes(int rate, const PureVoiceCodebookRecord* cb, PureVoiceFrameRecord& r, int j, int c)
{
    // These two rates send no codebook index or sign, only gains.
    if (rate == kRateEighth || rate == kRateQuarter) {
        r.cbGainCodes[j + c] = cb[c].gainCode;
        return;
    }
    const int per = rate == kRateFull ? 4 : 1;
    const int i = j * per + c;
    r.cbGainCodes[i] = cb[c].gainCode;
    r.cbSignCodes[i] = cb[c].sign;
    // A set sign code moves the stored index by 89 around the 128-entry circle, so 50 becomes 11.
    // Only the record's copy moves; cb keeps the searched index.
    r.cbIndexCodes[i] = cb[c].sign != 0 ? (cb[c].index + 89) % 128 : cb[c].index;
}

} // namespace PureVoice
