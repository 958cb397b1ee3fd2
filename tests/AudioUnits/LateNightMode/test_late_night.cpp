// The late-night unit through the registry: its chain and parameters, the
// first-initialisation presets, output against the same chain built by hand,
// bypass, saved state, factory presets, statuses and the embedded texts.
#include "LateNightHarness.h"

#include "AudioUnits/Base/AUConstantTexts.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <sstream>

using namespace latenight;

namespace {

// The embedded texts read by Pellan, written out one entry a line in the
// form the Python reader below prints.
void Describe(PlTypeRef object, const std::string& path, std::ostringstream& out)
{
    const PlTypeID type = PlGetTypeID(object);
    if (type == PlDictionaryGetTypeID()) {
        auto dict = static_cast<PlDictionaryRef>(object);
        const PlIndex n = PlDictionaryGetCount(dict);
        // The keys and values are borrowed from the dictionary, so nothing here is released and
        // the entries are good only while it lives.
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        PlDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        std::vector<std::pair<std::string, PlTypeRef>> entries;
        for (PlIndex i = 0; i < n; ++i) {
            char key[64] = {};
            PlStringGetCString(static_cast<PlStringRef>(keys[size_t(i)]), key, sizeof key, kPlStringEncodingUTF8);
            entries.emplace_back(key, static_cast<PlTypeRef>(values[size_t(i)]));
        }
        // A dictionary promises no order, so the keys are sorted to match the Python side. UTF-8
        // byte order and Python's code point order agree.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // The path grows by one key a level: the root's empty path becomes /DSPchain, then
        // /DSPchain/Processor_1, and only leaves print a line.
        for (const auto& e : entries)
            Describe(e.second, path + "/" + e.first, out);
    } else if (type == PlStringGetTypeID()) {
        char text[128] = {};
        PlStringGetCString(static_cast<PlStringRef>(object), text, sizeof text, kPlStringEncodingUTF8);
        out << path << " str " << text << "\n";
    } else if (type == PlNumberGetTypeID()) {
        SInt64 v = 0;
        // Every number is printed as an integer, while the Python prints a real as other, so the
        // texts compare equal only if their numbers are whole.
        PlNumberGetValue(static_cast<PlNumberRef>(object), kPlNumberSInt64Type, &v);
        out << path << " int " << v << "\n";
    } else if (type == PlDataGetTypeID()) {
        auto data = static_cast<PlDataRef>(object);
        out << path << " data ";
        const UInt8* p = PlDataGetBytePtr(data);
        char hex[3];
        for (PlIndex i = 0; i < PlDataGetLength(data); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", p[i]);
            out << hex;
        }
        out << "\n";
    } else {
        out << path << " other\n";
    }
}

// bool is tested before int because Python's bool is a kind of int; the other way round, a boolean
// would print as int while Describe prints other. Arrays fall through to other on both sides, so
// their contents are not compared.
const char* kPythonDescribe = R"(
import plistlib, sys
def d(o, p):
    if isinstance(o, dict):
        for k in sorted(o): d(o[k], p + '/' + k)
    elif isinstance(o, str): print(p, 'str', o)
    elif isinstance(o, bool): print(p, 'other')
    elif isinstance(o, int): print(p, 'int', o)
    elif isinstance(o, bytes): print(p, 'data', o.hex())
    else: print(p, 'other')
d(plistlib.load(open(sys.argv[1], 'rb')), '')
)";

Float32 Parameter(AudioUnit unit, AudioUnitParameterID id)
{
    return tptest::GetGlobal(unit, id);
}

} // namespace

TEST(LateNightMode, EmbeddedTextsReadTheSameThroughPellanAndPlistlib)
{
    // The lengths are checked before the tool test, so they are covered even where Python is
    // absent.
    EXPECT_EQ(kLateNightStereoStateTextLength, 1005u);
    EXPECT_EQ(kLateNightSurroundStateTextLength, 1007u);
    TVX_SKIP_UNLESS_TOOLS("python3:plistlib");
    for (auto text : {std::make_pair(kLateNightStereoStateText, kLateNightStereoStateTextLength),
                      std::make_pair(kLateNightSurroundStateText, kLateNightSurroundStateTextLength)}) {
        PlTypeRef plist = CopyEmbeddedStateText(text.first, text.second);
        ASSERT_NE(plist, nullptr);
        std::ostringstream ours;
        Describe(plist, "", ours);
        PlRelease(plist);
        tvxtools::ScratchDir dir("tvx_latenight");
        const std::string path = dir.Path() + "/text.plist", script = dir.Path() + "/describe.py";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Exactly the stated length is written, in binary mode, so plistlib parses the same bytes
        // as Pellan.
        std::fwrite(text.first, 1, text.second, f);
        std::fclose(f);
        f = std::fopen(script.c_str(), "w");
        std::fputs(kPythonDescribe, f);
        std::fclose(f);
        const std::string theirs = tvxtools::Output("/usr/bin/python3 " + script + " " + path);
        EXPECT_EQ(ours.str(), theirs);
        // Equal outputs could both be empty; finding a known entry shows that the texts were
        // really read. The single quotes are part of the stored string.
        EXPECT_NE(theirs.find("/DSPchain/Processor_1 str 'tsbc'"), std::string::npos);
    }
}

TEST(LateNightMode, MissingCompressorShortensTheChain)
{
    // Registration outlasts a test, so this one can only run in a process where nothing has
    // registered the compressor yet.
    if (IsRegistered(kCompressor))
        GTEST_SKIP() << "the compressor is registered in this process";
    RegisterLateNight();
    // The message is printed while the unit opens its chain, so the capture encloses just the
    // construction.
    testing::internal::CaptureStdout();
    Unit unit(kLateNight);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(unit.unit, nullptr);
    EXPECT_EQ(printed, "\nERROR: could not load: AudioComponentDescription: 'aufx' - 'tsbc' - 'nrlo', 0x0, 0x0\n\n ");
    // Two parameters of the unit's own and two of the shelf; the absent compressor adds none.
    EXPECT_EQ(ParameterCount(unit), 4u);
    std::string name;
    // Clump 0 holds the unit's own parameters and clump 1 the first processor that loaded. With
    // only the shelf in the chain, clump 2 does not exist, and scopes other than global are
    // refused with a different status.
    ASSERT_EQ(ClumpName(unit, 1, name), 0);
    EXPECT_EQ(name, "Norlo: AULowShelfFilter");
    EXPECT_EQ(ClumpName(unit, 2, name), -10868);
    EXPECT_EQ(ClumpName(unit, 1, name, kAudioUnitScope_Input), -10866);
    // The shelf's parameters are the unit's 2 and 3, in clump 1.
    AudioUnitParameterInfo info;
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 3, &info, &size), 0);
    EXPECT_STREQ(info.name, "gain");
    EXPECT_EQ(info.clumpID, 1u);
    // This is the Audio Unit flag that marks clumpID as meaningful.
    EXPECT_NE(info.flags & 0x00100000u, 0u);
    size = sizeof info;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 4, &info, &size),
              -10875);
    size = sizeof info;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 1, &info, &size), 0);
    EXPECT_STREQ(info.name, "Output Gain");
    // The 0x10 bit is the Audio Unit flag telling the caller to release the name string, which is
    // done below.
    EXPECT_EQ(info.flags, 0xC8900010u);
    EXPECT_EQ(info.clumpID, 0u);
    PlRelease(info.cfNameString);

    // The shelf alone: gain, shelf, gain, sample for sample.
    Input source(Noise(2, 4096, 0.3f));
    ASSERT_EQ(tptest::Attach(unit, source), 0);
    EXPECT_EQ(Parameter(unit, 1), 0.0f); // before the first initialisation
    ASSERT_EQ(tptest::Configure(unit, 44100.0, 2), 0);
    // The first initialisation moves the output gain from 0 to -12 dB, so the test's own values
    // are set after it.
    EXPECT_EQ(Parameter(unit, 1), -12.0f);
    EXPECT_EQ(ParameterCount(unit), 4u);
    ASSERT_EQ(tptest::SetGlobal(unit, 0, 4.0f), 0);
    ASSERT_EQ(tptest::SetGlobal(unit, 2, 120.0f), 0);
    ASSERT_EQ(tptest::SetGlobal(unit, 3, 9.0f), 0);
    const tptest::Channels out = tptest::RenderFrames(unit, 2, 4096, 512);

    Unit shelf(kLowShelf);
    ASSERT_EQ(tptest::SetGlobal(shelf, 0, 120.0f), 0);
    ASSERT_EQ(tptest::SetGlobal(shelf, 1, 9.0f), 0);
    // 0.115129255 is ln(10) / 20, which turns decibels into a factor: 4 dB gives about 1.585 and
    // -12 dB about 0.251.
    const Float32 in = Float32(std::exp(4.0 * 0.115129255)), outGain = Float32(std::exp(-12.0 * 0.115129255));
    Input gained(source.channels);
    // The input gain is applied in single precision ahead of the shelf and the output gain after
    // it. The comparison is exact, so the order, the precision and the 512-frame blocks have to
    // stay the same as in the unit.
    for (auto& ch : gained.channels)
        for (float& v : ch)
            v *= in;
    ASSERT_EQ(tptest::Attach(shelf, gained), 0);
    ASSERT_EQ(tptest::Configure(shelf, 44100.0, 2), 0);
    tptest::Channels expected = tptest::RenderFrames(shelf, 2, 4096, 512);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 4096; ++i)
            ASSERT_EQ(out[c][i], expected[c][i] * outGain) << c << " " << i;
}

TEST(LateNightMode, BypassCopiesTheInput)
{
    RegisterLateNight();
    Unit unit(kLateNight);
    Input source(Noise(1, 2048, 0.5f));
    ASSERT_EQ(tptest::Attach(unit, source), 0);
    ASSERT_EQ(tptest::Configure(unit, 48000.0, 1), 0);
    const UInt32 on = 1;
    // Bypass goes on after initialisation, with the chain set up, and the output must equal the
    // input exactly, so the unit's own gains have to be skipped along with the processors.
    ASSERT_EQ(tptest::SetProp(unit, kAudioUnitProperty_BypassEffect, on), 0);
    const tptest::Channels out = tptest::RenderFrames(unit, 1, 2048, 256);
    EXPECT_EQ(out[0], source.channels[0]);
}

TEST(LateNightMode, ConfigurationsPresetsStateAndStatuses)
{
    RegisterLateNight();
    {
        Unit unit(kLateNight);
        // Four channels are refused, and so is a second rate that differs from the first. The
        // refusals use a unit of their own, so they leave no trace on the one tested below.
        EXPECT_EQ(tptest::Configure(unit, 44100.0, 4), -10868);
        EXPECT_EQ(tptest::Configure(unit, 44100.0, 2, 4096, 48000.0), -10868);
    }
    Unit unit(kLateNight);
    Input source(Noise(6, 512, 0.1f));
    ASSERT_EQ(tptest::Attach(unit, source), 0);
    ASSERT_EQ(tptest::Configure(unit, 48000.0, 6), 0);
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                       &size, &writable),
              0);
    // An AUChannelInfo is two 16-bit integers, so 16 bytes are four channel configurations.
    EXPECT_EQ(size, 16u);

    PlArrayRef presets = nullptr;
    ASSERT_EQ(tptest::GetProp(unit, kAudioUnitProperty_FactoryPresets, presets), 0);
    ASSERT_EQ(PlArrayGetCount(presets), 4);
    const auto* p3 = static_cast<const AUPreset*>(PlArrayGetValueAtIndex(presets, 3));
    char text[32] = {};
    PlStringGetCString(p3->presetName, text, sizeof text, kPlStringEncodingUTF8);
    EXPECT_EQ(p3->presetNumber, 3);
    EXPECT_STREQ(text, "Qvx: 7.1");
    PlRelease(presets);
    // Presets are numbered from 0 to 3, so 4 is the first number past the end.
    for (SInt32 n : {4, 17}) {
        const AUPreset bad{n, p3->presetName};
        EXPECT_EQ(tptest::SetProp(unit, kAudioUnitProperty_PresentPreset, bad), -10851);
    }
    // Moves the output gain away from -12 dB first, so that finding -12 afterwards shows the
    // preset wrote it.
    ASSERT_EQ(tptest::SetGlobal(unit, 1, 3.0f), 0);
    const AUPreset stereo{1, p3->presetName};
    EXPECT_EQ(tptest::SetProp(unit, kAudioUnitProperty_PresentPreset, stereo), 0);
    EXPECT_EQ(Parameter(unit, 1), -12.0f);

    // Saved state names the chain and restores into another instance.
    ASSERT_EQ(tptest::SetGlobal(unit, 0, 7.5f), 0);
    ASSERT_EQ(tptest::SetGlobal(unit, 3, -3.0f), 0);
    PlDictionaryRef state = nullptr;
    ASSERT_EQ(tptest::GetProp(unit, kAudioUnitProperty_ClassInfo, state), 0);
    // Both lookups return references borrowed from state, so only state is released, and only
    // after the last use of them.
    PlTypeRef chain = PlDictionaryGetValue(state, __PlStringMakeConstantString("DSPchain"));
    ASSERT_NE(chain, nullptr);
    PlTypeRef first =
        PlDictionaryGetValue(static_cast<PlDictionaryRef>(chain), __PlStringMakeConstantString("Processor_0"));
    ASSERT_NE(first, nullptr);
    PlStringGetCString(static_cast<PlStringRef>(first), text, sizeof text, kPlStringEncodingUTF8);
    EXPECT_STREQ(text, "'lshf'");
    Unit other(kLateNight);
    // The state goes into a unit that has not been initialised, and its parameters must read back
    // at once.
    ASSERT_EQ(tptest::SetProp(other, kAudioUnitProperty_ClassInfo, state), 0);
    EXPECT_EQ(Parameter(other, 0), 7.5f);
    EXPECT_EQ(Parameter(other, 3), -3.0f);
    PlRelease(state);
    // A restored state is not overwritten by the first initialisation.
    Input source2(Noise(2, 512, 0.1f));
    ASSERT_EQ(tptest::Attach(other, source2), 0);
    ASSERT_EQ(tptest::Configure(other, 48000.0, 2), 0);
    EXPECT_EQ(Parameter(other, 0), 7.5f);
    EXPECT_EQ(Parameter(other, 3), -3.0f);

    UInt8 view[16];
    size = sizeof view;
    EXPECT_EQ(AudioUnitGetProperty(unit, 31, kAudioUnitScope_Global, 0, view, &size), -43);
    // Property 6600 can be read, giving a nonzero handle, but not written: even handing back the
    // value just read is refused.
    UInt64 handle = 0;
    EXPECT_EQ(tptest::GetProp(unit, 6600, handle), 0);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(tptest::SetProp(unit, 6600, handle), 0);
}
