#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

ErrorRecord* CreateThresholdChannel(ThresholdChannel** out)
{
    *out = static_cast<ThresholdChannel*>(AllocZeroedAligned(1, sizeof(ThresholdChannel)));
    if (*out == nullptr)
        return CreateErrorRecord("thr_chan", __LINE__, nullptr, "out of memory");
    return nullptr;
}

void ReleaseThresholdBuffers(ThresholdChannel* c)
{
    if (c == nullptr)
        return;
    FreeAlignedAndClear(&c->lineEnergy);
    for (float*& p : c->shortLineEnergy)
        FreeAlignedAndClear(&p);
    FreeAlignedAndClear(&c->partitionSum);
    FreeAlignedAndClear(&c->partitionLevel);
    FreeAlignedAndClear(&c->partitionSpread);
    FreeAlignedAndClear(&c->partitionThreshold);
    for (float*& p : c->longBandWork)
        FreeAlignedAndClear(&p);
    FreeAlignedAndClear(&c->shortOffset);
    for (auto& set : c->shortWindowWork)
        for (float*& p : set)
            FreeAlignedAndClear(&p);
    DeleteFloatFifo(c->longCurves);
    DeleteFloatFifo(c->shortCurves);
    DeleteFloatFifo(c->sampleHistory);
    c->longCurves = c->shortCurves = c->sampleHistory = nullptr;
}

void DeleteThresholdChannel(ThresholdChannel* c)
{
    if (c == nullptr)
        return;
    ReleaseThresholdBuffers(c);
    FreeAligned(c);
}
