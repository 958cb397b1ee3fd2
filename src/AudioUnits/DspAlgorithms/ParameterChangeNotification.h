// The notification a hosting unit runs after it has set a parameter of a unit
// it hosts: the listeners registered for that parameter are looked up (the
// system registers none), and the parameter's information, with its
// dependent parameters when it is a meta parameter, is read back from the
// unit. The result is the status of that read.
#pragma once

#include <Tonivex/AudioUnit.h>

#include <cstdint>
#include <vector>

#include "Utility/OvMutex.h"

// One parameter of one unit; parameterID 0xFFFFFFFF stands for any parameter.
struct UnitParameterAddress {
    AudioUnit unit;
    uint32_t parameterID;
    uint32_t scope;
    uint32_t element;
};

constexpr uint32_t kAnyParameterID = 0xFFFFFFFFu;

// One entry of unit property 45 (dependent parameters).
struct DependentParameter {
    uint32_t scope;
    uint32_t parameterID;
};

struct ParameterInfoWithDependents {
    uint32_t unit = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    uint32_t flags = 0;
    bool dependentsFetched = false;
    std::vector<DependentParameter> dependents;
};

// A listener of parameter-value events: called with its object, the object
// that sent the change, the parameter and its new value.
typedef void (*ParameterListenerProc)(void* listenerObject, void* sendingObject, const UnitParameterAddress* parameter,
                                      float value);
struct ParameterListener {
    ParameterListenerProc proc;
    void* listenerObject;
    UnitParameterAddress parameter;
};

// The process-wide registry of parameter listeners.
class ParameterListenerRegistry {
public:
    ParameterListenerRegistry() : mMutex("") {}
    std::vector<ParameterListener> mListeners; // in registration order
    OvMutex mMutex;
    bool mChanged = false;
};

// The registry, made on first use.
ParameterListenerRegistry& GetParameterListenerRegistry();

int32_t NotifyParameterChange(ParameterListenerRegistry* registry, void* sendingListener, void* sendingObject,
                              const UnitParameterAddress* parameter, const float* value);
int32_t GetParameterInfoWithDependents(const UnitParameterAddress* parameter, ParameterInfoWithDependents& info,
                                       bool fetchDependents);
