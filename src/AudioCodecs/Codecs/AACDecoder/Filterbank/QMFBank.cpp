#include "AudioCodecs/Codecs/AACDecoder/Filterbank/QMFBank.h"

#include "AudioCodecs/Codecs/AACDecoder/Filterbank/FilterbankSse2.h"
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/QMFWindowSums.h"

#include <cmath>
#include <cstring>

#include "DspLib/Core/DspCpu.h"
#include "DspLib/DspLib.h"

// Method. With M = B bands and the modulation exp(i pi (2k + 1)(2n + d) / (4M)):
//
// Analysis, X[k] = sum_{n<2M} u[n] exp(...): for odd k = 2p + 1 the 2M terms
// fold into M, z[n] = (u[n] - i u[n + M]) exp(i pi (2n + d) / (4M) + i pi n / M),
// and X[2p + 1] = exp(i pi (2p + 1) d / (2M)) Z[p] with Z the M-point FFT of
// positive exponent; the even k follow from X[2M - 1 - k] = exp(i pi d) conj(X[k])
// (u is real), taken at the odd k = 2p + 1 >= M.
//
// Synthesis, v[n] = Re sum_{k<M} X[k] exp(...), n < 2M: with r[k] =
// exp(i pi (2k + 1) d / (4M)), e[q] = X[2q] r[2q] for 2q < M and
// conj(X[2M - 1 - 2q] r[2M - 1 - 2q]) otherwise, E the M-point FFT of positive
// exponent of e, v[n] = Re(exp(i pi n / (2M)) E[n mod M]).

namespace {

const double kPi = 3.14159265358979323846;

bool UseVectorForm() { return gDspLibraryState >= 1; }

using namespace filterbank_sse2;

struct QMFWindowHalf {
    float w[320];
    QMFWindowHalf()
    {
        for (int i = 0; i < 320; ++i)
            w[i] = kQMFWindow640[2 * i];
    }
};

// Rotation tables of a bank of M bands; d is the phase offset of the modulation.
template <uint32_t M>
struct AnalysisTables {
    float preRe[M], preIm[M], postRe[M], postIm[M];
    float mirrorRe, mirrorIm; // exp(i pi d)
    explicit AnalysisTables(double d)
    {
        for (uint32_t n = 0; n < M; ++n) {
            const double a = kPi * (2.0 * n + d) / (4.0 * M) + kPi * n / M;
            preRe[n] = float(std::cos(a));
            preIm[n] = float(std::sin(a));
            const double b = kPi * (2.0 * n + 1.0) * d / (2.0 * M);
            postRe[n] = float(std::cos(b));
            postIm[n] = float(std::sin(b));
        }
        mirrorRe = float(std::cos(kPi * d));
        mirrorIm = float(std::sin(kPi * d));
        if (std::fabs(mirrorRe) < 1e-7f)
            mirrorRe = 0.0f;
        if (std::fabs(mirrorIm) < 1e-7f)
            mirrorIm = 0.0f;
    }
};

template <uint32_t M>
struct SynthesisTables {
    float rotRe[M], rotIm[M];         // r[k]
    float outRe[2 * M], outIm[2 * M]; // exp(i pi n / (2M)) / 32
    explicit SynthesisTables(double d)
    {
        for (uint32_t k = 0; k < M; ++k) {
            const double a = kPi * (2.0 * k + 1.0) * d / (4.0 * M);
            rotRe[k] = float(std::cos(a));
            rotIm[k] = float(std::sin(a));
        }
        for (uint32_t n = 0; n < 2 * M; ++n) {
            const double b = kPi * n / (2.0 * M);
            outRe[n] = float(std::cos(b) / 32.0);
            outIm[n] = float(std::sin(b) / 32.0);
        }
    }
};

template <uint32_t B>
const float* BankWindow()
{
    static const QMFWindowHalf half;
    return B == 32 ? half.w : kQMFWindow640;
}

template <uint32_t B>
const AnalysisTables<B>& GetAnalysisTables()
{
    static const AnalysisTables<B> t(B == 32 ? -0.5 : 1.0);
    return t;
}

template <uint32_t B>
const SynthesisTables<B>& GetSynthesisTables()
{
    static const SynthesisTables<B> t(B == 32 ? -127.5 : -255.0);
    return t;
}

// A history of L values in age order (h[0] the newest) that takes blocks of
// K values at its newest end: a window over a buffer of twice its length.
template <uint32_t L, uint32_t K>
class History {
public:
    History() { Clear(); }
    void Clear()
    {
        std::memset(mRing, 0, sizeof mRing);
        mStart = kRing - L;
    }
    // Room for the next block at the newest end; returns where to write it.
    float* Push()
    {
        if (mStart < K) {
            std::memmove(mRing + kRing - (L - K), mRing + mStart, (L - K) * sizeof(float));
            mStart = kRing - (L - K);
        }
        mStart -= K;
        return mRing + mStart;
    }
    const float* Values() const { return mRing + mStart; }
    void Save(void* destination) const { std::memcpy(destination, Values(), (L - K) * sizeof(float)); }
    void Load(const void* source)
    {
        Clear();
        std::memcpy(mRing + mStart, source, (L - K) * sizeof(float));
    }

private:
    static constexpr uint32_t kRing = 2 * L;
    alignas(16) float mRing[kRing];
    uint32_t mStart;
};

// What both kinds of bank share: B bands, a history of L values taking
// blocks of K, the state without the oldest block, and the FFT setup.
template <typename Kind, uint32_t B, uint32_t L, uint32_t K>
class QMFBankWithHistory : public Kind {
public:
    explicit QMFBankWithHistory(ComplexFftSetup* setup) : mFft(setup) {}
    uint32_t GetNumBands() const override { return B; }
    void Reset() override { mHistory.Clear(); }
    uint32_t GetStateByteSize() const override { return (L - K) * 4; }
    void GetState(void* destination) const override { mHistory.Save(destination); }
    void SetState(const void* source) override { mHistory.Load(source); }

protected:
    History<L, K> mHistory;
    FftSetupOwner mFft;
};

template <uint32_t B>
class QMFAnalysisBankImpl : public QMFBankWithHistory<QMFAnalysisBank, B, 10 * B, B> {
    using Common = QMFBankWithHistory<QMFAnalysisBank, B, 10 * B, B>;
    using Common::mFft;
    using Common::mHistory;

public:
    using Common::Common;

    OSStatus ProcessSlot(const float* input, float* outRe, float* outIm) override
    {
        constexpr uint32_t M = B;
        float* fresh = mHistory.Push();
        for (uint32_t t = 0; t < B; ++t)
            fresh[t] = input[B - 1 - t];
        const float* x = mHistory.Values();
        const float* w = BankWindow<B>();

        const bool vector = UseVectorForm();
        alignas(16) float u[2 * B];
        uint32_t n = 0;
        if (vector && gDspCpuLevel >= 5) {
            qmf_l5::AnalysisWindowSum(x, w, u, B);
            n = 2 * B;
        } else if (vector) {
            for (; n < 2 * B; n += 4) {
                __m128 acc = Mul(_mm_loadu_ps(x + n), _mm_loadu_ps(w + n));
                for (uint32_t j = 1; j < 5; ++j)
                    acc = Add(acc, Mul(_mm_loadu_ps(x + n + 2 * B * j), _mm_loadu_ps(w + n + 2 * B * j)));
                _mm_store_ps(u + n, acc);
            }
        }
        for (; n < 2 * B; ++n) {
            float acc = x[n] * w[n];
            for (uint32_t j = 1; j < 5; ++j)
                acc += x[n + 2 * B * j] * w[n + 2 * B * j];
            u[n] = acc;
        }

        const AnalysisTables<B>& tab = GetAnalysisTables<B>();
        alignas(16) float zr[M], zi[M];
        uint32_t i = 0;
        if (vector) {
            for (; i < M; i += 4) {
                const __m128 a = _mm_load_ps(u + i), c = _mm_load_ps(u + i + M);
                const __m128 pr = _mm_loadu_ps(tab.preRe + i), pi = _mm_loadu_ps(tab.preIm + i);
                _mm_store_ps(zr + i, Add(Mul(a, pr), Mul(c, pi)));
                _mm_store_ps(zi + i, Sub(Mul(a, pi), Mul(c, pr)));
            }
        }
        for (; i < M; ++i) {
            const float a = u[i], c = u[i + M];
            zr[i] = a * tab.preRe[i] + c * tab.preIm[i];
            zi[i] = a * tab.preIm[i] - c * tab.preRe[i];
        }
        dspFftInverseSplitInPlace_f32(zr, zi, mFft.Get()->spec, mFft.Get()->work);
        if (vector) {
            // Slot p = j gives band 2j + 1, slot p = M - 1 - j band 2j.
            const __m128 mr = _mm_set1_ps(tab.mirrorRe), mi = _mm_set1_ps(tab.mirrorIm);
            for (uint32_t j = 0; j < M / 2; j += 4) {
                const __m128 rj = _mm_load_ps(zr + j), ij = _mm_load_ps(zi + j);
                const __m128 cj = _mm_loadu_ps(tab.postRe + j), sj = _mm_loadu_ps(tab.postIm + j);
                const __m128 xr = Sub(Mul(rj, cj), Mul(ij, sj)), xi = Add(Mul(rj, sj), Mul(ij, cj));
                const __m128 rm = LoadRev(zr, M - 1 - j), im = LoadRev(zi, M - 1 - j);
                const __m128 cm = LoadRev(tab.postRe, M - 1 - j), sm = LoadRev(tab.postIm, M - 1 - j);
                const __m128 yr = Sub(Mul(rm, cm), Mul(im, sm)), yi = Add(Mul(rm, sm), Mul(im, cm));
                StoreUp(outRe, 2 * j, Add(Mul(mr, yr), Mul(mi, yi)), xr);
                StoreUp(outIm, 2 * j, Sub(Mul(mi, yr), Mul(mr, yi)), xi);
            }
            return 0;
        }
        for (uint32_t p = 0; p < M; ++p) {
            const float xr = zr[p] * tab.postRe[p] - zi[p] * tab.postIm[p];
            const float xi = zr[p] * tab.postIm[p] + zi[p] * tab.postRe[p];
            if (p < M / 2) {
                outRe[2 * p + 1] = xr;
                outIm[2 * p + 1] = xi;
            } else {
                // exp(i pi d) conj(x) into band 2M - 2 - 2p.
                const uint32_t k = 2 * M - 2 - 2 * p;
                outRe[k] = tab.mirrorRe * xr + tab.mirrorIm * xi;
                outIm[k] = tab.mirrorIm * xr - tab.mirrorRe * xi;
            }
        }
        return 0;
    }

    OSStatus ProcessSlots(const float* input, uint32_t count, float* const* outRe, float* const* outIm) override
    {
        for (uint32_t i = 0; i < count; ++i)
            ProcessSlot(input + uint64_t(i) * B, outRe[i], outIm[i]);
        return 0;
    }
};

template <uint32_t B>
class QMFSynthesisBankImpl : public QMFBankWithHistory<QMFSynthesisBank, B, 20 * B, 2 * B> {
    using Common = QMFBankWithHistory<QMFSynthesisBank, B, 20 * B, 2 * B>;
    using Common::mFft;
    using Common::mHistory;

public:
    using Common::Common;

    OSStatus ProcessSlot(const float* inRe, const float* inIm, float* output) override
    {
        constexpr uint32_t M = B;
        const SynthesisTables<B>& tab = GetSynthesisTables<B>();
        const bool vector = UseVectorForm();
        alignas(16) float er[M], ei[M];
        if (vector) {
            // Band 2j gives e[j], band 2j + 1 the conjugate into e[M - 1 - j].
            const __m128 signBit = _mm_set1_ps(-0.0f);
            for (uint32_t j = 0; j < M / 2; j += 4) {
                __m128 reE, reO, imE, imO, rrE, rrO, riE, riO;
                LoadUp(inRe, 2 * j, reE, reO);
                LoadUp(inIm, 2 * j, imE, imO);
                LoadUp(tab.rotRe, 2 * j, rrE, rrO);
                LoadUp(tab.rotIm, 2 * j, riE, riO);
                _mm_store_ps(er + j, Sub(Mul(reE, rrE), Mul(imE, riE)));
                _mm_store_ps(ei + j, Add(Mul(reE, riE), Mul(imE, rrE)));
                StoreRev(er, M - 1 - j, Sub(Mul(reO, rrO), Mul(imO, riO)));
                StoreRev(ei, M - 1 - j, _mm_xor_ps(signBit, Add(Mul(reO, riO), Mul(imO, rrO))));
            }
        } else {
            for (uint32_t q = 0; q < M; ++q) {
                if (2 * q < M) {
                    const uint32_t k = 2 * q;
                    er[q] = inRe[k] * tab.rotRe[k] - inIm[k] * tab.rotIm[k];
                    ei[q] = inRe[k] * tab.rotIm[k] + inIm[k] * tab.rotRe[k];
                } else {
                    const uint32_t k = 2 * M - 1 - 2 * q;
                    er[q] = inRe[k] * tab.rotRe[k] - inIm[k] * tab.rotIm[k];
                    ei[q] = -(inRe[k] * tab.rotIm[k] + inIm[k] * tab.rotRe[k]);
                }
            }
        }
        dspFftInverseSplitInPlace_f32(er, ei, mFft.Get()->spec, mFft.Get()->work);
        float* v = mHistory.Push();
        const bool wide = vector && gDspCpuLevel >= 5;
        if (wide)
            qmf_l5::SynthesisRotate(er, ei, tab.outRe, tab.outIm, v, M);
        for (uint32_t half = 0; half < 2 && !wide; ++half) {
            const float* re = tab.outRe + half * M;
            const float* im = tab.outIm + half * M;
            float* dst = v + half * M;
            uint32_t i = 0;
            if (vector) {
                for (; i < M; i += 4)
                    _mm_storeu_ps(dst + i, Sub(Mul(_mm_load_ps(er + i), _mm_loadu_ps(re + i)),
                                               Mul(_mm_load_ps(ei + i), _mm_loadu_ps(im + i))));
            }
            for (; i < M; ++i)
                dst[i] = er[i] * re[i] - ei[i] * im[i];
        }

        const float* V = mHistory.Values();
        const float* w = BankWindow<B>();
        uint32_t m = 0;
        if (wide) {
            qmf_l5::SynthesisWindowSum(V, w, output, B);
            m = B;
        } else if (vector) {
            for (; m < B; m += 4) {
                __m128 acc = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(V + m), _mm_loadu_ps(w + m)),
                                        _mm_mul_ps(_mm_loadu_ps(V + 3 * B + m), _mm_loadu_ps(w + B + m)));
                for (uint32_t j = 1; j < 5; ++j) {
                    const __m128 pair =
                        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(V + 4 * B * j + m), _mm_loadu_ps(w + 2 * B * j + m)),
                                   _mm_mul_ps(_mm_loadu_ps(V + 4 * B * j + 3 * B + m),
                                              _mm_loadu_ps(w + 2 * B * j + B + m)));
                    acc = _mm_add_ps(acc, pair);
                }
                _mm_storeu_ps(output + m, acc);
            }
        }
        for (; m < B; ++m) {
            float acc = V[m] * w[m] + V[3 * B + m] * w[B + m];
            for (uint32_t j = 1; j < 5; ++j)
                acc += V[4 * B * j + m] * w[2 * B * j + m] + V[4 * B * j + 3 * B + m] * w[2 * B * j + B + m];
            output[m] = acc;
        }
        return 0;
    }

    OSStatus ProcessSlots(const float* const* inRe, const float* const* inIm, uint32_t count, float* output) override
    {
        for (uint32_t i = 0; i < count; ++i)
            ProcessSlot(inRe[i], inIm[i], output + uint64_t(i) * B);
        return 0;
    }
};

} // namespace

class QMFAnalysisBank32 final : public QMFAnalysisBankImpl<32> {
    using QMFAnalysisBankImpl<32>::QMFAnalysisBankImpl;
};
class QMFAnalysisBank64 final : public QMFAnalysisBankImpl<64> {
    using QMFAnalysisBankImpl<64>::QMFAnalysisBankImpl;
};
class QMFSynthesisBank32 final : public QMFSynthesisBankImpl<32> {
    using QMFSynthesisBankImpl<32>::QMFSynthesisBankImpl;
};
class QMFSynthesisBank64 final : public QMFSynthesisBankImpl<64> {
    using QMFSynthesisBankImpl<64>::QMFSynthesisBankImpl;
};

const float* GetQMFWindow320() { return BankWindow<32>(); }

namespace {

// The bank is made only when its FFT setup could be made.
template <typename Bank32, typename Bank64, typename Base>
Base* MakeBank(uint32_t bands, uint32_t reserved)
{
    if (reserved != 0 || (bands != 32 && bands != 64))
        return nullptr;
    if (gDspLibraryState == -1)
        InitDspLibraryOnce();
    ComplexFftSetup* setup = CreateComplexFftSetup(bands == 32 ? 5 : 6, 0);
    if (setup == nullptr)
        return nullptr;
    try {
        if (bands == 32)
            return new Bank32(setup);
        return new Bank64(setup);
    } catch (...) {
        DestroyFftSetup(setup);
        throw;
    }
}

} // namespace

QMFAnalysisBank* CreateQMFBank(uint32_t bands, uint32_t reserved)
{
    return MakeBank<QMFAnalysisBank32, QMFAnalysisBank64, QMFAnalysisBank>(bands, reserved);
}

QMFSynthesisBank* CreateQMFSynthesisBank(uint32_t bands, uint32_t reserved)
{
    return MakeBank<QMFSynthesisBank32, QMFSynthesisBank64, QMFSynthesisBank>(bands, reserved);
}
