/*
 * Checks OvBufferList2, which keeps its buffers as equal stretches of one memory block, and the
 * quick checksum over a buffer list. AllocateBuffers sizes the block and keeps what the records
 * held. CopyFrom takes bytes from a source list into the block, points a destination list at them
 * and advances the source past them. The tests build source and destination lists with PlainList,
 * whose records point at memory the tests own or at the list's block.
 */
#include "Utility/OvBufferList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// A plain buffer list record with room for n buffers.
class PlainList {
public:
    explicit PlainList(UInt32 n) : mStorage(AudioBufferListRecordSize(n))
    {
        // The storage starts out zeroed, so each buffer has null data and size 0 until a test sets
        // it.
        List().mNumberBuffers = n;
    }
    // The record is laid over raw bytes because its length depends on the number of buffers.
    AudioBufferListRecord& List() { return *reinterpret_cast<AudioBufferListRecord*>(mStorage.data()); }
    AudioBufferRecord& operator[](UInt32 i) { return List().mBuffers[i]; }

private:
    std::vector<unsigned char> mStorage;
};

// Bytes step by 7 modulo 256, so Pattern(4, 1) is 1, 8, 15, 22. As 7 is odd, no value repeats
// within 256 bytes, and a copy from a wrong offset shows.
std::vector<unsigned char> Pattern(size_t n, unsigned char seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(seed + 7 * i);
    return v;
}

// Takes as many bytes as the record claims, so comparing the result checks the size along with the
// contents.
std::vector<unsigned char> Bytes(const AudioBufferRecord& b)
{
    const unsigned char* p = static_cast<const unsigned char*>(b.mData);
    return std::vector<unsigned char>(p, p + b.mDataByteSize);
}

} // namespace

TEST(OvBufferList2, AllocateBuffersRoundsTheStretch)
{
    struct Case {
        UInt32 buffers, bytes, stretch;
    };
    // With several buffers the expected stretch is the smallest odd multiple of 16 that holds the
    // request: 100 gives 7 x 16 = 112, and 32 gives 48 because 2 x 16 is even. A single buffer
    // gets exactly the size asked for.
    const Case cases[] = {{2, 100, 112}, {1, 100, 100}, {2, 32, 48}, {2, 48, 48}, {2, 64, 80}, {3, 1, 16}, {1, 1, 1}};
    for (const Case& c : cases) {
        OvBufferList2 list(c.buffers, 2);
        list.AllocateBuffers(c.bytes);
        EXPECT_EQ(list.BytesPerBuffer(), c.stretch) << c.buffers << " x " << c.bytes;
        const unsigned char* base = static_cast<const unsigned char*>(list.Memory());
        for (UInt32 i = 0; i < c.buffers; ++i) {
            const AudioBufferRecord& b = list.List().mBuffers[i];
            // The stretches lie back to back, so buffer i starts i stretches into the block.
            EXPECT_EQ(b.mData, base + i * c.stretch);
            EXPECT_EQ(b.mDataByteSize, c.stretch);
            EXPECT_EQ(b.mNumberChannels, 2u);
            EXPECT_EQ(Bytes(b), std::vector<unsigned char>(c.stretch, 0));
        }
    }
}

TEST(OvBufferList2, AllocateBuffersKeepsContents)
{
    OvBufferList2 list(2);
    list.AllocateBuffers(100);
    // 112 is the stretch for a request of 100; filling all of it shows that the bytes beyond the
    // request are kept too.
    const std::vector<unsigned char> a = Pattern(112, 1), b = Pattern(112, 2);
    std::memcpy(list.List().mBuffers[0].mData, a.data(), 112);
    std::memcpy(list.List().mBuffers[1].mData, b.data(), 112);

    const void* block = list.Memory();
    // A request that fits the present stretch leaves the block, the stretch and the bytes alone.
    list.AllocateBuffers(50);
    EXPECT_EQ(list.Memory(), block);
    EXPECT_EQ(list.BytesPerBuffer(), 112u);
    EXPECT_EQ(Bytes(list.List().mBuffers[0]), a);

    list.AllocateBuffers(200); // stretch 208: old bytes first, zeros after
    EXPECT_EQ(list.BytesPerBuffer(), 208u);
    // The second buffer is the telling one: its start moves from offset 112 to 208, so its old
    // bytes have to be placed by the new stretch.
    std::vector<unsigned char> grown = b;
    grown.resize(208, 0);
    EXPECT_EQ(Bytes(list.List().mBuffers[1]), grown);
}

TEST(OvBufferList2, AllocateBuffersLooksAtEveryBuffer)
{
    // The second buffer is too small although the first is large enough.
    std::vector<unsigned char> big = Pattern(200, 3), small = Pattern(8, 4);
    // The records point at the test's own vectors, so the list has no block yet and must judge by
    // the sizes in the records.
    OvBufferList2 list(2);
    list.List().mBuffers[0] = {1, 200, big.data()};
    list.List().mBuffers[1] = {1, 8, small.data()};
    list.AllocateBuffers(100);
    ASSERT_EQ(list.BytesPerBuffer(), 112u);
    EXPECT_EQ(list.List().mBuffers[1].mDataByteSize, 112u);

    // A buffer claiming more than the new stretch: only what fits moves (the
    // last stretch ends the block, so an overrun would show under ASan).
    OvBufferList2 other(2);
    other.List().mBuffers[0] = {1, 8, small.data()};
    other.List().mBuffers[1] = {1, 200, big.data()};
    other.AllocateBuffers(100);
    EXPECT_EQ(Bytes(other.List().mBuffers[1]), std::vector<unsigned char>(big.begin(), big.begin() + 112));
    // The 8 bytes the record held come first, and the rest of the stretch is zero.
    std::vector<unsigned char> first = small;
    first.resize(112, 0);
    EXPECT_EQ(Bytes(other.List().mBuffers[0]), first);
}

TEST(OvBufferList2, CopyFromCopiesAndAdvancesEachBufferByItsOwnSize)
{
    struct Case {
        const char* name;
        UInt32 bytes;
        UInt32 size0, size1;
        UInt32 stretch;
    };
    // The stretch has to hold the request and the largest source buffer: 16 requested with sizes
    // 16 and 40 needs 40, which rounds to 48, while 100 requested with sizes 10 and 20 needs 100,
    // which rounds to 112.
    const Case cases[] = {
        {"second buffer larger than the request", 16, 16, 40, 48},
        {"second buffer smaller", 40, 40, 16, 48},
        {"request larger than both", 100, 10, 20, 112},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> a = Pattern(c.size0, 10), b = Pattern(c.size1, 20);
        PlainList source(2), destination(2);
        source[0] = {1, c.size0, const_cast<unsigned char*>(a.data())};
        source[1] = {1, c.size1, const_cast<unsigned char*>(b.data())};

        OvBufferList2 list(2);
        list.CopyFrom(c.bytes, source.List(), destination.List());
        EXPECT_EQ(list.BytesPerBuffer(), c.stretch) << c.name;
        // The list's own record spans the whole stretch, while the destination record covers just
        // the bytes taken.
        EXPECT_EQ(list.List().mBuffers[1].mDataByteSize, c.stretch) << c.name;
        EXPECT_EQ(Bytes(destination[0]), a) << c.name;
        EXPECT_EQ(Bytes(destination[1]), b) << c.name;
        EXPECT_EQ(destination[1].mData, static_cast<const unsigned char*>(list.Memory()) + c.stretch) << c.name;
        // Every source buffer is consumed by exactly what was taken from it.
        EXPECT_EQ(source[0].mData, a.data() + c.size0) << c.name;
        EXPECT_EQ(source[0].mDataByteSize, 0u) << c.name;
        EXPECT_EQ(source[1].mData, b.data() + c.size1) << c.name;
        EXPECT_EQ(source[1].mDataByteSize, 0u) << c.name;
    }
}

// Lists of many buffers (one per channel of a wide non-interleaved format)
// copy and advance every buffer as two-buffer lists do.
TEST(OvBufferList2, CopyFromManyBuffers)
{
    for (UInt32 n : {32u, 33u, 70u}) {
        std::vector<std::vector<unsigned char>> data;
        PlainList source(n), destination(n);
        // Each buffer has its own length, 8 + i, so copying or advancing by a size shared between
        // buffers would fail. From the second buffer on, the length also exceeds the request of 8.
        for (UInt32 i = 0; i < n; ++i)
            data.push_back(Pattern(8 + i, static_cast<unsigned char>(i)));
        for (UInt32 i = 0; i < n; ++i)
            source[i] = {1, 8 + i, data[i].data()};
        OvBufferList2 list(n);
        list.CopyFrom(8, source.List(), destination.List());
        for (UInt32 i = 0; i < n; ++i) {
            EXPECT_EQ(Bytes(destination[i]), data[i]) << n << " buffers, buffer " << i;
            EXPECT_EQ(source[i].mData, data[i].data() + 8 + i) << n << " buffers, buffer " << i;
            EXPECT_EQ(source[i].mDataByteSize, 0u) << n << " buffers, buffer " << i;
        }
    }
}

TEST(OvBufferList2, CopyFromReusesTheBlockAndMovesHeldBytes)
{
    OvBufferList2 list(2);
    list.AllocateBuffers(64); // stretch 80
    // Two stretches of 80 bytes lie back to back, so one copy of 160 fills both, and held[80] is
    // the first byte of the second.
    const std::vector<unsigned char> held = Pattern(160, 5);
    std::memcpy(list.List().mBuffers[0].mData, held.data(), 160); // both stretches
    const void* block = list.Memory();
    unsigned char* base = static_cast<unsigned char*>(const_cast<void*>(list.Memory()));

    // A view of bytes 8..28 of each stretch moves to the stretch's start.
    PlainList view(2);
    view[0] = {1, 20, base + 8};
    view[1] = {1, 20, base + 80 + 8};
    PlainList destination(2);
    // The request of 64 still fits the stretch of 80, so the block stays. Bytes 8 to 28 move to 0
    // to 20; the two ranges overlap, so the move has to allow for that.
    list.CopyFrom(64, view.List(), destination.List());
    EXPECT_EQ(list.Memory(), block);
    EXPECT_EQ(destination[0].mData, base);
    EXPECT_EQ(Bytes(destination[0]), std::vector<unsigned char>(held.begin() + 8, held.begin() + 28));
    EXPECT_EQ(Bytes(destination[1]), std::vector<unsigned char>(held.begin() + 88, held.begin() + 108));

    // Views that cross into each other's stretch go through a fresh block.
    view[0] = {1, 20, base + 80};
    // Moving either view in place first would overwrite bytes that the other still has to deliver.
    view[1] = {1, 20, base};
    // The expected bytes are saved before the call, because base may no longer point at valid
    // memory once the block has been replaced.
    const std::vector<unsigned char> second(base + 80, base + 100), first(base, base + 20);
    list.CopyFrom(16, view.List(), destination.List());
    EXPECT_EQ(Bytes(destination[0]), second);
    EXPECT_EQ(Bytes(destination[1]), first);

    // Copying a list onto itself does not advance it.
    list.CopyFrom(16, destination.List(), destination.List());
    EXPECT_EQ(Bytes(destination[0]), second);
    // An ordinary source would be left with size 0 here.
    EXPECT_EQ(destination[0].mDataByteSize, 20u);
}

TEST(OvBufferList2, CopyFromNeedsMatchingBufferCounts)
{
    const std::vector<unsigned char> a = Pattern(8, 1);
    // One source buffer against two in the list and the destination: the call returns without
    // allocating, advancing the source or setting the destination.
    PlainList source(1), destination(2);
    source[0] = {1, 8, const_cast<unsigned char*>(a.data())};
    OvBufferList2 list(2);
    list.CopyFrom(8, source.List(), destination.List());
    EXPECT_EQ(list.Memory(), nullptr);
    EXPECT_EQ(source[0].mDataByteSize, 8u);
    EXPECT_EQ(destination[0].mData, nullptr);
}

TEST(OvBufferList2, DeallocateClearsEveryRecord)
{
    OvBufferList2 list(3, 2);
    list.AllocateBuffers(10);
    list.Deallocate();
    EXPECT_EQ(list.Memory(), nullptr);
    EXPECT_EQ(list.BytesPerBuffer(), 0u);
    for (UInt32 i = 0; i < 3; ++i) {
        const AudioBufferRecord& b = list.List().mBuffers[i];
        // The channel count given to the constructor is cleared as well, not put back to 2.
        EXPECT_EQ(b.mNumberChannels, 0u);
        EXPECT_EQ(b.mDataByteSize, 0u);
        EXPECT_EQ(b.mData, nullptr);
    }
    // The number of buffers survives, so the list keeps its shape.
    EXPECT_EQ(list.List().mNumberBuffers, 3u);
}

// The checksum adds the first and last whole 32-bit word of each buffer modulo 2^32. Bit 0 of the
// sum is cleared and then set if some buffer has no data, so 5 + 0x80000000 gives 0x80000004.
TEST(AudioBufferListQuickChecksum, SumsFirstAndLastWords)
{
    auto words = [](std::vector<UInt32> w) {
        std::vector<unsigned char> bytes(w.size() * 4);
        std::memcpy(bytes.data(), w.data(), bytes.size());
        return bytes;
    };
    std::vector<unsigned char> one = words({0x12345679});
    std::vector<unsigned char> three = words({5, 0xAAAAAAAA, 0x80000000});
    std::vector<unsigned char> high = words({0x80000001});
    std::vector<unsigned char> ten = Pattern(10, 9); // words at 0 and 4
    // Ten bytes hold two whole words, at 0 and 4; bytes 8 and 9 do not count. Reading the words
    // with memcpy gives them in the machine's own byte order.
    UInt32 tenFirst, tenLast;
    std::memcpy(&tenFirst, ten.data(), 4);
    std::memcpy(&tenLast, ten.data() + 4, 4);

    struct Buffer {
        std::vector<unsigned char>* data;
        UInt32 size;
    };
    struct Case {
        const char* name;
        std::vector<Buffer> buffers;
        UInt32 expected;
    };
    const Case cases[] = {
        {"only buffer without data", {{nullptr, 16}}, 1},
        {"one word counts twice", {{&one, 4}}, (2u * 0x12345679u) & ~1u},
        {"under 4 bytes adds nothing", {{&one, 3}}, 0},
        {"first and last whole word", {{&ten, 10}}, (tenFirst + tenLast) & ~1u},
        {"first and last of three words", {{&three, 12}}, (5u + 0x80000000u) & ~1u},
        {"wraps modulo 2^32", {{&high, 4}}, 2u},
        {"sum of buffers with an empty one", {{&one, 4}, {nullptr, 0}, {&three, 12}},
         ((2u * 0x12345679u + 5u + 0x80000000u) & ~1u) | 1u},
    };
    for (const Case& c : cases) {
        PlainList list(static_cast<UInt32>(c.buffers.size()));
        for (UInt32 i = 0; i < c.buffers.size(); ++i)
            list[i] = {1, c.buffers[i].size, c.buffers[i].data ? c.buffers[i].data->data() : nullptr};
        EXPECT_EQ(AudioBufferListQuickChecksum(&list.List(), false), c.expected) << c.name;
        // The flag must make no difference for these lists.
        EXPECT_EQ(AudioBufferListQuickChecksum(&list.List(), true), c.expected) << c.name << " (skip)";
    }
}
