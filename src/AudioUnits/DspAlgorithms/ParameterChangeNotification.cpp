#include "AudioUnits/DspAlgorithms/ParameterChangeNotification.h"

#include <Pellan/PlBase.h>
#include <Tonivex/AudioUnitProperties.h>

namespace {

constexpr uint32_t kPropertyParameterInfo = 4;
constexpr uint32_t kPropertyDependentParameters = 45;
constexpr uint32_t kCustomUnit = 26;
constexpr uint32_t kFlagCallerReleasesStrings = 0x10;
constexpr uint32_t kFlagHasName = 0x08000000u;
constexpr uint32_t kFlagMetaOfUnit = 0x10000000u;
constexpr uint32_t kFlagMetaOfElement = 0x20000000u;

bool Matches(const UnitParameterAddress& listened, const UnitParameterAddress& changed)
{
    return listened.unit == changed.unit &&
           (listened.parameterID == kAnyParameterID || listened.parameterID == changed.parameterID) &&
           listened.scope == changed.scope && listened.element == changed.element;
}

} // namespace

ParameterListenerRegistry& GetParameterListenerRegistry()
{
    static ParameterListenerRegistry sRegistry;
    return sRegistry;
}

int32_t GetParameterInfoWithDependents(const UnitParameterAddress* parameter, ParameterInfoWithDependents& info,
                                       bool fetchDependents)
{
    AudioUnitParameterInfo record{};
    UInt32 size = sizeof(record);
    const OSStatus status = AudioUnitGetProperty(parameter->unit, kPropertyParameterInfo, parameter->scope,
                                                 parameter->parameterID, &record, &size);
    if (status != 0)
        return status;
    info.unit = record.unit;
    info.minimum = record.minValue;
    info.maximum = record.maxValue;
    info.flags = record.flags;
    info.dependentsFetched = false;
    if ((record.flags & kFlagCallerReleasesStrings) != 0) {
        if ((record.flags & kFlagHasName) != 0 && record.cfNameString != nullptr)
            PlRelease(record.cfNameString);
        if (record.unit == kCustomUnit && record.unitName != nullptr)
            PlRelease(record.unitName);
    }
    if ((record.flags & (kFlagMetaOfUnit | kFlagMetaOfElement)) != 0 && fetchDependents && !info.dependentsFetched) {
        UInt32 listSize = 0;
        Boolean writable = false;
        const OSStatus infoStatus = AudioUnitGetPropertyInfo(parameter->unit, kPropertyDependentParameters,
                                                             parameter->scope, parameter->parameterID, &listSize,
                                                             &writable);
        info.dependentsFetched = true;
        if (infoStatus == 0) {
            info.dependents.assign(listSize / sizeof(DependentParameter), DependentParameter{0, 0});
            UInt32 readSize = UInt32(info.dependents.size() * sizeof(DependentParameter));
            if (AudioUnitGetProperty(parameter->unit, kPropertyDependentParameters, parameter->scope,
                                     parameter->parameterID, info.dependents.data(), &readSize) != 0)
                info.dependents.clear();
        }
    }
    return 0;
}

int32_t NotifyParameterChange(ParameterListenerRegistry* registry, void* sendingListener, void* sendingObject,
                              const UnitParameterAddress* parameter, const float* value)
{
    if (registry == nullptr || parameter == nullptr)
        return -50;
    const bool took = registry->mMutex.Lock();
    registry->mChanged = false;
    for (const ParameterListener& listener : registry->mListeners)
        if (listener.proc != nullptr && listener.listenerObject != sendingListener &&
            Matches(listener.parameter, *parameter) && value != nullptr)
            listener.proc(listener.listenerObject, sendingObject, parameter, *value);
    int32_t result = 0;
    if (parameter->parameterID != kAnyParameterID) {
        ParameterInfoWithDependents info;
        result = GetParameterInfoWithDependents(parameter, info, true);
    }
    if (took)
        registry->mMutex.Unlock();
    return result;
}
