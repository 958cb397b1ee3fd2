// Bit encoder state, frame budget and the bit-rate control across frames.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_enc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kSource = "bit_enc";

struct ToleranceRow {
    int32_t threshold;
    float a;
    float b;
};
const ToleranceRow kTolerance[3] = {{16000, 0.05f, 0.05f}, {64000, 0.05f, 0.05f}, {160000, 0.05f, 0.05f}};
const ToleranceRow kVbrcTolerance[3] = {{16000, 0.02f, 0.17f}, {95900, 0.02f, 0.17f}, {160000, 0.02f, 0.24f}};

const ToleranceRow& FindTolerance(const ToleranceRow* table, int64_t perChannel)
{
    for (int32_t i = 0; i < 3; ++i)
        if (int64_t(table[i].threshold) >= perChannel)
            return table[i];
    return table[2];
}

uint32_t RateModeOf(uint16_t strategy)
{
    switch (strategy) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    case 3: return 3;
    default: return 2;
    }
}

inline int32_t Trunc(double v)
{
    if (!(v == v))
        return 0;
    return int32_t(std::max(-2147483648.0, std::min(2147483647.0, v)));
}

int32_t WindowBlockBits(uint32_t windowSequence) { return windowSequence == 2 ? 15 : 11; }

} // namespace

ErrorRecord* CreateBitEncoder(BitEncoderState** out, uint32_t sampleRate, uint32_t bitRate, uint32_t frameLength,
                              uint32_t reservedBits, uint16_t strategy, uint32_t objectType,
                              const ElementConfig* config, uint32_t streamType, uint8_t adts, uint32_t frameCap)
{
    *out = nullptr;
    if (config == nullptr || config->channelCount > 8 || config->channelCount < 0)
        return CreateError(kSource, __LINE__, nullptr, "number of channels too large");
    BitEncoderState* s = static_cast<BitEncoderState*>(std::calloc(1, sizeof(BitEncoderState)));
    if (s == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    ErrorRecord* e = nullptr;
    s->streamType = streamType;
    s->sampleRate = sampleRate;
    s->sfIndex = -1;
    s->strategy = strategy;
    s->objectType = objectType;
    s->frameLength = frameLength;
    s->bitRate = bitRate;
    s->longCurve = CreateReservoirCurves(0);
    s->shortCurve = CreateReservoirCurves(2);
    if (s->longCurve == nullptr || s->shortCurve == nullptr) {
        e = CreateError(kSource, __LINE__, nullptr, "out of memory");
        goto fail;
    }
    s->sfIndex = SampleRateIndex(float(sampleRate));
    if (s->sfIndex < 0) {
        e = CreateError(kSource, __LINE__, nullptr, "invalid sample rate");
        goto fail;
    }
    s->sampleRateValid = 1;
    s->reservedBits = reservedBits;
    s->channelCount = uint32_t(config->channelCount);
    if ((e = CopyElementConfig(config, &s->elementConfig)) != nullptr)
        goto fail;
    for (int32_t i = 0; i < config->elementCount; ++i) {
        const uint32_t t = config->elements[i]->word[kCoreElemType];
        s->maxBlockBits += t == kCoreSce ? 6144u : t == kCoreCpe ? 12288u : 0u;
    }
    if ((e = CreateFrameBitState(&s->reservoir, int32_t(bitRate), int32_t(bitRate), int32_t(s->maxBlockBits),
                                 int32_t(sampleRate), int32_t(frameLength), strategy != 0 ? 1 : 0)) != nullptr)
        goto fail;
    s->noReservoir = s->reservoir->reservoirLimit == 0 ? 1 : 0;
    s->adts = adts;
    s->profile = 1;
    s->blockIndex = 0;
    s->blocksPerFrame = 1;
    s->protection = 0;
    s->bitBuffer = CreateBitBuffer(int32_t(s->maxBlockBits * s->blocksPerFrame + 1000));
    if (s->bitBuffer == nullptr) {
        e = CreateError(kSource, __LINE__, nullptr, "out of memory");
        goto fail;
    }
    SetCrcEnabled(s->bitBuffer, false);
    SetCrcPolynomial(s->bitBuffer, 0x8005, 0x8000);
    SetCrcRegister(s->bitBuffer, 0);
    s->rateMode = RateModeOf(strategy);
    InitRateControl(s, frameLength, bitRate, frameCap);
    *out = s;
    return nullptr;
fail:
    DeleteBitEncoder(s);
    return e;
}

void DeleteBitEncoder(BitEncoderState* s)
{
    if (s == nullptr)
        return;
    FreeElementConfig(&s->elementConfig);
    DeleteReservoirCurves(s->longCurve);
    DeleteReservoirCurves(s->shortCurve);
    DeleteBitBuffer(s->bitBuffer);
    DeleteFrameBitState(s->reservoir);
    std::free(s);
}

uint32_t GetReservoirFullness(const BitEncoderState* s) { return s->reservoirInfo[3]; }

BitBuffer* GetBitBuffer(BitEncoderState* s) { return s->bitBuffer; }

int32_t CountTnsBits(const TnsRecord* tns)
{
    if (tns == nullptr || tns->active == 0)
        return 0;
    const bool isShort = tns->windowCount == 8;
    const int32_t windows = std::min<int32_t>(tns->windowCount, 8);
    int32_t bits = 0;
    for (int32_t w = 0; w < windows; ++w) {
        const TnsWindowRecord& r = tns->windows[w];
        bits += isShort ? 1 : 2;
        if (r.filterCount == 0)
            continue;
        bits += 1;
        for (int32_t f = 0; f < std::min<int32_t>(r.filterCount, kMaxTnsFilters); ++f) {
            const TnsFilterRecord& filt = r.filters[f];
            bits += isShort ? 7 : 11;
            if (filt.order == 0)
                continue;
            const int32_t order = std::min<int32_t>(filt.order, kMaxTnsOrder);
            const bool res4 = r.coefResolution == 4;
            bool narrow = true;
            for (int32_t k = 0; k < order; ++k) {
                const int32_t c = filt.coefficients[k];
                if (res4 ? (c < -4 || c > 3) : (c < -2 || c > 1))
                    narrow = false;
            }
            bits += 2 + order * (res4 ? (narrow ? 3 : 4) : (narrow ? 2 : 3));
        }
    }
    return bits;
}

int32_t CountMsMaskBits(const uint8_t* flags, uint32_t groupCount, uint32_t bandsPerGroup, uint32_t maxSfb)
{
    if (flags == nullptr)
        return 0;
    uint32_t on = 0, total = 0;
    for (uint32_t g = 0; g < std::min(groupCount, 8u); ++g)
        for (uint32_t b = 0; b < maxSfb && g * bandsPerGroup + b < kMaxCodedBands; ++b, ++total)
            on += (flags[g * bandsPerGroup + b] & kBandFlagMidSide) != 0 ? 1 : 0;
    return on == 0 || on == total ? 0 : int32_t(total);
}

ErrorRecord* ComputeFrameBudget(BitEncoderState* s, const BudgetChannel* channels, const uint8_t* commonWindow,
                                int32_t extensionBits, uint32_t optionBits)
{
    (void)optionBits;
    for (uint32_t c = 0; c < std::min(s->channelCount, 8u); ++c)
        s->windowSequence[c] = channels[c].windowSequence;
    FrameBudgetInfo info{};
    s->blockBits = NextFrameBudget(s->reservoir, &info);
    s->reservoirInfo[0] = uint32_t(info.bytes);
    s->reservoirInfo[1] = uint32_t(info.extraByte);
    s->reservoirInfo[2] = 0;
    s->reservoirInfo[3] = uint32_t(info.reservoirFill);
    s->reservoirInfo[4] = uint32_t(info.reservoirLimit);
    if (s->adts != 0 && s->blockIndex == 0)
        s->blockBits -= 56;
    s->extensionBits = s->extensionBitsExcluded != 0 ? 0 : extensionBits;
    int64_t side = s->extensionBits;
    const ElementConfig& config = s->elementConfig;
    auto channelAt = [&](uint32_t index) -> const BudgetChannel* {
        return index < s->channelCount && index < 8 ? &channels[index] : nullptr;
    };
    for (int32_t i = 0; i < config.elementCount; ++i) {
        const uint32_t* w = config.elements[i]->word;
        switch (w[kCoreElemType]) {
        case kCoreSce: {
            const BudgetChannel* c = channelAt(w[kCoreElemChannel]);
            if (c == nullptr)
                return CreateError(kSource, __LINE__, nullptr, "unknown element type");
            side += 18 + CountTnsBits(c->tns) + WindowBlockBits(c->windowSequence);
            break;
        }
        case kCoreCpe: {
            const BudgetChannel* a = channelAt(w[kCoreElemChannel]);
            const BudgetChannel* b = channelAt(w[kCoreElemSecond]);
            if (a == nullptr || b == nullptr)
                return CreateError(kSource, __LINE__, nullptr, "unknown element type");
            side += 30 + CountTnsBits(a->tns) + CountTnsBits(b->tns);
            if (commonWindow != nullptr && commonWindow[i] != 0)
                side += 2 + CountMsMaskBits(a->bandFlags, a->groupCount, a->bandsPerGroup, a->maxSfb) +
                        WindowBlockBits(a->windowSequence);
            else
                side += WindowBlockBits(a->windowSequence) + WindowBlockBits(b->windowSequence);
            break;
        }
        case kCoreLfe: {
            const BudgetChannel* c = channelAt(w[kCoreElemChannel]);
            if (c == nullptr)
                return CreateError(kSource, __LINE__, nullptr, "unknown element type");
            if (c->windowSequence != 0)
                return CreateError(kSource, __LINE__, nullptr, "encoder error: LFE must be long window");
            side += 29;
            break;
        }
        case kCorePce:
            if ((s->pceEveryFrame != 0 && s->pceWritten == 0) || (s->adts != 0 && s->pceWritten == 0))
                side += int64_t(s->pceBytes) * 8;
            else
                s->pceBytes = 0;
            break;
        default:
            return CreateError(kSource, __LINE__, nullptr, "unknown element type");
        }
    }
    side += 3;
    s->sideBits = int32_t(std::min<int64_t>(side, INT32_MAX));
    const int64_t available = int64_t(s->blockBits) - s->reservedBits - side;
    if (available <= 0)
        return CreateError(kSource, __LINE__, nullptr, "available Bits < 0");
    s->availableBits = int32_t(available);
    if (s->noReservoir != 0)
        return nullptr;
    float f1 = 0.0f, f2 = 0.0f;
    const uint32_t n = std::max<uint32_t>(1, std::min(s->channelCount, 8u));
    const int32_t fullness = int32_t(s->reservoirInfo[3]);
    const int32_t size = int32_t(s->reservoirInfo[4]);
    for (uint32_t c = 0; c < n; ++c) {
        float save = 0.0f, spend = 0.0f;
        ReservoirSaveSpend(fullness, size, s->longCurve, s->shortCurve, int32_t(s->windowSequence[c] > 3 ? 0 : s->windowSequence[c]), &save, &spend);
        f1 += save;
        f2 += spend;
    }
    f1 /= float(n);
    f2 /= float(n);
    s->maxFrameBits = Trunc(std::min(double(f2) * size, 0.9 * fullness)) + s->availableBits;
    s->minFrameBits = s->availableBits - std::min(Trunc(double(f1) * size), size - fullness);
    return nullptr;
}

void InitRateControl(BitEncoderState* s, uint32_t frameLength, uint32_t bitRate, uint32_t frameCap)
{
    RateControlState& r = s->rate;
    const float t = s->sampleRate > 0 ? float(frameLength) / float(s->sampleRate) : 0.0f;
    const float mean = float(bitRate) * t;
    const int64_t perChannel = s->channelCount > 0 ? int64_t(bitRate) / s->channelCount : int64_t(bitRate);
    float start;
    if (s->rateMode == 1) {
        const ToleranceRow& row = FindTolerance(kVbrcTolerance, perChannel);
        r.lowTarget = (1.0f - row.a) * mean;
        r.highTarget = (1.0f + row.b) * mean;
        start = (r.lowTarget + r.highTarget) / 2.0f;
    } else {
        const ToleranceRow& row = FindTolerance(kTolerance, perChannel);
        r.lowTarget = (1.0f - row.a) * mean;
        r.highTarget = (1.0f + row.b) * mean;
        start = mean;
    }
    r.meanTarget2 = mean;
    r.longMean = r.mixedMean = start;
    r.shortMean = r.meanTarget = mean;
    r.sumBits = 0.0;
    r.frameCounter = 0;
    r.shortDecay = std::exp(-t / 5.0f);
    r.longDecay = std::exp(-t / 300.0f);
    r.nextMax = 100000;
    r.holdAbr = 40;
    r.frameCap = frameCap != 0 ? int32_t(std::min<uint32_t>(frameCap, INT32_MAX) & ~7u) : 1000000;
}

int32_t GetBitRateRange(uint32_t strategy, uint32_t bitRate, float* low, float* high)
{
    if (bitRate < 8000 || strategy > 3)
        return -1;
    *low = *high = float(bitRate);
    if (strategy == 2) {
        const ToleranceRow& row = FindTolerance(kVbrcTolerance, bitRate);
        *high = (1.0f + (row.a + row.b) * 0.7368421f) * float(bitRate);
    }
    return 0;
}

void UpdateRateControl(BitEncoderState* s, int32_t frameBits, int32_t extensionBits)
{
    RateControlState& r = s->rate;
    const float bits = float(s->extensionBitsExcluded != 0 ? frameBits - extensionBits : frameBits);
    const bool meanModes = s->rateMode == 1 || s->rateMode == 2;
    if (meanModes) {
        r.nextMax = 100000;
        r.nextMin = 0;
        if (r.holdAbr > -2)
            --r.holdAbr;
        if (r.frameCounter >= 155000) {
            r.longMean = r.longDecay * r.longMean + (1.0f - r.longDecay) * bits;
        } else {
            const int32_t n = r.frameCounter;
            r.frameCounter = n + 1;
            r.sumBits += bits;
            r.longMean = float(r.sumBits / double(n + 1));
            if (r.frameCounter > 215) {
                // The next frame's minimum makes up what the stream lacks.
                // At an average rate it measures against the mean asked (the
                // model's demand stays below it on most material, so a low
                // target would leave the stream 5 % short for good) and may
                // ask up to the frame size that the maximum never goes below;
                // the constrained variable rate measures against its low
                // target and stops at 0.75 x that.
                const double floorTarget = s->rateMode == 2 ? double(r.meanTarget2) : double(r.lowTarget);
                const double need = floorTarget * (n + 2) - r.sumBits;
                double ceiling = s->rateMode == 2 ? 1.3 * r.highTarget : 0.75 * r.lowTarget;
                // Near the top of the range that reaches the largest block
                // the syntax allows (6144 bits a channel): a minimum there
                // leaves the loop no room to land and it ends far below.
                ceiling = std::min(ceiling, 0.8 * 6144.0 * double(s->channelCount));
                if (need > ceiling)
                    r.nextMin = Trunc(ceiling);
                else if (need > 0)
                    r.nextMin = Trunc(need);
                const double allow = double(r.highTarget) * (n + 2) - r.sumBits;
                if (allow < 1.3 * r.highTarget)
                    r.nextMax = Trunc(1.3 * r.highTarget);
                else if (allow < 100000)
                    r.nextMax = Trunc(allow);
            }
        }
    }
    r.demandBits = Trunc(double(s->firstPassBits) - s->loopBits + bits);
    r.shortMean = r.shortDecay * r.shortMean + (1.0f - r.shortDecay) * bits;
    if (meanModes) {
        // At an average rate the step follows what the model asked for: the
        // frame minimum lifts the frames to the mean, so their bits would
        // hold the mix at the mean and walk the step down while the loop
        // spends the forced bits where the model set no need for them.
        const float steer = s->rateMode == 2 ? float(r.demandBits) : bits;
        r.mixedMean = r.shortDecay * r.mixedMean + (1.0f - r.shortDecay) * 0.5f * (steer + r.longMean);
    }
}

namespace {

void ApplyStep(BitEncoderState* s, PsyParams* p, int32_t step, uint32_t spop, uint32_t sbr)
{
    if (p == nullptr)
        return;
    SetRateStep(float(s->sampleRate), p->bitRate, spop, 0, int32_t(sbr), p->channels, step, p);
}

void ControlConstantStep(BitEncoderState* s, PsyParams* p, uint32_t spop, uint32_t sbr)
{
    RateControlState& r = s->rate;
    if (!(4.0f * float(r.demandBits) > r.meanTarget))
        return;
    const float ratio = std::min(1.5f, float(r.demandBits) / r.meanTarget);
    const float v = 0.97f * p->rateRatio + (1.0f - 0.97f) * ratio;
    p->rateRatio = v;
    int32_t step = p->rateStep;
    if (v > 1.1f) {
        p->rateRatio = 1.1f;
        if (step < -3)
            return;
        --step;
    } else if (v < 0.9f) {
        p->rateRatio = 0.9f;
        if (step > 3)
            return;
        ++step;
    } else {
        return;
    }
    ApplyStep(s, p, step, spop, sbr);
    p->rateStep = step;
    p->rateRatio = 1.0f;
}

void ControlVbrcStep(BitEncoderState* s, PsyParams* p, uint32_t spop, uint32_t sbr)
{
    RateControlState& r = s->rate;
    const float mid = (r.highTarget + r.lowTarget) / 2.0f;
    const bool inBand = r.longMean > 1.05f * r.lowTarget && 0.95f * r.highTarget > r.longMean;
    const int32_t step = p->rateStep;
    int32_t change = 0;
    if ((r.mixedMean > 0.98f * r.highTarget && step > -4) ||
        (inBand && step >= 1 && r.holdVbrc < 1 && r.shortMean > r.longMean))
        change = -1;
    else if ((1.02f * r.lowTarget > r.mixedMean && step < 4) ||
             (inBand && step < 0 && r.holdVbrc <= 0 && r.longMean > r.shortMean))
        change = 1;
    if (change != 0) {
        r.holdVbrc = 200;
        r.mixedMean = change < 0 ? (mid + std::min(r.mixedMean, r.highTarget)) / 2.0f
                                 : (mid + std::max(r.mixedMean, r.lowTarget)) / 2.0f;
        ApplyStep(s, p, step + change, spop, sbr);
        p->rateStep = step + change;
    }
    if (r.holdVbrc > 0)
        --r.holdVbrc;
}

void ControlAbrStep(BitEncoderState* s, PsyParams* p, uint32_t spop, uint32_t sbr)
{
    RateControlState& r = s->rate;
    const float mean = float(Trunc(r.meanTarget2));
    const int32_t floor = r.frameCounter < 430 ? -2 : r.frameCounter < 645 ? -3 : -4;
    const int32_t step = p->rateStep;
    int32_t change = 0;
    if ((r.mixedMean > (mean + r.highTarget) / 2.0f && step > floor) ||
        (r.mixedMean > mean && step >= 1 && r.holdAbr < 1))
        change = -1;
    else if (((mean + r.lowTarget) / 2.0f > r.mixedMean && step < 4) ||
             (r.mixedMean < mean && step < 0 && r.holdAbr <= 0))
        change = 1;
    if (change == 0)
        return;
    r.holdAbr = 40;
    const bool settled = r.frameCounter >= 216;
    if (change < 0)
        r.mixedMean = settled ? (std::min(r.mixedMean, r.highTarget) + mean) / 2.0f
                              : (3.0f * mean + r.highTarget) / 4.0f;
    else
        r.mixedMean = settled ? (std::max(r.mixedMean, r.lowTarget) + mean) / 2.0f
                              : (3.0f * mean + r.lowTarget) / 4.0f;
    ApplyStep(s, p, step + change, spop, sbr);
    p->rateStep = step + change;
}

} // namespace

void ControlRateStep(BitEncoderState* s, PsyParams* p, bool hasContent, uint32_t spop, uint32_t sbr)
{
    if (p == nullptr || !hasContent)
        return;
    switch (s->rateMode) {
    case 0: ControlConstantStep(s, p, spop, sbr); break;
    case 1: ControlVbrcStep(s, p, spop, sbr); break;
    case 2: ControlAbrStep(s, p, spop, sbr); break;
    default: break;
    }
    p->rateStep = std::min(4, std::max(-4, p->rateStep));
}

void UpdateReservoirFillLevel(const BitEncoderState* s, float* level, float* smoothed)
{
    const int32_t size = int32_t(s->reservoirInfo[4]);
    if (size <= 0 || s->longCurve == nullptr)
        return;
    float f1 = 0.0f, f2 = 0.0f;
    ReservoirSaveSpend(int32_t(s->reservoirInfo[3]), size, s->longCurve, s->shortCurve, 0, &f1, &f2);
    // The span of f2 - f1 over the long curve, from empty to full.
    const ReservoirCurves& c = *s->longCurve;
    const float span = (c.spendMax - c.saveMin) - (c.spendMin - c.saveMax);
    const float v = (f2 - f1) / span;
    *level = v;
    *smoothed = *smoothed > v ? 0.95f * *smoothed + (1.0f - 0.95f) * v : 0.99f * *smoothed + (1.0f - 0.99f) * v;
}
