// The quantized-LSF cosine table sets shared by the iLBC decoders and
// encoders of one frame mode, built on first use and freed with the last
// reference, under "siLBCInitMutex".
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/iLBC/ILBCCommon.h"

#include "Utility/OvMutex.h"

#include <atomic>
#include <new>

namespace {

struct TableSlot {
    ILBCTableSet* mSet = nullptr;
    uint32_t mCount = 0;
};

TableSlot sSlots[2];
std::atomic<uint32_t> sSetsBuilt{0};
std::atomic<uint32_t> sSetsFreed{0};

ILBCTableSet* BuildTableSet(uint32_t steps, const float* weights, const float* codebook)
{
    ILBCTableSet* set = new ILBCTableSet;
    set->mSteps = steps;
    try {
        for (unsigned s = 0; s < 3; ++s) {
            const uint32_t n = kILBCSplitSize[s];
            const uint32_t d = kILBCSplitDim[s];
            const uint32_t rowCount = s == 0 ? 64 : 128;
            set->mRows[s] = new float*[rowCount]();
            for (uint32_t c = 0; c < rowCount; ++c)
                set->mRows[s][c] = new float[(n + 1) * steps * d];
        }
        for (uint32_t c = 0; c < 128; ++c) {
            for (unsigned s = 0; s < 3; ++s) {
                if (s == 0 && c >= 64)
                    continue;
                BuildLsfCosineRow(codebook + kILBCSplitOffset[s], kILBCLsfMean + kILBCSplitFirstLsf[s], weights,
                                  kILBCSplitSize[s], kILBCSplitDim[s], set->mRows[s], c, steps);
            }
        }
    } catch (...) {
        FreeILBCTables(set);
        throw;
    }
    sSetsBuilt.fetch_add(1);
    return set;
}

} // namespace

ILBCTableSet* AcquireILBCTables(ILBCModeCore*, uint32_t key, uint32_t steps, const float* weights,
                                const float* codebook)
{
    OvMutexLocker lock(ILBCInitMutex());
    TableSlot& slot = sSlots[key & 1];
    if (slot.mCount != 0 && slot.mSet != nullptr) {
        ++slot.mCount;
        return slot.mSet;
    }
    // A count taken without a set (a component's own reference) keeps counting.
    slot.mSet = BuildTableSet(steps, weights, codebook);
    ++slot.mCount;
    return slot.mSet;
}

void DropILBCTableReferenceLocked(ILBCTableSet* set)
{
    if (set == nullptr)
        return;
    for (uint32_t key : {1u, 0u}) {
        TableSlot& slot = sSlots[key];
        if (slot.mSet != set)
            continue;
        if (slot.mCount != 0 && --slot.mCount == 0) {
            FreeILBCTables(set);
            slot.mSet = nullptr;
        }
        return;
    }
}

void DropILBCTableReference(ILBCTableSet* set)
{
    OvMutexLocker lock(ILBCInitMutex());
    DropILBCTableReferenceLocked(set);
}

void FreeILBCTables(ILBCTableSet* set)
{
    if (set == nullptr)
        return;
    for (unsigned s = 0; s < 3; ++s) {
        if (set->mRows[s] == nullptr)
            continue;
        const uint32_t rowCount = s == 0 ? 64 : 128;
        for (uint32_t c = 0; c < rowCount; ++c)
            delete[] set->mRows[s][c];
        delete[] set->mRows[s];
    }
    delete set;
    sSetsFreed.fetch_add(1);
}

uint32_t IncrementILBCInstanceCount(uint32_t key)
{
    OvMutexLocker lock(ILBCInitMutex());
    return ++sSlots[key & 1].mCount;
}

uint32_t ReleaseILBCTables(uint32_t key)
{
    OvMutexLocker lock(ILBCInitMutex());
    TableSlot& slot = sSlots[key & 1];
    if (slot.mCount == 0)
        return 0;
    if (slot.mSet == nullptr)
        --slot.mCount;
    else
        DropILBCTableReferenceLocked(slot.mSet);
    return slot.mCount;
}

uint32_t ILBCTableReferenceCount(uint32_t key)
{
    OvMutexLocker lock(ILBCInitMutex());
    return sSlots[key & 1].mCount;
}

uint32_t ILBCTableSetsBuilt()
{
    return sSetsBuilt.load();
}

uint32_t ILBCTableSetsFreed()
{
    return sSetsFreed.load();
}
