// What the varispeed and time-pitch units share: their property IDs, the
// offline render actions, the rate limits, parameter-info records with
// localised names, and the input-samples callback.
#pragma once

#include "AudioUnits/Base/AUBase.h"

#include <algorithm>
#include <cstring>

enum : AudioUnitPropertyID {
    kTPProperty_ViewLocation = 31,
    kTPProperty_InputSamplesInOutput = 49,
    kTPProperty_OfflineInputSize = 3020,
    kTPProperty_OfflineOutputSize = 3021,
    kTPProperty_OfflineStartOffset = 3022,
    kTPProperty_OfflinePreflightRequirements = 3023,
    kTPProperty_OfflinePreflightName = 3024,
    kTPProperty_TimeStampGeneratorState = 3801,
    kTPProperty_InputFramesForOutput = 3802,
    kTPProperty_RateRamps = 3803,
    kTPProperty_RampOrigin = 3804,
    kTPProperty_ChannelExclusionMask = 50000,
    kTPProperty_PrimingDisabled = TVX_FOURCC('l', 'a', 'p', 'u'),
};

// Offline render actions.
enum : AudioUnitRenderActionFlags {
    kTPRenderAction_Preflight = 0x20,
    kTPRenderAction_Render = 0x40,
    kTPRenderAction_Complete = 0x80,
};
enum : OSStatus { kTPStatusOfflineNotRendering = -10848, kTPStatusNoBundle = -43 };

constexpr OSType kTPTypeFormatConverter = TVX_FOURCC('a', 'u', 'f', 'c');
constexpr OSType kTPTypeEffect = TVX_FOURCC('a', 'u', 'f', 'x');
constexpr OSType kTPTypeOffline = TVX_FOURCC('a', 'u', 'o', 'l');

// The rates the engines render at, whatever was asked.
constexpr Float64 kTPMinRate = 0.03125;
constexpr Float64 kTPMaxRate = 32.0;
// A NaN rate plays at the default rate, 1.
inline Float64 ClampPlaybackRate(Float64 r)
{
    if (r != r)
        return 1.0;
    if (r < kTPMinRate)
        return kTPMinRate;
    return std::min(r, kTPMaxRate);
}

// Parameter flags.
enum : UInt32 {
    kTPParamFlag_Base = 0xC8000000u, // readable, writable, has a name string
    kTPParamFlag_Global = 0x10000000u,
    kTPParamFlag_Expert = 0x04000000u,
    kTPParamFlag_HighResolution = 0x00800000u,
    kTPParamFlag_Logarithmic = 0x00400000u,
};

// The procedure of property 49: which input samples the output came from.
typedef void (*TPInputSamplesProc)(void* refCon, const AudioTimeStamp* outputTime, Float64 inputSample,
                                   Float64 inputSampleCount);
struct TPInputSamplesCallback {
    TPInputSamplesProc mProc;
    void* mRefCon;
};
static_assert(sizeof(TPInputSamplesCallback) == 16, "property 49 is 16 bytes");

// A process-wide name string: the localised text of key in the units'
// "AudioUnits" table (the key itself without a translation). Never released.
PlStringRef TPLocalizedName(const char* key);

// Fills an info record: the name string (not to be released by the caller)
// and its UTF-8 copy in the 52-byte field.
void TPFillParameterInfo(AudioUnitParameterInfo& info, PlStringRef name, UInt32 unit, Float32 minValue,
                         Float32 maxValue, Float32 defaultValue, UInt32 flags);

// 8-byte unsigned frame counts from a double, converted through the upper
// half from 2^63 up; negative and NaN give 0, too large the largest count.
UInt64 TPFramesFromDouble(Float64 x);

// The properties both units answer alike in the global scope: the view
// location (31, no bundle here), the input-samples callback (49) and the
// offline render properties (3020-3024). Each call answers true when the
// property is one of them, with its status in status.
struct TPCommonProperties {
    UInt64 mOfflineInputSize = 0;
    UInt64 mOfflineOutputSize = 0;
    UInt64 mStartOffset = 0;
    TPInputSamplesCallback mInputSamples{nullptr, nullptr};

    // The output size for the input size at a rate (the unit's limits
    // applied by the caller).
    void UpdateOutputSize(Float64 rate);
    bool GetInfo(AudioUnitPropertyID id, UInt32& size, bool& writable, OSStatus& status) const;
    bool Get(AudioUnitPropertyID id, void* data, OSStatus& status) const;
    // rate: the unit's current rate for the output size of 3020.
    bool Set(AudioUnitPropertyID id, const void* data, UInt32 size, Float64 rate, OSStatus& status);
};

// Copies of a 4-, 8- or 16-byte property value, or -10851 when the value is
// smaller than that.
template <typename T>
inline OSStatus TPReadValue(const void* data, UInt32 size, T& out)
{
    if (data == nullptr || size < sizeof(T))
        return kStatusInvalidPropertyValue;
    std::memcpy(&out, data, sizeof(T));
    return 0;
}
template <typename T>
inline void TPWriteValue(void* data, const T& value)
{
    std::memcpy(data, &value, sizeof(T));
}
