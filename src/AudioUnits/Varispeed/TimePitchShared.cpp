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
