// The FIR filter at every level this processor runs, beside liquid-dsp's
// firfilt_rrrf, an FFTW overlap-save with its plans made once, and glibc's
// memmove for the delay-line move:
//   cff:  create + filter in place + free, 5 to 21 taps, 100 to 1024 samples
//         (ns per call);
//   fir:  4096-sample blocks of a long signal, in place (direct path: every
//         call of one chunk) and out of place through the level's body (the
//         FFT path from 64 taps and 512 samples), ns per sample;
//   move: a delay line of n floats shifted by one sample, ns per call.
//
//   tvx_fir_bench --benchmark_format=json > fir.json
//   python3 bench/DspLib/fir_report.py fir.json > docs/fir-bench.md

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Convolution/FirLevels.h"
#include "DspLib/Core/DspCpu.h"

#ifdef TVX_HAVE_LIQUID
#include <complex.h>
#include <liquid/liquid.h>
#endif

namespace {

using namespace tvxtest;

constexpr int kBlock = 4096;
constexpr int kBlocks = 8;

const char* whoName(int who) {
    static const char* names[10] = {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "liquid", "fftw", "memmove"};
    return names[who];
}

void createFilterFree(benchmark::State& state, int who, int taps, int len) {
    TestRng rng(static_cast<uint32_t>(taps * 7 + len));
    std::vector<float> h = firNoise(rng, taps), x = firNoise(rng, len), y(static_cast<size_t>(len));
    if (who < 7) {
        const FirLevel* lv = firLevel(who);
        for (auto _ : state) {
            DspFirState_f32* st = nullptr;
            std::memcpy(y.data(), x.data(), size_t(len) * 4);
            lv->create(&st, h.data(), taps, nullptr);
            lv->filterInPlace(y.data(), len, st);
            lv->free(st);
            benchmark::DoNotOptimize(y.data());
        }
    } else {
#ifdef TVX_HAVE_LIQUID
        for (auto _ : state) {
            firfilt_rrrf q = firfilt_rrrf_create(h.data(), unsigned(taps));
            firfilt_rrrf_execute_block(q, x.data(), unsigned(len), y.data());
            firfilt_rrrf_destroy(q);
            benchmark::DoNotOptimize(y.data());
        }
#endif
    }
}

// Overlap-save with the transform size of the FIR state: N = twice the
// smallest power of two above n, B = N - n + 1 outputs per transform.
class FftwOverlapSave {
public:
    explicit FftwOverlapSave(const std::vector<float>& h) : mTaps(int(h.size())) {
        int k = 2;
        while ((1 << k) <= mTaps) ++k;
        mN = 1 << (k + 1);
        mB = mN - mTaps + 1;
        mTime = fftwf_alloc_real(size_t(mN));
        mSpec = fftwf_alloc_complex(size_t(mN / 2 + 1));
        mH = fftwf_alloc_complex(size_t(mN / 2 + 1));
        mForward = fftwf_plan_dft_r2c_1d(mN, mTime, mSpec, FFTW_MEASURE);
        mInverse = fftwf_plan_dft_c2r_1d(mN, mSpec, mTime, FFTW_MEASURE);
        std::fill(mTime, mTime + mN, 0.0f);
        for (int i = 0; i < mTaps; ++i) mTime[i] = h[size_t(i)] / float(mN);
        fftwf_execute(mForward);
        std::memcpy(mH, mSpec, sizeof(fftwf_complex) * size_t(mN / 2 + 1));
        mHistory.assign(size_t(mTaps - 1), 0.0f);
    }
    ~FftwOverlapSave() {
        fftwf_destroy_plan(mForward);
        fftwf_destroy_plan(mInverse);
        fftwf_free(mTime);
        fftwf_free(mSpec);
        fftwf_free(mH);
    }
    // One block of len samples; the history carries over.
    void filter(const float* x, float* y, int len) {
        std::vector<float> s(mHistory);
        s.insert(s.end(), x, x + len);
        for (int at = 0; at < len; at += mB) {
            const int m = std::min(mB, len - at);
            std::memcpy(mTime, s.data() + at, size_t(mTaps - 1 + m) * 4);
            std::fill(mTime + mTaps - 1 + m, mTime + mN, 0.0f);
            fftwf_execute(mForward);
            for (int b = 0; b <= mN / 2; ++b) {
                const float re = mSpec[b][0] * mH[b][0] - mSpec[b][1] * mH[b][1];
                const float im = mSpec[b][0] * mH[b][1] + mSpec[b][1] * mH[b][0];
                mSpec[b][0] = re;
                mSpec[b][1] = im;
            }
            fftwf_execute(mInverse);
            std::memcpy(y + at, mTime + mTaps - 1, size_t(m) * 4);
        }
        mHistory.assign(s.end() - (mTaps - 1), s.end());
    }

private:
    int mTaps, mN = 0, mB = 0;
    float* mTime;
    fftwf_complex* mSpec;
    fftwf_complex* mH;
    fftwf_plan mForward, mInverse;
    std::vector<float> mHistory;
};

// path 0: in place (direct path at every block); 1: out of place through
// the body (FFT path from 64 taps).
void throughput(benchmark::State& state, int who, int taps, int path) {
    TestRng rng(static_cast<uint32_t>(taps));
    const std::vector<float> h = firNoise(rng, taps), x = firNoise(rng, kBlock * kBlocks);
    std::vector<float> y(x.size());
    if (who < 7) {
        const FirLevel* lv = firLevel(who);
        DspFirState_f32* st = nullptr;
        lv->create(&st, h.data(), taps, nullptr);
        for (auto _ : state) {
            for (int b = 0; b < kBlocks; ++b) {
                if (path == 0) {
                    std::memcpy(y.data() + b * kBlock, x.data() + b * kBlock, kBlock * 4);
                    lv->filterInPlace(y.data() + b * kBlock, kBlock, st);
                } else {
                    lv->body(x.data() + b * kBlock, y.data() + b * kBlock, kBlock, st);
                }
            }
            benchmark::DoNotOptimize(y.data());
        }
        lv->free(st);
    } else if (who == 7) {
#ifdef TVX_HAVE_LIQUID
        firfilt_rrrf q = firfilt_rrrf_create(const_cast<float*>(h.data()), unsigned(taps));
        for (auto _ : state) {
            for (int b = 0; b < kBlocks; ++b)
                firfilt_rrrf_execute_block(q, const_cast<float*>(x.data()) + b * kBlock, kBlock, y.data() + b * kBlock);
            benchmark::DoNotOptimize(y.data());
        }
        firfilt_rrrf_destroy(q);
#endif
    } else {
        FftwOverlapSave os(h);
        for (auto _ : state) {
            for (int b = 0; b < kBlocks; ++b) os.filter(x.data() + b * kBlock, y.data() + b * kBlock, kBlock);
            benchmark::DoNotOptimize(y.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock * kBlocks);
}

void move(benchmark::State& state, int who, int n) {
    std::vector<float> buf(size_t(n) + 64, 1.0f);
    for (auto _ : state) {
        if (who < 7)
            firLevel(who)->move(buf.data() + 1, buf.data(), n);
        else
            std::memmove(buf.data(), buf.data() + 1, size_t(n) * 4);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}

bool registerAll() {
    std::vector<int> levels;
    for (int l : supportedLevels()) levels.push_back(l);
    std::vector<int> cffWho(levels);
    std::vector<int> firWho(levels);
#ifdef TVX_HAVE_LIQUID
    cffWho.push_back(7);
    firWho.push_back(7);
#endif
    for (int taps : {5, 13, 21})
        for (int len : {100, 1024})
            for (int who : cffWho) {
                const std::string name = "cff/" + std::to_string(taps) + "/" + std::to_string(len) + "/" + whoName(who);
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { createFilterFree(s, who, taps, len); });
            }
    for (int taps : {16, 31, 32, 64, 128, 512})
        for (int path : {0, 1}) {
            std::vector<int> whos(levels);
            if (path == 0) {
#ifdef TVX_HAVE_LIQUID
                whos.push_back(7);
#endif
            } else if (taps >= 64) {
                whos.push_back(8);
            }
            for (int who : whos) {
                const std::string name = std::string("fir/") + std::to_string(taps) + "/" +
                                         (who >= 7 ? (who == 7 ? "direct" : "fft") : (path ? "body" : "inplace")) +
                                         "/" + whoName(who);
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { throughput(s, who, taps, path); });
            }
        }
    for (int n : {16, 64, 512, 4096}) {
        std::vector<int> whos(levels);
        whos.push_back(9);
        for (int who : whos) {
            const std::string name = "move/" + std::to_string(n) + "/" + whoName(who);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { move(s, who, n); });
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    InitDspLibraryOnce();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("tonivex_level", std::to_string(gDspCpuLevel));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
