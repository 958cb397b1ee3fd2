// Reads a byte buffer most significant bit first.
#pragma once

#include <Tonivex/TonivexBase.h>

class BitStreamReader {
public:
    // A reader over size bytes from start. A size whose bit count does not
    // fit 32 bits throws the bare status -50.
    BitStreamReader(const void* start, UInt32 size);

    // The next n bits (0 to 32), most significant first, in the low n bits of
    // the result. Bits past the end of the stream read as 0. n above 32
    // throws the bare status -50.
    UInt32 ReadBits(UInt32 n);

    // Starts again at the first byte.
    void Restart();

    const UInt8* Start() const { return mStart; }
    UInt32 TotalBits() const { return mTotalBits; }
    // Bits taken from the bytes into the cache so far.
    UInt32 BitsLoaded() const { return mBitsLoaded; }
    const UInt8* NextByte() const { return mNext; }
    UInt32 CacheBits() const { return mCacheBits; }
    // Bits not yet returned by ReadBits.
    UInt32 BitsRemaining() const { return mTotalBits - mBitsLoaded + mCacheBits; }
    // Bits of the stream consumed so far.
    UInt32 Position() const { return mBitsLoaded - mCacheBits; }

private:
    void Refill();

    const UInt8* mStart;
    UInt32 mTotalBits;
    UInt32 mBitsLoaded = 0;
    const UInt8* mNext;
    UInt32 mCache = 0;     // the next bits at its top
    UInt32 mCacheBits = 0; // bits left in the cache
};
