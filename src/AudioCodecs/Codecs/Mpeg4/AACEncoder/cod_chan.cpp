#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <emmintrin.h>

#include <algorithm>

namespace {

constexpr const char* kSource = "cod_chan";

// One window: optional cut-off treatment, then band energies and allowed
// distortions into entries from `first`. Bands reach at most the window's
// lines and 15 (short) or 120 (long) entries.
void CodeWindow(CodingChannel* c, float* lines, const float* thresholds, const sfbParam* p, int32_t first,
                int32_t maxBands, bool applyCutoff)
{
    const SfbTable* t = p->sfbTable;
    const int32_t n = t->numLines;
    if (applyCutoff) {
        const int32_t cut = std::min(std::max(p->cutoffLine, 0), n);
        const int32_t taper = p->taperWindow != nullptr ? std::min(p->taperLength, cut) : 0;
        for (int32_t i = 0; i < taper; ++i)
            lines[cut - taper + i] *= p->taperWindow[i];
        for (int32_t i = cut; i < n; ++i)
            lines[i] = 0.0f;
    }
    const int32_t bands = std::min<int32_t>(t->numBands, maxBands);
    int32_t pos = 0;
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t w = t->bandWidth[b];
        if (pos + w > n)
            break;
        SumSquares(lines, &pos, w, &c->energy[first + b]);
        c->allowedDistortion[first + b] = std::max(2.0f * thresholds[first + b], 1.0f);
    }
}

} // namespace

namespace aacenc_l0 {

// A multiple of four lines: groups of eight, then four, summed per lane.
float SumSquares4(const float* x, int32_t count)
{
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 u = _mm_loadu_ps(x + i), v = _mm_loadu_ps(x + i + 4);
        a = _mm_add_ps(a, _mm_mul_ps(u, u));
        b = _mm_add_ps(b, _mm_mul_ps(v, v));
    }
    if (i + 4 <= count) {
        const __m128 u = _mm_loadu_ps(x + i);
        a = _mm_add_ps(a, _mm_mul_ps(u, u));
    }
    a = _mm_add_ps(a, b);
    alignas(16) float l[4];
    _mm_store_ps(l, a);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

} // namespace aacenc_l0

void SumSquaresPlain(const float* lines, int32_t* position, int32_t count, float* out)
{
    const float* x = lines + *position;
    float sum = 0.0f;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        sum += ((x[i] * x[i] + x[i + 1] * x[i + 1]) + (x[i + 2] * x[i + 2] + x[i + 3] * x[i + 3])) +
               ((x[i + 4] * x[i + 4] + x[i + 5] * x[i + 5]) + (x[i + 6] * x[i + 6] + x[i + 7] * x[i + 7]));
    for (; i + 4 <= count; i += 4)
        sum += (x[i] * x[i] + x[i + 1] * x[i + 1]) + (x[i + 2] * x[i + 2] + x[i + 3] * x[i + 3]);
    for (; i < count; ++i)
        sum += x[i] * x[i];
    *out = sum;
    *position += count > 0 ? count : 0;
}

void SumSquares(const float* lines, int32_t* position, int32_t count, float* out)
{
    // The vector form takes a multiple of four lines; other counts use the
    // plain form so that no line is skipped.
    if (UseEncoderVectorKernels() && count > 0 && count % 4 == 0) {
        *out = aacenc_l0::SumSquares4(lines + *position, count);
        *position += count;
        return;
    }
    SumSquaresPlain(lines, position, count, out);
}

ErrorRecord* CreateCodingChannel(CodingChannel** out, PsyConfig* config)
{
    *out = nullptr;
    CodingChannel* c = static_cast<CodingChannel*>(AllocZeroedAligned(1, sizeof(CodingChannel)));
    if (c == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    c->blockParam = config != nullptr ? GetPsyBlockParam(config) : nullptr;
    if (c->blockParam == nullptr) {
        FreeAligned(c);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "GetPsyBlockParam() failed");
    }
    *out = c;
    return nullptr;
}

void DeleteCodingChannel(CodingChannel* channel) { FreeAligned(channel); }

int32_t ComputeCodingBands(CodingChannel* c, float* spectrum, const float* thresholds, int32_t windowSequence,
                           const ChannelCodecParams* params, int32_t applyCutoff)
{
    if (windowSequence == 0 || windowSequence == 1 || windowSequence == 3) {
        const sfbParam* p = params->plan.longSfbParam;
        if (p != nullptr && p->sfbTable != nullptr)
            CodeWindow(c, spectrum, thresholds, p, 0, 120, applyCutoff != 0);
    } else if (windowSequence == 2) {
        const sfbParam* p = params->plan.shortSfbParam;
        if (p != nullptr && p->sfbTable != nullptr) {
            const int32_t len = p->sfbTable->numLines;
            for (int32_t w = 0; w < 8; ++w)
                CodeWindow(c, spectrum + w * len, thresholds, p, 15 * w, 15, applyCutoff != 0);
        }
    }
    return 0;
}
