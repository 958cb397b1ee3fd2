// Saved state: the class-info dictionary and its data block, read back by
// python3's plistlib from Pellan's XML; the checks of RestoreState; the
// embedded late-night texts and the constant tables of the built-in units.
#include "TestUnits.h"
#include "ToolSupport.h"

#include "AudioUnits/Base/AUConstantTexts.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

using namespace autest;

namespace {

// A unit registered as the late-night unit's identity, to take its texts.
class LateNightStandIn : public TestUnit {
public:
    using TestUnit::TestUnit;
};

AudioComponent LateNightComponent()
{
    return Register<LateNightStandIn>(TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('l', 'l', 'n', 'm'),
                                      TVX_FOURCC('n', 'r', 'l', 'o'));
}

std::string Text(PlStringRef s)
{
    char buffer[256] = {};
    if (s == nullptr || !PlStringGetCString(s, buffer, sizeof buffer, kPlStringEncodingUTF8))
        return "<none>";
    return buffer;
}

PlDictionaryRef SaveState(AudioUnit unit)
{
    PlDictionaryRef state = nullptr;
    UInt32 size = sizeof(state);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, 0, 0, &state, &size), 0);
    return state;
}

PlMutableDictionaryRef MutableCopy(PlDictionaryRef state)
{
    return PlDictionaryCreateMutableCopy(nullptr, 0, state);
}

// A mutable copy of the unit's saved state.
PlMutableDictionaryRef MutableCopy(AudioUnit unit)
{
    PlDictionaryRef saved = SaveState(unit);
    PlMutableDictionaryRef copy = MutableCopy(saved);
    PlRelease(saved);
    return copy;
}

void SetInt(PlMutableDictionaryRef d, const char* key, SInt32 value)
{
    PlNumberRef n = PlNumberCreate(nullptr, kPlNumberSInt32Type, &value);
    PlDictionarySetValue(d, __PlStringMakeConstantString(key), n);
    PlRelease(n);
}

OSStatus Restore(AudioUnit unit, PlTypeRef state)
{
    return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, 0, 0, &state, sizeof(state));
}

struct Heard {
    int preset28 = 0, preset36 = 0;
};

void PresetListener(void* userData, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement)
{
    auto* h = static_cast<Heard*>(userData);
    (id == kAudioUnitProperty_CurrentPreset ? h->preset28 : h->preset36)++;
}

// python3's plistlib, the property-list oracle.
constexpr const char* kPythonOracle = "python3:plistlib";

std::string RunPython(const std::string& script)
{
    // Test cases may run as separate processes at once: one file each.
    static int sCalls = 0;
    const std::string path = ::testing::TempDir() + "au_state_check_" + std::to_string(getpid()) + "_" +
                             std::to_string(sCalls++) + ".py";
    std::ofstream(path) << script;
    FILE* pipe = popen(("python3 " + path).c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    std::remove(path.c_str());
    return out;
}

const UInt8 kExampleBlock[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                               0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xC1, 0x40, 0x00, 0x00};

} // namespace

TEST(AUState, SaveStateDataBlockAndPlistRoundTrip)
{
    Unit unit(TestUnitComponent());
    PlDictionaryRef state = SaveState(unit);
    ASSERT_NE(state, nullptr);
    auto data = static_cast<PlDataRef>(PlDictionaryGetValue(state, __PlStringMakeConstantString("data")));
    ASSERT_NE(data, nullptr);
    // Global element 0 first (0 = 1.0, 1 = -12.0), then nothing for the I/O
    // elements, which have no parameters (the group scope is not saved).
    ASSERT_EQ(PlDataGetLength(data), PlIndex(sizeof kExampleBlock));
    EXPECT_EQ(std::memcmp(PlDataGetBytePtr(data), kExampleBlock, sizeof kExampleBlock), 0);
    EXPECT_EQ(PlDictionaryGetCount(state), 6); // no element names yet

    // With an element name, through Pellan's XML and python3's plistlib.
    PlStringRef name = __PlStringMakeConstantString("Main out");
    ASSERT_EQ(unit.Set(kAudioUnitProperty_ElementName, kAudioUnitScope_Output, 0, name), 0);
    PlRelease(state);
    state = SaveState(unit);
    PlDataRef xml = PlPropertyListCreateXMLData(nullptr, state);
    ASSERT_NE(xml, nullptr);
    if (!tvxtools::HaveTool(kPythonOracle)) {
        PlRelease(xml);
        PlRelease(state);
        TVX_SKIP_UNLESS_TOOLS(kPythonOracle);
    }
    const std::string path = ::testing::TempDir() + "au_state_" + std::to_string(getpid()) + ".plist";
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(PlDataGetBytePtr(xml)), PlDataGetLength(xml));
    }
    PlRelease(xml);
    const std::string out = RunPython("import plistlib\n"
                                      "d = plistlib.load(open('" + path + "', 'rb'))\n"
                                      "for k in sorted(d):\n"
                                      "    v = d[k]\n"
                                      "    print(k, v.hex() if isinstance(v, bytes) else v)\n");
    const std::string expected = "data 000000000000000000000002000000003f80000000000001c1400000\n"
                                 "element-name {'2': {'0': 'Main out'}}\n"
                                 "manufacturer " + std::to_string(kTestManufacturer) + "\n"
                                 "name Untitled\n"
                                 "subtype " + std::to_string(TVX_FOURCC('t', 'e', 's', 't')) + "\n"
                                 "type " + std::to_string(TVX_FOURCC('a', 'u', 'm', 'x')) + "\n"
                                 "version 0\n";
    EXPECT_EQ(out, expected);
    std::remove(path.c_str());
    PlRelease(state);
}

TEST(AUState, RestoreReproducesAndAnnouncesOnce)
{
    Unit unit(TestUnitComponent());
    AudioUnitSetParameter(unit, 0, 0, 0, 0.75f, 0);
    AUPreset preset{-1, __PlStringMakeConstantString("Saved")};
    unit.Set(kAudioUnitProperty_PresentPreset, 0, 0, preset);
    PlDictionaryRef state = SaveState(unit);
    Unit other(TestUnitComponent());
    Heard heard;
    AudioUnitAddPropertyListener(other, kAudioUnitProperty_CurrentPreset, PresetListener, &heard);
    AudioUnitAddPropertyListener(other, kAudioUnitProperty_PresentPreset, PresetListener, &heard);
    ASSERT_EQ(Restore(other, state), 0);
    EXPECT_EQ(heard.preset28, 1);
    EXPECT_EQ(heard.preset36, 1);
    Float32 value = 0;
    AudioUnitGetParameter(other, 0, 0, 0, &value);
    EXPECT_EQ(value, 0.75f);
    AUPreset read{};
    other.Get(kAudioUnitProperty_CurrentPreset, 0, 0, read);
    EXPECT_EQ(read.presetNumber, -1);
    EXPECT_EQ(Text(read.presetName), "Saved");
    PlRelease(state);
}

TEST(AUState, RestoreRefusals)
{
    Unit unit(TestUnitComponent());
    PlDictionaryRef saved = SaveState(unit);
    struct Case {
        const char* what;
        void (*edit)(PlMutableDictionaryRef);
        OSStatus status;
    };
    const Case cases[] = {
        {"part", [](PlMutableDictionaryRef d) { SetInt(d, "part", 1); }, kAudioUnitErr_InvalidPropertyValue},
        {"version 1", [](PlMutableDictionaryRef d) { SetInt(d, "version", 1); }, kAudioUnitErr_InvalidPropertyValue},
        {"no version",
         [](PlMutableDictionaryRef d) { PlDictionaryRemoveValue(d, __PlStringMakeConstantString("version")); },
         kAudioUnitErr_InvalidPropertyValue},
        {"subtype", [](PlMutableDictionaryRef d) { SetInt(d, "subtype", 'tsst'); }, kAudioUnitErr_InvalidPropertyValue},
        {"manufacturer", [](PlMutableDictionaryRef d) { SetInt(d, "manufacturer", 'nrlo'); },
         kAudioUnitErr_InvalidPropertyValue},
        {"type", [](PlMutableDictionaryRef d) { SetInt(d, "type", 'aufx'); }, 0},
        {"no data", [](PlMutableDictionaryRef d) { PlDictionaryRemoveValue(d, __PlStringMakeConstantString("data")); },
         0},
    };
    for (const Case& c : cases) {
        PlMutableDictionaryRef d = MutableCopy(saved);
        c.edit(d);
        EXPECT_EQ(Restore(unit, d), c.status) << c.what;
        PlRelease(d);
    }
    EXPECT_EQ(Restore(unit, __PlStringMakeConstantString("not a dictionary")), kAudioUnitErr_InvalidPropertyValue);
    PlRelease(saved);
}

TEST(AUState, RestoreDataRecords)
{
    Unit unit(TestUnitComponent());
    PlMutableDictionaryRef d = MutableCopy(unit);
    // Input element 3 (missing, skipped), then global 0 = 5.0, then a record
    // whose header is cut short.
    const UInt8 block[] = {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0x3F, 0x80, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x40, 0xA0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PlDataRef data = PlDataCreate(nullptr, block, sizeof block);
    PlDictionarySetValue(d, __PlStringMakeConstantString("data"), data);
    PlRelease(data);
    EXPECT_EQ(Restore(unit, d), 0);
    Float32 value = 0;
    AudioUnitGetParameter(unit, 0, 0, 0, &value);
    EXPECT_EQ(value, 5.0f);
    // A count whose entries run past the end stops the parsing.
    const UInt8 overlong[] = {0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    data = PlDataCreate(nullptr, overlong, sizeof overlong);
    PlDictionarySetValue(d, __PlStringMakeConstantString("data"), data);
    PlRelease(data);
    EXPECT_EQ(Restore(unit, d), 0);
    AudioUnitGetParameter(unit, 0, 0, 0, &value);
    EXPECT_EQ(value, 5.0f);
    // An unknown scope fails the restore after earlier records.
    const UInt8 badScope[] = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
    data = PlDataCreate(nullptr, badScope, sizeof badScope);
    PlDictionarySetValue(d, __PlStringMakeConstantString("data"), data);
    PlRelease(data);
    EXPECT_EQ(Restore(unit, d), kAudioUnitErr_InvalidScope);
    PlRelease(d);
}

TEST(AUState, ElementNamesRestore)
{
    Unit unit(TestUnitComponent());
    PlMutableDictionaryRef d = MutableCopy(unit);
    const void* inner[3] = {__PlStringMakeConstantString("0"), __PlStringMakeConstantString("1"),
                            __PlStringMakeConstantString("x")};
    const void* names[3] = {__PlStringMakeConstantString("global"), __PlStringMakeConstantString("none"),
                            __PlStringMakeConstantString("bad")};
    PlDictionaryRef scope0 = PlDictionaryCreate(nullptr, inner, names, 3, &kPlTypeDictionaryKeyCallBacks,
                                                &kPlTypeDictionaryValueCallBacks);
    const void* key = __PlStringMakeConstantString("0");
    const void* value = scope0;
    PlDictionaryRef all =
        PlDictionaryCreate(nullptr, &key, &value, 1, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    PlDictionarySetValue(d, __PlStringMakeConstantString("element-name"), all);
    EXPECT_EQ(Restore(unit, d), 0);
    PlStringRef name = nullptr;
    EXPECT_EQ(unit.Get(kAudioUnitProperty_ElementName, 0, 0, name), 0);
    EXPECT_EQ(Text(name), "global");
    PlRelease(name);
    PlRelease(scope0);
    PlRelease(all);
    PlRelease(d);
}

TEST(AUState, EmbeddedLateNightTextsRestore)
{
    EXPECT_EQ(kLateNightStereoStateTextLength, 1005u);
    EXPECT_EQ(kLateNightSurroundStateTextLength, 1007u);
    const Float32 stereo[29] = {0, -12, 10, 0, 0,     0,     1,  11, 18, 0, 6.8f,  2.135f, -20.4f, -69, 50,
                                2700, 10, 0, 2, 3, 80, 0, 0, -8, -0.1f, 0, 5, 0, 0.5f};
    for (int which = 0; which < 2; ++which) {
        const AULateNightConfiguration& config = LittleLateNightModeTexts().mConfigurations[which == 0 ? 1 : 2];
        PlTypeRef state = CopyEmbeddedStateText(config.mStateText, config.mStateTextLength);
        ASSERT_NE(state, nullptr);
        auto dict = static_cast<PlDictionaryRef>(state);
        EXPECT_EQ(Text(static_cast<PlStringRef>(PlDictionaryGetValue(dict, __PlStringMakeConstantString("name")))),
                  which == 0 ? "Qvx-stereo-2015-05-11" : "Qvx-surround-2015-05-11");
        auto chain = static_cast<PlDictionaryRef>(PlDictionaryGetValue(dict, LittleLateNightModeTexts().mDSPChainKey));
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(Text(static_cast<PlStringRef>(PlDictionaryGetValue(chain, __PlStringMakeConstantString("Processor_1")))),
                  "'tsbc'");
        Unit unit(LateNightComponent());
        ASSERT_EQ(Restore(unit, state), 0) << which;
        for (UInt32 id = 0; id < 29; ++id) {
            Float32 expected = stereo[id];
            if (which == 1 && id == 7)
                expected = 5;
            if (which == 1 && id == 23)
                expected = -10;
            Float32 value = 1e9f;
            EXPECT_EQ(AudioUnitGetParameter(unit, id, 0, 0, &value), 0);
            EXPECT_EQ(value, expected) << "parameter " << id;
        }
        AUPreset preset{};
        unit.Get(kAudioUnitProperty_CurrentPreset, 0, 0, preset);
        EXPECT_EQ(preset.presetNumber, -1);
        PlRelease(state);
        // python3's plistlib reads the same text.
        if (!tvxtools::HaveTool(kPythonOracle))
            continue;
        const std::string out = RunPython(std::string("import plistlib\nd = plistlib.loads(") + "bytes.fromhex('" +
                                          [&] {
                                              std::string hex;
                                              char b[3];
                                              for (size_t i = 0; i < config.mStateTextLength; ++i) {
                                                  std::snprintf(b, 3, "%02x", UInt8(config.mStateText[i]));
                                                  hex += b;
                                              }
                                              return hex;
                                          }() +
                                          "'))\nprint(d['version'], d['type'], d['subtype'], d['manufacturer'], "
                                          "len(d['data']), sorted(d['DSPchain'].values()))\n");
        EXPECT_EQ(out, "0 1635083896 1819045485 1852992623 244 [\"'cfrk'\", \"'lshf'\", \"'tsbc'\"]\n");
    }
    TVX_SKIP_UNLESS_TOOLS(kPythonOracle);
}

TEST(AUState, ConstantTables)
{
    const AUVivozorAzediTexts& v = VivozorAzediTexts();
    EXPECT_EQ(Text(v.mParameterNames[5]), "-");
    EXPECT_EQ(Text(v.mParameterNames[21]), "Drive");
    const char* used[8] = {"Bypass", "Display", "InputGain", "Threshold", "Drive", "PeakDetectorWindow", "TruePeak",
                           "Lookahead"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Text(v.mParameterNames[v.mParameterNameIndex[i]]), used[i]);
    EXPECT_EQ(Text(v.mPresets[4].presetName), "MovieWithTesselSurroundMovieLateNight_Extreme");
    EXPECT_EQ(v.mPresets[4].presetNumber, 4);

    const AUTesselCompressorTexts& t = TesselCompressorTexts();
    EXPECT_EQ(Text(t.mParameterNames[0]), "Input Gain");
    EXPECT_EQ(Text(t.mParameterNames[38]), "Spare38");
    EXPECT_EQ(Text(t.mParameterNames[52]), "52");
    EXPECT_EQ(Text(t.mPresets[3].presetName), "Movie: 5.1 LateNight Extreme 12084.9");

    const AULittleLateNightModeTexts& l = LittleLateNightModeTexts();
    EXPECT_EQ(Text(l.mParameterInfo[1].mName), "Output Gain");
    EXPECT_EQ(Text(l.mParameterInfo[0].mUnitName), "dB");
    EXPECT_EQ(l.mParameterInfo[0].mUnit, 13u);
    EXPECT_EQ(l.mParameterInfo[0].mMinValue, -40.0f);
    EXPECT_EQ(l.mParameterInfo[0].mMaxValue, 40.0f);
    EXPECT_EQ(l.mParameterInfo[1].mFlags, 0xC0800000u);
    const SInt16 channels[4] = {1, 2, 6, 8};
    const char* presets[4] = {"Qvx: mono", "Qvx: stereo", "Qvx: 5.1", "Qvx: 7.1"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.mConfigurations[i].mChannels.inChannels, channels[i]);
        EXPECT_EQ(l.mConfigurations[i].mChannels.outChannels, channels[i]);
        EXPECT_EQ(Text(l.mConfigurations[i].mPreset.presetName), presets[i]);
        EXPECT_EQ(l.mConfigurations[i].mPreset.presetNumber, i);
        EXPECT_EQ(l.mConfigurations[i].mStateTextLength, i < 2 ? 1005u : 1007u);
    }
    EXPECT_EQ(Text(l.mDSPChainKey), "DSPchain");

    const AUPitchTexts& p = PitchTexts();
    EXPECT_EQ(Text(p.mParameterNames[24]), "Full Frequency");
    EXPECT_EQ(Text(p.mAdditionalLatency), "Additional Latency");
    EXPECT_EQ(Text(p.mParameter7ValueNames[7]), "Equal Power 4");
    EXPECT_EQ(Text(p.mPresets[2].presetName), "Percussive");
    EXPECT_EQ(Text(HighShelfFilterTexts().mParameterNames[0]), "cutoff frequency");
    EXPECT_EQ(Text(LowShelfFilterTexts().mParameterNames[1]), "gain");
    EXPECT_EQ(Text(VarispeedTexts().mParameterNames[1]), "playback pitch");
    EXPECT_EQ(Text(NewTimePitchTexts().mParameterNames[1]), "pitch scale");
    EXPECT_EQ(Text(NewTimePitchTexts().mParameterNames[6]), "peak locking");
    EXPECT_EQ(NewTimePitchTexts().mParameterNames[2], nullptr);
    EXPECT_EQ(Text(MultiChannelMixerTexts().mMonoOutput), "mono output");
    EXPECT_EQ(Text(MatrixMixerTexts().mMeteringValue), "metering value");
}
