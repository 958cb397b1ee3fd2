// The in-memory packet table: packets are stored in blocks of 32, and each
// full block is re-encoded in the narrowest layout that holds it exactly.
// Lookup by index stays constant-time.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdint>
#include <vector>

// One packet: the first three fields are a packet description; the start
// frame is the sum of the frame counts of all earlier packets.
struct PacketTableEntry {
    SInt64 mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
    SInt64 mStartFrame;
};
static_assert(sizeof(PacketTableEntry) == 24, "PacketTableEntry is 24 bytes");

class CompressedPacketTable {
public:
    static constexpr int kBlockShift = 5;
    static constexpr SInt64 kBlockEntries = SInt64(1) << kBlockShift;

    // Block layouts; 6 is the full form of blocks being filled and of blocks
    // whose packets carry their own frame counts.
    enum Encoding : UInt8 {
        kEnd16 = 0,
        kNextStart16Size16 = 1,
        kEnd32 = 2,
        kNextStart32Size16 = 3,
        kEnd64 = 4,
        kNextStart64Size32 = 5,
        kFull = 6
    };

    explicit CompressedPacketTable(UInt32 framesPerPacket) : mFramesPerPacket(framesPerPacket) {}
    ~CompressedPacketTable();
    CompressedPacketTable(const CompressedPacketTable&) = delete;
    CompressedPacketTable& operator=(const CompressedPacketTable&) = delete;

    void Append(const PacketTableEntry& entry);
    // The entry at the index; throws the integer status -1 outside the table.
    PacketTableEntry GetEntry(SInt64 index) const;

    SInt64 size() const { return mCount; }
    UInt32 FramesPerPacket() const { return mFramesPerPacket; }
    // The layout of one block (for diagnostics and tests).
    Encoding BlockEncoding(size_t block) const { return static_cast<Encoding>(mBlocks.at(block).mEncoding); }

    // Read directly by the owners.
    SInt64 mCount = 0;

private:
    struct Block {
        SInt64 mBase;
        UInt8 mEncoding;
        UInt8* mStorage;
    };

    void Compact(Block& block);

    UInt32 mFramesPerPacket;
    std::vector<Block> mBlocks;
};
