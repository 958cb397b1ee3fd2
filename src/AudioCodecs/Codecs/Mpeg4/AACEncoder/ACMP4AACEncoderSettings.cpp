/*
 * Translates between an AAC encoder's properties and dictionaries of user-selectable settings, and
 * fills a loudness record from a metadata dictionary. CopyEncoderSettings reads the codec through
 * Props, builds the settings list through Builder, and stores the reported positions in the
 * EncoderSettingsHolder. ApplyEncoderSettings takes such a list back, compares each position with
 * the one in the holder, and writes the differences to the codec. Both directions share the
 * strategy order tables and the holder's bit rate offset, so a change to how positions are
 * numbered must be made on both sides. ApplyLoudnessInfo works separately and accepts either a
 * flat or a nested dictionary.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ACMP4AACEncoderSettings.h"

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderConfig.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ACMP4AACEncoder.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// ---- Pl helpers ----

struct PlReleaser {
    // unique_ptr does not run its deleter on a null pointer, so a PlHold may be built straight
    // from a creation call that failed.
    void operator()(const void* object) const { PlRelease(object); }
};
using PlHold = std::unique_ptr<const void, PlReleaser>;

// Narrows an untyped value to T only if its runtime type ID matches; null and any other type give
// null. The static_cast itself checks nothing, so T and type must name the same kind of object at
// each call.
template <typename T>
T As(PlTypeRef value, PlTypeID type)
{
    return value != nullptr && PlGetTypeID(value) == type ? static_cast<T>(value) : nullptr;
}

// Looks up a number and treats a missing key and a value of another type alike, as null. The
// result still belongs to the dictionary: callers use it while d is alive and do not release it.
// StringValue and DictionaryValue follow the same rule.
PlNumberRef NumberValue(PlDictionaryRef d, const char* key)
{
    const void* value = nullptr;
    if (!PlDictionaryGetValueIfPresent(d, __PlStringMakeConstantString(key), &value))
        return nullptr;
    return As<PlNumberRef>(value, PlNumberGetTypeID());
}

PlStringRef StringValue(PlDictionaryRef d, const char* key)
{
    const void* value = nullptr;
    if (!PlDictionaryGetValueIfPresent(d, __PlStringMakeConstantString(key), &value))
        return nullptr;
    return As<PlStringRef>(value, PlStringGetTypeID());
}

PlDictionaryRef DictionaryValue(PlDictionaryRef d, const char* key)
{
    const void* value = nullptr;
    if (!PlDictionaryGetValueIfPresent(d, __PlStringMakeConstantString(key), &value))
        return nullptr;
    return As<PlDictionaryRef>(value, PlDictionaryGetTypeID());
}

// True means that a number was stored under the key. On false, out keeps its old value, so callers
// can preset a default or leave a record field as it was.
bool GetSInt32(PlDictionaryRef d, const char* key, SInt32& out)
{
    PlNumberRef n = NumberValue(d, key);
    if (n == nullptr)
        return false;
    PlNumberGetValue(n, kPlNumberSInt32Type, &out);
    return true;
}

bool GetFloat32(PlDictionaryRef d, const char* key, float& out)
{
    PlNumberRef n = NumberValue(d, key);
    if (n == nullptr)
        return false;
    PlNumberGetValue(n, kPlNumberFloat32Type, &out);
    return true;
}

// The text as at most 31 characters of 8-bit text; false when it does not
// fit (then it counts as a text without numbers).
bool ShortText(PlStringRef s, char (&buffer)[32])
{
    buffer[0] = 0;
    return PlStringGetCString(s, buffer, sizeof(buffer), kPlStringEncodingSystem8Bit);
}

// ---- loudness ----

void ReadTovelleInfoValues(EncoderLoudnessInfo& r, PlDictionaryRef d)
{
    // This word holds the minor version and also the presence bits that the other readers OR in.
    // Clearing it here means this function has to run before ReadAdditionalLoudnessParameters and
    // before the bit depth flag is set, or their bits would be lost.
    r.mVersionMinorAndFlags = 0;
    // Ties a dictionary key to the two record words that its text fills.
    struct Field {
        const char* key;
        UInt32* first;
        UInt32* second;
    };
    const Field fields[] = {
        {"aa version", &r.mVersion, &r.mVersionMinorAndFlags},
        {"tl ave perceived power coeff", &r.mAvePerceivedPowerCoeff[0], &r.mAvePerceivedPowerCoeff[1]},
        {"tl max perceived power coeff", &r.mMaxPerceivedPowerCoeff[0], &r.mMaxPerceivedPowerCoeff[1]},
        {"tl max perceived power msec", &r.mMaxPerceivedPowerMsec[0], &r.mMaxPerceivedPowerMsec[1]},
        {"tl peak amplitude", &r.mPeakAmplitude[0], &r.mPeakAmplitude[1]},
        {"tl peak amplitude msec", &r.mPeakAmplitudeMsec[0], &r.mPeakAmplitudeMsec[1]},
    };
    for (const Field& f : fields) {
        PlStringRef s = StringValue(d, f.key);
        char text[32];
        // A missing, non-string or overlong entry leaves both of its record words unchanged. Two
        // full 32-bit numbers and a space take 21 characters, so they fit the buffer.
        if (s == nullptr || !ShortText(s, text))
            continue;
        unsigned a = 0, b = 0;
        // The text holds one or two decimal numbers. "12 7" stores 12 and 7, "12" stores 12 and 0,
        // and text that does not start with a number gives n below 1 and stores nothing.
        const int n = std::sscanf(text, "%u %u", &a, &b);
        if (n >= 1) {
            *f.first = a;
            *f.second = n == 2 ? b : 0;
        }
    }
}

void ReadAdditionalLoudnessParameters(EncoderLoudnessInfo& r, PlDictionaryRef d)
{
    // Ties a key to a two-element float array and to the bit that marks the pair as present in
    // mVersionMinorAndFlags.
    struct Field {
        const char* key;
        float* pair;
        UInt32 bit;
    };
    const Field fields[] = {
        {"aa headroom master", r.mHeadroomMaster, kLoudnessHeadroomPresent},
        {"aa noise floor master", r.mNoiseFloorMaster, kLoudnessNoiseFloorPresent},
        {"aa source bandwidth master", r.mSourceBandwidthMaster, kLoudnessBandwidthPresent},
    };
    for (const Field& f : fields) {
        PlStringRef s = StringValue(d, f.key);
        char text[32];
        if (s == nullptr || !ShortText(s, text))
            continue;
        float a = 0, b = 0;
        const int n = std::sscanf(text, "%f %f", &a, &b);
        // One number is enough to mark the pair as present; the second then becomes 0. The bit is
        // set only after a successful parse, so a set bit means that the pair was filled from the
        // dictionary.
        if (n >= 1) {
            f.pair[0] = a;
            f.pair[1] = n == 2 ? b : 0.0f;
            r.mVersionMinorAndFlags |= f.bit;
        }
    }
}

// Copies each number found into its field and sets the matching bit in mLoudnessFlags. The flags
// are added to, not cleared, so the result also depends on what the caller set before: true means
// that no flag at all is set, neither from this dictionary nor from an earlier step such as the
// anchor loudness.
bool ReadMainLoudnessParameters(EncoderLoudnessInfo& r, PlDictionaryRef d)
{
    struct Field {
        const char* key;
        float* value;
        UInt32 bit;
    };
    const Field fields[] = {
        {"aa itu loudness", &r.mITULoudness, 0x100},
        {"aa ebu loudness range", &r.mEBULoudnessRange, 0x400},
        {"aa ebu top of loudness range", &r.mEBUTopOfLoudnessRange, 0x800},
        {"aa itu true peak", &r.mITUTruePeak, 0x1000},
        {"aa ebu max momentary loudness", &r.mEBUMaxMomentaryLoudness, 0x2000},
        {"aa ebu max short-term loudness", &r.mEBUMaxShortTermLoudness, 0x4000},
    };
    for (const Field& f : fields)
        if (GetFloat32(d, f.key, *f.value))
            r.mLoudnessFlags |= f.bit;
    return r.mLoudnessFlags == 0;
}

} // namespace

// Fills the record from a dictionary in one of two forms. In the flat form the version and pair
// texts sit at the top level; in the structured form they sit in nested dictionaries. Entries that
// are absent or of the wrong type are skipped, and the result is 0 in every case.
SInt32 ApplyLoudnessInfo(EncoderLoudnessInfo& record, PlDictionaryRef d)
{
    static const char* const kStructuredKeys[] = {
        "media kind", "tovelle info", "loudness info", "anchor loudness", "precalculated tl adjustment",
        "additional loudness info", "bit depth pcm master", "main loudness parameters",
        "additional loudness parameters"};
    // One of these keys is enough to select the structured form. Some of them, such as "media
    // kind", serve only for this choice and are not read afterwards.
    bool structured = false;
    for (const char* key : kStructuredKeys)
        structured = structured || PlDictionaryContainsKey(d, __PlStringMakeConstantString(key));
    if (!structured) {
        ReadTovelleInfoValues(record, d);
        ReadAdditionalLoudnessParameters(record, d);
        return 0;
    }
    // Comes before the other reads because ReadTovelleInfoValues overwrites mVersionMinorAndFlags,
    // in which the bit depth and additional parameter bits are collected below.
    if (PlDictionaryRef info = DictionaryValue(d, "tovelle info"))
        ReadTovelleInfoValues(record, info);
    if (GetFloat32(d, "anchor loudness", record.mAnchorLoudness))
        record.mLoudnessFlags |= kLoudnessAnchorPresent;
    if (GetSInt32(d, "bit depth pcm master", record.mBitDepthPCMMaster))
        record.mVersionMinorAndFlags |= kLoudnessBitDepthPresent;
    // When the main dictionary is there but no loudness flag has been set by this point, the
    // function ends here and the additional parameters are not read. Without a main dictionary
    // they are still considered.
    if (PlDictionaryRef main = DictionaryValue(d, "main loudness parameters"))
        if (ReadMainLoudnessParameters(record, main))
            return 0;
    if (PlDictionaryRef extra = DictionaryValue(d, "additional loudness parameters"))
        ReadAdditionalLoudnessParameters(record, extra);
    return 0;
}

// ---- settings list ----

namespace {

// Each table turns a position in the strategy menu into a codec mode number, the same number that
// StrategyName takes. With the second table, position 0 is mode 1 (average), 1 is mode 3
// (variable), 2 is mode 2 (constrained) and 3 is mode 0 (constant). Saved lists hold positions, so
// reordering a table changes what those lists mean.
constexpr UInt32 kHEStrategyOrder[4] = {0, 1, 2, 3};
constexpr UInt32 kLCStrategyOrder[4] = {1, 3, 2, 0};

// Bit rates in bits per second that unversioned lists address by index for layouts of up to two
// channels. ApplyLegacyBitRateIndex checks against the length 34, so the table and that check must
// change together.
const UInt32 kLegacyBitRates[34] = {8000,   16000,  20000,  24000,  28000,   32000,   40000,   48000,  56000,
                                    64000,  80000,  96000,  112000, 128000,  160000,  192000,  224000, 256000,
                                    320000, 384000, 400000, 448000, 480000,  512000,  560000,  640000, 720000,
                                    800000, 880000, 960000, 1040000, 1120000, 1200000, 1280000};

// Chooses the table by output format. Copying and applying must both go through this function,
// since the same position means different modes in the two tables.
const UInt32* StrategyOrder(UInt32 formatID)
{
    return formatID == TVX_FOURCC('a', 'a', 'c', 'h') || formatID == TVX_FOURCC('a', 'a', 'c', 'p')
               ? kHEStrategyOrder
               : kLCStrategyOrder;
}

// Gives the text for a layout tag, which the caller then localizes. Tags without a case of their
// own are shown as "Stereo".
const char* LayoutName(UInt32 tag)
{
    switch (tag) {
    case 0x640001: return "Mono";
    case 0x6C0004: return "Quadraphonic";
    case 0x720003: return "AAC 3.0";
    case 0x740004: return "AAC 4.0";
    case 0x780005: return "AAC 5.0";
    case 0x7C0006: return "AAC 5.1";
    case 0x8D0006: return "AAC 6.0";
    case 0x8E0007: return "AAC 6.1";
    case 0x8F0007: return "AAC 7.0";
    case 0x7F0008: return "AAC 7.1";
    case 0x900008: return "Octagonal";
    default: return "Stereo";
    }
}

const char* StrategyName(UInt32 mode)
{
    static const char* const kNames[4] = {"Constant Bit Rate", "Average Bit Rate", "Variable Bit Rate Constrained",
                                          "Variable Bit Rate"};
    // The mask keeps the index within the four names whatever mode number comes in.
    return kNames[mode & 3];
}

// Reads of the component's own properties.
struct Props {
    // Held by reference, so a Props object must not outlive the codec. It keeps no values of its
    // own: each read asks the codec again and sees the effect of earlier writes.
    ACMP4AACBaseEncoder& codec;

    UInt32 U32(UInt32 id)
    {
        // Starting from 0 means that a property the codec does not write reads as 0.
        UInt32 v = 0;
        UInt32 size = 4;
        codec.GetProperty(id, size, &v);
        return v;
    }
    template <typename T>
    std::vector<T> List(UInt32 id, UInt32 maxItems)
    {
        // Room for maxItems is allocated first. GetProperty receives the size by reference, and
        // the list is then cut to the byte count found there, so maxItems is an upper limit and
        // not the expected length.
        std::vector<T> items(maxItems);
        UInt32 size = UInt32(maxItems * sizeof(T));
        codec.GetProperty(id, size, items.data());
        items.resize(size / sizeof(T));
        return items;
    }
    double Rate(UInt32 id)
    {
        double v = 0;
        UInt32 size = 8;
        codec.GetProperty(id, size, &v);
        return v;
    }
    AudioStreamBasicDescription Format(UInt32 id)
    {
        AudioStreamBasicDescription f{};
        UInt32 size = sizeof(f);
        codec.GetProperty(id, size, &f);
        return f;
    }
    UInt32 LayoutTag()
    {
        AudioChannelLayout layout{};
        UInt32 size = sizeof(layout);
        codec.GetProperty(TVX_FOURCC('o', 'c', 'l', ' '), size, &layout);
        return layout.mChannelLayoutTag;
    }
    void SetU32(UInt32 id, UInt32 v) { codec.SetProperty(id, 4, &v); }
};

// A dictionary or array under construction; any failed creation makes the
// whole list fail.
struct Builder {
    // Once set it stays set, so the building code can run on without checking each creation.
    // CopyEncoderSettings tests it after making the top-level containers and once more before
    // handing out the list.
    bool failed = false;

    PlMutableDictionaryRef NewDictionary()
    {
        PlMutableDictionaryRef d =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        failed = failed || d == nullptr;
        return d;
    }
    PlMutableArrayRef NewArray()
    {
        PlMutableArrayRef a = PlArrayCreateMutable(nullptr, 0, &kPlTypeArrayCallBacks);
        failed = failed || a == nullptr;
        return a;
    }
    // Stores value under key and releases the builder's reference.
    void Put(PlMutableDictionaryRef d, const char* key, PlTypeRef value)
    {
        // The value's reference is given up on the failure path too, so a caller must pass
        // something it owns and must not release it afterwards. To keep using an object, retain it
        // first, as is done for the "parameters" array.
        if (d == nullptr || value == nullptr) {
            failed = true;
        } else {
            PlDictionarySetValue(d, __PlStringMakeConstantString(key), value);
        }
        PlRelease(value);
    }
    // Takes over the caller's reference in the same way as Put; the array keeps its own.
    void Append(PlMutableArrayRef a, PlTypeRef value)
    {
        if (a == nullptr || value == nullptr)
            failed = true;
        else
            PlArrayAppendValue(a, value);
        PlRelease(value);
    }
    // These makers return new references meant to be passed straight to Put or Append, which
    // release them. A null result needs no check here because Put and Append record it as a
    // failure.
    PlTypeRef SInt(SInt32 v) { return PlNumberCreate(nullptr, kPlNumberSInt32Type, &v); }
    PlTypeRef Float(float v) { return PlNumberCreate(nullptr, kPlNumberFloat32Type, &v); }
    PlTypeRef Double(double v) { return PlNumberCreate(nullptr, kPlNumberFloat64Type, &v); }
    PlTypeRef Localized(const char* text) { return CopyCodecLocalizedString(text); }
    PlTypeRef Plain(const char* text) { return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8); }
};

PlTypeRef FormatText(Builder& b, const char* format, double a)
{
    char text[32];
    std::snprintf(text, sizeof(text), format, a);
    return b.Plain(text);
}

PlTypeRef IntText(Builder& b, SInt32 v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%d", int(v));
    return b.Plain(text);
}

PlTypeRef RangeText(Builder& b, SInt32 low, SInt32 high)
{
    // Two 32-bit integers need at most 11 characters each, so with the separator the text stays
    // well inside the buffer.
    char text[48];
    std::snprintf(text, sizeof(text), "%d - %d", int(low), int(high));
    return b.Plain(text);
}

// The type ID of numbers, reported as "value type" because the "current value" of every parameter
// is a number.
SInt32 ValueTypeID()
{
    return SInt32(PlNumberGetTypeID());
}

} // namespace

// Builds the settings list from the codec's present state. On success the caller owns *outList and
// has to release it; on failure the result is -1 and *outList is left untouched. The positions,
// the bit rate offset and mReportedValues are written into the holder along the way, and
// ApplyEncoderSettings later measures changes against them.
SInt32 CopyEncoderSettings(EncoderSettingsHolder& h, PlDictionaryRef* outList)
{
    Props p{*h.mCodec};
    Builder b;
    const UInt32 converts = p.U32(TVX_FOURCC('l', 'm', 'r', 'c'));
    const double outputRate = p.Rate(TVX_FOURCC('c', 'o', 's', 'r'));
    const std::vector<AudioValueRange> rates = p.List<AudioValueRange>(TVX_FOURCC('a', 'o', 's', 'r'), 16);
    const std::vector<AudioValueRange> applicableRates = p.List<AudioValueRange>(TVX_FOURCC('o', 's', 'r', 'a'), 16);
    const AudioStreamBasicDescription output = p.Format(TVX_FOURCC('o', 'f', 'm', 't'));

    // The two holders release the containers on every early return. The raw pointers below only
    // borrow from them.
    PlHold top(b.NewDictionary());
    PlHold params(b.NewArray());
    auto topDict = static_cast<PlMutableDictionaryRef>(const_cast<void*>(top.get()));
    auto paramArray = static_cast<PlMutableArrayRef>(const_cast<void*>(params.get()));
    if (b.failed)
        return -1;
    b.Put(topDict, "name", b.Localized(h.mCodec->GetNameKey()));

    // Channel configuration.
    const UInt32 tag = p.LayoutTag();
    {
        const std::vector<UInt32> tags = p.List<UInt32>(TVX_FOURCC('a', 'o', 'c', 'l'), 64);
        PlMutableDictionaryRef d = b.NewDictionary();
        PlMutableArrayRef available = b.NewArray();
        PlMutableArrayRef limited = b.NewArray();
        // The position is the index in the 'aocl' list, which ApplyEncoderSettings reads again to
        // turn a position back into a tag. Only the current layout goes into the limited values.
        // If the current tag is not in the list, the holder keeps its earlier index.
        for (size_t i = 0; i < tags.size(); ++i) {
            b.Append(available, b.Localized(LayoutName(tags[i])));
            if (tags[i] == tag) {
                b.Append(limited, b.Localized(LayoutName(tags[i])));
                h.mChannelConfigIndex = SInt32(i);
                b.Put(d, "ExplicitValue", b.SInt(SInt32(tag)));
            }
        }
        b.Put(d, "key", b.Plain("Channel Configuration"));
        b.Put(d, "name", b.Localized("Channel Configuration"));
        b.Put(d, "value type", b.SInt(ValueTypeID()));
        b.Put(d, "available values", available);
        b.Put(d, "limited values", limited);
        b.Put(d, "current value", b.SInt(h.mChannelConfigIndex));
        b.Put(d, "hint", b.SInt(5));
        b.Put(d, "summary", b.Localized("The channel layout of the AAC produced by the encoder"));
        // Append gives up the reference to d, which from here on is kept alive by the array alone.
        b.Append(paramArray, d);
        h.mReportedValues["Channel Configuration"] = UInt32(h.mChannelConfigIndex);
    }

    // Sample rate, when the component converts rates.
    if (converts != 0) {
        const UInt32 useRecommended = p.U32(TVX_FOURCC('u', 'r', 's', 'r'));
        PlMutableDictionaryRef d = b.NewDictionary();
        PlMutableArrayRef available = b.NewArray();
        PlMutableArrayRef limited = b.NewArray();
        // Position 0 stands for the recommended rate, so the codec's rates start at position 1.
        // ApplyEncoderSettings subtracts the 1 again.
        b.Append(available, b.Localized("Recommended"));
        b.Append(limited, b.Localized("Recommended"));
        h.mSampleRateIndex = 0;
        for (size_t i = 0; i < rates.size(); ++i) {
            const double a = rates[i].mMinimum;
            // The rate is shown in kHz with three decimals, so 44100 becomes "44.100" and 11025
            // becomes "11.025".
            const double shown = double(float(rates[i].mMaximum / 1000.0));
            b.Append(available, FormatText(b, "%4.3f", shown));
            // Every rate is listed as available, but only those between the first and the last
            // applicable minimum are also limited values. The test relies on the applicable rates
            // being in ascending order.
            if (!applicableRates.empty() && a >= applicableRates.front().mMinimum &&
                a <= applicableRates.back().mMinimum) {
                b.Append(limited, FormatText(b, "%4.3f", shown));
                // An explicit rate is reported only when the codec is not using its recommended
                // one; otherwise the position stays 0 even if the output rate matches an entry.
                if (useRecommended == 0 && outputRate == a) {
                    h.mSampleRateIndex = SInt32(i + 1);
                    b.Put(d, "ExplicitValue", b.Double(a));
                }
            }
        }
        b.Put(d, "current value", b.SInt(h.mSampleRateIndex));
        b.Put(d, "key", b.Plain("Sample Rate"));
        b.Put(d, "name", b.Localized("Sample Rate"));
        b.Put(d, "value type", b.SInt(ValueTypeID()));
        b.Put(d, "available values", available);
        b.Put(d, "limited values", limited);
        b.Put(d, "hint", b.SInt(6));
        b.Put(d, "summary", b.Localized("The sample rate of the AAC produced by the encoder"));
        b.Put(d, "unit", b.Localized("kHz"));
        b.Append(paramArray, d);
        h.mReportedValues["Sample Rate"] = UInt32(h.mSampleRateIndex);
    }

    // Encoding strategy.
    const UInt32* order = StrategyOrder(output.mFormatID);
    const UInt32 mode = p.U32(TVX_FOURCC('a', 'c', 'b', 'f'));
    {
        PlMutableDictionaryRef d = b.NewDictionary();
        PlMutableArrayRef available = b.NewArray();
        PlMutableArrayRef limited = b.NewArray();
        for (SInt32 i = 0; i < 4; ++i) {
            b.Append(available, b.Localized(StrategyName(order[i])));
            b.Append(limited, b.Localized(StrategyName(order[i])));
            // Turns the codec's mode into a menu position. Mode 3 is position 1 in
            // kLCStrategyOrder but position 3 in kHEStrategyOrder.
            if (order[i] == mode) {
                h.mStrategyIndex = i;
                b.Put(d, "ExplicitValue", b.SInt(SInt32(mode)));
            }
        }
        b.Put(d, "current value", b.SInt(h.mStrategyIndex));
        b.Put(d, "key", b.Plain("Target Format"));
        b.Put(d, "name", b.Localized("Encoding Strategy"));
        b.Put(d, "value type", b.SInt(ValueTypeID()));
        b.Put(d, "available values", available);
        b.Put(d, "limited values", limited);
        b.Put(d, "hint", b.SInt(5));
        b.Put(d, "summary", b.Localized("The encoding strategy used for the bit allocation"));
        b.Append(paramArray, d);
        h.mReportedValues["Target Format"] = UInt32(h.mStrategyIndex);
    }

    // Bit rate.
    h.mBitRateIndex = 0;
    h.mBitRateOffset = 0;
    {
        PlMutableDictionaryRef d = b.NewDictionary();
        PlMutableArrayRef available = b.NewArray();
        b.Append(available, b.Localized("Recommended"));
        // In variable mode there is no bit rate to choose, so the same "Bit Rate" key carries a
        // quality slider from 0 to 127. The position is fixed at 0 and the real setting travels in
        // "slider value".
        if (mode == 3) {
            const SInt32 q = SInt32(p.U32(TVX_FOURCC('v', 'b', 'r', 'q')));
            b.Put(d, "UI widget", b.SInt(1));
            b.Put(d, "min", b.Float(0.0f));
            b.Put(d, "max", b.Float(127.0f));
            b.Put(d, "increment", b.Float(1.0f));
            b.Put(d, "slider value", b.Float(float(q)));
            b.Put(d, "name", b.Localized("Sound Quality"));
            b.Put(d, "min label", b.Localized("Good"));
            b.Put(d, "max label", b.Localized("Best"));
            b.Put(d, "available values", available);
            b.Put(d, "current value", b.SInt(0));
            b.Put(d, "ExplicitValue", b.SInt(q));
            b.Put(d, "summary", b.Localized("The higher the quality the larger the file"));
            h.mReportedValues["Bit Rate"] = UInt32(q);
        } else {
            AACBitRateRange limits{0, 0};
            // A codec that converts rates could end up at any of its rates, so the bit rate limits
            // cover the whole span from the first to the last. Otherwise the output rate alone
            // decides.
            const double low = converts != 0 && !rates.empty() ? rates.front().mMinimum : outputRate;
            const double high = converts != 0 && !rates.empty() ? rates.back().mMaximum : outputRate;
            h.mCodec->GetApplicableBitRateRangeForRates(limits, low, high, tag);
            const UInt32 target = p.U32(TVX_FOURCC('b', 'r', 'a', 't'));
            const std::vector<AudioValueRange> all = p.List<AudioValueRange>(TVX_FOURCC('a', 'b', 'r', 't'), 64);
            const std::vector<AudioValueRange> ok = p.List<AudioValueRange>(TVX_FOURCC('b', 'r', 't', 'a'), 64);
            PlMutableArrayRef limited = b.NewArray();
            b.Append(limited, b.Localized("Recommended"));
            // The applicable entries are either single rates, with equal bounds, or true ranges.
            // The first entry decides for the whole list, and with it the title and the way labels
            // are built.
            const bool rangeMode = !ok.empty() && ok.front().mMaximum > ok.front().mMinimum;
            b.Put(d, "name", b.Localized(rangeMode ? "Bit Rate Range" : "Target Bit Rate"));
            size_t j = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                const double a = all[i].mMinimum;
                const double bmax = all[i].mMaximum;
                // Entries outside the limits appear in neither list. Those below are counted in
                // the offset because they shift later positions; those above come last in an
                // ascending list and shift nothing.
                if (a < limits.minimum || bmax > limits.maximum) {
                    if (a < limits.minimum)
                        ++h.mBitRateOffset;
                    continue;
                }
                const SInt32 k = SInt32(a * 0.001);
                // Single rates within the limits are all listed as available, even when they are
                // not applicable at the moment; those reach the available values but not the
                // limited ones.
                if (!rangeMode)
                    b.Append(available, IntText(b, k));
                if (ok.empty() || a < ok.front().mMinimum || bmax > ok.back().mMaximum) {
                    // In range mode, entries below the applicable ones are not listed as
                    // available, so they have to count towards the offset as well.
                    if (rangeMode && bmax <= (ok.empty() ? 0.0 : ok.back().mMaximum))
                        ++h.mBitRateOffset;
                    continue;
                }
                if (rangeMode) {
                    if (j < ok.size()) {
                        // The label joins the lower bound of this entry with the upper bound of
                        // the next unused applicable range, and j moves on only when a label is
                        // made.
                        const SInt32 top = SInt32(ok[j].mMaximum * 0.001);
                        ++j;
                        b.Append(available, RangeText(b, k, top));
                        b.Append(limited, RangeText(b, k, top));
                    }
                } else {
                    b.Append(limited, IntText(b, k));
                }
                // Position 0 is "Recommended", hence the 1. With entries 16000, 24000, 32000,
                // 40000 and a minimum of 24000, the offset is 1, and a target of 40000 at i = 3
                // gives position 3. If neighbouring ranges share a bound, the later match wins.
                if (a <= double(target) && double(target) <= bmax)
                    h.mBitRateIndex = SInt32(i) - h.mBitRateOffset + 1;
            }
            static const char* const kSummaries[3] = {
                "Encoding for transmission with a constant bit rate", "Encoding with a long-term average bit rate",
                "Encoding with a constant sound quality constrained by a bit rate range"};
            b.Put(d, "limited values", limited);
            // Mode 3 is handled in the other branch, so three summaries cover the modes that get
            // here; any larger number falls back to the first.
            b.Put(d, "summary", b.Localized(kSummaries[mode < 3 ? mode : 0]));
            b.Put(d, "unit", b.Localized("kbps"));
            b.Put(d, "available values", available);
            b.Put(d, "current value", b.SInt(h.mBitRateIndex));
            b.Put(d, "BitRateOffset", b.SInt(h.mBitRateOffset));
            // The target is reported only when an entry matched it; "Recommended" is reported as
            // 0, the same value that selects it when a list is applied.
            b.Put(d, "ExplicitValue", b.SInt(h.mBitRateIndex != 0 ? SInt32(target) : 0));
            h.mReportedValues["Bit Rate"] = UInt32(h.mBitRateIndex);
        }
        b.Put(d, "value type", b.SInt(ValueTypeID()));
        b.Put(d, "key", b.Plain("Bit Rate"));
        b.Put(d, "hint", b.SInt(4));
        b.Append(paramArray, d);
    }

    // Quality.
    {
        PlMutableDictionaryRef d = b.NewDictionary();
        PlMutableArrayRef available = b.NewArray();
        b.Append(available, b.Localized("Good"));
        b.Append(available, b.Localized("Better"));
        b.Append(available, b.Localized("Best"));
        b.Put(d, "key", b.Plain("Quality"));
        b.Put(d, "name", b.Localized("Quality"));
        b.Put(d, "value type", b.SInt(ValueTypeID()));
        b.Put(d, "available values", available);
        const UInt32 quality = p.U32(TVX_FOURCC('s', 'r', 'c', 'q'));
        // 32 and 96 are the outer positions and everything else counts as the middle one.
        // ApplyEncoderSettings maps back to 32, 64 and 96, so another value in between becomes 64
        // once the position is changed and then restored.
        h.mQualityIndex = quality == 32 ? 0 : (quality == 96 ? 2 : 1);
        b.Put(d, "current value", b.SInt(h.mQualityIndex));
        b.Put(d, "ExplicitValue", b.SInt(SInt32(quality)));
        b.Put(d, "hint", b.SInt(1));
        b.Put(d, "summary", b.Localized("The quality of the encoded AAC bitstream"));
        b.Append(paramArray, d);
        h.mReportedValues["Quality"] = UInt32(h.mQualityIndex);
    }

    // Put gives up one reference while the params holder still owns another, so an extra one is
    // taken here. Without it the array would be released once too often.
    b.Put(topDict, "parameters", PlRetain(paramArray));
    b.Put(topDict, "version", b.SInt(1));
    b.Put(topDict, "sub version", b.SInt(1));
    if (b.failed)
        return -1;
    *outList = static_cast<PlDictionaryRef>(top.release());
    return 0;
}

// ---- applying a list ----

namespace {

// The legacy per-channel bit rate for more than two channels.
UInt32 LegacyChannelBitRate(UInt32 q, UInt32 rate, UInt32 channels)
{
    static const UInt32 kRates[9] = {21330, 32000, 40000, 51200, 64000, 80000, 96000, 128000, 160000};
    // At 32000 only the first three table entries are used; higher positions share one ceiling,
    // 48000 for four channels and 51200 for other counts. A sample rate not handled in this
    // function gives 0.
    if (rate == 32000) {
        if (q >= 3)
            return channels == 4 ? 48000 : 51200;
        return kRates[q];
    }
    if (rate == 44100 || rate == 48000)
        return q >= 9 ? 128000 : kRates[q];
    return 0;
}

// The dictionaries of the array up to the first element that is not one.
std::vector<PlDictionaryRef> Elements(PlArrayRef array)
{
    std::vector<PlDictionaryRef> out;
    const PlIndex n = PlArrayGetCount(array);
    for (PlIndex i = 0; i < n; ++i) {
        // The elements are borrowed from the array, so the returned list is valid only as long as
        // the array is.
        PlDictionaryRef d = As<PlDictionaryRef>(PlArrayGetValueAtIndex(array, i), PlDictionaryGetTypeID());
        if (d == nullptr)
            break;
        out.push_back(d);
    }
    return out;
}

std::string KeyText(PlDictionaryRef d, bool& present)
{
    PlStringRef s = StringValue(d, "key");
    // present tells an element without a string key from one whose key does not fit the buffer.
    // The latter gives an empty text with present true, which matches none of the known settings.
    present = s != nullptr;
    if (!present)
        return {};
    char text[64];
    if (!PlStringGetCString(s, text, sizeof(text), kPlStringEncodingUTF8))
        return {};
    return text;
}

} // namespace

// Applies a bit rate position from an unversioned list and returns the index to remember, or -1 if
// the position cannot be used. Up to two channels the index refers to kLegacyBitRates; beyond that
// it refers to the codec's own 'abrt' list.
SInt32 ApplyLegacyBitRateIndex(EncoderSettingsHolder& h, SInt32 position)
{
    Props p{*h.mCodec};
    const UInt32 tag = p.LayoutTag();
    // The low 16 bits of a layout tag hold the channel count, for example 6 in 0x7C0006.
    const UInt32 c = tag & 0xFFFF;
    if (position < 0)
        return -1;
    // For two channels the positions start at the table's second entry. Position 12 becomes index
    // 13, which is 128000, while mono reaches the same rate with position 13.
    const UInt32 q = c == 2 ? UInt32(position) + 1 : UInt32(position);
    if (c <= 2) {
        if (q >= 34)
            return -1;
        p.SetU32(TVX_FOURCC('b', 'r', 'a', 't'), kLegacyBitRates[q]);
        return SInt32(q);
    }
    const std::vector<AudioValueRange> all = p.List<AudioValueRange>(TVX_FOURCC('a', 'b', 'r', 't'), 64);
    if (all.empty())
        return -1;
    UInt32 rate = 0;
    UInt32 size = 4;
    h.mCodec->GetProperty(TVX_FOURCC('c', 'o', 's', 'r'), size, &rate);
    // The table holds rates per channel, so they are scaled up. At 48000 with q = 4 and a channel
    // count of 5, the target is 5 * 64000 = 320000.
    const UInt32 target = NonLfeChannelCount(tag) * LegacyChannelBitRate(q, rate, c);
    size_t i = 0;
    // Looks for the entry that covers the target. A single rate covers everything up to the next
    // entry, so with 256000, 320000 and 384000 a target of 330000 picks 320000; a range covers its
    // lower bound but not its upper one. Stopping one short keeps all[i + 1] in bounds and leaves
    // i on the last entry for targets that reach it.
    for (; i + 1 < all.size(); ++i) {
        const double lo = all[i].mMinimum;
        const double hi = all[i].mMaximum;
        if (lo == hi ? (double(target) >= lo && all[i + 1].mMaximum > double(target))
                     : (lo <= double(target) && double(target) < hi))
            break;
    }
    p.SetU32(TVX_FOURCC('b', 'r', 'a', 't'), UInt32(all[i].mMaximum));
    return SInt32(i);
}

// Writes a settings list to the codec and returns 0, or -1 for a list it cannot use. A list
// without "version" is treated as the legacy form, which numbers strategies and bit rates
// differently. Only positions that differ from those in the holder are sent for most settings, so
// the holder has to match the codec's state.
SInt32 ApplyEncoderSettings(EncoderSettingsHolder& h, PlDictionaryRef list)
{
    Props p{*h.mCodec};
    const UInt32* order = StrategyOrder(p.Format(TVX_FOURCC('o', 'f', 'm', 't')).mFormatID);
    SInt32 version = 0;
    const bool versioned = GetSInt32(list, "version", version);
    if (versioned && version > 1)
        return -1;
    SInt32 subVersion = 0;
    // Sub version 0, also assumed when the key is absent, means that a variable mode list gives
    // the quality as a menu position. Other values mean that it carries a "slider value".
    if (!GetSInt32(list, "sub version", subVersion))
        subVersion = 0;
    const void* value = nullptr;
    PlArrayRef params = PlDictionaryGetValueIfPresent(list, PLSTR("parameters"), &value)
                            ? As<PlArrayRef>(value, PlArrayGetTypeID())
                            : nullptr;
    if (params == nullptr)
        return -1;
    const std::vector<PlDictionaryRef> elements = Elements(params);

    // A switch between the variable mode and a bit-rate mode with nothing
    // else changed.
    bool vbrSwitch = false;
    // The check needs something to compare with, so it runs only when a valid strategy position
    // and the values from CopyEncoderSettings are in the holder.
    if (versioned && h.mStrategyIndex >= 0 && h.mStrategyIndex < 4 && !h.mReportedValues.empty()) {
        int changes = 0;
        for (PlDictionaryRef e : elements) {
            bool hasKey = false;
            const std::string key = KeyText(e, hasKey);
            if (!hasKey)
                continue;
            SInt32 current = 0;
            if (!GetSInt32(e, "current value", current))
                return -1;
            if (key == "Target Format") {
                if (current < 0 || current > 3)
                    return -1;
                // What matters is whether the mode enters or leaves variable mode, not the
                // position itself. A move between two bit-rate modes ends the scan with vbrSwitch
                // still false.
                const bool newVBR = order[current] == 3;
                const bool oldVBR = order[h.mStrategyIndex] == 3;
                if (newVBR == oldVBR)
                    break;
                vbrSwitch = true;
                ++changes;
            } else {
                auto found = h.mReportedValues.find(key);
                if (found != h.mReportedValues.end() && found->second != UInt32(current))
                    ++changes;
                if (changes > 1)
                    break;
            }
        }
        // The switch itself counts as one change. Going from constant to variable mode alone gives
        // 1 and keeps the flag; changing "Quality" in the same list gives 2 and clears it.
        if (changes > 1)
            vbrSwitch = false;
    }

    // Settings take effect in the order of the array, and later ones read codec state that earlier
    // ones may have changed. A return of -1 part way through leaves the preceding elements
    // applied.
    for (PlDictionaryRef e : elements) {
        bool hasKey = false;
        const std::string key = KeyText(e, hasKey);
        if (!hasKey)
            continue;
        SInt32 pos = 0;
        const bool hasPosition = GetSInt32(e, "current value", pos);
        // Unknown keys are skipped before the position is required, so a list may carry extra
        // parameters without a "current value".
        const bool known = key == "Channel Configuration" || key == "Sample Rate" || key == "Target Format" ||
                           key == "Bit Rate" || key == "Quality";
        if (!known)
            continue;
        if (!hasPosition)
            return -1;
        if (key == "Channel Configuration") {
            if (pos != h.mChannelConfigIndex) {
                const std::vector<UInt32> tags = p.List<UInt32>(TVX_FOURCC('a', 'o', 'c', 'l'), 64);
                if (pos < 0 || size_t(pos) >= tags.size())
                    return -1;
                AudioChannelLayout layout{};
                layout.mChannelLayoutTag = tags[size_t(pos)];
                h.mCodec->SetProperty(TVX_FOURCC('i', 'c', 'l', ' '), sizeof(layout), &layout);
                h.mChannelConfigIndex = pos;
            }
        } else if (key == "Sample Rate") {
            // CopyEncoderSettings offers this setting only when the codec converts rates, so a
            // list that contains it is refused by a codec that does not.
            if (p.U32(TVX_FOURCC('l', 'm', 'r', 'c')) == 0)
                return -1;
            if (pos != h.mSampleRateIndex) {
                double rate = 0.0;
                // Position 0 sends a rate of 0 for "Recommended". Position 1 is the first entry of
                // the 'aosr' list, hence the subtraction.
                if (pos > 0) {
                    const std::vector<AudioValueRange> rates =
                        p.List<AudioValueRange>(TVX_FOURCC('a', 'o', 's', 'r'), 16);
                    if (size_t(pos) > rates.size())
                        return -1;
                    rate = rates[size_t(pos) - 1].mMinimum;
                }
                h.mCodec->SetProperty(TVX_FOURCC('c', 'o', 's', 'r'), 8, &rate);
                h.mSampleRateIndex = pos;
            }
        } else if (key == "Target Format") {
            if (pos != h.mStrategyIndex) {
                UInt32 mode;
                if (versioned) {
                    if (pos < 0 || pos > 3)
                        return -1;
                    mode = order[pos];
                } else {
                    // The legacy form knows just two choices: position 1 selects mode 2, and every
                    // other position selects mode 0.
                    mode = pos == 1 ? 2 : 0;
                }
                p.SetU32(TVX_FOURCC('a', 'c', 'b', 'f'), mode);
                h.mStrategyIndex = pos;
            }
        } else if (key == "Bit Rate") {
            if (!versioned) {
                const SInt32 remembered = ApplyLegacyBitRateIndex(h, pos);
                if (remembered < 0)
                    return -1;
                // The remembered value is the index that was resolved, not the position from the
                // list, so for stereo it is one higher than pos.
                h.mBitRateIndex = remembered;
                continue;
            }
            // Read from the codec at this point and not in advance, so that a "Target Format"
            // earlier in the same list is already in effect. CopyEncoderSettings places it before
            // "Bit Rate" for this order to hold.
            const UInt32 mode = p.U32(TVX_FOURCC('a', 'c', 'b', 'f'));
            // After a pure mode switch the position in the list still belongs to the old mode's
            // menu, so it is dropped in favour of "Recommended".
            if (vbrSwitch) {
                p.SetU32(TVX_FOURCC('b', 'r', 'a', 't'), 0);
                pos = 0;
            }
            if (mode == 3 && subVersion == 0) {
                SInt32 q = -1;
                if (pos > 0) {
                    // Finds the quality values at which the codec's 'vbrb' figure changes, by
                    // trying all 128. If it reads 40, 40, 48, 48, 64 for the values 0 to 4, the
                    // steps so far are 0, 2 and 4, and position 2 means quality 2. The steps are
                    // kept in the holder, so the search runs only while that list is empty.
                    if (h.mVBRQualitySteps.empty()) {
                        UInt32 previous = 0;
                        for (UInt32 v = 0; v < 128; ++v) {
                            p.SetU32(TVX_FOURCC('v', 'b', 'r', 'q'), v);
                            const UInt32 bits = p.U32(TVX_FOURCC('v', 'b', 'r', 'b'));
                            if (bits != previous)
                                h.mVBRQualitySteps.push_back(v);
                            previous = bits;
                        }
                    }
                    if (size_t(pos) <= h.mVBRQualitySteps.size())
                        q = SInt32(h.mVBRQualitySteps[size_t(pos) - 1]);
                }
                // This write is also needed because the search above leaves the codec at quality
                // 127. Position 0, or one beyond the steps found, keeps q at -1, which is sent as
                // 0xFFFFFFFF.
                p.SetU32(TVX_FOURCC('v', 'b', 'r', 'q'), UInt32(q));
                h.mBitRateIndex = pos;
            } else if (mode == 3) {
                // After a pure switch into variable mode the slider is not read, so the codec
                // keeps the quality it has.
                if (!vbrSwitch) {
                    SInt32 slider = 0;
                    if (!GetSInt32(e, "slider value", slider))
                        return -1;
                    // A slider value outside 0 to 127 is ignored without failing the list.
                    if (slider >= 0 && slider <= 127)
                        p.SetU32(TVX_FOURCC('v', 'b', 'r', 'q'), UInt32(slider));
                }
            } else if (pos != h.mBitRateIndex) {
                // Stays 0 for position 0, which asks the codec for its recommended bit rate.
                UInt32 bitRate = 0;
                if (pos > 0) {
                    const std::vector<AudioValueRange> all =
                        p.List<AudioValueRange>(TVX_FOURCC('a', 'b', 'r', 't'), 64);
                    // CopyEncoderSettings counts the offset up from 0, so a negative one did not
                    // come from there. The list then has to supply the offset it was built with
                    // and the bit rate itself, because the position alone cannot be resolved.
                    if (h.mBitRateOffset < 0) {
                        SInt32 offset = 0;
                        SInt32 explicitValue = 0;
                        if (!GetSInt32(e, "BitRateOffset", offset) || !GetSInt32(e, "ExplicitValue", explicitValue))
                            return -1;
                        h.mBitRateOffset = offset;
                        bitRate = UInt32(explicitValue);
                    } else {
                        // Reverses the numbering of CopyEncoderSettings: position 3 with an offset
                        // of 1 is entry 3 of the full list. The sum is made in 64 bits so that
                        // large numbers from the list cannot overflow before the range check.
                        const SInt64 index = SInt64(pos) - 1 + h.mBitRateOffset;
                        if (index < 0 || size_t(index) >= all.size())
                            return -1;
                        bitRate = UInt32(all[size_t(index)].mMinimum);
                    }
                }
                p.SetU32(TVX_FOURCC('b', 'r', 'a', 't'), bitRate);
                h.mBitRateIndex = pos;
            }
        } else if (key == "Quality") {
            if (pos != h.mQualityIndex) {
                // The counterpart of the mapping in CopyEncoderSettings; positions other than 0
                // and 2 select the middle value 64.
                p.SetU32(TVX_FOURCC('s', 'r', 'c', 'q'), pos == 0 ? 32 : (pos == 2 ? 96 : 64));
                h.mQualityIndex = pos;
            }
        }
    }
    return 0;
}
