#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/vbr_config.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cm_utils.h"

#include <cmath>
#include <cstddef>

namespace {

const uint32_t kHeOutputRates[8] = {16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};

constexpr double kQualityPerRow = 9.071428;

// The sample rate of the table nearest a rate by its class.
uint32_t ClassRounded(uint32_t rate) { return uint32_t(kPsySampleRates[GetSampleRateClass(float(rate))]); }

int QualityRowOf(int step, int rateClass) { return GetQualityRow(step, rateClass); }
int SampleRateClass(double rate) { return GetSampleRateClass(float(rate)); }

// The step of a bit rate: 2 for 8000 or less, else the first step of 3 or
// more that reaches it (30 when none does): the nearest step, moved up when
// it lies below the rate.
int StepOfBitRate(double bitRate)
{
    if (bitRate <= 8000)
        return 2;
    if (!(bitRate <= kPsyBitRateSteps[29]))
        return 30;
    int i = GetBitRateIndex(static_cast<int32_t>(std::ceil(bitRate)));
    if (kPsyBitRateSteps[i] < bitRate)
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

template <typename T, size_t N>
bool Contains(const T (&rates)[N], uint32_t rate)
{
    for (T r : rates)
        if (double(r) == double(rate))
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
            if (kPsyBitRateSteps[j] <= reduced) {
                k = j;
                break;
            }
    }
    *step = k;
    return kPsyBitRateSteps[k] <= reduced;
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
        if (!Contains(kPsySampleRates, output))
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
    *bitRate = kPsyBitRateSteps[k];
    if (hasQuality)
        *quality = static_cast<int16_t>(row < 0 ? row : std::lround(row * kQualityPerRow));
    return 0;
}
