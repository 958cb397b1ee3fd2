/*
 * Converts the codec configuration between its big-endian cookie and host-order struct, and moves
 * bit fields in and out of a packet buffer. Parsing first finds where the record starts, then
 * reads its fields at fixed byte offsets, which the writer uses too, so a change to one side needs
 * the same change in the other. The bit buffer keeps one bit position shared by its reads and
 * writes; it moves on even when a field passes the end, and callers detect an overrun by comparing
 * it with the limit.
 */
#include "AudioCodecs/Codecs/Lossless/NLLSFormat.h"

#include <cstring>

namespace {

constexpr UInt32 kFrmaAtom = TVX_FOURCC('f', 'r', 'm', 'a');
constexpr UInt32 kChanAtom = TVX_FOURCC('c', 'h', 'a', 'n');

// The first byte is widened before its shift, since as a promoted int a value of 0x80 or more
// would reach the sign bit.
UInt32 BE32(const UInt8* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
}

UInt16 BE16(const UInt8* p)
{
    return UInt16((p[0] << 8) | p[1]);
}

void PutBE32(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

// Where the record starts in a cookie longer than the record: after 'frma'
// atoms, 12 bytes into an 'nlls' atom, else at 0.
UInt64 ConfigOffset(const UInt8* bytes, UInt32 size)
{
    if (size <= kNLLSConfigSize)
        return 0;
    UInt64 offset = 0;
    // The early return above keeps this subtraction from wrapping. A 12-byte 'frma' atom before a
    // 36-byte 'nlls' atom gives size 48: offset goes 0, 12, and the result is 24, leaving exactly
    // the 24 record bytes.
    while (offset < size - kNLLSConfigSize && offset + 8 <= size) {
        const UInt32 atomSize = BE32(bytes + offset);
        const UInt32 type = BE32(bytes + offset + 4);
        if (type == kNLLSFormatID)
            return offset + 12;
        // An atom size below 8 could not cover its own header, and 0 would keep the loop in place
        // for ever.
        if (type != kFrmaAtom || atomSize < 8)
            return 0;
        // A large atom size can carry the 64-bit offset past the cookie without wrapping; the
        // caller compares it with the size.
        offset += atomSize;
    }
    return offset;
}

} // namespace

// The low 16 bits of each tag equal its channel count, and the entry for a count sits at index
// count - 1.
const UInt32 kNLLSLayoutTags[kNLLSMaxChannels] = {0x00640001, 0x00650002, 0x00720003, 0x00740004,
                                                  0x00780005, 0x007C0006, 0x008E0007, 0x007F0008};

UInt32 NLLSLayoutTag(UInt32 channels)
{
    return channels >= 1 && channels <= kNLLSMaxChannels ? kNLLSLayoutTags[channels - 1] : kNLLSUnknownLayoutTag;
}

UInt32 NLLSBitDepthCode(UInt32 bits)
{
    switch (bits) {
    case 16: return 1;
    case 20: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

UInt32 NLLSBitsForCode(UInt32 code)
{
    static const UInt32 kBits[5] = {0, 16, 20, 24, 32};
    return code < 5 ? kBits[code] : 0;
}

NLLSSpecificConfig NLLSDefaultConfig()
{
    NLLSSpecificConfig c;
    c.packetFrames = kNLLSDefaultPacketFrames;
    c.formatVersion = 0;
    c.sampleBits = 16;
    c.historyMult = 40;
    c.initialHistory = 10;
    c.riceLimit = 14;
    c.channelCount = 2;
    c.runLimit = 255;
    c.largestPacketBytes = 40961;
    c.meanBitRate = 0;
    c.sampleRateHz = 44100;
    return c;
}

void NLLSParseCookie(const void* cookie, UInt32 size, UInt32 outputChannels, Float64 outputRate,
                     NLLSSpecificConfig& out)
{
    const UInt8* bytes = static_cast<const UInt8*>(cookie);
    const UInt64 offset = bytes != nullptr ? ConfigOffset(bytes, size) : 0;
    // The offset is compared with the size first, because the unsigned subtraction after it would
    // wrap.
    if (bytes == nullptr || offset > size || size - offset < kNLLSConfigSize) {
        const UInt8 version = out.formatVersion;
        out = NLLSDefaultConfig();
        out.formatVersion = version;
        out.channelCount = UInt8(outputChannels);
        // Two channels give 40961, the same bound as in the default record.
        out.largestPacketBytes = outputChannels * 20480 + 1;
        // The range test keeps the conversion to UInt32 defined; a NaN rate fails both comparisons
        // and becomes 0.
        out.sampleRateHz = outputRate > 0 && outputRate < 4294967296.0 ? UInt32(outputRate) : 0;
        return;
    }
    const UInt8* p = bytes + offset;
    out.packetFrames = BE32(p);
    out.formatVersion = p[4];
    out.sampleBits = p[5];
    out.historyMult = p[6];
    out.initialHistory = p[7];
    out.riceLimit = p[8];
    out.channelCount = p[9];
    out.runLimit = BE16(p + 10);
    out.largestPacketBytes = BE32(p + 12);
    out.meanBitRate = BE32(p + 16);
    out.sampleRateHz = BE32(p + 20);
}

// Only the Rice limit has a lower bound, so the rate of 0 that the cookie fallback may store is
// accepted.
bool NLLSConfigIsAcceptable(const NLLSSpecificConfig& c)
{
    return c.packetFrames <= kNLLSMaxPacketFrames && c.sampleBits <= 32 && c.channelCount <= kNLLSMaxChannels &&
           c.sampleRateHz <= kNLLSMaxSampleRate && c.riceLimit >= 1 && c.riceLimit <= 31;
}

UInt32 NLLSWriteCookie(const NLLSSpecificConfig& c, UInt8* out)
{
    PutBE32(out, c.packetFrames);
    out[4] = c.formatVersion;
    out[5] = c.sampleBits;
    out[6] = c.historyMult;
    out[7] = c.initialHistory;
    out[8] = c.riceLimit;
    out[9] = c.channelCount;
    out[10] = UInt8(c.runLimit >> 8);
    out[11] = UInt8(c.runLimit);
    PutBE32(out + 12, c.largestPacketBytes);
    PutBE32(out + 16, c.meanBitRate);
    PutBE32(out + 20, c.sampleRateHz);
    if (c.channelCount <= 2)
        return kNLLSConfigSize;
    UInt8* atom = out + kNLLSConfigSize;
    PutBE32(atom, kNLLSLayoutAtomSize);
    PutBE32(atom + 4, kChanAtom);
    PutBE32(atom + 8, 0);
    PutBE32(atom + 12, NLLSLayoutTag(c.channelCount));
    PutBE32(atom + 16, 0);
    PutBE32(atom + 20, 0);
    return kNLLSConfigSize + kNLLSLayoutAtomSize;
}

// NLLSBitBuffer

void NLLSBitBuffer::Attach(UInt8* buffer, UInt32 byteSize)
{
    mStart = buffer;
    // With a null buffer the size becomes 0, so Peek yields zeros without touching memory.
    mByteSize = buffer != nullptr ? byteSize : 0;
    mBitPos = 0;
    mPadded = false;
}

UInt32 NLLSBitBuffer::GetBits(UInt32 n)
{
    const UInt32 value = UInt32(Peek(mBitPos, n));
    mBitPos += n;
    return value;
}

void NLLSBitBuffer::Skip(UInt64 n)
{
    mBitPos += n;
}

void NLLSBitBuffer::AlignToByte(bool clear)
{
    const UInt32 used = UInt32(mBitPos & 7);
    if (used == 0)
        return;
    const UInt64 byte = mBitPos >> 3;
    // With 5 bits used the mask is 0xF8: the five written bits stay and the last three become 0.
    // This writes to the packet, so a buffer attached as const needs clear to be false.
    if (clear && byte < mByteSize)
        mStart[byte] &= UInt8(0xFF00u >> used);
    mBitPos += 8 - used;
}

void NLLSBitBuffer::PutBytes(const UInt8* bytes, size_t count)
{
    if (mStart == nullptr || count == 0)
        return;
    const UInt64 bitPos = mBitPos;
    // Past this test the whole run fits, so the copies below need no bound checks.
    if (bitPos + 8 * UInt64(count) > BitLimit()) {
        // Near or past the end: field by field, which stores what fits.
        for (size_t i = 0; i < count; ++i)
            PutBits(bytes[i], 8);
        return;
    }
    mBitPos = bitPos + 8 * UInt64(count);
    UInt8* out = mStart + (bitPos >> 3);
    const UInt32 r = UInt32(bitPos & 7);
    if (r == 0) {
        std::memcpy(out, bytes, count);
        return;
    }
    // Each byte straddles two of the buffer's: the first keeps its r bits
    // before the position, the one after the last its bits after the end
    // (it lies inside the buffer, as the end is not on a byte boundary).
    const UInt32 l = 8 - r;
    // With r = 3 the first byte keeps its top 3 bits and takes the upper 5 of bytes[0]; the lower
    // 3 open the next byte.
    out[0] = UInt8((out[0] & ~(0xFFu >> r)) | (bytes[0] >> r));
    for (size_t i = 1; i < count; ++i)
        out[i] = UInt8((bytes[i - 1] << l) | (bytes[i] >> r));
    out[count] = UInt8((bytes[count - 1] << l) | (out[count] & (0xFFu >> r)));
}

// Relies on PutBits having checked that the field fits and moved mBitPos already, so it tests no
// bounds and leaves the position alone. A 12-bit field at bit 6 goes out as 2, 8 and 2 bits,
// highest first.
void NLLSBitBuffer::PutBitsSlow(UInt64 bitPos, UInt32 value, UInt32 n)
{
    UInt32 left = n;
    while (left > 0) {
        const UInt64 byte = bitPos >> 3;
        const UInt32 free = 8 - UInt32(bitPos & 7);
        const UInt32 take = left < free ? left : free;
        const UInt32 bits = (value >> (left - take)) & ((1u << take) - 1);
        // The distance of the piece from the byte's low end: 0 when it fills the byte, 6 for the
        // last 2 bits in that example, giving mask 0xC0.
        const UInt32 shift = free - take;
        const UInt8 mask = UInt8(((1u << take) - 1) << shift);
        mStart[byte] = UInt8((mStart[byte] & ~mask) | (bits << shift));
        left -= take;
        bitPos += take;
    }
}
