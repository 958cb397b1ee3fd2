#include "Utility/OpaqueObjectMgr.h"

#include "Utility/OvLogging.h"
#include "Utility/OvMutex.h"

namespace {

// Marks a slot whose object was removed: an empty slot that counts as
// released (a null slot was never filled in the chunk's current range).
OpaqueObject* const kReleasedSlot = reinterpret_cast<OpaqueObject*>(alignof(OpaqueObject));

bool IsLive(const OpaqueObject* slot)
{
    return slot != nullptr && slot != kReleasedSlot;
}

OvMutex& AllocLock()
{
    // Never destroyed: objects may leave the table during the static
    // destructors of the process.
    static OvMutex* sLock = new OvMutex("OpaqueObjectAllocLock");
    return *sLock;
}

// Built at start-up, before other threads exist.
const OvMutex& sAllocLockAtStartUp = AllocLock();

std::atomic<OpaqueObjectMgr*> sTable{nullptr};

} // namespace

struct OpaqueObjectMgr::Chunk {
    Chunk* mNext;                 // fixed before the chunk is published
    std::atomic<UInt32> mBaseID;  // changes when the chunk serves a new range
    UInt32 mReleasedCount;        // under the lock
    std::atomic<OpaqueObject*> mSlots[kSlotsPerChunk];

    Chunk(Chunk* next, UInt32 base) : mNext(next), mBaseID(base), mReleasedCount(0)
    {
        for (auto& slot : mSlots)
            slot.store(nullptr, std::memory_order_relaxed);
    }

    bool Covers(UInt32 id) const
    {
        UInt32 base = mBaseID.load(std::memory_order_acquire);
        return id >= base && id - base < kSlotsPerChunk;
    }
};

OpaqueObjectMgr* OpaqueObjectMgr::Get(bool create)
{
    static_assert(sizeof(void*) != 8 || sizeof(Chunk) == 4080, "a chunk is 4080 bytes");
    OpaqueObjectMgr* table = sTable.load(std::memory_order_acquire);
    if (table == nullptr && create) {
        // Called under the lock.
        table = new OpaqueObjectMgr;
        sTable.store(table, std::memory_order_release);
    }
    return table;
}

OpaqueObjectMgr::Chunk* OpaqueObjectMgr::FindChunk(UInt32 id) const
{
    if (id < kFirstID)
        return nullptr;
    std::atomic<Chunk*>& hint = mHints[HintIndex(id)];
    Chunk* hinted = hint.load(std::memory_order_acquire);
    if (hinted != nullptr && hinted->Covers(id))
        return hinted;
    for (Chunk* chunk = mFirstChunk.load(std::memory_order_acquire); chunk != nullptr; chunk = chunk->mNext) {
        if (chunk->Covers(id)) {
            hint.store(chunk, std::memory_order_release);
            return chunk;
        }
    }
    return nullptr;
}

void OpaqueObjectMgr::SetHints(Chunk* chunk, UInt32 base)
{
    // A range spans at most two runs of IDs.
    mHints[HintIndex(base)].store(chunk, std::memory_order_release);
    mHints[HintIndex(base + kSlotsPerChunk - 1)].store(chunk, std::memory_order_release);
}

// The next ID that is free, with the chunk that serves it. A null chunk
// means a new range from that ID: the ID is at or above the limit, or (after
// the counter wrapped) it lies in a gap between ranges wide enough for a
// whole chunk. After a wrap the counter skips IDs whose slots still hold
// live objects and gaps too narrow for a chunk. 0 when a whole turn finds
// nothing free.
UInt32 OpaqueObjectMgr::IssueID(Chunk*& chunk)
{
    chunk = nullptr;
    int wraps = 0;
    for (;;) {
        UInt32 id = mLastID + 1;
        if (static_cast<SInt32>(id) < 0) {
            id = kFirstID;
            if (++wraps > 1)
                return 0;
        }
        mLastID = id;
        if (id >= mIDLimit)
            return id;
        if (Chunk* found = FindChunk(id)) {
            UInt32 base = found->mBaseID.load(std::memory_order_relaxed);
            if (!IsLive(found->mSlots[id - base].load(std::memory_order_relaxed))) {
                chunk = found;
                return id;
            }
            continue;
        }
        // No range holds the ID (its chunk moved on to a higher range).
        UInt32 next = mIDLimit;
        for (Chunk* c = mFirstChunk.load(std::memory_order_relaxed); c != nullptr; c = c->mNext) {
            UInt32 base = c->mBaseID.load(std::memory_order_relaxed);
            if (base > id && base < next)
                next = base;
        }
        if (next - id >= kSlotsPerChunk)
            return id;
        mLastID = next - 1;
    }
}

UInt32 OpaqueObjectMgr::Add(OpaqueObject* object)
{
    Chunk* chunk = nullptr;
    UInt32 id = IssueID(chunk);
    if (id == 0)
        return 0;

    if (chunk == nullptr) {
        // A new range from this ID: reuse a chunk whose slots have all been
        // released, else make one and link it at the front. A chunk listed
        // as released may have taken an ID since (after the counter
        // wrapped): it is passed over.
        while (chunk == nullptr && !mReleasedChunks.empty()) {
            Chunk* c = mReleasedChunks.back();
            mReleasedChunks.pop_back();
            if (c->mReleasedCount == kSlotsPerChunk)
                chunk = c;
        }
        if (chunk != nullptr) {
            for (auto& slot : chunk->mSlots)
                slot.store(nullptr, std::memory_order_relaxed);
            chunk->mReleasedCount = 0;
            chunk->mBaseID.store(id, std::memory_order_release);
        } else {
            chunk = new Chunk(mFirstChunk.load(std::memory_order_relaxed), id);
            mFirstChunk.store(chunk, std::memory_order_release);
        }
        SetHints(chunk, id);
        if (id + kSlotsPerChunk > mIDLimit)
            mIDLimit = id + kSlotsPerChunk;
    }

    auto& slot = chunk->mSlots[id - chunk->mBaseID.load(std::memory_order_relaxed)];
    if (slot.load(std::memory_order_relaxed) == kReleasedSlot)
        --chunk->mReleasedCount;
    object->mOpaqueID.store(id, std::memory_order_release);
    slot.store(object, std::memory_order_release);
    return id;
}

void OpaqueObjectMgr::Remove(OpaqueObject* object)
{
    const UInt32 id = object->mOpaqueID.load(std::memory_order_relaxed);
    if (id == 0)
        return;
    OpaqueObject* found = nullptr;
    if (Chunk* chunk = FindChunk(id)) {
        auto& slot = chunk->mSlots[id - chunk->mBaseID.load(std::memory_order_relaxed)];
        found = slot.load(std::memory_order_relaxed);
        if (found == object) {
            slot.store(kReleasedSlot, std::memory_order_release);
            if (++chunk->mReleasedCount == kSlotsPerChunk)
                mReleasedChunks.push_back(chunk);
        }
    }
    if (found != object && LogLevelEnabled(kLogLevelError, 0)) {
        LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "OpaqueObject::DestroyOpaqueRef",
                     "OpaqueObject internal consistency error (this=%p, ptr=%p, ser=%d)", static_cast<void*>(object),
                     static_cast<void*>(IsLive(found) ? found : nullptr), static_cast<int>(id));
    }
    object->mOpaqueID.store(0, std::memory_order_release);
}

OpaqueObject* OpaqueObjectMgr::Lookup(UInt32 id) const
{
    Chunk* chunk = FindChunk(id);
    if (chunk == nullptr)
        return nullptr;
    UInt32 base = chunk->mBaseID.load(std::memory_order_acquire);
    if (id < base || id - base >= kSlotsPerChunk)
        return nullptr; // the chunk moved to another range meanwhile
    OpaqueObject* object = chunk->mSlots[id - base].load(std::memory_order_acquire);
    // The ID check refuses a slot that a new range has filled since.
    if (!IsLive(object) || object->mOpaqueID.load(std::memory_order_acquire) != id)
        return nullptr;
    return object;
}

void OpaqueObjectMgr::SetLastIDForTesting(UInt32 lastID)
{
    OvMutexLocker lock(AllocLock());
    OpaqueObjectMgr* table = Get(true);
    table->mLastID = lastID;
    if (table->mIDLimit <= lastID)
        table->mIDLimit = lastID + 1;
}

UInt32 OpaqueObjectMgr::ChunkCountForTesting() const
{
    UInt32 count = 0;
    for (Chunk* chunk = mFirstChunk.load(std::memory_order_acquire); chunk != nullptr; chunk = chunk->mNext)
        ++count;
    return count;
}

// --- OvPrint and OpaqueObject

OvPrint::~OvPrint() = default;

const char OpaqueObject::sClassTag = 0;

OpaqueObject::OpaqueObject()
{
    OvMutexLocker lock(AllocLock());
    OpaqueObjectMgr::Get(true)->Add(this);
}

OpaqueObject::~OpaqueObject()
{
    DestroyOpaqueRef();
}

void OpaqueObject::DestroyOpaqueRef()
{
    if (mOpaqueID.load(std::memory_order_relaxed) == 0)
        return;
    OvMutexLocker lock(AllocLock());
    if (OpaqueObjectMgr* table = OpaqueObjectMgr::Get(false))
        table->Remove(this);
}

bool OpaqueObject::IsKindOf(const void* classTag) const
{
    return classTag == &sClassTag;
}

OpaqueObject* OpaqueObject::ResolveOpaqueRef(const void* classTag, UInt32 id)
{
    OpaqueObjectMgr* table = OpaqueObjectMgr::Get(false);
    if (table == nullptr)
        return nullptr;
    OpaqueObject* object = table->Lookup(id);
    if (object == nullptr)
        return nullptr;
    if (object->mUseCount.load(std::memory_order_relaxed) > 0 && LogLevelEnabled(kLogLevelError, 0))
        LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "OpaqueObject::ResolveOpaqueRef",
                     "RefCountedOpaqueObject usage error");
    return object->IsKindOf(classTag) ? object : nullptr;
}
