// FastDbVector and FastDbToPower on blocks of 1024 values beside VOLK's
// volk_32f_log2_32f and volk_32f_exp_32f (its dispatched best kernel) and
// plain glibc loops of log10f and exp2f on the same blocks.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"

#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kBlock = 1024;

struct Blocks {
    float* powers;   // positive values over a wide range
    float* decibels; // -100 .. 100 dB
    float* exponents; // natural exponents of the same powers
    float* out;
    Blocks()
    {
        const size_t align = volk_get_alignment();
        powers = static_cast<float*>(volk_malloc(kBlock * sizeof(float), align));
        decibels = static_cast<float*>(volk_malloc(kBlock * sizeof(float), align));
        exponents = static_cast<float*>(volk_malloc(kBlock * sizeof(float), align));
        out = static_cast<float*>(volk_malloc(kBlock * sizeof(float), align));
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> db(-100.0f, 100.0f);
        for (int i = 0; i < kBlock; ++i) {
            decibels[i] = db(rng);
            powers[i] = std::pow(10.0f, decibels[i] / 10.0f);
            exponents[i] = decibels[i] * 0.23025851f;
        }
    }
    ~Blocks()
    {
        volk_free(powers);
        volk_free(decibels);
        volk_free(exponents);
        volk_free(out);
    }
};

Blocks& Data()
{
    static Blocks b;
    return b;
}

void BM_FastDbVector(benchmark::State& state)
{
    Blocks& b = Data();
    UseEncoderVectorKernels();
    for (auto _ : state) {
        FastDbVector(b.powers, b.out, kBlock);
        benchmark::DoNotOptimize(b.out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_VolkLog2(benchmark::State& state)
{
    Blocks& b = Data();
    for (auto _ : state) {
        volk_32f_log2_32f(b.out, b.powers, kBlock);
        benchmark::DoNotOptimize(b.out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Log10fLoop(benchmark::State& state)
{
    Blocks& b = Data();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i)
            b.out[i] = 10.0f * log10f(b.powers[i]);
        benchmark::DoNotOptimize(b.out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_FastDbToPower(benchmark::State& state)
{
    Blocks& b = Data();
    UseEncoderVectorKernels();
    for (auto _ : state) {
        FastDbToPower(b.decibels, b.out, kBlock);
        benchmark::DoNotOptimize(b.out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_VolkExp(benchmark::State& state)
{
    Blocks& b = Data();
    for (auto _ : state) {
        volk_32f_exp_32f(b.out, b.exponents, kBlock);
        benchmark::DoNotOptimize(b.out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Exp2fLoop(benchmark::State& state)
{
    Blocks& b = Data();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i)
            b.out[i] = exp2f(b.decibels[i] * 0.3321928f);
        benchmark::DoNotOptimize(b.out);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

} // namespace

BENCHMARK(BM_FastDbVector);
BENCHMARK(BM_VolkLog2);
BENCHMARK(BM_Log10fLoop);
BENCHMARK(BM_FastDbToPower);
BENCHMARK(BM_VolkExp);
BENCHMARK(BM_Exp2fLoop);
BENCHMARK_MAIN();
