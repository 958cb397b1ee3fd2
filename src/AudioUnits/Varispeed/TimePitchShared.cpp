#include "AudioUnits/Varispeed/TimePitchShared.h"

#include "Utility/LocalizedStrings.h"

#include <cstring>

PlStringRef TPLocalizedName(const char* key)
{
    PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
    if (k == nullptr)
        return nullptr;
    PlStringRef bundle = PlStringCreateWithCString(nullptr, kAudioUnitComponentsBundleIdentifier,
                                                   kPlStringEncodingUTF8);
    PlStringRef table = PlStringCreateWithCString(nullptr, "AudioUnits", kPlStringEncodingUTF8);
    PlDictionaryRef tables = bundle != nullptr ? GetLocalizedStringTables(bundle) : nullptr;
    PlStringRef text = tables != nullptr && table != nullptr ? CopyLocalizedStringFromTable(k, table, tables, nullptr)
                                                             : nullptr;
    if (table != nullptr)
        PlRelease(table);
    if (bundle != nullptr)
        PlRelease(bundle);
    if (text == nullptr)
        return k;
    PlRelease(k);
    return text;
}

void TPFillParameterInfo(AudioUnitParameterInfo& info, PlStringRef name, UInt32 unit, Float32 minValue,
                         Float32 maxValue, Float32 defaultValue, UInt32 flags)
{
    std::memset(&info, 0, sizeof(info));
    info.cfNameString = name;
    if (name == nullptr || !PlStringGetCString(name, info.name, sizeof(info.name), kPlStringEncodingUTF8))
        info.name[0] = '\0';
    info.name[sizeof(info.name) - 1] = '\0';
    info.unit = unit;
    info.minValue = minValue;
    info.maxValue = maxValue;
    info.defaultValue = defaultValue;
    info.flags = flags;
}

UInt64 TPFramesFromDouble(Float64 x)
{
    constexpr Float64 kHigh = 9223372036854775808.0;
    if (!(x > 0.0))
        return 0;
    if (x < kHigh)
        return static_cast<UInt64>(static_cast<SInt64>(x));
    if (x >= 2.0 * kHigh)
        return ~UInt64(0);
    return static_cast<UInt64>(static_cast<SInt64>(x - kHigh)) + (UInt64(1) << 63);
}

void TPCommonProperties::UpdateOutputSize(Float64 rate)
{
    mOfflineOutputSize = TPFramesFromDouble(static_cast<Float64>(mOfflineInputSize) / rate);
}

bool TPCommonProperties::GetInfo(AudioUnitPropertyID id, UInt32& size, bool& writable, OSStatus& status) const
{
    status = 0;
    switch (id) {
    case kTPProperty_ViewLocation:
        size = 16;
        writable = false;
        return true;
    case kTPProperty_InputSamplesInOutput:
        size = sizeof(TPInputSamplesCallback);
        writable = true;
        return true;
    case kTPProperty_OfflineInputSize:
        size = 8;
        writable = true;
        return true;
    case kTPProperty_OfflineOutputSize:
    case kTPProperty_OfflineStartOffset:
        size = 8;
        writable = false;
        return true;
    case kTPProperty_OfflinePreflightRequirements:
        size = 4;
        writable = false;
        return true;
    default:
        return false;
    }
}

bool TPCommonProperties::Get(AudioUnitPropertyID id, void* data, OSStatus& status) const
{
    status = 0;
    switch (id) {
    case kTPProperty_ViewLocation:
        // The units' view bundle is not installed with this library.
        status = kTPStatusNoBundle;
        return true;
    case kTPProperty_InputSamplesInOutput:
        TPWriteValue(data, mInputSamples);
        return true;
    case kTPProperty_OfflineInputSize:
        TPWriteValue(data, mOfflineInputSize);
        return true;
    case kTPProperty_OfflineOutputSize:
        TPWriteValue(data, mOfflineOutputSize);
        return true;
    case kTPProperty_OfflineStartOffset:
        TPWriteValue(data, mStartOffset);
        return true;
    case kTPProperty_OfflinePreflightRequirements:
        TPWriteValue(data, UInt32(0));
        return true;
    default:
        return false;
    }
}

bool TPCommonProperties::Set(AudioUnitPropertyID id, const void* data, UInt32 size, Float64 rate, OSStatus& status)
{
    status = 0;
    switch (id) {
    case kTPProperty_InputSamplesInOutput:
        status = TPReadValue(data, size, mInputSamples);
        return true;
    case kTPProperty_OfflineInputSize:
        status = TPReadValue(data, size, mOfflineInputSize);
        if (status == 0)
            UpdateOutputSize(rate);
        return true;
    case kTPProperty_OfflineStartOffset: {
        // A set of at least 4 bytes stores the first 32-bit word.
        UInt32 offset = 0;
        status = TPReadValue(data, size, offset);
        if (status == 0)
            mStartOffset = offset;
        return true;
    }
    case kTPProperty_OfflinePreflightName:
        status = kStatusInvalidProperty;
        return true;
    default:
        return false;
    }
}
