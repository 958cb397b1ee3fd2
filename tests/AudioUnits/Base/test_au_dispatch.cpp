// The older call form through DispatchAudioUnitSelector with hand-built
// parameter blocks, the fast-dispatch procedures of a legacy-opened unit,
// and the registration of the built-in units.
#include "TestUnits.h"

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "OvServices/AudioComponents/AudioComponentPlugin.h"

#include <cstdlib>

using namespace autest;

namespace {

template <typename... Args>
LegacyParamBlock Block(SInt16 selector, Args... args)
{
    LegacyParamBlock block;
    block.mWhat = selector;
    block.mParamSize = UInt8(4 * sizeof...(Args));
    size_t i = 0;
    auto slot = [](auto v) -> uintptr_t {
        using V = decltype(v);
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return 0;
        } else if constexpr (std::is_pointer_v<V>) {
            return reinterpret_cast<uintptr_t>(v);
        } else if constexpr (std::is_floating_point_v<V>) {
            UInt32 bits;
            const Float32 f = Float32(v);
            std::memcpy(&bits, &f, 4);
            return bits;
        } else {
            return static_cast<uintptr_t>(v);
        }
    };
    ((block.mParams[i++] = slot(args)), ...);
    (void)i;
    (void)slot;
    return block;
}

// A unit opened the legacy way: constructed directly with the flag at 0.
struct LegacyUnit {
    LegacyUnit()
    {
        sOpenedThroughRegistry = 0;
        unit = new TestUnit(nullptr);
        sOpenedThroughRegistry = 1;
        unit->PostConstructor();
    }
    ~LegacyUnit()
    {
        if (unit != nullptr) {
            LegacyParamBlock close = Block(kLegacyCloseSelect);
            DispatchAudioUnitSelector(&close, unit);
        }
    }
    TestUnit* unit;
};

int gNotified = 0;
OSStatus CountNotify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    ++gNotified;
    return 0;
}

void NoListener(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}

} // namespace

TEST(AUDispatch, EverySelectorThroughParameterBlocks)
{
    gProbe = TestUnitProbe{};
    LegacyUnit legacy;
    TestUnit* unit = legacy.unit;
    auto call = [&](const LegacyParamBlock& block) { return DispatchAudioUnitSelector(&block, unit); };

    EXPECT_EQ(DispatchAudioUnitSelector(nullptr, unit), kTvxParamErr);
    LegacyParamBlock version = Block(kLegacyVersionSelect);
    EXPECT_EQ(DispatchAudioUnitSelector(&version, nullptr), kTvxParamErr);
    EXPECT_EQ(call(version), 0x10203);
    // Can-do: 1 for the served selectors, the component base's answer else.
    for (SInt16 s : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18})
        EXPECT_EQ(call(Block(kLegacyCanDoSelect, s)), 1) << s;
    for (SInt16 s : {8, 12, 13, 19, 20, 513})
        EXPECT_EQ(call(Block(kLegacyCanDoSelect, s)), 0) << s;
    EXPECT_EQ(call(Block(kLegacyCanDoSelect, SInt16(kLegacyVersionSelect))), 1);
    EXPECT_EQ(call(Block(8)), kStatusBadComponentSelector);
    EXPECT_EQ(call(Block(12)), kStatusBadComponentSelector);

    // 3, 4, 5: info, get (with the small-buffer rule) and set / remove.
    UInt32 size = 0;
    Boolean writable = 0;
    EXPECT_EQ(call(Block(3, UInt32(kAudioUnitProperty_MaximumFramesPerSlice), 0u, 0u, &size, &writable)), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(writable, 1);
    UInt32 frames = 0;
    size = 4;
    EXPECT_EQ(call(Block(4, UInt32(kAudioUnitProperty_MaximumFramesPerSlice), 0u, 0u, &frames, &size)), 0);
    EXPECT_EQ(frames, 2048u);
    size = 0;
    EXPECT_EQ(call(Block(4, UInt32(kAudioUnitProperty_MaximumFramesPerSlice), 0u, 0u, &frames, &size)), kTvxParamErr);
    frames = 1024;
    EXPECT_EQ(call(Block(5, UInt32(kAudioUnitProperty_MaximumFramesPerSlice), 0u, 0u, &frames, 4u)), 0);
    EXPECT_EQ(unit->GetMaxFramesPerSlice(), 1024u);
    EXPECT_EQ(call(Block(5, UInt32(kAudioUnitProperty_MaximumFramesPerSlice), 0u, 0u, &frames, 0u)), kTvxParamErr);
    EXPECT_EQ(call(Block(5, UInt32(kAudioUnitProperty_ContextName), 0u, 0u, nullptr, 4u)), kTvxParamErr);
    EXPECT_EQ(call(Block(5, UInt32(kAudioUnitProperty_ContextName), 0u, 0u, nullptr, 0u)), 0);

    // 5 (fast dispatch) is there for a legacy-opened unit.
    void* proc = nullptr;
    size = sizeof(proc);
    EXPECT_EQ(call(Block(4, UInt32(kAudioUnitProperty_FastDispatch), 0u, 14u, &proc, &size)), 0);
    EXPECT_EQ(proc, reinterpret_cast<void*>(&AUFastRender));

    // 6, 7: parameters.
    EXPECT_EQ(call(Block(7, 1u, 0u, 0u, 2.5f, 0u)), 0);
    Float32 value = 0;
    EXPECT_EQ(call(Block(6, 1u, 0u, 0u, &value)), 0);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(call(Block(6, 1u, 0u, 0u, static_cast<Float32*>(nullptr))), kTvxParamErr);
    EXPECT_EQ(AUFastGetParameter(unit, 1, 0, 0, &value), 0);
    EXPECT_EQ(AUFastGetParameter(unit, 1, 0, 0, nullptr), kTvxParamErr);
    EXPECT_EQ(AUFastSetParameter(nullptr, 1, 0, 0, 1.0f, 0), kTvxParamErr);
    EXPECT_EQ(AUFastSetParameter(unit, 1, 0, 0, 4.0f, 0), 0);
    EXPECT_EQ(unit->Globals().GetElement(0)->GetParameter(1), 4.0f);

    // 10, 11, 18: listeners.
    EXPECT_EQ(call(Block(10, 99u, &NoListener, &value)), 0);
    EXPECT_EQ(call(Block(18, 99u, &NoListener, &value)), 0);
    EXPECT_EQ(call(Block(11, 99u, &NoListener)), 0);

    // 1, 15, 14, 16, 17, 9, 2: initialize, render with a notification,
    // schedule, reset, uninitialize.
    EXPECT_EQ(call(Block(1)), 0);
    EXPECT_TRUE(unit->IsInitialized());
    gNotified = 0;
    EXPECT_EQ(call(Block(15, &CountNotify, nullptr)), 0);
    CallerList list(2, 64, true);
    AudioTimeStamp ts = SampleTime(10);
    EXPECT_EQ(call(Block(14, static_cast<UInt32*>(nullptr), &ts, 0u, 64u, list.list())), 0);
    EXPECT_EQ(gNotified, 2);
    EXPECT_EQ(call(Block(14, static_cast<UInt32*>(nullptr), static_cast<AudioTimeStamp*>(nullptr), 0u, 64u,
                         list.list())),
              kTvxParamErr);
    EXPECT_EQ(call(Block(16, &CountNotify, nullptr)), 0);
    ts.mSampleTime = 74;
    EXPECT_EQ(AUFastRender(unit, nullptr, &ts, 0, 64, list.list()), 0);
    EXPECT_EQ(gNotified, 2);
    EXPECT_EQ(AUFastRender(unit, nullptr, nullptr, 0, 64, list.list()), kTvxParamErr);
    AudioUnitParameterEvent event{};
    event.eventType = kParameterEvent_Immediate;
    event.eventValues.immediate.value = 0.125f;
    EXPECT_EQ(call(Block(17, &event, 1u)), 0);
    EXPECT_EQ(unit->Globals().GetElement(0)->GetParameter(0), 0.125f);
    EXPECT_EQ(unit->CurrentRenderTime().mSampleTime, 74.0);
    EXPECT_EQ(call(Block(9, 0u, 0u)), 0);
    EXPECT_EQ(unit->CurrentRenderTime().mSampleTime, -1.0);
    EXPECT_EQ(call(Block(2)), 0);
    EXPECT_FALSE(unit->IsInitialized());
}

TEST(AUDispatch, BuiltInRowsRegisterInOrder)
{
    // Any search for a unit type registers the rows first.
    AudioComponentDescription any = {TVX_FOURCC('a', 'u', 'o', 'u'), 0, 0, 0, 0};
    ASSERT_NE(AudioComponentFindNext(nullptr, &any), nullptr);
    size_t count = 0;
    const AUBuiltInUnitRow* rows = BuiltInUnitRows(count);
    ASSERT_EQ(count, 13u);
    const char* names[13] = {"Norlo: AUMultiChannelMixer", "Norlo: AUConverter",       "Norlo: AUMatrixMixer",
                             "Norlo: AUGraphicEQ",         "Norlo: AUHighShelfFilter", "Norlo: AULowShelfFilter",
                             "Norlo: AUVariSpeed",         "Norlo: AUTimePitch",       "Norlo: AUNewTimePitch",
                             "Norlo: AudioDeviceOutput",   "Norlo: AudioDeviceOutput", "Norlo: GenericOutput",
                             "Norlo: AUDeferredRenderer"};
    const char* subtypes[13] = {"mcmx", "conv", "mxmx", "greq", "hshf", "lshf", "vari",
                                "tmpt", "nutp", "ahal", "ahlw", "genr", "defr"};
    for (size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(rows[i].mName, names[i]);
        const OSType subtype = TVX_FOURCC(subtypes[i][0], subtypes[i][1], subtypes[i][2], subtypes[i][3]);
        EXPECT_EQ(rows[i].mSubType, subtype) << i;
        AudioComponentDescription desc = {rows[i].mType, subtype, kBuiltInUnitManufacturer, 0, 0};
        AudioComponent component = AudioComponentFindNext(nullptr, &desc);
        ASSERT_NE(component, nullptr) << names[i];
        UInt32 version = 0;
        EXPECT_EQ(AudioComponentGetVersion(component, &version), 0);
        EXPECT_EQ(version, 0x10600u);
        PlStringRef name = nullptr;
        ASSERT_EQ(AudioComponentCopyName(component, &name), 0);
        char text[64];
        PlStringGetCString(name, text, sizeof text, kPlStringEncodingUTF8);
        EXPECT_STREQ(text, names[i]);
        PlRelease(name);
        // A unit the library carries opens; one not built yet refuses with -4.
        AudioComponentInstance instance = nullptr;
        const OSStatus status = AudioComponentInstanceNew(component, &instance);
        if (status == 0) {
            ASSERT_NE(instance, nullptr) << names[i];
            EXPECT_EQ(AudioComponentInstanceDispose(instance), 0) << names[i];
#if defined(_WIN32)
        } else if (rows[i].mType == TVX_FOURCC('a', 'u', 'o', 'u')) {
            // The system's audio services answer for an output unit: with no
            // audio endpoint (Wine on a machine without sound) opening fails
            // with the service's status.
            EXPECT_EQ(instance, nullptr) << names[i];
#endif
        } else {
            EXPECT_EQ(status, kTvxMethodNotFoundErr) << names[i];
            EXPECT_EQ(instance, nullptr);
        }
    }
    EXPECT_EQ(rows[9].mType, TVX_FOURCC('a', 'u', 'o', 'u'));
    EXPECT_EQ(rows[10].mType, TVX_FOURCC('a', 'u', 'o', 'u'));
    // The output rows' lookup serves start and stop; the others do not.
    EXPECT_NE(AUOutputMethodLookup(kAudioOutputUnitStartSelect), nullptr);
    EXPECT_NE(AUOutputMethodLookup(kAudioOutputUnitStopSelect), nullptr);
    EXPECT_EQ(AUMethodLookup(kAudioOutputUnitStartSelect), nullptr);
    EXPECT_EQ(AUMethodLookup(kAudioUnitProcessSelect), nullptr);
    EXPECT_NE(AUEffectMethodLookup(kAudioUnitProcessSelect), nullptr);
    EXPECT_EQ(AUMethodLookup(8), nullptr);
    for (size_t i = 0; i < count; ++i) {
        PlugInInterfaceRecord* record =
            reinterpret_cast<PlugInInterfaceRecord*>(rows[i].mFactory(nullptr));
        ASSERT_NE(record, nullptr);
        // The output rows serve start and stop (the WASAPI row through a
        // lookup of its own that refuses every call below NT 6).
        EXPECT_EQ(record->mInterface.Lookup(kAudioOutputUnitStartSelect) != nullptr, i >= 9) << i;
        EXPECT_EQ(record->mInterface.Lookup(kAudioOutputUnitStopSelect) != nullptr, i >= 9) << i;
        std::free(record);
    }
}

TEST(AUDispatch, MissingMethodsThroughTheRegistry)
{
    Unit unit(TestUnitComponent());
    // The plain lookup has no start, stop or process.
    EXPECT_EQ(AudioOutputUnitStart(unit), kTvxMethodNotFoundErr);
    EXPECT_EQ(AudioOutputUnitStop(unit), kTvxMethodNotFoundErr);
    // Process selector through the effect lookup.
    Unit effect(GainComponent());
    UInt32 flags = 0;
    AudioTimeStamp ts = SampleTime(0);
    CallerList list(2, 64, true);
    EXPECT_EQ(AudioUnitCallSelector20(effect, &flags, &ts, 64, list.list()), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(AudioUnitCallSelector20(effect, &flags, nullptr, 64, list.list()), kTvxParamErr);
    EXPECT_EQ(AudioUnitCallSelector20(unit, &flags, &ts, 64, list.list()), kTvxMethodNotFoundErr);
    // Initialized: the buffers are processed in place, once per sample time.
    ASSERT_EQ(AudioUnitInitialize(effect), 0);
    AudioUnitSetParameter(effect, 0, 0, 0, 2.0f, 0);
    EXPECT_EQ(AudioUnitCallSelector20(effect, &flags, &ts, 64, list.list()), 0);
    EXPECT_EQ(list.samples[1][0], -14.0f);
    EXPECT_EQ(AudioUnitCallSelector20(effect, &flags, &ts, 64, list.list()), 0);
    EXPECT_EQ(list.samples[1][0], -14.0f);
    // The do-not-check flag skips the format check of the list.
    CallerList one(1, 64, true);
    ts.mSampleTime = 64;
    EXPECT_EQ(AudioUnitCallSelector20(effect, &flags, &ts, 64, one.list()), kTvxParamErr);
    flags = kAudioUnitRenderAction_DoNotCheckRenderArgs;
    EXPECT_EQ(AudioUnitCallSelector20(effect, &flags, &ts, 64, one.list()), 0);
    EXPECT_EQ(one.samples[0][0], -14.0f);
}
