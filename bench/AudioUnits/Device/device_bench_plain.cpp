#include "DevicePlainLoops.h"

#include <cstring>

namespace plain {

double RampFloatStereo(float* samples, size_t frames, double g0, double target)
{
    double g = g0;
    for (size_t f = 0; f < frames; ++f) {
        samples[2 * f] = static_cast<float>(samples[2 * f] * g);
        samples[2 * f + 1] = static_cast<float>(samples[2 * f + 1] * g);
        g += (target - g) * 0.002;
    }
    return g;
}

void GainFloat(float* samples, size_t count, double gain)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(samples[i] * gain);
}

void GainInt8(uint8_t* samples, size_t count, int64_t g16)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<uint8_t>(((int64_t(samples[i]) - 128) * g16 + 32768) >> 16) + 128;
}

void GainInt16(int16_t* samples, size_t count, int64_t g16)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>((samples[i] * g16 + 32768) >> 16);
}

void GainInt24(uint8_t* samples, size_t count, int64_t g16)
{
    for (size_t i = 0; i < count; ++i) {
        uint8_t* s = samples + 3 * i;
        const int32_t v = int32_t((uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 24)) >> 8;
        const int64_t r = (v * g16 + 32768) >> 16;
        s[0] = uint8_t(r);
        s[1] = uint8_t(r >> 8);
        s[2] = uint8_t(r >> 16);
    }
}

void GainInt32(int32_t* samples, size_t count, int64_t g16)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int32_t>((samples[i] * g16 + 32768) >> 16);
}

double RampInt16Stereo(int16_t* samples, size_t frames, double g0, double target)
{
    double g = g0;
    for (size_t f = 0; f < frames; ++f) {
        const int64_t g16 = static_cast<int64_t>(g * 65536.0);
        samples[2 * f] = static_cast<int16_t>((samples[2 * f] * g16 + 32768) >> 16);
        samples[2 * f + 1] = static_cast<int16_t>((samples[2 * f + 1] * g16 + 32768) >> 16);
        g += (target - g) * 0.002;
    }
    return g;
}

} // namespace plain
