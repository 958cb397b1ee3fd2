// AAC decoder building blocks beside FFTW single precision: the inverse MDCT
// of 1024 and 128 coefficients and the MDCT with MDST of 1024 against
// FFTW_MEASURE REDFT11 plans of the same size; the 32-band QMF analysis and
// the 64-band QMF synthesis of 32 slots against 32 complex FFTs of the
// bank's length. Each row copies its input block in with the library's
// copy (the C library's memmove is slow for these block sizes on some
// processors and would dominate the short rows). Tonivex rows run in the vector form (state 101) and, as
// "/plain", in the plain form (state 0).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../CodecBenchMain.h"
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/MDCTTransform.h"
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/QMFBank.h"
#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"
#include "DspLib/DspLib.h"

namespace {

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

struct Form {
    explicit Form(int32_t state)
    {
        if (gDspLibraryState == -1)
            InitDspLibraryOnce();
        mSaved = gDspLibraryState;
        gDspLibraryState = state;
    }
    ~Form() { gDspLibraryState = mSaved; }
    int32_t mSaved;
};

void TonivexInverse(benchmark::State& state, uint32_t n, int32_t form)
{
    Form f(form);
    MDCTTransform t;
    t.SetLength(n);
    const std::vector<float> X = Noise(n, 1);
    std::vector<float> a(n), b(n);
    for (auto _ : state) {
        dspCopy_f32(X.data(), a.data(), int32_t(n));
        t.Inverse(a.data(), b.data());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

void TonivexForwardWithSine(benchmark::State& state, uint32_t n, int32_t form)
{
    Form f(form);
    MDCTTransform t;
    t.SetLength(n);
    const std::vector<float> x = Noise(2 * n, 2);
    std::vector<float> a(n), b(n);
    for (auto _ : state) {
        dspCopy_f32(x.data(), a.data(), int32_t(n));
        dspCopy_f32(x.data() + n, b.data(), int32_t(n));
        t.ForwardWithSine(a.data(), b.data());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

void FftwRedft11(benchmark::State& state, uint32_t n)
{
    float* in = fftwf_alloc_real(n);
    float* out = fftwf_alloc_real(n);
    fftwf_plan plan = fftwf_plan_r2r_1d(int(n), in, out, FFTW_REDFT11, FFTW_MEASURE);
    const std::vector<float> x = Noise(n, 3);
    for (auto _ : state) {
        dspCopy_f32(x.data(), in, int32_t(n));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

constexpr uint32_t kSlots = 32;

void TonivexQMFAnalysis32(benchmark::State& state, int32_t form)
{
    Form f(form);
    std::unique_ptr<QMFAnalysisBank> bank(CreateQMFBank(32, 0));
    const std::vector<float> input = Noise(32 * kSlots, 4);
    std::vector<float> re(32 * kSlots), im(32 * kSlots);
    float* rp[kSlots];
    float* ip[kSlots];
    for (uint32_t s = 0; s < kSlots; ++s) {
        rp[s] = re.data() + 32 * s;
        ip[s] = im.data() + 32 * s;
    }
    for (auto _ : state) {
        bank->ProcessSlots(input.data(), kSlots, rp, ip);
        benchmark::DoNotOptimize(re.data());
    }
}

void TonivexQMFSynthesis64(benchmark::State& state, int32_t form)
{
    Form f(form);
    std::unique_ptr<QMFSynthesisBank> bank(CreateQMFSynthesisBank(64, 0));
    const std::vector<float> re = Noise(64 * kSlots, 5), im = Noise(64 * kSlots, 6);
    std::vector<float> out(64 * kSlots);
    const float* rp[kSlots];
    const float* ip[kSlots];
    for (uint32_t s = 0; s < kSlots; ++s) {
        rp[s] = re.data() + 64 * s;
        ip[s] = im.data() + 64 * s;
    }
    for (auto _ : state) {
        bank->ProcessSlots(rp, ip, kSlots, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// kSlots complex FFTs of the bank's length.
void FftwComplexSlots(benchmark::State& state, int n)
{
    fftwf_complex* in = fftwf_alloc_complex(n);
    fftwf_complex* out = fftwf_alloc_complex(n);
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    const std::vector<float> x = Noise(2 * n, 7);
    for (int i = 0; i < n; ++i) {
        in[i][0] = x[2 * i];
        in[i][1] = x[2 * i + 1];
    }
    for (auto _ : state) {
        for (uint32_t s = 0; s < kSlots; ++s)
            fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// The library's split FFT alone, for reading the rows above.
void TonivexSplitFft(benchmark::State& state, uint32_t n, uint32_t repeats)
{
    Form f(101);
    FftSetup fft;
    fft.SetLength(n);
    std::vector<float> re = Noise(n, 8), im = Noise(n, 9), outRe(n), outIm(n);
    for (auto _ : state) {
        for (uint32_t r = 0; r < repeats; ++r)
            fft.Run({re.data(), im.data()}, {outRe.data(), outIm.data()}, 1);
        benchmark::DoNotOptimize(outRe.data());
    }
}

BENCHMARK_CAPTURE(TonivexSplitFft, split_fft_512, 512u, 1u);
BENCHMARK_CAPTURE(TonivexSplitFft, split_fft_32_x32, 32u, 32u);
BENCHMARK_CAPTURE(TonivexSplitFft, split_fft_64_x32, 64u, 32u);
BENCHMARK_CAPTURE(TonivexInverse, mdct_inverse_1024, 1024u, 101);
BENCHMARK_CAPTURE(TonivexInverse, mdct_inverse_1024/plain, 1024u, 0);
BENCHMARK_CAPTURE(FftwRedft11, fftw_redft11_1024, 1024u);
BENCHMARK_CAPTURE(TonivexInverse, mdct_inverse_128, 128u, 101);
BENCHMARK_CAPTURE(TonivexInverse, mdct_inverse_128/plain, 128u, 0);
BENCHMARK_CAPTURE(FftwRedft11, fftw_redft11_128, 128u);
BENCHMARK_CAPTURE(TonivexForwardWithSine, mdct_forward_with_sine_1024, 1024u, 101);
BENCHMARK_CAPTURE(TonivexForwardWithSine, mdct_forward_with_sine_1024/plain, 1024u, 0);
BENCHMARK_CAPTURE(TonivexQMFAnalysis32, qmf_analysis32_32_slots, 101);
BENCHMARK_CAPTURE(TonivexQMFAnalysis32, qmf_analysis32_32_slots/plain, 0);
BENCHMARK_CAPTURE(FftwComplexSlots, fftw_complex32_32_slots, 32);
BENCHMARK_CAPTURE(TonivexQMFSynthesis64, qmf_synthesis64_32_slots, 101);
BENCHMARK_CAPTURE(TonivexQMFSynthesis64, qmf_synthesis64_32_slots/plain, 0);
BENCHMARK_CAPTURE(FftwComplexSlots, fftw_complex64_32_slots, 64);

} // namespace

// --level=N (first) runs at CPU level N instead of the library's pick;
// --dump=PATH writes the three whole streams' decoded output to
// PATH-lc.f32, PATH-he.f32 and PATH-v2.f32 instead of timing.
int main(int argc, char** argv)
{
    StartCodecBench(argc, argv);
#if defined(TVX_BENCH_AAC_STREAMS)
    int DumpLCStream(const std::string& path);
    int DumpHEStream(const std::string& path);
    int DumpHEv2Stream(const std::string& path);
    if (argc > 1 && std::strncmp(argv[1], "--dump=", 7) == 0) {
        const std::string path = argv[1] + 7;
        return DumpLCStream(path + "-lc.f32") | DumpHEStream(path + "-he.f32") | DumpHEv2Stream(path + "-v2.f32");
    }
#endif
    return RunCodecBench(argc, argv);
}
