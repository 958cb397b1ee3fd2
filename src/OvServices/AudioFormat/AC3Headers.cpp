#include "OvServices/AudioFormat/AC3Headers.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr OSStatus kBadData = 0x21646174; // '!dat'
constexpr UInt32 kAC3 = 0x61632d33;       // 'ac-3'
constexpr UInt32 kEAC3 = 0x65632d33;      // 'ec-3'

const UInt32 kRates[3] = {48000, 44100, 32000};
const UInt32 kReducedRates[3] = {24000, 22050, 16000};
const UInt32 kBlocks[4] = {1, 2, 3, 6};
const UInt32 kFullBandwidthChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Frame sizes in 16-bit words by sample-rate code and frame-size code.
const UInt16 kFrameWords[3][38] = {
    {64,  64,  80,  80,  96,  96,  112, 112, 128, 128, 160, 160,  192,  192,  224,  224,  256,  256,  320,
     320, 384, 384, 448, 448, 512, 512, 640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280},
    {69,  70,  87,  88,  104, 105, 121, 122, 139, 140, 174, 175,  208,  209,  243,  244,  278,  279,  348,
     349, 417, 418, 487, 488, 557, 558, 696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394},
    {96,  96,  120, 120, 144, 144, 168, 168, 192, 192, 240,  240,  288,  288,  336,  336,  384,  384,  480,
     480, 576, 576, 672, 672, 768, 768, 960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728, 1728, 1920, 1920},
};

const UInt32 kBitRates[19] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,  112000, 128000, 160000,
                              192000, 224000, 256000, 320000, 384000, 448000, 512000, 576000, 640000};

// Bits of the optional mix-level fields that follow acmod.
UInt32 OptionalBits(UInt32 acmod)
{
    UInt32 n = 0;
    if ((acmod & 1) && acmod != 1)
        n += 2;
    if (acmod & 4)
        n += 2;
    if (acmod == 2)
        n += 2;
    return n;
}

// lfeon of an AC-3 header in network order.
UInt32 AC3Lfeon(const UInt8* b)
{
    const UInt32 acmod = b[6] >> 5;
    const UInt32 pos = 3 + OptionalBits(acmod);
    const UInt32 word = (UInt32(b[6]) << 8) | b[7];
    return (word >> (15 - pos)) & 1;
}

UInt32 BitsAt(const UInt8* b, UInt32 bitPos, UInt32 n)
{
    UInt32 v = 0;
    for (UInt32 i = 0; i < n; ++i) {
        const UInt32 p = bitPos + i;
        v = (v << 1) | ((b[p / 8] >> (7 - p % 8)) & 1);
    }
    return v;
}

void SetAC3Format(AudioStreamBasicDescription& d, UInt32 format, UInt32 rate, UInt32 frames, UInt32 channels)
{
    std::memset(&d, 0, sizeof(d));
    d.mSampleRate = rate;
    d.mFormatID = format;
    d.mFramesPerPacket = frames;
    d.mChannelsPerFrame = channels;
}

} // namespace

OSStatus NormalizeAC3ByteOrder(const UInt8* frame, UInt32 count, UInt8* output)
{
    if (frame == nullptr || output == nullptr || count < 2)
        return kBadData;
    if (frame[0] == 0x0B && frame[1] == 0x77) {
        std::memcpy(output, frame, count);
        return 0;
    }
    if (frame[0] == 0x77 && frame[1] == 0x0B) {
        for (UInt32 i = 0; i + 1 < count; i += 2) {
            output[i] = frame[i + 1];
            output[i + 1] = frame[i];
        }
        if (count & 1)
            output[count - 1] = 0;
        return 0;
    }
    return kBadData;
}

UInt32 AC3ChannelLayoutTag(UInt32 acmod, UInt32 lfeon)
{
    static const UInt32 kTags[8][2] = {
        {(101u << 16) + 2, (133u << 16) + 3}, {(100u << 16) + 1, (149u << 16) + 2},
        {(101u << 16) + 2, (133u << 16) + 3}, {(150u << 16) + 3, (152u << 16) + 4},
        {(131u << 16) + 3, (153u << 16) + 4}, {(151u << 16) + 4, (154u << 16) + 5},
        {(132u << 16) + 4, (138u << 16) + 5}, {(119u << 16) + 5, (123u << 16) + 6},
    };
    return kTags[acmod & 7][lfeon ? 1 : 0];
}

OSStatus ParseAC3SyncFrame(const void* frame, UInt32 byteCount, AudioStreamBasicDescription* outFormat,
                           UInt32* outLayoutTag, UInt32* outFrameBytes, UInt32* outModeOrMap,
                           UInt32* outMaxFrameBytes)
{
    if (frame == nullptr || byteCount < 10)
        return kBadData;
    UInt8 b[12] = {};
    OSStatus st = NormalizeAC3ByteOrder(static_cast<const UInt8*>(frame), byteCount < 12 ? byteCount : 12, b);
    if (st != 0)
        return st;
    const UInt32 bsid = b[5] >> 3;
    UInt32 rate, frames, acmod, lfeon, frameBytes, modeOrMap, format;
    UInt32 maxFrameBytes = 0;
    if (bsid <= 8) {
        const UInt32 fscod = b[4] >> 6;
        const UInt32 frmsizecod = b[4] & 63;
        if (fscod == 3 || frmsizecod >= 38)
            return kBadData;
        frameBytes = 2u * kFrameWords[fscod][frmsizecod];
        maxFrameBytes = 2u * kFrameWords[fscod][37];
        modeOrMap = b[5] & 7;
        acmod = b[6] >> 5;
        lfeon = AC3Lfeon(b);
        rate = kRates[fscod];
        frames = 1536;
        format = kAC3;
    } else if (bsid >= 11 && bsid <= 16 && byteCount >= 12) {
        const UInt32 strmtyp = b[2] >> 6;
        frameBytes = ((((b[2] & 7u) << 8) | b[3]) + 1) * 2;
        const UInt32 fscod = b[4] >> 6;
        const UInt32 code2 = (b[4] >> 4) & 3;
        if (fscod < 3) {
            rate = kRates[fscod];
            frames = 256 * kBlocks[code2];
        } else {
            if (code2 == 3)
                return kBadData;
            rate = kReducedRates[code2];
            frames = 1536;
        }
        acmod = (b[4] >> 1) & 7;
        lfeon = b[4] & 1;
        modeOrMap = 0;
        if (strmtyp == 1) {
            UInt32 start = (b[6] & 0x20) ? 7 : 6;
            if (acmod == 0) {
                UInt32 n = start + 1;
                if (b[n] & 0x80)
                    ++n;
                if (BitsAt(b, n * 8 + 1, 1))
                    modeOrMap = BitsAt(b, n * 8 + 2, 16);
            } else if (BitsAt(b, start * 8 + 3, 1)) {
                modeOrMap = BitsAt(b, start * 8 + 4, 16);
            }
        }
        format = kEAC3;
    } else {
        return kBadData;
    }
    const UInt32 channels = kFullBandwidthChannels[acmod] + lfeon;
    if (outLayoutTag != nullptr)
        *outLayoutTag = AC3ChannelLayoutTag(acmod, lfeon);
    if (outFrameBytes != nullptr)
        *outFrameBytes = frameBytes;
    if (outModeOrMap != nullptr)
        *outModeOrMap = modeOrMap;
    if (format == kAC3 && outMaxFrameBytes != nullptr)
        *outMaxFrameBytes = maxFrameBytes;
    if (outFormat != nullptr)
        SetAC3Format(*outFormat, format, rate, frames, channels);
    return 0;
}

OSStatus MakeAC3SpecificBox(const void* frame, UInt32 byteCount, void* box, UInt32* ioSize)
{
    if (frame == nullptr || box == nullptr || ioSize == nullptr || byteCount < 10 || *ioSize < 11)
        return kBadData;
    UInt8* out = static_cast<UInt8*>(box);
    const UInt8 head[8] = {0, 0, 0, 11, 'd', 'a', 'c', '3'};
    std::memcpy(out, head, 8);
    UInt8 b[10];
    OSStatus st = NormalizeAC3ByteOrder(static_cast<const UInt8*>(frame), 10, b);
    if (st != 0)
        return st;
    const UInt32 frmsizecod = b[4] & 63;
    const UInt32 acmod = b[6] >> 5;
    out[8] = UInt8((b[4] & 0xC0) | (b[5] >> 2));
    out[9] = UInt8(((b[5] & 3) << 6) | (acmod << 3) | (AC3Lfeon(b) << 2) | (frmsizecod >> 4));
    out[10] = UInt8(((frmsizecod >> 1) & 7) << 5);
    *ioSize = 11;
    return 0;
}

OSStatus ParseAC3SpecificBox(const void* box, UInt32 byteCount, AudioStreamBasicDescription* outFormat,
                             UInt32* outLayoutTag, UInt32* outBitRate, UInt32* outBsmod)
{
    if (box == nullptr || byteCount < 11)
        return kBadData;
    const UInt8* b = static_cast<const UInt8*>(box);
    const UInt32 fscod = b[8] >> 6;
    if (fscod == 3)
        return kBadData;
    const UInt32 bsmod = ((b[8] & 1u) << 2) | (b[9] >> 6);
    const UInt32 acmod = (b[9] >> 3) & 7;
    const UInt32 lfeon = (b[9] >> 2) & 1;
    const UInt32 code = ((b[9] & 3u) << 3) | (b[10] >> 5);
    if (outLayoutTag != nullptr)
        *outLayoutTag = AC3ChannelLayoutTag(acmod, lfeon);
    if (outBitRate != nullptr)
        *outBitRate = code < 19 ? kBitRates[code] : 0;
    if (outBsmod != nullptr)
        *outBsmod = bsmod;
    if (outFormat != nullptr)
        SetAC3Format(*outFormat, kAC3, kRates[fscod], 1536, kFullBandwidthChannels[acmod] + lfeon);
    return 0;
}

OSStatus AC3SpecificBoxToSyncHeader(const void* box, UInt32 byteCount, void* header, UInt32* ioSize)
{
    if (box == nullptr || header == nullptr || ioSize == nullptr || byteCount < 11 || *ioSize < 10)
        return kBadData;
    const UInt8* b = static_cast<const UInt8*>(box);
    const UInt32 fscod = b[8] >> 6;
    const UInt32 bsid = (b[8] >> 1) & 0x1F;
    const UInt32 bsmod = ((b[8] & 1u) << 2) | (b[9] >> 6);
    const UInt32 acmod = (b[9] >> 3) & 7;
    const UInt32 lfeon = (b[9] >> 2) & 1;
    const UInt32 code = ((b[9] & 3u) << 3) | (b[10] >> 5);
    UInt8 h[10] = {0x0B, 0x77, 0, 0, 0, 0, 0, 0, 0, 0};
    h[4] = UInt8((fscod << 6) | (code << 1));
    h[5] = UInt8((bsid << 3) | bsmod);
    h[6] = UInt8((acmod << 5) | (lfeon << (4 - OptionalBits(acmod))));
    std::memcpy(header, h, 10);
    *ioSize = 10;
    return 0;
}

// ---- header record ----

AC3HeaderInfo::AC3HeaderInfo(const void* data, UInt32 count) : mData(static_cast<const UInt8*>(data)), mCount(count)
{
    if (mData != nullptr && count >= 10) {
        if (mData[0] == 0x0B && mData[1] == 0x77) {
            mIsAC3 = true;
            mNetworkOrder = 1;
        } else if (mData[0] == 0x77 && mData[1] == 0x0B) {
            mIsAC3 = true;
        }
    }
}

AC3HeaderInfo::~AC3HeaderInfo() { std::free(mCookie); }

bool AC3HeaderInfo::Parse()
{
    if (!mIsAC3)
        return false;
    if (mParsed)
        return true;
    if (ParseAC3SyncFrame(mData, 10, &mFormat, &mLayoutTag, &mFrameSize, nullptr, &mMaxPacketSize) != 0)
        return false;
    mParsed = true;
    return true;
}

OSStatus AC3HeaderInfo::GetMagicCookie(void* output, UInt32* ioSize)
{
    if (ioSize == nullptr || output == nullptr || *ioSize < 11)
        return kTvxParamErr;
    if (mCookie == nullptr) {
        mCookie = static_cast<UInt8*>(std::malloc(11));
        if (mCookie == nullptr)
            throw std::bad_alloc();
        mCookieSize = 11;
        OSStatus st = MakeAC3SpecificBox(mData, mCount, mCookie, &mCookieSize);
        if (st != 0) {
            std::free(mCookie);
            mCookie = nullptr;
            mCookieSize = 0;
            return st;
        }
    }
    *ioSize = mCookieSize;
    std::memcpy(output, mCookie, mCookieSize);
    return 0;
}
