// Loudness: the ISO loudness boxes and the loudness dictionary, the loudness
// gain, the normalisation gain in decibels and the album loudness.
#include "AudioFormatTestSupport.h"

#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "OvServices/AudioFormat/LoudnessBase.h"
#include "Utility/OvPlValues.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace aftest;

namespace {

// The members follow the order in which Box writes them. method and value fill a byte each, while
// system and reliability share one as four bits each, so 2 and 3 pack into 0x23.
struct M {
    uint8_t method, value, system, reliability;
};
// One loudness base as raw field codes, not decibels. The tests below bear out 20 - code / 32 for
// the two peaks, so 32 stands for 19 dB and 64 for 18 dB. eq reaches the box only when the version
// is not 0; a version 0 caller still has to fill it in, because the initialisers are positional.
struct Base {
    uint32_t eq, downmix, drc, samplePeak, truePeak;
    std::vector<M> measurements;
};

// Builds the box bit by bit, so the tests can set field values that the library's own writer would
// refuse. Nothing is range checked here: the caller keeps each value within its field width, and
// the number of bases within 6 bits.
Bytes Box(const char* type, uint32_t version, const std::vector<Base>& bases)
{
    Bits b;
    // The size is written as 0 first and patched at the end, since it is known only when the last
    // base is in. This header takes 12 bytes.
    b.Put(0, 32).Put(Code(type), 32).Put(version, 8).Put(0, 24);
    if (version != 0)
        b.Put(0, 2).Put(uint32_t(bases.size()), 6);
    for (const Base& base : bases) {
        // Two padding bits and the 6-bit eq make up one whole byte, so the fields after it start
        // on a byte boundary in both versions.
        if (version != 0)
            b.Put(0, 2).Put(base.eq, 6);
        // 3 + 7 + 6 + 12 + 12 bits come to 40, exactly five bytes. The two peaks share the middle
        // one of the last three bytes.
        b.Put(0, 3).Put(base.downmix, 7).Put(base.drc, 6).Put(base.samplePeak, 12).Put(base.truePeak, 12);
        // Two more bytes: a pair of four-bit fields, giving 0x23, and the number of measurements
        // that follow. A base without eq is thus 7 bytes plus 3 for each measurement.
        b.Put(2, 4).Put(3, 4).Put(uint32_t(base.measurements.size()), 8);
        for (const M& m : base.measurements)
            b.Put(m.method, 8).Put(m.value, 8).Put(m.system, 4).Put(m.reliability, 4);
    }
    const uint32_t size = uint32_t(b.bytes.size());
    // The size goes in with its most significant byte first and counts the whole box, these four
    // bytes included.
    for (int i = 0; i < 4; ++i)
        b.bytes[i] = uint8_t(size >> (24 - 8 * i));
    return b.bytes;
}

// The boxes are laid end to end with nothing between them, so a reader finds the next one only
// through the size field of the one before.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 'ldlb' of the bytes; the caller releases the dictionary.
OSStatus FromBox(const Bytes& bytes, PlDictionaryRef& out)
{
    // The property takes the address of the data reference as its specifier, not the bytes
    // themselves. That is why the specifier size is 8, the size of a pointer, however long the box
    // is.
    PlDataRef data = PlDataCreate(nullptr, bytes.data(), PlIndex(bytes.size()));
    UInt32 size = 8;
    // Cleared before the call, so that a dictionary released by an earlier step is not still in
    // the caller's variable when this call fails.
    out = nullptr;
    const OSStatus st = AudioFormatGetProperty(kAudioFormatProperty_LoudnessDictionaryFromBox, 8, &data, &size, &out);
    PlRelease(data);
    return st;
}

// The inverse of FromBox. out is replaced only on success; after a refusal it still holds what the
// caller had in it, so the status must be checked before the bytes are used.
OSStatus ToBox(PlDictionaryRef dictionary, Bytes& out)
{
    PlDataRef data = nullptr;
    UInt32 size = 8;
    const OSStatus st = AudioFormatGetProperty(kAudioFormatProperty_LoudnessBoxFromDictionary, 8, &dictionary, &size, &data);
    if (st == 0) {
        out.assign(PlDataGetBytePtr(data), PlDataGetBytePtr(data) + PlDataGetLength(data));
        PlRelease(data);
    }
    return st;
}

// Looks up key in the dictionary stored under outer. The wrapper is built with false, which leaves
// the reference to d with the caller, who releases it later.
float Float(PlDictionaryRef d, const char* outer, const char* key)
{
    OvPlDictionary top(d, false), inner(static_cast<PlDictionaryRef>(nullptr), false);
    PlStringRef o = PlStringCreateWithCString(nullptr, outer, kPlStringEncodingUTF8);
    PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
    // NaN stays in place when either lookup fails. It compares unequal to everything, itself
    // included, so a missing key fails EXPECT_FLOAT_EQ even when both sides are missing.
    float v = NAN;
    if (top.GetDictionary(o, inner))
        inner.GetFloat32(k, v);
    PlRelease(o);
    PlRelease(k);
    return v;
}

bool Has(PlDictionaryRef d, const char* key)
{
    PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
    const bool has = PlDictionaryContainsKey(d, k);
    PlRelease(k);
    return has;
}

// The caller owns the string and has to release it.
PlStringRef S(const char* text) { return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8); }

// A loudness dictionary from a short description: "main" values, a media
// kind, a precalculated adjustment, Tovelle texts.
struct Loudness {
    // The wrapper owns the dictionary being built. Each builder method adds to it and returns
    // *this, so calls can be chained in one expression.
    OvPlDictionary top;
    Loudness& Main(std::initializer_list<std::pair<const char*, float>> values)
    {
        OvPlDictionary main;
        for (auto [key, value] : values) {
            // The key is released straight after the add, so the dictionary has to hold its own
            // reference to it.
            PlStringRef k = S(key);
            main.AddFloat32(k, value);
            PlRelease(k);
        }
        top.AddValue(PLSTR("main loudness parameters"), main.GetDictionary());
        return *this;
    }
    Loudness& Kind(const char* kind)
    {
        top.AddCString(PLSTR("media kind"), kind);
        return *this;
    }
    Loudness& Adjustment(float a)
    {
        top.AddFloat32(PLSTR("precalculated tl adjustment"), a);
        return *this;
    }
    // A null text leaves its key out altogether, which is how the tests describe an information
    // dictionary that lacks the average.
    Loudness& Tovelle(const char* ave, const char* peak)
    {
        OvPlDictionary t;
        if (ave)
            t.AddCString(PLSTR("tl ave perceived power coeff"), ave);
        if (peak)
            t.AddCString(PLSTR("tl peak amplitude"), peak);
        top.AddValue(PLSTR("tovelle info"), t.GetDictionary());
        return *this;
    }
    // Lends the reference without passing on ownership: it is good only while this Loudness lives,
    // and callers do not release it.
    PlDictionaryRef Get() const { return top.GetDictionary(); }
};

} // namespace

TEST(Loudness, BoxToDictionary)
{
    PlDictionaryRef d = nullptr;
    // Version 0: one base, no EQ byte.
    ASSERT_EQ(FromBox(Box("tlou", 0, {{0, 0, 0, 0, 0, {{1, 139, 2, 3}}}}), d), 0);
    // Code 139 stands for 139 / 4 - 57.75 = -23. The other loudness codes in this test follow the
    // same line.
    EXPECT_FLOAT_EQ(Float(d, "main loudness parameters", "aa itu loudness"), -23.0f);
    EXPECT_TRUE(Has(d, "ISO loudness box"));
    PlRelease(d);
    // Version 1: the first base that applies to the plain programme.
    ASSERT_EQ(FromBox(Box("tlou", 1, {{5, 0, 0, 0, 0, {{1, 10, 2, 3}}}, {63, 127, 63, 32, 64, {{1, 100, 2, 3}, {6, 140, 1, 3}}}}), d), 0);
    // The first base has eq 5 and is passed over; its code 10 would have given -55.25. The second
    // has all bits set in eq, downmix and drc (63, 127, 63) and is accepted: 100 / 4 - 57.75 =
    // -32.75.
    EXPECT_FLOAT_EQ(Float(d, "main loudness parameters", "aa itu loudness"), -32.75f);
    // From code 32: 20 - 32 / 32 = 19. The true peak code 64 gives 18 in the same way.
    EXPECT_FLOAT_EQ(Float(d, "main loudness parameters", "aa itu sample peak"), 19.0f);
    EXPECT_FLOAT_EQ(Float(d, "main loudness parameters", "aa itu true peak"), 18.0f);
    EXPECT_FLOAT_EQ(Float(d, "main loudness parameters", "aa ebu loudness range"), 38.0f);
    PlRelease(d);
    // Two boxes: the first with downmix 5, the second with 0; an album box
    // and a box of another type that is skipped.
    Bytes other = {0, 0, 0, 12, 'f', 'r', 'e', 'e', 1, 2, 3, 4};
    ASSERT_EQ(FromBox(Join({Box("tlou", 0, {{0, 5, 0, 0, 0, {{1, 40, 2, 3}}}}), other,
                            Box("tlou", 0, {{0, 0, 0, 0, 0, {{1, 80, 2, 3}}}}), Box("alou", 0, {{0, 0, 0, 0, 0, {{1, 120, 2, 3}}}})}),
                      d),
              0);
    // 80 / 4 - 57.75, from the second 'tlou' box. Had the box with downmix 5 been taken, its code
    // 40 would have given -47.75.
    EXPECT_FLOAT_EQ(Float(d, "main loudness parameters", "aa itu loudness"), -37.75f);
    // The 'alou' box fills a dictionary of its own, so its 120 / 4 - 57.75 does not displace the
    // main value.
    EXPECT_FLOAT_EQ(Float(d, "album loudness parameters", "aa itu loudness"), -27.75f);
    PlRelease(d);
    // Method 2 alone: the anchor, no empty main parameters.
    ASSERT_EQ(FromBox(Box("tlou", 0, {{0, 0, 0, 0, 0, {{2, 139, 2, 3}}}}), d), 0);
    EXPECT_FLOAT_EQ(Float(d, "dialogue anchor parameters", "aa itu loudness"), -23.0f);
    EXPECT_FALSE(Has(d, "main loudness parameters"));
    PlRelease(d);
    // Invalid fields and too little data.
    EXPECT_EQ(FromBox(Box("tlou", 0, {{0, 0, 0, 0, 0, {{10, 139, 2, 3}}}}), d), kTvxParamErr);
    EXPECT_EQ(FromBox(Box("tlou", 0, {{0, 0, 0, 0, 0, {{1, 139, 12, 3}}}}), d), kTvxParamErr);
    // Sixteen zero bytes carry neither a usable size nor a known box type.
    EXPECT_EQ(FromBox(Bytes(16, 0), d), kTvxParamErr);
    // A valid object of the wrong type: the property has to check what the reference points to
    // before it reads any bytes from it.
    PlDictionaryRef notData = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    UInt32 size = 8;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_LoudnessDictionaryFromBox, 8, &notData, &size, &d), kTvxParamErr);
    PlRelease(notData);
}

TEST(Loudness, DictionaryToBox)
{
    Loudness plain;
    plain.Main({{"aa itu loudness", -23.0f}});
    Bytes box;
    ASSERT_EQ(ToBox(plain.Get(), box), 0);
    // Version 1 with one base: a 12-byte header, the count 1, a zero eq byte, five zero bytes for
    // downmix, drc and peaks, then 0x23 and one measurement. That measurement is method 1 with
    // 0x8B = 139, the code of -23, followed by 0x23 when the dictionary names no system or
    // reliability.
    EXPECT_EQ(box, (Bytes{0, 0, 0, 24, 't', 'l', 'o', 'u', 1, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x23, 0x01, 0x01, 0x8B, 0x23}));

    // The true peak is clamped to 19.96875 dB: field 1.
    Loudness peak;
    peak.Main({{"aa itu loudness", -23.0f}, {"aa itu true peak", 25.0f}});
    ASSERT_EQ(ToBox(peak.Get(), box), 0);
    // Bytes 16 to 18 hold the two 12-bit peaks. The sample peak is 0 and the true peak is 1, since
    // 20 - 1 / 32 = 19.96875.
    EXPECT_EQ(Bytes(box.begin() + 16, box.begin() + 19), (Bytes{0, 0, 1}));

    // Round trip: the dictionary read back holds the value and the box, and
    // writing it again gives the stored box.
    PlDictionaryRef back = nullptr;
    ASSERT_EQ(FromBox(box, back), 0);
    EXPECT_FLOAT_EQ(Float(back, "main loudness parameters", "aa itu loudness"), -23.0f);
    Bytes again;
    ASSERT_EQ(ToBox(back, again), 0);
    EXPECT_EQ(again, box);
    // A dictionary whose values disagree with its stored box.
    PlMutableDictionaryRef changed = PlDictionaryCreateMutableCopy(nullptr, 0, back);
    PlDictionarySetValue(changed, PLSTR("main loudness parameters"), plain.top.GetDictionary());
    EXPECT_EQ(ToBox(changed, again), kTvxParamErr);
    PlRelease(changed);
    PlRelease(back);

    // Every method, read back through the box.
    Loudness all;
    all.Main({{"aa itu loudness", -20.5f}, {"aa ebu top of loudness range", -10.0f}, {"aa ebu max momentary loudness", -5.0f},
              {"aa ebu max short-term loudness", -8.25f}, {"aa ebu loudness range", 45.0f},
              {"aa production mixing level", 85.0f}, {"aa short term loudness", -30.5f}});
    ASSERT_EQ(ToBox(all.Get(), box), 0);
    // 42 bytes: the 12-byte header, one count byte, 8 bytes for the base and 3 for each of the
    // seven measurements. All seven therefore share a single base.
    EXPECT_EQ(box.size(), 12u + 3 * (7 + 3));
    ASSERT_EQ(FromBox(box, back), 0);
    for (const char* key : {"aa itu loudness", "aa ebu top of loudness range", "aa ebu max momentary loudness",
                            "aa ebu max short-term loudness", "aa ebu loudness range", "aa production mixing level",
                            "aa short term loudness"}) {
        // The loudness values are multiples of a quarter, the step of the code, so the trip
        // through one byte loses nothing and the comparison can be exact.
        EXPECT_FLOAT_EQ(Float(back, "main loudness parameters", key), Float(all.Get(), "main loudness parameters", key))
            << key;
    }
    PlRelease(back);

    // Nothing to write, and a measurement system out of range.
    Loudness empty;
    empty.Kind("Music");
    // A media kind alone has no field in the box, so there is no measurement to write.
    EXPECT_EQ(ToBox(empty.Get(), box), kTvxParamErr);
    Loudness badSystem;
    // The system field is four bits wide and 12 would fit in it, yet the writer refuses the value.
    // Note the status 1, not the parameter error given for an empty dictionary.
    badSystem.Main({{"aa itu loudness", -23.0f}, {"aa itu measurement system", 12.0f}});
    EXPECT_EQ(ToBox(badSystem.Get(), box), 1);
}

// A caller's NaN or infinity has no byte in the box: the dictionary is refused
// with the status of an out-of-range value, whichever number holds it, and
// the same dictionary with a finite value there writes.
TEST(Loudness, ANonFiniteValueInTheDictionaryIsRefused)
{
    const char* const mainKeys[] = {"aa itu loudness", "aa ebu top of loudness range", "aa ebu max momentary loudness",
                                    "aa ebu max short-term loudness", "aa ebu loudness range",
                                    "aa production mixing level", "aa production room type", "aa short term loudness",
                                    "aa itu sample peak", "aa itu true peak", "aa itu measurement system",
                                    "aa itu reliability"};
    const float bad[] = {NAN, -NAN, INFINITY, -INFINITY};
    Bytes box;
    for (const char* key : mainKeys) {
        for (float x : bad) {
            Loudness d;
            // For the first key the list names "aa itu loudness" twice. The later value has to
            // win, or the box would be written from -23 and the check would fail.
            d.Main({{"aa itu loudness", -23.0f}, {key, x}});
            EXPECT_EQ(ToBox(d.Get(), box), 1) << key << " = " << x;
        }
        Loudness finite;
        // The control case: 1 is in range for every key in the list, so a refusal above comes from
        // the value and not from the key.
        finite.Main({{"aa itu loudness", -23.0f}, {key, 1.0f}});
        EXPECT_EQ(ToBox(finite.Get(), box), 0) << key;
    }
    // The anchor loudness (method 2) sits in its own dictionary.
    for (float x : {NAN, INFINITY, -INFINITY, -30.0f}) {
        Loudness d;
        d.Main({{"aa itu loudness", -23.0f}});
        OvPlDictionary anchor;
        anchor.AddFloat32(PLSTR("aa itu loudness"), x);
        d.top.AddValue(PLSTR("dialogue anchor parameters"), anchor.GetDictionary());
        // -30 is the finite control here. The main loudness is valid in each round, which shows
        // that the anchor alone is enough to have the whole dictionary refused.
        EXPECT_EQ(ToBox(d.Get(), box), std::isfinite(x) ? 0 : 1) << x;
    }
}

// Each case gives the expected linear gain. The dictionary gains are decibels turned into a
// factor, 10^(dB / 20).
TEST(Loudness, Gain)
{
    struct Case {
        const char* name;
        // Held by value: the builder methods return a reference to a temporary that is gone at the
        // end of the push_back statement.
        Loudness dictionary;
        bool null;
        UInt8 enabled;
        UInt32 flags;
        OSStatus status;
        float gain;
    };
    std::vector<Case> cases;
    // The factor is 10^(7 / 20), the 7 dB that lift -23 to -16.
    cases.push_back({"programme -23", Loudness().Main({{"aa itu loudness", -23.0f}}), false, 1, 0, 0, 2.2387211f});
    // The peak limits the gain here. The factor is 10^(-0.5 / 20), and lowering a peak of -0.5 dB
    // by half a decibel puts it at -1 dB, in place of the 7 dB the loudness alone would give.
    cases.push_back({"with true peak -0.5", Loudness().Main({{"aa itu loudness", -23.0f}, {"aa itu true peak", -0.5f}}),
                     false, 1, 0, 0, 0.9440609f});
    cases.push_back({"ads", Loudness().Main({{"aa itu loudness", -23.0f}}).Kind("Audio Ad"), false, 1, 0, 0, 1.0f});
    cases.push_back({"ads, switch off", Loudness().Main({{"aa itu loudness", -30.0f}}).Kind("Video Ad"), false, 0, 0, 0, 1.0f});
    cases.push_back({"tovelle 1000", Loudness().Tovelle("1000", "16384"), false, 1, 0, 0, 1.0f});
    // 10 * log10(1000 / 4000) is -6.02 dB, but the expected factor is 10^(-6 / 20), so the
    // decibels are rounded before they are converted.
    cases.push_back({"tovelle 4000, whole decibels", Loudness().Tovelle("4000", "16384"), false, 1, 0, 0, 0.5011872f});
    // The adjustment is already a linear factor and comes back unchanged.
    cases.push_back({"precalculated 0.5", Loudness().Adjustment(0.5f), false, 1, 0, 0, 0.5f});
    // Flag value 2 with no dictionary gives 10^(7.5 / 20), where the same call with flags 0 gives
    // 1.
    cases.push_back({"movie without dictionary", Loudness(), true, 1, 2, 0, 2.3713700f});
    cases.push_back({"movie with dictionary", Loudness().Main({{"aa itu loudness", -30.0f}}).Kind("Movie"), false, 1, 0, 0, 1.0f});
    cases.push_back({"no dictionary", Loudness(), true, 1, 0, 0, 1.0f});
    cases.push_back({"switch off", Loudness().Main({{"aa itu loudness", -30.0f}}), false, 0, 0, 0, 1.0f});
    cases.push_back({"media kind only", Loudness().Kind("Music"), false, 1, 0, 0, 1.0f});
    cases.push_back({"empty", Loudness(), false, 1, 0, kTvxParamErr, 1.0f});
    cases.push_back({"main without loudness", Loudness().Main({{"aa itu true peak", -1.0f}}), false, 1, 0, kTvxParamErr, 1.0f});
    cases.push_back({"tovelle without average", Loudness().Tovelle(nullptr, "100"), false, 1, 0, kTvxParamErr, 1.0f});
    for (const Case& k : cases) {
        // Starts at a value that no case expects, so the comparison below also proves that the
        // failing cases store 1 rather than leave the gain untouched.
        Float32 gain = -1.0f;
        EXPECT_EQ(AudioFormat_ComputeLoudnessScalar(k.null ? nullptr : k.dictionary.Get(), k.enabled, k.flags, &gain),
                  k.status)
            << k.name;
        EXPECT_NEAR(gain, k.gain, 1e-6) << k.name;
    }
    EXPECT_EQ(AudioFormat_ComputeLoudnessScalar(nullptr, 1, 0, nullptr), kTvxParamErr);
    // 'clsc' asks with the switch on.
    Loudness l;
    l.Main({{"aa itu loudness", -23.0f}});
    PlDictionaryRef d = l.Get();
    Float32 gain = 0;
    UInt32 size = 4;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_LoudnessScalar, 8, &d, &size, &gain), 0);
    EXPECT_NEAR(gain, 2.2387211f, 1e-6);
}

TEST(Loudness, TextsDecibelsAndAlbum)
{
    // The parser returns the largest number in the text: 12, 7 and 40 give 40. With "5 x" the
    // number read before the bad word is kept and the status is 0, while a text that starts with
    // no number is an error and leaves the 99 in place.
    struct Text {
        const char* text;
        OSStatus status;
        UInt32 value;
    } texts[] = {{" 12 7 40 ", 0, 40}, {"abc", kAudioFormatUnreadableTextError, 99}, {"", 0, 99}, {"5 x", 0, 5}};
    for (const Text& t : texts) {
        PlStringRef s = S(t.text);
        UInt32 value = 99;
        EXPECT_EQ(ParseMaxUnsignedFromText(s, &value), t.status) << t.text;
        EXPECT_EQ(value, t.value) << t.text;
        PlRelease(s);
    }

    Loudness tovelle;
    tovelle.Tovelle("1000", "40000");
    PlDictionaryRef info = static_cast<PlDictionaryRef>(
        PlDictionaryGetValue(tovelle.Get(), PLSTR("tovelle info")));
    Float32 db = 0;
    UInt32 size = 4;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_TovelleGainDecibels, 8, &info, &size, &db), 0);
    // The average 1000 on its own asks for no change, as in the Gain test. The peak 40000 exceeds
    // 32768, so the gain is pulled down to a factor of 0.73, about -2.73 dB.
    EXPECT_NEAR(db, 20.0 * std::log10(0.73), 1e-5);
    db = 0;
    // This variant takes the dictionary reference itself as the specifier, where the property
    // above takes its address.
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_TovelleGainDecibelsByValue, 8, info, &size, &db), 0);
    EXPECT_NEAR(db, -2.7335f, 1e-3);
    Float32 peak = 0;
    // With false the peak no longer lowers the gain, which is back at 0 dB, but it is still
    // reported: 40000 / 32768 is about 1.73 dB.
    EXPECT_NEAR(TovelleGainDecibels(info, false, &peak), 0.0f, 1e-6);
    EXPECT_NEAR(peak, 20.0 * std::log10(40000.0 / 32768.0), 1e-5);

    // Album loudness: the largest of each value.
    OvPlArray tracks;
    Loudness a, b, c;
    // The two tracks split the maxima: this one has the larger average, 30 out of "12 30", and the
    // other the larger adjustment and loudness. Taking all values from one track would fail.
    a.Adjustment(0.5f).Main({{"aa itu loudness", -23.0f}}).Tovelle("12 30", "100").Kind("Music");
    b.Adjustment(0.8f).Main({{"aa itu loudness", -20.0f}}).Tovelle("20", "300");
    tracks.AppendValue(a.Get());
    // An element of another type is passed over and does not fail the call.
    tracks.AppendValue(PLSTR("not a dictionary"));
    tracks.AppendValue(b.Get());
    PlArrayRef array = tracks.GetArray();
    PlDictionaryRef album = nullptr;
    size = 8;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_AlbumLoudness, 8, &array, &size, &album), 0);
    // true hands the reference over to the wrapper, so this album needs no PlRelease, unlike the
    // one at the end of the test.
    OvPlDictionary result(album, true);
    float adjustment = 0;
    ASSERT_TRUE(result.GetFloat32(PLSTR("precalculated tl adjustment"), adjustment));
    EXPECT_FLOAT_EQ(adjustment, 0.8f);
    EXPECT_FLOAT_EQ(Float(album, "main loudness parameters", "aa itu loudness"), -20.0f);
    OvPlDictionary t(static_cast<PlDictionaryRef>(nullptr), false);
    ASSERT_TRUE(result.GetDictionary(PLSTR("tovelle info"), t));
    PlStringRef text = nullptr;
    ASSERT_TRUE(t.GetString(PLSTR("tl ave perceived power coeff"), text));
    char buffer[32];
    ASSERT_TRUE(PlStringGetCString(text, buffer, sizeof(buffer), kPlStringEncodingUTF8));
    EXPECT_STREQ(buffer, "30");
    EXPECT_TRUE(Has(album, "media kind"));

    OvPlArray plain;
    plain.AppendValue(c.Get());
    array = plain.GetArray();
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_AlbumLoudness, 8, &array, &size, &album), 0);
    // A track with no loudness values still gives a dictionary, an empty one, and the caller has
    // to release it.
    EXPECT_EQ(PlDictionaryGetCount(album), 0);
    PlRelease(album);
}

TEST(Loudness, LinfRecords)
{
    LoudnessBaseRecord linf;
    // Sign and magnitude, not two's complement: the top bit is the sign and 0x0180 / 256 = 1.5,
    // which gives -1.5.
    linf.truePeak = 0x8180;
    // Here method 4 carries the programme loudness and method 5 the anchor, both as 6 - value / 4:
    // 116 gives -23 and 100 gives -19. Method 9 adds nothing, so three entries are left in the
    // dictionary.
    linf.measurements = {{4, 116, 0, 0}, {5, 100, 0, 0}, {6, 140, 0, 0}, {9, 1, 0, 0}};
    OvPlDictionary params;
    float anchor = 0;
    UInt8 found = 0;
    ASSERT_EQ(LinfRecordToLoudnessParameters(params, linf, &anchor, &found), 0);
    float v = 0;
    ASSERT_TRUE(params.GetFloat32(PLSTR("aa itu true peak"), v));
    EXPECT_FLOAT_EQ(v, -1.5f);
    ASSERT_TRUE(params.GetFloat32(PLSTR("aa itu loudness"), v));
    EXPECT_FLOAT_EQ(v, 6.0f - 29.0f);
    ASSERT_TRUE(params.GetFloat32(PLSTR("aa ebu loudness range"), v));
    EXPECT_FLOAT_EQ(v, 38.0f);
    EXPECT_EQ(found, 1);
    EXPECT_FLOAT_EQ(anchor, -19.0f);
    EXPECT_EQ(params.Size(), 3u);
    // This peak value is refused, and before anything is stored: the valid measurements in the
    // same record do not reach the dictionary either.
    linf.truePeak = 0xFFFF;
    OvPlDictionary none;
    EXPECT_EQ(LinfRecordToLoudnessParameters(none, linf, &anchor, &found), -1);
    EXPECT_EQ(none.Size(), 0u);
}
