/*
 * Checks the C++ wrappers around component lookup and audio units, with fake units behind them.
 * The shared gUnit state works in both directions: a test sets what the fake unit will report, and
 * reads back which properties and values the wrapper set on it. The fixture resets that state
 * before each test, but registered components stay in the registry, so the tests use different
 * subtypes.
 */
#include "FakeComponents.h"

#include "OvServices/AudioComponents/OvAudioUnitWrappers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace fake;

namespace {

// Builds a linear PCM description for 32-bit float samples at 44100 Hz, with one frame in a
// packet.
AudioStreamBasicDescription Float32Format(UInt32 channels, bool nonInterleaved)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 44100;
    d.mFormatID = 'lpcm';
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                     (nonInterleaved ? UInt32(kAudioFormatFlagIsNonInterleaved) : 0u);
    d.mBitsPerChannel = 32;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    // For non-interleaved data the size describes one channel's buffer, so stereo gives 4.
    // Interleaved stereo gives 4 * 2 = 8.
    d.mBytesPerFrame = nonInterleaved ? 4 : 4 * channels;
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

class Wrappers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replaces the whole state, so channel pairs or recorded properties of an earlier test
        // cannot influence this one.
        gUnit = UnitState{};
        gUnit.setupSucceeds = true;
    }
};

} // namespace

TEST_F(Wrappers, ComponentDescriptionAndLookup)
{
    Register('aufx', 'wrap', 'tstw', 2, UnitFactory, 0x10, "wrapped");
    // The manufacturer 0 is a wildcard. After a match the wrapper holds the full description of
    // what it found, so the maker and the flags are filled in.
    OvComponent found('aufx', 'wrap', 0);
    ASSERT_TRUE(found.IsValid());
    EXPECT_EQ(found.Desc().componentManufacturer, UInt32('tstw'));
    EXPECT_EQ(found.Desc().componentFlags, 0x10u);

    const OvComponentDescription wanted('aufx', 'none', 'tstw');
    // When nothing matches, the wrapper is invalid but keeps the description that was asked for.
    OvComponent missing(wanted);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.Desc().componentSubType, UInt32('none'));

    OvComponent copy;
    copy = found;
    EXPECT_EQ(copy.Comp(), found.Comp());

    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    OvComponentDescription::Print(&found.Desc(), stream);
    OvComponentDescription::Print(nullptr, stream);
    // The stream has to be closed before text is read, because open_memstream makes the buffer
    // final at that point. The buffer then belongs to the test, which frees it.
    std::fclose(stream);
    // A single line is expected although Print was called twice, so a null description prints
    // nothing.
    EXPECT_EQ(std::string(text), "AudioComponentDescription: 'aufx' - 'wrap' - 'tstw', 0x10, 0x0\n");
    std::free(text);
}

TEST_F(Wrappers, ChannelConfigurations)
{
    Register('aufx', 'chan', 'tstw', 1, UnitFactory);
    Register('aumx', 'chan', 'tstw', 1, UnitFactory);
    OvAudioUnit effect(OvComponent('aufx', 'chan', 'tstw'));
    OvAudioUnit mixer(OvComponent('aumx', 'chan', 'tstw'));
    ASSERT_NE(effect.AU(), nullptr);

    struct Case {
        const char* name;
        std::vector<SInt16> pairs;
        bool writable;
        int in;
        int out;
        bool effectAnswer;
    };
    // The list is read in twos, input then output, and one matching pair is enough. The pair 2,-4
    // stands for two inputs and up to four outputs, so 3 passes and 5 does not, and it counts only
    // if the element count is writable. An input count of 0 matches whatever input the pair names.
    const Case cases[] = {
        {"no list: effect in == out", {}, false, 2, 2, true},
        {"no list: effect 1 -> 2", {}, false, 1, 2, false},
        {"-1,-1 same counts", {-1, -1}, false, 2, 2, true},
        {"-1,-1 zero input", {-1, -1}, false, 0, 6, true},
        {"-1,-1 different counts", {-1, -1}, false, 1, 2, false},
        {"-1,-2 anything", {-1, -2}, false, 3, 7, true},
        {"2,-1 any output", {2, -1}, false, 2, 8, true},
        {"2,-4 needs writable count", {2, -4}, false, 2, 3, false},
        {"2,-4 writable", {2, -4}, true, 2, 3, true},
        {"2,-4 over the limit", {2, -4}, true, 2, 5, false},
        {"-3,-4 writable", {-3, -4}, true, 3, 4, true},
        {"exact pair", {1, 2}, false, 1, 2, true},
        {"pair with input 0", {1, 2}, false, 0, 2, true},
        {"second pair matches", {1, 1, 2, 2}, false, 2, 2, true},
        {"no pair matches", {1, 1, 2, 2}, false, 1, 2, false},
    };
    for (const Case& c : cases) {
        // The unit stays open while its pairs change between rows, so the answer has to follow the
        // state at the time of the call.
        gUnit.channelPairs = c.pairs;
        gUnit.elementCountWritable = c.writable;
        EXPECT_EQ(effect.CanDo(c.in, c.out), c.effectAnswer) << c.name;
    }
    gUnit.channelPairs.clear();
    // Without a list, equal counts are accepted for an effect but not for a mixer.
    EXPECT_FALSE(mixer.CanDo(2, 2));
}

// Opening happens in the constructor, so a failure can be reported only by throwing. Copies share
// one open unit, which is closed when the last of them goes.
TEST_F(Wrappers, OpenFailureThrowsAndSharingKeepsTheUnit)
{
    Register('aufx', 'nofa', 'tstw', 1, NullFactory);
    bool threw = false;
    try {
        OvAudioUnit unit(OvComponent('aufx', 'nofa', 'tstw'));
    } catch (SInt32 status) {
        threw = true;
        EXPECT_EQ(status, -1);
    }
    EXPECT_TRUE(threw);

    Register('aufx', 'shar', 'tstw', 1, UnitFactory);
    const int live = gLiveObjects;
    {
        OvAudioUnit a(OvComponent('aufx', 'shar', 'tstw'));
        EXPECT_EQ(gLiveObjects, live + 1);
        // The copy refers to the same unit, so the object count stays one above the start.
        OvAudioUnit b(a);
        EXPECT_EQ(b.AU(), a.AU());
        EXPECT_EQ(gLiveObjects, live + 1);
        OvAudioUnit c;
        EXPECT_EQ(c.AU(), nullptr);
        AudioUnitParameterValue v = 0;
        // An empty wrapper has no unit, and its calls are refused with -50 instead of failing
        // badly.
        EXPECT_EQ(c.GetParameter(1, 0, 0, v), -50);
    }
    EXPECT_EQ(gLiveObjects, live);
}

TEST_F(Wrappers, ParametersDirectOrThroughTheCall)
{
    Register('aufx', 'parm', 'tstw', 1, UnitFactory);
    AudioUnitParameterValue v = 0;
    {
        OvAudioUnit unit(OvComponent('aufx', 'parm', 'tstw'));
        // The ordinary route goes through the public call, and the fake answers 100 plus selector
        // 6.
        EXPECT_EQ(unit.GetParameter(3, 0, 0, v), 106);
        EXPECT_EQ(v, 0.5f);
    }
    // Set before the second unit is opened. The status 1106 and the value 0.25 belong to the
    // direct method, so they show which route was taken.
    gUnit.offerDirectGetParameter = true;
    OvAudioUnit direct(OvComponent('aufx', 'parm', 'tstw'));
    EXPECT_EQ(direct.GetParameter(3, 0, 0, v), 1106);
    EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(gLast.instance, direct.AU());
}

TEST_F(Wrappers, SetupConverter)
{
    Register('auol', 'conv', 'tstw', 1, UnitFactory);
    Register('aufx', 'conv', 'tstw', 1, UnitFactory);
    OvAudioUnit offline(OvComponent('auol', 'conv', 'tstw'));
    const AudioStreamBasicDescription stereo = Float32Format(2, true);
    // An offline unit is turned down whatever the formats are, since both are the same here.
    EXPECT_EQ(offline.SetupConverter(stereo, stereo, nullptr, 512), -10848);

    OvAudioUnit effect(OvComponent('aufx', 'conv', 'tstw'));
    // The fake has no channel list, so one channel in and two out is not possible for an effect.
    EXPECT_EQ(effect.SetupConverter(Float32Format(1, true), stereo, nullptr, 512), -10875);

    // Forgets what the calls above may have recorded, so the list below belongs to one setup.
    gUnit.propertiesSet.clear();
    AURenderCallbackStruct callback{ZeroFillRenderCallback, &effect};
    ASSERT_EQ(effect.SetupConverter(stereo, stereo, &callback, 1024), 0);
    // Pairs of property and scope in the order they must be set. The comparison fails if the order
    // changes, not just if one is missing.
    const std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>> expected = {
        {8, 1}, {8, 2}, {14, 0}, {37, 0}, {23, 1}};
    EXPECT_EQ(gUnit.propertiesSet, expected);
    EXPECT_EQ(gUnit.maxFrames, 1024u);
    EXPECT_EQ(gUnit.inputCallback.inputProc, ZeroFillRenderCallback);
    OvAudioUnit::OutputBuffers* buffers = effect.GetOutputBuffers();
    ASSERT_NE(buffers, nullptr);
    // The output buffers hold 512 frames although the maximum passed in is 1024. With 4 bytes a
    // frame that makes 512 * 4 = 2048 bytes for each of the two channel buffers.
    EXPECT_EQ(buffers->mFrameCapacity, 512u);
    EXPECT_EQ(buffers->List()->mNumberBuffers, 2u);
    EXPECT_EQ(buffers->List()->mBuffers[1].mDataByteSize, 2048u);

    // A value the setup would not pick by itself, so finding it unchanged proves that this variant
    // leaves the maximum alone.
    gUnit.maxFrames = 333;
    gUnit.propertiesSet.clear();
    ASSERT_EQ(effect.SetupConverterKeepingMaxFrames(Float32Format(2, false), Float32Format(2, false), &callback), 0);
    EXPECT_EQ(gUnit.maxFrames, 333u);
    // Interleaved stereo shares one buffer, where the non-interleaved setup above needed two.
    EXPECT_EQ(effect.GetOutputBuffers()->List()->mNumberBuffers, 1u);
}

TEST(ZeroFillRenderCallback, ClearsBuffersAndFlags)
{
    float data[4] = {1, 2, 3, 4};
    AudioBufferList list{1, {{1, sizeof(data), data}}};
    AudioUnitRenderActionFlags flags = 0xFF;
    EXPECT_EQ(ZeroFillRenderCallback(nullptr, &flags, nullptr, 0, 4, &list), 0);
    // The flags are replaced and not merely added to, as the other bits of 0xFF are gone.
    EXPECT_EQ(flags, 0x10u);
    EXPECT_TRUE(std::all_of(data, data + 4, [](float f) { return f == 0.0f; }));
}
