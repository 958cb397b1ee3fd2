#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/vbr_config.h"

#include <cmath>
#include <cstddef>

namespace {

// The model's sample rates and bit-rate steps, and its quality rows by step
// and sample-rate class.
const uint32_t kRates[12] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
const int32_t kSteps[30] = {6000,   7000,   8000,   9000,   10000,  12000,  14000,  16000,  18000,  20000,
                            24000,  28000,  32000,  36000,  40000,  48000,  56000,  64000,  72000,  80000,
                            96000,  112000, 128000, 144000, 160000, 192000, 224000, 256000, 288000, 320000};
const int8_t kRowsLow[4][12] = {
    {0, -3, -3, -5, -8, -8, -8, -8, -8, -8, -8, -8},
    {1, -2, -2, -4, -7, -7, -8, -8, -8, -8, -8, -8},
    {2, -1, -1, -3, -6, -6, -8, -8, -8, -8, -8, -8},
    {3, 0, 0, -2, -5, -5, -7, -7, -7, -7, -7, -7},
};
const int8_t kRowsHigh[10][12] = {
    {19, 17, 16, 15, 12, 12, 10, 10, 10, 10, 10, 10}, {19, 18, 17, 16, 13, 13, 11, 11, 11, 11, 11, 11},
    {19, 19, 18, 17, 14, 14, 12, 12, 12, 12, 12, 12}, {19, 19, 19, 18, 15, 15, 13, 13, 13, 13, 13, 13},
    {19, 19, 19, 19, 16, 16, 14, 14, 14, 14, 14, 14}, {19, 19, 19, 19, 17, 17, 15, 15, 15, 15, 15, 15},
    {19, 19, 19, 19, 18, 18, 16, 16, 16, 16, 16, 16}, {19, 19, 19, 19, 19, 19, 17, 17, 17, 17, 17, 17},
    {19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18, 18}, {19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19},
};

const uint32_t kHeOutputRates[8] = {16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};

constexpr double kQualityPerRow = 9.071428;

int QualityRowOf(int step, int rateClass)
{
    if (step <= 3)
        return kRowsLow[step][rateClass];
    if (step <= 19)
        return kRowsLow[3][rateClass] + (step - 3);
    return kRowsHigh[step - 20][rateClass];
}

int SampleRateClass(double rate)
{
    if (rate <= 8000)
        return 0;
    int i = 1;
    while (i < 11 && kRates[i] < rate)
        ++i;
    if ((kRates[i - 1] + kRates[i]) / 2.0 > rate)
        --i;
    return i;
}

// The sample rate of the table nearest a rate by its class.
uint32_t ClassRounded(uint32_t rate) { return kRates[SampleRateClass(rate)]; }

// The step of a bit rate: 2 for 8000 or less, else the first step of 3 or
// more that reaches it (30 when none does).
int StepOfBitRate(double bitRate)
{
    if (bitRate <= 8000)
        return 2;
    int i = 3;
    while (i < 30 && kSteps[i] < bitRate)
        ++i;
    return i;
}

uint32_t PlainRateOfStep(int k)
{
    return k <= 4 ? 8000 : k <= 6 ? 11025 : k <= 8 ? 16000 : k <= 10 ? 22050 : k == 11 ? 24000 : k <= 16 ? 32000
           : k <= 23 ? 48000 : 96000;
}
uint32_t HeCoreRateOfStep(int k) { return k <= 11 ? 16000 : k <= 14 ? 24000 : 48000; }
uint32_t PlainRateOfRow(int q) { return q <= 1 ? 22050 : q <= 6 ? 32000 : 48000; }
uint32_t HeCoreRateOfRow(int q) { return q <= 3 ? 16000 : q <= 5 ? 24000 : 48000; }

template <size_t N>
bool Contains(const uint32_t (&rates)[N], uint32_t rate)
{
    for (uint32_t r : rates)
        if (r == rate)
            return true;
    return false;
}

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

} // namespace

bool FindVbrBitRateStep(int32_t packetLimit, uint32_t rate, uint32_t framesPerPacket, bool highEfficiency,
                        bool lowDelay, int32_t* step)
{
    if (packetLimit <= 0) {
        *step = 28;
        return true;
    }
    if (framesPerPacket == 0)
        return false;
    const double b = std::trunc(double(packetLimit) * rate / framesPerPacket + 0.5);
    const int i = StepOfBitRate(b);
    const int row = Clamp(QualityRowOf(i < 29 ? i : 29, SampleRateClass(rate)), 0, 14);
    double f;
    if (!highEfficiency)
        f = row < 10 ? 0.4 : 0.8;
    else if (rate >= 32000 || lowDelay)
        f = row < 5 ? 0.65 : 0.8;
    else
        f = row < 7 ? 0.6 : 0.8;
    const double reduced = std::trunc(b * f + 0.5);
    int k = 2;
    if (reduced >= 256000) {
        k = 27;
    } else {
        for (int j = 26; j >= 2; --j)
            if (kSteps[j] <= reduced) {
                k = j;
                break;
            }
    }
    *step = k;
    return kSteps[k] <= reduced;
}

int32_t ConfigureVbr(int16_t* quality, uint32_t inputRate, uint32_t* outputRate, uint32_t minimumRate,
                     int32_t* bitRate, int32_t packetLimit, uint32_t framesPerPacket, uint32_t rateRatio,
                     bool highEfficiency, bool lowDelay)
{
    if (inputRate < 8000 || rateRatio == 0)
        return -1;
    const bool hasLimit = packetLimit > 0;
    const bool hasQuality = *quality >= 0;
    const bool hasBitRate = *bitRate > 0;
    uint32_t output = *outputRate;
    // The rate per core: before the output rate is chosen, that of the
    // input.
    auto coreRate = [&]() { return double(output != 0 ? output : inputRate) / rateRatio; };
    // The highest step the packet limit allows (29 without one).
    auto limitStep = [&](int32_t* k) {
        if (!hasLimit) {
            *k = 29;
            return true;
        }
        return FindVbrBitRateStep(packetLimit, static_cast<uint32_t>(coreRate()), framesPerPacket, highEfficiency,
                                  lowDelay, k);
    };
    // A given output rate: allowed rates only; the plain encoder lowers it to
    // the input rate.
    auto checkGivenOutput = [&]() {
        if (highEfficiency)
            return Contains(kHeOutputRates, output);
        if (!Contains(kRates, output))
            return false;
        if (output > inputRate)
            output = inputRate;
        return true;
    };
    // The plain encoder's last word on the output rate: at least the minimum
    // rate, or the input rate with low delay. It is settled before the step
    // is searched, so that the step and the quality row are those of the
    // rate the stream will have.
    auto settleOutput = [&]() {
        if (!highEfficiency)
            output = lowDelay ? inputRate : (output > minimumRate ? output : minimumRate);
    };

    int k = 2;
    if (!hasQuality && hasBitRate) {
        k = StepOfBitRate(*bitRate);
        if (k > 27)
            return -1;
        if (output == 0) {
            const uint32_t chosen = highEfficiency ? rateRatio * ClassRounded(HeCoreRateOfStep(k))
                                                   : ClassRounded(PlainRateOfStep(k));
            const bool keep = chosen <= inputRate && !hasLimit && (!highEfficiency || rateRatio == 2);
            output = keep ? chosen : inputRate;
        } else if (!checkGivenOutput()) {
            return -1;
        }
        settleOutput();
        int32_t allowed;
        if (hasLimit && (!limitStep(&allowed) || allowed < k))
            return -1;
    } else {
        int q;
        if (hasQuality) {
            q = static_cast<int>(std::trunc(*quality / kQualityPerRow + 0.5));
        } else if (!hasLimit) {
            const uint32_t rate = output != 0 ? output : inputRate;
            if (highEfficiency)
                q = lowDelay || inputRate <= 48000 ? 4 : 9;
            else if (lowDelay)
                q = rate == 16000 ? 5 : (rate == 22050 || rate == 24000) ? 4 : 7;
            else
                q = 7;
        } else {
            int32_t step;
            if (!limitStep(&step))
                return -1;
            q = QualityRowOf(step, SampleRateClass(coreRate()));
            if (q < 0)
                return -1;
        }
        q = Clamp(q, 0, 14);
        if (output == 0) {
            const uint32_t chosen = highEfficiency ? 2 * HeCoreRateOfRow(q) : PlainRateOfRow(q);
            const bool keep = chosen <= inputRate && !hasLimit && (!highEfficiency || rateRatio == 2);
            output = keep ? chosen : inputRate;
        } else if (!checkGivenOutput()) {
            return -1;
        }
        settleOutput();
        int32_t last;
        if (!limitStep(&last))
            return -1;
        const int rateClass = SampleRateClass(coreRate());
        while (k < last && QualityRowOf(k, rateClass) < q)
            ++k;
        if (hasLimit && QualityRowOf(k, rateClass) < q)
            return -1;
    }
    const int row = QualityRowOf(k, SampleRateClass(coreRate()));
    if (hasLimit && row < 0)
        return -1;
    *outputRate = output;
    *bitRate = kSteps[k];
    if (hasQuality)
        *quality = static_cast<int16_t>(row < 0 ? row : std::lround(row * kQualityPerRow));
    return 0;
}
