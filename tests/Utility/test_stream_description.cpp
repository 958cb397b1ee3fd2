#include "Utility/OvStreamDescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr UInt32 kFloat = kAudioFormatFlagIsFloat;
constexpr UInt32 kBig = kAudioFormatFlagIsBigEndian;
constexpr UInt32 kSigned = kAudioFormatFlagIsSignedInteger;
constexpr UInt32 kPacked = kAudioFormatFlagIsPacked;
constexpr UInt32 kHigh = kAudioFormatFlagIsAlignedHigh;
constexpr UInt32 kNonInter = kAudioFormatFlagIsNonInterleaved;
constexpr UInt32 kNonMix = kAudioFormatFlagIsNonMixable;
constexpr UInt32 kAllClear = kAudioFormatFlagsAreAllClear;
constexpr UInt32 kFraction24 = 24u << kLinearPCMFormatFlagsSampleFractionShift;
constexpr UInt32 kAAC = TVX_FOURCC('a', 'a', 'c', ' ');

// Linear PCM with one frame per packet.
OvStreamDescription PCM(Float64 rate, UInt32 channels, UInt32 bits, UInt32 bytesPerFrame, UInt32 flags)
{
    return OvStreamDescription(rate, kOvFormatLinearPCM, bytesPerFrame, 1, bytesPerFrame, channels, bits, flags);
}

std::string Text(const OvStreamDescription& d, bool brief, size_t size = 256)
{
    char buffer[256];
    std::memset(buffer, '#', sizeof(buffer));
    d.AsString(buffer, size, brief);
    return buffer;
}

} // namespace

TEST(OvStreamDescription, ConvertsToAndFromThePlainRecord)
{
    OvStreamDescription d(44100, kOvFormatLinearPCM, 4, 1, 4, 2, 16, 0xC);
    EXPECT_EQ(d.mReserved, 0u);
    AudioStreamBasicDescription plain = d;
    EXPECT_EQ(plain.mBytesPerFrame, 4u);
    EXPECT_EQ(plain.mFormatFlags, 0xCu);
    OvStreamDescription back(plain);
    EXPECT_EQ(std::memcmp(&back, &plain, sizeof(plain)), 0);
    OvStreamDescription zero;
    const AudioStreamBasicDescription allZero{};
    EXPECT_EQ(std::memcmp(&zero, &allZero, sizeof(allZero)), 0);
}

TEST(OvStreamDescription, NormalizesLinearPCMFlags)
{
    struct Case {
        const char* name;
        OvStreamDescription d;
        bool keepNonMixable;
        UInt32 expected;
    };
    const Case cases[] = {
        {"8-bit packed", PCM(8000, 1, 8, 1, kPacked), false, kAllClear},
        {"8-bit signed packed", PCM(8000, 1, 8, 1, kSigned | kPacked), false, kAllClear},
        {"8-bit keeps big-endian only", PCM(8000, 1, 8, 1, kBig | kSigned | kHigh), false, kBig},
        {"float drops signed", PCM(44100, 1, 32, 4, kFloat | kSigned), false, kFloat | kPacked},
        {"mono drops non-interleaved", PCM(44100, 1, 32, 4, kFloat | kPacked | kNonInter), false, kFloat | kPacked},
        {"stereo keeps non-interleaved", PCM(44100, 2, 32, 4, kFloat | kNonInter), false, kFloat | kPacked | kNonInter},
        {"all-clear bit goes when others are set", PCM(44100, 2, 16, 4, kAllClear | kSigned), false, kSigned | kPacked},
        {"non-mixable dropped", PCM(44100, 2, 16, 4, kSigned | kNonMix), false, kSigned | kPacked},
        {"non-mixable kept", PCM(44100, 2, 16, 4, kSigned | kNonMix), true, kSigned | kPacked | kNonMix},
        {"full width drops aligned high", PCM(44100, 2, 16, 4, kSigned | kHigh), false, kSigned | kPacked},
        {"24 in 4 bytes stays unpacked and aligned", PCM(44100, 2, 24, 8, kSigned | kHigh), false, kSigned | kHigh},
        {"20 in 20 bits keeps aligned high", PCM(44100, 1, 20, 0, kSigned | kHigh), false, kSigned | kHigh},
        {"other formats unchanged", OvStreamDescription(44100, kAAC, 0, 1024, 0, 2, 0, 0x25), false, 0x25u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OvStreamDescription::NormalizedFormatFlags(c.d, c.keepNonMixable), c.expected) << c.name;
}

TEST(OvStreamDescription, ComparesWithWildcardsAndNormalisation)
{
    const OvStreamDescription stereo16 = PCM(44100, 2, 16, 4, kSigned | kPacked);
    OvStreamDescription formatOnly;
    formatOnly.mFormatID = kOvFormatLinearPCM;
    OvStreamDescription otherBytesPerFrame = stereo16;
    otherBytesPerFrame.mBytesPerFrame = 8;
    OvStreamDescription otherReserved = stereo16;
    otherReserved.mReserved = 7;
    OvStreamDescription nonMixable = stereo16;
    nonMixable.mFormatFlags |= kNonMix;
    OvStreamDescription nan = stereo16;
    nan.mSampleRate = std::nan("");
    OvStreamDescription otherRate = stereo16;
    otherRate.mSampleRate = 48000;
    OvStreamDescription noRate = stereo16;
    noRate.mSampleRate = 0;
    OvStreamDescription aacA(44100, kAAC, 0, 1024, 0, 2, 0, 1);
    OvStreamDescription aacB = aacA;
    aacB.mFormatFlags = 2;

    struct Case {
        const char* name;
        OvStreamDescription a, b;
        UInt32 options;
        bool expected;
    };
    const Case cases[] = {
        {"format-only wildcard", stereo16, formatOnly, 3, true},
        {"format-only without wildcards", stereo16, formatOnly, 0, false},
        {"8-bit flags 0x8 and 0xC", PCM(8000, 1, 8, 1, 0x8), PCM(8000, 1, 8, 1, 0xC), 0, true},
        {"exact ignores bytes per frame", stereo16, otherBytesPerFrame, 0, true},
        {"wildcards compare bytes per frame", stereo16, otherBytesPerFrame, 1, false},
        {"non-mixable ignored", stereo16, nonMixable, 1, true},
        {"non-mixable kept", stereo16, nonMixable, 3, false},
        {"rate differs", stereo16, otherRate, 1, false},
        {"zero rate is a wildcard", stereo16, noRate, 1, true},
        {"zero rate without wildcards", stereo16, noRate, 0, false},
        {"not a number", nan, nan, 0, false},
        {"not a number with wildcards", nan, stereo16, 1, false},
        {"other format flags must match", aacA, aacB, 3, false},
        {"other format, zero flags wildcard", aacA, OvStreamDescription(44100, kAAC, 0, 1024, 0, 2, 0, 0), 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OvStreamDescription::IsEqual(c.a, c.b, c.options), c.expected) << c.name;
        EXPECT_EQ(OvStreamDescription::IsEqual(c.b, c.a, c.options), c.expected) << c.name << " (swapped)";
    }
    EXPECT_TRUE(OvStreamDescription::IsEquivalent(stereo16, formatOnly));
    EXPECT_FALSE(OvStreamDescription::IsEquivalent(stereo16, nonMixable));

    EXPECT_FALSE(OvStreamDescription::IsExactlyEqual(stereo16, otherBytesPerFrame));
    EXPECT_TRUE(OvStreamDescription::IsExactlyEqual(stereo16, otherReserved));
}

TEST(OvStreamDescription, OrdersFormatLists)
{
    const OvStreamDescription int16 = PCM(44100, 2, 16, 4, kSigned | kPacked);
    const OvStreamDescription float32 = PCM(44100, 2, 32, 8, kFloat | kPacked);
    const OvStreamDescription int16NonMix = PCM(44100, 2, 16, 4, kSigned | kPacked | kNonMix);
    const OvStreamDescription int24 = PCM(44100, 2, 24, 6, kSigned | kPacked);
    const OvStreamDescription int16At48 = PCM(48000, 2, 16, 4, kSigned | kPacked);
    const OvStreamDescription int16Mono = PCM(44100, 1, 16, 2, kSigned | kPacked);
    const OvStreamDescription aac(44100, kAAC, 0, 1024, 0, 2, 0, 0);
    const OvStreamDescription ima(44100, TVX_FOURCC('i', 'm', 'a', '4'), 68, 64, 0, 2, 0, 0);
    const OvStreamDescription unknown(22050, 0, 0, 0, 0, 0, 0, 0);
    struct Case {
        const char* name;
        OvStreamDescription a, b;
        bool expected;
    };
    const Case cases[] = {
        {"linear PCM before a smaller ID", int16, aac, true},
        {"smaller ID first", aac, ima, true},
        {"larger ID after", ima, aac, false},
        {"mixable before non-mixable", int16NonMix, int16, false},
        {"mixable first", int16, int16NonMix, true},
        {"integer before float despite bits", float32, int16, false},
        {"fewer bits first", int16, int24, true},
        {"lower rate first", int16, int16At48, true},
        {"fewer channels first", int16Mono, int16, true},
        {"equal is not less", int16, int16, false},
        {"zero format ID decides by rate", unknown, int16, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a < c.b, c.expected) << c.name;
}

TEST(OvStreamDescription, FillsUnspecifiedFieldsFromATemplate)
{
    OvStreamDescription d;
    d.mSampleRate = 48000;
    d.mChannelsPerFrame = 1;
    const OvStreamDescription t = PCM(44100, 2, 16, 4, kSigned | kPacked);
    d.FillUnspecifiedFields(t);
    const OvStreamDescription expected = PCM(48000, 1, 16, 4, kSigned | kPacked);
    EXPECT_TRUE(OvStreamDescription::IsExactlyEqual(d, expected));
}

TEST(OvStreamDescription, Plausibility)
{
    OvStreamDescription rateTooHigh = PCM(3000000, 2, 16, 4, kSigned);
    OvStreamDescription rateJustBelow = PCM(2999999, 2, 16, 4, kSigned);
    OvStreamDescription negativeRate = PCM(-1, 2, 16, 4, kSigned);
    OvStreamDescription nanRate = PCM(std::nan(""), 2, 16, 4, kSigned);
    OvStreamDescription channels1025 = PCM(44100, 1025, 16, 2050, kSigned);
    OvStreamDescription channels1024 = PCM(44100, 1024, 16, 2048, kSigned);
    OvStreamDescription noFormat = PCM(44100, 2, 16, 4, kSigned);
    noFormat.mFormatID = 0;
    OvStreamDescription twoFramesPerPacket = PCM(44100, 2, 16, 4, kSigned);
    twoFramesPerPacket.mFramesPerPacket = 2;
    OvStreamDescription packetNotFrame = PCM(44100, 2, 16, 4, kSigned);
    packetNotFrame.mBytesPerPacket = 8;
    const OvStreamDescription aac(44100, kAAC, 0, 1024, 0, 2, 0, 0);
    OvStreamDescription hugePacket = aac;
    hugePacket.mBytesPerPacket = 1000000;
    struct Case {
        const char* name;
        OvStreamDescription d;
        bool expected;
    };
    const Case cases[] = {
        {"rate 3000000", rateTooHigh, false},   {"rate 2999999", rateJustBelow, true},
        {"negative rate", negativeRate, false}, {"NaN rate", nanRate, false},
        {"1025 channels", channels1025, false}, {"1024 channels", channels1024, true},
        {"format ID 0", noFormat, false},       {"PCM 2 frames/packet", twoFramesPerPacket, false},
        {"PCM packet != frame", packetNotFrame, false},
        {"compressed", aac, true},              {"packet of 1000000 bytes", hugePacket, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.d.IsPlausible(), c.expected) << c.name;
}

TEST(OvStreamDescription, FormatIDText)
{
    struct Case {
        UInt32 id;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {kOvFormatLinearPCM, 64, "'lpcm'"},
        {1, 64, "0x00000001"},
        {TVX_FOURCC('a', '\\', 'b', 'c'), 64, "0x615C6263"},
        {TVX_FOURCC('a', 'b', 'c', 0x7F), 64, "0x6162637F"},
        {TVX_FOURCC('.', 'm', 'p', '3'), 64, "'.mp3'"},
        {kOvFormatLinearPCM, 4, "'lp"},
        {1, 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(OvStreamDescription::FormatIDToString(c.id, buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    char untouched[4] = {'#', '#', '#', '#'};
    OvStreamDescription::FormatIDToString(kOvFormatLinearPCM, untouched, 0);
    EXPECT_EQ(untouched[0], '#');
}

TEST(OvStreamDescription, TextForms)
{
    OvStreamDescription nlls20(44100, kOvFormatLossless, 0, 4096, 0, 2, 0, 2);
    OvStreamDescription nllsOdd = nlls20;
    nllsOdd.mFormatFlags = 9;
    struct Case {
        const char* name;
        OvStreamDescription d;
        bool brief;
        const char* expected;
    };
    const Case cases[] = {
        {"brief Float32 stereo", PCM(48000, 2, 32, 8, kFloat | kPacked), true, " 2 ch,  48000 Hz, Float32, inter"},
        {"brief Float64 non-interleaved", PCM(96000, 2, 64, 8, kFloat | kPacked | kNonInter), true,
         " 2 ch,  96000 Hz, Float64, non-inter"},
        {"brief Int16 mono", PCM(44100, 1, 16, 2, kSigned | kPacked), true, " 1 ch,  44100 Hz, Int16"},
        {"brief Int32", PCM(8000, 6, 32, 24, kSigned), true, " 6 ch,   8000 Hz, Int32, inter"},
        {"brief Int8.24", PCM(44100, 2, 32, 4, kSigned | kNonInter | kFraction24), true,
         " 2 ch,  44100 Hz, Int8.24, non-inter"},
        {"brief empty", OvStreamDescription(), true, " 0 ch,      0 Hz"},
        {"full 16-bit signed little-endian", PCM(44100, 2, 16, 4, kSigned | kPacked), false,
         " 2 ch,  44100 Hz, 'lpcm' (0x0000000C) 16-bit little-endian signed integer"},
        {"brief falls back for big-endian", PCM(44100, 2, 16, 4, kSigned | kPacked | kBig), true,
         " 2 ch,  44100 Hz, 'lpcm' (0x0000000E) 16-bit big-endian signed integer"},
        {"unpacked high-aligned deinterleaved", PCM(44100, 2, 24, 4, kSigned | kHigh | kNonInter), false,
         " 2 ch,  44100 Hz, 'lpcm' (0x00000034) 24-bit little-endian signed integer, unpacked in 4 bytes "
         "high-aligned, deinterleaved"},
        {"packed low-aligned", PCM(44100, 1, 20, 3, kSigned | kPacked), false,
         " 1 ch,  44100 Hz, 'lpcm' (0x0000000C) 20-bit little-endian signed integer, packed in 3 bytes "
         "low-aligned"},
        {"fixed point", PCM(44100, 2, 32, 8, kSigned | kFraction24), false,
         " 2 ch,  44100 Hz, 'lpcm' (0x00000C04) 8.24-bit little-endian signed integer"},
        {"8-bit has no byte order", PCM(8000, 1, 8, 1, 0), false,
         " 1 ch,   8000 Hz, 'lpcm' (0x00000000) 8-bit unsigned integer"},
        {"float", PCM(48000, 2, 32, 8, kFloat | kPacked), false,
         " 2 ch,  48000 Hz, 'lpcm' (0x00000009) 32-bit little-endian float"},
        {"lossless", nlls20, false, " 2 ch,  44100 Hz, 'nlls' (0x00000002) from 20-bit source, 4096 frames/packet"},
        {"lossless, unknown depth", nllsOdd, false,
         " 2 ch,  44100 Hz, 'nlls' (0x00000009) from UNKNOWN source bit depth, 4096 frames/packet"},
        {"other format", OvStreamDescription(44100, kAAC, 0, 1024, 0, 2, 0, 0), true,
         " 2 ch,  44100 Hz, 'aac ' (0x00000000) 0 bits/channel, 0 bytes/packet, 1024 frames/packet, 0 bytes/frame"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.d, c.brief), c.expected) << c.name;

    // Cut to the buffer and terminated.
    EXPECT_EQ(Text(PCM(48000, 2, 32, 8, kFloat | kPacked), true, 10), " 2 ch,  4");
    EXPECT_EQ(Text(PCM(48000, 2, 32, 8, kFloat | kPacked), false, 1), "");
}
