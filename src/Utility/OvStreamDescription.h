// Operations over the 40-byte stream description: construction, the order
// used to sort format lists, comparison with wildcards and flag
// normalisation, filling unspecified fields, a plausibility test and a
// one-line text.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstddef>

enum : UInt32 {
    kOvFormatLinearPCM = TVX_FOURCC('l', 'p', 'c', 'm'),
    kOvFormatLossless = TVX_FOURCC('n', 'l', 'l', 's')
};

// Options of OvStreamDescription::IsEqual.
enum : UInt32 {
    kOvStreamDescriptionWildcards = 1u << 0,     // a zero field matches anything
    kOvStreamDescriptionKeepNonMixable = 1u << 1 // compare the non-mixable flag
};

// Same layout as AudioStreamBasicDescription, no virtual operations; converts
// freely to and from the plain record.
class OvStreamDescription : public AudioStreamBasicDescription {
public:
    OvStreamDescription();
    OvStreamDescription(const AudioStreamBasicDescription& description);
    OvStreamDescription(Float64 sampleRate, UInt32 formatID, UInt32 bytesPerPacket, UInt32 framesPerPacket,
                        UInt32 bytesPerFrame, UInt32 channelsPerFrame, UInt32 bitsPerChannel, UInt32 formatFlags);

    OvStreamDescription& operator=(const AudioStreamBasicDescription& description);

    bool IsPCM() const { return mFormatID == kOvFormatLinearPCM; }
    bool IsInterleaved() const { return (mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0; }

    // Bytes of one sample: 0 without bytes per frame; bytes per frame for
    // non-interleaved data; bytes per frame / channels otherwise (0 without
    // channels).
    UInt32 SampleWordSize() const;

    // The linear PCM flags reduced to a canonical form so that descriptions
    // of the same data compare equal; other formats' flags are unchanged.
    static UInt32 NormalizedFormatFlags(const AudioStreamBasicDescription& description, bool keepNonMixable);

    static bool IsEqual(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b, UInt32 options);
    static bool IsEquivalent(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
    {
        return IsEqual(a, b, kOvStreamDescriptionWildcards | kOvStreamDescriptionKeepNonMixable);
    }
    // Byte equality of every field but the reserved word.
    static bool IsExactlyEqual(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);

    // Every zero field takes the template's value.
    void FillUnspecifiedFields(const AudioStreamBasicDescription& templateDescription);

    bool IsPlausible() const;

    // 'abcd' in single quotes when all four characters are printable and none
    // is a backslash, else 0x followed by eight hex digits; cut to the buffer
    // and terminated (nothing written for size 0). Returns the buffer.
    static char* FormatIDToString(UInt32 formatID, char* buffer, size_t size);

    // One-line text, cut to the buffer and terminated. The brief form names
    // the common PCM formats ("Float32", "Int16"...). Returns the buffer.
    char* AsString(char* buffer, size_t size, bool brief = false) const;
};

// The order used to sort format lists: linear PCM first, then by format ID,
// mixable before non-mixable, integer before float, then by bits, rate and
// channels; zero (unspecified) fields do not decide.
bool operator<(const OvStreamDescription& a, const OvStreamDescription& b);

static_assert(sizeof(OvStreamDescription) == 40, "stream description layout");
