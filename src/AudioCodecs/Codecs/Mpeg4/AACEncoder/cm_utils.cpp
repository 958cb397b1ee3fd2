#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cm_utils.h"

const float kPsySampleRates[12] = {8000,  11025, 12000, 16000, 22050, 24000,
                                   32000, 44100, 48000, 64000, 88200, 96000};
const int32_t kPsyBitRateSteps[30] = {6000,   7000,   8000,   9000,   10000,  12000,  14000,  16000,
                                      18000,  20000,  24000,  28000,  32000,  36000,  40000,  48000,
                                      56000,  64000,  72000,  80000,  96000,  112000, 128000, 144000,
                                      160000, 192000, 224000, 256000, 288000, 320000};

namespace {

// Rows 0 to 3 and 20 to 29; rows 4 to 19 are row 3 plus (step - 3).
const int8_t kQualityHead[4][12] = {
    {0, -3, -3, -5, -8, -8, -8, -8, -8, -8, -8, -8},
    {1, -2, -2, -4, -7, -7, -8, -8, -8, -8, -8, -8},
    {2, -1, -1, -3, -6, -6, -8, -8, -8, -8, -8, -8},
    {3, 0, 0, -2, -5, -5, -7, -7, -7, -7, -7, -7},
};
const int8_t kQualityTail[10][12] = {
    {19, 17, 16, 15, 12, 12, 10, 10, 10, 10, 10, 10}, {19, 18, 17, 16, 13, 13, 11, 11, 11, 11, 11, 11},
    {19, 19, 18, 17, 14, 14, 12, 12, 12, 12, 12, 12}, {19, 19, 19, 18, 15, 15, 13, 13, 13, 13, 13, 13},
    {19, 19, 19, 19, 16, 16, 14, 14, 14, 14, 14, 14}, {19, 19, 19, 19, 17, 17, 15, 15, 15, 15, 15, 15},
    {19, 19, 19, 19, 18, 18, 16, 16, 16, 16, 16, 16}, {19, 19, 19, 19, 19, 19, 17, 17, 17, 17, 17, 17},
    {19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18, 18}, {19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19},
};

template <typename T> int32_t NearestClass(const T* table, int32_t count, double value)
{
    if (!(value > double(table[0])))
        return 0;
    int32_t i = 1;
    while (i < count - 1 && double(table[i]) < value)
        ++i;
    if ((double(table[i - 1]) + double(table[i])) / 2.0 > value)
        --i;
    return i;
}

} // namespace

int32_t GetSampleRateClass(float rate) { return NearestClass(kPsySampleRates, 12, double(rate)); }

int32_t GetBitRateIndex(int32_t bitRate) { return NearestClass(kPsyBitRateSteps, 30, double(bitRate)); }

int32_t GetQualityRow(int32_t step, int32_t rateClass)
{
    step = step < 0 ? 0 : step > 29 ? 29 : step;
    rateClass = rateClass < 0 ? 0 : rateClass > 11 ? 11 : rateClass;
    if (step < 4)
        return kQualityHead[step][rateClass];
    if (step < 20)
        return kQualityHead[3][rateClass] + (step - 3);
    return kQualityTail[step - 20][rateClass];
}

int32_t FindBandAtFrequency(float frequency, float sampleRate, int32_t frameLength, int32_t bands,
                            const int32_t* offsets)
{
    if (bands < 1)
        return 0;
    const double pos = 2.0 * double(frequency) / double(sampleRate) * frameLength + 0.5;
    if (!(pos < double(frameLength)))
        return bands - 1;
    const int32_t line = pos > 0.0 ? int32_t(pos) : 0;
    int32_t b = 0;
    while (b + 1 < bands && offsets[b + 1] <= line)
        ++b;
    if (b + 1 < bands && line - offsets[b] > offsets[b + 1] - line)
        ++b;
    return b;
}
