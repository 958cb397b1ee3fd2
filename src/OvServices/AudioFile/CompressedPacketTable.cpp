#include "CompressedPacketTable.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kFullStorage = sizeof(PacketTableEntry) * 32;

// Bytes of block storage per layout.
constexpr size_t kStorageSize[7] = {64, 128, 128, 256, 256, 512, kFullStorage};

// Slots are little-endian whatever the host; these read and write them.
template <typename T>
void Put(UInt8* p, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<UInt8>(static_cast<uint64_t>(value) >> (8 * i));
}

template <typename T>
T Get(const UInt8* p)
{
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(v);
}

// The width in bytes of a slot's first field (end or next start) and of its
// byte size (0 for the layouts that store ends only).
struct SlotLayout {
    size_t first;
    size_t size;
};
constexpr SlotLayout kLayout[6] = {{2, 0}, {2, 2}, {4, 0}, {4, 2}, {8, 0}, {8, 4}};

uint64_t ReadFirst(const UInt8* storage, int encoding, int slot)
{
    const SlotLayout& l = kLayout[encoding];
    const UInt8* p = storage + slot * (l.first + l.size);
    switch (l.first) {
    case 2:
        return Get<uint16_t>(p);
    case 4:
        return Get<uint32_t>(p);
    default:
        return Get<uint64_t>(p);
    }
}

UInt32 ReadSize(const UInt8* storage, int encoding, int slot)
{
    const SlotLayout& l = kLayout[encoding];
    const UInt8* p = storage + slot * (l.first + l.size) + l.first;
    return l.size == 2 ? Get<uint16_t>(p) : Get<uint32_t>(p);
}

void WriteSlot(UInt8* storage, int encoding, int slot, uint64_t first, UInt32 size)
{
    const SlotLayout& l = kLayout[encoding];
    UInt8* p = storage + slot * (l.first + l.size);
    switch (l.first) {
    case 2:
        Put<uint16_t>(p, static_cast<uint16_t>(first));
        break;
    case 4:
        Put<uint32_t>(p, static_cast<uint32_t>(first));
        break;
    default:
        Put<uint64_t>(p, first);
        break;
    }
    if (l.size == 2)
        Put<uint16_t>(p + l.first, static_cast<uint16_t>(size));
    else if (l.size == 4)
        Put<uint32_t>(p + l.first, size);
}

} // namespace

CompressedPacketTable::~CompressedPacketTable()
{
    for (Block& b : mBlocks)
        delete[] b.mStorage;
}

void CompressedPacketTable::Append(const PacketTableEntry& entry)
{
    if ((mCount & (kBlockEntries - 1)) == 0) {
        // Room first, so that push_back cannot throw once the storage is
        // allocated; grown geometrically, as one block at a time would copy
        // the whole list for every 32 entries of a long table.
        if (mBlocks.size() == mBlocks.capacity())
            mBlocks.reserve(std::max<size_t>(16, mBlocks.size() * 2));
        mBlocks.push_back(Block{0, kFull, new UInt8[kFullStorage]()});
    }
    Block& block = mBlocks.back();
    int slot = static_cast<int>(mCount & (kBlockEntries - 1));
    std::memcpy(block.mStorage + slot * sizeof(PacketTableEntry), &entry, sizeof(PacketTableEntry));
    if (slot == kBlockEntries - 1)
        Compact(block);
    ++mCount;
}

void CompressedPacketTable::Compact(Block& block)
{
    PacketTableEntry e[32];
    std::memcpy(e, block.mStorage, sizeof(e));

    // Only blocks of constant-frame packets that ascend without overlapping
    // can be rebuilt from offsets alone; anything else keeps the full form.
    bool contiguous = true;
    UInt32 largest = 0;
    for (int i = 0; i < 32; ++i) {
        if (e[i].mVariableFramesInPacket != 0 || e[i].mStartOffset < 0)
            return;
        if (i > 0) {
            SInt64 previousEnd = e[i - 1].mStartOffset + e[i - 1].mDataByteSize;
            if (e[i].mStartOffset < previousEnd)
                return;
            if (e[i].mStartOffset != previousEnd)
                contiguous = false;
        }
        if (e[i].mDataByteSize > largest)
            largest = e[i].mDataByteSize;
    }
    // Offsets are far below 2^62 in practice; a start near the signed limit
    // would overflow the end below, so it keeps the full form.
    if (e[31].mStartOffset > (SInt64(1) << 62))
        return;

    const SInt64 base = e[0].mStartOffset;
    const SInt64 span = e[31].mStartOffset + e[31].mDataByteSize - base;
    int encoding;
    if (span > 65535 && span < (SInt64(1) << 32) && largest < 65536)
        encoding = contiguous ? kEnd32 : kNextStart32Size16;
    else if (span > 65535)
        encoding = contiguous ? kEnd64 : kNextStart64Size32;
    else
        encoding = contiguous ? kEnd16 : kNextStart16Size16;

    UInt8* storage = new UInt8[kStorageSize[encoding]]();
    const bool storesEnds = kLayout[encoding].size == 0;
    for (int i = 0; i < 32; ++i) {
        if (storesEnds) {
            uint64_t end = static_cast<uint64_t>(e[i].mStartOffset + e[i].mDataByteSize - base);
            WriteSlot(storage, encoding, i, end, 0);
        } else {
            uint64_t next = i < 31 ? static_cast<uint64_t>(e[i + 1].mStartOffset - base) : 0;
            WriteSlot(storage, encoding, i, next, e[i].mDataByteSize);
        }
    }
    delete[] block.mStorage;
    block.mStorage = storage;
    block.mBase = base;
    block.mEncoding = static_cast<UInt8>(encoding);
}

PacketTableEntry CompressedPacketTable::GetEntry(SInt64 index) const
{
    SInt64 blockIndex = index >> kBlockShift;
    if (index < 0 || blockIndex >= static_cast<SInt64>(mBlocks.size()) || index >= mCount)
        throw static_cast<int32_t>(-1);
    const Block& block = mBlocks[static_cast<size_t>(blockIndex)];
    int slot = static_cast<int>(index & (kBlockEntries - 1));
    PacketTableEntry out;
    if (block.mEncoding == kFull) {
        std::memcpy(&out, block.mStorage + slot * sizeof(PacketTableEntry), sizeof(out));
        return out;
    }
    const int encoding = block.mEncoding;
    const bool storesEnds = kLayout[encoding].size == 0;
    if (storesEnds) {
        uint64_t end = ReadFirst(block.mStorage, encoding, slot);
        uint64_t previousEnd = slot > 0 ? ReadFirst(block.mStorage, encoding, slot - 1) : 0;
        out.mStartOffset = block.mBase + static_cast<SInt64>(previousEnd);
        out.mDataByteSize = static_cast<UInt32>(end - previousEnd);
    } else {
        uint64_t start = slot > 0 ? ReadFirst(block.mStorage, encoding, slot - 1) : 0;
        out.mStartOffset = block.mBase + static_cast<SInt64>(start);
        out.mDataByteSize = ReadSize(block.mStorage, encoding, slot);
    }
    out.mVariableFramesInPacket = 0;
    out.mStartFrame = static_cast<SInt64>(mFramesPerPacket) * index;
    return out;
}
