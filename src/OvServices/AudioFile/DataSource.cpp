/*
 * Moves bytes between callers and four kinds of store through one interface of positioned reads
 * and writes. A read first clears the reported count, turns its mode and offset into an absolute
 * position, fetches the bytes, then advances the source's own position so that relative calls
 * continue from there. The cached source resolves positions itself and hands only absolute ones
 * down, so the position kept by the source below does not affect where it reads or writes.
 * Positions and cache blocks are plain members changed without locking, so calls on one source
 * must not overlap.
 */
#include "DataSource.h"

#include <PosixFile/PosixFile.h>
#include <Utility/OvMemory.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Serves twice: as the size of a callback source that cannot tell its size, and as the upper limit
// in the overflow test of ResolvePosition.
constexpr SInt64 kUnlimitedSize = std::numeric_limits<SInt64>::max();

// A zeroed block; the allocator's failure raises the memory exception.
std::unique_ptr<UInt8[]> NewZeroedBlock(UInt32 size)
{
    return std::unique_ptr<UInt8[]>(new UInt8[size]());
}

// Bytes of [start, start + length) that fall inside [blockStart, blockStart + blockLength).
bool Intersect(SInt64 start, SInt64 length, SInt64 blockStart, SInt64 blockLength, SInt64& outFrom, SInt64& outTo)
{
    // The results are absolute positions, not offsets into either range. A range of 200 bytes at
    // 4000 against a block covering 0 to 4096 gives 4000 and 4096, so 96 bytes overlap. Ranges
    // that only touch, or an empty one, give false.
    outFrom = std::max(start, blockStart);
    outTo = std::min(start + length, blockStart + blockLength);
    return outFrom < outTo;
}

} // namespace

// ---------------------------------------------------------------- DataSource

OSStatus DataSource::GetSize32(UInt32& outSize)
{
    outSize = 0;
    SInt64 size = 0;
    OSStatus status = GetSize(size);
    if (status != 0)
        return status;
    // The limit itself still fits: 4294967295 passes and 4294967296 does not. A callback source
    // without a get-size callback reports the largest 64-bit value and so fails here too.
    if (size < 0 || size > static_cast<SInt64>(0xFFFFFFFFu))
        return kAudioFileDoesNotAllow64BitDataSizeError;
    outSize = static_cast<UInt32>(size);
    return 0;
}

// Only the low two mode bits count, so the no-cache flag passes through harmlessly. With a size of
// 1000, mode 2 and offset -100 give 900. A position beyond the end is accepted here; each source
// decides what that means for a read or a write.
OSStatus DataSource::ResolvePosition(UInt16 positionMode, SInt64 offset, SInt64 current, SInt64& outPosition)
{
    outPosition = 0;
    SInt64 base = 0;
    switch (positionMode & kPosModeMask) {
    case kPosFromStart:
        base = 0;
        break;
    case kPosFromCurrent:
        base = current;
        break;
    case kPosFromEnd: {
        OSStatus status = GetSize(base);
        if (status != 0)
            return status;
        break;
    }
    default: // mode 3 has no meaning
        return kAudioFilePositionError;
    }
    // Overflow of base + offset counts as an unreadable position.
    if ((offset > 0 && base > kUnlimitedSize - offset) ||
        (offset < 0 && base < std::numeric_limits<SInt64>::min() - offset))
        return kAudioFilePositionError;
    // Added only after the test above, because signed overflow is undefined in C++. The test
    // subtracts the offset from the limit, which cannot itself overflow for the sign it is used
    // with.
    SInt64 position = base + offset;
    if (position < 0)
        return kAudioFilePositionError;
    outPosition = position;
    return 0;
}

// ------------------------------------------------------- Seekable_DataSource

Seekable_DataSource::Seekable_DataSource(void* clientData, AudioFile_ReadProc readFunc, AudioFile_WriteProc writeFunc,
                                         AudioFile_GetSizeProc getSizeFunc, AudioFile_SetSizeProc setSizeFunc)
    : DataSource(false), mClientData(clientData), mReadFunc(readFunc), mWriteFunc(writeFunc),
      mGetSizeFunc(getSizeFunc), mSetSizeFunc(setSizeFunc)
{
}

// Without a callback the call still succeeds, so reads are not cut at any end and the read
// callback alone decides where the data stops.
OSStatus Seekable_DataSource::GetSize(SInt64& outSize)
{
    outSize = mGetSizeFunc != nullptr ? mGetSizeFunc(mClientData) : kUnlimitedSize;
    return 0;
}

OSStatus Seekable_DataSource::SetSize(SInt64 size)
{
    if (mSetSizeFunc == nullptr)
        return kAudioFileOperationNotSupportedError;
    return mSetSizeFunc(mClientData, size);
}

OSStatus Seekable_DataSource::GetPos(SInt64& outPos) const
{
    outPos = mPosition;
    return 0;
}

// The request is cut to the known size before the callback sees it, and a position at or past the
// end never reaches the callback. The cached source relies on that end-of-file status to tell a
// short file from a failed read.
OSStatus Seekable_DataSource::ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer,
                                        UInt32* outActual)
{
    if (outActual != nullptr)
        *outActual = 0;
    if (mReadFunc == nullptr)
        return kAudioFileOperationNotSupportedError;
    if (buffer == nullptr)
        return kTvxParamErr;
    SInt64 size = 0;
    OSStatus status = GetSize(size);
    if (status != 0)
        return status;
    SInt64 position = 0;
    status = ResolvePosition(positionMode, offset, mPosition, position);
    if (status != 0)
        return status;
    if (position >= size)
        return kAudioFileEndOfFileError;
    // The minimum is taken in 64 bits and cannot exceed the count, so the narrowing loses nothing.
    // With a size of 1000, position 900 and count 200, the callback is asked for 100 bytes.
    UInt32 request = static_cast<UInt32>(std::min<SInt64>(count, size - position));
    UInt32 actual = 0;
    status = mReadFunc(mClientData, position, request, buffer, &actual);
    // The callback cannot have delivered more than the buffer was asked to hold.
    actual = std::min(actual, request);
    if (outActual != nullptr)
        *outActual = actual;
    // Moves by what the callback reported even when it also returned an error, so bytes that came
    // with a failure are counted as consumed.
    mPosition = position + actual;
    return status;
}

// The size is not consulted for the write itself, so a write past the end goes to the callback
// unchanged. After a failure the position stays put and the reported count remains 0.
OSStatus Seekable_DataSource::WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                                         UInt32* outActual)
{
    if (outActual != nullptr)
        *outActual = 0;
    if (mWriteFunc == nullptr)
        return kAudioFileOperationNotSupportedError;
    if (buffer == nullptr)
        return kTvxParamErr;
    SInt64 position = 0;
    OSStatus status = ResolvePosition(positionMode, offset, mPosition, position);
    if (status != 0)
        return status;
    UInt32 actual = 0;
    status = mWriteFunc(mClientData, position, count, buffer, &actual);
    if (status == 0) {
        actual = std::min(actual, count);
        if (outActual != nullptr)
            *outActual = actual;
        mPosition = position + actual;
    }
    return status;
}

// ------------------------------------------------------- UnixFile_DataSource

UnixFile_DataSource::UnixFile_DataSource(int descriptor, UInt8 permissions, bool closeOnDelete)
    : DataSource(closeOnDelete), mDescriptor(descriptor), mPermissions(permissions)
{
}

// The flag is looked at only now, so SetCloseOnDelete can hand the descriptor over or take it on
// at any time before destruction.
UnixFile_DataSource::~UnixFile_DataSource()
{
    if (mCloseOnDelete && mDescriptor >= 0)
        PfClose(mDescriptor);
}

OSStatus UnixFile_DataSource::GetSize(SInt64& outSize)
{
    outSize = -1;
    int64_t size = 0;
    if (PfGetSize(mDescriptor, &size) != kPfOK)
        return kAudioFileFileNotFoundError;
    outSize = size;
    mKnownSize = size;
    return 0;
}

OSStatus UnixFile_DataSource::SetSize(SInt64 size)
{
    mKnownSize = -1;
    if (PfSetSize(mDescriptor, size) != kPfOK)
        return kAudioFilePermissionsError;
    mKnownSize = size;
    return 0;
}

OSStatus UnixFile_DataSource::GetPos(SInt64& outPos) const
{
    outPos = mPosition;
    return 0;
}

// Unlike the callback source, this one does not compare the position with the file size: a short
// read shows up only as a smaller count, with status 0.
OSStatus UnixFile_DataSource::ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer,
                                        UInt32* outActual)
{
    if (outActual != nullptr)
        *outActual = 0;
    if (buffer == nullptr)
        return kTvxParamErr;
    SInt64 position = 0;
    OSStatus status = ResolvePosition(positionMode, offset, mPosition, position);
    if (status != 0)
        return status;
    // An empty read returns before the position is stored, so it cannot be used to seek.
    if (count == 0)
        return 0;
    size_t got = 0;
    if (PfReadAt(mDescriptor, position, buffer, count, &got) != kPfOK)
        return kAudioFilePositionError;
    mPosition = position + static_cast<SInt64>(got);
    if (outActual != nullptr)
        *outActual = static_cast<UInt32>(got);
    return 0;
}

OSStatus UnixFile_DataSource::WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                                         UInt32* outActual)
{
    if (outActual != nullptr)
        *outActual = 0;
    if (buffer == nullptr)
        return kTvxParamErr;
    SInt64 position = 0;
    OSStatus status = ResolvePosition(positionMode, offset, mPosition, position);
    if (status != 0)
        return status;
    mKnownSize = -1;
    size_t written = 0;
    PfResult result = PfWriteAt(mDescriptor, position, buffer, count, &written);
    // The bytes that did reach the file are reported even when the write
    // failed part way, so that a cache above knows what changed.
    mPosition = position + static_cast<SInt64>(written);
    if (outActual != nullptr)
        *outActual = static_cast<UInt32>(written);
    return result == kPfOK ? 0 : kAudioFilePositionError;
}

// --------------------------------------------------------- Buffer_DataSource

Buffer_DataSource::Buffer_DataSource(const void* data, UInt32 size, SInt64 startPosition)
    : DataSource(false), mDataSize(size), mData(static_cast<const UInt8*>(data)), mStartPosition(startPosition),
      mPosition(startPosition)
{
}

// This is the end position, not the number of bytes held. With 50 bytes starting at 100 it gives
// 150, so offset -10 from the end resolves to 140, which is byte 40 of the memory.
OSStatus Buffer_DataSource::GetSize(SInt64& outSize)
{
    outSize = mStartPosition + mDataSize;
    return 0;
}

OSStatus Buffer_DataSource::SetSize(SInt64)
{
    throw std::runtime_error("not writable");
}

OSStatus Buffer_DataSource::GetPos(SInt64& outPos) const
{
    outPos = mPosition;
    return 0;
}

OSStatus Buffer_DataSource::ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer,
                                      UInt32* outActual)
{
    if (outActual != nullptr)
        *outActual = 0;
    SInt64 position = 0;
    OSStatus status = ResolvePosition(positionMode, offset, mPosition, position);
    if (status != 0)
        return status;
    SInt64 index = position - mStartPosition;
    // Positions before the start position are as unreadable as those past the end. Reaching the
    // end gives the position error here, not the end-of-file status of the callback source.
    if (index < 0 || index >= static_cast<SInt64>(mDataSize))
        return kAudioFilePositionError;
    // The index is below the data size, so at least one byte remains and n is 0 only when the
    // count was 0.
    UInt32 n = std::min<UInt32>(count, mDataSize - static_cast<UInt32>(index));
    if (n == 0 || buffer == nullptr)
        return kTvxParamErr;
    std::memcpy(buffer, mData + index, n);
    if (outActual != nullptr)
        *outActual = n;
    mPosition = position + n;
    return 0;
}

OSStatus Buffer_DataSource::WriteBytes(UInt16, SInt64, UInt32, const void*, UInt32*)
{
    throw std::runtime_error("not writable");
}

// --------------------------------------------------------- Cached_DataSource

Cached_DataSource::Cached_DataSource(DataSource* underlying, bool ownsUnderlying)
    : DataSource(false), mUnderlying(underlying), mOwnsUnderlying(ownsUnderlying)
{
}

// The read-ahead block comes from ReallocateBuffer, so it goes back through the same function and
// not through delete[]. That function takes the address of a pointer, hence the local copy.
void Cached_DataSource::FreeBlock::operator()(UInt8* p) const
{
    void* block = p;
    ReallocateBuffer(&block, 0, false);
}

// When the source is not owned, its owner must keep it alive for as long as this cache is used.
Cached_DataSource::~Cached_DataSource()
{
    if (mOwnsUnderlying)
        delete mUnderlying;
}

// Loads up to 32768 bytes from the position into the one read-ahead block, which is allocated on
// first use and then reused. End of file counts as success with a short or empty fill; other
// failures leave the block marked empty.
OSStatus Cached_DataSource::FillReadAhead(SInt64 position)
{
    if (mReadAhead == nullptr) {
        void* block = nullptr;
        ReallocateBuffer(&block, kReadAheadSize, true);
        mReadAhead.reset(static_cast<UInt8*>(block));
    }
    mReadAheadPos = position;
    // Emptied before the read, since the old bytes may be overwritten even if the read then fails.
    mReadAheadFill = 0;
    UInt32 got = 0;
    OSStatus status = mUnderlying->ReadBytes(kPosFromStart, position, kReadAheadSize, mReadAhead.get(), &got);
    if (status != 0 && status != kAudioFileEndOfFileError) {
        mReadAheadPos = -1;
        return status;
    }
    mReadAheadFill = std::min(got, kReadAheadSize);
    return 0;
}

// Tries four ways in order: the head block, the read-ahead block, a direct read for large counts,
// and a refill of the read-ahead block. Since a nonzero status can come with bytes already
// delivered, callers should look at the count as well.
OSStatus Cached_DataSource::ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer,
                                      UInt32* outActual)
{
    if (outActual != nullptr)
        *outActual = 0;
    if (buffer == nullptr)
        return kTvxParamErr;
    SInt64 position = 0;
    OSStatus status = ResolvePosition(positionMode, offset, mPosition, position);
    if (status != 0)
        return status;
    auto* out = static_cast<UInt8*>(buffer);

    // Head block.
    if (position < static_cast<SInt64>(mHeadSize)) {
        // Until the block exists mHeadSize stands at 4096, so the first read below that loads it.
        // Afterwards it holds the bytes really present, which is why the position is tested again
        // below: in a 1000-byte file a read at 2000 loads the block and then falls through.
        if (mHead == nullptr) {
            // Kept in a local until the read has succeeded, so a failure leaves no half-filled
            // head block behind.
            auto head = NewZeroedBlock(kHeadBlockSize);
            UInt32 got = 0;
            status = mUnderlying->ReadBytes(kPosFromStart, 0, kHeadBlockSize, head.get(), &got);
            if (status != 0 && status != kAudioFileEndOfFileError)
                return status; // the block is made again on the next read
            mHead = std::move(head);
            mHeadSize = std::min(got, kHeadBlockSize);
        }
        if (position < static_cast<SInt64>(mHeadSize)) {
            UInt32 n = std::min<UInt32>(mHeadSize - static_cast<UInt32>(position), count);
            std::memcpy(out, mHead.get() + position, n);
            UInt32 total = n;
            status = 0;
            // The rest comes straight from the source and leaves the read-ahead block alone. A
            // read of 1000 bytes at 4000 takes 96 from a full head block and 904 from position
            // 4096.
            if (n < count) {
                UInt32 got = 0;
                status = mUnderlying->ReadBytes(kPosFromStart, mHeadSize, count - n, out + n, &got);
                total += std::min(got, count - n);
            }
            mPosition = position + total;
            if (outActual != nullptr)
                *outActual = total;
            return status;
        }
    }

    // Read-ahead hit.
    if (mReadAhead != nullptr && count < kReadAheadSize && position >= mReadAheadPos &&
        position < mReadAheadPos + static_cast<SInt64>(mReadAheadFill)) {
        // An emptied block has a fill of 0, so no position passes the range test above. The count
        // is below the block size, so whatever this block lacks fits in a single refill.
        UInt32 index = static_cast<UInt32>(position - mReadAheadPos);
        UInt32 available = mReadAheadFill - index;
        UInt32 total;
        status = 0;
        if (count <= available) {
            std::memcpy(out, mReadAhead.get() + index, count);
            total = count;
        } else {
            // Copied before the refill, which overwrites this same memory. For a full block at
            // 4096, a read of 2000 bytes at 36000 takes 864 here and the other 1136 from the block
            // refilled at 36864.
            std::memcpy(out, mReadAhead.get() + index, available);
            total = available;
            status = FillReadAhead(mReadAheadPos + mReadAheadFill);
            if (status == 0) {
                UInt32 n = std::min(count - available, mReadAheadFill);
                std::memcpy(out + available, mReadAhead.get(), n);
                total += n;
            }
        }
        mPosition = position + total;
        if (outActual != nullptr)
            *outActual = total;
        return status;
    }

    // Large reads bypass the cache.
    if (count > kReadAheadSize) {
        // The read-ahead block keeps its contents. A count of exactly 32768 does not come here; it
        // is served by the refill below.
        UInt32 got = 0;
        status = mUnderlying->ReadBytes(kPosFromStart, position, count, out, &got);
        got = std::min(got, count);
        mPosition = position + got;
        if (outActual != nullptr)
            *outActual = got;
        return status;
    }

    // Miss: refill the read-ahead block at the position.
    status = FillReadAhead(position);
    if (status != 0)
        return status;
    // At the end of the data the refill succeeds with nothing in it, so this path returns status 0
    // and a count of 0.
    UInt32 n = std::min(mReadAheadFill, count);
    std::memcpy(out, mReadAhead.get(), n);
    mPosition = position + n;
    if (outActual != nullptr)
        *outActual = n;
    return 0;
}

// Writes go to the source first and the cached copies are patched afterwards, so the blocks never
// hold data that still has to be flushed.
OSStatus Cached_DataSource::WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                                       UInt32* outActual)
{
    if (outActual != nullptr)
        *outActual = 0;
    if (buffer == nullptr)
        return kTvxParamErr;
    SInt64 position = 0;
    OSStatus status = ResolvePosition(positionMode, offset, mPosition, position);
    if (status != 0)
        return status;

    // The underlying source writes at the resolved position, so that the
    // bytes it changes are the ones the cache updates.
    UInt32 written = 0;
    status = mUnderlying->WriteBytes(kPosFromStart, position, count, buffer, &written);
    written = std::min(written, count);
    const auto* in = static_cast<const UInt8*>(buffer);

    if (status != 0) {
        // What reached the file is not known for certain: drop every cached
        // byte the write could have touched.
        SInt64 from, to;
        // Tested with the full count, not the written one, since the failed write may have touched
        // any of it.
        if (mHead != nullptr && Intersect(position, count, 0, mHeadSize, from, to)) {
            mHead.reset();
            // Back to the starting value, so that the next read below 4096 loads the block again.
            mHeadSize = kHeadBlockSize;
        }
        if (mReadAhead != nullptr && Intersect(position, count, mReadAheadPos, mReadAheadFill, from, to)) {
            mReadAheadPos = -1;
            mReadAheadFill = 0;
        }
        return status;
    }

    // Every cached byte inside the written range takes the new value, also
    // where the write starts before a block and runs into it.
    SInt64 from, to;
    // Offsets from the write position index the input, offsets from the block start index the
    // cache. Writing 200 bytes at 4000 puts the first 96 into a full head block and the other 104
    // into a read-ahead block starting at 4096. Bytes written after a short block's end do not
    // extend it; later reads fetch them from the source.
    if (mHead != nullptr && Intersect(position, written, 0, mHeadSize, from, to))
        std::memcpy(mHead.get() + from, in + (from - position), static_cast<size_t>(to - from));
    if (mReadAhead != nullptr && Intersect(position, written, mReadAheadPos, mReadAheadFill, from, to))
        std::memcpy(mReadAhead.get() + (from - mReadAheadPos), in + (from - position), static_cast<size_t>(to - from));

    mPosition = position + written;
    if (outActual != nullptr)
        *outActual = written;
    return 0;
}

// The source is resized first, and the blocks are then trimmed in place without reading anything
// again.
OSStatus Cached_DataSource::SetSize(SInt64 size)
{
    OSStatus status = mUnderlying->SetSize(size);
    if (status != 0 || size < 0) {
        // The length may or may not have changed: cache nothing.
        mHead.reset();
        mHeadSize = kHeadBlockSize;
        mReadAheadPos = -1;
        mReadAheadFill = 0;
        return status;
    }
    // Bytes beyond the new end are gone; bytes that a growth adds are read
    // from the source when asked for.
    if (mHead != nullptr && static_cast<SInt64>(mHeadSize) > size)
        mHeadSize = static_cast<UInt32>(size);
    // A read-ahead block at 4096 with 32768 bytes, cut to a size of 10000, keeps 5904. If the file
    // grows again later, the trimmed bytes are not brought back from the block, which could hold
    // outdated values.
    if (mReadAhead != nullptr && mReadAheadPos >= 0) {
        SInt64 end = mReadAheadPos + mReadAheadFill;
        if (mReadAheadPos >= size)
            mReadAheadFill = 0;
        else if (end > size)
            mReadAheadFill = static_cast<UInt32>(size - mReadAheadPos);
    }
    return 0;
}

// An existing file and a refused access share one status, so callers cannot tell them apart from
// the result. Platform results without a case of their own end in the unspecified error.
OSStatus StatusForFileOpenFailure(int platformResult)
{
    switch (platformResult) {
    case kPfOK:
        return 0;
    case kPfAccessDenied:
    case kPfExists:
        return kAudioFilePermissionDeniedError;
    case kPfTooManyFiles:
        return kAudioFileTooManyFilesOpenError;
    default:
        return kAudioFileUnspecifiedError;
    }
}
