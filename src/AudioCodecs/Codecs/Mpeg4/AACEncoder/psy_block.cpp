#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "psy_conf";

template <typename T> T* Own(int32_t n, bool* ok)
{
    T* p = static_cast<T*>(AllocZeroedAligned(size_t(std::max(n, 1)), sizeof(T)));
    if (p == nullptr)
        *ok = false;
    return p;
}

} // namespace

ErrorRecord* CreatePsyBlockParam(PsyBlockParam** out, const PsyParams* p)
{
    *out = nullptr;
    const int32_t P = p != nullptr ? p->numPartitions : 0;
    const int32_t nl = p != nullptr ? p->numLongBands : 0;
    const int32_t ns = p != nullptr ? p->numShortBands : 0;
    if (p == nullptr || P < 1 || P > kPsyWorkLength || nl < 1 || nl > 51 || ns < 0 || ns > 15 ||
        p->partitionTable == nullptr || p->longBandPartitions == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    auto* b = static_cast<PsyBlockParam*>(AllocZeroedAligned(1, sizeof(PsyBlockParam)));
    if (b == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    bool ok = true;
    b->shortSfbEndLine = Own<int32_t>(ns, &ok);
    b->partitionWeight = Own<float>(P, &ok);
    b->levelOffsetB = Own<float>(P, &ok);
    b->longQuiet = Own<float>(nl, &ok);
    b->shortQuiet = Own<float>(ns, &ok);
    b->longFinalOffset = Own<float>(nl, &ok);
    b->shortFinalOffsetA = Own<float>(ns, &ok);
    int32_t* shortEdges = Own<int32_t>(ns + 1, &ok);
    b->tnsShort.edge = shortEdges;
    for (float*& w : b->work)
        w = Own<float>(kPsyWorkLength, &ok);
    if (!ok) {
        DeletePsyBlockParam(b);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    }
    b->params = p;
    b->first = {P, p->partitionTable};
    b->second = {nl, p->longBandOffsets};
    b->third = {ns, p->shortBandOffsets};
    b->longReference = p->shortWidthLevelLong;
    b->shortReference = p->shortWidthLevel;
    b->spreadUp = p->spreadingUpper;
    b->spreadDown = p->spreadingLower;
    b->lowestDirect = p->halfErbStart;
    b->upperShortBands = 0;
    b->tnsLong = b->second;
    b->tnsShort.count = ns;
    for (int32_t q = 0; q <= ns; ++q)
        shortEdges[q] = p->shortBandOffsets[q] / 8;
    b->numPartitions = P;
    b->numSfb = nl;
    b->numShortSfb = ns;
    b->sfbPartitions = p->longBandPartitions;
    b->shortSfbPartitions = p->shortBandPartitions;
    b->sfbStartLine = p->longBandOffsets;
    for (int32_t q = 0; q < ns; ++q)
        b->shortSfbEndLine[q] = p->shortBandOffsets[q + 1] - 1;
    // The weighted energy per line of a partition: the sum times the
    // low-frequency weight over the partition's line count.
    for (int32_t i = 0; i < P; ++i) {
        const float lines = float(std::max(p->partitionTable[i + 1] - p->partitionTable[i], 1));
        b->partitionWeight[i] = p->lowFreqWeightPower[i] / lines;
    }
    // A partition's threshold per line becomes one for its whole band.
    for (int32_t k = 0; k < nl; ++k)
        for (int32_t i = p->longBandPartitions[2 * k]; i <= p->longBandPartitions[2 * k + 1] && i < P; ++i)
            b->levelOffsetB[i] = p->longWidthLevel[k];
    for (int32_t k = 0; k < nl; ++k)
        b->longQuiet[k] = 10.0f * std::log10(std::max(p->longQuiet[k], 1e-30f)) + p->longWidthLevel[k];
    for (int32_t q = 0; q < ns; ++q) {
        b->shortQuiet[q] = 10.0f * std::log10(std::max(p->shortQuiet[q], 1e-30f)) + p->shortWidthLevel[q];
        // Short thresholds come out on the scale of the long bands of their
        // partitions; this moves them to the short band's own width.
        const int32_t a = p->shortBandPartitions[2 * q], z = p->shortBandPartitions[2 * q + 1];
        float mean = 0.0f;
        for (int32_t i = a; i <= z; ++i)
            mean += b->levelOffsetB[i];
        mean /= float(std::max(z - a + 1, 1));
        b->shortFinalOffsetA[q] = p->shortWidthLevel[q] - mean;
    }
    b->slopeUp = p->slopes[0];
    b->slopeDown = p->slopes[1];
    b->tonalLeft = p->windowLeaving;
    b->tonalRight = p->windowEntering;
    b->tonalScale = p->windowNorm;
    b->tonalGain = p->constantB;
    b->spreadReference = p->offsetCurve;
    b->accumIncrement = p->slopes[2];
    b->accumDecrement = p->slopes[3];
    b->levelOffsetA = p->lowFreqWeight;
    b->lowBandSmoothing = p->constantA;
    b->shortLevelOffset = 0.0f;
    b->lowRangeFirst = std::min(std::max(p->band200Hz, 0), nl);
    b->lowRangeEnd = std::min(std::max(p->band5000Hz, b->lowRangeFirst), nl);
    b->shortFinalOffsetB = p->shortRamp;
    b->useEnergyFloor = p->weightFlag;
    b->energyFloorRatio = p->bandWeights;
    RefreshPsyBlockParam(b);
    *out = b;
    return nullptr;
}

void RefreshPsyBlockParam(PsyBlockParam* b)
{
    const PsyParams* p = b->params;
    b->envelopeWidth1 = std::max(p->longWindowLength, 1) | 1;
    b->envelopeWidth2 = std::max(p->shortWindowLength, 1) | 1;
    b->envelopeNorm1 = 1.0f / float(b->envelopeWidth1);
    b->envelopeNorm2 = 1.0f / float(b->envelopeWidth2);
    b->excessSlope = p->spreading[2];
    b->excessOffset = p->spreading[1];
    b->accumStep = p->spreading[0];
    b->highBandLift = p->spreading[3];
    for (int32_t k = 0; k < 3; ++k) {
        b->longCombineOffset[k] = p->loudness[k];
        b->shortCombineOffset[k] = p->loudness[3 + k];
    }
}

void DeletePsyBlockParam(PsyBlockParam* b)
{
    if (b == nullptr)
        return;
    FreeAligned(b->shortSfbEndLine);
    FreeAligned(b->partitionWeight);
    FreeAligned(b->levelOffsetB);
    FreeAligned(b->longQuiet);
    FreeAligned(b->shortQuiet);
    FreeAligned(b->longFinalOffset);
    FreeAligned(b->shortFinalOffsetA);
    FreeAligned(const_cast<int32_t*>(b->tnsShort.edge));
    for (float* w : b->work)
        FreeAligned(w);
    FreeAligned(b);
}
