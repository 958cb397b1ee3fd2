#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/sw_cont.h"

namespace {

constexpr const char* kSource = "psy_chan";
constexpr uint32_t kDetectionLength = 1024;

float* AllocFloats(size_t n) { return static_cast<float*>(AllocZeroedAligned(n, sizeof(float))); }

} // namespace

void DeletePsyChannel(PsyChannel* c)
{
    if (c == nullptr)
        return;
    DeleteFloatModuloBuffer(c->history);
    FreeAligned(c->delayedInput);
    if (c->spectrum[1] != c->spectrum[0])
        FreeAligned(c->spectrum[1]);
    FreeAligned(c->spectrum[0]);
    FreeAligned(c->shortSpectrumBuffer);
    FreeAligned(c->workSpectrum);
    FreeAligned(c->shortWorkBuffer);
    if (c->noBlockSwitching == 0)
        DeleteBlockSwitchState(c->blockState);
    FreeAligned(c);
}

ErrorRecord* CreatePsyChannel(PsyChannel** out, uint32_t frameLength, uint8_t noBlockSwitching, int32_t bitRate,
                              uint8_t pairStereoFlag, int32_t quality)
{
    *out = nullptr;
    if (frameLength < 32 || frameLength > 2048 || frameLength % 32 != 0)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    PsyChannel* c = static_cast<PsyChannel*>(AllocZeroedAligned(1, sizeof(PsyChannel)));
    if (c == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    InitAttackState(c);
    c->noBlockSwitching = noBlockSwitching;
    c->frameLength = frameLength;
    c->history = CreateFloatModuloBuffer(frameLength / 16 + 2 * frameLength);
    if (c->history == nullptr) {
        DeletePsyChannel(c);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "CreateFloatModuloBuffer failed");
    }
    ClearFloatModuloBuffer(c->history, c->history->length);
    const bool twoSpectra = quality > 64;
    c->delayedInput = AllocFloats(frameLength);
    if (c->delayedInput == nullptr) {
        DeletePsyChannel(c);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    }
    if (noBlockSwitching == 0) {
        ErrorRecord* e = CreateBlockSwitchState(&c->blockState);
        if (e != nullptr) {
            DeletePsyChannel(c);
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);
        }
    }
    c->spectrum[0] = AllocFloats(frameLength);
    c->spectrum[1] = c->spectrum[0];
    bool failed = c->spectrum[0] == nullptr;
    if (!failed && twoSpectra) {
        float* second = AllocFloats(frameLength);
        if (second == nullptr)
            failed = true;
        else
            c->spectrum[1] = second;
    }
    const uint32_t shortLength = frameLength / 8;
    if (!failed) {
        c->shortSpectrumBuffer = AllocFloats(twoSpectra ? 2 * frameLength + 2 : frameLength + 2);
        c->workSpectrum = AllocFloats(frameLength);
        c->shortWorkBuffer = AllocFloats(frameLength);
        failed = c->shortSpectrumBuffer == nullptr || c->workSpectrum == nullptr || c->shortWorkBuffer == nullptr;
    }
    if (failed) {
        DeletePsyChannel(c);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    }
    for (uint32_t w = 0; w < 8; ++w) {
        c->shortSpectrum[w][0] = c->shortSpectrumBuffer + w * shortLength;
        c->shortSpectrum[w][1] =
            twoSpectra ? c->shortSpectrumBuffer + frameLength + w * shortLength : c->shortSpectrum[w][0];
        c->shortWorkSpectrum[w] = c->shortWorkBuffer + w * shortLength;
    }
    c->spectralMode = bitRate <= 32000 ? 1 : quality == 96 ? 4 : 0;
    c->pairStereoFlag = pairStereoFlag;
    *out = c;
    return nullptr;
}

int32_t AgreeWindowSequences(int32_t a, int32_t b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    if (a == 2 || b == 2)
        return 2;
    if (a != b)
        return 2; // long-start with long-stop
    return a;
}

int32_t DecideWindowSequences(PsyChannel* const* channels, uint32_t channelCount, uint32_t frameLength,
                              const float* input, int32_t detectionEnabled, const AttackTuning* tuning,
                              int32_t detectorMode, const PsyChannelPair* pairs, uint32_t pairCount,
                              int32_t* windowSequences, const uint8_t* keepFlags)
{
    alignas(16) float work[kDetectionLength];
    for (uint32_t ch = 0; ch < channelCount; ++ch) {
        PsyChannel* c = channels[ch];
        windowSequences[ch] = 0;
        // A record made for another frame length keeps to its own buffers.
        const uint32_t n = c->frameLength < frameLength ? c->frameLength : frameLength;
        const float* newInput = input + size_t(ch) * frameLength;
        ReadFloatModuloBuffer(c->history, c->delayedInput, n, n + n / 16);
        WriteFloatModuloBuffer(c->history, newInput, n);
        if (detectionEnabled == 0 || c->noBlockSwitching != 0 || c->blockState == nullptr)
            continue;
        // The newest 1024 samples from the old write position; subblocks
        // of new input only as far as the frame reaches.
        ReadFloatModuloBuffer(c->history, work, kDetectionLength, n);
        Fir4Filter(work, work, int32_t(kDetectionLength), c->filterState[0], c->filterCoefficients[0]);
        const int32_t subblocks = int32_t((n < kDetectionLength ? n : kDetectionLength) / 32);
        for (int32_t k = subblocks; k < 32; ++k)
            c->attackInfo[k] = 0;
        DetectPeakAttacks(work, newInput, c->attackInfo, subblocks, c, tuning, detectorMode);
        if ((tuning->flags & 2) != 0) {
            Fir4Filter(work, work, int32_t(kDetectionLength), c->filterState[1], c->filterCoefficients[1]);
            DetectEnergyAttacks(work, c->attackInfo, subblocks, c, tuning);
        }
        UpdateBlockSwitchState(c->blockState, c->attackInfo, &windowSequences[ch], &c->previousInfo);
    }
    for (uint32_t p = 0; p < pairCount; ++p) {
        const uint32_t a = pairs[p].first, b = pairs[p].second;
        if (a >= channelCount || b >= channelCount)
            continue;
        const int32_t w = AgreeWindowSequences(windowSequences[a], windowSequences[b]);
        windowSequences[a] = windowSequences[b] = w;
    }
    for (uint32_t ch = 0; ch < channelCount; ++ch)
        if (keepFlags[ch] == 0 && channels[ch]->blockState != nullptr)
            channels[ch]->blockState->previousWindowSequence = windowSequences[ch];
    return 0;
}
