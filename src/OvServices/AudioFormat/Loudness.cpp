// Loudness: the ISO loudness boxes and the loudness dictionary in both
// directions, the gain that brings a track to its target loudness, the
// normalisation gain in decibels, and the album loudness of a set of tracks.
#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "Utility/OvSaturate.h"
#include "OvServices/AudioFormat/LoudnessBase.h"

#include "OvServices/AudioFile/FileMetadata.h"
#include "Utility/OvLogging.h"
#include "Utility/OvPlValues.h"

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---- bit access ----

// Most significant bit first over the data; bits past the end read as ones.
class WordBitReader {
public:
    // The bit count is computed in 64 bits because a byte count near the UInt32 limit, times
    // eight, would not fit in 32.
    WordBitReader(const UInt8* bytes, UInt32 count) : mBytes(bytes), mBits(uint64_t(count) * 8) {}
    // Shifts bits in one at a time, so a field may start at any bit and span bytes; n is at most
    // 32, the width of the result. The position keeps advancing past the end, which costs nothing
    // because each bit is bounds-checked before the byte is touched.
    UInt32 ReadBits(UInt32 n)
    {
        UInt32 v = 0;
        for (UInt32 i = 0; i < n; ++i, ++mPos) {
            const UInt32 bit = mPos < mBits ? (mBytes[mPos / 8] >> (7 - mPos % 8)) & 1 : 1;
            v = (v << 1) | bit;
        }
        return v;
    }
    // A skip may land beyond the data, since sizes come from the box itself. Remaining() then
    // yields 0 instead of wrapping around, which ends the caller's loop.
    void SkipBytes(uint64_t n) { mPos += n * 8; }
    uint64_t Remaining() const { return mPos < mBits ? mBits - mPos : 0; }

private:
    const UInt8* mBytes;
    uint64_t mBits;
    uint64_t mPos = 0;
};

// Most significant bit first into a buffer; bits past its end are dropped.
class BitWriter {
public:
    BitWriter(UInt8* bytes, UInt32 count) : mBytes(bytes), mBits(uint64_t(count) * 8) {}
    // Writes the low n bits of value, highest first; higher bits are ignored. Bits are ORed in and
    // zeros are not stored, so the buffer must be zero-filled before the first call.
    void PutBits(UInt32 value, UInt32 n)
    {
        for (UInt32 i = n; i-- > 0; ++mPos)
            if (mPos < mBits && ((value >> i) & 1))
                mBytes[mPos / 8] |= UInt8(0x80 >> (mPos % 8));
    }

private:
    UInt8* mBytes;
    uint64_t mBits;
    uint64_t mPos = 0;
};

// ---- records ----

typedef LoudnessMeasurement Measurement;
// One box holds a list of loudness bases, and each base has its own IDs, peaks and measurements.
typedef LoudnessBoxRecord BoxRecord;

// Copies bit 11 into the top four bits: 0x800 becomes 0xF800, while 0x7FF stays as it is. PeakToDB
// masks the result back to 12 bits, so the extension does not change the decibel value it
// computes.
UInt16 SignExtend12(UInt32 v) { return UInt16((v & 0x800) ? (v | 0xF000) : v); }

// ---- keys ----

struct MethodKeys {
    // Dictionary keys for one measurement method: the value itself, then the measurement system
    // and reliability that go with it. Methods 1 and 2 share the same value key, which works
    // because the method 2 value is kept in the separate anchor dictionary.
    const char* value;
    const char* system;
    const char* reliability;
};

// Index = method 1 to 9.
const MethodKeys kMethodKeys[10] = {
    {nullptr, nullptr, nullptr},
    {"aa itu loudness", "aa itu measurement system", "aa itu reliability"},
    {"aa itu loudness", "aa anchor measurement system", "aa anchor reliability"},
    {"aa ebu top of loudness range", "aa ebu top measurement system", "aa ebu top reliability"},
    {"aa ebu max momentary loudness", "aa ebu max measurement system", "aa ebu max reliability"},
    {"aa ebu max short-term loudness", "aa ebu short measurement system", "aa ebu short reliability"},
    {"aa ebu loudness range", "aa ebu measurement system", "aa ebu reliability"},
    {"aa production mixing level", "aa production mixing level measurement system",
     "aa production mixing level reliability"},
    {"aa production room type", "aa production room type measurement system",
     "aa production room type reliability"},
    {"aa short term loudness", "aa short term loudness measurement system", "aa short term loudness reliability"},
};

// Returns a newly created string that the caller has to release; OwnedKey does this for the
// lookups in this file.
PlStringRef Key(const char* text) { return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8); }

// Ties a created key string to a scope, so early returns and continues release it. Copying is
// deleted because two owners would release the same string twice.
struct OwnedKey {
    PlStringRef ref;
    explicit OwnedKey(const char* text) : ref(Key(text)) {}
    ~OwnedKey() { PlRelease(ref); }
    OwnedKey(const OwnedKey&) = delete;
    OwnedKey& operator=(const OwnedKey&) = delete;
};

// These keys are constant strings and are used without a release, unlike those built at run time
// through OwnedKey.
#define kKeyMain PLSTR("main loudness parameters")
#define kKeyAlbum PLSTR("album loudness parameters")
#define kKeyAnchorParams PLSTR("dialogue anchor parameters")
#define kKeyISOBox PLSTR("ISO loudness box")
#define kKeyItuLoudness PLSTR("aa itu loudness")
#define kKeyItuTruePeak PLSTR("aa itu true peak")
#define kKeyItuSamplePeak PLSTR("aa itu sample peak")
#define kKeyMediaKind PLSTR("media kind")
#define kKeyPrecalculated PLSTR("precalculated tl adjustment")
#define kKeyAnchorLoudness PLSTR("anchor loudness")
#define kKeyBitDepth PLSTR("bit depth pcm master")
#define kKeyTovelle PLSTR("tovelle info")
#define kKeyAveCoeff PLSTR("tl ave perceived power coeff")
#define kKeyMaxCoeff PLSTR("tl max perceived power coeff")
#define kKeyPeakAmplitude PLSTR("tl peak amplitude")

// Turns a stored byte into its physical value; EncodeValue is the inverse for the methods it
// handles. For methods 1 to 5 a step is a quarter decibel: 167 gives 41.75 - 57.75 = -16.0, and
// 255 gives the top value 6.0. Method 9 uses half steps, so 255 gives 11.5.
float DecodeMeasurement(UInt8 method, UInt8 v)
{
    switch (method) {
    case 1: case 2: case 3: case 4: case 5: return v / 4.0f - 57.75f;
    case 6: return DecodeLoudnessRangeByte(v);
    case 7: return 80.0f + v;
    case 8: return v;
    case 9: return v / 2.0f - 116.0f;
    default: return 0.0f;
    }
}

// Reads the body of a box whose size and type the caller has already consumed, and leaves the
// reader just after the last measurement. On an error the box may hold the bases finished so far,
// so the caller must discard it.
OSStatus ParseLoudnessBox(WordBitReader& r, BoxRecord& box)
{
    const UInt32 version = r.ReadBits(8);
    r.ReadBits(24);
    // Version 0 has no count field and holds exactly one base. Later versions store a six-bit
    // count, and a count of 0 yields an empty box without an error.
    UInt32 count = 1;
    if (version != 0) {
        r.ReadBits(2);
        count = r.ReadBits(6);
    }
    for (UInt32 b = 0; b < count; ++b) {
        LoudnessBaseRecord base;
        if (version != 0) {
            r.ReadBits(2);
            base.eqSetID = UInt8(r.ReadBits(6));
        }
        r.ReadBits(3);
        base.downmixID = UInt8(r.ReadBits(7));
        base.drcSetID = UInt8(r.ReadBits(6));
        base.samplePeak = SignExtend12(r.ReadBits(12));
        base.truePeak = SignExtend12(r.ReadBits(12));
        base.tpSystem = UInt8(r.ReadBits(4));
        base.tpReliability = UInt8(r.ReadBits(4));
        // This also catches truncated data. Reads past the end give ones, so a missing byte here
        // yields system 15, which is above 11, and the parse stops.
        if (base.tpSystem > 11 || base.tpReliability > 3)
            return kTvxParamErr;
        const UInt32 measurements = r.ReadBits(8);
        for (UInt32 m = 0; m < measurements; ++m) {
            Measurement e;
            e.method = UInt8(r.ReadBits(8));
            e.value = UInt8(r.ReadBits(8));
            e.system = UInt8(r.ReadBits(4));
            e.reliability = UInt8(r.ReadBits(4));
            // The same holds inside the list: if the data ends early, the method reads as 255 or
            // the system as 15, and both are refused. A bogus count of 255 therefore fails at its
            // first absent entry. Method 0 passes here and is dropped later by
            // LoudnessBaseToParameters.
            if (e.method > 9 || e.system > 11 || e.reliability > 3)
                return kTvxParamErr;
            base.measurements.push_back(e);
        }
        box.push_back(std::move(base));
    }
    return 0;
}

// The peak fields are converted as unsigned 12-bit values (20 dB down to
// -107.97 dB), as the writer stores them.
float PeakToDB(UInt16 field) { return 20.0f - float(field & 0xFFF) * 0.03125f; }

// ---- writing ----

bool LookupUInt(const OvPlDictionary& d, const char* key, UInt32& v)
{
    OwnedKey k(key);
    return d.GetUInt32(k.ref, v);
}

// Inverse of PeakToDB. The clamps keep a present peak within 1 to 4095: 19.96875 dB becomes 1 and
// -107.96875 dB becomes 4095. That leaves 0 free to mean that no peak is given, which is how
// LoudnessBaseToParameters reads it. For example, -1.0 dB gives 21 * 32 = 672.
UInt32 EncodePeak(const OvPlDictionary& main, PlStringRef key)
{
    float x;
    if (!main.GetFloat32(key, x))
        return 0;
    if (x < -107.96875f)
        x = -107.96875f;
    if (x > 19.96875f)
        x = 19.96875f;
    return SaturatingRound<UInt32>((20.0f - x) * 32.0f);
}

// Clamps to the range of the method before scaling, so an extreme input ends at the nearest end of
// the range. With method 1, -16.0 gives 41.75 * 4 = 167. Method 8 falls to the default because its
// value is an integer that WriteLoudnessMeasurements handles itself.
UInt8 EncodeValue(UInt32 method, float x)
{
    switch (method) {
    case 1: case 2: case 3: case 4: case 5:
        if (x < -57.75f)
            return 0;
        if (x > 6.0f)
            return 255;
        return SaturatingRound<UInt8>((x + 57.75f) * 4.0f);
    case 6: return EncodeLoudnessRangeByte(x);
    // The range stops at 31 rather than 255, so 111 is the highest level that can be written,
    // although the decoder accepts larger bytes.
    case 7:
        if (x < 80.0f)
            return 0;
        if (x > 111.0f)
            return 31;
        return SaturatingRound<UInt8>(x - 80.0f);
    case 9:
        if (x < -116.0f)
            return 0;
        if (x > 11.5f)
            return 255;
        return SaturatingRound<UInt8>((x + 116.0f) * 2.0f);
    default: return 0;
    }
}

// Method 2 is left out because it does not come from the main parameters; it is counted and
// written separately from the anchor dictionary. The counting, checking and writing passes all
// walk this one list, which keeps them in agreement.
const UInt32 kWriteOrder[8] = {1, 3, 4, 5, 6, 7, 8, 9};

// True when the key holds a number that is NaN or infinite. Such a value has
// no byte in the box: every range check above is false for NaN, and an
// infinity would be written as the end of the range as if it had been
// measured there.
bool HoldsNonFinite(const OvPlDictionary& d, const char* key)
{
    OwnedKey k(key);
    float x = 0.0f;
    // A key that cannot be read as a number counts as finite here, so absent entries do not block
    // writing.
    return d.GetFloat32(k.ref, x) && !std::isfinite(x);
}

// True when any number the writer reads, in the main parameters (values,
// peaks, IDs, systems and reliabilities) or the anchor, is NaN or infinite.
bool HoldsNonFiniteValue(const OvPlDictionary& top, const OvPlDictionary& main)
{
    for (const char* key : {"aa itu sample peak", "aa itu true peak", "aa EQ Set ID", "aa downmix ID", "aa DRC Set",
                            "aa true peak measurement system", "aa true peak reliability"})
        if (HoldsNonFinite(main, key))
            return true;
    for (UInt32 method : kWriteOrder) {
        const MethodKeys& keys = kMethodKeys[method];
        if (HoldsNonFinite(main, keys.value) || HoldsNonFinite(main, keys.system) ||
            HoldsNonFinite(main, keys.reliability))
            return true;
    }
    // The anchor's system and reliability sit at the top level of the dictionary, while its
    // loudness is inside the nested anchor parameters, hence the two different places searched.
    if (HoldsNonFinite(top, "aa anchor measurement system") || HoldsNonFinite(top, "aa anchor reliability"))
        return true;
    OvPlDictionary anchorParams(static_cast<PlDictionaryRef>(nullptr), false);
    return top.GetDictionary(kKeyAnchorParams, anchorParams) && HoldsNonFinite(anchorParams, "aa itu loudness");
}

// Gives the number of entries WriteLoudnessMeasurements will emit. The buffer size and the count
// byte both derive from it, so the two functions must test for the same keys; a new method has to
// be added to both. Without main parameters the result is 0 even if an anchor exists, and the
// caller then refuses the dictionary.
UInt32 CountMeasurements(const OvPlDictionary& top, const OvPlDictionary& main)
{
    if (main.GetDictionary() == nullptr)
        return 0;
    UInt32 n = top.HasKey(kKeyAnchorParams) ? 1 : 0;
    for (UInt32 method : kWriteOrder) {
        OwnedKey k(kMethodKeys[method].value);
        if (main.HasKey(k.ref))
            ++n;
    }
    return n;
}

// 1 when a system or reliability in the dictionary is out of range.
OSStatus WriteLoudnessMeasurements(BitWriter& w, const OvPlDictionary& top, const OvPlDictionary& main)
{
    // The anchor goes first, as method 2. It is written whenever its key is present, with 0.0 as
    // the loudness if none can be read, because CountMeasurements has already reserved its three
    // bytes.
    if (top.HasKey(kKeyAnchorParams)) {
        OvPlDictionary anchorParams;
        top.GetDictionary(kKeyAnchorParams, anchorParams);
        float x = 0.0f;
        anchorParams.GetFloat32(kKeyItuLoudness, x);
        // These defaults stay in place when the lookups below find nothing.
        UInt32 system = 0, reliability = 3;
        LookupUInt(top, "aa anchor measurement system", system);
        LookupUInt(top, "aa anchor reliability", reliability);
        if (system > 11 || reliability > 3)
            return 1;
        w.PutBits(2, 8);
        w.PutBits(EncodeValue(2, x), 8);
        w.PutBits(system, 4);
        w.PutBits(reliability, 4);
    }
    for (UInt32 method : kWriteOrder) {
        const MethodKeys& keys = kMethodKeys[method];
        OwnedKey valueKey(keys.value);
        if (!main.HasKey(valueKey.ref))
            continue;
        UInt8 value;
        // Method 8 is read as an integer and capped at 255, so that 300 does not wrap to 44 when
        // narrowed to a byte.
        if (method == 8) {
            UInt32 v = 0;
            main.GetUInt32(valueKey.ref, v);
            value = UInt8(v > 255 ? 255 : v);
        } else {
            float x = 0.0f;
            main.GetFloat32(valueKey.ref, x);
            value = EncodeValue(method, x);
        }
        UInt32 system, reliability;
        // Without a system key the defaults depend on the method, and a reliability key is not
        // consulted, even if present. If only the reliability is missing, it follows from the
        // system: 3 for systems 1, 2, 3 and 6, otherwise 0.
        if (!LookupUInt(main, keys.system, system)) {
            if (method == 1) {
                system = 2;
                reliability = 3;
            } else if (method == 7 || method == 8) {
                system = 0;
                reliability = 0;
            } else {
                system = 1;
                reliability = 3;
            }
        } else if (!LookupUInt(main, keys.reliability, reliability)) {
            reliability = (system == 1 || system == 2 || system == 3 || system == 6) ? 3 : 0;
        }
        // Checked before anything of this entry is written, since both values go into four-bit
        // fields and larger ones would lose their upper bits.
        if (system > 11 || reliability > 3)
            return 1;
        // Each entry takes 24 bits: method, value, then system and reliability sharing the last
        // byte. The payload size computed by the caller relies on these three bytes.
        w.PutBits(method, 8);
        w.PutBits(value, 8);
        w.PutBits(system, 4);
        w.PutBits(reliability, 4);
    }
    return 0;
}

// ---- normalisation gain ----

float MinOf(float a, float b) { return a < b ? a : b; }

// The level is tested first so that no format string is created when the message would be dropped.
// The format has to contain one %@ for the dictionary.
void LogDictionary(SInt32 level, const char* format, PlDictionaryRef dictionary)
{
    if (!LogLevelEnabled(level, kAudioFormatLogScope))
        return;
    PlStringRef f = PlStringCreateWithCString(nullptr, format, kPlStringEncodingUTF8);
    LogToCategory(level, kAudioFormatLogScope, 0, "AudioFormatCommon", __LINE__, __func__, f, dictionary);
    PlRelease(f);
}

#define AF_LOG(level, ...) OV_LOG((level), kAudioFormatLogScope, __VA_ARGS__)

// Reads a number stored as text, taking the largest if there are several. Empty text returns true
// and leaves value unchanged, so callers start from 0 and test for 0 where that matters.
bool ReadUnsigned(const OvPlDictionary& d, PlStringRef key, UInt32& value)
{
    PlStringRef text = nullptr;
    if (!d.GetString(key, text))
        return false;
    return ParseMaxUnsignedFromText(text, &value) == 0;
}

} // namespace

// Picks the first base, in box order, whose three IDs are each either 0 or all ones in their
// field: 63 for six bits, 127 for seven. A base tied to a specific downmix, say ID 5, is passed
// over. If none matches, out is left untouched.
bool SelectDefaultLoudnessBase(const std::vector<BoxRecord>& boxes, LoudnessBaseRecord& out)
{
    for (const BoxRecord& box : boxes)
        for (const LoudnessBaseRecord& base : box)
            if ((base.eqSetID == 0 || base.eqSetID == 63) && (base.downmixID == 0 || base.downmixID == 127) &&
                (base.drcSetID == 0 || base.drcSetID == 63)) {
                out = base;
                return true;
            }
    return false;
}

// Spreads one base over the dictionary. The anchor does not go into params but out through the
// pointers, because it belongs in a dictionary of its own; both pointers are written only when
// method 2 occurs, so the caller must initialise them.
OSStatus LoudnessBaseToParameters(OvPlDictionary& params, const LoudnessBaseRecord& base, float* anchor,
                                  UInt8* anchorFound)
{
    // A field of 0 means no peak was given; converting it would yield a false 20 dB.
    if ((base.samplePeak & 0xFFF) != 0)
        params.AddFloat32(kKeyItuSamplePeak, PeakToDB(base.samplePeak));
    if ((base.truePeak & 0xFFF) != 0)
        params.AddFloat32(kKeyItuTruePeak, PeakToDB(base.truePeak));
    for (const Measurement& m : base.measurements) {
        if (m.method < 1 || m.method > 9)
            continue;
        if (m.method == 2) {
            *anchor = DecodeMeasurement(2, m.value);
            *anchorFound = 1;
            continue;
        }
        OwnedKey key(kMethodKeys[m.method].value);
        if (m.method == 8)
            params.AddUInt32(key.ref, m.value);
        else
            params.AddFloat32(key.ref, DecodeMeasurement(m.method, m.value));
    }
    return 0;
}


// Like LoudnessBaseToParameters, but for records with a different method numbering and value
// scale. A missing true peak is an error and is reported before anything is added to params.
OSStatus LinfRecordToLoudnessParameters(OvPlDictionary& params, const LoudnessBaseRecord& base, float* anchor,
                                        UInt8* anchorFound)
{
    bool present = false;
    const float truePeak = DecodeLoudnessValue16(base.truePeak, present);
    if (!present)
        return -1;
    params.AddFloat32(kKeyItuTruePeak, truePeak);
    static const char* const kKeys[7] = {nullptr, "aa ebu top of loudness range", "aa ebu max momentary loudness",
                                         "aa ebu max short-term loudness", "aa itu loudness", nullptr,
                                         "aa ebu loudness range"};
    for (const Measurement& m : base.measurements) {
        if (m.method < 1 || m.method > 6)
            continue;
        // The scale runs downwards from 6.0 in quarter steps: a byte of 88 gives 6 - 22 = -16.0.
        const float value = m.method == 6 ? DecodeLoudnessRangeByte(m.value) : 6.0f - m.value / 4.0f;
        // Method 5 is the anchor in this numbering. Leaving the loop body here also keeps its null
        // entry in kKeys from being used as a string.
        if (m.method == 5) {
            *anchor = value;
            *anchorFound = 1;
            continue;
        }
        OwnedKey key(kKeys[m.method]);
        params.AddFloat32(key.ref, value);
    }
    return 0;
}

// Scans space-separated numbers and keeps the largest: "12 300 7" gives 300. Text with no leading
// number is an error, and so is text of spaces alone, but empty text succeeds without touching
// value.
OSStatus ParseMaxUnsignedFromText(PlStringRef text, UInt32* value)
{
    if (text == nullptr)
        return kAudioFormatUnreadableTextError;
    char buffer[256] = {};
    if (!PlStringGetCString(text, buffer, sizeof(buffer), kPlStringEncodingSystem8Bit))
        return kAudioFormatUnreadableTextError;
    const char* p = buffer;
    if (*p == '\0')
        return 0;
    bool any = false;
    for (;;) {
        while (*p == ' ')
            ++p;
        unsigned v = 0;
        int used = 0;
        // %n does not count towards the return value, so 1 means a number was read and used holds
        // its length. Failing after an earlier success just ends the scan, which is what happens
        // with trailing spaces.
        if (std::sscanf(p, "%u%n", &v, &used) != 1)
            return any ? 0 : kAudioFormatUnreadableTextError;
        // The first number replaces whatever the caller had in value, even if it is smaller; later
        // ones must be larger.
        if (!any || v > *value)
            *value = v;
        any = true;
        p += used;
        // Skips anything stuck to the number, so "12abc 5" is read as 12 and 5.
        while (*p != ' ' && *p != '\0')
            ++p;
        if (*p == '\0')
            return 0;
    }
}

// Walks the sequence of boxes, collects the track and album ones, and turns one default base of
// each kind into parameters. On success the caller owns the returned dictionary and must release
// it; on failure out is not set.
OSStatus LoudnessDictionaryFromBox(PlTypeRef object, PlDictionaryRef* out)
{
    if (object == nullptr || PlGetTypeID(object) != PlDataGetTypeID())
        return kTvxParamErr;
    PlDataRef data = static_cast<PlDataRef>(object);
    const UInt8* bytes = PlDataGetBytePtr(data);
    const PlIndex length = PlDataGetLength(data);
    if (bytes == nullptr || length < 17 || uint64_t(length) > 0xFFFFFFFFu)
        return kTvxParamErr;
    WordBitReader r(bytes, UInt32(length));
    std::vector<BoxRecord> tracks, albums;
    // 64 bits is one box header, so fewer trailing bits are ignored.
    while (r.Remaining() >= 64) {
        const UInt32 size = r.ReadBits(32);
        const UInt32 type = r.ReadBits(32);
        if (type == AFCode("tlou") || type == AFCode("alou")) {
            BoxRecord box;
            OSStatus st = ParseLoudnessBox(r, box);
            if (st != 0)
                return st;
            (type == AFCode("tlou") ? tracks : albums).push_back(std::move(box));
        } else {
            // A box smaller than its own header cannot be stepped over.
            if (size < 8)
                break;
            // The size includes the eight header bytes already read, so a size of 20 leaves 12 to
            // skip.
            r.SkipBytes(size - 8);
        }
    }
    OvPlDictionary trackParams, albumParams, result;
    float anchor = 0.0f;
    UInt8 anchorFound = 0;
    LoudnessBaseRecord base;
    // Albums go first because both calls share the anchor variables: if both bases carry an
    // anchor, the track's overwrites the album's.
    if (SelectDefaultLoudnessBase(albums, base))
        LoudnessBaseToParameters(albumParams, base, &anchor, &anchorFound);
    if (SelectDefaultLoudnessBase(tracks, base))
        LoudnessBaseToParameters(trackParams, base, &anchor, &anchorFound);
    if (trackParams.Size() != 0)
        result.AddValue(kKeyMain, trackParams.GetDictionary());
    if (albumParams.Size() != 0)
        result.AddValue(kKeyAlbum, albumParams.GetDictionary());
    if (anchorFound) {
        OvPlDictionary anchorParams;
        anchorParams.AddFloat32(kKeyItuLoudness, anchor);
        result.AddValue(kKeyAnchorParams, anchorParams.GetDictionary());
    }
    // The original bytes travel with the parsed values, which lets LoudnessBoxFromDictionary
    // return them exactly, including bases that were not selected here.
    result.AddValue(kKeyISOBox, data);
    *out = static_cast<PlDictionaryRef>(PlRetain(result.GetDictionary()));
    return 0;
}

// Takes one of two routes. A dictionary with a stored box gets a copy of it, provided the values
// beside it still agree. Otherwise a new box is built from the main and anchor parameters. The
// data returned in out belongs to the caller.
OSStatus LoudnessBoxFromDictionary(PlDictionaryRef dictionary, PlDataRef* out)
{
    if (dictionary == nullptr || PlGetTypeID(dictionary) != PlDictionaryGetTypeID())
        return kTvxParamErr;
    OvPlDictionary top(dictionary, false);
    const void* stored = PlDictionaryGetValue(dictionary, kKeyISOBox);
    if (stored != nullptr) {
        PlDictionaryRef parsed = nullptr;
        OSStatus st = LoudnessDictionaryFromBox(stored, &parsed);
        if (st != 0)
            return st;
        // Parses the stored box again and compares it with the entries beside it. An edited value
        // would contradict the bytes, so a mismatch is refused rather than silently ignored. Keys
        // absent from the dictionary are not compared.
        for (PlStringRef key : {kKeyMain, kKeyAlbum, kKeyAnchorParams}) {
            const void* mine = PlDictionaryGetValue(dictionary, key);
            if (mine != nullptr && !PlEqual(mine, PlDictionaryGetValue(parsed, key))) {
                PlRelease(parsed);
                return kTvxParamErr;
            }
        }
        PlRelease(parsed);
        *out = PlDataCreateCopy(nullptr, static_cast<PlDataRef>(stored));
        return 0;
    }
    // Starts as a null dictionary, which CountMeasurements recognises when there are no main
    // parameters.
    OvPlDictionary main(static_cast<PlDictionaryRef>(nullptr), false);
    top.GetDictionary(kKeyMain, main);
    const UInt32 n = CountMeasurements(top, main);
    if (n == 0 || n >= 256)
        return kTvxParamErr;
    // A value that is not a number is refused as an out-of-range system or
    // reliability is.
    if (HoldsNonFiniteValue(top, main))
        return 1;
    // One byte for the base count, eight for the base itself and three per measurement: 9 + 3n.
    // Two measurements make 15, or 27 bytes with the 12-byte header.
    const UInt32 payload = 3 * (n + 3);
    // The zero fill is required, as BitWriter sets bits but does not clear them.
    std::vector<UInt8> box(payload + 12, 0);
    BitWriter header(box.data(), 12);
    header.PutBits(payload + 12, 32);
    header.PutBits(AFCode("tlou"), 32);
    // Version 1 makes ParseLoudnessBox expect the base count and the EQ set byte, both written
    // below.
    header.PutBits(1, 8);
    header.PutBits(0, 24);
    BitWriter w(box.data() + 12, payload);
    // Values used when the corresponding key is missing. With all three IDs at 0, the base
    // qualifies as a default one when the box is read back.
    UInt32 eq = 0, downmix = 0, drc = 0, tpSystem = 2, tpReliability = 3;
    LookupUInt(main, "aa EQ Set ID", eq);
    LookupUInt(main, "aa downmix ID", downmix);
    LookupUInt(main, "aa DRC Set", drc);
    LookupUInt(main, "aa true peak measurement system", tpSystem);
    LookupUInt(main, "aa true peak reliability", tpReliability);
    if (tpSystem > 11 || tpReliability > 3)
        return 1;
    w.PutBits(0, 2);
    w.PutBits(1, 6);
    w.PutBits(0, 2);
    w.PutBits(eq, 6);
    w.PutBits(0, 3);
    w.PutBits(downmix, 7);
    w.PutBits(drc, 6);
    w.PutBits(EncodePeak(main, kKeyItuSamplePeak), 12);
    w.PutBits(EncodePeak(main, kKeyItuTruePeak), 12);
    w.PutBits(tpSystem, 4);
    w.PutBits(tpReliability, 4);
    w.PutBits(n, 8);
    OSStatus st = WriteLoudnessMeasurements(w, top, main);
    if (st != 0)
        return st;
    *out = PlDataCreate(nullptr, box.data(), PlIndex(box.size()));
    return *out != nullptr ? 0 : kTvxMemFullErr;
}

// Returns 0 dB whenever an input is missing or zero, in which case outPeakDB may be left
// unwritten. The peak key must exist even if the caller asks for neither clamping nor the peak.
Float32 TovelleGainDecibels(PlDictionaryRef info, bool clampToPeak, Float32* outPeakDB)
{
    if (info == nullptr || PlGetTypeID(info) != PlDictionaryGetTypeID())
        return 0.0f;
    OvPlDictionary d(info, false);
    if (!d.HasKey(kKeyAveCoeff) || !d.HasKey(kKeyPeakAmplitude))
        return 0.0f;
    UInt32 ave = 0;
    if (!ReadUnsigned(d, kKeyAveCoeff, ave) || ave == 0)
        return 0.0f;
    // The gain falls with the square root of the power coefficient: 1000 gives 1.0, or 0 dB, and
    // 4000 gives 0.5, about -6 dB.
    float g = float(std::sqrt(double(1000.0f / float(ave))));
    if (clampToPeak || outPeakDB != nullptr) {
        UInt32 p = 0;
        if (!ReadUnsigned(d, kKeyPeakAmplitude, p) || p == 0)
            return 0.0f;
        // The factor is 1/32768, so an amplitude of 16384 is reported as about -6.02 dB.
        if (outPeakDB != nullptr)
            *outPeakDB = float(20.0 * std::log10(double(p) * 3.0517578125e-5));
        // Lowers the gain until gain times peak equals 29200. With a gain of 2 and a peak of 20000
        // the product is 40000, so the gain becomes 1.46, about 3.3 dB.
        if (clampToPeak && g * float(p) >= 29200.0f)
            g = 29200.0f / float(p);
    }
    return 20.0f * std::log10(g);
}

// Computes a linear gain from the best loudness source in the dictionary: main parameters, then
// the precalculated adjustment, then the tovelle info. Once gain is known to be non-null, each
// error path sets it to 1.0, so a caller that ignores the status still gets an unchanged level.
OSStatus AudioFormat_ComputeLoudnessScalar(PlDictionaryRef dictionary, UInt8 enabled, UInt32 flags, Float32* gain)
{
    AudioFormatRegisterLogScope();
    AF_LOG(kLogLevelMinutiae, "->AudioFormat_ComputeLoudnessScalar %d %x", enabled, flags);
    LogDictionary(kLogLevelMinutiae, "Loudness Info Dictionary %@", dictionary);
    if (gain == nullptr)
        return kTvxParamErr;
    if (dictionary != nullptr && PlGetTypeID(dictionary) != PlDictionaryGetTypeID()) {
        *gain = 1.0f;
        return kTvxParamErr;
    }
    OvPlDictionary d(dictionary, false);
    PlStringRef mediaKind = nullptr;
    if (dictionary != nullptr)
        d.GetString(kKeyMediaKind, mediaKind);
    auto kindIs = [&](const char* name) {
        if (mediaKind == nullptr)
            return false;
        OwnedKey k(name);
        return PlStringCompare(mediaKind, k.ref, 0) == kPlCompareEqualTo;
    };
    const bool isMovie = (flags & kLoudnessScalarFlag_IsMovie) != 0 || kindIs("Movie");
    // Movie takes precedence, so a track flagged as a movie is not treated as an ad even if its
    // media kind says so.
    const bool isAds = !isMovie && (kindIs("Audio Ad") || kindIs("Video Ad"));
    AF_LOG(kLogLevelMinutiae, "inTovelleEnabled %d", enabled);
    AF_LOG(kLogLevelMinutiae, "isMovie %d", isMovie);
    AF_LOG(kLogLevelMinutiae, "isAds %d", isAds);
    AF_LOG(kLogLevelMinutiae, "isToSpeaker %d", (flags & kLoudnessScalarFlag_ToSpeaker) != 0);

    float result = 1.0f;
    if (dictionary == nullptr) {
        AF_LOG(kLogLevelDetails, "Loudness Info Dictionary is null or empty.");
        // 2.37137 is a boost of 7.5 dB. It applies only to a movie without a dictionary; a movie
        // with one keeps a gain of 1.0.
        result = isMovie ? 2.3713700f : 1.0f;
    } else if (!isMovie && (isAds || enabled)) {
        // Ads are adjusted even when enabled is 0, and their ceiling of 0 dB means they can be
        // turned down but not up.
        const float ceiling = isAds ? 0.0f : 40.0f;
        const float target = isAds ? -18.0f : -16.0f;
        AF_LOG(kLogLevelMinutiae, "targetLoudness  %12.3f dB", target);
        // With this starting value the headroom is 143 dB, so an unknown peak does not limit the
        // gain and the ceiling does.
        float peak = -144.0f;
        float programme = 0.0f;
        float adjust = 0.0f;
        OvPlDictionary main, tovelle;
        float precalculated = 0.0f;
        if (d.GetDictionary(kKeyMain, main)) {
            AF_LOG(kLogLevelMinutiae, "USING MAIN LOUDNESS PARAMS");
            // Main parameters without a loudness are an error; the other sources are not tried in
            // their place.
            if (!main.GetFloat32(kKeyItuLoudness, programme)) {
                *gain = 1.0f;
                AF_LOG(kLogLevelWarning, "ItuLoudnessKey not present in MainLoudnessParameters dictionary.");
                return kTvxParamErr;
            }
            main.GetFloat32(kKeyItuTruePeak, peak);
            // The wanted change is limited by the ceiling and by the headroom up to 1 dB below
            // full scale. For programme -20, peak -3 and target -16, the wish is +4 dB but the
            // headroom is 2, so adjust is 2 and the scalar about 1.26.
            adjust = MinOf(target - programme, MinOf(-peak - 1.0f, ceiling));
        } else if (d.GetFloat32(kKeyPrecalculated, precalculated)) {
            AF_LOG(kLogLevelMinutiae, "USING precalculated adjustment");
            // The stored adjustment is a linear factor relative to -16 dB, so the programme
            // loudness is worked back from it. A factor of 2 is about 6.02 dB and implies a
            // programme at -22.02. The factor itself also serves as an upper limit.
            const float db = float(20.0 * std::log10(double(precalculated)));
            programme = -16.0f - db;
            adjust = MinOf(target - programme, MinOf(-peak - 1.0f, MinOf(db, ceiling)));
        } else if (d.GetDictionary(kKeyTovelle, tovelle)) {
            AF_LOG(kLogLevelMinutiae, "USING TOVELLE INFO");
            UInt32 ave = 0;
            if (!ReadUnsigned(tovelle, kKeyAveCoeff, ave) || ave == 0) {
                *gain = 1.0f;
                AF_LOG(kLogLevelWarning, "AvePerceivedPowerCoeff is not present in Tovelle dictionary.");
                return kTvxParamErr;
            }
            UInt32 p = 0;
            // If the peak is missing, the -144 dB default stays. A peak of 0 gives minus infinity,
            // hence infinite headroom, and the ceiling decides.
            if (ReadUnsigned(tovelle, kKeyPeakAmplitude, p))
                peak = float(20.0 * std::log10(double(p) / 32767.0));
            const float g = float(std::sqrt(double(1000.0f / float(ave))));
            programme = float(-16.0 - 20.0 * std::log10(double(g)));
            // This source is rounded to whole decibels after the limits are applied, with halves
            // going up. A coefficient of 250 gives a gain of 2, a programme of -22.02 and, for
            // target -16, an adjust of 6.02 that becomes 6.
            adjust = std::floor(MinOf(target - programme, MinOf(-peak - 1.0f, ceiling)) + 0.5f);
        } else {
            AF_LOG(kLogLevelMinutiae, "LID HAS NO LOUDNESS INFO");
            *gain = 1.0f;
            // A dictionary with just a media kind is accepted as having nothing to adjust; without
            // even that, the call reports an error.
            if (mediaKind != nullptr)
                return 0;
            AF_LOG(kLogLevelWarning, "Loudness Info Dictionary contains neither MainLoudnessParametersKey nor "
                                     "TovelleInfoKey nor PrecalculatedTLAdjustmentKey nor MediaKindKey.");
            return kTvxParamErr;
        }
        result = float(std::pow(10.0, double(adjust) * 0.05));
        AF_LOG(kLogLevelMinutiae, "programLoudness %12.3f dB", programme);
        AF_LOG(kLogLevelMinutiae, "peakDB          %12.3f dB", peak);
        AF_LOG(kLogLevelMinutiae, "maxAdjust       %12.3f dB", MinOf(-peak - 1.0f, ceiling));
        AF_LOG(kLogLevelMinutiae, "adjust          %12.3f dB", adjust);
        AF_LOG(kLogLevelMinutiae, "result loudness %12.3f dB", adjust + programme);
    }
    *gain = result;
    AF_LOG(kLogLevelDetails, "adjust scalar   %12.6f (linear amplitude)", result);
    return 0;
}

// Combines the tracks by taking the largest value found for each key, so the album gain is
// governed by its loudest track and highest peak. On return the caller owns the dictionary, which
// is empty if no usable track was given.
OSStatus AudioFormatProperty_AlbumLoudness(PlArrayRef tracks, PlDictionaryRef* out)
{
    AudioFormatRegisterLogScope();
    AF_LOG(kLogLevelDetails, "%s:%d", __func__, __LINE__);
    *out = nullptr;
    // Markers for values not found in the tracks seen so far. They lie below realistic values, so
    // the first one found replaces them, and a key whose marker survives is left out of the
    // result.
    const float kUnset = -1.0e10f;
    const SInt64 kUnsetInt = -1000000000;
    float adjustment = kUnset, anchor = kUnset, programme = kUnset, truePeak = kUnset;
    SInt64 bitDepth = kUnsetInt, ave = kUnsetInt, max = kUnsetInt, peakAmplitude = kUnsetInt;
    PlStringRef mediaKind = nullptr;
    bool mainSeen = false, tovelleSeen = false;
    // A NaN fails the comparison and therefore cannot become the running maximum.
    auto takeMax = [](float& running, const OvPlDictionary& d, PlStringRef key) {
        float v;
        if (d.GetFloat32(key, v) && v > running)
            running = v;
    };
    auto takeMaxText = [](SInt64& running, const OvPlDictionary& d, PlStringRef key) {
        PlStringRef text = nullptr;
        UInt32 v = 0;
        // Values are compared as signed 32-bit numbers, so 4294967295 counts as -1 and loses to 5.
        // The output step converts back to unsigned, which restores the original digits.
        if (d.GetString(key, text) && ParseMaxUnsignedFromText(text, &v) == 0 && SInt64(SInt32(v)) > running)
            running = SInt32(v);
    };
    // Anything other than an array is treated as an empty list rather than an error.
    const PlIndex count = tracks != nullptr && PlGetTypeID(tracks) == PlArrayGetTypeID() ? PlArrayGetCount(tracks) : 0;
    for (PlIndex i = 0; i < count; ++i) {
        const void* element = PlArrayGetValueAtIndex(tracks, i);
        if (element == nullptr || PlGetTypeID(element) != PlDictionaryGetTypeID())
            continue;
        OvPlDictionary track(static_cast<PlDictionaryRef>(element), false);
        // The first media kind found stands for the whole album; later tracks are not compared
        // with it.
        if (mediaKind == nullptr)
            track.GetString(kKeyMediaKind, mediaKind);
        takeMax(adjustment, track, kKeyPrecalculated);
        takeMax(anchor, track, kKeyAnchorLoudness);
        UInt32 depth = 0;
        if (track.GetUInt32(kKeyBitDepth, depth) && SInt64(SInt32(depth)) > bitDepth)
            bitDepth = SInt32(depth);
        OvPlDictionary main, tovelle;
        if (track.GetDictionary(kKeyMain, main)) {
            mainSeen = true;
            takeMax(programme, main, kKeyItuLoudness);
            takeMax(truePeak, main, kKeyItuTruePeak);
        }
        if (track.GetDictionary(kKeyTovelle, tovelle)) {
            tovelleSeen = true;
            takeMaxText(ave, tovelle, kKeyAveCoeff);
            takeMaxText(max, tovelle, kKeyMaxCoeff);
            takeMaxText(peakAmplitude, tovelle, kKeyPeakAmplitude);
        }
    }
    OvPlDictionary album;
    if (mediaKind != nullptr)
        album.AddValue(kKeyMediaKind, mediaKind);
    if (adjustment != kUnset)
        album.AddFloat32(kKeyPrecalculated, adjustment);
    if (anchor != kUnset)
        album.AddFloat32(kKeyAnchorLoudness, anchor);
    if (bitDepth != kUnsetInt)
        album.AddUInt32(kKeyBitDepth, UInt32(bitDepth));
    if (mainSeen && (programme != kUnset || truePeak != kUnset)) {
        OvPlDictionary main;
        if (programme != kUnset)
            main.AddFloat32(kKeyItuLoudness, programme);
        if (truePeak != kUnset)
            main.AddFloat32(kKeyItuTruePeak, truePeak);
        album.AddValue(kKeyMain, main.GetDictionary());
    }
    // Unlike the main parameters, this dictionary is added as soon as one track has it, even if no
    // coefficient could be read.
    if (tovelleSeen) {
        OvPlDictionary tovelle;
        // Stores the maximum as decimal text, the form ReadUnsigned expects. Tracks with "1200
        // 1900" and "1500" yield "1900".
        auto addText = [&](PlStringRef key, SInt64 v) {
            if (v == kUnsetInt)
                return;
            char text[32];
            std::snprintf(text, sizeof(text), "%u", unsigned(UInt32(v)));
            tovelle.AddCString(key, text);
        };
        addText(kKeyAveCoeff, ave);
        addText(kKeyMaxCoeff, max);
        addText(kKeyPeakAmplitude, peakAmplitude);
        album.AddValue(kKeyTovelle, tovelle.GetDictionary());
    }
    LogDictionary(kLogLevelDetails, "Album Loudness Info :\n%@", album.GetDictionary());
    *out = static_cast<PlDictionaryRef>(PlRetain(album.GetDictionary()));
    return 0;
}
