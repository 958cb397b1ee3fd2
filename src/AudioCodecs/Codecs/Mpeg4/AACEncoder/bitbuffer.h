// A ring of bits with a read and a write position, into which the encoder
// core writes fields of 1 to 32 bits, most significant bit first, and out of
// which the frame writer takes finished bytes. A chosen number of the bits
// written next can be fed into a 16-bit CRC register.
#pragma once

#include <cstdint>

struct BitBuffer {
    uint32_t* data;          // ceil(capacity / 32) words; bit 31 of a word is its first bit
    int32_t readPos;         // next bit to read, 0 to capacity - 1
    int32_t writePos;        // next bit to write, 0 to capacity - 1
    int32_t capacity;        // size of the ring in bits
    uint8_t crcEnabled;      // when clear, no bit enters the CRC
    int32_t crcPending;      // how many of the next bits written still enter the CRC
    uint16_t crcRegister;    // the CRC shift register
    uint16_t crcTopMask;     // mask of the register's top bit
    uint16_t crcPolynomial;  // generator polynomial without its top term
};

// A buffer with zeroed storage, both positions 0, the CRC off; null when
// memory runs out or the capacity is not positive.
BitBuffer* CreateBitBuffer(int32_t capacity);
void DeleteBitBuffer(BitBuffer* buffer);
// Zeroes the storage, both positions, the pending CRC count and the CRC flag.
void ResetBitBuffer(BitBuffer* buffer);

// The low n bits of value at the write position, most significant first;
// n of 0 or less (or above 32) writes nothing.
void WriteBits(BitBuffer* buffer, uint32_t value, int32_t n);
// The next n bits at the read position in the low n bits of the result;
// n of 0 or less (or above 32) reads nothing and returns 0.
uint32_t ReadBits(BitBuffer* buffer, int32_t n);
// Bits written and not yet read.
int32_t GetBitsHeld(const BitBuffer* buffer);
// Moves the write position by delta, wrapping around the ring; returns the
// old position.
int32_t MoveWritePosition(BitBuffer* buffer, int32_t delta);
// Moves n bits from source to destination: 32 at a time, then 8, then 1.
void CopyBits(BitBuffer* destination, BitBuffer* source, int32_t n);

void SetCrcEnabled(BitBuffer* buffer, bool enabled);
void SetCrcRegister(BitBuffer* buffer, uint16_t value);
uint16_t GetCrcRegister(const BitBuffer* buffer);
void SetCrcPolynomial(BitBuffer* buffer, uint16_t polynomial, uint16_t topMask);
// With the CRC on, the next n bits written enter the CRC (replacing what was
// pending).
void StartCrcRegion(BitBuffer* buffer, int32_t n);
// Feeds a zero bit for every pending bit that was not written, then clears
// the pending count.
void FinishCrcRegion(BitBuffer* buffer);
