// The parameter change notification through a registered fake unit that
// answers properties 4 (parameter information) and 45 (dependents).
#include "DspTestSupport.h"

#include <Pellan/PlBase.h>
#include <Pellan/PlString.h>
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnitProperties.h>

#include "AudioUnits/DspAlgorithms/ParameterChangeNotification.h"

namespace {

// What the fake unit answers, and what it was asked.
struct FakeUnitScript {
    OSStatus infoStatus = 0;
    AudioUnitParameterInfo info{};
    std::vector<DependentParameter> dependents;
    int parameterInfoReads = 0;
    int dependentSizeQueries = 0;
    int dependentReads = 0;
    UInt32 lastDependentReadSize = 0;
};
FakeUnitScript gScript;

struct FakeUnit {
    AudioComponentPlugInInterface plugIn;
};

OSStatus Open(void*, AudioComponentInstance) { return 0; }
OSStatus Close(void* self)
{
    delete static_cast<FakeUnit*>(self);
    return 0;
}

OSStatus GetPropertyInfo(void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, UInt32* size,
                         Boolean* writable)
{
    if (id != 45)
        return -10879;
    ++gScript.dependentSizeQueries;
    if (size != nullptr)
        *size = UInt32(gScript.dependents.size() * sizeof(DependentParameter));
    if (writable != nullptr)
        *writable = false;
    return 0;
}

OSStatus GetProperty(void*, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, void* data, UInt32* size)
{
    if (id == 4) {
        ++gScript.parameterInfoReads;
        if (gScript.infoStatus != 0)
            return gScript.infoStatus;
        if (*size < sizeof(AudioUnitParameterInfo))
            return -50;
        std::memcpy(data, &gScript.info, sizeof(AudioUnitParameterInfo));
        return 0;
    }
    if (id == 45) {
        ++gScript.dependentReads;
        gScript.lastDependentReadSize = *size;
        std::memcpy(data, gScript.dependents.data(), std::min<size_t>(*size, gScript.dependents.size() * 8));
        return 0;
    }
    return -10879;
}

AudioComponentMethod Lookup(SInt16 selector)
{
    switch (selector) {
    case kAudioUnitGetPropertyInfoSelect:
        return reinterpret_cast<AudioComponentMethod>(&GetPropertyInfo);
    case kAudioUnitGetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(&GetProperty);
    default:
        return nullptr;
    }
}

AudioComponentPlugInInterface* Factory(const AudioComponentDescription*)
{
    auto* unit = new FakeUnit;
    unit->plugIn = {Open, Close, Lookup, nullptr};
    return &unit->plugIn;
}

class ParameterNotification : public testing::Test {
protected:
    void SetUp() override
    {
        gScript = FakeUnitScript{};
        AudioComponentDescription desc = {TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('p', 'n', 'f', 'k'),
                                          TVX_FOURCC('t', 'v', 'x', 't'), 0, 0};
        AudioComponent component = AudioComponentFindNext(nullptr, &desc);
        if (component == nullptr)
            component = AudioComponentRegister(&desc, __PlStringMakeConstantString("fake unit"), 1, Factory);
        ASSERT_NE(component, nullptr);
        ASSERT_EQ(AudioComponentInstanceNew(component, &mUnit), 0);
    }
    void TearDown() override
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
    }
    int32_t Notify(uint32_t id)
    {
        const UnitParameterAddress address = {mUnit, id, 0, 0};
        const float value = 0.5f;
        return NotifyParameterChange(&GetParameterListenerRegistry(), nullptr, nullptr, &address, &value);
    }
    AudioUnit mUnit = nullptr;
};

TEST_F(ParameterNotification, AnyParameterQueriesNothing)
{
    EXPECT_EQ(Notify(kAnyParameterID), 0);
    EXPECT_EQ(gScript.parameterInfoReads, 0);
}

TEST_F(ParameterNotification, ReturnsTheStatusOfTheInformationRead)
{
    gScript.infoStatus = -10878;
    EXPECT_EQ(Notify(3), -10878);
    EXPECT_EQ(gScript.parameterInfoReads, 1);
    EXPECT_EQ(gScript.dependentSizeQueries, 0);
}

TEST_F(ParameterNotification, FetchesDependentsOfMetaParametersOnly)
{
    gScript.info.flags = 0;
    EXPECT_EQ(Notify(1), 0);
    EXPECT_EQ(gScript.dependentSizeQueries, 0);
    gScript.info.flags = 0x20000000u;
    gScript.dependents = {{0, 1}, {0, 2}, {1, 7}};
    EXPECT_EQ(Notify(1), 0);
    EXPECT_EQ(gScript.dependentSizeQueries, 1);
    EXPECT_EQ(gScript.dependentReads, 1);
    EXPECT_EQ(gScript.lastDependentReadSize, 24u);
    const UnitParameterAddress address = {mUnit, 1, 0, 0};
    ParameterInfoWithDependents info;
    EXPECT_EQ(GetParameterInfoWithDependents(&address, info, true), 0);
    EXPECT_TRUE(info.dependentsFetched);
    ASSERT_EQ(info.dependents.size(), 3u);
    EXPECT_EQ(info.dependents[2].scope, 1u);
    EXPECT_EQ(info.dependents[2].parameterID, 7u);
}

TEST_F(ParameterNotification, ReleasesTheStringsWhenTheCallerOwnsThem)
{
    PlStringRef name = PlStringCreateWithCString(nullptr, "name", kPlStringEncodingUTF8);
    PlStringRef unitName = PlStringCreateWithCString(nullptr, "units", kPlStringEncodingUTF8);
    PlRetain(name);
    PlRetain(unitName);
    gScript.info.cfNameString = name;
    gScript.info.unitName = unitName;
    gScript.info.unit = 26;
    gScript.info.flags = 0x08000000u; // strings present, not handed over
    EXPECT_EQ(Notify(2), 0);
    EXPECT_EQ(PlGetRetainCount(name), 2);
    EXPECT_EQ(PlGetRetainCount(unitName), 2);
    gScript.info.flags = 0x10u | 0x08000000u;
    EXPECT_EQ(Notify(2), 0);
    EXPECT_EQ(PlGetRetainCount(name), 1);
    EXPECT_EQ(PlGetRetainCount(unitName), 1);
    PlRelease(name);
    PlRelease(unitName);
}

} // namespace
