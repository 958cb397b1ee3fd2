#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

struct BufferDeleter {
    void operator()(BitBuffer* b) const { DeleteBitBuffer(b); }
};
using BufferPtr = std::unique_ptr<BitBuffer, BufferDeleter>;

BufferPtr MakeBuffer(int32_t capacity)
{
    BufferPtr b(CreateBitBuffer(capacity));
    EXPECT_NE(b, nullptr);
    return b;
}

// Bit k of the ring as the storage holds it.
int RingBit(const BitBuffer* b, int32_t k) { return (b->data[k / 32] >> (31 - k % 32)) & 1; }

// Bitwise CRC-16 over a message, most significant bit first, no reflection.
uint16_t ReferenceCrc16(const std::vector<int>& bits, uint16_t init = 0)
{
    uint16_t crc = init;
    for (int bit : bits) {
        const bool feedback = ((crc >> 15) & 1) != bit;
        crc = static_cast<uint16_t>(crc << 1);
        if (feedback)
            crc ^= 0x8005;
    }
    return crc;
}

std::vector<int> BitsOf(uint32_t value, int n)
{
    std::vector<int> bits;
    for (int i = n - 1; i >= 0; --i)
        bits.push_back((value >> i) & 1);
    return bits;
}

TEST(AACBitBuffer, FortyBitRingWrapsAtItsCapacity)
{
    BufferPtr b = MakeBuffer(40);
    WriteBits(b.get(), 0xA5A5, 16);
    WriteBits(b.get(), 0x0F0F, 16);
    EXPECT_EQ(b->writePos, 32);
    WriteBits(b.get(), 0xC3E7, 16);
    EXPECT_EQ(b->writePos, 8);
    // The last field's first 8 bits are ring bits 32-39, its last 8 bits
    // ring bits 0-7 (overwriting the first field's top byte).
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(RingBit(b.get(), 32 + i), (0xC3 >> (7 - i)) & 1);
        EXPECT_EQ(RingBit(b.get(), i), (0xE7 >> (7 - i)) & 1);
    }
    // The rest of word 0 is kept.
    EXPECT_EQ(b->data[0] & 0x00FFFFFF, 0x00A50F0Fu);

    // Reading across the end: 32 bits from 16 ...
    b->readPos = 16;
    EXPECT_EQ(GetBitsHeld(b.get()), 40 - 16 + 8);
    EXPECT_EQ(ReadBits(b.get(), 16), 0x0F0Fu);
    EXPECT_EQ(ReadBits(b.get(), 16), 0xC3E7u);
    EXPECT_EQ(b->readPos, 8);
    EXPECT_EQ(GetBitsHeld(b.get()), 0);
}

TEST(AACBitBuffer, RandomFieldsMatchABitwiseRing)
{
    // Capacities that are and are not whole words; the reader follows the
    // writer so that nothing is overrun.
    std::mt19937 rng(7);
    for (int32_t capacity : {40, 64, 97, 1000, 7144}) {
        BufferPtr b = MakeBuffer(capacity);
        std::vector<int> ring(static_cast<size_t>(capacity), 0);
        int32_t refWrite = 0, refRead = 0;
        for (int step = 0; step < 4000; ++step) {
            const int n = static_cast<int>(rng() % 33);
            const uint32_t value = static_cast<uint32_t>(rng());
            if (GetBitsHeld(b.get()) + n < capacity) {
                WriteBits(b.get(), value, n);
                for (int i = n - 1; i >= 0; --i) {
                    ring[static_cast<size_t>(refWrite)] = (value >> i) & 1;
                    refWrite = (refWrite + 1) % capacity;
                }
                ASSERT_EQ(b->writePos, refWrite);
            }
            const int held = GetBitsHeld(b.get());
            ASSERT_EQ(held, (refWrite - refRead + capacity) % capacity);
            const int m = static_cast<int>(rng() % 33);
            if (m <= held) {
                uint32_t expect = 0;
                for (int i = 0; i < m; ++i) {
                    expect = (expect << 1) | static_cast<uint32_t>(ring[static_cast<size_t>(refRead)]);
                    refRead = (refRead + 1) % capacity;
                }
                ASSERT_EQ(ReadBits(b.get(), m), m == 0 ? 0u : expect) << capacity << " step " << step;
                ASSERT_EQ(b->readPos, refRead);
            }
        }
    }
}

TEST(AACBitBuffer, CountsOutsideOneToThirtyTwoMoveNothing)
{
    BufferPtr b = MakeBuffer(64);
    WriteBits(b.get(), 0xFFFFFFFF, 0);
    WriteBits(b.get(), 0xFFFFFFFF, -3);
    EXPECT_EQ(b->writePos, 0);
    WriteBits(b.get(), 0xFFFFFFFF, 3); // only the low three bits count
    WriteBits(b.get(), 0x12345678, 32);
    EXPECT_EQ(b->writePos, 35);
    EXPECT_EQ(ReadBits(b.get(), 0), 0u);
    EXPECT_EQ(ReadBits(b.get(), -1), 0u);
    EXPECT_EQ(b->readPos, 0);
    EXPECT_EQ(ReadBits(b.get(), 3), 7u);
    EXPECT_EQ(ReadBits(b.get(), 32), 0x12345678u);
}

TEST(AACBitBuffer, MoveWritePositionBackAndForth)
{
    BufferPtr b = MakeBuffer(100);
    struct Case {
        int32_t start, delta, expected;
    } cases[] = {
        {50, -30, 20}, {10, -30, 80}, {90, 30, 20}, {0, -100, 0}, {5, -305, 0}, {5, 395, 0}, {99, 1, 0},
    };
    for (const Case& c : cases) {
        b->writePos = c.start;
        EXPECT_EQ(MoveWritePosition(b.get(), c.delta), c.start);
        EXPECT_EQ(b->writePos, c.expected) << c.start << " " << c.delta;
        EXPECT_EQ(MoveWritePosition(b.get(), -c.delta), c.expected);
        EXPECT_EQ(b->writePos, c.start);
    }

    // Rewriting a header in place across the end of the ring.
    b->writePos = b->readPos = 90;
    WriteBits(b.get(), 0, 16);
    WriteBits(b.get(), 0xABCDE, 20);
    MoveWritePosition(b.get(), -36);
    WriteBits(b.get(), 0xBEEF, 16);
    MoveWritePosition(b.get(), 20);
    EXPECT_EQ(b->writePos, 26);
    EXPECT_EQ(GetBitsHeld(b.get()), 36);
    EXPECT_EQ(ReadBits(b.get(), 16), 0xBEEFu);
    EXPECT_EQ(ReadBits(b.get(), 20), 0xABCDEu);
}

TEST(AACBitBuffer, CopyBitsMovesEveryBitAcrossBothRings)
{
    BufferPtr src = MakeBuffer(77);
    BufferPtr dst = MakeBuffer(45);
    src->readPos = src->writePos = 60;
    dst->readPos = dst->writePos = 30;
    std::vector<int> bits;
    std::mt19937 rng(3);
    for (int i = 0; i < 43; ++i) {
        const int bit = static_cast<int>(rng() & 1);
        bits.push_back(bit);
        WriteBits(src.get(), static_cast<uint32_t>(bit), 1);
    }
    CopyBits(dst.get(), src.get(), 43); // 32 + 8 + 3
    EXPECT_EQ(GetBitsHeld(src.get()), 0);
    ASSERT_EQ(GetBitsHeld(dst.get()), 43);
    for (int bit : bits)
        ASSERT_EQ(ReadBits(dst.get(), 1), static_cast<uint32_t>(bit));
}

TEST(AACBitBuffer, CrcRegionsFeedExactlyTheirBits)
{
    // The standard check value of this CRC-16 (no reflection, start 0) over
    // the bytes "123456789".
    {
        BufferPtr b = MakeBuffer(200);
        SetCrcPolynomial(b.get(), 0x8005, 0x8000);
        SetCrcEnabled(b.get(), true);
        StartCrcRegion(b.get(), 72);
        for (const char* p = "123456789"; *p != '\0'; ++p)
            WriteBits(b.get(), static_cast<uint8_t>(*p), 8);
        FinishCrcRegion(b.get());
        EXPECT_EQ(GetCrcRegister(b.get()), 0xFEE8);
    }

    std::mt19937 rng(11);
    // 128 pending, 100 written: the 100 bits and 28 zeros enter.
    {
        BufferPtr b = MakeBuffer(400);
        SetCrcPolynomial(b.get(), 0x8005, 0x8000);
        SetCrcEnabled(b.get(), true);
        SetCrcRegister(b.get(), 0xFFFF);
        StartCrcRegion(b.get(), 128);
        std::vector<int> fed;
        for (int n : {32, 32, 20, 16}) {
            const uint32_t v = static_cast<uint32_t>(rng());
            WriteBits(b.get(), v, n);
            const std::vector<int> bits = BitsOf(v, n);
            fed.insert(fed.end(), bits.begin(), bits.end());
        }
        EXPECT_EQ(b->crcPending, 28);
        FinishCrcRegion(b.get());
        EXPECT_EQ(b->crcPending, 0);
        fed.insert(fed.end(), 28, 0);
        EXPECT_EQ(GetCrcRegister(b.get()), ReferenceCrc16(fed, 0xFFFF));
        // Bits after the region do not enter.
        WriteBits(b.get(), 0xFFFF, 16);
        EXPECT_EQ(GetCrcRegister(b.get()), ReferenceCrc16(fed, 0xFFFF));
    }
    // A 12-bit field with 5 pending feeds its top 5 bits; a new region
    // replaces what was pending.
    {
        BufferPtr b = MakeBuffer(64);
        SetCrcPolynomial(b.get(), 0x8005, 0x8000);
        SetCrcEnabled(b.get(), true);
        StartCrcRegion(b.get(), 40);
        StartCrcRegion(b.get(), 5);
        WriteBits(b.get(), 0xB6D, 12);
        EXPECT_EQ(b->crcPending, 0);
        EXPECT_EQ(GetCrcRegister(b.get()), ReferenceCrc16(BitsOf(0xB6D >> 7, 5)));
        EXPECT_EQ(b->writePos, 12);
    }
    // With the CRC off nothing is pending and no write changes the register;
    // switching it off drops what was pending.
    {
        BufferPtr b = MakeBuffer(64);
        SetCrcPolynomial(b.get(), 0x8005, 0x8000);
        SetCrcRegister(b.get(), 0x1234);
        StartCrcRegion(b.get(), 128);
        EXPECT_EQ(b->crcPending, 0);
        WriteBits(b.get(), 0xFFFFFFFF, 32);
        FinishCrcRegion(b.get());
        EXPECT_EQ(GetCrcRegister(b.get()), 0x1234);
        SetCrcEnabled(b.get(), true);
        StartCrcRegion(b.get(), 16);
        SetCrcEnabled(b.get(), false);
        EXPECT_EQ(b->crcPending, 0);
        WriteBits(b.get(), 0xFFFF, 16);
        EXPECT_EQ(GetCrcRegister(b.get()), 0x1234);
    }
}

TEST(AACBitBuffer, CreateAndResetStartEmpty)
{
    EXPECT_EQ(CreateBitBuffer(0), nullptr);
    EXPECT_EQ(CreateBitBuffer(-8), nullptr);
    DeleteBitBuffer(nullptr);
    BufferPtr b = MakeBuffer(70);
    EXPECT_EQ(b->crcEnabled, 0);
    EXPECT_EQ(b->crcPending, 0);
    SetCrcEnabled(b.get(), true);
    StartCrcRegion(b.get(), 9);
    WriteBits(b.get(), 0xFFFFFFFF, 32);
    WriteBits(b.get(), 0xFFFFFFFF, 32);
    ReadBits(b.get(), 3);
    ResetBitBuffer(b.get());
    EXPECT_EQ(b->readPos, 0);
    EXPECT_EQ(b->writePos, 0);
    EXPECT_EQ(b->crcEnabled, 0);
    EXPECT_EQ(b->crcPending, 0);
    b->writePos = 69;
    EXPECT_EQ(ReadBits(b.get(), 32), 0u);
    EXPECT_EQ(ReadBits(b.get(), 32), 0u);
}

} // namespace
