// FIR filtering at every level against independent references run with
// /usr/bin/python3: scipy's lfilter over the history-prefixed signal, a
// mode-2 decimator against scipy's upfirdn, and the complex kernels
// against numpy's convolve.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "FirLevels.h"
#include "ToolSupport.h"

using namespace tvxtest;

namespace {

class Oracle {
public:
    void add(int32_t kind, int32_t a, int32_t b, int32_t c, const std::vector<std::vector<float>>& data) {
        const int32_t head[4] = {kind, a, b, c};
        mBlob.append(reinterpret_cast<const char*>(head), sizeof head);
        for (const auto& d : data) mBlob.append(reinterpret_cast<const char*>(d.data()), d.size() * 4);
    }
    // Runs the script; one result vector per case.
    std::vector<std::vector<double>> run() {
        char dir[] = "/tmp/tvx_fir_scipy_XXXXXX";
        if (mkdtemp(dir) == nullptr) return {};
        const std::string in = std::string(dir) + "/in.bin", out = std::string(dir) + "/out.bin";
        std::ofstream(in, std::ios::binary).write(mBlob.data(), std::streamsize(mBlob.size()));
        const std::string cmd = "/usr/bin/python3 " TVX_FIR_SCIPY_SCRIPT " " + in + " " + out;
        std::vector<std::vector<double>> results;
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream rs(out, std::ios::binary);
            double len;
            while (rs.read(reinterpret_cast<char*>(&len), 8)) {
                std::vector<double> r(static_cast<size_t>(len));
                rs.read(reinterpret_cast<char*>(r.data()), std::streamsize(r.size() * 8));
                results.push_back(std::move(r));
            }
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        rmdir(dir);
        return results;
    }

private:
    std::string mBlob;
};

}  // namespace

TEST(DspFirScipy, LfilterUpfirdnAndComplexConvolve) {
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal");
    TestRng rng(101);
    Oracle oracle;
    // Single-rate: taps, history, signal.
    struct Single {
        std::vector<float> h, hist, x;
    };
    std::vector<Single> singles;
    for (int32_t n : {1, 16, 31, 32, 64, 100, 300})
        for (int32_t len : {1000, 9000}) {
            singles.push_back({firNoise(rng, n), firNoise(rng, n), firNoise(rng, len)});
            std::vector<float> s(singles.back().hist);
            s.insert(s.end(), singles.back().x.begin(), singles.back().x.end());
            oracle.add(0, n, n, len, {singles.back().h, s});
        }
    // Decimators: h, step, input.
    struct Decim {
        std::vector<float> h;
        int32_t step;
        std::vector<float> x;
    };
    std::vector<Decim> decims;
    for (int32_t H : {3, 8, 21})
        for (int32_t step : {2, 3}) {
            decims.push_back({firNoise(rng, H), step, firNoise(rng, step * 200)});
            oracle.add(1, H, step, step * 200, {decims.back().h, decims.back().x});
        }
    // Complex direct and polyphase kernels.
    struct Cplx {
        int32_t n, count, step;
        std::vector<float> h, x;
    };
    std::vector<Cplx> direct, poly;
    for (int32_t n : {1, 3, 5, 8}) {
        direct.push_back({n, 33, 0, firNoise(rng, 2 * n), firNoise(rng, 2 * (33 + n - 1))});
        oracle.add(2, n, 33, 0, {direct.back().h, direct.back().x});
    }
    for (int32_t n : {1, 2, 5, 8, 9}) {
        poly.push_back({n, 10, 3, firNoise(rng, 2 * n), firNoise(rng, 2 * (10 * 3 + n))});
        oracle.add(3, n, 10, 3, {poly.back().h, poly.back().x});
    }
    const auto res = oracle.run();
    ASSERT_EQ(res.size(), singles.size() + decims.size() + direct.size() + poly.size());
    size_t at = 0;
    for (const auto* lv : runnableFirLevels()) {
        at = 0;
        for (const Single& c : singles) {
            const auto& want = res[at++];
            const int32_t n = int32_t(c.h.size()), len = int32_t(c.x.size());
            std::vector<float> init(c.hist.rbegin(), c.hist.rend());
            DspFirState_f32* st = nullptr;
            ASSERT_EQ(lv->create(&st, c.h.data(), n, init.data()), kDspOk);
            std::vector<float> y(c.x);
            for (int32_t p = 0; p < len;) {
                const int32_t m = std::min(len - p, 1 + int32_t(rng.below(6000)));
                ASSERT_EQ(lv->filterInPlace(y.data() + p, m, st), kDspOk);
                p += m;
            }
            const FirReference ref = firReference(c.h, c.hist, c.x);
            for (int32_t j = 0; j < len; ++j) {
                const long double bound = firBound(ref, c.h, j, 0) + (n >= 64 ? firBound(ref, c.h, j, st->fftLen) : 0);
                ASSERT_LE(std::fabs((long double)y[size_t(j)] - want[size_t(j)]), bound)
                    << "level " << lv->level << " n " << n << " j " << j;
            }
            EXPECT_EQ(lv->free(st), kDspOk);
        }
        for (const Decim& d : decims) {
            const auto& want = res[at++];
            const int32_t H = int32_t(d.h.size());
            const std::vector<float> rev(d.h.rbegin(), d.h.rend());
            MultiRateSpec sp{2, 1, d.step, H};
            sp.stride = d.step;
            sp.start = 1;
            MultiRateFixture fx = makeMultiRate(lv->level, sp, rng, &rev);
            std::fill(fx.st->delayLine, fx.st->delayLine + H, 0.0f);
            const int32_t periods = int32_t(d.x.size()) / d.step;
            std::vector<float> y(static_cast<size_t>(periods));
            for (int32_t p = 0; p < periods;) {
                const int32_t k = std::min(periods - p, 1 + int32_t(rng.below(40)));
                ASSERT_EQ(lv->body(d.x.data() + int64_t(p) * d.step, y.data() + p, k, fx.st), kDspOk);
                p += k;
            }
            for (int32_t k = 0; k < periods; ++k) {
                double abs = 0;
                for (int32_t j = 0; j < H && k * d.step - j >= 0; ++j)
                    abs += std::fabs(double(d.h[size_t(j)]) * d.x[size_t(k * d.step - j)]);
                ASSERT_LE(std::fabs(y[size_t(k)] - want[size_t(k)]), double((H + 2) * kFirEps) * abs + 1e-30)
                    << "level " << lv->level << " H " << H << " step " << d.step << " k " << k;
            }
        }
        at += direct.size();
        for (const Cplx& c : poly) {
            const auto& want = res[at++];
            if (lv->polyC == nullptr) continue;
            const int32_t r = (c.n + 1) & ~1;
            std::vector<float> mem(size_t(16 * r) + 16, 0.0f);
            float* coef = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(mem.data()) + 15) & ~uintptr_t(15));
            for (int32_t t = 0; t < c.n; ++t) {
                const float re = c.h[size_t(2 * t)], im = c.h[size_t(2 * t + 1)];
                coef[2 * t] = re;
                coef[2 * t + 1] = -im;
                coef[8 * r + 2 * t] = im;
                coef[8 * r + 2 * t + 1] = re;
            }
            const int32_t steps[2] = {0, 8 * c.step};
            std::vector<float> y(size_t(2 * c.count));
            EXPECT_EQ(lv->polyC(coef, c.x.data(), y.data(), c.count, steps, 1, 0, c.n, r), int64_t(c.count) * c.step);
            for (size_t k = 0; k < y.size(); ++k) ASSERT_NEAR(y[k], want[k], 1e-5) << "level " << lv->level << " n " << c.n;
        }
    }
    // The complex direct kernel of levels 1 to 4.
    using Kernel = void (*)(const float*, const float*, float*, int64_t, int32_t);
    const std::pair<int, Kernel> kernels[] = {
        {1, dspFirDirectKernel_c32_L1}, {2, dspFirDirectKernel_c32_L3}, {4, dspFirDirectKernel_c32_L4}};
    for (const auto& [level, kernel] : kernels) {
        if (!dspLevelSupported(level)) continue;
        size_t k = singles.size() + decims.size();
        for (const Cplx& c : direct) {
            const auto& want = res[k++];
            std::vector<float> mem(size_t(8 * c.n) + 16);
            float* taps = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(mem.data()) + 15) & ~uintptr_t(15));
            for (int32_t t = 0; t < c.n; ++t) {
                const float hr = c.h[size_t(2 * t)], hi = c.h[size_t(2 * t + 1)];
                const float v[8] = {hr, hr, hr, hr, -hi, hi, -hi, hi};
                std::copy(v, v + 8, taps + 8 * t);
            }
            std::vector<float> y(size_t(2 * c.count));
            kernel(taps, c.x.data(), y.data(), c.count, c.n);
            for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-5) << "level " << level << " n " << c.n;
        }
    }
}
