// The 'nlls' stream format: the configuration record carried in the magic
// cookie, its reader and writer, the channel-layout tags by channel count,
// and the bit buffer over a packet that the decoder and the encoder share.
#pragma once

#include <Tonivex/AudioCodec.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr UInt32 kNLLSFormatID = TVX_FOURCC('n', 'l', 'l', 's');
constexpr UInt32 kNLLSVariantFormatID = TVX_FOURCC('v', 'n', 'l', 'l');
constexpr UInt32 kNLLSDefaultPacketFrames = 4096;
constexpr UInt32 kNLLSMaxPacketFrames = 16384;
constexpr UInt32 kNLLSMaxChannels = 8;
constexpr UInt32 kNLLSMaxSampleRate = 384000;
constexpr UInt32 kNLLSConfigSize = 24;
constexpr UInt32 kNLLSLayoutAtomSize = 24;
constexpr UInt32 kNLLSUnknownLayoutTag = 0xFFFF0000u;

// Element types of a packet.
enum NLLSElement : UInt32 {
    kNLLSElementSCE = 0,
    kNLLSElementCPE = 1,
    kNLLSElementCCE = 2,
    kNLLSElementLFE = 3,
    kNLLSElementDSE = 4,
    kNLLSElementPCE = 5,
    kNLLSElementFIL = 6,
    kNLLSElementEND = 7
};

// The configuration, in host order in memory (big-endian in the cookie).
struct NLLSSpecificConfig {
    UInt32 packetFrames;
    UInt8 formatVersion;
    UInt8 sampleBits;
    UInt8 historyMult;
    UInt8 initialHistory;
    UInt8 riceLimit;
    UInt8 channelCount;
    UInt16 runLimit;
    UInt32 largestPacketBytes;
    UInt32 meanBitRate;
    UInt32 sampleRateHz;
};

// What a codec holds before any cookie is set.
NLLSSpecificConfig NLLSDefaultConfig();

// Reads a cookie: the record directly or behind 'frma' and 'nlls' atoms; a
// cookie with fewer than 24 bytes after its wrappers gives the defaults for
// the output channel count and sample rate (formatVersion keeps what out
// held).
void NLLSParseCookie(const void* cookie, UInt32 size, UInt32 outputChannels, Float64 outputRate,
                     NLLSSpecificConfig& out);

// Whether a configuration is one the codecs accept. Beyond the stream's
// limits (frames, bits, channels, rate), the Rice limit must lie in 1..31:
// outside it the parameter k of the entropy code is undefined.
bool NLLSConfigIsAcceptable(const NLLSSpecificConfig& config);

// Writes the cookie: the 24-byte record, and for more than two channels the
// 24-byte channel-layout atom after it. Answers the bytes written (24 or
// 48); room is the caller's to check with NLLSCookieSize.
UInt32 NLLSWriteCookie(const NLLSSpecificConfig& config, UInt8* out);
inline UInt32 NLLSCookieSize(UInt32 channels)
{
    return channels > 2 ? kNLLSConfigSize + kNLLSLayoutAtomSize : kNLLSConfigSize;
}

// The channel-layout tag of a channel count (1 to 8), else the unknown tag.
UInt32 NLLSLayoutTag(UInt32 channels);
// The eight tags of 1 to 8 channels.
extern const UInt32 kNLLSLayoutTags[kNLLSMaxChannels];

// The bit-depth code of a format's flags for a sample width, and back:
// 16 -> 1, 20 -> 2, 24 -> 3, 32 -> 4, anything else 0.
UInt32 NLLSBitDepthCode(UInt32 bits);
UInt32 NLLSBitsForCode(UInt32 code);

// The bit buffer over one packet. Reads never touch a byte at or past the
// end: bits there read as 0, and a read that passes the end marks the
// buffer overrun, so that the caller can refuse the packet. Writes stop at
// the end in the same way.
// Zero bytes a reader's buffer may hold after the packet, so that the
// entropy decoder reads its 64-bit windows without a bound check.
constexpr UInt32 kNLLSReadPadding = 32;

class NLLSBitBuffer {
public:
    void Attach(UInt8* buffer, UInt32 byteSize);
    void AttachConst(const UInt8* buffer, UInt32 byteSize) { Attach(const_cast<UInt8*>(buffer), byteSize); }
    // A packet followed by kNLLSReadPadding zero bytes in the same buffer.
    void AttachPadded(const UInt8* buffer, UInt32 byteSize)
    {
        AttachConst(buffer, byteSize);
        mPadded = true;
    }
    bool Padded() const { return mPadded; }

    // n up to 32.
    UInt32 GetBits(UInt32 n);
    UInt32 GetBit() { return GetBits(1); }
    void Skip(UInt64 n);
    void AlignToByte(bool clear);
    // Stores the low n bits of value (n up to 32), keeping the other bits of
    // partly written bytes. A field that does not fit is not stored; the
    // position still moves, so that the writer sees the overrun.
    void PutBits(UInt32 value, UInt32 n)
    {
        if (mStart == nullptr || n == 0)
            return;
        if (n < 32)
            value &= (1u << n) - 1;
        const UInt64 bitPos = mBitPos;
        mBitPos += n;
        if (mBitPos > BitLimit())
            return;
        const UInt64 first = bitPos >> 3;
        if (first + 8 > mByteSize) {
            PutBitsSlow(bitPos, value, n);
            return;
        }
        UInt64 window;
        std::memcpy(&window, mStart + first, 8);
        window = __builtin_bswap64(window);
        const UInt32 shift = 64 - UInt32(bitPos & 7) - n;
        const UInt64 mask = ((UInt64(1) << n) - 1) << shift;
        window = (window & ~mask) | (UInt64(value) << shift);
        window = __builtin_bswap64(window);
        std::memcpy(mStart + first, &window, 8);
    }

    // The same as PutBits(bytes[i], 8) for each of the count bytes in turn.
    void PutBytes(const UInt8* bytes, size_t count);

    UInt64 BitOffset() const { return mBitPos; }
    void SetBitOffset(UInt64 bitPos) { mBitPos = bitPos; }
    UInt64 BitLimit() const { return UInt64(mByteSize) * 8; }
    bool Overrun() const { return mBitPos > BitLimit(); }
    UInt32 ByteSize() const { return mByteSize; }
    UInt8* Start() const { return mStart; }

    // Up to 57 bits from a bit position, most significant first, in the low
    // bits of the result; bits at or past the end read as 0.
    UInt64 Peek(UInt64 bitPos, UInt32 n) const
    {
        const UInt64 byte = bitPos >> 3;
        UInt64 window = 0;
        if (byte + 8 <= mByteSize) {
            std::memcpy(&window, mStart + byte, 8);
            window = __builtin_bswap64(window);
        } else {
            for (UInt64 i = 0; i < 8; ++i)
                window = (window << 8) | (byte + i < mByteSize ? mStart[byte + i] : 0);
        }
        window <<= (bitPos & 7);
        return n == 0 ? 0 : window >> (64 - n);
    }

private:
    // The bytes of a field near the end, one at a time.
    void PutBitsSlow(UInt64 bitPos, UInt32 value, UInt32 n);

    UInt8* mStart = nullptr;
    UInt32 mByteSize = 0;
    UInt64 mBitPos = 0;
    bool mPadded = false;
};
