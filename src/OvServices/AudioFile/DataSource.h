// Byte stores behind a file object: caller callbacks, a file descriptor, a
// block of memory, and a cache layered over another source. All are reached
// through positioned reads and writes, a size and a current position.
#pragma once

#include <Tonivex/AudioFile.h>

#include <cstdint>
#include <memory>

// Position modes: the low two bits choose how the offset is read.
enum : UInt16 {
    kPosFromStart = 0,
    kPosFromCurrent = 1,
    kPosFromEnd = 2,
    kPosModeMask = 3,
    kPosNoCache = 0x20 // set by file objects when the caller asked for no cache; ignored here
};

class DataSource {
public:
    explicit DataSource(bool closeOnDelete) : mCloseOnDelete(closeOnDelete) {}
    virtual ~DataSource() = default;
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    // The size, 'off?' when it does not fit 32 bits.
    OSStatus GetSize32(UInt32& outSize);
    virtual OSStatus GetSize(SInt64& outSize) = 0;
    virtual OSStatus SetSize(SInt64 size) = 0;
    virtual OSStatus GetPos(SInt64& outPos) const = 0;
    virtual OSStatus ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer, UInt32* outActual) = 0;
    virtual OSStatus WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                                UInt32* outActual) = 0;
    void SetCloseOnDelete(bool closeOnDelete) { mCloseOnDelete = closeOnDelete; }
    virtual bool CanSeek() const = 0;
    virtual bool CanGetSize() const = 0;
    virtual bool CanSetSize() const = 0;
    virtual bool CanRead() const = 0;
    virtual bool CanWrite() const = 0;

protected:
    // Turns a mode and offset into an absolute position (-40 when negative or
    // the mode is unknown; mode 2 asks GetSize, whose failure is returned).
    OSStatus ResolvePosition(UInt16 positionMode, SInt64 offset, SInt64 current, SInt64& outPosition);

    bool mCloseOnDelete;
};

// A source over the caller's read, write, get-size and set-size callbacks.
class Seekable_DataSource : public DataSource {
public:
    Seekable_DataSource(void* clientData, AudioFile_ReadProc readFunc, AudioFile_WriteProc writeFunc,
                        AudioFile_GetSizeProc getSizeFunc, AudioFile_SetSizeProc setSizeFunc);

    OSStatus GetSize(SInt64& outSize) override;
    OSStatus SetSize(SInt64 size) override;
    OSStatus GetPos(SInt64& outPos) const override;
    OSStatus ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer, UInt32* outActual) override;
    OSStatus WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                        UInt32* outActual) override;
    bool CanSeek() const override { return true; }
    bool CanGetSize() const override { return mGetSizeFunc != nullptr; }
    bool CanSetSize() const override { return mSetSizeFunc != nullptr; }
    bool CanRead() const override { return mReadFunc != nullptr; }
    bool CanWrite() const override { return mWriteFunc != nullptr; }

private:
    void* mClientData;
    SInt64 mPosition = 0;
    AudioFile_ReadProc mReadFunc;
    AudioFile_WriteProc mWriteFunc;
    AudioFile_GetSizeProc mGetSizeFunc;
    AudioFile_SetSizeProc mSetSizeFunc;
};

// A source over an open file descriptor. Permissions: bit 0 read, bit 1
// write.
class UnixFile_DataSource : public DataSource {
public:
    UnixFile_DataSource(int descriptor, UInt8 permissions, bool closeOnDelete);
    ~UnixFile_DataSource() override;

    OSStatus GetSize(SInt64& outSize) override;
    OSStatus SetSize(SInt64 size) override;
    OSStatus GetPos(SInt64& outPos) const override;
    OSStatus ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer, UInt32* outActual) override;
    OSStatus WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                        UInt32* outActual) override;
    bool CanSeek() const override { return true; }
    bool CanGetSize() const override { return true; }
    bool CanSetSize() const override { return true; }
    bool CanRead() const override { return (mPermissions & 1) != 0; }
    bool CanWrite() const override { return (mPermissions & 2) != 0; }

    int Descriptor() const { return mDescriptor; }

private:
    int mDescriptor;
    UInt8 mPermissions;
    SInt64 mKnownSize = -1;
    SInt64 mPosition = 0;
};

// A read-only source over the caller's memory, read in place. The first data
// byte stands for the start position.
class Buffer_DataSource : public DataSource {
public:
    Buffer_DataSource(const void* data, UInt32 size, SInt64 startPosition);

    OSStatus GetSize(SInt64& outSize) override;
    OSStatus SetSize(SInt64 size) override; // throws: not writable
    OSStatus GetPos(SInt64& outPos) const override;
    OSStatus ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer, UInt32* outActual) override;
    OSStatus WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                        UInt32* outActual) override; // throws: not writable
    bool CanSeek() const override { return true; }
    bool CanGetSize() const override { return true; }
    bool CanSetSize() const override { return false; }
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return false; }

private:
    UInt32 mDataSize;
    const UInt8* mData;
    SInt64 mStartPosition;
    SInt64 mPosition;
};

// A cache over another source: a head block with the first 4096 bytes of the
// data (where headers are parsed) and one 32768-byte read-ahead block for
// sequential reading. Writes and size changes keep both blocks true to the
// underlying data.
class Cached_DataSource : public DataSource {
public:
    static constexpr UInt32 kHeadBlockSize = 4096;
    static constexpr UInt32 kReadAheadSize = 32768;

    Cached_DataSource(DataSource* underlying, bool ownsUnderlying);
    ~Cached_DataSource() override;

    OSStatus GetSize(SInt64& outSize) override { return mUnderlying->GetSize(outSize); }
    OSStatus SetSize(SInt64 size) override;
    OSStatus GetPos(SInt64& outPos) const override { return mUnderlying->GetPos(outPos); }
    OSStatus ReadBytes(UInt16 positionMode, SInt64 offset, UInt32 count, void* buffer, UInt32* outActual) override;
    OSStatus WriteBytes(UInt16 positionMode, SInt64 offset, UInt32 count, const void* buffer,
                        UInt32* outActual) override;
    bool CanSeek() const override { return mUnderlying->CanSeek(); }
    bool CanGetSize() const override { return mUnderlying->CanGetSize(); }
    bool CanSetSize() const override { return mUnderlying->CanSetSize(); }
    bool CanRead() const override { return mUnderlying->CanRead(); }
    bool CanWrite() const override { return mUnderlying->CanWrite(); }

    DataSource* Underlying() const { return mUnderlying; }

    // Cache state, for diagnostics and tests.
    bool HasHeadBlock() const { return mHead != nullptr; }
    UInt32 HeadSize() const { return mHeadSize; }
    bool HasReadAheadBlock() const { return mReadAhead != nullptr; }
    SInt64 ReadAheadPosition() const { return mReadAheadPos; }
    UInt32 ReadAheadFill() const { return mReadAheadFill; }

private:
    OSStatus FillReadAhead(SInt64 position);

    DataSource* mUnderlying;
    std::unique_ptr<UInt8[]> mHead;
    UInt32 mHeadSize = kHeadBlockSize;
    struct FreeBlock {
        void operator()(UInt8* p) const;
    };
    std::unique_ptr<UInt8[], FreeBlock> mReadAhead;
    UInt32 mReadAheadFill = 0;
    SInt64 mReadAheadPos = -1;
    SInt64 mPosition = 0;
    bool mOwnsUnderlying;
};

// The status of a failed descriptor-level open or create of a file named by
// URL (a PfResult of the platform's file layer): access denied or an
// existing file -54, too many open files -42, anything else 'wht?'.
OSStatus StatusForFileOpenFailure(int platformResult);
