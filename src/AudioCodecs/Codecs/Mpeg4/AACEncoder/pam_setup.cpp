// Quantiser channel set-up from the psychoacoustic output.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_setup.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_prep.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kIntensityFlag = 0x20;
}

void SetupPamChannel(PamChannel* c, const PsyOutChannel* out, int32_t frameLength, int32_t quality)
{
    // Counts are held to the record's arrays: at most 8 groups, 120 bands.
    const int32_t groups = int32_t(std::min<uint32_t>(std::max<uint32_t>(out->groupCount, 1), 8));
    const int32_t perGroup = int32_t(std::min<uint32_t>(out->bandsPerWindow, uint32_t(kPamMaxBands / groups)));
    const int32_t bands = int32_t(std::min<uint32_t>(out->codedBandCount, uint32_t(perGroup * groups)));
    c->blockType = int32_t(out->windowSequence);
    c->numGroups = groups;
    for (int32_t g = 0; g < 8; ++g)
        c->groupLength[g] = g < groups ? int32_t(out->groupLength[g]) : 0;
    c->psyWord0 = int32_t(out->blockWord);
    c->numSfb = bands;
    c->sfbPerGroup = perGroup;
    c->maxSfb = int32_t(std::min<uint32_t>(out->codedBandsPerGroup, uint32_t(perGroup)));
    c->channelActive = out->channelActive;
    c->bandFlags = reinterpret_cast<const int32_t*>(out->bandFlags);
    c->psyArrays[0] = out->auxiliary;
    c->psyArrays[1] = out->toolRecord;
    c->hasSkippedBands = 0;
    for (int32_t g = 0; g < groups && c->hasSkippedBands == 0; ++g)
        for (int32_t b = 0; b < c->maxSfb; ++b)
            if ((out->bandFlags[g * perGroup + b] & kIntensityFlag) != 0) {
                c->hasSkippedBands = 1;
                break;
            }
    const int32_t lines = std::min(std::max(frameLength, int32_t(0)), kPamMaxLines);
    if (out->spectrum != nullptr) {
        c->numLines = quality == 32 || quality == 64
                          ? PrepareSpectrum(out->spectrum, c->absSpec, c->sign, c->powSpec, lines)
                          : PrepareSpectrumPlain(out->spectrum, c->absSpec, c->sign, c->powSpec, lines);
    } else {
        std::memset(c->absSpec, 0, sizeof(c->absSpec));
        std::memset(c->powSpec, 0, sizeof(c->powSpec));
        std::memset(c->sign, 0, sizeof(c->sign));
        c->numLines = lines;
    }
    // Band widths as the band records read them; bands past the layout are
    // empty.
    int32_t widths[kPamMaxBands] = {};
    for (int32_t i = 0; i < bands; ++i)
        widths[i] = int32_t(std::min<uint32_t>(out->bandWidth[i], uint32_t(kPamMaxLines)));
    c->numBandRecords = FillBandRecords(c->absSpec, c->powSpec, bands, widths, out->energy, c->bands, c->numLines,
                                        out->allowedDistortion, c->sfbOffset, c->sfbWidth, c->sfbPeak,
                                        c->sfbThreshold, c->sfbInvThreshold);
    SetupScaleRecord(c->numBandRecords, c->configWord, c->blockType, c->bands,
                     static_cast<const IntensityState*>(out->auxiliary), &c->scale);
    std::memset(c->quant, 0, sizeof(uint32_t) * size_t(lines));
}
