// The adaptive Golomb code of the residuals: a Rice parameter from the
// running history of magnitudes, nine leading ones as the escape to a
// plain field, and zero runs coded as their length once the history says
// the signal has gone quiet.
#include "AudioCodecs/Codecs/Lossless/NLLSCore.h"
#include "AudioCodecs/Codecs/Lossless/NLLSPredictorKernels.h"

#include <vantor/vantor.h>

#include <cstring>

namespace {

#include "AudioCodecs/Codecs/Lossless/NLLSEntropyDecode.inc"

constexpr UInt32 kMaxCodeLength = 25;
constexpr UInt32 kTableK = 9;
constexpr UInt32 kTableValues = 1024;

// Reads one code with parameter k (1 to 31) and divisor m at pos from a
// buffer without padding: bits at or past the end read as 0. The window
// holds the whole code: a prefix of at most 8 ones, its 0 and up to 31
// bits, or the 9 ones of an escape and up to 32 bits.
inline UInt32 ReadCheckedCode(const NLLSBitBuffer& bits, UInt64& pos, UInt32 k, UInt32 m, UInt32 escapeBits)
{
    const UInt64 window = bits.Peek(pos, 57) << 7;
    const UInt32 prefix = UInt32(__builtin_clzll(~window | 1));
    if (__builtin_expect(prefix >= kMaxPrefix, 0)) {
        pos += kMaxPrefix + escapeBits;
        return escapeBits == 0 ? 0 : UInt32((window << kMaxPrefix) >> (64 - escapeBits));
    }
    const UInt32 v = UInt32((window << prefix << 1) >> (64 - k));
    const UInt32 remainder = v >= 2 ? 1 : 0;
    pos += prefix + k + remainder;
    return prefix * m + ((v - 1) & (0u - remainder));
}

// The code of n with parameter k: its bits and length, 0 for the escape.
inline void MakeCode(UInt32 n, UInt32 k, UInt32& code, UInt32& length)
{
    const UInt32 m = (1u << k) - 1;
    const UInt32 q = n / m;
    const UInt32 r = n % m;
    if (q >= kMaxPrefix) {
        length = 0;
        return;
    }
    const UInt32 ones = (1u << q) - 1;
    if (r == 0) {
        length = q + k;
        code = ones << k;
    } else {
        length = q + 1 + k;
        code = (ones << (k + 1)) | (r + 1);
    }
    if (length > kMaxCodeLength)
        length = 0;
}

struct CodeTables {
    UInt32 code[kTableK + 1][kTableValues];
    UInt8 length[kTableK + 1][kTableValues];
};

CodeTables sCodeTables;
vantor_once_t sCodeTablesOnce = 0;

void BuildCodeTables(void*)
{
    for (UInt32 k = 1; k <= kTableK; ++k)
        for (UInt32 n = 0; n < kTableValues; ++n) {
            UInt32 code = 0, length = 0;
            MakeCode(n, k, code, length);
            sCodeTables.code[k][n] = code;
            sCodeTables.length[k][n] = UInt8(length);
        }
}

// n / (2^k - 1) for k from 2 to 31 as the high half of n * m[k]: m[k] is
// floor(2^64 / (2^k - 1)) + 1, which exceeds 2^64 / (2^k - 1) by at most 1,
// so for n below 2^32 the product's error stays below 2^-32, less than the
// quotient's distance to the next integer (at least 1 / (2^k - 1)).
struct Reciprocals {
    UInt64 m[32];
    constexpr Reciprocals() : m()
    {
        for (UInt32 k = 2; k < 32; ++k)
            m[k] = ~UInt64(0) / ((UInt64(1) << k) - 1) + 1;
    }
};
constexpr Reciprocals kReciprocals{};

// The code of n (or the escape with escapeBits bits of n) handed to a sink;
// false once the sink refuses it (past the element's bound).
template <class Sink>
__attribute__((always_inline)) inline bool PutCode(Sink& sink, UInt32 n, UInt32 k, UInt32 escapeBits, UInt32 mask)
{
    UInt32 code = 0, length = 0;
    if (k <= kTableK && n < kTableValues && mask == ~0u) {
        code = sCodeTables.code[k][n];
        length = sCodeTables.length[k][n];
    } else {
        const UInt32 m = ((1u << k) - 1) & mask;
        UInt32 q, r;
        if (mask == ~0u && k >= 2) {
            q = UInt32((static_cast<unsigned __int128>(n) * kReciprocals.m[k]) >> 64);
            r = n - q * m;
        } else {
            q = n / m;
            r = n % m;
        }
        if (q < kMaxPrefix) {
            const UInt32 ones = (1u << q) - 1;
            length = r == 0 ? q + k : q + 1 + k;
            code = r == 0 ? ones << k : (ones << (k + 1)) | (r + 1);
            if (length > kMaxCodeLength)
                length = 0;
        }
    }
    if (length != 0)
        return sink.Put(code, length, 0, 0);
    return sink.Put((1u << kMaxPrefix) - 1, kMaxPrefix, n, escapeBits);
}

// Writes codes into the bit buffer up to a bit bound. Codes gather at the
// top of a 64-bit accumulator, which goes to the buffer as 8 big-endian
// bytes after every code; the whole bytes among them are then dropped from
// it, so that no branch depends on how many bits have gathered. The bit
// position alone says where: the accumulator starts at its byte, and its
// bits gathered are the position's bits within that byte. The bytes after
// the position are scratch while the codes are written (the stores run up
// to 7 bytes ahead of it); within 8 bytes of the buffer's end the bytes are
// stored one at a time. Flush moves the buffer to the position.
struct WriteSink {
    WriteSink(NLLSBitBuffer& b, UInt64 limit) : bits(b), limitBit(limit), position(b.BitOffset()), out(b.Start())
    {
        // The bits of a partly written first byte stay as they are.
        const UInt32 count = UInt32(position & 7);
        if (count != 0 && (position >> 3) < b.ByteSize())
            pending = UInt64(out[position >> 3] >> (8 - count)) << (64 - count);
        // The bytes from which an 8-byte store stays inside the buffer.
        fastEnd = out != nullptr && b.ByteSize() >= 8 ? UInt64(b.ByteSize()) - 7 : 0;
    }

    __attribute__((always_inline)) bool Put(UInt32 code, UInt32 length, UInt32 tail, UInt32 tailLength)
    {
        if (position + length + tailLength > limitBit)
            return false;
        // A code has no bits above its length; a tail (an escaped value)
        // may have.
        Add(code, length);
        if (tailLength != 0)
            Add(UInt32(UInt64(tail) & ((UInt64(1) << tailLength) - 1)), tailLength);
        return true;
    }
    // value below 2^n, n from 1 to 32: at most 39 bits are gathered before
    // the store, and whole bytes dropped are at most 4.
    __attribute__((always_inline)) void Add(UInt32 value, UInt32 n)
    {
        const UInt64 byte = position >> 3;
        pending |= UInt64(value) << (64 - UInt32(position & 7) - n);
        if (__builtin_expect(byte < fastEnd, 1)) {
            const UInt64 word = __builtin_bswap64(pending);
            std::memcpy(out + byte, &word, 8);
        } else {
            StoreNearEnd(byte, UInt32(position & 7) + n);
        }
        position += n;
        pending <<= ((position >> 3) - byte) * 8;
    }
    // The gathered bytes one at a time; the partial byte keeps its bits
    // after the position.
    void StoreNearEnd(UInt64 byte, UInt32 count)
    {
        const UInt32 total = (count + 7) >> 3;
        for (UInt32 i = 0; i < total && out != nullptr && byte + i < bits.ByteSize(); ++i) {
            const UInt8 v = UInt8(pending >> (56 - 8 * i));
            const UInt32 used = count - 8 * i;
            if (used >= 8)
                out[byte + i] = v;
            else
                out[byte + i] = UInt8(v | (out[byte + i] & (0xFF >> used)));
        }
    }
    void Flush() { bits.SetBitOffset(position); }
    UInt64 Position() const { return position; }

    NLLSBitBuffer& bits;
    UInt64 limitBit;
    UInt64 position;
    UInt8* out;
    UInt64 pending = 0;
    UInt64 fastEnd = 0;
};

// Only counts the bits the codes take.
struct CountSink {
    UInt64 bits = 0;
    bool Put(UInt32, UInt32 length, UInt32, UInt32 tailLength)
    {
        bits += length + tailLength;
        return true;
    }
    UInt64 Position() const { return bits; }
};

// The residuals as codes, in order, into the sink.
// kMult is the history multiplier when it is known here (the encoder's 40:
// its products become shifts and adds), 0 to take the parameters'.
// kTable for the multiplier 40 with an initial history below 2^16: the
// history then stays below 2^26 (as in the one-pass decoder), and k comes
// from the table of value parameters instead of the bit scan.
template <UInt32 kMult, bool kTable, class Sink>
OSStatus CodeResidualsWith(EntropyCoderParams& p, const SInt32* residuals, Sink& sink, UInt32 count, UInt32 w)
{
    const UInt32 mult = kMult != 0 ? kMult : p.historyMult;
    const UInt32 riceLimit = p.riceLimit == 0 ? 1 : p.riceLimit;
    const UInt8* const parameters = gNLLSValueParameters.k;
    UInt32 history = p.initialHistory;
    UInt32 zeroMode = 0;
    OSStatus status = 0;
    UInt32 c = 0;
    while (c < count) {
        const SInt32 x = residuals[c++];
        const UInt32 magnitude = x < 0 ? 0u - UInt32(x) : UInt32(x);
        const UInt32 n = 2 * magnitude - (x < 0 ? 1 : 0) - zeroMode;
        UInt32 k;
        if (kTable) {
            k = parameters[history >> 9];
            k = k < riceLimit ? k : riceLimit;
        } else {
            k = ValueParameter(history, riceLimit);
        }
        if (!PutCode(sink, n, k, w, ~0u)) {
            status = kNLLSParamError;
            break;
        }
        history = n > 0xFFFF ? 0xFFFF : history + (n + zeroMode) * mult - ((history * mult) >> 9);
        zeroMode = 0;
        if (history * 4 < 512 && c < count) {
            zeroMode = 1;
            UInt32 run = 0;
            while (c < count && residuals[c] == 0 && run < kMaxRun) {
                ++run;
                ++c;
            }
            if (run >= kMaxRun)
                zeroMode = 0;
            if (!PutCode(sink, run, RunParameter(history), kRunEscapeBits, p.riceLimitMask)) {
                status = kNLLSParamError;
                break;
            }
            history = 0;
        }
    }
    p.history = history;
    return status;
}

template <class Sink>
OSStatus CodeResiduals(EntropyCoderParams& p, const SInt32* residuals, Sink& sink, UInt32 count, UInt32 w)
{
    if (p.historyMult == 40)
        return p.initialHistory <= 0xFFFF ? CodeResidualsWith<40, true>(p, residuals, sink, count, w)
                                          : CodeResidualsWith<40, false>(p, residuals, sink, count, w);
    return CodeResidualsWith<0, false>(p, residuals, sink, count, w);
}

} // namespace

void InitEntropyCoderParams(EntropyCoderParams& p, UInt32 initialHistory, UInt32 historyMult, UInt32 riceLimit,
                            UInt32 frameWidth, UInt32 rowWidth)
{
    p.history = initialHistory;
    p.initialHistory = initialHistory;
    p.historyMult = historyMult;
    p.riceLimit = riceLimit;
    p.riceLimitMask = riceLimit >= 32 ? ~0u : (1u << riceLimit) - 1;
    p.frameWidth = frameWidth;
    p.rowWidth = rowWidth;
}

void InitDefaultEntropyCoderParams(EntropyCoderParams& p, UInt32 frameWidth, UInt32 rowWidth)
{
    InitEntropyCoderParams(p, 10, 40, 14, frameWidth, rowWidth);
}

namespace {

// The codes of a buffer without padding: every window is read with bound
// checks.
struct CheckedReader {
    const NLLSBitBuffer& bits;
    UInt64 pos;

    UInt32 Read(UInt32 k, UInt32 m, UInt32 escapeBits) { return ReadCheckedCode(bits, pos, k, m, escapeBits); }
    UInt32 ReadValue(UInt32 k, UInt32 escapeBits) { return Read(k, (1u << k) - 1, escapeBits); }
};

// Stores the residuals in an array.
struct ArraySink {
    SInt32* out;

    void Put(SInt32 residual) { *out++ = residual; }
    void Zeros(UInt32 run)
    {
        for (UInt32 i = 0; i < run; ++i)
            out[i] = 0;
        out += run;
    }
};

ResidualCode MakeResidualCode(const EntropyCoderParams& p, const NLLSBitBuffer& bits, UInt32 count, UInt32 w)
{
    return ResidualCode{bits.BitLimit(),   count, w > 32 ? 32 : w, p.initialHistory, p.historyMult,
                        p.riceLimit == 0 ? 1 : p.riceLimit, p.riceLimitMask};
}

} // namespace

OSStatus EntropyDecode(EntropyCoderParams& p, NLLSBitBuffer& bits, SInt32* out, UInt32 count, UInt32 w,
                       UInt32* bitsUsed)
{
    if (out == nullptr || bitsUsed == nullptr)
        return kNLLSParamError;
    const ResidualCode code = MakeResidualCode(p, bits, count, w);
    const UInt64 start = bits.BitOffset();
    ArraySink sink{out};
    OSStatus status;
    UInt64 end;
    // A padded packet whose position already lies past its end (only a
    // damaged one) is read the checked way too.
    if (!bits.Padded() || start >= code.limit) {
        CheckedReader reader{bits, start};
        status = DecodeResidualCodes<0>(code, reader, sink, p.history);
        end = reader.pos;
    } else {
        PaddedReader reader{bits.Start(), start, 0};
        reader.window = reader.Load(start);
        // The multiplier the encoder writes (40 at history scale 4).
        status = p.historyMult == 40 ? DecodeResidualCodes<40>(code, reader, sink, p.history)
                                     : DecodeResidualCodes<0>(code, reader, sink, p.history);
        end = reader.pos;
    }
    return NLLSFinishResidualCodes(bits, start, end, status, bitsUsed);
}

OSStatus NLLSFinishResidualCodes(NLLSBitBuffer& bits, UInt64 start, UInt64 end, OSStatus status, UInt32* bitsUsed)
{
    *bitsUsed = UInt32(end - start);
    bits.SetBitOffset(end);
    if (end > bits.BitLimit())
        status = kNLLSParamError;
    return status;
}

OSStatus EntropyEncode(EntropyCoderParams& p, const SInt32* residuals, NLLSBitBuffer& bits, UInt32 count, UInt32 w,
                       UInt32* bitsUsed, UInt64 limitBit)
{
    if (bitsUsed != nullptr)
        *bitsUsed = 0;
    if (w < 1 || w > 32 || residuals == nullptr)
        return kNLLSParamError;
    vantor_once_f(&sCodeTablesOnce, nullptr, BuildCodeTables);
    const UInt64 start = bits.BitOffset();
    WriteSink sink(bits, limitBit < bits.BitLimit() ? limitBit : bits.BitLimit());
    const OSStatus status = CodeResiduals(p, residuals, sink, count, w);
    sink.Flush();
    if (bitsUsed != nullptr)
        *bitsUsed = UInt32(bits.BitOffset() - start);
    return status;
}

OSStatus EntropyCodeLength(EntropyCoderParams& p, const SInt32* residuals, UInt32 count, UInt32 w, UInt32* bitsUsed)
{
    if (bitsUsed != nullptr)
        *bitsUsed = 0;
    if (w < 1 || w > 32 || residuals == nullptr)
        return kNLLSParamError;
    vantor_once_f(&sCodeTablesOnce, nullptr, BuildCodeTables);
    CountSink sink;
    const OSStatus status = CodeResiduals(p, residuals, sink, count, w);
    if (bitsUsed != nullptr)
        *bitsUsed = UInt32(sink.bits);
    return status;
}
