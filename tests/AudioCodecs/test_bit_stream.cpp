// Bit readers and writers: fixed vectors, and random fields checked against
// a plain bit-by-bit model of the stream, over buffers whose surroundings
// are poisoned so that AddressSanitizer reports any access outside them.
#include "AudioCodecs/Codecs/Base/ACBitStream.h"
#include "Utility/OvMemory.h"

#include <gtest/gtest.h>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
// Without the sanitizer's runtime (the Windows build) poisoning does nothing.
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Bit i of the stream: data bits, then ones past the end.
uint32_t ModelBits(const uint8_t* data, size_t length, int64_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t bit = at + i;
        // The highest bit of each byte comes first, so for the bytes A5 0F a read of 4 bits at
        // position 12 gives 0xF. Position and bound are both signed 64-bit here, and a position at
        // or past 8 * length never touches data, which makes length 0 valid and yields only ones.
        const uint32_t b = bit < static_cast<int64_t>(8 * length) ? (data[bit / 8] >> (7 - bit % 8)) & 1u : 1u;
        v = (v << 1) | b;
    }
    return v;
}

// length bytes at a chosen distance past a 16-byte boundary; the bytes
// around them are poisoned.
class GuardedBytes {
public:
    GuardedBytes(size_t length, size_t offset) : mLength(length), mOffset(offset)
    {
        // The sum is rounded up to a multiple of 16 and leaves room for both pads plus the offset.
        // With length 6 and offset 3 the block has 112 bytes: data starts at 35, ends at 41, and
        // the rear pad ends at 73.
        const size_t size = (kPad + 16 + length + kPad + 16 + 15) / 16 * 16;
        mBlock = static_cast<uint8_t*>(OvAlignedAlloc(16, size));
        mData = mBlock + kPad + offset;
        ASAN_POISON_MEMORY_REGION(mBlock, kPad + offset);
        ASAN_POISON_MEMORY_REGION(mData + length, kPad);
    }
    ~GuardedBytes()
    {
        // Poison set by hand is not tied to this object, so it has to be lifted over the same two
        // ranges before the block goes back to the allocator. The length and offset are kept for
        // this.
        ASAN_UNPOISON_MEMORY_REGION(mBlock, kPad + mOffset);
        ASAN_UNPOISON_MEMORY_REGION(mData + mLength, kPad);
        OvAlignedFree(mBlock);
    }
    uint8_t* data() { return mData; }

private:
    static constexpr size_t kPad = 32;
    size_t mLength;
    size_t mOffset;
    // Owned, and the pointer to free; mData only points into it.
    uint8_t* mBlock;
    uint8_t* mData;
};

} // namespace

TEST(BitReaders, FixedVectors)
{
    const uint8_t bytes[2] = {0xA5, 0x0F};
    WordBitReader w(bytes, 2);
    ByteBitReader b(bytes, 2);
    // The first three widths use up all 16 bits: A, then 50 across the byte boundary, then F. The
    // last two reads lie past the end and must give ones.
    const int widths[] = {4, 8, 4, 3, 8};
    const uint32_t expected[] = {0xA, 0x50, 0xF, 0x7, 0xFF};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(w.ReadBits(widths[i]), expected[i]) << i;
        EXPECT_EQ(b.ReadBits(widths[i]), expected[i]) << i;
    }

    // Six bytes starting 2 past a word boundary: two bytes from the head,
    // then a whole word.
    alignas(4) uint8_t block[12] = {0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0};
    WordBitReader head(block + 2, 6);
    EXPECT_EQ(head.ReadBits(16), 0x1234u);
    EXPECT_EQ(head.ReadBits(32), 0x56789ABCu);
    EXPECT_EQ(head.ReadBits(32), 0xFFFFFFFFu);
    // Init on a reader that has run past its end starts again from the first bit.
    head.Init(block + 2, 6);
    EXPECT_EQ(head.ReadBits(8), 0x12u);
    EXPECT_EQ(head.ReadBits(32), 0x3456789Au); // straddles the cache and a new word
    // Only the 8 bits of BC are left, so the low four bits of the result are the ones past the
    // end.
    EXPECT_EQ(head.ReadBits(12), 0xBCFu);

    alignas(4) const uint8_t words[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
    WordBitReader aligned(words, 8);
    EXPECT_EQ(aligned.ReadBits(32), 0xDEADBEEFu);
    EXPECT_EQ(aligned.BitPosition(), 32);
    EXPECT_EQ(aligned.ReadBits(4), 0x0u);
    // The position goes from 36 back to 28, so the next 8 bits are the low half of EF and the high
    // half of 01.
    aligned.UnreadBits(8); // back across the word boundary
    EXPECT_EQ(aligned.ReadBits(8), 0xF0u);
}

TEST(BitReaders, RandomReadsSkipsAndUnreadsFollowTheStream)
{
    // A fixed seed and plain remainders, not library distributions, give the same cases on every
    // platform. An added or removed draw changes all cases after it.
    std::mt19937 rng(20261226);
    for (int trial = 0; trial < 400; ++trial) {
        const size_t length = rng() % 24;
        const size_t offset = rng() % 4;
        GuardedBytes buffer(length, offset);
        uint8_t* data = buffer.data();
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(rng());
        WordBitReader w(data, length);
        ByteBitReader b(data, length);
        // The two readers get reads of different widths and only one of them steps back, so each
        // needs its own expected position.
        int64_t wordPos = 0, bytePos = 0;
        for (int op = 0; op < 60; ++op) {
            const int choice = static_cast<int>(rng() % 4);
            if (choice == 0) {
                const int n = 1 + static_cast<int>(rng() % 32);
                ASSERT_EQ(w.ReadBits(n), ModelBits(data, length, wordPos, n)) << trial << " read " << n;
                wordPos += n;
                const int m = 1 + static_cast<int>(rng() % 8);
                ASSERT_EQ(b.ReadBits(m), ModelBits(data, length, bytePos, m)) << trial;
                bytePos += m;
            } else if (choice == 1) {
                // At most 23 bytes are in the buffer, so skips of up to 99 bits soon carry both
                // readers past the end, where the position must still count on.
                const int n = static_cast<int>(rng() % 100);
                w.SkipBits(n);
                b.SkipBits(n);
                wordPos += n;
                bytePos += n;
            } else if (choice == 2 && wordPos > 0) {
                // The count goes up to wordPos itself, so a step right back to the start of the
                // stream can occur, but never one before it.
                const int n = static_cast<int>(rng() % (wordPos + 1));
                w.UnreadBits(n);
                wordPos -= n;
            } else {
                // Read k, unread k, read k again.
                const int k = 1 + static_cast<int>(rng() % 32);
                const uint32_t first = w.ReadBits(k);
                w.UnreadBits(k);
                ASSERT_EQ(w.ReadBits(k), first) << trial;
                ASSERT_EQ(first, ModelBits(data, length, wordPos, k));
                wordPos += k;
            }
            ASSERT_EQ(w.BitPosition(), wordPos);
            ASSERT_EQ(b.BitPosition(), bytePos);
        }
    }

    const uint8_t ramp[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    WordBitReader w(ramp, 16);
    w.SkipBits(100);
    // Bit 100 is the fifth bit of byte 12 (0x76), so the five bits are 0110 and the top bit of
    // 0x54: 01100.
    EXPECT_EQ(w.ReadBits(5), ModelBits(ramp, 16, 100, 5));
    ByteBitReader b(ramp, 16);
    b.SkipBits(100);
    EXPECT_EQ(b.ReadBits(5), ModelBits(ramp, 16, 100, 5));
}

TEST(BitWriters, FixedVectors)
{
    uint8_t out[4] = {0x55, 0x55, 0x55, 0x55};
    BitWriter16 w16(out, sizeof(out));
    w16.PutBits(0xA, 4);
    w16.PutBits(0x5, 4);
    w16.PutBits(0xF0, 8);
    // Flush returns the stored length in bits, rounded up to whole bytes: 16 here, and 8 below for
    // a single bit.
    EXPECT_EQ(w16.Flush(), 16);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(out[1], 0xF0);
    EXPECT_EQ(out[2], 0x55);

    std::memset(out, 0x55, sizeof(out));
    BitWriter16 one(out, sizeof(out));
    one.PutBits(0xFFFF, 0);
    one.PutBits(0x3, 1); // only the low bit counts
    EXPECT_EQ(one.Flush(), 8);
    EXPECT_EQ(out[0], 0x80);
    // One pending bit stores one byte, not a full 16-bit unit, so the next byte keeps its old
    // value.
    EXPECT_EQ(out[1], 0x55);

    std::memset(out, 0x55, sizeof(out));
    BitWriter8 w8(out, sizeof(out));
    w8.PutBits(0x7, 3);
    // The argument supplies the bits that fill up the last byte: 111 with zeros gives E0, and
    // further down 01 with ones gives 7F.
    w8.Flush(0);
    EXPECT_EQ(out[0], 0xE0);
    w8.Flush(0xFF); // on a byte boundary: nothing
    EXPECT_EQ(w8.BytesStored(), 1u);
    w8.PutBits(0x1, 2);
    w8.Flush(0xFF);
    EXPECT_EQ(out[1], 0x7F);

    std::memset(out, 0x55, sizeof(out));
    BitWriter32 w32(out, sizeof(out));
    w32.PutBits(0x12345678, 32);
    EXPECT_EQ(w32.Flush(), 32);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[3], 0x78);

    // A unit that does not fit is not stored, nor anything after it.
    GuardedBytes small(3, 0);
    std::memset(small.data(), 0x55, 3);
    BitWriter32 over(small.data(), 3);
    over.PutBits(0xFFFFFFFF, 32);
    // These three bits alone would fit in the buffer, but stored there they would stand at the
    // wrong place in the stream.
    over.PutBits(0x7, 3);
    over.Flush();
    EXPECT_EQ(small.data()[0], 0x55);
    EXPECT_EQ(small.data()[2], 0x55);
}

namespace {

struct Field {
    uint32_t value;
    int bits;
};

// maxBits must be the width of the writer's storage unit, as the unit size below is derived from
// it. A failed ASSERT leaves only this call, so the other writers are still tested.
template <typename Writer>
void RoundTrip(std::mt19937& rng, int maxBits)
{
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<Field> fields(rng() % 40);
        int64_t total = 0;
        for (Field& f : fields) {
            f.bits = static_cast<int>(rng() % (maxBits + 1));
            // All 32 bits are random, so the bits above the field's width are mostly set and show
            // whether the writer masks them off.
            f.value = static_cast<uint32_t>(rng());
            total += f.bits;
        }
        // The buffer has exactly the bytes needed, 2 for 13 bits, so one byte stored too many
        // lands in the poison.
        const size_t bytes = static_cast<size_t>((total + 7) / 8);
        GuardedBytes buffer(bytes, 0);
        Writer w;
        w.Init(buffer.data(), bytes);
        for (const Field& f : fields)
            w.PutBits(f.value, f.bits);
        if constexpr (std::is_same_v<Writer, BitWriter8>) {
            w.Flush(0);
        } else {
            ASSERT_EQ(w.Flush(), static_cast<int32_t>(8 * bytes));
        }

        WordBitReader r(buffer.data(), bytes);
        ByteBitReader br(buffer.data(), bytes);
        for (const Field& f : fields) {
            if (f.bits == 0)
                continue;
            // A shift by 32 is undefined for a 32-bit value, hence the separate case.
            const uint32_t mask = f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
            ASSERT_EQ(r.ReadBits(f.bits), f.value & mask) << trial;
            uint32_t viaBytes = 0;
            // The byte reader is asked for at most 8 bits at a time: a 13-bit field is read as 8
            // bits, then 5.
            for (int left = f.bits; left > 0; left -= 8) {
                const int n = left < 8 ? left : 8;
                viaBytes = (viaBytes << n) | br.ReadBits(n);
            }
            ASSERT_EQ(viaBytes, f.value & mask) << trial;
        }
        // The padding is zero.
        const int pad = static_cast<int>(8 * bytes - total);
        if (pad > 0) {
            ASSERT_EQ(r.ReadBits(pad), 0u);
        }

        // Too small a buffer: whole units that fit are right, and nothing
        // lands outside it.
        if (bytes > 1) {
            // The room is 0 to bytes - 1, always too little. The check above also keeps the
            // remainder from dividing by zero when there are no fields.
            const size_t room = rng() % bytes;
            GuardedBytes tight(room, 0);
            Writer t;
            t.Init(tight.data(), room);
            for (const Field& f : fields)
                t.PutBits(f.value, f.bits);
            if constexpr (std::is_same_v<Writer, BitWriter8>) {
                t.Flush(0);
            } else {
                t.Flush();
            }
            const size_t unit = sizeof(uint32_t) * maxBits / 32;
            // For 8, 16 and 32 bits the unit is 1, 2 and 4 bytes. With room 7 and unit 4, only the
            // first 4 bytes are compared; the content of the other 3 is left open.
            const size_t whole = room / unit * unit;
            ASSERT_EQ(std::memcmp(tight.data(), buffer.data(), whole), 0) << trial;
        }
    }
}

} // namespace

TEST(BitWriters, RandomFieldsRoundTripThroughBothReaders)
{
    std::mt19937 rng(7);
    RoundTrip<BitWriter8>(rng, 8);
    RoundTrip<BitWriter16>(rng, 16);
    RoundTrip<BitWriter32>(rng, 32);
}
