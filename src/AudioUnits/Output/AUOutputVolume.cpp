#include "AudioUnits/Output/AUOutputVolume.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The ramp over interleaved frames: snapping, unity, silence and a constant
// gain, or channel pairs ramped from the current gain. `scale(i, g)` applies
// gain g to sample i, `scaleAll(g)` to every sample; `zero` clears the whole
// buffer.
template <typename Scale, typename ScaleAll, typename Zero>
void RampSamples(UInt32 channels, UInt32 frames, Float64& current, Float64 target, Scale&& scale,
                 ScaleAll&& scaleAll, Zero&& zero)
{
    if (channels == 0)
        return;
    if (std::fabs(current - target) <= 0.001)
        current = target;
    if (current == target) {
        if (std::fabs(target - 1.0) <= 0.001)
            return;
        if (target < 0.001) {
            zero();
            return;
        }
        scaleAll(target);
        return;
    }
    Float64 g = current;
    for (UInt32 first = 0; first < channels; first += 2) {
        const UInt32 width = channels - first >= 2 ? 2 : 1;
        g = current;
        for (UInt32 f = 0; f < frames; ++f) {
            const size_t base = size_t(f) * channels + first;
            for (UInt32 c = 0; c < width; ++c)
                scale(base + c, g);
            g += (target - g) * 0.002;
        }
    }
    current = g;
}

// The compilers this builds with shift negative values arithmetically.
static_assert((-65536 >> 16) == -1 && (-1 >> 16) == -1, "arithmetic right shift");

// (s × g16 + 32768) >> 16, wide enough for 32-bit samples.
inline int64_t ScaleInteger(int64_t s, int64_t g16)
{
    return (s * g16 + 32768) >> 16;
}

inline int64_t FixedGain(Float64 g)
{
    return static_cast<int64_t>(g * 65536.0);
}

// Little-endian samples of W bytes as signed values (8-bit ones offset
// binary).
template <UInt32 W>
struct IntegerSample;

template <>
struct IntegerSample<1> {
    static int64_t Load(const uint8_t* s) { return int64_t(s[0]) - 128; }
    static void Store(uint8_t* s, int64_t v) { s[0] = static_cast<uint8_t>(v + 128); }
};

// Samples stored as T, read and written whole.
template <typename T>
struct WholeSample {
    static int64_t Load(const uint8_t* s)
    {
        T v;
        std::memcpy(&v, s, sizeof(T));
        return v;
    }
    static void Store(uint8_t* s, int64_t v)
    {
        const T w = static_cast<T>(v);
        std::memcpy(s, &w, sizeof(T));
    }
};

template <>
struct IntegerSample<2> : WholeSample<int16_t> {};

template <>
struct IntegerSample<3> {
    // Sign-extended from 24 bits, truncated to 24 bits after.
    static int64_t Load(const uint8_t* s)
    {
        return int32_t((uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 24)) >> 8;
    }
    static void Store(uint8_t* s, int64_t v)
    {
        s[0] = uint8_t(v);
        s[1] = uint8_t(v >> 8);
        s[2] = uint8_t(v >> 16);
    }
};

template <>
struct IntegerSample<4> : WholeSample<int32_t> {};

template <UInt32 W>
void ApplyIntegerVolume(uint8_t* p, UInt32 channels, UInt32 frames, Float64& current, Float64 target)
{
    using Sample = IntegerSample<W>;
    const size_t count = size_t(frames) * channels;
    RampSamples(
        channels, frames, current, target,
        [&](size_t i, Float64 g) { Sample::Store(p + i * W, ScaleInteger(Sample::Load(p + i * W), FixedGain(g))); },
        [&](Float64 g) {
            const int64_t g16 = FixedGain(g);
            for (size_t i = 0; i < count; ++i)
                Sample::Store(p + i * W, ScaleInteger(Sample::Load(p + i * W), g16));
        },
        // Silence: offset binary for 8-bit samples.
        [&] { std::memset(p, W == 1 ? 0x80 : 0, count * W); });
}

} // namespace

void AUApplyOutputVolumeFloat(Float32* samples, UInt32 channels, UInt32 frames, Float64& current, Float64 target)
{
    if (samples == nullptr)
        return;
    const size_t count = size_t(frames) * channels;
    RampSamples(
        channels, frames, current, target,
        [&](size_t i, Float64 g) { samples[i] = static_cast<Float32>(samples[i] * g); },
        [&](Float64 g) {
            for (size_t i = 0; i < count; ++i)
                samples[i] = static_cast<Float32>(samples[i] * g);
        },
        [&] { std::memset(samples, 0, count * sizeof(Float32)); });
}

bool AUApplyOutputVolume(const AudioStreamBasicDescription& format, void* data, UInt32 bytes, UInt32 channels,
                         Float64& current, Float64 target)
{
    if (data == nullptr || channels == 0 || format.mFormatID != TVX_FOURCC('l', 'p', 'c', 'm') ||
        (format.mFormatFlags & 2) != 0) // big-endian
        return false;
    const bool isFloat = (format.mFormatFlags & 1) != 0;
    if (isFloat) {
        if (format.mBitsPerChannel != 32)
            return false;
        AUApplyOutputVolumeFloat(static_cast<Float32*>(data), channels, bytes / (4 * channels), current, target);
        return true;
    }
    const UInt32 width = format.mBitsPerChannel / 8;
    if (width < 1 || width > 4 || format.mBitsPerChannel % 8 != 0)
        return false;
    auto* p = static_cast<uint8_t*>(data);
    const UInt32 frames = bytes / (width * channels);
    switch (width) {
    case 1: ApplyIntegerVolume<1>(p, channels, frames, current, target); break;
    case 2: ApplyIntegerVolume<2>(p, channels, frames, current, target); break;
    case 3: ApplyIntegerVolume<3>(p, channels, frames, current, target); break;
    default: ApplyIntegerVolume<4>(p, channels, frames, current, target); break;
    }
    return true;
}

OSStatus AUOutputVolumeParameter::Get(AudioUnitParameterID id, Float32& value) const
{
    if (id != 14)
        return -10878;
    value = mVolume;
    return 0;
}

OSStatus AUOutputVolumeParameter::Set(AudioUnitParameterID id, Float32 value)
{
    if (id != 14)
        return -10878;
    // Stored as set, played within 0..1 (NaN at full volume).
    mVolume = value;
    mTargetGain = value == value ? std::min(std::max(value, 0.0f), 1.0f) : 1.0f;
    return 0;
}

OSStatus AUOutputVolumeParameter::List(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    count = scope == kAudioUnitScope_Global ? 1 : 0;
    if (list != nullptr && count == 1)
        list[0] = 14;
    return 0;
}
