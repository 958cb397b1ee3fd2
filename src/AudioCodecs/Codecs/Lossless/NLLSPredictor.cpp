// The sign-adaptive predictor: each sample is predicted from the N before
// it, relative to the sample just older than them, and after each sample
// the coefficients step by the signs of the differences until the error is
// used up. All arithmetic wraps at 32 bits (coefficients at 16).
#include "AudioCodecs/Codecs/Lossless/NLLSCore.h"
#include "AudioCodecs/Codecs/Lossless/NLLSPredictorKernels.h"

#include "DspLib/Core/DspTypes.h"

namespace {

constexpr NLLSValueParameterTable MakeValueParameters()
{
    NLLSValueParameterTable t{};
    for (UInt32 i = 0; i < 512; ++i) {
        UInt32 n = 0;
        while (n < 9 && ((i >> (8 - n)) & 1) != 0)
            ++n;
        t.leadingOnes[i] = UInt8(n);
    }
    // (i + 3) has its top bit k for i from 2^k - 3 up to 2^(k+1) - 4.
    UInt32 k = 1;
    for (UInt32 i = 0; i < kNLLSValueParameterCount; ++i) {
        if (i + 3 >= (2u << k))
            ++k;
        t.k[i] = UInt8(k);
        t.k14[i] = UInt8(k < 14 ? k : 14);
    }
    return t;
}

inline SInt32 Sign(SInt32 d)
{
    return (d > 0) - (d < 0);
}

inline SInt32 Add(SInt32 a, SInt32 b)
{
    return SInt32(UInt32(a) + UInt32(b));
}

inline SInt32 Sub(SInt32 a, SInt32 b)
{
    return SInt32(UInt32(a) - UInt32(b));
}

inline SInt32 Mul(SInt32 a, SInt32 b)
{
    return SInt32(UInt32(a) * UInt32(b));
}

// Sign extension from a width of 1 to 32 bits as a shift pair (32 - width);
// widths outside that range (only in malformed packets) count as 32.
inline UInt32 ExtendShift(UInt32 bits)
{
    return bits >= 1 && bits <= 32 ? 32 - bits : 0;
}

inline SInt32 Extend(SInt32 x, UInt32 shift)
{
    return SInt32(UInt32(x) << shift) >> shift;
}

// One predictor step over the differences d[k] = sample j - 1 - k minus top
// (top = sample j - N - 1): the prediction, and the adaptation after the
// residual e is known. From the oldest coefficient on, each steps against
// the sign of top minus its sample and the error shrinks by the step's
// share, until the error has changed sign.
template <UInt32 kOrder>
struct PredictorStep {
    UInt32 n;
    UInt32 coefShift;
    SInt16 c[32];

    SInt32 Predict(const SInt32* d) const
    {
        const UInt32 count = kOrder != 0 ? kOrder : n;
        SInt32 sum = 0;
        for (UInt32 k = 0; k < count; ++k)
            sum = Add(sum, Mul(c[k], d[k]));
        const SInt32 round = SInt32(1u << ((coefShift - 1) & 31));
        return Add(sum, round) >> coefShift;
    }

    void Adapt(const SInt32* d, SInt32 e)
    {
        const UInt32 count = kOrder != 0 ? kOrder : n;
        if (e > 0) {
            for (SInt32 k = SInt32(count) - 1; k >= 0; --k) {
                const SInt32 diff = Sub(0, d[k]);
                const SInt32 s = Sign(diff);
                c[k] = SInt16(c[k] - s);
                e = Sub(e, Mul(SInt32(count - UInt32(k)), Mul(s, diff) >> coefShift));
                if (e <= 0)
                    break;
            }
        } else if (e < 0) {
            for (SInt32 k = SInt32(count) - 1; k >= 0; --k) {
                const SInt32 diff = Sub(0, d[k]);
                const SInt32 s = Sign(diff);
                c[k] = SInt16(c[k] + s);
                e = Sub(e, Mul(SInt32(count - UInt32(k)), Mul(-s, diff) >> coefShift));
                if (e >= 0)
                    break;
            }
        }
    }
};

// Runs the predictor from sample N + 1 on: decoding rebuilds samples (the
// history) from residuals, encoding makes residuals from samples. The
// coefficients are worked on in a local copy and stored back at the end.
template <UInt32 kOrder, bool kDecode>
void RunOrder(const SInt32* in, SInt32* out, UInt32 count, SInt16* coefs, UInt32 order, UInt32 extendShift,
              UInt32 coefShift)
{
    PredictorStep<kOrder> step;
    step.n = kOrder != 0 ? kOrder : order;
    step.coefShift = coefShift;
    const UInt32 n = step.n;
    for (UInt32 k = 0; k < n; ++k)
        step.c[k] = coefs[k];
    const SInt32* history = kDecode ? out : in;
    SInt32 d[32];
    for (UInt32 j = n + 1; j < count; ++j) {
        const SInt32 top = history[j - n - 1];
        for (UInt32 k = 0; k < n; ++k)
            d[k] = Sub(history[j - 1 - k], top);
        const SInt32 prediction = step.Predict(d);
        SInt32 e;
        if (kDecode) {
            e = in[j];
            out[j] = Extend(Add(Add(e, top), prediction), extendShift);
        } else {
            e = Extend(Sub(Sub(in[j], prediction), top), extendShift);
            out[j] = e;
        }
        step.Adapt(d, e);
    }
    for (UInt32 k = 0; k < n; ++k)
        coefs[k] = step.c[k];
}

// The warm-up of one channel: order 0 copies, order 31 and the first order
// samples of any other take first differences. Answers whether the main
// loop follows.
template <bool kDecode>
bool Warm(const SInt32* in, SInt32* out, UInt32 count, UInt32 order, UInt32 shift)
{
    if (count == 0)
        return false;
    out[0] = in[0];
    if (order == 0) {
        for (UInt32 i = 1; i < count; ++i)
            out[i] = in[i];
        return false;
    }
    const UInt32 warm = order == 31 ? count - 1 : (order < count - 1 ? order : count - 1);
    for (UInt32 i = 1; i <= warm; ++i)
        out[i] = kDecode ? Extend(Add(out[i - 1], in[i]), shift) : Extend(Sub(in[i], in[i - 1]), shift);
    return order != 31;
}

template <bool kDecode>
void RunScalar(const NLLSPredictorRun& r)
{
    switch (r.order) {
    case 1: RunOrder<1, kDecode>(r.in, r.out, r.count, r.coefs, 1, r.extendShift, r.coefShift); break;
    case 4: RunOrder<4, kDecode>(r.in, r.out, r.count, r.coefs, 4, r.extendShift, r.coefShift); break;
    case 8: RunOrder<8, kDecode>(r.in, r.out, r.count, r.coefs, 8, r.extendShift, r.coefShift); break;
    default: RunOrder<0, kDecode>(r.in, r.out, r.count, r.coefs, r.order, r.extendShift, r.coefShift); break;
    }
}

inline bool VectorOrder(UInt32 order)
{
    return order == 4 || order == 8;
}

// One channel, or two independent channels of the same count side by side
// when the CPU level has the vector loop and both orders have one.
template <bool kDecode>
void RunChannels(const NLLSPredictorRun& a, const NLLSPredictorRun* b)
{
    const bool runA = Warm<kDecode>(a.in, a.out, a.count, a.order, a.extendShift);
    const bool runB = b != nullptr && Warm<kDecode>(b->in, b->out, b->count, b->order, b->extendShift);
    const NLLSPredictorKernel kernel =
        NLLSPredictorKernelForLevel(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED));
    const bool vectorA = runA && kernel != nullptr && VectorOrder(a.order);
    const bool vectorB = runB && kernel != nullptr && VectorOrder(b->order);
    if (vectorA && vectorB) {
        kernel(kDecode, a, b);
        return;
    }
    if (vectorA)
        kernel(kDecode, a, nullptr);
    else if (runA)
        RunScalar<kDecode>(a);
    if (vectorB)
        kernel(kDecode, *b, nullptr);
    else if (runB)
        RunScalar<kDecode>(*b);
}

// Whether no two of the samples differ by more than 2^25.
bool Bounded(const SInt32* in, UInt32 count)
{
    SInt32 low = 0, high = 0;
    if (count != 0)
        low = high = in[0];
    for (UInt32 i = 0; i < count; ++i) {
        low = in[i] < low ? in[i] : low;
        high = in[i] > high ? in[i] : high;
    }
    return int64_t(high) - int64_t(low) <= (int64_t(1) << 25);
}

NLLSPredictorRun MakeRun(const SInt32* in, SInt32* out, UInt32 count, SInt16* coefs, UInt32 order, UInt32 bits,
                         UInt32 coefShift, bool encode = false)
{
    const bool bounded = encode && VectorOrder(order) && Bounded(in, count);
    return NLLSPredictorRun{in, out, coefs, count, order, ExtendShift(bits), coefShift, bounded};
}

} // namespace

alignas(64) constexpr NLLSValueParameterTable gNLLSValueParameters = MakeValueParameters();

NLLSPredictorKernel NLLSPredictorKernelForLevel(int level)
{
    switch (level) {
    case 4: return nlls_l4::RunPredictor;
    case 5: return nlls_l5::RunPredictor;
    case 6: return nlls_l6::RunPredictor;
    default: return level > 6 ? nlls_l6::RunPredictor : nullptr;
    }
}

NLLSFusedDecodeKernel NLLSFusedDecodeKernelForLevel(int level)
{
    switch (level) {
    case 4: return nlls_l4::DecodeChannel;
    case 5: return nlls_l5::DecodeChannel;
    case 6: return nlls_l6::DecodeChannel;
    default: return level > 6 ? nlls_l6::DecodeChannel : nullptr;
    }
}

NLLSPairDecodeKernels NLLSPairDecodeKernelsForLevel(int level)
{
    switch (level) {
    case 4: return {nlls_l4::DecodePairFirst, nlls_l4::DecodePairSecond};
    case 5: return {nlls_l5::DecodePairFirst, nlls_l5::DecodePairSecond};
    case 6: return {nlls_l6::DecodePairFirst, nlls_l6::DecodePairSecond};
    default:
        return level > 6 ? NLLSPairDecodeKernels{nlls_l6::DecodePairFirst, nlls_l6::DecodePairSecond}
                         : NLLSPairDecodeKernels{nullptr, nullptr};
    }
}

namespace {

// The fused loop's description of one channel's codes at bit start.
NLLSFusedDecode FusedDecodeOf(const EntropyCoderParams& p, NLLSBitBuffer& bits, UInt64 start, UInt32 w,
                              const NLLSPredictorRun& run)
{
    return NLLSFusedDecode{bits.Start(),    start,        bits.BitLimit(),   w > 32 ? 32 : w, p.initialHistory,
                           p.historyMult,   p.riceLimit == 0 ? 1 : p.riceLimit, p.riceLimitMask, p.initialHistory,
                           run};
}

// Whether a channel takes the paired loop (see EntropyPredictorDecodePair).
bool PairedLoopTakes(const EntropyCoderParams& p, const NLLSPredictorChannel& c, UInt32 count)
{
    const UInt32 limit = p.riceLimit;
    return VectorOrder(c.order) && ExtendShift(c.predictBits) >= 7 && p.historyMult == 40 &&
           p.initialHistory <= 0xFFFF && (limit == 14 || (limit >= 17 && limit <= 19)) && count > c.order + 1;
}

} // namespace

bool EntropyPredictorDecode(EntropyCoderParams& p, NLLSBitBuffer& bits, SInt32* out, UInt32 count, UInt32 w,
                            SInt16* coefs, UInt32 order, UInt32 predictBits, UInt32 coefShift, UInt32* bitsUsed,
                            OSStatus* status)
{
    const NLLSFusedDecodeKernel kernel =
        NLLSFusedDecodeKernelForLevel(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED));
    const UInt64 start = bits.BitOffset();
    // A position already past the packet's end (a damaged packet) is read
    // the checked way by EntropyDecode.
    if (kernel == nullptr || !VectorOrder(order) || !bits.Padded() || start >= bits.BitLimit() || out == nullptr ||
        bitsUsed == nullptr)
        return false;
    NLLSFusedDecode d =
        FusedDecodeOf(p, bits, start, w, MakeRun(nullptr, out, count, coefs, order, predictBits, coefShift));
    const OSStatus result = kernel(d);
    p.history = d.history;
    *status = NLLSFinishResidualCodes(bits, start, d.pos, result, bitsUsed);
    return true;
}

bool EntropyPredictorDecodePair(EntropyCoderParams& pu, EntropyCoderParams& pv, NLLSBitBuffer& bits,
                                SInt32* residualU, const NLLSPredictorChannel& u, const NLLSPredictorChannel& v,
                                UInt32 count, UInt32 w, bool* secondDone, OSStatus* status)
{
    const NLLSPairDecodeKernels kernels =
        NLLSPairDecodeKernelsForLevel(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED));
    const UInt64 start = bits.BitOffset();
    if (kernels.first == nullptr || u.predictBits != v.predictBits ||
        pu.riceLimit != pv.riceLimit || pu.riceLimitMask != pv.riceLimitMask || !PairedLoopTakes(pu, u, count) ||
        !PairedLoopTakes(pv, v, count) || !bits.Padded() || start >= bits.BitLimit() || residualU == nullptr ||
        u.out == nullptr || v.out == nullptr || secondDone == nullptr || status == nullptr)
        return false;
    NLLSFusedDecode du = FusedDecodeOf(pu, bits, start, w, MakeRun(nullptr, u.out, count, u.coefs, u.order,
                                                                    u.predictBits, u.coefShift));
    UInt32 used = 0;
    OSStatus result = kernels.first(du, residualU);
    pu.history = du.history;
    *status = NLLSFinishResidualCodes(bits, start, du.pos, result, &used);
    *secondDone = true;
    if (*status != 0)
        return true;
    const UInt64 startV = bits.BitOffset();
    if (startV >= bits.BitLimit()) {
        *secondDone = false;
        return true;
    }
    NLLSFusedDecode dv = FusedDecodeOf(pv, bits, startV, w, MakeRun(nullptr, v.out, count, v.coefs, v.order,
                                                                     v.predictBits, v.coefShift));
    result = kernels.second(du, residualU, dv);
    pv.history = dv.history;
    *status = NLLSFinishResidualCodes(bits, startV, dv.pos, result, &used);
    return true;
}

void PredictorDecode(const SInt32* res, SInt32* out, UInt32 count, SInt16* coefs, UInt32 order, UInt32 bits,
                     UInt32 coefShift)
{
    RunChannels<true>(MakeRun(res, out, count, coefs, order, bits, coefShift), nullptr);
}

void PredictorEncode(const SInt32* in, SInt32* res, UInt32 count, SInt16* coefs, UInt32 order, UInt32 bits,
                     UInt32 coefShift)
{
    RunChannels<false>(MakeRun(in, res, count, coefs, order, bits, coefShift, true), nullptr);
}

void PredictorDecodePair(const NLLSPredictorChannel& u, const NLLSPredictorChannel& v, UInt32 count)
{
    const NLLSPredictorRun a = MakeRun(u.in, u.out, count, u.coefs, u.order, u.predictBits, u.coefShift);
    const NLLSPredictorRun b = MakeRun(v.in, v.out, count, v.coefs, v.order, v.predictBits, v.coefShift);
    RunChannels<true>(a, &b);
}

void PredictorEncodePair(const NLLSPredictorChannel& u, const NLLSPredictorChannel& v, UInt32 count)
{
    const NLLSPredictorRun a = MakeRun(u.in, u.out, count, u.coefs, u.order, u.predictBits, u.coefShift, true);
    const NLLSPredictorRun b = MakeRun(v.in, v.out, count, v.coefs, v.order, v.predictBits, v.coefShift, true);
    RunChannels<false>(a, &b);
}

void ResetPredictorCoefficients(SInt16* set, UInt32 coefShift, UInt32 count)
{
    const SInt32 scale = SInt32(1u << coefShift);
    const SInt32 start[3] = {(38 * scale) >> 4, (-29 * scale) >> 4, (-2 * scale) >> 4};
    for (UInt32 i = 0; i < count; ++i)
        set[i] = SInt16(i < 3 ? start[i] : 0);
}
