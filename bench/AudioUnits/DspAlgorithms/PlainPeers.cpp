// Plain loops built with -O3: the peers of the cascade and the FIR.
#include <cstdint>
#include <cstring>

// A cascade of Direct-Form-II biquads over one channel, stage by stage;
// coefficients b0 b1 b2 a1 a2 per stage, state w1 w2 per stage.
extern "C" void tvxBenchPlainCascade(float* data, int32_t frames, const float* k, float* w, int32_t stages)
{
    for (int32_t s = 0; s < stages; ++s) {
        const float* c = k + 5 * s;
        float w1 = w[2 * s], w2 = w[2 * s + 1];
        for (int32_t i = 0; i < frames; ++i) {
            const float v = data[i] - c[3] * w1 - c[4] * w2;
            data[i] = c[0] * v + c[1] * w1 + c[2] * w2;
            w2 = w1;
            w1 = v;
        }
        w[2 * s] = w1;
        w[2 * s + 1] = w2;
    }
}

// A direct FIR over one block with a history of taps - 1 samples before it
// (history holds taps - 1 + frames samples; the block is at its end).
extern "C" void tvxBenchPlainFir(const float* h, int32_t taps, float* history, const float* in, float* out,
                                 int32_t frames)
{
    std::memcpy(history + taps - 1, in, sizeof(float) * size_t(frames));
    for (int32_t n = 0; n < frames; ++n) {
        float sum = 0.0f;
        const float* x = history + taps - 1 + n;
        for (int32_t j = 0; j < taps; ++j)
            sum += h[j] * x[-j];
        out[n] = sum;
    }
    std::memmove(history, history + frames, sizeof(float) * size_t(taps - 1));
}
