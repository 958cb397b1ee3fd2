// The settings list ('acs ') built and applied back, and the loudness
// dictionary ('scdc').
#include "ComponentSupport.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aacencifc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"

#include <cmath>
#include <string>

using namespace aaccomp;

namespace {

constexpr UInt32 F(const char* s)
{
    return TVX_FOURCC(s[0], s[1], s[2], s[3]);
}

PlStringRef S(const char* text)
{
    return __PlStringMakeConstantString(text);
}

std::string Text(PlTypeRef value)
{
    char buffer[128] = {};
    if (value == nullptr || PlGetTypeID(value) != PlStringGetTypeID())
        return {};
    PlStringGetCString(static_cast<PlStringRef>(value), buffer, sizeof(buffer), kPlStringEncodingUTF8);
    return buffer;
}

SInt32 Number(PlDictionaryRef d, const char* key)
{
    const void* v = PlDictionaryGetValue(d, S(key));
    SInt32 n = -999;
    if (v != nullptr && PlGetTypeID(v) == PlNumberGetTypeID())
        PlNumberGetValue(static_cast<PlNumberRef>(v), kPlNumberSInt32Type, &n);
    return n;
}

std::vector<std::string> Texts(PlDictionaryRef d, const char* key)
{
    std::vector<std::string> out;
    auto a = static_cast<PlArrayRef>(PlDictionaryGetValue(d, S(key)));
    if (a == nullptr)
        return out;
    for (PlIndex i = 0; i < PlArrayGetCount(a); ++i)
        out.push_back(Text(PlArrayGetValueAtIndex(a, i)));
    return out;
}

// The settings list of a codec, held.
struct Settings {
    PlDictionaryRef list = nullptr;
    explicit Settings(ACMP4AACBaseEncoder& codec)
    {
        UInt32 size = sizeof(list);
        codec.GetProperty(F("acs "), size, &list);
    }
    explicit Settings(PlDictionaryRef d) : list(d) {}
    ~Settings() { PlRelease(list); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    PlDictionaryRef Param(const char* key) const
    {
        auto params = static_cast<PlArrayRef>(PlDictionaryGetValue(list, S("parameters")));
        for (PlIndex i = 0; params != nullptr && i < PlArrayGetCount(params); ++i) {
            auto d = static_cast<PlDictionaryRef>(PlArrayGetValueAtIndex(params, i));
            if (Text(PlDictionaryGetValue(d, S("key"))) == key)
                return d;
        }
        return nullptr;
    }
};

// A copy of the list with one parameter's number changed (or the whole
// "version" removed for a legacy list).
PlDictionaryRef Edited(PlDictionaryRef list, const char* key, const char* field, SInt32 value, bool legacy = false)
{
    PlMutableDictionaryRef top = PlDictionaryCreateMutableCopy(nullptr, 0, list);
    if (legacy) {
        PlDictionaryRemoveValue(top, S("version"));
        PlDictionaryRemoveValue(top, S("sub version"));
    }
    auto params = static_cast<PlArrayRef>(PlDictionaryGetValue(list, S("parameters")));
    PlMutableArrayRef copy = PlArrayCreateMutableCopy(nullptr, 0, params);
    for (PlIndex i = 0; i < PlArrayGetCount(copy); ++i) {
        auto d = static_cast<PlDictionaryRef>(PlArrayGetValueAtIndex(copy, i));
        if (key == nullptr || Text(PlDictionaryGetValue(d, S("key"))) != key)
            continue;
        PlMutableDictionaryRef changed = PlDictionaryCreateMutableCopy(nullptr, 0, d);
        PlNumberRef n = PlNumberCreate(nullptr, kPlNumberSInt32Type, &value);
        PlDictionarySetValue(changed, __PlStringMakeConstantString(field), n);
        PlRelease(n);
        PlArraySetValueAtIndex(copy, i, changed);
        PlRelease(changed);
    }
    PlDictionarySetValue(top, S("parameters"), copy);
    PlRelease(copy);
    return top;
}

// The LC component, recording the properties the settings write.
class RecordingLC : public ACMP4AACLowComplexityEncoder {
public:
    RecordingLC() : ACMP4AACLowComplexityEncoder(nullptr) {}
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override
    {
        if (id != F("acs ")) {
            UInt32 v = 0;
            if (size == 4)
                std::memcpy(&v, data, 4);
            writes.push_back({id, v});
        }
        ACMP4AACLowComplexityEncoder::SetProperty(id, size, data);
    }
    OSStatus Apply(PlDictionaryRef list)
    {
        writes.clear();
        try {
            SetProperty(F("acs "), sizeof(list), &list);
        } catch (SInt32 status) {
            return status;
        }
        return 0;
    }
    UInt32 Read(const char* id)
    {
        UInt32 v = 0, size = 4;
        GetProperty(F(id), size, &v);
        return v;
    }
    std::vector<std::pair<UInt32, UInt32>> writes;
};

TEST(AACEncoderSettings, ListsOfBothComponents)
{
    RecordingLC lc;
    Settings s(lc);
    ASSERT_NE(s.list, nullptr);
    EXPECT_EQ(Text(PlDictionaryGetValue(s.list, S("name"))), "MPEG-4 AAC Encoder");
    EXPECT_EQ(Number(s.list, "version"), 1);
    const PlDictionaryRef strategy = s.Param("Target Format");
    ASSERT_NE(strategy, nullptr);
    EXPECT_EQ(Texts(strategy, "available values"),
              (std::vector<std::string>{"Average Bit Rate", "Variable Bit Rate", "Variable Bit Rate Constrained",
                                        "Constant Bit Rate"}));
    EXPECT_EQ(Number(strategy, "current value"), 0);
    const PlDictionaryRef rate = s.Param("Sample Rate");
    ASSERT_NE(rate, nullptr);
    const auto rates = Texts(rate, "available values");
    EXPECT_EQ(rates.front(), "Recommended");
    EXPECT_NE(std::find(rates.begin(), rates.end(), "44.100"), rates.end());
    EXPECT_EQ(Number(rate, "current value"), 0);
    EXPECT_EQ(PlDictionaryGetValue(rate, S("ExplicitValue")), nullptr);
    const PlDictionaryRef channels = s.Param("Channel Configuration");
    EXPECT_EQ(Texts(channels, "limited values"), std::vector<std::string>{"Stereo"});
    EXPECT_EQ(Number(channels, "current value"), 1);
    const PlDictionaryRef quality = s.Param("Quality");
    EXPECT_EQ(Number(quality, "current value"), 1);
    EXPECT_EQ(Texts(quality, "available values"), (std::vector<std::string>{"Good", "Better", "Best"}));

    // A target of 128000 is listed as "128" and reported at its position.
    UInt32 v = 128000;
    lc.SetProperty(F("brat"), 4, &v);
    Settings s2(lc);
    const PlDictionaryRef bits = s2.Param("Bit Rate");
    const auto listed = Texts(bits, "available values");
    ASSERT_GT(Number(bits, "current value"), 0);
    EXPECT_EQ(listed[size_t(Number(bits, "current value"))], "128");
    EXPECT_EQ(Number(bits, "ExplicitValue"), 128000);

    // Variable bit rate: a slider.
    v = 80;
    lc.SetProperty(F("vbrq"), 4, &v);
    Settings s3(lc);
    const PlDictionaryRef slider = s3.Param("Bit Rate");
    EXPECT_EQ(Number(slider, "UI widget"), 1);
    EXPECT_EQ(Number(slider, "ExplicitValue"), 80);
    EXPECT_EQ(Number(slider, "slider value"), 80);
    EXPECT_EQ(PlDictionaryGetValue(slider, S("limited values")), nullptr);
    EXPECT_EQ(Text(PlDictionaryGetValue(slider, S("min label"))), "Good");

    // Constrained VBR lists "%d - %d" ranges.
    ACMP4AACLowComplexityEncoder constrained(nullptr);
    v = 2;
    constrained.SetProperty(F("acbf"), 4, &v);
    Settings s4(constrained);
    const auto ranges = Texts(s4.Param("Bit Rate"), "available values");
    ASSERT_GT(ranges.size(), 1u);
    EXPECT_NE(ranges[1].find(" - "), std::string::npos) << ranges[1];

    // HE over the stand-in: the strategies in their own order.
    ACMP4AACHighEfficiencyEncoder he(nullptr, std::make_unique<HEStandInEncoder>());
    Settings hs(he);
    EXPECT_EQ(Text(PlDictionaryGetValue(hs.list, S("name"))), "MPEG-4 HE AAC Encoder");
    EXPECT_EQ(Texts(hs.Param("Target Format"), "available values"),
              (std::vector<std::string>{"Constant Bit Rate", "Average Bit Rate", "Variable Bit Rate Constrained",
                                        "Variable Bit Rate"}));
    EXPECT_EQ(Number(hs.Param("Target Format"), "current value"), 1);
}

TEST(AACEncoderSettings, UnknownLayoutKeepsPosition)
{
    // A cookie of channel configuration 12 sets a layout the LC list does
    // not hold.
    ACMP4AACLowComplexityEncoder source(nullptr);
    std::vector<UInt8> cookie(source.GetMagicCookieByteSize());
    UInt32 size = UInt32(cookie.size());
    source.GetMagicCookie(cookie.data(), size);
    // AudioSpecificConfig after the DecoderSpecificInfo header: object type
    // 2, index 4, configuration 12.
    ASSERT_EQ(cookie[26], 0x05);
    ASSERT_EQ(cookie[31], 0x12);
    cookie[32] = 0x60;
    ACMP4AACLowComplexityEncoder lc(nullptr);
    try {
        lc.SetMagicCookie(cookie.data(), UInt32(cookie.size()));
    } catch (SInt32) {
        GTEST_SKIP() << "configuration 12 not read here";
    }
    ASSERT_EQ(lc.LayoutTag(), 0xB70008u);
    Settings s(lc);
    const PlDictionaryRef channels = s.Param("Channel Configuration");
    EXPECT_TRUE(Texts(channels, "limited values").empty());
    EXPECT_EQ(Number(channels, "current value"), -1);
    EXPECT_EQ(PlDictionaryGetValue(channels, S("ExplicitValue")), nullptr);
}

TEST(AACEncoderSettings, ApplyingLists)
{
    RecordingLC lc;
    Settings s(lc);
    // Unchanged: nothing written.
    EXPECT_EQ(lc.Apply(s.list), 0);
    EXPECT_TRUE(lc.writes.empty());
    // Quality position 2 writes 'srcq' 96 only.
    {
        Settings edited(Edited(s.list, "Quality", "current value", 2));
        EXPECT_EQ(lc.Apply(edited.list), 0);
        ASSERT_EQ(lc.writes.size(), 1u);
        EXPECT_EQ(lc.writes[0], std::make_pair(F("srcq"), 96u));
    }
    // Only the strategy moves to VBR (LC position 1): the target bit rate
    // goes to 0 and the slider is not read.
    {
        RecordingLC fresh;
        UInt32 v = 128000;
        fresh.SetProperty(F("brat"), 4, &v);
        Settings list(fresh);
        Settings edited(Edited(list.list, "Target Format", "current value", 1));
        EXPECT_EQ(fresh.Apply(edited.list), 0);
        EXPECT_EQ(fresh.Read("acbf"), 3u);
        EXPECT_EQ(fresh.Read("brat"), 0u);
        for (const auto& w : fresh.writes)
            EXPECT_NE(w.first, F("vbrq"));
        // In the variable mode an unchanged list writes the slider again.
        v = 80;
        fresh.SetProperty(F("vbrq"), 4, &v);
        Settings vbr(fresh);
        EXPECT_EQ(fresh.Apply(vbr.list), 0);
        ASSERT_EQ(fresh.writes.size(), 1u);
        EXPECT_EQ(fresh.writes[0], std::make_pair(F("vbrq"), 80u));
    }
    // Legacy lists: stereo position 0 is 16000, mono 8000.
    {
        Settings legacy(Edited(s.list, "Bit Rate", "current value", 0, true));
        EXPECT_EQ(lc.Apply(legacy.list), 0);
        EXPECT_EQ(lc.Read("brat"), 16000u);
        RecordingLC mono;
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = 0x640001;
        mono.SetProperty(F("icl "), sizeof(layout), &layout);
        Settings monoList(mono);
        Settings monoLegacy(Edited(monoList.list, "Bit Rate", "current value", 0, true));
        EXPECT_EQ(mono.Apply(monoLegacy.list), 0);
        EXPECT_EQ(mono.Read("brat"), 8000u);
        // Position beyond the legacy table: refused.
        Settings far(Edited(s.list, "Bit Rate", "current value", 40, true));
        EXPECT_EQ(lc.Apply(far.list), kDat);
    }
    // Legacy 5.1 at 48 kHz, position 4: 5 x 64000 asked, the largest
    // available rate not above it taken.
    {
        RecordingLC six;
        six.SetCurrentOutputFormat(AAC(48000, 6));
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = 0x7C0006;
        six.SetProperty(F("icl "), sizeof(layout), &layout);
        Settings list(six);
        Settings legacy(Edited(list.list, "Bit Rate", "current value", 4, true));
        EXPECT_EQ(six.Apply(legacy.list), 0);
        UInt32 best = 0;
        for (UInt32 b : six.BitRates())
            if (b <= 320000)
                best = std::max(best, b);
        EXPECT_EQ(six.Read("brat"), best);
    }
    // Positions outside the lists are refused.
    for (const auto& row : {std::make_pair("Channel Configuration", 99), std::make_pair("Channel Configuration", -3),
                            std::make_pair("Target Format", 7), std::make_pair("Sample Rate", 999),
                            std::make_pair("Bit Rate", 999)}) {
        RecordingLC fresh;
        Settings list(fresh);
        Settings edited(Edited(list.list, row.first, "current value", row.second));
        EXPECT_EQ(fresh.Apply(edited.list), kDat) << row.first << " " << row.second;
    }
    // A "version" above 1 and a list without parameters are refused.
    PlMutableDictionaryRef bad = PlDictionaryCreateMutableCopy(nullptr, 0, s.list);
    SInt32 two = 2;
    PlNumberRef n = PlNumberCreate(nullptr, kPlNumberSInt32Type, &two);
    PlDictionarySetValue(bad, S("version"), n);
    PlRelease(n);
    EXPECT_EQ(lc.Apply(bad), kDat);
    PlDictionaryRemoveValue(bad, S("version"));
    PlDictionaryRemoveValue(bad, S("parameters"));
    EXPECT_EQ(lc.Apply(bad), kDat);
    PlRelease(bad);
}

// ---- loudness ----

struct Dict {
    PlMutableDictionaryRef d =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    ~Dict() { PlRelease(d); }
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    Dict() = default;
    Dict& Str(const char* key, const char* text)
    {
        PlStringRef s = PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8);
        PlDictionarySetValue(d, S(key), s);
        PlRelease(s);
        return *this;
    }
    Dict& Num(const char* key, float v)
    {
        PlNumberRef n = PlNumberCreate(nullptr, kPlNumberFloat32Type, &v);
        PlDictionarySetValue(d, S(key), n);
        PlRelease(n);
        return *this;
    }
    Dict& Sub(const char* key, const Dict& sub)
    {
        PlDictionarySetValue(d, S(key), sub.d);
        return *this;
    }
};

TEST(AACEncoderLoudness, Dictionaries)
{
    {
        // Flat: a pair, and one headroom number with its presence bit.
        EncoderLoudnessInfo r{};
        Dict d;
        d.Str("tl peak amplitude", "30000 250").Str("aa headroom master", "3.5");
        EXPECT_EQ(ApplyLoudnessInfo(r, d.d), 0);
        EXPECT_EQ(r.mPeakAmplitude[0], 30000u);
        EXPECT_EQ(r.mPeakAmplitude[1], 250u);
        EXPECT_EQ(r.mHeadroomMaster[0], 3.5f);
        EXPECT_EQ(r.mHeadroomMaster[1], 0.0f);
        EXPECT_EQ(r.mVersionMinorAndFlags, 0x2u);
    }
    {
        // Main parameters without any of their keys and no anchor: stop
        // before the additional parameters.
        EncoderLoudnessInfo r{};
        Dict main, extra, d;
        main.Num("unrelated", 1.0f);
        extra.Str("aa noise floor master", "-90 -91");
        d.Sub("main loudness parameters", main).Sub("additional loudness parameters", extra);
        EXPECT_EQ(ApplyLoudnessInfo(r, d.d), 0);
        EXPECT_EQ(r.mVersionMinorAndFlags & 0x4, 0u);
        // With a main value the additional parameters are read.
        main.Num("aa itu loudness", -23.0f);
        EXPECT_EQ(ApplyLoudnessInfo(r, d.d), 0);
        EXPECT_EQ(r.mLoudnessFlags, 0x100u);
        EXPECT_EQ(r.mITULoudness, -23.0f);
        EXPECT_EQ(r.mVersionMinorAndFlags & 0x4, 0x4u);
        EXPECT_EQ(r.mNoiseFloorMaster[1], -91.0f);
    }
    {
        // A one-number version clears the master bits; a text over 31
        // characters has no numbers; the bit depth reaches the record.
        EncoderLoudnessInfo r{};
        Dict first;
        first.Num("bit depth pcm master", 24.0f).Num("anchor loudness", -20.0f);
        EXPECT_EQ(ApplyLoudnessInfo(r, first.d), 0);
        EXPECT_EQ(r.mBitDepthPCMMaster, 24);
        EXPECT_EQ(r.mVersionMinorAndFlags, 0x1u);
        EXPECT_EQ(r.mLoudnessFlags, 0x200u);
        Dict info, d;
        info.Str("aa version", "7").Str("tl peak amplitude", "1234567890 1234567890 1234567890 12");
        d.Sub("tovelle info", info);
        EXPECT_EQ(ApplyLoudnessInfo(r, d.d), 0);
        EXPECT_EQ(r.mVersion, 7u);
        EXPECT_EQ(r.mVersionMinorAndFlags, 0u);
        EXPECT_EQ(r.mPeakAmplitude[0], 0u);
    }
    // Through the property: written before Initialize, refused after.
    LCCodec codec;
    Dict d;
    d.Str("aa headroom master", "2 1");
    PlDictionaryRef ref = d.d;
    EXPECT_EQ(AudioCodecSetProperty(codec, F("scdc"), sizeof(ref), &ref), 0);
    EXPECT_EQ(AudioCodecSetProperty(codec, F("scdc"), 4, &ref), kSiz);
    ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(AudioCodecSetProperty(codec, F("scdc"), sizeof(ref), &ref), kStt);
}

// The thresholds in quiet of the core that an initialized component opened,
// in dB, per long band.
std::vector<double> CoreQuietThresholds(const Dict* loudness)
{
    ACMP4AACLowComplexityEncoder codec(nullptr);
    const UInt32 bitRate = 128000; // 64000 per channel: above 1.3125 bits per sample
    codec.SetProperty(F("brat"), 4, &bitRate);
    if (loudness != nullptr) {
        PlDictionaryRef ref = loudness->d;
        codec.SetProperty(F("scdc"), sizeof(ref), &ref);
    }
    const AudioStreamBasicDescription in = PCM(44100, 2, true);
    codec.Initialize(&in, nullptr, nullptr, 0);
    const PsyParams* p = codec.Encoder().Core()->psy->configuration->blockParam;
    std::vector<double> db;
    for (int32_t b = 0; b < p->numLongBands; ++b)
        db.push_back(10.0 * std::log10(p->longQuiet[b]));
    return db;
}

TEST(AACEncoderLoudness, TheRecordReachesTheCoresQuietThresholds)
{
    // The master's word length and noise floor lower the thresholds in quiet
    // by (bits - 16) x 6 dB and by the noise floor's distance below -96 dBFS;
    // with both the smaller lowering wins.
    Dict none, depth, floorPair, both, floorOne;
    depth.Num("bit depth pcm master", 24.0f).Num("anchor loudness", -20.0f);
    floorPair.Str("aa noise floor master", "-110 -112");
    both.Num("bit depth pcm master", 24.0f).Num("anchor loudness", -20.0f).Sub("additional loudness parameters",
                                                                                floorPair);
    both.Sub("main loudness parameters", Dict().Num("aa itu loudness", -23.0f));
    floorOne.Str("aa noise floor master", "-100");
    const struct {
        const char* name;
        const Dict* loudness;
        double offset;
    } cases[] = {
        {"empty dictionary", &none, 0.0}, {"24-bit master", &depth, -48.0}, {"noise floor pair", &floorPair, -16.0},
        {"word length and noise floor", &both, -16.0}, {"one noise floor number", &floorOne, -4.0},
    };
    const std::vector<double> plain = CoreQuietThresholds(nullptr);
    ASSERT_FALSE(plain.empty());
    for (const auto& c : cases) {
        const std::vector<double> seen = CoreQuietThresholds(c.loudness);
        ASSERT_EQ(seen.size(), plain.size()) << c.name;
        // Bands in the flat middle of the curve move by the offset exactly
        // (within the fast power conversion).
        for (size_t b = 10; b < 30; ++b)
            EXPECT_NEAR(seen[b] - plain[b], c.offset, 0.15) << c.name << " band " << b;
    }
}

} // namespace

namespace {

TEST(AACEncoderSettings, CodecNamesTable)
{
    PlDictionaryRef tables = GetCodecComponentsBundle();
    ASSERT_NE(tables, nullptr);
    auto names = static_cast<PlDictionaryRef>(PlDictionaryGetValue(tables, S("CodecNames")));
    ASSERT_NE(names, nullptr);
    for (const auto& row : {std::make_pair("Constant Bit Rate", 20014), std::make_pair("AAC 5.1", 20030),
                            std::make_pair("kbps", 20048), std::make_pair("AAC 3.0", 20146),
                            std::make_pair("Bit Rate Range", 20156)}) {
        EXPECT_EQ(Number(names, row.first), row.second) << row.first;
        PlStringRef text = CopyCodecLocalizedString(row.first);
        EXPECT_EQ(Text(text), row.first);
        PlRelease(text);
    }
    EXPECT_EQ(PlDictionaryGetValue(names, S("Sound Quality")), nullptr);
}

} // namespace
