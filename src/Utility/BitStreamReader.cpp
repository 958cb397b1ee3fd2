#include "Utility/BitStreamReader.h"

#include <cstdint>

BitStreamReader::BitStreamReader(const void* start, UInt32 size)
    : mStart(static_cast<const UInt8*>(start)), mTotalBits(0), mNext(mStart)
{
    if (static_cast<uint64_t>(size) * 8 > UINT32_MAX || (start == nullptr && size != 0))
        throw static_cast<OSStatus>(kTvxParamErr);
    mTotalBits = size * 8;
}

void BitStreamReader::Restart()
{
    mBitsLoaded = 0;
    mNext = mStart;
    mCache = 0;
    mCacheBits = 0;
}

void BitStreamReader::Refill()
{
    const UInt32 bitsLeft = mTotalBits - mBitsLoaded;
    const UInt32 bytes = bitsLeft < 33 ? (bitsLeft + 7) / 8 : 4;
    UInt32 cache = 0;
    for (UInt32 i = 0; i < bytes; ++i)
        cache |= static_cast<UInt32>(mNext[i]) << (24 - 8 * i);
    const UInt32 loaded = bitsLeft < 32 ? bitsLeft : 32;
    mNext += bytes;
    mBitsLoaded += loaded;
    mCache = cache;
    mCacheBits = loaded;
}

UInt32 BitStreamReader::ReadBits(UInt32 n)
{
    if (n > 32)
        throw static_cast<OSStatus>(kTvxParamErr);
    if (n == 0)
        return 0;
    if (mCacheBits >= n) {
        const UInt32 result = static_cast<UInt32>(static_cast<uint64_t>(mCache) >> (32 - n));
        mCache = static_cast<UInt32>(static_cast<uint64_t>(mCache) << n);
        mCacheBits -= n;
        return result;
    }
    // The cache's remaining bits form the high part; the rest comes from the
    // top of a refilled cache.
    const UInt32 high = mCacheBits != 0 ? mCache >> (32 - mCacheBits) : 0;
    const UInt32 need = n - mCacheBits;
    Refill();
    uint64_t result = static_cast<uint64_t>(high) << need;
    result |= static_cast<uint64_t>(mCache) >> (32 - need);
    if (mCacheBits < need) {
        // The stream ended: the missing low bits are 0 (the cache's unused
        // bits are 0 already).
        mCache = 0;
        mCacheBits = 0;
    } else {
        mCache = static_cast<UInt32>(static_cast<uint64_t>(mCache) << need);
        mCacheBits -= need;
    }
    return static_cast<UInt32>(result);
}
