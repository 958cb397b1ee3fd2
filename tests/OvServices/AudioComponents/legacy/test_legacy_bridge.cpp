// The bridge with the older media architecture present: this test links a
// stand-in of its core library and of its audio-support library.
#include "../FakeComponents.h"
#include "FakeVidmoraAudioSupport.h"

#include "OvServices/AudioComponents/AudioComponentPlugin.h"
#include "Utility/LegacyComponentBridge.h"
#include "Utility/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace fake;

#include <windows.h>

// Drives the bridge through the AudioComponent, AudioUnit and AudioCodec calls and checks both
// their results and what the fake library recorded. The LegacyBridge cases load the procedure
// table first, then look components up or open an instance and call it; the module case works on
// the loader functions alone. The fake's counters and last block belong to the whole process and
// carry over from case to case, so a new check on them should not assume a fresh start.
extern "C" int FakeVidmoraCore();

namespace {

std::string NameOf(AudioComponent c)
{
    PlStringRef name = nullptr;
    // A failed call or a null name gets its own text, so it cannot be mistaken for a component
    // with an empty name.
    if (AudioComponentCopyName(c, &name) != 0 || name == nullptr)
        return "<none>";
    char text[128];
    PlStringGetCString(name, text, sizeof(text), kPlStringEncodingUTF8);
    PlRelease(name);
    return text;
}

AudioComponent Legacy(int index)
{
    return static_cast<AudioComponent>(FakeComponent(index));
}

// Only the instance calls load the procedure table; the look-ups answer
// neutrally until then. Each case starts as a process that has used a legacy
// instance.
class LegacyBridge : public ::testing::Test {
protected:
    void SetUp() override { LoadTavixProcAddresses(); }
};

} // namespace

TEST_F(LegacyBridge, ComponentsAreFoundAfterTheRegistry)
{
    // Besides the check, the call makes this program refer to the core library; a linker that
    // drops unreferenced libraries could otherwise leave no module for the next line to find.
    ASSERT_EQ(FakeVidmoraCore(), 1);
    ASSERT_NE(GetModuleHandleA("Vidmora.vms"), nullptr);
    // Same type, subtype and manufacturer as the fake's third component, which is thereby the
    // duplicate.
    Register('aufx', 'dupe', 'fake', 1, UnitFactory, 0, "Dupe in the registry");
    const AudioComponentDescription desc{'aufx', 0, 'fake', 0, 0};
    std::vector<std::string> names;
    std::vector<AudioComponent> found;
    for (AudioComponent c = AudioComponentFindNext(nullptr, &desc); c != nullptr; c = AudioComponentFindNext(c, &desc)) {
        names.push_back(NameOf(c));
        found.push_back(c);
    }
    // The legacy component with the registry's description is left out; the
    // one whose name length is wrong has an empty name.
    EXPECT_EQ(names, (std::vector<std::string>{"Dupe in the registry", "Legacy", ""}));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1], Legacy(0));
    EXPECT_EQ(AudioComponentCount(&desc), 3u);
    EXPECT_TRUE(LegacyServicesAvailable());

    AudioComponentDescription d{};
    EXPECT_EQ(AudioComponentGetDescription(Legacy(0), &d), 0);
    EXPECT_EQ(d.componentSubType, UInt32('lgsy'));
}

TEST_F(LegacyBridge, VersionsComeFromTheResourceFile)
{
    UInt32 version = 0;
    EXPECT_EQ(AudioComponentGetVersion(Legacy(0), &version), 0);
    EXPECT_EQ(version, 0x00020003u);
    version = 0;
    // This component has a resource file, but the record in it carries another subtype, so no
    // version is found.
    EXPECT_EQ(AudioComponentGetVersion(Legacy(1), &version), -192);
    EXPECT_EQ(version, 0u);
    // Every resource file opened was closed and the current one restored.
    EXPECT_EQ(FakeOpenResFiles(), 0);
    // File 1 had to be current for the first version to be found, and closing a file does not
    // change the current one, so 7 here takes another UseResFile by the bridge.
    EXPECT_EQ(FakeCurrentResFile(), 7);
}

TEST_F(LegacyBridge, InstanceCallsTravelAsParameterBlocks)
{
    AudioComponentInstance instance = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(Legacy(0), &instance), 0);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(AudioComponentInstanceCanDo(instance, 8));
    EXPECT_FALSE(AudioComponentInstanceCanDo(instance, 1));

    UInt32 size = 4;
    float data = 0;
    // paramSize counts four bytes per argument, pointers included, although a slot in the block is
    // a uintptr_t: five arguments give 20.
    struct Case {
        const char* name;
        std::function<OSStatus()> call;
        SInt16 what;
        UInt8 paramSize;
        std::vector<uintptr_t> params;
    };
    const float half = 0.5f;
    UInt32 halfBits = 0;
    // A float travels as its bit pattern, not as a converted number: 0.5 is 0x3F000000 in its
    // slot.
    std::memcpy(&halfBits, &half, 4);
    const Case cases[] = {
        {"codec reset", [&] { return AudioCodecReset(instance); }, 8, 0, {}},
        {"unit set parameter", [&] { return AudioUnitSetParameter(instance, 5, 1, 2, 0.5f, 64); }, 7, 20,
         {5, 1, 2, halfBits, 64}},
        {"unit get property", [&] { return AudioUnitGetProperty(instance, 8, 1, 0, &data, &size); }, 4, 20,
         {8, 1, 0, reinterpret_cast<uintptr_t>(&data), reinterpret_cast<uintptr_t>(&size)}},
        {"output start", [&] { return AudioOutputUnitStart(instance); }, 513, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 7000 + c.what) << c.name;
        // The pointer leads to the fake's single block, which the next call overwrites, so each
        // case is checked before the next runs.
        const LegacyBlock* block = FakeLastBlock();
        EXPECT_EQ(FakeLastInstance(), static_cast<void*>(instance)) << c.name;
        EXPECT_EQ(block->what, c.what) << c.name;
        EXPECT_EQ(block->paramSize, c.paramSize) << c.name;
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(block->params[i], c.params[i]) << c.name << " " << i;
    }

    // Internal selector 20 has no legacy path.
    EXPECT_EQ(AudioUnitCallSelector20(instance, nullptr, nullptr, 1, nullptr), 0);
    // Still the selector of output start, the last case above; a case added behind it changes this
    // number.
    EXPECT_EQ(FakeLastBlock()->what, 513);

    int object = 0;
    LegacySetComponentInstanceStorage(instance, &object);
    EXPECT_EQ(LegacyGetComponentInstanceStorage(instance), &object);

    Object legacyObject(instance);
    EXPECT_EQ(legacyObject.GetComponentDescription().componentSubType, UInt32('lgsy'));

    const int open = FakeOpenInstances();
    EXPECT_EQ(AudioComponentInstanceDispose(instance), 0);
    EXPECT_EQ(FakeOpenInstances(), open - 1);
}

TEST_F(LegacyBridge, StaleRegistryHandlesNeverReachTheLegacyServices)
{
    AudioComponentInstance gone = Open(Register('aufx', 'gone', 'tstl', 1, UnitFactory));
    ASSERT_NE(gone, nullptr);
    AudioComponentInstanceDispose(gone);
    // A copy, since FakeLastBlock returns the same address each time and a kept pointer would be
    // compared with itself.
    const LegacyBlock before = *FakeLastBlock();
    // A call that got through would return 7008 from the fake instead.
    EXPECT_EQ(AudioCodecReset(gone), -50);
    EXPECT_EQ(AudioUnitInitialize(gone), -50);
    EXPECT_EQ(AudioComponentInstanceDispose(gone), -50);
    EXPECT_EQ(std::memcmp(&before, FakeLastBlock(), sizeof(before)), 0);
}

TEST_F(LegacyBridge, LocalizedStringsComeFromTheLegacyLoader)
{
    PlStringRef key = PlStringCreateWithCString(nullptr, "AIFF", kPlStringEncodingUTF8);
    PlStringRef table = PlStringCreateWithCString(nullptr, "FileTypeNames", kPlStringEncodingUTF8);
    // The expected text differs from the key, so a fallback to the key itself would fail the
    // check.
    PlStringRef result = CopyLocalizedStringFromTable(key, table, GetLocalizationTables());
    char text[64];
    ASSERT_TRUE(PlStringGetCString(result, text, sizeof(text), kPlStringEncodingUTF8));
    EXPECT_STREQ(text, "AIFF (legacy)");
    PlRelease(result);
    PlRelease(key);
    PlRelease(table);
}

TEST(ModuleLoading, LoadLibraryAndGetProcAddress)
{
    HMODULE loaded = GetModuleHandleA("VidmoraAudioSupport.vmx");
    ASSERT_NE(loaded, nullptr);
    // The module is already in the process through linking, so this only adds a reference;
    // FreeLibrary below gives it back and the module stays.
    HMODULE again = LoadLibraryExA("VidmoraAudioSupport.vmx", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_EQ(again, loaded);
#if defined(_WIN32)
    // A Windows program calls an imported function through its own stub, so
    // the export is compared by what it returns.
    using LastBlockFn = decltype(&FakeLastBlock);
    auto exported = reinterpret_cast<LastBlockFn>(reinterpret_cast<void*>(GetProcAddress(again, "FakeLastBlock")));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported(), FakeLastBlock());
#else
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(again, "FakeLastBlock")), reinterpret_cast<void*>(&FakeLastBlock));
#endif
    EXPECT_EQ(GetProcAddress(again, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(GetModuleHandleA("VidmoraAudioSupport.vmx"), loaded);
    EXPECT_EQ(LoadLibraryExA("NoSuchModule.vmx", nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
