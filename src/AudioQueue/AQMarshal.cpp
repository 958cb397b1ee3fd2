/*
 * Encodes property values as byte blobs and decodes them again. A property marshaller looks its ID
 * up in static tables, turns the kind it finds into a value marshaller, and lets that write
 * through an AQBlobWriter or read through an AQBlobReader. Writer and reader must mirror each
 * other field by field, because the blob carries no type information. The reader's failed flag is
 * sticky and later reads yield zeros, so a whole record can be read and checked once at its end.
 * Buffers and objects made while reading belong to the value marshaller until it goes or the
 * objects are handed over.
 */
#include "AudioQueue/AQMarshal.h"

#include <Tonivex/AudioConverter.h>

#include <cstdlib>
#include <cstring>
#include <new>

// ---- writer ----

void AQBlobWriter::Align(size_t alignment)
{
    // Padding counts from the blob's start, not from a memory address: at size 5 an alignment of 4
    // adds three zeros and the next field starts at 8. AQBlobReader::Skip must step over the same
    // number of bytes. The test also keeps an alignment of 0 away from the modulo.
    if (alignment > 1)
        while (mBlob.size() % alignment != 0)
            mBlob.push_back(0);
}

void AQBlobWriter::Raw(const void* bytes, size_t size)
{
    // Size 0 returns before the pointer is looked at, so an empty array may come with a null
    // pointer.
    if (size == 0)
        return;
    const auto* p = static_cast<const UInt8*>(bytes);
    mBlob.insert(mBlob.end(), p, p + size);
}

void AQBlobWriter::Data(PlDataRef data)
{
    // Null and empty stay distinct: null writes the mark alone, empty data writes length 0. A real
    // length has to stay below 0x80000000, or the reader takes it for the mark.
    if (data == nullptr) {
        U32(0x80000000u);
        return;
    }
    const PlIndex length = PlDataGetLength(data);
    U32(UInt32(length));
    Raw(PlDataGetBytePtr(data), size_t(length));
}

void AQBlobWriter::String(PlStringRef string)
{
    if (string == nullptr) {
        U32(0xFFFFFFFFu);
        return;
    }
    const PlIndex count = PlStringGetLength(string);
    U32(UInt32(count));
    // An empty string ends here with count 0 and reads back as an empty string, not as null.
    if (count == 0)
        return;
    std::vector<PlUniChar> units(static_cast<size_t>(count));
    PlStringGetCharacters(string, PlRange{0, count}, units.data());
    // Two bytes a unit and no padding behind them. In a fresh blob three units end at offset 10,
    // and a U32 written next pads itself to 12.
    Raw(units.data(), units.size() * 2);
}

void AQBlobWriter::PropertyList(PlPropertyListRef list)
{
    // A null list and a list that yields no XML both become the same mark, so the reader cannot
    // tell them apart.
    PlDataRef xml = list != nullptr ? PlPropertyListCreateXMLData(nullptr, list) : nullptr;
    if (xml == nullptr) {
        U32(0xFFFFFFFFu);
        return;
    }
    // Data copies the XML into the blob, so the reference made above can go right after it.
    Data(xml);
    PlRelease(xml);
}

void AQBlobWriter::StreamDescription(const AudioStreamBasicDescription& f)
{
    // The order here is the format: AQBlobReader::StreamDescription takes the fields in the same
    // sequence. In a fresh blob the rate takes 8 bytes and the eight 32-bit fields 32, 40 in all
    // without padding.
    F64(f.mSampleRate);
    U32(f.mFormatID);
    U32(f.mFormatFlags);
    U32(f.mBytesPerPacket);
    U32(f.mFramesPerPacket);
    U32(f.mBytesPerFrame);
    U32(f.mChannelsPerFrame);
    U32(f.mBitsPerChannel);
    U32(f.mReserved);
}

void AQBlobWriter::ChannelLayout(const AudioChannelLayout& layout)
{
    U32(layout.mChannelLayoutTag);
    U32(layout.mChannelBitmap);
    // The count goes before the descriptions because the reader sizes its allocation from it. A
    // description is five 4-byte fields, so a layout with two of them takes 12 + 2 x 20 = 52
    // bytes.
    U32(layout.mNumberChannelDescriptions);
    for (UInt32 i = 0; i < layout.mNumberChannelDescriptions; ++i) {
        const AudioChannelDescription& d = layout.mChannelDescriptions[i];
        U32(d.mChannelLabel);
        U32(d.mChannelFlags);
        for (Float32 c : d.mCoordinates) {
            UInt32 bits;
            // The float's bits travel unchanged as an integer; memcpy moves them without breaking
            // the aliasing rules.
            std::memcpy(&bits, &c, 4);
            U32(bits);
        }
    }
}

// ---- reader ----

bool AQBlobReader::Skip(size_t alignment)
{
    // Stopping here after an earlier failure keeps the later fields of a record from being read at
    // a wrong offset.
    if (mFailed)
        return false;
    if (alignment > 1) {
        const size_t offset = size_t(mCursor - mStart);
        // At offset 13 with alignment 8 the pad is (8 - 5) % 8 = 3. At offset 16 the inner term is
        // 8 and the outer modulo makes it 0, so an aligned cursor stays where it is.
        const size_t pad = (alignment - offset % alignment) % alignment;
        if (pad > Remaining()) {
            mCursor = mEnd;
            mFailed = true;
            return false;
        }
        mCursor += pad;
    }
    return true;
}

const UInt8* AQBlobReader::Take(size_t size, size_t alignment)
{
    if (!Skip(alignment))
        return nullptr;
    // The size is compared with what remains instead of being added to the cursor, so a huge size
    // cannot overflow the pointer.
    if (size > Remaining()) {
        mCursor = mEnd;
        mFailed = true;
        return nullptr;
    }
    // The result points into the bytes given to the reader and is valid no longer than they are.
    const UInt8* at = mCursor;
    mCursor += size;
    return at;
}

bool AQBlobReader::Bytes(void* out, size_t size, size_t alignment)
{
    const UInt8* at = Take(size, alignment);
    if (at == nullptr) {
        // Zeroing the output gives U32, U64 and F64, which ignore the result, a defined value
        // after a short read.
        if (size != 0)
            std::memset(out, 0, size);
        return false;
    }
    if (size != 0)
        std::memcpy(out, at, size);
    return true;
}

UInt32 AQBlobReader::U32()
{
    UInt32 v = 0;
    Bytes(&v, 4, 4);
    return v;
}

UInt64 AQBlobReader::U64()
{
    UInt64 v = 0;
    Bytes(&v, 8, 8);
    return v;
}

Float64 AQBlobReader::F64()
{
    Float64 v = 0;
    Bytes(&v, 8, 8);
    return v;
}

PlDataRef AQBlobReader::Data()
{
    const UInt32 length = U32();
    // PropertyList marks "none" with 0xFFFFFFFF, which has the top bit set as well, so this one
    // test covers both marks. Neither counts as a failure of the reader.
    if (mFailed || (length & 0x80000000u) != 0)
        return nullptr;
    // Alignment 1, because the writer puts the bytes directly behind the length.
    const UInt8* at = Take(length, 1);
    if (at == nullptr)
        return nullptr;
    return PlDataCreate(nullptr, at, PlIndex(length));
}

PlStringRef AQBlobReader::String()
{
    const UInt32 count = U32();
    if (mFailed || count == 0xFFFFFFFFu)
        return nullptr;
    // Take checks the byte count against the blob before the vector below is sized, so a count
    // larger than the blob allocates nothing. The widening to size_t comes before the doubling, so
    // that the product is not formed in 32 bits.
    const UInt8* at = Take(size_t(count) * 2, 1);
    if (at == nullptr)
        return nullptr;
    std::vector<PlUniChar> units(count);
    if (count != 0)
        std::memcpy(units.data(), at, size_t(count) * 2);
    return PlStringCreateWithCharacters(nullptr, units.data(), PlIndex(count));
}

PlPropertyListRef AQBlobReader::PropertyList()
{
    PlDataRef data = Data();
    if (data == nullptr)
        return nullptr;
    // The parser gets no place for an error, so XML it rejects shows up only as the null it
    // returns.
    PlPropertyListRef list = PlPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    PlRelease(data);
    return list;
}

bool AQBlobReader::StreamDescription(AudioStreamBasicDescription& f)
{
    // No check between the fields is needed: after a short read the remaining ones come out as
    // zeros.
    f.mSampleRate = F64();
    f.mFormatID = U32();
    f.mFormatFlags = U32();
    f.mBytesPerPacket = U32();
    f.mFramesPerPacket = U32();
    f.mBytesPerFrame = U32();
    f.mChannelsPerFrame = U32();
    f.mBitsPerChannel = U32();
    f.mReserved = U32();
    // A record cut short is cleared as a whole, so the caller never sees real leading fields next
    // to zeros.
    if (mFailed)
        f = AudioStreamBasicDescription{};
    return !mFailed;
}

AudioChannelLayout* AQBlobReader::ChannelLayout(UInt32& outSize)
{
    outSize = 0;
    const UInt32 tag = U32();
    const UInt32 bitmap = U32();
    const UInt32 count = U32();
    // The bound comes before the size is computed and keeps the allocation to 12 + 20 x 256 = 5132
    // bytes at most.
    if (mFailed || count > 256)
        return nullptr;
    const size_t size = 12 + 20 * size_t(count);
    // The allocation covers at least the whole struct, which is larger than the 12-byte header.
    // With no descriptions outSize is still 12, the size without that slack.
    auto* layout = static_cast<AudioChannelLayout*>(std::calloc(1, size < sizeof(AudioChannelLayout) ? sizeof(AudioChannelLayout) : size));
    if (layout == nullptr)
        throw std::bad_alloc();
    layout->mChannelLayoutTag = tag;
    layout->mChannelBitmap = bitmap;
    layout->mNumberChannelDescriptions = count;
    for (UInt32 i = 0; i < count; ++i) {
        AudioChannelDescription& d = layout->mChannelDescriptions[i];
        d.mChannelLabel = U32();
        d.mChannelFlags = U32();
        for (Float32& c : d.mCoordinates) {
            const UInt32 bits = U32();
            std::memcpy(&c, &bits, 4);
        }
    }
    // One check after the loop is enough, and a partly filled layout is freed here rather than
    // returned.
    if (mFailed) {
        std::free(layout);
        return nullptr;
    }
    outSize = UInt32(size);
    return layout;
}

// ---- value marshallers ----

Marshaller::~Marshaller()
{
    // These are the objects the caller did not take over; ForgetCreatedObjects empties the list
    // before this point when it did.
    for (PlTypeRef object : mCreated)
        PlRelease(object);
    std::free(mOwnedBuffer);
}

void* Marshaller::OwnBuffer(size_t size)
{
    // One buffer at a time: a second call invalidates the pointer given out by the first. The
    // member is overwritten before the throw, so the destructor does not free the old block again.
    std::free(mOwnedBuffer);
    // Size 0 still allocates a byte, so null can only mean that memory ran out.
    mOwnedBuffer = std::calloc(1, size == 0 ? 1 : size);
    if (mOwnedBuffer == nullptr)
        throw std::bad_alloc();
    return mOwnedBuffer;
}

namespace {

// A value of a fixed size, written and read by the kind's own encoding.
class FixedMarshaller : public Marshaller {
public:
    explicit FixedMarshaller(UInt32 size) : mSize(size) {}

    bool Marshal(AQBlobWriter& blob, const void* value, UInt32 size) override
    {
        // The size must match exactly; a 4-byte kind refuses 8 bytes instead of cutting them.
        if (size != mSize || value == nullptr)
            return false;
        WriteValue(blob, value);
        return true;
    }

    bool Unmarshal(AQBlobReader& reader, void*& ioBuffer, UInt32& ioSize) override
    {
        // Null with size 0 asks for a buffer, and both arguments then report it. Null with another
        // size is refused, as is a buffer of the wrong size, before anything is read.
        if (ioBuffer == nullptr) {
            if (ioSize != 0)
                return false;
            ioBuffer = OwnBuffer(mSize);
            ioSize = mSize;
        } else if (ioSize != mSize) {
            return false;
        }
        // ReadValue has no result of its own, so the reader's flag decides. On a short blob the
        // buffer has been written with zeros even though this returns false.
        ReadValue(reader, ioBuffer);
        return !reader.Failed();
    }

protected:
    virtual void WriteValue(AQBlobWriter& blob, const void* value) = 0;
    virtual void ReadValue(AQBlobReader& reader, void* out) = 0;

    const UInt32 mSize;
};

// Plain values and records: the bytes at the type's alignment.
template <UInt32 kSize, UInt32 kAlignment>
class TSimpleMarshaller : public FixedMarshaller {
public:
    TSimpleMarshaller() : FixedMarshaller(kSize) {}

protected:
    void WriteValue(AQBlobWriter& blob, const void* value) override { blob.Bytes(value, kSize, kAlignment); }
    void ReadValue(AQBlobReader& reader, void* out) override { reader.Bytes(out, kSize, kAlignment); }
};

// Records carried whole at 8-byte alignment.
template <UInt32 kSize>
using TPODMarshaller = TSimpleMarshaller<kSize, 8>;

class StreamDescriptionMarshaller : public FixedMarshaller {
public:
    StreamDescriptionMarshaller() : FixedMarshaller(sizeof(AudioStreamBasicDescription)) {}

protected:
    void WriteValue(AQBlobWriter& blob, const void* value) override
    {
        AudioStreamBasicDescription f;
        // Copying through a local means the caller's pointer need not be aligned for the struct.
        std::memcpy(&f, value, sizeof(f));
        blob.StreamDescription(f);
    }
    void ReadValue(AQBlobReader& reader, void* out) override
    {
        AudioStreamBasicDescription f{};
        reader.StreamDescription(f);
        std::memcpy(out, &f, sizeof(f));
    }
};

// A Pellan string or property list reference.
class TPlMarshaller : public FixedMarshaller {
public:
    explicit TPlMarshaller(bool propertyList) : FixedMarshaller(sizeof(void*)), mPropertyList(propertyList) {}

protected:
    void WriteValue(AQBlobWriter& blob, const void* value) override
    {
        PlTypeRef object;
        std::memcpy(&object, value, sizeof(object));
        if (mPropertyList)
            blob.PropertyList(object);
        else
            blob.String(static_cast<PlStringRef>(object));
        // The reference goes only after its content is in the blob.
        if (mReleaseAfterWriting)
            PlRelease(object);
    }
    void ReadValue(AQBlobReader& reader, void* out) override
    {
        PlTypeRef object = mPropertyList ? PlTypeRef(reader.PropertyList()) : PlTypeRef(reader.String());
        // The list holds the reference while the caller's value holds just the pointer. An absent
        // string stores null and still counts as success, since the reader has not failed.
        if (object != nullptr)
            mCreated.push_back(object);
        std::memcpy(out, &object, sizeof(object));
    }

private:
    bool mPropertyList;
};

// Bytes as they are; an array cuts what it reads to whole elements.
class RawDataMarshaller : public Marshaller {
public:
    explicit RawDataMarshaller(UInt32 elementSize = 1) : mElementSize(elementSize) {}

    bool Marshal(AQBlobWriter& blob, const void* value, UInt32 size) override
    {
        if (size != 0 && value == nullptr)
            return false;
        blob.Raw(value, size);
        return true;
    }

    bool Unmarshal(AQBlobReader& reader, void*& ioBuffer, UInt32& ioSize) override
    {
        size_t remaining = reader.Remaining();
        // With 4-byte elements, 10 remaining bytes are cut to 8.
        remaining -= remaining % mElementSize;
        // A caller's buffer that is too large gets ioSize lowered to what was read; a smaller one
        // gets the leading bytes. Neither is an error, unlike with the fixed kinds.
        if (ioBuffer == nullptr) {
            ioBuffer = OwnBuffer(remaining);
            ioSize = UInt32(remaining);
        } else if (ioSize > remaining) {
            ioSize = UInt32(remaining);
        }
        if (ioSize != 0)
            reader.Bytes(ioBuffer, ioSize, 1);
        return true;
    }

private:
    UInt32 mElementSize;
};

class MarshalAudioChannelLayout : public Marshaller {
public:
    bool Marshal(AQBlobWriter& blob, const void* value, UInt32 size) override
    {
        // The first 12 bytes must be there before the description count inside them can be read.
        if (value == nullptr || size < 12)
            return false;
        const auto* layout = static_cast<const AudioChannelLayout*>(value);
        // The size in 64 bits: a count near 2^32 must not wrap past the check.
        if (UInt64(size) < 12 + 20 * UInt64(layout->mNumberChannelDescriptions))
            return false;
        blob.ChannelLayout(*layout);
        return true;
    }

    bool Unmarshal(AQBlobReader& reader, void*& ioBuffer, UInt32& ioSize) override
    {
        // The layout is read into a temporary because its size is known only afterwards. The
        // caller's buffer must match that size exactly: for two descriptions 52 bytes pass and 64
        // do not.
        UInt32 size = 0;
        AudioChannelLayout* layout = reader.ChannelLayout(size);
        if (layout == nullptr)
            return false;
        bool ok = true;
        if (ioBuffer == nullptr) {
            if (ioSize != 0) {
                ok = false;
            } else {
                ioBuffer = OwnBuffer(size);
                ioSize = size;
            }
        } else if (ioSize != size) {
            ok = false;
        }
        if (ok)
            std::memcpy(ioBuffer, layout, size);
        std::free(layout);
        return ok;
    }
};

// The encodings a table can name. Kinds with the same bytes share a marshaller in Make, while
// kNone means that the ID was not found.
enum class Kind {
    kNone,
    kU32,
    kF64,
    kI64,
    kASBD,
    kValueRange,
    kCallerToken,
    kRateObserver,
    kPrimeInfo,
    kString,
    kPropertyList,
    kLayout,
    kArrayU32,
    kArrayMeter,
    kArrayValueRange,
    kArrayFormatItem,
    kRaw
};

// The caller owns the result. Null, for kNone, is what the property marshallers turn into their
// unknown-property status.
Marshaller* Make(Kind kind)
{
    switch (kind) {
    case Kind::kNone:
        return nullptr;
    case Kind::kU32:
        return new TSimpleMarshaller<4, 4>();
    case Kind::kF64:
    case Kind::kI64:
        return new TSimpleMarshaller<8, 8>();
    case Kind::kASBD:
        return new StreamDescriptionMarshaller();
    case Kind::kValueRange:
        return new TSimpleMarshaller<16, 8>();
    case Kind::kCallerToken:
        return new TPODMarshaller<32>();
    case Kind::kRateObserver:
        return new TPODMarshaller<16>();
    case Kind::kPrimeInfo:
        return new TPODMarshaller<8>();
    case Kind::kString:
        return new TPlMarshaller(false);
    case Kind::kPropertyList:
        return new TPlMarshaller(true);
    case Kind::kLayout:
        return new MarshalAudioChannelLayout();
    case Kind::kArrayU32:
        return new RawDataMarshaller(4);
    case Kind::kArrayMeter:
        return new RawDataMarshaller(sizeof(AudioQueueLevelMeterState));
    case Kind::kArrayValueRange:
        return new RawDataMarshaller(sizeof(AudioValueRange));
    case Kind::kArrayFormatItem:
        return new RawDataMarshaller(sizeof(AudioFormatListItem));
    case Kind::kRaw:
        return new RawDataMarshaller();
    }
    return nullptr;
}

struct Entry {
    UInt32 mID;
    Kind mKind;
};

constexpr UInt32 C(const char (&s)[5])
{
    // Packs the characters with the first in the top byte: C("init") gives 0x696E6974. The UInt8
    // step keeps a negative char from spreading its sign bits, and the array type wants exactly
    // four characters plus the terminator.
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt32(UInt8(s[3]));
}

// Searched before the converter's table, so an ID added to both would take its kind from here.
const Entry kQueueTable[] = {
    {C("aqdc"), Kind::kU32}, {C("aqme"), Kind::kU32}, {C("aqrn"), Kind::kU32}, {C("cman"), Kind::kU32},
    {C("dcbf"), Kind::kU32}, {C("dcbl"), Kind::kU32}, {C("dmfc"), Kind::kU32}, {C("dvbf"), Kind::kU32},
    {C("ptmo"), Kind::kU32}, {C("q_eq"), Kind::kU32}, {C("q_tp"), Kind::kU32}, {C("qacq"), Kind::kU32},
    {C("qcve"), Kind::kU32}, {C("qdtl"), Kind::kU32}, {C("qinm"), Kind::kU32}, {C("qmer"), Kind::kU32},
    {C("qoap"), Kind::kU32}, {C("qsr2"), Kind::kU32}, {C("qtpa"), Kind::kU32}, {C("qtpb"), Kind::kU32},
    {C("qwas"), Kind::kU32}, {C("qdyn"), Kind::kU32}, {C("aqsr"), Kind::kF64}, {C("qost"), Kind::kI64},
    {C("aqft"), Kind::kASBD}, {C("tcrg"), Kind::kValueRange}, {C("ctok"), Kind::kCallerToken},
    {C("qrco"), Kind::kRateObserver}, {C("aqcd"), Kind::kString}, {C("cuid"), Kind::kString},
    {C("qbti"), Kind::kPropertyList}, {C("qldn"), Kind::kPropertyList}, {C("aqcl"), Kind::kLayout},
    {C("aqcm"), Kind::kArrayU32}, {C("aqmd"), Kind::kArrayMeter}, {C("aqmv"), Kind::kArrayMeter},
    {C("acpd"), Kind::kRaw}, {C("aqmc"), Kind::kRaw}, {C("cmti"), Kind::kRaw},
};

// Used by the converter's marshaller directly and by the queue's as its fallback.
const Entry kConverterTable[] = {
    {C("^qal"), Kind::kU32}, {C("acbd"), Kind::kU32}, {C("acbf"), Kind::kU32}, {C("afpp"), Kind::kU32},
    {C("brat"), Kind::kU32}, {C("cdqu"), Kind::kU32}, {C("cibs"), Kind::kU32}, {C("cobs"), Kind::kU32},
    {C("esad"), Kind::kU32}, {C("init"), Kind::kU32}, {C("mdrc"), Kind::kU32}, {C("mibs"), Kind::kU32},
    {C("mobs"), Kind::kU32}, {C("pad0"), Kind::kU32}, {C("pakb"), Kind::kU32}, {C("pakf"), Kind::kU32},
    {C("pakl"), Kind::kU32}, {C("pakm"), Kind::kU32}, {C("prmm"), Kind::kU32}, {C("ptlc"), Kind::kU32},
    {C("sapf"), Kind::kU32}, {C("secx"), Kind::kU32}, {C("seql"), Kind::kU32}, {C("srca"), Kind::kU32},
    {C("srci"), Kind::kU32}, {C("srcq"), Kind::kU32}, {C("tbuf"), Kind::kU32}, {C("ubuf"), Kind::kU32},
    {C("vbrq"), Kind::kU32}, {C("vpk?"), Kind::kU32}, {C("xibs"), Kind::kU32}, {C("xips"), Kind::kU32},
    {C("xops"), Kind::kU32}, {C("ajsr"), Kind::kF64}, {C("cisr"), Kind::kF64}, {C("cosr"), Kind::kF64},
    {C("srcp"), Kind::kF64}, {C("acid"), Kind::kASBD}, {C("acod"), Kind::kASBD}, {C("ifmt"), Kind::kASBD},
    {C("ofmt"), Kind::kASBD}, {C("prim"), Kind::kPrimeInfo}, {C("acps"), Kind::kPropertyList},
    {C("acs "), Kind::kPropertyList}, {C("icl "), Kind::kLayout}, {C("ocl "), Kind::kLayout},
    {C("aecl"), Kind::kArrayU32}, {C("chmp"), Kind::kArrayU32}, {C("aebr"), Kind::kArrayValueRange},
    {C("aesr"), Kind::kArrayValueRange}, {C("brta"), Kind::kArrayValueRange}, {C("isra"), Kind::kArrayValueRange},
    {C("osra"), Kind::kArrayValueRange}, {C("vebr"), Kind::kArrayValueRange}, {C("vesr"), Kind::kArrayValueRange},
    {C("acfl"), Kind::kArrayFormatItem}, {C("flst"), Kind::kArrayFormatItem}, {C("cmgc"), Kind::kRaw},
    {C("dmgc"), Kind::kRaw}, {C("icdp"), Kind::kRaw}, {C("kuki"), Kind::kRaw}, {C("ocdp"), Kind::kRaw},
};

template <size_t N>
Kind Find(const Entry (&table)[N], UInt32 id)
{
    // The first match wins, and an unlisted ID gives kNone.
    for (const Entry& e : table)
        if (e.mID == id)
            return e.mKind;
    return Kind::kNone;
}

} // namespace

// ---- property marshallers ----

PropertyMarshaller::PropertyMarshaller(const void* bytes, size_t size)
    : mReader(bytes != nullptr ? new AQBlobReader(bytes, size) : nullptr), mForWriting(false)
{
}

PropertyMarshaller::~PropertyMarshaller() = default;

OSStatus PropertyMarshaller::Marshal(UInt32 propertyID, const void* value, UInt32 size, UInt32 mode)
{
    // One marshaller carries one value. A refused value uses it up too, because mValue is already
    // set by then; an unknown ID leaves it unset.
    if (mValue != nullptr || !mForWriting)
        return kMarshallerReusedErr;
    mValue.reset(Select(propertyID));
    if (mValue == nullptr)
        return UnknownPropertyStatus();
    mValue->SetReleaseAfterWriting(mode == 1);
    return mValue->Marshal(mWriter, value, size) ? 0 : BadValueStatus();
}

OSStatus PropertyMarshaller::Unmarshal(UInt32 propertyID, void*& ioBuffer, UInt32& ioSize, UInt32 keep)
{
    // An object built for writing, or built over null bytes, has no reader and gets the same
    // status as one used twice.
    if (mValue != nullptr || mReader == nullptr)
        return kMarshallerReusedErr;
    mValue.reset(Select(propertyID));
    if (mValue == nullptr)
        return UnknownPropertyStatus();
    if (!mValue->Unmarshal(*mReader, ioBuffer, ioSize))
        return BadValueStatus();
    // Objects are handed over only after a full success. On the error paths above they stay listed
    // and go with the marshaller.
    if (keep == 0)
        mValue->ForgetCreatedObjects();
    return 0;
}

Marshaller* AudioConverterPropertyMarshaller::SelectConverter(UInt32 propertyID)
{
    return Make(Find(kConverterTable, propertyID));
}

OSStatus AudioConverterPropertyMarshaller::UnknownPropertyStatus() const
{
    return OSStatus(TVX_FOURCC('p', 'r', 'o', 'p'));
}

OSStatus AudioConverterPropertyMarshaller::BadValueStatus() const
{
    return OSStatus(TVX_FOURCC('!', 's', 'i', 'z'));
}

Marshaller* AudioQueuePropertyMarshaller::Select(UInt32 propertyID)
{
    // The queue's own IDs come first; anything else is tried as a property of its converter.
    const Kind kind = Find(kQueueTable, propertyID);
    if (kind != Kind::kNone)
        return Make(kind);
    return AudioConverterPropertyMarshaller::SelectConverter(propertyID);
}

std::vector<UInt32> AudioQueuePropertyMarshaller::KnownPropertyIDs()
{
    // Queue IDs first, then the converter's, without removing duplicates.
    std::vector<UInt32> ids;
    for (const Entry& e : kQueueTable)
        ids.push_back(e.mID);
    for (const Entry& e : kConverterTable)
        ids.push_back(e.mID);
    return ids;
}
