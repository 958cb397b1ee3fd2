/*
 * Drives the component registry and the unit and codec call functions through their public C
 * interface, with fake components standing behind the handles. A test registers a factory, opens
 * an instance from the component it gets, makes calls on it, and then compares the returned status
 * with what the fake noted in gLast or counted in gLiveObjects. The registry belongs to the whole
 * process, so the tests register under manufacturer codes of their own and measure object counts
 * against a starting value. The checks on built-in registration need a registry nobody has
 * touched, so they run in child processes and report through the exit code.
 */
#include "FakeComponents.h"

#include "OvServices/AudioComponents/AudioComponentPlugin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace fake;

namespace {

std::string NameOf(AudioComponent c)
{
    PlStringRef name = nullptr;
    if (AudioComponentCopyName(c, &name) != 0 || name == nullptr)
        return "<none>";
    char text[128];
    PlStringGetCString(name, text, sizeof(text), kPlStringEncodingUTF8);
    // The copy call hands over a reference, so it is given back here, after the text has been
    // taken out of the string.
    PlRelease(name);
    return text;
}

// Collects the names in the order the search yields them, so a test can check contents and sort
// order with one comparison.
std::vector<std::string> FindAll(const AudioComponentDescription& desc)
{
    std::vector<std::string> names;
    // The search starts from null, and each component found is the starting point for the next
    // step, until null ends the walk.
    for (AudioComponent c = AudioComponentFindNext(nullptr, &desc); c != nullptr; c = AudioComponentFindNext(c, &desc))
        names.push_back(NameOf(c));
    return names;
}

// These count how often the registrars below ran. They are read in child processes, where they
// start from zero.
int gUnitRegistrations = 0;
int gCodecRegistrations = 0;
void CountUnitRegistration()
{
    // The count alone would not prove that the component became visible, so the registrar also
    // adds one real entry that a search can find.
    ++gUnitRegistrations;
    Register('aufx', 'bltn', 'nrlo', 0x10600, UnitFactory, 0, "Built-in effect");
}
void CountCodecRegistration()
{
    // Uses a decoder type, so a search for effects has no need of it and can be told apart from a
    // search for any type.
    ++gCodecRegistrations;
    Register('adec', 'bltn', 'nrlo', 1, CodecFactory, 0, "Built-in decoder");
}

} // namespace

// Zero fields in a description act as wildcards. With type 'aufx' and maker 'ord1' the order is
// subtype 'aaaa' first, then 'bbbb' version 3 ahead of version 1, although version 1 was
// registered earlier.
TEST(AudioComponentRegistry, FindsInOrderWithNamesDescriptionsAndVersions)
{
    // Registered out of order; found by type, subtype, manufacturer, then
    // newest version first.
    Register('aufx', 'bbbb', 'ord1', 1, UnitFactory, 0, "b v1");
    Register('aufx', 'aaaa', 'ord1', 1, UnitFactory, 0, "a v1");
    Register('aufx', 'bbbb', 'ord1', 3, UnitFactory, 0, "b v3");
    Register('aumx', 'aaaa', 'ord1', 1, UnitFactory, 0, "mixer");
    Register('aufx', 'aaaa', 'ord2', 1, UnitFactory, 0, "a other maker");
    // The flag keeps this entry out of wildcard searches. It turns up when type, subtype and
    // manufacturer are all given.
    Register('aufx', 'cccc', 'ord1', 1, UnitFactory, kAudioComponentFlag_FullDescriptionOnly, "hidden");

    EXPECT_EQ(FindAll({'aufx', 0, 'ord1', 0, 0}), (std::vector<std::string>{"a v1", "b v3", "b v1"}));
    // The three matches are "a v1", "mixer" and "a other maker", so the subtype alone selects
    // across types and makers.
    EXPECT_EQ(FindAll({0, 'aaaa', 0, 0, 0}).size(), 3u);
    EXPECT_EQ(FindAll({'aufx', 'cccc', 'ord1', 0, 0}), std::vector<std::string>{"hidden"});
    const AudioComponentDescription ord1{'aufx', 0, 'ord1', 0, 0};
    // The count is 4 where the search above returned 3 names, because counting includes the entry
    // that the wildcard search leaves out.
    EXPECT_EQ(AudioComponentCount(&ord1), 4u);
    const AudioComponentDescription byType{'aumx', 0, 0, 0, 0};
    // A lower bound, since other tests in the same process may have registered mixers too.
    EXPECT_GE(AudioComponentCount(&byType), 1u);
    // Without a description nothing matches, for the count as well as for the search.
    EXPECT_EQ(AudioComponentCount(nullptr), 0u);
    EXPECT_EQ(AudioComponentFindNext(nullptr, nullptr), nullptr);

    const AudioComponentDescription bDesc{'aufx', 'bbbb', 'ord1', 0, 0};
    // Two versions share this description. The newest comes first, so b is the version 3
    // component, and the checks below rely on that.
    AudioComponent b = AudioComponentFindNext(nullptr, &bDesc);
    UInt32 version = 0;
    EXPECT_EQ(AudioComponentGetVersion(b, &version), 0);
    EXPECT_EQ(version, 3u);
    AudioComponentDescription desc{};
    EXPECT_EQ(AudioComponentGetDescription(b, &desc), 0);
    EXPECT_EQ(desc.componentSubType, UInt32('bbbb'));
    // Both the component and the output pointer are required, and a missing one gives -50.
    EXPECT_EQ(AudioComponentGetVersion(nullptr, &version), -50);
    EXPECT_EQ(AudioComponentGetVersion(b, nullptr), -50);

    // An instance handle answers for its component.
    AudioComponentInstance instance = Open(b);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(AudioComponentInstanceGetComponent(instance), b);
    // The component functions accept an instance handle cast to the component type and answer for
    // the component it was opened from.
    EXPECT_EQ(AudioComponentGetDescription(reinterpret_cast<AudioComponent>(instance), &desc), 0);
    EXPECT_EQ(desc.componentManufacturer, UInt32('ord1'));
    EXPECT_EQ(NameOf(reinterpret_cast<AudioComponent>(instance)), "b v3");
    EXPECT_EQ(AudioComponentInstanceDispose(instance), 0);
}

// The identity of a component is its type, subtype, manufacturer and version together. The same
// four are refused the second time, while version 8 next to version 7 is a new entry, so the count
// ends at 2.
TEST(AudioComponentRegistry, RegistrationRules)
{
    EXPECT_NE(Register('aufx', 'dupl', 'tst1', 7, UnitFactory), nullptr);
    EXPECT_EQ(Register('aufx', 'dupl', 'tst1', 7, UnitFactory), nullptr);
    EXPECT_NE(Register('aufx', 'dupl', 'tst1', 8, UnitFactory), nullptr);
    const AudioComponentDescription desc{'aufx', 'dupl', 'tst1', 0, 0};
    EXPECT_EQ(AudioComponentCount(&desc), 2u);

    PlStringRef name = Name("x");
    // A description, a name and a factory are all mandatory. Each of the three calls leaves out
    // one of them.
    EXPECT_EQ(AudioComponentRegister(nullptr, name, 1, UnitFactory), nullptr);
    EXPECT_EQ(AudioComponentRegister(&desc, nullptr, 1, UnitFactory), nullptr);
    EXPECT_EQ(AudioComponentRegister(&desc, name, 1, nullptr), nullptr);

    // The registry keeps its own reference to the name.
    const PlIndex before = PlGetRetainCount(name);
    // Version 1 is still free for this description, as 7 and 8 were taken above, so the call is
    // not refused as a duplicate. The count before it was read after the refused calls, so the
    // difference of one belongs to this registration.
    AudioComponent c = AudioComponentRegister(&desc, name, 1, UnitFactory);
    EXPECT_EQ(PlGetRetainCount(name), before + 1);
    PlStringRef copied = nullptr;
    EXPECT_EQ(AudioComponentCopyName(c, &copied), 0);
    // The copy is the very same string object with one more reference, not a new string with equal
    // text.
    EXPECT_EQ(copied, name);
    // Two references are given back, the one from the copy call and the one from creating the
    // name. The registry's own reference stays.
    PlRelease(copied);
    PlRelease(name);
}

// Follows an instance from opening to disposal and then shows that its handle is dead, by
// comparing the number of live fake objects before and after.
TEST(AudioComponentRegistry, InstancesOpenAndClose)
{
    AudioComponent unit = Register('aufx', 'inst', 'tst2', 1, UnitFactory);
    // A non-null start value makes it visible whether a call wrote to the output.
    AudioComponentInstance out = reinterpret_cast<AudioComponentInstance>(1);
    EXPECT_EQ(AudioComponentInstanceNew(unit, nullptr), -50);

    // Later counts are compared with this value and not with zero, because objects from elsewhere
    // in the process may still be alive.
    const int live = gLiveObjects;
    ASSERT_EQ(AudioComponentInstanceNew(unit, &out), 0);
    EXPECT_EQ(gLiveObjects, live + 1);
    EXPECT_TRUE(IsRegistryHandle(out));
    EXPECT_TRUE(AudioComponentInstanceCanDo(out, kAudioUnitRenderSelect));
    // The fake unit offers no method for selector 99, so the answer is no, while the render
    // selector above is offered.
    EXPECT_FALSE(AudioComponentInstanceCanDo(out, 99));
    EXPECT_EQ(AudioComponentInstanceDispose(out), 0);
    EXPECT_EQ(gLiveObjects, live);

    // A disposed instance is refused everywhere.
    EXPECT_EQ(AudioComponentInstanceDispose(out), -50);
    EXPECT_EQ(AudioComponentInstanceGetComponent(out), nullptr);
    EXPECT_FALSE(AudioComponentInstanceCanDo(out, kAudioUnitRenderSelect));
    AudioComponentDescription desc{};
    EXPECT_EQ(AudioComponentGetDescription(reinterpret_cast<AudioComponent>(out), &desc), -50);

    // Set to a non-null value again, so that the null check below proves that a failed open clears
    // the output.
    out = reinterpret_cast<AudioComponentInstance>(1);
    // A factory that delivers no object makes opening fail with -1. Registration itself does not
    // call for an object, so it succeeds.
    AudioComponent nothing = Register('aufx', 'null', 'tst2', 1, NullFactory);
    EXPECT_EQ(AudioComponentInstanceNew(nothing, &out), -1);
    EXPECT_EQ(out, nullptr);

    // The factory is the one that opens well under 'aufx'. Here the type 'abcd' makes opening
    // answer -4, and the object count shows that nothing is left behind.
    AudioComponent other = Register('abcd', 'type', 'tst2', 1, UnitFactory);
    EXPECT_EQ(AudioComponentInstanceNew(other, &out), -4);
    EXPECT_EQ(gLiveObjects, live);
}

// An exception thrown while an instance is being made must not reach the caller of the C function.
// It is turned into a status that depends on what was thrown, and the output handle is cleared.
TEST(AudioComponentRegistry, ThrowingOpenGivesLadderStatus)
{
    AudioComponent unit = Register('aufx', 'thrw', 'tst3', 1, UnitFactory);
    struct Case {
        Throw what;
        OSStatus status;
    };
    // Pairs each kind of exception with its status. A thrown OvX gives 'fail' and an exception of
    // unknown type gives -1, for example.
    const Case cases[] = {
        {Throw::OvX, 'fail'}, {Throw::Memory, -108}, {Throw::Int32, -10875}, {Throw::Int16, -50},
        {Throw::Unknown, -1},  {Throw::InPostConstructor, -10868},
    };
    const int live = gLiveObjects;
    for (const Case& c : cases) {
        // The fake reads this global while it is constructed, so it has to be set before the open
        // call.
        gThrowOnConstruct = c.what;
        AudioComponentInstance out = reinterpret_cast<AudioComponentInstance>(1);
        EXPECT_EQ(AudioComponentInstanceNew(unit, &out), c.status);
        EXPECT_EQ(out, nullptr);
    }
    // Must be put back before anything else is opened, otherwise the open below and those in later
    // tests would throw as well.
    gThrowOnConstruct = Throw::Nothing;
    // The records were freed (the sanitizer build checks for leaks) and no
    // object is left behind; the component still opens.
    EXPECT_EQ(gLiveObjects, live);
    AudioComponentInstance ok = Open(unit);
    EXPECT_NE(ok, nullptr);
    AudioComponentInstanceDispose(ok);
}

// A component removed while an instance is open leaves the searches at once, but its record lives
// on until that instance is disposed.
TEST(AudioComponentRegistry, ZombieLeavesWithItsLastInstance)
{
    AudioComponent c = Register('aufx', 'zomb', 'tst4', 1, UnitFactory);
    AudioComponentInstance instance = Open(c);
    // The manager works on the internal component object, so the public handle is resolved to it
    // first.
    auto* component = APComponentOrInstance::Resolve(c)->GetComponent();
    AudioComponentPluginMgr& mgr = GetAudioComponentPluginMgr();
    // Without force the removal is refused with -3001 because an instance is open. With force it
    // succeeds on the same component.
    EXPECT_EQ(mgr.RemoveComponent(component, false), -3001);
    EXPECT_EQ(mgr.RemoveComponent(component, true), 0);
    const AudioComponentDescription desc{'aufx', 'zomb', 'tst4', 0, 0};
    EXPECT_EQ(AudioComponentFindNext(nullptr, &desc), nullptr);
    AudioComponentInstance second = nullptr;
    // The handle c is still known at this point, but a removed component opens no further
    // instances and answers -1.
    EXPECT_EQ(AudioComponentInstanceNew(c, &second), -1);
    // Disposing the last instance frees the component. After that c is an unknown handle, and
    // asking for its version gives -50.
    EXPECT_EQ(AudioComponentInstanceDispose(instance), 0);
    UInt32 version = 0;
    EXPECT_EQ(AudioComponentGetVersion(c, &version), -50);
}

// Checks that each public unit function arrives at the method for its selector, with its arguments
// in the right places. The fake methods answer 100 plus the selector, so a wrong route shows in
// the status as well as in the record.
TEST(AudioComponentCalls, UnitCallsReachTheirMethods)
{
    AudioComponent c = Register('auou', 'call', 'tst5', 1, UnitFactory);
    AudioUnit u = Open(c);
    ASSERT_NE(u, nullptr);
    UInt32 size = 0;
    Boolean writable = 0;
    AudioUnitParameterValue value = 0;
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    AudioBufferList list{};
    AudioUnitParameterEvent event{};
    // Made-up addresses that are easy to recognise in the record. No function lives there, so they
    // are good for comparing and not for calling.
    auto listener = reinterpret_cast<AudioUnitPropertyListenerProc>(0x1234);
    auto notify = reinterpret_cast<AURenderCallback>(0x5678);
    void* user = reinterpret_cast<void*>(0x9abc);
    // One row holds a call, the selector it must reach and the first two arguments the method must
    // see. Arguments a selector does not have are recorded as 0.
    struct Case {
        const char* name;
        std::function<OSStatus()> call;
        int selector;
        uintptr_t arg0;
        uintptr_t arg1;
    };
    // For GetPropertyInfo with property 77 and scope 1, the row expects status 103, selector 3 and
    // the arguments 77 and 1. Removing a listener has two selectors, 11 without user data and 18
    // with it, so the two calls must not be mixed up.
    const Case cases[] = {
        {"Initialize", [&] { return AudioUnitInitialize(u); }, 1, 0, 0},
        {"Uninitialize", [&] { return AudioUnitUninitialize(u); }, 2, 0, 0},
        {"GetPropertyInfo", [&] { return AudioUnitGetPropertyInfo(u, 77, 1, 2, &size, &writable); }, 3, 77, 1},
        {"GetProperty", [&] { return AudioUnitGetProperty(u, 78, 2, 3, &value, &size); }, 4, 78, 2},
        {"SetProperty", [&] { return AudioUnitSetProperty(u, 79, 0, 4, &value, 4); }, 5, 79, 0},
        {"AddPropertyListener", [&] { return AudioUnitAddPropertyListener(u, 80, listener, user); }, 10, 80, 0x1234},
        {"RemovePropertyListener", [&] { return AudioUnitRemovePropertyListener(u, 81, listener); }, 11, 81, 0x1234},
        {"RemovePropertyListenerWithUserData",
         [&] { return AudioUnitRemovePropertyListenerWithUserData(u, 82, listener, user); }, 18, 82, 0x1234},
        {"AddRenderNotify", [&] { return AudioUnitAddRenderNotify(u, notify, user); }, 15, 0x5678, 0x9abc},
        {"RemoveRenderNotify", [&] { return AudioUnitRemoveRenderNotify(u, notify, user); }, 16, 0x5678, 0x9abc},
        {"GetParameter", [&] { return AudioUnitGetParameter(u, 5, 1, 0, &value); }, 6, 5, 1},
        {"SetParameter", [&] { return AudioUnitSetParameter(u, 6, 2, 0, 0.5f, 64); }, 7, 6, 2},
        {"ScheduleParameters", [&] { return AudioUnitScheduleParameters(u, &event, 3); }, 17,
         reinterpret_cast<uintptr_t>(&event), 3},
        {"Reset", [&] { return AudioUnitReset(u, 2, 9); }, 9, 2, 9},
        {"Render", [&] { return AudioUnitRender(u, &flags, &ts, 1, 512, &list); }, 14,
         reinterpret_cast<uintptr_t>(&flags), reinterpret_cast<uintptr_t>(&ts)},
        {"OutputUnitStart", [&] { return AudioOutputUnitStart(u); }, 513, 0, 0},
        {"OutputUnitStop", [&] { return AudioOutputUnitStop(u); }, 514, 0, 0},
        {"Selector20", [&] { return AudioUnitCallSelector20(u, &flags, &ts, 256, &list); }, 20,
         reinterpret_cast<uintptr_t>(&flags), reinterpret_cast<uintptr_t>(&ts)},
    };
    for (const Case& k : cases) {
        // Wiped before each call, so a call that reaches no method cannot pass on the record left
        // by the row before it.
        gLast = Record{};
        EXPECT_EQ(k.call(), 100 + k.selector) << k.name;
        EXPECT_EQ(gLast.selector, k.selector) << k.name;
        EXPECT_EQ(gLast.instance, u) << k.name;
        EXPECT_EQ(gLast.args[0], k.arg0) << k.name;
        EXPECT_EQ(gLast.args[1], k.arg1) << k.name;
    }
    // Reads the record of the last row, where 256 was passed as the frame count. A row added after
    // Selector20 would break this check.
    EXPECT_EQ(gLast.args[2], 256u);
    // The lambdas use u by reference, so the unit stays open until the table has been run.
    AudioComponentInstanceDispose(u);
}

// The same check for codecs. Selector numbers are counted separately from those of units: 1 is
// GetPropertyInfo here but Initialize for a unit, so the type of the component decides what a
// number means.
TEST(AudioComponentCalls, CodecCallsReachTheirMethods)
{
    AudioComponent c = Register('aenc', 'call', 'tst6', 1, CodecFactory);
    AudioCodec codec = Open(c);
    ASSERT_NE(codec, nullptr);
    UInt32 size = 0, packets = 0, status = 0;
    Boolean writable = 0;
    AudioStreamBasicDescription in{}, out{};
    AudioStreamPacketDescription pd{};
    AudioBufferList list{};
    char data[4];
    struct Case {
        const char* name;
        std::function<OSStatus()> call;
        int selector;
        uintptr_t arg0;
    };
    // The first argument is either a property code or the address of the first buffer passed in,
    // which is enough to catch swapped parameters.
    const Case cases[] = {
        {"GetPropertyInfo", [&] { return AudioCodecGetPropertyInfo(codec, 'ifmt', &size, &writable); }, 1, 'ifmt'},
        {"GetProperty", [&] { return AudioCodecGetProperty(codec, 'ofmt', &size, data); }, 2, 'ofmt'},
        {"SetProperty", [&] { return AudioCodecSetProperty(codec, 'kuki', 4, data); }, 3, 'kuki'},
        {"Initialize", [&] { return AudioCodecInitialize(codec, &in, &out, data, 4); }, 4,
         reinterpret_cast<uintptr_t>(&in)},
        {"Uninitialize", [&] { return AudioCodecUninitialize(codec); }, 5, 0},
        {"AppendInputData", [&] { return AudioCodecAppendInputData(codec, data, &size, &packets, &pd); }, 6,
         reinterpret_cast<uintptr_t>(data)},
        {"ProduceOutputPackets",
         [&] { return AudioCodecProduceOutputPackets(codec, data, &size, &packets, &pd, &status); }, 7,
         reinterpret_cast<uintptr_t>(data)},
        {"Reset", [&] { return AudioCodecReset(codec); }, 8, 0},
        {"AppendInputBufferList", [&] { return AudioCodecAppendInputBufferList(codec, &list, &packets, &pd, &size); },
         9, reinterpret_cast<uintptr_t>(&list)},
        {"ProduceOutputBufferList",
         [&] { return AudioCodecProduceOutputBufferList(codec, &list, &packets, &pd, &status); }, 10,
         reinterpret_cast<uintptr_t>(&list)},
    };
    for (const Case& k : cases) {
        // Cleared for the same reason as in the unit test, to keep an earlier record from standing
        // in for a missing one.
        gLast = Record{};
        EXPECT_EQ(k.call(), 100 + k.selector) << k.name;
        EXPECT_EQ(gLast.selector, k.selector) << k.name;
        EXPECT_EQ(gLast.instance, codec) << k.name;
        EXPECT_EQ(gLast.args[0], k.arg0) << k.name;
    }
    AudioComponentInstanceDispose(codec);
}

// Collects the ways a call can be turned down: a null or disposed handle, a component of the wrong
// kind, and a component that lacks the method.
TEST(AudioComponentCalls, RefusalsAndMissingMethods)
{
    AudioCodec codec = Open(Register('adec', 'sprs', 'tst7', 1, SparseCodecFactory));
    AudioCodec empty = Open(Register('adec', 'empt', 'tst7', 1, EmptyCodecFactory));
    AudioUnit sparseUnit = Open(Register('aufx', 'sprs', 'tst7', 1, SparseUnitFactory));
    AudioUnit unit = Open(Register('aufx', 'full', 'tst7', 1, UnitFactory));
    ASSERT_NE(codec, nullptr);
    ASSERT_NE(sparseUnit, nullptr);
    ASSERT_NE(unit, nullptr);
    // Opened and disposed straight away to get a handle that was once valid.
    AudioComponentInstance disposed = Open(Register('aufx', 'gone', 'tst7', 1, UnitFactory));
    AudioComponentInstanceDispose(disposed);
    // A value the registry did not give out is taken for a handle of the older architecture. As
    // that architecture is not present, calls on it do nothing and answer 0.
    AudioComponentInstance legacy = reinterpret_cast<AudioComponentInstance>(0x1234);
    UInt32 size = 4;
    // Passed as the output of calls that must fail, so that a stray write would change the
    // pattern.
    UInt32 untouched = 0xDEADBEEF;
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    struct Case {
        const char* name;
        std::function<OSStatus()> call;
        OSStatus status;
    };
    // Null and disposed handles give -50 and a missing method gives -4. The wrong kind of
    // component is not treated alike in both directions: a unit call on a codec gives -3000, but a
    // codec call on a unit gives -4.
    const Case cases[] = {
        {"null unit", [] { return AudioUnitInitialize(nullptr); }, -50},
        {"null codec", [] { return AudioCodecReset(nullptr); }, -50},
        {"render on a codec", [&] { return AudioUnitRender(codec, &flags, &ts, 0, 1, nullptr); }, -3000},
        {"start on a codec", [&] { return AudioOutputUnitStart(codec); }, -3000},
        {"render missing", [&] { return AudioUnitRender(sparseUnit, &flags, &ts, 0, 1, nullptr); }, -4},
        {"start on an effect without it", [&] { return AudioOutputUnitStart(sparseUnit); }, -4},
        {"codec reset missing", [&] { return AudioCodecReset(codec); }, -4},
        {"codec call on a unit", [&] { return AudioCodecReset(unit); }, -4},
        {"codec property info missing", [&] { return AudioCodecGetPropertyInfo(codec, 'ifmt', &size, nullptr); }, -4},
        {"codec property missing", [&] { return AudioCodecGetProperty(empty, 'ifmt', &size, &untouched); }, -4},
        {"disposed unit", [&] { return AudioUnitInitialize(disposed); }, -50},
        {"disposed codec", [&] { return AudioCodecGetProperty(disposed, 'ifmt', &size, &untouched); }, -50},
        {"disposed selector 20", [&] { return AudioUnitCallSelector20(disposed, &flags, &ts, 1, nullptr); }, -50},
        {"legacy handle, legacy absent", [&] { return AudioCodecReset(legacy); }, 0},
        {"legacy unit call", [&] { return AudioUnitReset(legacy, 0, 0); }, 0},
        {"legacy selector 20", [&] { return AudioUnitCallSelector20(legacy, &flags, &ts, 1, nullptr); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.status) << c.name;
    // Has to come before the next call, which passes the same variable to a method that exists and
    // may write to it.
    EXPECT_EQ(untouched, 0xDEADBEEFu);
    // The sparse codec does have this method, and 102 is 100 plus selector 2. It shows that the
    // refusals above come from the missing methods and not from the codec as a whole.
    EXPECT_EQ(AudioCodecGetProperty(codec, 'ifmt', &size, &untouched), 102);
    AudioComponentInstanceDispose(codec);
    AudioComponentInstanceDispose(empty);
    AudioComponentInstanceDispose(sparseUnit);
    AudioComponentInstanceDispose(unit);
}

// A handle unknown to the registry gets harmless answers when the older architecture is absent.
// Success there does not mean that anything was done.
TEST(AudioComponentCalls, LegacyHandlesGetNeutralAnswers)
{
    AudioComponent legacy = reinterpret_cast<AudioComponent>(0x4321);
    AudioComponentDescription desc{1, 2, 3, 4, 5};
    EXPECT_EQ(AudioComponentGetDescription(legacy, &desc), 0);
    EXPECT_EQ(NameOf(legacy), "");
    AudioComponentInstance out = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(legacy, &out), 0);
    // Opening reports 0 and still yields no instance, so callers have to check the handle as well
    // as the status.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(AudioComponentInstanceDispose(reinterpret_cast<AudioComponentInstance>(legacy)), 0);
    EXPECT_FALSE(AudioComponentInstanceCanDo(reinterpret_cast<AudioComponentInstance>(legacy), 1));
    // Null is not taken for a handle of the older architecture and stays an error.
    EXPECT_EQ(AudioComponentInstanceDispose(nullptr), -50);
    // The older architecture's core is not in this process: nothing was
    // loaded for it.
    EXPECT_FALSE(LegacyServicesAvailable());
    EXPECT_EQ(GetModuleHandleA("VidmoraAudioSupport.vmx"), nullptr);
}

// Calls the old style entry point directly, where one parameter block carries the selector and its
// arguments.
TEST(ComponentBase, LegacyEntryAnswers)
{
    struct Case {
        SInt16 what;
        uintptr_t asked;
        OSStatus status;
    };
    // The selector asked about travels as an unsigned 16-bit number, so -2 is stored as 0xFFFE and
    // must be read back as -2 to be recognised. Selector 5 is not offered and gives 0, while the
    // unknown request 7 gives the error 0x80008002.
    const Case cases[] = {
        {kLegacyCanDoSelect, static_cast<UInt16>(-2), 1}, {kLegacyCanDoSelect, static_cast<UInt16>(-4), 1},
        {kLegacyCanDoSelect, 5, 0}, {7, 0, static_cast<OSStatus>(0x80008002u)}, {kLegacyVersionSelect, 0, 1},
    };
    // Lives on the stack, so the close request, which deletes its object, must not appear in the
    // table above.
    Object object(nullptr);
    for (const Case& c : cases) {
        LegacyParamBlock block;
        block.mWhat = c.what;
        block.mParamSize = 4;
        block.mParams[0] = c.asked;
        EXPECT_EQ(ComponentBase::ComponentEntryDispatch(&block, &object), c.status) << c.what;
    }
    LegacyParamBlock close;
    close.mWhat = kLegacyCloseSelect;
    // Read before the new object is made. The count returning to this value proves that the close
    // request deleted it.
    const int live = gLiveObjects;
    EXPECT_EQ(ComponentBase::ComponentEntryDispatch(&close, new Object(nullptr)), 0);
    EXPECT_EQ(gLiveObjects, live);
    // With no object to close the request is refused with -50.
    EXPECT_EQ(ComponentBase::ComponentEntryDispatch(&close, nullptr), -50);
    LegacyParamBlock canDo;
    canDo.mWhat = kLegacyCanDoSelect;
    canDo.mParams[0] = 0xFFFD;
    // Returns the selector being asked about, here 0xFFFD, when the block is a can-do request. For
    // another request, such as close, the result is 0.
    EXPECT_EQ(ComponentBase::CanDoSelector(&canDo), 0xFFFDu);
    EXPECT_EQ(ComponentBase::CanDoSelector(&close), 0u);
}

// Each of these runs in a process of its own, where the plug-in manager is
// made fresh.
class FreshProcess : public ::testing::Test {
protected:
    // In this style the child starts the test program anew and runs up to the death test. A plain
    // fork would inherit the registry and counters the parent has already used.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Shows that built-in components are registered on demand, by the type a search asks for. Returns
// false at the first expectation that fails.
bool BuiltInRegistrationFollowsTheSearchedType()
{
    // The registrars have to be in place before the first search, since that search is what runs
    // them.
    SetBuiltInAudioUnitRegistrar(CountUnitRegistration);
    SetBuiltInCodecRegistrar(CountCodecRegistration);
    const AudioComponentDescription effects{'aufx', 0, 0, 0, 0};
    // The search is the first operand, so it has run before the counters are read. Looking for
    // effects must have run the unit registrar once and the codec registrar not at all.
    if (AudioComponentFindNext(nullptr, &effects) == nullptr || gUnitRegistrations != 1 || gCodecRegistrations != 0)
        return false;
    // An empty description matches any type, so codecs are needed now too. The total is 2, one
    // entry from each registrar, and the unit counter still at 1 shows that its registrar was not
    // run again.
    const AudioComponentDescription any{};
    return AudioComponentCount(&any) == 2 && gUnitRegistrations == 1 && gCodecRegistrations == 1;
}

// With the environment variable set, a search for any type would still need both registrars, yet
// neither may run. The component the caller registers itself remains the single result.
bool NoPlugInsEnvironmentKeepsOnlyCallerComponents()
{
    ::setenv("OvNoAudioComponentPlugIns", "", 1);
    SetBuiltInAudioUnitRegistrar(CountUnitRegistration);
    SetBuiltInCodecRegistrar(CountCodecRegistration);
    Register('aufx', 'mine', 'tst8', 1, UnitFactory, 0, "mine");
    const AudioComponentDescription any{};
    return FindAll(any) == std::vector<std::string>{"mine"} && gUnitRegistrations == 0 && gCodecRegistrations == 0;
}

TEST_F(FreshProcess, BuiltInRegistrationFollowsTheSearchedType)
{
    // The function runs in the child, and its result comes back as the exit code, 0 for true. The
    // parent's registry and counters are not touched.
    EXPECT_EXIT(std::exit(BuiltInRegistrationFollowsTheSearchedType() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, NoPlugInsEnvironmentKeepsOnlyCallerComponents)
{
    // The child also keeps the change to the environment away from the tests that follow in the
    // parent.
    EXPECT_EXIT(std::exit(NoPlugInsEnvironmentKeepsOnlyCallerComponents() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
