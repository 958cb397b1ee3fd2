#include "Utility/OvStreamDescription.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

UInt32 FractionBits(UInt32 flags)
{
    return (flags & kLinearPCMFormatFlagsSampleFractionMask) >> kLinearPCMFormatFlagsSampleFractionShift;
}

// Appends formatted text to a buffer, cutting at its end and keeping it
// terminated.
class TextSink {
public:
    TextSink(char* buffer, size_t size) : mBuffer(buffer), mSize(size)
    {
        if (mSize != 0)
            mBuffer[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void Append(const char* format, ...)
    {
        if (mUsed + 1 >= mSize)
            return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(mBuffer + mUsed, mSize - mUsed, format, args);
        va_end(args);
        if (n < 0)
            return;
        size_t room = mSize - mUsed - 1;
        mUsed += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    }

private:
    char* mBuffer;
    size_t mSize;
    size_t mUsed = 0;
};

// The name of a common PCM format for the brief text, or null.
const char* CommonPCMName(const OvStreamDescription& d)
{
    if (d.mFormatID != kOvFormatLinearPCM || d.mFramesPerPacket != 1 || d.mBytesPerPacket != d.mBytesPerFrame ||
        d.mBitsPerChannel / 8 > d.mBytesPerFrame || d.mChannelsPerFrame == 0)
        return nullptr;
    if (d.IsInterleaved() && d.mBytesPerFrame % d.mChannelsPerFrame != 0)
        return nullptr;
    if (d.mFormatFlags & kAudioFormatFlagIsBigEndian)
        return nullptr;
    UInt32 width = d.SampleWordSize();
    if (width * 8 != d.mBitsPerChannel)
        return nullptr;
    UInt32 fraction = FractionBits(d.mFormatFlags);
    if (d.mFormatFlags & kAudioFormatFlagIsFloat) {
        if ((d.mFormatFlags & kAudioFormatFlagIsSignedInteger) || fraction != 0)
            return nullptr;
        if (width == 4)
            return "Float32";
        if (width == 8)
            return "Float64";
        return nullptr;
    }
    if (d.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
        if (width == 2 && fraction == 0)
            return "Int16";
        if (width == 4 && fraction == 0)
            return "Int32";
        if (width == 4 && fraction == 24)
            return "Int8.24";
    }
    return nullptr;
}

bool SampleRatesMatch(Float64 a, Float64 b, bool wildcards)
{
    if (wildcards && (a == 0.0 || b == 0.0))
        return true;
    return !std::isnan(a) && a == b;
}

bool FieldsMatch(UInt32 a, UInt32 b, bool wildcards)
{
    return (wildcards && (a == 0 || b == 0)) || a == b;
}

} // namespace

OvStreamDescription::OvStreamDescription()
{
    std::memset(static_cast<AudioStreamBasicDescription*>(this), 0, sizeof(AudioStreamBasicDescription));
}

OvStreamDescription::OvStreamDescription(const AudioStreamBasicDescription& description)
{
    std::memcpy(static_cast<AudioStreamBasicDescription*>(this), &description, sizeof(AudioStreamBasicDescription));
}

OvStreamDescription::OvStreamDescription(Float64 sampleRate, UInt32 formatID, UInt32 bytesPerPacket,
                                         UInt32 framesPerPacket, UInt32 bytesPerFrame, UInt32 channelsPerFrame,
                                         UInt32 bitsPerChannel, UInt32 formatFlags)
{
    mSampleRate = sampleRate;
    mFormatID = formatID;
    mFormatFlags = formatFlags;
    mBytesPerPacket = bytesPerPacket;
    mFramesPerPacket = framesPerPacket;
    mBytesPerFrame = bytesPerFrame;
    mChannelsPerFrame = channelsPerFrame;
    mBitsPerChannel = bitsPerChannel;
    mReserved = 0;
}

OvStreamDescription& OvStreamDescription::operator=(const AudioStreamBasicDescription& description)
{
    std::memmove(static_cast<AudioStreamBasicDescription*>(this), &description, sizeof(AudioStreamBasicDescription));
    return *this;
}

UInt32 OvStreamDescription::SampleWordSize() const
{
    if (mBytesPerFrame == 0)
        return 0;
    if (!IsInterleaved())
        return mBytesPerFrame;
    return mChannelsPerFrame == 0 ? 0 : mBytesPerFrame / mChannelsPerFrame;
}

UInt32 OvStreamDescription::NormalizedFormatFlags(const AudioStreamBasicDescription& description, bool keepNonMixable)
{
    if (description.mFormatID != kOvFormatLinearPCM)
        return description.mFormatFlags;
    const OvStreamDescription d(description);
    UInt32 flags = d.mFormatFlags;
    if ((flags & ~kAudioFormatFlagsAreAllClear) != 0)
        flags &= ~kAudioFormatFlagsAreAllClear;
    if (!keepNonMixable)
        flags &= ~kAudioFormatFlagIsNonMixable;
    const bool fullWidth = d.SampleWordSize() * 8 == d.mBitsPerChannel;
    if (fullWidth)
        flags |= kAudioFormatFlagIsPacked;
    if (fullWidth && d.mBitsPerChannel % 8 == 0)
        flags &= ~kAudioFormatFlagIsAlignedHigh;
    if (flags & kAudioFormatFlagIsFloat)
        flags &= ~kAudioFormatFlagIsSignedInteger;
    if (d.mBitsPerChannel <= 8 && (flags & kAudioFormatFlagIsPacked))
        flags &= kAudioFormatFlagIsBigEndian;
    if (d.mChannelsPerFrame == 1)
        flags &= ~kAudioFormatFlagIsNonInterleaved;
    if (flags == 0)
        flags = kAudioFormatFlagsAreAllClear;
    return flags;
}

bool OvStreamDescription::IsEqual(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b,
                                  UInt32 options)
{
    const bool wildcards = (options & kOvStreamDescriptionWildcards) != 0;
    if (!SampleRatesMatch(a.mSampleRate, b.mSampleRate, wildcards) ||
        !FieldsMatch(a.mFormatID, b.mFormatID, wildcards) ||
        !FieldsMatch(a.mBytesPerPacket, b.mBytesPerPacket, wildcards) ||
        !FieldsMatch(a.mFramesPerPacket, b.mFramesPerPacket, wildcards) ||
        !FieldsMatch(a.mChannelsPerFrame, b.mChannelsPerFrame, wildcards) ||
        !FieldsMatch(a.mBitsPerChannel, b.mBitsPerChannel, wildcards))
        return false;
    if (wildcards) {
        // Bytes per frame takes part only in the wildcard comparison.
        if (!FieldsMatch(a.mBytesPerFrame, b.mBytesPerFrame, true))
            return false;
        if (a.mFormatID == 0 || b.mFormatID == 0 || a.mFormatFlags == 0 || b.mFormatFlags == 0)
            return true;
    }
    if (a.mFormatID != kOvFormatLinearPCM)
        return a.mFormatFlags == b.mFormatFlags;
    const bool keepNonMixable = (options & kOvStreamDescriptionKeepNonMixable) != 0;
    return NormalizedFormatFlags(a, keepNonMixable) == NormalizedFormatFlags(b, keepNonMixable);
}

bool OvStreamDescription::IsExactlyEqual(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return std::memcmp(&a, &b, offsetof(AudioStreamBasicDescription, mReserved)) == 0;
}

void OvStreamDescription::FillUnspecifiedFields(const AudioStreamBasicDescription& t)
{
    if (mSampleRate == 0.0)
        mSampleRate = t.mSampleRate;
    UInt32 AudioStreamBasicDescription::*const fields[] = {
        &AudioStreamBasicDescription::mFormatID,        &AudioStreamBasicDescription::mFormatFlags,
        &AudioStreamBasicDescription::mBytesPerPacket,  &AudioStreamBasicDescription::mFramesPerPacket,
        &AudioStreamBasicDescription::mBytesPerFrame,   &AudioStreamBasicDescription::mChannelsPerFrame,
        &AudioStreamBasicDescription::mBitsPerChannel,
    };
    for (auto field : fields) {
        if (this->*field == 0)
            this->*field = t.*field;
    }
}

bool OvStreamDescription::IsPlausible() const
{
    if (!(mSampleRate >= 0.0 && mSampleRate < 3000000.0))
        return false;
    if (mBytesPerPacket >= 1000000 || mFramesPerPacket >= 1000000 || mBytesPerFrame >= 1000000)
        return false;
    if (mChannelsPerFrame > 1024 || mBitsPerChannel > 1024 || mFormatID == 0)
        return false;
    if (IsPCM() && (mFramesPerPacket != 1 || mBytesPerPacket != mBytesPerFrame))
        return false;
    return true;
}

char* OvStreamDescription::FormatIDToString(UInt32 formatID, char* buffer, size_t size)
{
    if (size == 0)
        return buffer;
    const unsigned char c[4] = {static_cast<unsigned char>(formatID >> 24), static_cast<unsigned char>(formatID >> 16),
                                static_cast<unsigned char>(formatID >> 8), static_cast<unsigned char>(formatID)};
    bool printable = true;
    for (unsigned char ch : c)
        printable = printable && ch >= 0x20 && ch < 0x7F && ch != '\\';
    TextSink out(buffer, size);
    if (printable)
        out.Append("'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else
        out.Append("0x%02X%02X%02X%02X", c[0], c[1], c[2], c[3]);
    return buffer;
}

char* OvStreamDescription::AsString(char* buffer, size_t size, bool brief) const
{
    if (size == 0)
        return buffer;
    char format[24];
    FormatIDToString(mFormatID, format, sizeof(format));
    TextSink out(buffer, size);
    const int channels = static_cast<int>(mChannelsPerFrame);

    if (brief) {
        if (const char* name = CommonPCMName(*this)) {
            const char* layout = "";
            if (mChannelsPerFrame >= 2)
                layout = IsInterleaved() ? ", inter" : ", non-inter";
            out.Append("%2d ch, %6.0f Hz, %s%s", channels, mSampleRate, name, layout);
            return buffer;
        }
        if (mChannelsPerFrame == 0 && mSampleRate == 0.0 && mFormatID == 0) {
            out.Append("%2d ch, %6.0f Hz", 0, 0.0);
            return buffer;
        }
    }

    out.Append("%2d ch, %6.0f Hz, %s (0x%08X) ", channels, mSampleRate, format, mFormatFlags);
    if (IsPCM()) {
        const UInt32 width = SampleWordSize();
        const UInt32 fraction = FractionBits(mFormatFlags);
        const bool isFloat = (mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        const bool fullWidth = width * 8 == mBitsPerChannel;
        char bits[32];
        if (fraction != 0)
            std::snprintf(bits, sizeof(bits), "%d.%d", static_cast<int>(mBitsPerChannel - fraction),
                          static_cast<int>(fraction));
        else
            std::snprintf(bits, sizeof(bits), "%d", static_cast<int>(mBitsPerChannel));
        const char* order = "";
        if (width > 1)
            order = (mFormatFlags & kAudioFormatFlagIsBigEndian) ? " big-endian" : " little-endian";
        const char* sign = "";
        if (!isFloat)
            sign = (mFormatFlags & kAudioFormatFlagIsSignedInteger) ? " signed" : " unsigned";
        char packing[40] = "";
        if (width >= 1 && !fullWidth)
            std::snprintf(packing, sizeof(packing), "%s in %d bytes",
                          (mFormatFlags & kAudioFormatFlagIsPacked) ? "packed" : "unpacked", static_cast<int>(width));
        const char* alignment = "";
        if (!fullWidth)
            alignment = (mFormatFlags & kAudioFormatFlagIsAlignedHigh) ? " high-aligned" : " low-aligned";
        out.Append("%s-bit%s%s %s%s%s%s%s", bits, order, sign, isFloat ? "float" : "integer", fullWidth ? "" : ", ",
                   packing, alignment, IsInterleaved() ? "" : ", deinterleaved");
    } else if (mFormatID == kOvFormatLossless) {
        static const int kSourceBits[] = {16, 20, 24, 32};
        if (mFormatFlags >= 1 && mFormatFlags <= 4)
            out.Append("from %d-bit source, ", kSourceBits[mFormatFlags - 1]);
        else
            out.Append("from UNKNOWN source bit depth, ");
        out.Append("%d frames/packet", static_cast<int>(mFramesPerPacket));
    } else {
        out.Append("%d bits/channel, %d bytes/packet, %d frames/packet, %d bytes/frame",
                   static_cast<int>(mBitsPerChannel), static_cast<int>(mBytesPerPacket),
                   static_cast<int>(mFramesPerPacket), static_cast<int>(mBytesPerFrame));
    }
    return buffer;
}

bool operator<(const OvStreamDescription& a, const OvStreamDescription& b)
{
    if (a.mFormatID != 0 && b.mFormatID != 0 && a.mFormatID != b.mFormatID) {
        if (a.mFormatID == kOvFormatLinearPCM)
            return true;
        if (b.mFormatID == kOvFormatLinearPCM)
            return false;
        return a.mFormatID < b.mFormatID;
    }
    if (a.IsPCM() && b.IsPCM()) {
        const bool aNonMixable = (a.mFormatFlags & kAudioFormatFlagIsNonMixable) != 0;
        const bool bNonMixable = (b.mFormatFlags & kAudioFormatFlagIsNonMixable) != 0;
        if (aNonMixable != bNonMixable)
            return !aNonMixable;
        const bool aFloat = (a.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        const bool bFloat = (b.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        if (aFloat != bFloat)
            return !aFloat;
    }
    if (a.mBitsPerChannel != 0 && b.mBitsPerChannel != 0 && a.mBitsPerChannel != b.mBitsPerChannel)
        return a.mBitsPerChannel < b.mBitsPerChannel;
    if (a.mSampleRate != 0.0 && b.mSampleRate != 0.0 && a.mSampleRate != b.mSampleRate)
        return a.mSampleRate < b.mSampleRate;
    if (a.mChannelsPerFrame != 0 && b.mChannelsPerFrame != 0 && a.mChannelsPerFrame != b.mChannelsPerFrame)
        return a.mChannelsPerFrame < b.mChannelsPerFrame;
    return false;
}
