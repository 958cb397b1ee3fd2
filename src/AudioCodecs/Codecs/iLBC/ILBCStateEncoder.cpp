// The iLBC start-state encoder: all-pass fold, scale choice and the
// noise-shaped 3-bit quantiser.
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <cmath>
#include <cstring>

void AllPoleFilter10(float* x, const float* c, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        float acc = x[i];
        for (uint32_t j = 1; j <= kILBCOrder; ++j)
            acc -= c[j] * x[int32_t(i) - int32_t(j)];
        x[i] = acc;
    }
}

float StateAllPassMaxLog(const float* in, const float* a, uint32_t len, float* y)
{
    StateAllPassFilter(in, a, len, y);
    float m = y[0] + y[len];
    for (uint32_t k = 0; k < len; ++k) {
        y[k] += y[k + len];
        if (y[k] * y[k] > m * m)
            m = y[k];
    }
    m = std::fabs(m);
    if (m < 10.0f)
        m = 10.0f;
    return std::log10(m);
}

uint32_t QuantizeToLevel(float value, const float* levels, uint32_t count)
{
    if (value <= levels[0])
        return 0;
    uint32_t i = 0;
    while (value > levels[i] && i < count - 1)
        ++i;
    const double mid = double(levels[i - 1] + levels[i]) * 0.5;
    return double(value) > mid ? i : i - 1;
}

void QuantizeStateSamples(float* x, const float* a, const float* w, uint32_t* levelIndices, uint32_t len,
                          uint32_t stateFirst, float scale)
{
    (void)a;
    const uint32_t split = stateFirst ? 40 : len - 40;
    AllPoleFilter10(x, w, split);
    float s[10 + 80] = {};
    float* hist = s + 10;
    const float* wf = w;
    for (uint32_t n = 0; n < len; ++n) {
        if (n == split) {
            wf = w + 11;
            AllPoleFilter10(x + n, wf, len - n);
        }
        float p = 0.0f;
        for (uint32_t j = 1; j <= kILBCOrder; ++j)
            p += wf[j] * hist[int32_t(n) - int32_t(j)];
        const float t = scale * x[n] + p;
        const uint32_t index = QuantizeToLevel(t, kILBCStateLevels, 8);
        levelIndices[n] = index;
        hist[n] = kILBCStateLevels[index] - p;
    }
}

void SearchStateScale(const float* residual, const float* a, const float* w, uint32_t& scaleIndex,
                      uint32_t* levelIndices, uint32_t len, uint32_t stateFirst)
{
    float buffer[10 + 160] = {};
    float* y = buffer + 10;
    const float q = StateAllPassMaxLog(residual, a, len, y);
    scaleIndex = QuantizeToLevel(q, kILBCStateScaleLog, 64);
    const float scale = 4.5f / ILBCStateScaleTable()[scaleIndex];
    QuantizeStateSamples(y, a, w, levelIndices, len, stateFirst, scale);
}
