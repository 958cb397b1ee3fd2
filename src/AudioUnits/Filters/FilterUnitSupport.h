// What the equaliser and the shelf units share: the frequency-response
// property, the view-location property and their parameter flags.
#pragma once

#include "AudioUnits/Base/AUBase.h"

enum : AudioUnitPropertyID { kAudioUnitProperty_FrequencyResponse = 52, kFilterProperty_ViewLocation = 31 };

// Property 52: 1024 pairs of doubles, frequency in Hz (in) and magnitude in
// dB (out).
constexpr UInt32 kFrequencyResponsePoints = 1024;
constexpr UInt32 kFrequencyResponseSize = kFrequencyResponsePoints * 2 * sizeof(double);

// A unit whose filters cannot be designed at its sample rate refuses to
// initialise with this status ('!osr', as the converter refuses an output
// rate).
constexpr OSStatus kStatusSampleRateOutOfRange = static_cast<OSStatus>(TVX_FOURCC('!', 'o', 's', 'r'));

enum : UInt32 {
    kFilterParamFlags = 0xC8000000u, // readable, writable, has a name string
    kFilterParamFlag_HasClump = 0x00100000u,
    kFilterParamFlag_Logarithmic = 0x00400000u,
};

// The info of property 52, and of 31 for the units that have a view, in the
// global scope; false for any other property.
bool FilterPropertyInfo(AudioUnitPropertyID id, bool hasView, UInt32& size, bool& writable);

// Answers property 52 in data (the caller's buffer, at any alignment) from a
// cascade of sections at sample rate fs.
void FillFrequencyResponse(void* data, const double* sections, UInt32 count, Float64 fs);
