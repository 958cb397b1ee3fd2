// Spectrum preparation, band records and the first global gain.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_prep.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

inline void PrepareLine(float x, float* absOut, int8_t* signOut, float* powOut)
{
    const float a = std::fabs(x);
    *absOut = a;
    *signOut = x < 0.0f ? int8_t(-1) : (x != 0.0f ? int8_t(1) : int8_t(0));
    const float s = float(std::sqrt(double(a)));
    *powOut = float(std::sqrt(double(s))) * s;
}

} // namespace

int32_t PrepareSpectrumPlain(const float* spectrum, float* absSpec, int8_t* sign, float* powSpec, int32_t n)
{
    const int32_t lines = std::min(std::max(n, int32_t(0)), kPamMaxLines);
    for (int32_t k = 0; k < lines; ++k) {
        PrepareLine(spectrum[k], absSpec + k, sign + k, powSpec + k);
    }
    return n;
}

namespace aacenc_l0 {

inline __m128 PowThreeQuarters(__m128 a)
{
    const __m128 y = _mm_add_ps(a, _mm_set1_ps(1.1754944e-38f));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 r0 = _mm_rsqrt_ps(_mm_rsqrt_ps(y));
    const __m128 c0 = _mm_rcp_ps(y);
    const __m128 c1 = _mm_sub_ps(c0, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(c0, a), one), c0));
    const __m128 r2 = _mm_mul_ps(r0, r0);
    const __m128 r4 = _mm_mul_ps(r2, r2);
    const __m128 r1 =
        _mm_sub_ps(r0, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(c1, r4), one), _mm_mul_ps(r0, _mm_set1_ps(0.25f))));
    return _mm_mul_ps(_mm_mul_ps(r1, r1), r1);
}

} // namespace aacenc_l0

int32_t PrepareSpectrumVector(const float* spectrum, float* absSpec, int8_t* sign, float* powSpec, int32_t n)
{
    const int32_t lines = std::min(std::max(n, int32_t(0)), kPamMaxLines);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    int32_t k = 0;
    for (; k + 4 <= lines; k += 4) {
        const __m128 x = _mm_loadu_ps(spectrum + k);
        const __m128 a = _mm_and_ps(x, absMask);
        _mm_storeu_ps(absSpec + k, a);
        _mm_storeu_ps(powSpec + k, aacenc_l0::PowThreeQuarters(a));
        for (int j = 0; j < 4; ++j) {
            const float v = spectrum[k + j];
            sign[k + j] = v < 0.0f ? int8_t(-1) : (v != 0.0f ? int8_t(1) : int8_t(0));
        }
    }
    for (; k < lines; ++k) {
        PrepareLine(spectrum[k], absSpec + k, sign + k, powSpec + k);
    }
    return n;
}

int32_t PrepareSpectrum(const float* spectrum, float* absSpec, int8_t* sign, float* powSpec, int32_t n)
{
    return UseEncoderVectorKernels() ? PrepareSpectrumVector(spectrum, absSpec, sign, powSpec, n)
                                     : PrepareSpectrumPlain(spectrum, absSpec, sign, powSpec, n);
}

int32_t FillBandRecords(const float* absSpec, const float* powSpec, int32_t numBands, const int32_t* widths,
                        const float* energies, PamBandInfo* bands, int32_t lineLimit, const float* thresholds,
                        int32_t* sfbOffset, int32_t* sfbWidth, int32_t* sfbPeak, float* sfbThreshold,
                        float* sfbInvThreshold)
{
    const int32_t limit = std::min(lineLimit, kPamMaxLines);
    const int32_t count = std::min(std::max(numBands, int32_t(0)), kPamMaxBands);
    int64_t offset = 0;
    int32_t i = 0;
    // Line pointers stay within the arrays (one past the end at most).
    auto at = [](int64_t o) { return int32_t(std::min<int64_t>(std::max<int64_t>(o, 0), kPamMaxLines)); };
    for (; i < count && offset < limit; ++i) {
        PamBandInfo& r = bands[i];
        r.start = int32_t(offset);
        r.width = widths[i];
        r.absLines = absSpec + at(offset);
        r.powLines = powSpec + at(offset);
        r.energy = energies[i];
        r.threshold = thresholds[i];
        r.invThreshold = thresholds[i] != 0.0f ? 1.0f / thresholds[i] : 0.0f;
        int32_t peak = 0;
        const int32_t end = at(offset + std::max(widths[i], int32_t(0)));
        float best = -1.0f;
        for (int32_t k = int32_t(offset); k < end; ++k) {
            if (absSpec[k] > best) {
                best = absSpec[k];
                peak = k - int32_t(offset);
            }
        }
        r.peak = peak;
        sfbOffset[i] = r.start;
        sfbWidth[i] = r.width;
        sfbPeak[i] = peak;
        sfbThreshold[i] = r.threshold;
        sfbInvThreshold[i] = r.invThreshold;
        offset += widths[i];
    }
    const int32_t filled = i;
    for (int32_t j = filled; j < kPamMaxBands; ++j) {
        PamBandInfo& r = bands[j];
        r.start = int32_t(std::min<int64_t>(offset, INT32_MAX));
        r.width = widths[j];
        r.absLines = absSpec + at(offset);
        r.powLines = powSpec + at(offset);
        r.peak = 0;
        r.threshold = 0.0f;
        r.invThreshold = 0.0f;
        r.energy = 0.0f;
        offset += widths[j];
    }
    return filled;
}

int32_t FirstGlobalGain(float m)
{
    if (!(m > 0.0f) && !std::isnan(m)) {
        return 0;
    }
    const float v = std::log(m) * 7.6943736f - 69.3324f;
    const double g = std::ceil(double(v));
    if (!(g < 1e6)) {
        return 1000000;
    }
    if (!(g > -1e6)) {
        return -1000000;
    }
    return int32_t(g);
}

void CopyIntensityInfo(int32_t blockType, const int32_t* positions, const uint8_t* selections,
                       int32_t* isPosition, int32_t* isCodebookSel)
{
    const int32_t count = blockType == 2 ? 120 : (blockType == 0 || blockType == 1 || blockType == 3) ? 52 : 0;
    for (int32_t i = 0; i < count; ++i) {
        isPosition[i] = positions[i];
        isCodebookSel[i] = int32_t(selections[i]);
    }
}

void SetupScaleRecord(int32_t numBands, int32_t configWord, int32_t blockType, const PamBandInfo* bands,
                      const IntensityState* intensity, PamScaleRecord* record)
{
    record->configWord = configWord;
    record->blockType = blockType;
    if (intensity != nullptr) {
        record->hasIntensity = 1;
        CopyIntensityInfo(blockType, intensity->isPosition, intensity->isCodebookSel, record->isPosition,
                          record->isCodebookSel);
    } else {
        record->hasIntensity = 0;
    }
    std::memset(record->sf, 0, sizeof(record->sf));
    std::memset(record->sfChanged, 0, sizeof(record->sfChanged));
    std::memset(record->savedSf, 0, sizeof(record->savedSf));
    const int32_t count = std::min(std::max(numBands, int32_t(0)), kPamMaxBands);
    float m = 0.0f;
    for (int32_t b = 0; b < count; ++b) {
        const float v = bands[b].powLines[bands[b].peak];
        if (std::isnan(v) || v > m) {
            m = v;
            if (std::isnan(v)) {
                break;
            }
        }
    }
    const int32_t g = FirstGlobalGain(m);
    record->globalGain = g < -99 ? -100 : std::min(g, int32_t(155));
}

void ApplyCutoffTaper(float* spectrum, int32_t cutoff, int32_t totalLines, const float* window, int32_t taperLength)
{
    if (taperLength > 0) {
        const int32_t first = cutoff - taperLength;
        for (int32_t k = 0; k < taperLength; ++k) {
            if (first + k >= 0 && first + k < totalLines) {
                spectrum[first + k] *= window[k];
            }
        }
    }
    for (int32_t k = std::max(cutoff, int32_t(0)); k < totalLines; ++k) {
        spectrum[k] = 0.0f;
    }
}
