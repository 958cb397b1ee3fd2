#include "AudioUnits/Output/AUDeviceOutput.h"

#include <Pellan/PlString.h>

#include <new>

namespace {

PlStringRef VolumeName()
{
    static PlStringRef name = PlStringCreateWithCString(nullptr, "Volume", kPlStringEncodingUTF8);
    return name;
}

} // namespace

OSStatus AUDeviceEngineCall(const std::function<void()>& fn)
{
    try {
        fn();
        return 0;
    } catch (const OvException& e) {
        return e.Status();
    } catch (const OvXException& e) {
        return e.Status();
    } catch (const std::bad_alloc&) {
        return -108;
    } catch (OSStatus status) {
        return status;
    } catch (...) {
        return -1;
    }
}

OSStatus AUOutputVolumeParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global || id != kAUOutputParam_Volume)
        return kStatusInvalidParameter;
    std::memset(&info, 0, sizeof(info));
    info.cfNameString = VolumeName();
    std::strncpy(info.name, "Volume", sizeof(info.name) - 1);
    info.unit = 14;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    info.defaultValue = 1.0f;
    info.flags = 0xC8000000u;
    return 0;
}
