#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bitbuffer.h"

#include <cstring>
#include <new>

namespace {

size_t WordCount(int32_t capacity) { return (static_cast<size_t>(capacity) + 31) / 32; }

void CrcStep(BitBuffer* b, uint32_t bit)
{
    const bool feedback = ((b->crcRegister & b->crcTopMask) != 0) != (bit != 0);
    b->crcRegister = static_cast<uint16_t>(b->crcRegister << 1);
    if (feedback)
        b->crcRegister ^= b->crcPolynomial;
}

// The span of bits from pos that stays within one word and before the end of
// the ring, at most n.
int32_t Span(const BitBuffer* b, int32_t pos, int32_t n)
{
    int32_t span = 32 - (pos & 31);
    if (span > b->capacity - pos)
        span = b->capacity - pos;
    return span < n ? span : n;
}

} // namespace

BitBuffer* CreateBitBuffer(int32_t capacity)
{
    if (capacity <= 0)
        return nullptr;
    BitBuffer* b = new (std::nothrow) BitBuffer();
    if (b == nullptr)
        return nullptr;
    b->data = new (std::nothrow) uint32_t[WordCount(capacity)]();
    if (b->data == nullptr) {
        delete b;
        return nullptr;
    }
    b->capacity = capacity;
    return b;
}

void DeleteBitBuffer(BitBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    delete[] buffer->data;
    delete buffer;
}

void ResetBitBuffer(BitBuffer* b)
{
    std::memset(b->data, 0, WordCount(b->capacity) * sizeof(uint32_t));
    b->readPos = 0;
    b->writePos = 0;
    b->crcPending = 0;
    b->crcEnabled = 0;
}

void WriteBits(BitBuffer* b, uint32_t value, int32_t n)
{
    if (n <= 0 || n > 32)
        return;
    if (b->crcPending > 0) {
        const int32_t fed = n < b->crcPending ? n : b->crcPending;
        for (int32_t i = 0; i < fed; ++i)
            CrcStep(b, (value >> (n - 1 - i)) & 1);
        b->crcPending -= fed;
    }
    while (n > 0) {
        const int32_t pos = b->writePos;
        const int32_t k = Span(b, pos, n);
        const uint32_t field = static_cast<uint32_t>((static_cast<uint64_t>(value) >> (n - k)) & ((1ull << k) - 1));
        const int shift = 32 - (pos & 31) - k;
        const uint32_t mask = static_cast<uint32_t>(((1ull << k) - 1) << shift);
        uint32_t& word = b->data[pos >> 5];
        word = (word & ~mask) | (field << shift);
        n -= k;
        b->writePos = pos + k == b->capacity ? 0 : pos + k;
    }
}

uint32_t ReadBits(BitBuffer* b, int32_t n)
{
    if (n <= 0 || n > 32)
        return 0;
    uint64_t result = 0;
    while (n > 0) {
        const int32_t pos = b->readPos;
        const int32_t k = Span(b, pos, n);
        const int shift = 32 - (pos & 31) - k;
        const uint32_t field = static_cast<uint32_t>((b->data[pos >> 5] >> shift) & ((1ull << k) - 1));
        result = (result << k) | field;
        n -= k;
        b->readPos = pos + k == b->capacity ? 0 : pos + k;
    }
    return static_cast<uint32_t>(result);
}

int32_t GetBitsHeld(const BitBuffer* b)
{
    return b->writePos >= b->readPos ? b->writePos - b->readPos : b->capacity - b->readPos + b->writePos;
}

int32_t MoveWritePosition(BitBuffer* b, int32_t delta)
{
    const int32_t old = b->writePos;
    // Wide arithmetic, and a remainder in place of repeated steps: the same
    // position as adding or subtracting the capacity until it fits.
    int64_t pos = (static_cast<int64_t>(old) + delta) % b->capacity;
    if (pos < 0)
        pos += b->capacity;
    b->writePos = static_cast<int32_t>(pos);
    return old;
}

void CopyBits(BitBuffer* destination, BitBuffer* source, int32_t n)
{
    for (; n >= 32; n -= 32)
        WriteBits(destination, ReadBits(source, 32), 32);
    for (; n >= 8; n -= 8)
        WriteBits(destination, ReadBits(source, 8), 8);
    for (; n > 0; --n)
        WriteBits(destination, ReadBits(source, 1), 1);
}

void SetCrcEnabled(BitBuffer* b, bool enabled)
{
    b->crcEnabled = enabled ? 1 : 0;
    if (!enabled)
        b->crcPending = 0;
}

void SetCrcRegister(BitBuffer* b, uint16_t value) { b->crcRegister = value; }
uint16_t GetCrcRegister(const BitBuffer* b) { return b->crcRegister; }

void SetCrcPolynomial(BitBuffer* b, uint16_t polynomial, uint16_t topMask)
{
    b->crcPolynomial = polynomial;
    b->crcTopMask = topMask;
}

void StartCrcRegion(BitBuffer* b, int32_t n)
{
    if (b->crcEnabled != 0)
        b->crcPending = n;
}

void FinishCrcRegion(BitBuffer* b)
{
    for (int32_t i = 0; i < b->crcPending; ++i)
        CrcStep(b, 0);
    b->crcPending = 0;
}
