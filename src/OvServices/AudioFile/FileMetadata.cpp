/*
 * Translates audio file metadata between its stored forms (hexadecimal text, packed bytes, numeric
 * codes) and the numbers or property dictionaries that callers use. Hexadecimal texts are read
 * through one bounded field reader, and loudness travels from text into a dictionary and from
 * there into measurement pairs, with kMethods tying codes to keys in both directions. The
 * functions keep no state between calls, and report bad input by a status, false, null or a
 * neutral value. Objects from the functions that create strings and dates belong to the caller.
 */
#include "FileMetadata.h"
#include "OvServices/AudioFile/FormatServicesLink.h"
#include "Utility/OvSaturate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

namespace {

constexpr OSStatus kWhat = kAudioFileUnspecifiedError;

// Round to nearest by adding 0.5 and truncating.
int32_t RoundHalfUp(double v)
{
    // Callers pass 0 or more. A negative value would not go to the nearest: -1.6 + 0.5 is -1.1,
    // which truncates to -1.
    return SaturatingCast<int32_t>(v + 0.5);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads one hexadecimal field from [p, end): blanks first, then digits.
// False when no digit follows the blanks.
bool ReadHexField(const char*& p, const char* end, uint64_t& value)
{
    while (p < end && *p == ' ')
        ++p;
    value = 0;
    int digits = 0;
    for (; p < end; ++p) {
        int d = HexDigit(*p);
        if (d < 0)
            break;
        // Past 16 digits the leading ones shift out of the value. The pointer is left on the first
        // character that is no digit, where the next field's blanks may begin.
        value = (value << 4) | static_cast<uint64_t>(d);
        ++digits;
    }
    return digits > 0;
}

// The text must reach at least to the end of the range. A range without digits gives 0, which
// callers cannot tell from a written 0.
uint64_t HexOfRange(const char* text, size_t from, size_t to)
{
    const char* p = text + from;
    uint64_t v = 0;
    ReadHexField(p, text + to, v);
    return v;
}

// UTF-8 text of a string value of at most maxBytes bytes; false for no string.
bool Utf8Text(PlTypeRef value, std::string& out, size_t maxBytes)
{
    if (value == nullptr || PlGetTypeID(value) != PlStringGetTypeID())
        return false;
    auto s = static_cast<PlStringRef>(value);
    PlIndex used = 0;
    // The buffer is filled at its full size first and then cut to the bytes really written, so
    // longer text is truncated at maxBytes.
    out.assign(maxBytes, '\0');
    PlStringGetBytes(s, PlRangeMake(0, PlStringGetLength(s)), kPlStringEncodingUTF8, 0, false,
                     reinterpret_cast<uint8_t*>(&out[0]), static_cast<PlIndex>(maxBytes), &used);
    out.resize(static_cast<size_t>(used));
    return true;
}

// The value is left untouched when the answer is false, so callers must look at the answer before
// using it.
bool GetNumber(PlDictionaryRef dictionary, PlStringRef key, float& value)
{
    const void* v = dictionary != nullptr ? PlDictionaryGetValue(dictionary, key) : nullptr;
    if (v == nullptr || PlGetTypeID(v) != PlNumberGetTypeID())
        return false;
    PlNumberGetValue(static_cast<PlNumberRef>(v), kPlNumberFloat32Type, &value);
    return true;
}

void SetFloat(PlMutableDictionaryRef dictionary, PlStringRef key, float value)
{
    PlNumberRef n = PlNumberCreate(kPlAllocatorDefault, kPlNumberFloat32Type, &value);
    PlDictionarySetValue(dictionary, key, n);
    PlRelease(n);
}

// The result is borrowed from the outer dictionary and must not be released. A null dictionary, a
// missing key and a value of another type all give null, which lets lookups be chained without
// checks between them.
PlDictionaryRef GetDictionary(PlDictionaryRef dictionary, PlStringRef key)
{
    const void* v = dictionary != nullptr ? PlDictionaryGetValue(dictionary, key) : nullptr;
    if (v == nullptr || PlGetTypeID(v) != PlDictionaryGetTypeID())
        return nullptr;
    return static_cast<PlDictionaryRef>(v);
}

// The type callbacks make the dictionary retain what it holds, so SetFloat can release its number
// right after storing it. The caller owns the new dictionary.
PlMutableDictionaryRef NewDictionary()
{
    return PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                     &kPlTypeDictionaryValueCallBacks);
}

uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct MediaKind {
    uint32_t code;
    const char* name;
};
// Serves both directions, code to name and name to code. No entry has code 0, which
// MediaKindFromName relies on to mean an unknown name.
constexpr MediaKind kMediaKinds[] = {
    {1, "Music"},      {2, "Audiobook"}, {6, "Music Video"}, {8, "Podcast"},   {9, "Movie"},     {24, "Jukon U"},
    {29, "TV Show"},   {30, "Audio Ad"}, {31, "Video Ad"},   {32, "Home Video"}, {33, "Voice Memo"},
};

// Loudness text methods: key, range coding, top level.
struct Method {
    uint8_t code;
    const char* key;
    bool isRange;
    bool topLevel;
};
// A method added here is parsed and counted at once, but LoudnessToMeasurementPairs writes it only
// when its code is also in kOrder, or, for a top-level one, handled by itself as code 5 is.
constexpr Method kMethods[] = {
    {1, "aa ebu top of loudness range", false, false}, {2, "aa ebu max momentary loudness", false, false},
    {3, "aa ebu max short-term loudness", false, false}, {4, "aa itu loudness", false, false},
    {5, "anchor loudness", false, true},               {6, "aa ebu loudness range", true, false},
};

} // namespace

const char* const kLoudnessDictionaryKeys[] = {
    "aa anchor measurement system", "aa anchor reliability", "aa bit depth pcm master", "aa DRC Set",
    "aa downmix ID", "aa EQ Set ID", "aa ebu loudness range", "aa ebu top of loudness range",
    "aa ebu max measurement system", "aa ebu max momentary loudness", "aa ebu max reliability",
    "aa ebu short measurement system", "aa ebu short reliability", "aa ebu max short-term loudness",
    "aa ebu measurement system", "aa ebu reliability", "aa ebu top measurement system", "aa ebu top reliability",
    "aa headroom master", "ISO loudness box", "aa itu loudness", "aa itu measurement system", "aa itu reliability",
    "aa itu sample peak", "aa itu true peak", "aa noise floor master",
    "aa production mixing level measurement system", "aa production mixing level",
    "aa production mixing level reliability", "aa production room type",
    "aa production room type measurement system", "aa production room type reliability",
    "aa short term loudness", "aa short term loudness measurement system", "aa short term loudness reliability",
    "aa source bandwidth master", "aa speech activity percentage", "aa true peak measurement system",
    "aa true peak reliability", "aa version", "additional loudness info", "additional loudness parameters",
    "album loudness parameters", "anchor loudness", "bit depth pcm master", "dialogue anchor parameters",
    "loudness info", "main loudness parameters", "media kind", "precalculated tl adjustment", "tovelle info",
};
const size_t kLoudnessDictionaryKeyCount = sizeof(kLoudnessDictionaryKeys) / sizeof(kLoudnessDictionaryKeys[0]);

// The order is part of the data layout: in the value array and in the text, key k for channel c
// sits at index k * channels + c. Reordering the keys would attach stored numbers to the wrong
// names.
const char* const kNormalizationKeys[5] = {
    "tl ave perceived power coeff", "tl max perceived power coeff", "tl max perceived power msec",
    "tl peak amplitude", "tl peak amplitude msec",
};

// ---- gapless ----

int ParsePacketTableInfoText(const char* text, size_t length, AudioFilePacketTableInfo& info)
{
    // The 35 characters are two fields of 9 (a blank and 8 digits) and one of 17 (a blank and 16
    // digits). The text " 00000840 000001C0 0000000000012345" gives 2112 priming, 448 remainder
    // and 74565 valid frames.
    if (text == nullptr || length < 35)
        return -1;
    info = AudioFilePacketTableInfo{};
    info.mPrimingFrames = static_cast<UInt32>(HexOfRange(text, 0, 9));
    info.mRemainderFrames = static_cast<UInt32>(HexOfRange(text, 9, 18));
    info.mNumberValidFrames = static_cast<SInt64>(HexOfRange(text, 18, 35));
    return 0;
}

// Fills from the last digit backwards, padding with zeros: 2112 at width 8 becomes 00000840.
// Digits beyond the width are dropped, and no terminating null is written.
void FormatHexField(char* destination, int width, uint64_t value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = width - 1; i >= 0; --i) {
        destination[i] = kDigits[value & 0xF];
        value >>= 4;
    }
}

// ---- normalisation ----

void FormatHexWordsText(const uint32_t* values, uint32_t channels, char* destination)
{
    // Each value takes 9 characters, a blank and 8 digits, so the destination needs 45 characters
    // per channel; two channels fill 90. This is the layout ParseNormText reads.
    for (uint32_t i = 0; i < 5 * channels; ++i) {
        destination[9 * i] = ' ';
        FormatHexField(destination + 9 * i + 1, 8, values[i]);
    }
}

OSStatus TovelleInfoToNormValues(PlDictionaryRef dictionary, uint32_t* values, uint32_t channels)
{
    if (dictionary == nullptr || values == nullptr)
        return kWhat;
    // All five keys are checked before the first value is written, so a missing key leaves the
    // caller's array as it was. A value that is not a string is found only in the second loop,
    // after earlier groups may have been filled.
    for (int k = 0; k < 5; ++k) {
        if (!PlDictionaryContainsKey(dictionary, __PlStringMakeConstantString(kNormalizationKeys[k])))
            return kWhat;
    }
    for (int k = 0; k < 5; ++k) {
        std::string text;
        if (!Utf8Text(PlDictionaryGetValue(dictionary, __PlStringMakeConstantString(kNormalizationKeys[k])), text, 255))
            return kWhat;
        const char* p = text.c_str();
        for (uint32_t c = 0; c < channels; ++c) {
            char* end = nullptr;
            // Each key holds one decimal number per channel, separated by blanks. With two
            // channels, "1000 1200 " under the second key fills values[2] and values[3]. When the
            // numbers run out the pointer stays put, so the remaining channels get 0 as well.
            unsigned long v = std::strtoul(p, &end, 10);
            if (end == p) {
                values[k * channels + c] = 0; // missing numbers count as 0
            } else {
                values[k * channels + c] = static_cast<uint32_t>(v);
                p = end;
            }
        }
    }
    return 0;
}

int ParseNormText(const char* text, size_t length, PlMutableDictionaryRef dictionary)
{
    if (text == nullptr || dictionary == nullptr || length < 45)
        return -1;
    // Characters after the last whole field are ignored. 90 characters make 10 fields, hence 2
    // channels; 54 make 6 fields, which cannot be shared among five keys and are refused.
    size_t fields = length / 9;
    if (fields % 5 != 0)
        return -1;
    size_t channels = fields / 5;
    for (size_t k = 0; k < 5; ++k) {
        std::string value;
        for (size_t c = 0; c < channels; ++c) {
            size_t field = k * channels + c;
            uint64_t v = HexOfRange(text, 9 * field, 9 * field + 9);
            // Values are rewritten in decimal with a blank after each, the form
            // TovelleInfoToNormValues splits up again.
            value += std::to_string(static_cast<uint32_t>(v));
            value += ' ';
        }
        PlStringRef s = PlStringCreateWithCString(kPlAllocatorDefault, value.c_str(), kPlStringEncodingUTF8);
        PlDictionarySetValue(dictionary, __PlStringMakeConstantString(kNormalizationKeys[k]), s);
        PlRelease(s);
    }
    return 0;
}

// ---- loudness codings ----

float DecodeLoudnessByte(uint8_t x)
{
    // Quarter steps downward from 6: byte 0 is 6.0, 24 is 0.0, 120 is -24.0 and 255 is -57.75.
    return 6.0f - static_cast<float>(x) / 4.0f;
}

uint8_t EncodeLoudnessByte(float value)
{
    // Works on the distance below 6: -24 gives 30, and four steps per unit make byte 120. Values
    // above 6 are held at 0 and those from -57.75 down at 255. A NaN fails both comparisons and
    // ends as 0.
    double d = 6.0 - static_cast<double>(value);
    if (d >= 63.75)
        return 255;
    if (d >= 0)
        return static_cast<uint8_t>(RoundHalfUp(4.0 * d));
    return 0;
}

// Three scales that meet without a gap: quarter steps up to 32 at byte 128, half steps up to 70 at
// 204, then whole steps up to 121 at 255. The limits must match those of EncodeLoudnessRangeByte.
float DecodeLoudnessRangeByte(uint8_t x)
{
    if (x <= 128)
        return static_cast<float>(x) / 4.0f;
    if (x <= 204)
        return static_cast<float>(x - 128) / 2.0f + 32.0f;
    return static_cast<float>(x - 204) + 70.0f;
}

uint8_t EncodeLoudnessRangeByte(float value)
{
    double v = value;
    if (v < 0)
        return 0;
    if (v <= 32)
        return static_cast<uint8_t>(RoundHalfUp(4.0 * v));
    // In the middle scale 40 becomes 2 * 8 + 128 = 144, which decodes as 16 / 2 + 32 = 40.
    if (v <= 70)
        return static_cast<uint8_t>(RoundHalfUp(2.0 * (v - 32.0)) + 128);
    if (v < 121)
        return static_cast<uint8_t>(RoundHalfUp(v - 70.0) + 204);
    return 255;
}

float DecodeLoudnessValue16(uint16_t x, bool& present)
{
    // The coding is a sign bit and a 15-bit magnitude in steps of 1/256, not two's complement:
    // 0x8180 has magnitude 384 and reads as -1.5. The pattern 0xFFFF is reserved for no value.
    present = x != 0xFFFF;
    if (!present)
        return 0.0f;
    float v = static_cast<float>(x & 0x7FFF) / 256.0f;
    return (x & 0x8000) ? -v : v;
}

uint32_t EncodeLoudnessValue16(float value, bool present)
{
    // An absent value sets all 32 bits; its low 16 bits are the 0xFFFF that DecodeLoudnessValue16
    // takes as absent.
    if (!present)
        return 0xFFFFFFFFu;
    if (value >= 127.99609f)
        return 0x7FFF;
    // The negative limit lies one step nearer to 0 than the positive one, because magnitude 0x7FFF
    // with the sign bit would be 0xFFFF, the mark of an absent value.
    if (value <= -127.99219f)
        return 0xFFFE;
    // The sign is put back as a bit after rounding the magnitude: -1.5 gives 384, or 0x180, and
    // then 0x8180.
    uint32_t magnitude = static_cast<uint32_t>(RoundHalfUp(std::fabs(static_cast<double>(value)) * 256.0));
    return value < 0 ? (magnitude | 0x8000u) : magnitude;
}

// ---- loudness text ----

int ParseLoudnessText(const char* text, size_t length, PlMutableDictionaryRef dictionary)
{
    if (text == nullptr || dictionary == nullptr || length < 11)
        return -1;
    const char* p = text;
    const char* end = text + length;
    // The header is peak, media kind and pair count. In " FFFF 08 01 04 78" there is no peak, the
    // kind is Podcast, and the one pair is method 4 with byte 0x78, which decodes to -24.
    uint64_t peak, kind, count;
    if (!ReadHexField(p, end, peak) || !ReadHexField(p, end, kind) || !ReadHexField(p, end, count))
        return -1;

    PlMutableDictionaryRef main = NewDictionary();
    bool storeMain = false;
    int result = 0;
    if (peak != 0xFFFF) {
        bool present = false;
        float v = DecodeLoudnessValue16(static_cast<uint16_t>(peak), present);
        SetFloat(main, kLoudnessKeyItuTruePeak, v);
    }
    if (const char* name = MediaKindName(static_cast<uint32_t>(kind))) {
        PlStringRef s = PlStringCreateWithCString(kPlAllocatorDefault, name, kPlStringEncodingUTF8);
        PlDictionarySetValue(dictionary, kLoudnessKeyMediaKind, s);
        PlRelease(s);
        storeMain = true;
    }
    // A bad or missing pair ends the loop instead of returning, so that the pairs read before it
    // are still stored and main is released. The result is then -1 although the dictionary has
    // been changed.
    for (uint64_t i = 0; i < count; ++i) {
        // Pairs follow from character 11 on, 6 characters each; the count
        // comes from the text, so each pair is checked against its length.
        if (i > (length - 11) / 6) {
            result = -1;
            break;
        }
        size_t start = 11 + 6 * static_cast<size_t>(i);
        if (start >= length) {
            result = -1;
            break;
        }
        const char* q = text + start;
        // The pair is read only within its own 6 characters, so a short one cannot borrow digits
        // from the next.
        const char* pairEnd = text + std::min(start + 6, length);
        uint64_t method, value;
        if (!ReadHexField(q, pairEnd, method) || !ReadHexField(q, pairEnd, value)) {
            result = -1;
            break;
        }
        // A code that is not in the table is skipped without an error. When a method comes twice,
        // the later value replaces the earlier one.
        for (const Method& m : kMethods) {
            if (m.code != method)
                continue;
            uint8_t byte = static_cast<uint8_t>(value);
            float decoded = m.isRange ? DecodeLoudnessRangeByte(byte) : DecodeLoudnessByte(byte);
            SetFloat(m.topLevel ? dictionary : main, __PlStringMakeConstantString(m.key), decoded);
            storeMain = true;
        }
    }
    if (storeMain)
        PlDictionarySetValue(dictionary, kLoudnessKeyMainParameters, main);
    PlRelease(main);
    return result;
}

// Writes at most six pairs, and the array must have room for them; CountLoudnessMeasurements never
// gives less than this function writes, since it counts the same keys whatever their type.
uint32_t LoudnessToMeasurementPairs(PlDictionaryRef dictionary, LoudnessMeasurementPair* pairs)
{
    uint32_t n = 0;
    float v;
    if (GetNumber(dictionary, kLoudnessKeyAnchorLoudness, v))
        pairs[n++] = {5, EncodeLoudnessByte(v)};
    PlDictionaryRef main = GetDictionary(dictionary, kLoudnessKeyMainParameters);
    if (main == nullptr)
        return n;
    // The pairs come out in this order after the anchor loudness, not in the order of the codes.
    static const uint8_t kOrder[] = {4, 6, 1, 2, 3};
    for (uint8_t code : kOrder) {
        for (const Method& m : kMethods) {
            if (m.code == code && GetNumber(main, __PlStringMakeConstantString(m.key), v))
                pairs[n++] = {code, m.isRange ? EncodeLoudnessRangeByte(v) : EncodeLoudnessByte(v)};
        }
    }
    return n;
}

uint32_t CountLoudnessMeasurements(PlDictionaryRef dictionary)
{
    // Any value (not only numbers) counts as present.
    uint32_t n = 0;
    if (dictionary != nullptr && PlDictionaryContainsKey(dictionary, kLoudnessKeyAnchorLoudness))
        ++n;
    if (PlDictionaryRef main = GetDictionary(dictionary, kLoudnessKeyMainParameters)) {
        for (const Method& m : kMethods)
            if (!m.topLevel && PlDictionaryContainsKey(main, __PlStringMakeConstantString(m.key)))
                ++n;
    }
    return n;
}

// Merges into the destination: a key that is already there gets the new value, and other entries
// stay. A source without the nested dictionary changes nothing.
void CopyTovelleInfo(PlDictionaryRef source, PlMutableDictionaryRef destination)
{
    PlDictionaryRef info = GetDictionary(source, kLoudnessKeyTovelleInfo);
    if (info == nullptr || destination == nullptr)
        return;
    PlIndex n = PlDictionaryGetCount(info);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    PlDictionaryGetKeysAndValues(info, keys.data(), values.data());
    for (PlIndex i = 0; i < n; ++i)
        PlDictionarySetValue(destination, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
}

OSStatus NormValuesFromLoudnessDictionary(PlDictionaryRef loudness, uint32_t* values, uint32_t channels)
{
    PlDictionaryRef info = GetDictionary(loudness, kLoudnessKeyTovelleInfo);
    if (info == nullptr)
        return kWhat;
    return TovelleInfoToNormValues(info, values, channels);
}

// ---- media kinds ----

const char* MediaKindName(uint32_t code)
{
    for (const MediaKind& k : kMediaKinds)
        if (k.code == code)
            return k.name;
    return nullptr;
}

// The caller releases the string. An unknown code gives null, not an empty string.
PlStringRef MediaKindToString(uint32_t code)
{
    const char* name = MediaKindName(code);
    return name != nullptr ? PlStringCreateWithCString(kPlAllocatorDefault, name, kPlStringEncodingUTF8) : nullptr;
}

// Letter case does not matter, so "podcast" gives 8 just as "Podcast" does. Null and unknown names
// give 0.
uint32_t MediaKindFromName(PlStringRef name)
{
    if (name == nullptr)
        return 0;
    for (const MediaKind& k : kMediaKinds)
        if (PlStringCompare(name, __PlStringMakeConstantString(k.name), kPlCompareCaseInsensitive) ==
            kPlCompareEqualTo)
            return k.code;
    return 0;
}

uint32_t MediaKindFromDictionary(PlDictionaryRef dictionary)
{
    const void* v = dictionary != nullptr ? PlDictionaryGetValue(dictionary, kLoudnessKeyMediaKind) : nullptr;
    if (v == nullptr || PlGetTypeID(v) != PlStringGetTypeID())
        return 0;
    return MediaKindFromName(static_cast<PlStringRef>(v));
}

// ---- MPEG audio encoder headers ----

bool ParseXingHeader(XingHeaderRecord& out, const uint8_t* frame, uint32_t size, bool& hasLAME)
{
    hasLAME = false;
    out = XingHeaderRecord{};
    out.quality = -1;
    if (frame == nullptr || size < 4)
        return false;
    out.isMPEG1 = (frame[1] & 0x08) != 0;
    const uint32_t rateIndex = (frame[2] >> 2) & 3;
    const bool mono = (frame[3] >> 6) == 3;
    // The tag follows the 4-byte frame header and the side information, whose size depends on
    // version and channels: 32 bytes for MPEG-1 stereo, 17 for MPEG-1 mono or the lower-rate
    // stereo, and 9 for the lower-rate mono. That makes offsets 36, 21, 21 and 13.
    const uint32_t offset = out.isMPEG1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    out.tagOffset = offset;
    if (size < offset + 8)
        return false;
    const bool isXing = std::memcmp(frame + offset, "Xing", 4) == 0;
    if (!isXing && std::memcmp(frame + offset, "Info", 4) != 0)
        return false;
    static const uint32_t kRates[4] = {44100, 48000, 32000, 99999};
    out.sampleRate = kRates[rateIndex];
    if (!out.isMPEG1 && rateIndex != 3)
        out.sampleRate /= 2;
    out.flags = BE32(frame + offset + 4);
    // From here on pos never exceeds size, because each optional field is checked before it is
    // passed; the unsigned size - pos therefore cannot wrap. Fields whose flag is clear take no
    // room, so the order of these blocks must stay.
    uint32_t pos = offset + 8;
    if (out.flags & kXingFrames) {
        if (size - pos < 4)
            return false;
        // An "Info" tag reports a count of 0, but its field is still stepped over to keep the
        // later offsets right.
        out.frameCount = isXing ? BE32(frame + pos) : 0;
        pos += 4;
    }
    if (out.flags & kXingBytes) {
        if (size - pos < 4)
            return false;
        out.byteCount = BE32(frame + pos);
        pos += 4;
    }
    if (out.flags & kXingTOC) {
        if (size - pos < 100)
            return false;
        std::memcpy(out.toc, frame + pos, 100);
        pos += 100;
    }
    if (out.flags & kXingQuality) {
        if (size - pos < 4)
            return false;
        out.quality = static_cast<int32_t>(BE32(frame + pos));
        pos += 4;
    }
    // The extension names its encoder: lame writes "LAME", and ffmpeg's
    // encoders write "Lavc" (or "Lavf") in the same layout, delay and
    // padding included.
    if (size - pos >= 20) {
        const uint8_t* tag = frame + pos;
        hasLAME = std::memcmp(tag, "LAME", 4) == 0 || std::memcmp(tag, "Lavc", 4) == 0 ||
                  std::memcmp(tag, "Lavf", 4) == 0;
    }
    return true;
}

bool ReadLAMEDelayAndPadding(const uint8_t* frame, uint32_t size, uint32_t tagOffset, uint32_t& delay,
                             uint32_t& padding)
{
    // tagOffset is compared with size before the subtraction, which would wrap otherwise. The 144
    // bytes reach just past the three that are read below.
    if (frame == nullptr || size < 179 || tagOffset > size || size - tagOffset < 144)
        return false;
    // 141 is 120 bytes of tag with all four optional fields present (8 + 4 + 4 + 100 + 4) and 21
    // more into the encoder's extension. Two 12-bit numbers share the three bytes: 24 05 40 in
    // hexadecimal gives a delay of 0x240 = 576 and a padding of 0x540 = 1344.
    const uint8_t* p = frame + tagOffset + 141;
    delay = (uint32_t(p[0]) << 4) | (p[1] >> 4);
    padding = (uint32_t(p[1] & 0x0F) << 8) | p[2];
    return true;
}

bool ParseVBRIHeader(const uint8_t* frame, uint32_t size, VBRIHeaderRecord& out)
{
    // Unlike the Xing tag, this one sits at byte 36 whatever the version and channel mode. 54
    // bytes are just enough for the frame count at 50, and the record stays untouched when the
    // answer is false.
    if (frame == nullptr || size < 54 || std::memcmp(frame + 36, "VBRI", 4) != 0)
        return false;
    out.quality = static_cast<uint16_t>((frame[44] << 8) | frame[45]);
    out.byteCount = BE32(frame + 46);
    out.frameCount = BE32(frame + 50);
    return true;
}

double MPEGFrameDuration(int version, int layer, double sampleRate)
{
    static const int kMPEG1[3] = {384, 1152, 1152};
    static const int kMPEG2[3] = {384, 1152, 576};
    if (layer < 1 || layer > 3 || sampleRate == 0)
        return 0.0;
    // Any version other than 1 uses the second table, where layer 3 has half the samples. 1152
    // samples at 44100 Hz and 576 at 22050 Hz both last about 26.1 ms.
    int samples = version == 1 ? kMPEG1[layer - 1] : kMPEG2[layer - 1];
    return samples / sampleRate;
}

double MPEGFrameBytes(int version, int layer, double sampleRate, double kilobitsPerSecond)
{
    if (sampleRate == 0)
        return 1.0;
    // The factors are samples per frame / 8 * 1000, so layer 3 of version 1 has 1152 / 8 * 1000 =
    // 144000. At 128 kbit/s and 44100 Hz that gives about 417.96 bytes; the fraction is kept. An
    // unknown layer or a zero rate gives 1.0, not 0.
    switch (layer) {
    case 1:
        return 48000.0 * kilobitsPerSecond / sampleRate;
    case 2:
        return 144000.0 * kilobitsPerSecond / sampleRate;
    case 3:
        return (version == 1 ? 144000.0 : 72000.0) * kilobitsPerSecond / sampleRate;
    default:
        return 1.0;
    }
}

// ---- other texts and values ----

PlDateRef DateFromText(PlStringRef text)
{
    std::string s;
    if (!Utf8Text(text, s, 256))
        return nullptr;
    int v[6] = {0, 0, 0, 0, 0, 0};
    // Parts missing from the end of the text keep their 0, so a day without a time means its
    // midnight.
    std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    PlCalendarRef calendar = PlCalendarCopyCurrent(kPlAllocatorDefault);
    if (calendar == nullptr)
        return nullptr;
    PlAbsoluteTime at = 0;
    // The letters name the arguments in order, and case matters: M is the month and m the minute.
    bool ok = PlCalendarComposeAbsoluteTime(calendar, &at, "yMdHms", v[0], v[1], v[2], v[3], v[4], v[5]);
    PlRelease(calendar);
    return ok ? PlDateCreate(kPlAllocatorDefault, at) : nullptr;
}

PlStringRef SourceBitDepthToString(int32_t depth)
{
    if (depth == 0)
        return nullptr;
    char text[16];
    // The sign carries the sample type: -32 becomes "F32" and 24 becomes "I24". Widening before
    // the negation keeps the lowest int32_t from overflowing.
    if (depth < 0)
        std::snprintf(text, sizeof(text), "F%u", static_cast<unsigned>(-static_cast<int64_t>(depth)));
    else
        std::snprintf(text, sizeof(text), "I%d", depth);
    return PlStringCreateWithCString(kPlAllocatorDefault, text, kPlStringEncodingUTF8);
}

int32_t SourceBitDepthFromString(PlStringRef text)
{
    std::string s;
    if (!Utf8Text(text, s, 64))
        return 0;
    const char* p = s.c_str();
    while (*p != 0 && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    char kind = *p;
    if (kind != 'F' && kind != 'f' && kind != 'I' && kind != 'i')
        return 0;
    ++p;
    // A digit must follow the letter directly, which rules out blanks and signs that strtol would
    // accept. Text after the digits is ignored.
    if (*p < '0' || *p > '9')
        return 0;
    long v = std::strtol(p, nullptr, 10);
    // Where long is wider than 32 bits, larger numbers are held at the int32_t limit, so that the
    // cast and the negation below stay in range.
    if (v > 0x7FFFFFFF)
        v = 0x7FFFFFFF;
    return (kind == 'F' || kind == 'f') ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

uint32_t DecimalTextLength(int64_t value)
{
    if (value == 0)
        return 0;
    // The lowest int64_t has no positive counterpart, so 1 is added before negating and again
    // afterwards in unsigned arithmetic.
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    uint32_t digits = 0;
    for (; magnitude != 0; magnitude /= 10)
        ++digits;
    return digits + 1;
}

bool IsAMRFormatID(uint32_t formatID)
{
    return formatID == TVX_FOURCC('s', 'a', 'm', 'r') || formatID == TVX_FOURCC('s', 'a', 'w', 'b');
}

uint32_t NLLSBitDepth(const AudioStreamBasicDescription& description)
{
    if (description.mFormatID != TVX_FOURCC('n', 'l', 'l', 's'))
        return 0;
    // The flags are compared as a whole number, not bit by bit, so any other combination gives 0,
    // as does any other format.
    switch (description.mFormatFlags) {
    case 1:
        return 16;
    case 2:
        return 20;
    case 3:
        return 24;
    case 4:
        return 32;
    default:
        return 0;
    }
}

// Needs the format ID and channel count set on entry, and for lpcm and NONE also the bits per
// channel. The fixed formats leave the flags at 0; there the format ID alone tells byte order and
// sample type.
OSStatus FillOutStreamDescription(AudioStreamBasicDescription& d, uint32_t cookieSize, const void* cookie, bool isFloat)
{
    const uint32_t ch = d.mChannelsPerFrame;
    d.mFormatFlags = 0;
    // Uncompressed layouts have one frame per packet, so both sizes are equal: stereo in24 gets 3
    // * 2 = 6 bytes.
    auto pcm = [&](uint32_t bits, uint32_t bytesPerSample) {
        d.mBitsPerChannel = bits;
        d.mFramesPerPacket = 1;
        d.mBytesPerFrame = d.mBytesPerPacket = bytesPerSample * ch;
    };
    switch (d.mFormatID) {
    case TVX_FOURCC('t', 'w', 'o', 's'):
    case TVX_FOURCC('s', 'o', 'w', 't'):
        pcm(16, 2);
        return 0;
    case TVX_FOURCC('u', 'l', 'a', 'w'):
    case TVX_FOURCC('a', 'l', 'a', 'w'):
    case TVX_FOURCC('r', 'a', 'w', ' '):
        pcm(8, 1);
        return 0;
    case TVX_FOURCC('i', 'n', '2', '4'):
        pcm(24, 3);
        return 0;
    case TVX_FOURCC('i', 'n', '3', '2'):
    case TVX_FOURCC('2', '3', 'n', 'i'):
    case TVX_FOURCC('f', 'l', '3', '2'):
        pcm(32, 4);
        return 0;
    case TVX_FOURCC('f', 'l', '6', '4'):
        pcm(64, 8);
        return 0;
    case TVX_FOURCC('i', 'm', 'a', '4'):
        d.mBitsPerChannel = 0;
        // Each channel packs 64 samples of 4 bits behind a 2-byte header, 34 bytes in all, so a
        // stereo packet has 68. A frame has no size of its own, hence the 0.
        d.mFramesPerPacket = 64;
        d.mBytesPerPacket = 34 * ch;
        d.mBytesPerFrame = 0;
        return 0;
    case TVX_FOURCC('V', 'X', 'A', '3'):
        d.mBitsPerChannel = 0;
        d.mFramesPerPacket = 6;
        d.mBytesPerFrame = d.mBytesPerPacket = 2 * ch;
        return 0;
    case TVX_FOURCC('V', 'X', 'A', '6'):
        d.mBitsPerChannel = 0;
        d.mFramesPerPacket = 6;
        d.mBytesPerFrame = d.mBytesPerPacket = ch;
        return 0;
    case TVX_FOURCC('l', 'p', 'c', 'm'):
    case TVX_FOURCC('N', 'O', 'N', 'E'): {
        const uint32_t bits = d.mBitsPerChannel;
        d.mFramesPerPacket = 1;
        // Bits are rounded up to whole bytes: 20 bits take 3 bytes a sample, so 6 for a stereo
        // frame.
        d.mBytesPerFrame = d.mBytesPerPacket = ((bits + 7) / 8) * ch;
        // 8-bit samples are unsigned, which is why they get no signed flag. Widths that do not
        // fill their bytes, such as 20, are signed and aligned high. isFloat counts only for
        // whole-byte widths other than 8.
        if (bits == 8)
            d.mFormatFlags = kAudioFormatFlagIsPacked;
        else if (bits % 8 == 0)
            d.mFormatFlags = isFloat ? (kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked)
                                     : (kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
        else
            d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh;
        return 0;
    }
    default: {
        // Formats described by their codecs: the format services complete
        // the whole description from the sample rate, format ID, channels
        // and the cookie.
        UInt32 size = sizeof(d);
        const OSStatus status =
            FormatServicesGetProperty(TVX_FOURCC('f', 'm', 't', 'i'), cookie != nullptr ? cookieSize : 0, cookie,
                                      &size, &d);
        // Zeroed sizes keep a partly filled description from passing for a usable one; the status
        // still goes to the caller.
        if (status != 0) {
            d.mBitsPerChannel = 0;
            d.mFramesPerPacket = 0;
            d.mBytesPerFrame = 0;
            d.mBytesPerPacket = 0;
        }
        return status;
    }
    }
}
