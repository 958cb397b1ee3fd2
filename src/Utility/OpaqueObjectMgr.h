// The table behind OpaqueObject: chunks of 508 slots, each chunk serving the
// IDs base to base + 507. IDs start at 4096; chunks are never freed, and a
// chunk whose slots have all been released serves a new range. Changes are
// made under the lock "OpaqueObjectAllocLock"; lookups take no lock: chunks
// are published with release stores and read with acquire loads. A lookup
// first tries the chunk last found for its run of IDs, then walks the chunks.
#pragma once

#include "Utility/OpaqueObject.h"

#include <atomic>
#include <vector>

class OpaqueObjectMgr {
public:
    static constexpr UInt32 kFirstID = 4096;
    static constexpr UInt32 kSlotsPerChunk = 508;

    // The table, made on first use when create is set (else null until then).
    static OpaqueObjectMgr* Get(bool create);

    // Under the lock: gives the object an ID and a slot; 0 when none is left.
    UInt32 Add(OpaqueObject* object);
    // Under the lock: frees the object's slot.
    void Remove(OpaqueObject* object);
    // Without lock: the live object of an ID, or null.
    OpaqueObject* Lookup(UInt32 id) const;

    // Test support: moves the counter so that the next ID is lastID + 1
    // (wrapping to 4096 past 2147483647); IDs between the old limit and the
    // new one get no chunk.
    static void SetLastIDForTesting(UInt32 lastID);
    // Test support: the number of chunks ever made.
    UInt32 ChunkCountForTesting() const;

private:
    struct Chunk;
    OpaqueObjectMgr() = default;
    Chunk* FindChunk(UInt32 id) const;
    UInt32 IssueID(Chunk*& chunk);

    // Where the chunk serving a run of kSlotsPerChunk IDs was last found:
    // a hint that saves walking the list (which grows while old objects
    // pin their chunks), checked against the chunk's range at every use.
    // Chunks are never freed, so any hint points at a chunk.
    static constexpr UInt32 kHintCount = 8192;
    static UInt32 HintIndex(UInt32 id) { return ((id - kFirstID) / kSlotsPerChunk) % kHintCount; }
    void SetHints(Chunk* chunk, UInt32 base);
    mutable std::atomic<Chunk*> mHints[kHintCount] = {};

    std::atomic<Chunk*> mFirstChunk{nullptr};
    // Chunks whose slots have all been released, under the lock.
    std::vector<Chunk*> mReleasedChunks;
    UInt32 mLastID = kFirstID - 1;
    UInt32 mIDLimit = kFirstID;
};
