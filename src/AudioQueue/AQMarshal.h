// Property values travel between the queue's client side and its server as
// byte blobs: fields aligned from the blob's start, zero padding, machine
// byte order. A property marshaller picks the value's encoding from the
// property ID alone.
#pragma once

#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioQueue.h>

#include <Pellan/Pellan.h>

#include <memory>
#include <vector>

// Appends aligned fields to a growing blob.
class AQBlobWriter {
public:
    void Align(size_t alignment);
    void Raw(const void* bytes, size_t size);
    void Bytes(const void* bytes, size_t size, size_t alignment)
    {
        Align(alignment);
        Raw(bytes, size);
    }
    void U32(UInt32 v) { Bytes(&v, 4, 4); }
    void U64(UInt64 v) { Bytes(&v, 8, 8); }
    void F64(Float64 v) { Bytes(&v, 8, 8); }
    // u32 length (top bit set: no data), then the bytes.
    void Data(PlDataRef data);
    // u32 count of UTF-16 units (0xFFFFFFFF: no string), then the units.
    void String(PlStringRef string);
    // u32 length (0xFFFFFFFF: none), then the list as XML.
    void PropertyList(PlPropertyListRef list);
    void StreamDescription(const AudioStreamBasicDescription& f);
    void ChannelLayout(const AudioChannelLayout& layout);

    const std::vector<UInt8>& Blob() const { return mBlob; }
    std::vector<UInt8>& Blob() { return mBlob; }

private:
    std::vector<UInt8> mBlob;
};

// Reads aligned fields over given bytes. A read that would run past the end
// fails: it yields zeros, sets the failed flag and leaves the cursor at the
// end at the latest.
class AQBlobReader {
public:
    AQBlobReader(const void* bytes, size_t size)
        : mStart(static_cast<const UInt8*>(bytes)), mCursor(mStart), mEnd(mStart + (bytes != nullptr ? size : 0))
    {
    }

    bool Bytes(void* out, size_t size, size_t alignment);
    // Takes size bytes at the alignment without copying (null on failure).
    const UInt8* Take(size_t size, size_t alignment);
    UInt32 U32();
    UInt64 U64();
    Float64 F64();
    // New objects (the caller releases them); none for absent or bad data.
    PlDataRef Data();
    PlStringRef String();
    PlPropertyListRef PropertyList();
    bool StreamDescription(AudioStreamBasicDescription& f);
    // A new layout of 12 + 20 x count bytes (free with std::free), or null
    // when it runs short or has more than 256 descriptions.
    AudioChannelLayout* ChannelLayout(UInt32& outSize);

    size_t Remaining() const { return size_t(mEnd - mCursor); }
    bool AtEnd() const { return mCursor >= mEnd; }
    bool Failed() const { return mFailed; }

private:
    bool Skip(size_t alignment);

    const UInt8* mStart;
    const UInt8* mCursor;
    const UInt8* mEnd;
    bool mFailed = false;
};

// The value marshaller of one property: writes a caller's value into a blob
// or reads a blob into a caller's buffer (allocating one, owned by the
// marshaller, for a caller that passes none).
class Marshaller {
public:
    virtual ~Marshaller();
    virtual bool Marshal(AQBlobWriter& blob, const void* value, UInt32 size) = 0;
    virtual bool Unmarshal(AQBlobReader& reader, void*& ioBuffer, UInt32& ioSize) = 0;

    void SetReleaseAfterWriting(bool on) { mReleaseAfterWriting = on; }
    // Hands the Pellan objects made while reading to the caller.
    void ForgetCreatedObjects() { mCreated.clear(); }

protected:
    // A buffer for a caller without one (the marshaller frees it).
    void* OwnBuffer(size_t size);

    std::vector<PlTypeRef> mCreated;
    void* mOwnedBuffer = nullptr;
    bool mReleaseAfterWriting = false;
};

// Properties of the queue (and through it of its converter).
class PropertyMarshaller {
public:
    // For writing: an empty blob.
    PropertyMarshaller() = default;
    // For reading the given bytes (they stay the caller's).
    PropertyMarshaller(const void* bytes, size_t size);
    virtual ~PropertyMarshaller();
    PropertyMarshaller(const PropertyMarshaller&) = delete;
    PropertyMarshaller& operator=(const PropertyMarshaller&) = delete;

    // Mode 1 hands a written string or property list over (released after
    // writing). 0x31736572 ('1ser') when used a second time.
    OSStatus Marshal(UInt32 propertyID, const void* value, UInt32 size, UInt32 mode);
    // Keep 0 hands the Pellan objects read to the caller; 1 releases them
    // with the marshaller. A caller without a buffer (null, size 0) gets
    // one that lives as long as the marshaller.
    OSStatus Unmarshal(UInt32 propertyID, void*& ioBuffer, UInt32& ioSize, UInt32 keep);

    const std::vector<UInt8>& Blob() const { return mWriter.Blob(); }

protected:
    virtual Marshaller* Select(UInt32 propertyID) = 0;
    virtual OSStatus UnknownPropertyStatus() const = 0;
    virtual OSStatus BadValueStatus() const = 0;

private:
    AQBlobWriter mWriter;
    std::unique_ptr<AQBlobReader> mReader;
    std::unique_ptr<Marshaller> mValue;
    bool mForWriting = true;
};

class AudioConverterPropertyMarshaller : public PropertyMarshaller {
public:
    using PropertyMarshaller::PropertyMarshaller;
    static Marshaller* SelectConverter(UInt32 propertyID);

protected:
    Marshaller* Select(UInt32 propertyID) override { return SelectConverter(propertyID); }
    OSStatus UnknownPropertyStatus() const override;
    OSStatus BadValueStatus() const override;
};

class AudioQueuePropertyMarshaller : public PropertyMarshaller {
public:
    using PropertyMarshaller::PropertyMarshaller;
    // Every ID the queue table and the converter table know.
    static std::vector<UInt32> KnownPropertyIDs();

protected:
    Marshaller* Select(UInt32 propertyID) override;
    OSStatus UnknownPropertyStatus() const override { return kAudioQueueErr_InvalidProperty; }
    OSStatus BadValueStatus() const override { return kAudioQueueErr_InvalidPropertySize; }
};

constexpr OSStatus kMarshallerReusedErr = 0x31736572; // '1ser'
