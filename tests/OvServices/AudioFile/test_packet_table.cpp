// The packet table: block layouts, round trips and index limits.
#include <OvServices/AudioFile/CompressedPacketTable.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Entries = std::vector<PacketTableEntry>;

// 32 packets of the given sizes, each followed by a gap.
Entries Block(SInt64 base, std::vector<UInt32> sizes, SInt64 gap, UInt32 framesPerPacket)
{
    Entries out;
    SInt64 offset = base;
    // Sizes repeat in a cycle, so one value makes all 32 packets equal and two values alternate.
    // The list must not be empty, since its length is the divisor.
    for (size_t i = 0; i < 32; ++i) {
        UInt32 size = sizes[i % sizes.size()];
        out.push_back({offset, 0, size, static_cast<SInt64>(framesPerPacket * i)});
        offset += size + gap;
    }
    return out;
}

// Checks each field separately and adds the packet index to the message, so a failed round trip
// shows which field of which packet differs.
void ExpectSame(const PacketTableEntry& got, const PacketTableEntry& want, SInt64 index)
{
    EXPECT_EQ(got.mStartOffset, want.mStartOffset) << index;
    EXPECT_EQ(got.mDataByteSize, want.mDataByteSize) << index;
    EXPECT_EQ(got.mVariableFramesInPacket, want.mVariableFramesInPacket) << index;
    EXPECT_EQ(got.mStartFrame, want.mStartFrame) << index;
}

} // namespace

TEST(PacketTable, EncodingOfAFullBlock)
{
    // 70000 doesn't fit 16 bits, while the other sizes do. The block then spans 31 * 4000 + 70000
    // = 194000 bytes, which would fit 32 bits, so it is the single size that forces the wider
    // layout.
    std::vector<UInt32> oneBig(32, 4000);
    oneBig[7] = 70000;
    // The expected layout depends on gaps, packet size and span measured from the block's own
    // base. 32 * 400 = 12800 fits 16 bits and 32 * 4000 = 128000 doesn't; 31 * 2047 + 2078 = 65535
    // is the largest span that still fits. Gaps need the next start and the size stored apart,
    // since an end alone no longer gives both.
    struct Case {
        const char* name;
        Entries entries;
        CompressedPacketTable::Encoding encoding;
    } cases[] = {
        {"contiguous 400", Block(0, {400}, 0, 1024), CompressedPacketTable::kEnd16},
        {"400 with 2-byte gaps", Block(0, {400}, 2, 1024), CompressedPacketTable::kNextStart16Size16},
        {"contiguous 4000, span 128000", Block(0, {4000}, 0, 1024), CompressedPacketTable::kEnd32},
        {"4000 with gaps", Block(0, {4000}, 9, 1024), CompressedPacketTable::kNextStart32Size16},
        {"one packet of 70000 bytes", Block(0, oneBig, 0, 1024), CompressedPacketTable::kEnd64},
        {"70000 with gaps", Block(0, oneBig, 1, 1024), CompressedPacketTable::kNextStart64Size32},
        {"span beyond 32 bits", Block(100, {100}, SInt64(200) << 20, 1024), CompressedPacketTable::kNextStart64Size32},
        {"far base, short span", Block(SInt64(7) << 40, {300}, 0, 1024), CompressedPacketTable::kEnd16},
        {"span exactly 65535", Block(0, {2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047,
                                         2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047,
                                         2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2078}, 0, 1024),
         CompressedPacketTable::kEnd16},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompressedPacketTable table(1024);
        // A second block follows the first so that the base is not always 0.
        Entries all = c.entries;
        // 31 packets leave the second block one short of full, so it must stay in the full form
        // while the first is compacted.
        for (int i = 0; i < 31; ++i) {
            const PacketTableEntry& last = all.back();
            all.push_back({last.mStartOffset + last.mDataByteSize, 0, 10, last.mStartFrame + 1024});
        }
        for (size_t i = 0; i < all.size(); ++i) {
            table.Append(all[i]);
            // After 31 packets the first block is also one short; the 32nd triggers the
            // compaction.
            if (i == 30) {
                EXPECT_EQ(table.BlockEncoding(0), CompressedPacketTable::kFull);
            }
        }
        EXPECT_EQ(table.BlockEncoding(0), c.encoding);
        EXPECT_EQ(table.BlockEncoding(1), CompressedPacketTable::kFull); // still being filled
        ASSERT_EQ(table.mCount, 63);
        for (SInt64 i = 0; i < table.mCount; ++i)
            ExpectSame(table.GetEntry(i), all[static_cast<size_t>(i)], i);
    }
}

TEST(PacketTable, BlocksThatKeepTheFullForm)
{
    // A packet with its own frame count keeps every field, start frame included.
    Entries vf = Block(0, {400}, 0, 0);
    // Start frames of i * 77 + 5 are not a multiple of a fixed packet length, so they can't be
    // recomputed from the index and have to be stored.
    for (size_t i = 0; i < vf.size(); ++i) {
        vf[i].mStartFrame = static_cast<SInt64>(i * 77 + 5);
        vf[i].mVariableFramesInPacket = i == 13 ? 77 : 0;
    }
    // Packets that overlap or step back cannot be rebuilt from their ends.
    Entries overlap = Block(0, {400}, 0, 1024);
    // Packet 19 ends at 8000 and packet 20 now starts at 7990.
    overlap[20].mStartOffset -= 10;
    Entries backwards = Block(0, {400}, 0, 1024);
    // Packet 3 now starts at 1600 and packet 4 at 1200.
    std::swap(backwards[3].mStartOffset, backwards[4].mStartOffset);
    for (Entries* e : {&vf, &overlap, &backwards}) {
        CompressedPacketTable table(e == &vf ? 0 : 1024);
        for (const auto& entry : *e)
            table.Append(entry);
        EXPECT_EQ(table.BlockEncoding(0), CompressedPacketTable::kFull);
        for (SInt64 i = 0; i < 32; ++i)
            ExpectSame(table.GetEntry(i), (*e)[static_cast<size_t>(i)], i);
    }

    // Frames per packet 0: compacted blocks give start frame 0 throughout.
    CompressedPacketTable zero(0);
    for (const auto& entry : Block(0, {400}, 0, 0))
        zero.Append(entry);
    EXPECT_EQ(zero.BlockEncoding(0), CompressedPacketTable::kEnd16);
    EXPECT_EQ(zero.GetEntry(31).mStartFrame, 0);
}

TEST(PacketTable, IndexLimitsThrow)
{
    CompressedPacketTable table(1152);
    // True only when GetEntry throws an int32_t of -1. A normal return or another status gives
    // false, and an exception of a different type leaves the lambda and fails the test.
    auto throwsMinusOne = [&](SInt64 index) {
        try {
            table.GetEntry(index);
        } catch (int32_t status) {
            return status == -1;
        }
        return false;
    };
    EXPECT_TRUE(throwsMinusOne(0));
    for (const auto& entry : Block(0, {417, 418}, 0, 1152))
        table.Append(entry);
    // The 33rd packet opens a second block, so index 33 falls inside that block's range but past
    // the count, while 64 would belong to a third block.
    table.Append({13352, 0, 417, 32 * 1152});
    EXPECT_TRUE(throwsMinusOne(-1));
    EXPECT_TRUE(throwsMinusOne(33));
    EXPECT_TRUE(throwsMinusOne(64));
    EXPECT_TRUE(throwsMinusOne(INT64_MIN));
    EXPECT_FALSE(throwsMinusOne(32));
}

TEST(PacketTable, LongRandomTableRoundTrips)
{
    // The fixed seed gives the same table on each run, so a failing index can be reproduced.
    std::mt19937 rng(7);
    CompressedPacketTable table(1024);
    Entries all;
    SInt64 offset = 0;
    for (int i = 0; i < 5000; ++i) {
        // Runs of blocks in each layout: small and large packets, with and
        // without gaps.
        int regime = (i / 32) % 4;
        // Regime 2 draws sizes from 60000 to 79999, on both sides of the 16-bit limit; the others
        // stay between 100 and 3099. Regimes 1 and 3 add gaps of 0 to 49 bytes.
        UInt32 size = regime == 2 ? 60000 + rng() % 20000 : 100 + rng() % 3000;
        SInt64 gap = (regime & 1) ? rng() % 50 : 0;
        all.push_back({offset, 0, size, SInt64(1024) * i});
        offset += size + gap;
        table.Append(all.back());
    }
    // 5000 packets are 156 full blocks and 8 more, so the loop reads compacted blocks and an
    // unfinished one.
    for (SInt64 i = 0; i < table.mCount; ++i)
        ExpectSame(table.GetEntry(i), all[static_cast<size_t>(i)], i);
}
