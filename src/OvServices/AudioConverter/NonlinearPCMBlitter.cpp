/*
 * Converts samples between 16-bit linear PCM and the one-byte A-law and mu-law codes. Decoding is
 * a lookup in 256-entry tables that are built at compile time from the two expansion functions,
 * while encoding works out sign, segment and mantissa for each sample. The blitter classes only
 * loop over a buffer and apply the same conversions as the single-sample functions. All shared
 * data is constant, so the conversions need no locking.
 */
#include "OvServices/AudioConverter/NonlinearPCMBlitter.h"

#include <array>
#include <cstring>

namespace {

constexpr UInt32 kFormatLinearPCM = 0x6C70636D;  // 'lpcm'

// Expansion of one A-law code to 16-bit linear PCM: the code is stored with
// its even bits inverted; a set sign bit means positive.
constexpr SInt16 ExpandALaw(UInt8 code)
{
    // Example: 0xFA becomes 0xAF, which is positive, segment 2, mantissa 15, and expands to (240 +
    // 264) << 1 = 1008. The 8 within the sums is half a step of 16, placing the result in the
    // middle of its interval.
    const unsigned c = code ^ 0x55u;
    const unsigned segment = (c >> 4) & 7u;
    const unsigned mantissa = c & 15u;
    int magnitude = int(mantissa << 4) + 8;
    if (segment != 0)
        magnitude = (int(mantissa << 4) + 0x108) << (segment - 1);
    return static_cast<SInt16>((c & 0x80u) ? magnitude : -magnitude);
}

// Expansion of one mu-law code: the code is stored complemented; a set sign
// bit means negative. The biased magnitude loses its bias of 132.
constexpr SInt16 ExpandULaw(UInt8 code)
{
    // Example: 0xCE becomes 0x31, exponent 3 and mantissa 1, so the result is ((8 + 132) << 3) -
    // 132 = 988.
    const unsigned c = static_cast<UInt8>(~code);
    const unsigned exponent = (c >> 4) & 7u;
    const unsigned mantissa = c & 15u;
    const int magnitude = ((int(mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<SInt16>((c & 0x80u) ? -magnitude : magnitude);
}

template <SInt16 (*Expand)(UInt8)>
constexpr std::array<SInt16, 256> MakeTable()
{
    std::array<SInt16, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        t[i] = Expand(static_cast<UInt8>(i));
    return t;
}

constexpr std::array<SInt16, 256> kALawTable = MakeTable<ExpandALaw>();
constexpr std::array<SInt16, 256> kULawTable = MakeTable<ExpandULaw>();

// Position of the highest set bit of a byte (0 for 0 and 1).
constexpr std::array<UInt8, 256> MakeExponentTable()
{
    std::array<UInt8, 256> t{};
    for (unsigned i = 2; i < 256; ++i) {
        unsigned e = 0;
        while ((i >> (e + 1)) != 0)
            ++e;
        t[i] = static_cast<UInt8>(e);
    }
    return t;
}

constexpr std::array<UInt8, 256> kULawExponent = MakeExponentTable();

// v must not be 0, for which __builtin_clz is undefined; ALawEncodeSample calls this only with
// magnitudes of 256 and up.
inline unsigned HighestBit(unsigned v)
{
    return 31u - static_cast<unsigned>(__builtin_clz(v));
}

}  // namespace

UInt8 ALawEncodeSample(SInt16 x)
{
    // The magnitude 32768 would give segment 8, which spills into the sign bit and ends up as a
    // code for -8. 0x2A is the code that -32767 gets as well.
    if (x == -32768)
        return 0x2A;
    const unsigned m = static_cast<unsigned>(x < 0 ? -int(x) : int(x));
    unsigned segment = 0;
    unsigned mantissa;
    if (m < 256) {
        mantissa = (m >> 4) & 15u;
    } else {
        // Magnitudes 256 to 32767 have their highest bit at 8 to 14, giving segments 1 to 7. For
        // 1000 that bit is 9, so the segment is 2 and the mantissa (1000 >> 5) & 15 = 15.
        segment = HighestBit(m) - 7;
        mantissa = (m >> (segment + 3)) & 15u;
    }
    const unsigned code = (segment << 4) | mantissa | (x < 0 ? 0x80u : 0u);
    // 0x55 inverts the even bits and 0x80 flips the sign, which is set for negative values up to
    // here but for positive ones in the stored code. 1000 gives 0x2F and is stored as 0xFA.
    return static_cast<UInt8>(code ^ 0xD5u);
}

SInt16 ALawDecodeSample(UInt8 code)
{
    return kALawTable[code];
}

UInt8 ULawEncodeSample(SInt16 x)
{
    SInt32 m = x < 0 ? -SInt32(x) : SInt32(x);
    // The clip keeps the biased value within 32767. Without it the table index below could pass
    // 255 and wrap to a tiny exponent.
    if (m > 32635)
        m = 32635;
    m += 132;
    const unsigned exponent = kULawExponent[(m >> 7) & 0xFF];
    const unsigned mantissa = (unsigned(m) >> (exponent + 3)) & 15u;
    // For 1000 the biased value is 1132, the exponent 3 and the mantissa 1, so ~0x31 gives 0xCE.
    // Samples of -31612 and below come out as 0 and are replaced next by 0x02, which decodes to
    // -30076.
    UInt8 code = static_cast<UInt8>(~((x < 0 ? 0x80u : 0u) | (exponent << 4) | mantissa));
    // The all-zero byte is never written.
    if (code == 0)
        code = 0x02;
    return code;
}

SInt16 ULawDecodeSample(UInt8 code)
{
    return kULawTable[code];
}

NonlinearPCMBlitter::~NonlinearPCMBlitter() = default;

AudioStreamBasicDescription NonlinearPCMBlitter::GetPCMFormat(const AudioStreamBasicDescription& nonlinear) const
{
    AudioStreamBasicDescription pcm = nonlinear;
    pcm.mFormatID = kFormatLinearPCM;
    // Assigned rather than merged, so big-endian or non-interleaved flags of the nonlinear stream
    // do not reach the linear side.
    pcm.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    pcm.mBitsPerChannel = 16;
    pcm.mFramesPerPacket = 1;
    pcm.mBytesPerFrame = 2 * nonlinear.mChannelsPerFrame;
    pcm.mBytesPerPacket = pcm.mBytesPerFrame;
    return pcm;
}

void ALawEncoder::Convert(const void* src, void* dst, UInt32 count) const
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    UInt8* d = static_cast<UInt8*>(dst);
    for (UInt32 i = 0; i < count; ++i) {
        SInt16 x;
        // memcpy lets the source be unaligned, and the size_t index keeps the byte offset from
        // wrapping at large counts.
        std::memcpy(&x, s + size_t(i) * 2, 2);
        d[i] = ALawEncodeSample(x);
    }
}

// The output is twice as long as the input, so the buffers must not overlap: converting in place
// would overwrite codes before they are read.
void ALawDecoder::Convert(const void* src, void* dst, UInt32 count) const
{
    const UInt8* s = static_cast<const UInt8*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (UInt32 i = 0; i < count; ++i) {
        const SInt16 v = kALawTable[s[i]];
        std::memcpy(d + size_t(i) * 2, &v, 2);
    }
}

void ULawEncoder::Convert(const void* src, void* dst, UInt32 count) const
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    UInt8* d = static_cast<UInt8*>(dst);
    for (UInt32 i = 0; i < count; ++i) {
        SInt16 x;
        std::memcpy(&x, s + size_t(i) * 2, 2);
        d[i] = ULawEncodeSample(x);
    }
}

void ULawDecoder::Convert(const void* src, void* dst, UInt32 count) const
{
    const UInt8* s = static_cast<const UInt8*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (UInt32 i = 0; i < count; ++i) {
        const SInt16 v = kULawTable[s[i]];
        std::memcpy(d + size_t(i) * 2, &v, 2);
    }
}
