#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_chan.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "ms_chan";

// Power of the sum (sign +1) or difference (-1) spectra over one band.
float BandPower(const float* a0, const float* a1, const float* b0, const float* b1, int32_t from, int32_t to,
                float sign)
{
    float sum = 0.0f;
    for (int32_t i = from; i < to; ++i) {
        const float u = a0[i] + sign * b0[i];
        const float v = a1[i] + sign * b1[i];
        sum += u * u + v * v;
    }
    return sum;
}

} // namespace

ErrorRecord* CreateMidSideChannel(PsyConfig* config, MidSideChannel** out)
{
    *out = nullptr;
    auto* r = static_cast<MidSideChannel*>(AllocZeroedAligned(1, sizeof(MidSideChannel)));
    if (r == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    ErrorRecord* e = CreateCodingChannel(&r->midCoding, config);
    if (e == nullptr)
        e = CreateCodingChannel(&r->sideCoding, config);
    if (e != nullptr) {
        DeleteMidSideChannel(r);
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    }
    *out = r;
    return nullptr;
}

void DeleteMidSideChannel(MidSideChannel* record)
{
    if (record == nullptr)
        return;
    DeleteCodingChannel(record->midCoding);
    DeleteCodingChannel(record->sideCoding);
    FreeAligned(record);
}

void MeasureMidSideBands(const float* leftFirst, const float* leftSecond, const float* rightFirst,
                         const float* rightSecond, int32_t bandCount, const int32_t* boundary, int32_t divisor,
                         float* midEnergy, float* sideEnergy, float* minimum, float* maximum)
{
    const int32_t s = divisor == 8 ? 3 : 0;
    int32_t from = 0;
    for (int32_t b = 0; b < bandCount; ++b) {
        const int32_t to = boundary[b + 1] >> s;
        const float mid = 0.25f * BandPower(leftFirst, leftSecond, rightFirst, rightSecond, from, to, 1.0f);
        const float side = 0.25f * BandPower(leftFirst, leftSecond, rightFirst, rightSecond, from, to, -1.0f);
        midEnergy[b] = mid;
        sideEnergy[b] = side;
        minimum[b] = std::min(mid, side);
        maximum[b] = std::max(mid, side);
        from = to;
    }
}

void CombineMidSideThresholds(const float* minimum, const float* maximum, int32_t bandCount,
                              const float* leftThreshold, const float* rightThreshold, float* midThreshold,
                              float* sideThreshold)
{
    for (int32_t b = 0; b < bandCount; ++b) {
        const float r = minimum[b] / (maximum[b] + 1.0f) + 1.0f;
        float t = std::min(leftThreshold[b], rightThreshold[b]);
        if (minimum[b] > t)
            t *= std::sqrt(1.0f / r);
        midThreshold[b] = t;
        sideThreshold[b] = t;
    }
}

void FormMidSide(int32_t lineCount, const float* left, const float* right, float* mid, float* side)
{
    for (int32_t i = 0; i < lineCount; ++i) {
        mid[i] = (left[i] + right[i]) * 0.5f;
        side[i] = (left[i] - right[i]) * 0.5f;
    }
}

int32_t AnalyseMidSide(MidSideChannel* record, const PsyChannel* left, const PsyChannel* right,
                       const ThresholdChannel* leftThr, const ThresholdChannel* rightThr, const float* leftSpectrum,
                       const float* rightSpectrum, float* midSpectrum, float* sideSpectrum, int32_t windowSequence,
                       const ChannelCodecParams* params, int32_t correlationModel, const PsyBlockParam* block)
{
    if (windowSequence < 0 || windowSequence > 3)
        return 0;
    const int32_t frameLength = int32_t(left->frameLength);
    if (windowSequence == 2) {
        const int32_t n = std::min(block->third.count, 15);
        if (!correlationModel) {
            float minimum[15], maximum[15];
            for (int32_t w = 0; w < 8; ++w) {
                MeasureMidSideBands(left->shortSpectrum[w][0], left->shortSpectrum[w][1], right->shortSpectrum[w][0],
                                    right->shortSpectrum[w][1], n, block->third.edge, 8, &record->midEnergy[15 * w],
                                    &record->sideEnergy[15 * w], minimum, maximum);
                CombineMidSideThresholds(minimum, maximum, n, &leftThr->threshold[15 * w],
                                         &rightThr->threshold[15 * w], &record->midThreshold[15 * w],
                                         &record->sideThreshold[15 * w]);
            }
        }
        FormMidSide(frameLength, leftSpectrum, rightSpectrum, midSpectrum, sideSpectrum);
    } else {
        const int32_t n = std::min(block->second.count, 120);
        if (!correlationModel) {
            // The output spectra hold the band minimum and maximum meanwhile.
            MeasureMidSideBands(left->spectrum[0], left->spectrum[1], right->spectrum[0], right->spectrum[1], n,
                                block->second.edge, 1, record->midEnergy, record->sideEnergy, midSpectrum,
                                sideSpectrum);
            CombineMidSideThresholds(midSpectrum, sideSpectrum, n, leftThr->threshold, rightThr->threshold,
                                     record->midThreshold, record->sideThreshold);
        }
        FormMidSide(frameLength, leftSpectrum, rightSpectrum, midSpectrum, sideSpectrum);
    }
    ComputeCodingBands(record->midCoding, midSpectrum, record->midThreshold, windowSequence, params, 0);
    ComputeCodingBands(record->sideCoding, sideSpectrum, record->sideThreshold, windowSequence, params, 0);
    return 0;
}
