/*
 * Keeps the table of audio file formats and answers queries about it: which format fits a type
 * code, a file's bytes or a URL, and what types, extensions and codes the formats offer. Records
 * live in two immutable snapshots, one in registration order for probing data and one sorted by
 * type for binary search and listings. AddFormat replaces both under mListLock, while the audio
 * file guard covers the one-time deferred addition and the creation of the registry. Type, data
 * and extension lookups try the present formats first and bring in the deferred one when those
 * miss; the listings that gather from all formats bring it in beforehand.
 */
#include "OvServices/AudioFile/AudioFileFormat.h"

#include "OvServices/AudioFile/AudioFileHandle.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// Format helpers

OSStatus AudioFileFormatBase::GetFileTypeCodes(UInt32* ioSize, UInt32*)
{
    if (ioSize != nullptr)
        *ioSize = 0;
    return kAudioFileUnsupportedPropertyError;
}

// Answers in two modes. With a null out it reports the bytes needed; otherwise it copies as many
// whole values as fit and sets the size to the bytes written. With 5 values and a size of 14, 14 /
// 4 gives 3 values and the size becomes 12. A short buffer therefore still returns 0, and callers
// must read the size to see how much arrived.
OSStatus AnswerUInt32List(const UInt32* values, UInt32 count, UInt32* ioSize, UInt32* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    if (out == nullptr) {
        *ioSize = count * 4;
        return 0;
    }
    UInt32 n = std::min(count, *ioSize / 4);
    std::memcpy(out, values, size_t(n) * 4);
    *ioSize = n * 4;
    return 0;
}

// Same contract as AnswerUInt32List, counted in whole descriptions: if kSize is 40, a size of 100
// holds two and comes back as 80.
OSStatus AnswerDescriptionList(const AudioStreamBasicDescription* values, UInt32 count, UInt32* ioSize,
                               AudioStreamBasicDescription* out)
{
    constexpr UInt32 kSize = sizeof(AudioStreamBasicDescription);
    if (ioSize == nullptr)
        return kAudioFileParamError;
    if (out == nullptr) {
        *ioSize = count * kSize;
        return 0;
    }
    UInt32 n = std::min(count, *ioSize / kSize);
    std::memcpy(out, values, size_t(n) * kSize);
    *ioSize = n * kSize;
    return 0;
}

// The caller owns the returned array and must release it or pass that duty on. Failure to create
// it is thrown rather than returned, so callers need no null check.
PlArrayRef NewStringArray(const char* const* texts, size_t count)
{
    std::vector<const void*> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = __PlStringMakeConstantString(texts[i]);
    PlArrayRef array = PlArrayCreate(nullptr, values.data(), PlIndex(count), &kPlTypeArrayCallBacks);
    if (array == nullptr)
        throw std::bad_alloc();
    return array;
}

// Extensions match whatever their case, so "WAV" finds "wav". A null extension matches nothing.
bool ExtensionInList(PlStringRef extension, const char* const* texts, size_t count)
{
    if (extension == nullptr)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (PlStringCompare(extension, __PlStringMakeConstantString(texts[i]), kPlCompareCaseInsensitive) ==
            kPlCompareEqualTo)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Registry lists

AudioFileFormatRegistry::~AudioFileFormatRegistry() = default;

// Hands out a reference-counted snapshot in registration order. The lock covers just the copy of
// the pointer; the vector behind it isn't modified once published.
std::shared_ptr<const AudioFileFormatRegistry::RecordList> AudioFileFormatRegistry::List() const
{
    std::lock_guard<std::mutex> lock(mListLock);
    return mList;
}

std::shared_ptr<const AudioFileFormatRegistry::RecordList> AudioFileFormatRegistry::Sorted() const
{
    std::lock_guard<std::mutex> lock(mListLock);
    return mSorted;
}

// Takes ownership of the format, which must stay alive as long as the registry because records
// hold plain pointers to it.
void AudioFileFormatRegistry::AddFormat(AudioFileFormatBase* format)
{
    if (format == nullptr)
        return;
    // Owned from here on, so the format is freed if an allocation below throws.
    std::unique_ptr<AudioFileFormatBase> owned(format);
    Record record{format->GetFileType(), format};
    std::lock_guard<std::mutex> lock(mListLock);
    // New lists replace the old ones whole, so a lookup walking a snapshot
    // never sees a vector change under it.
    auto list = std::make_shared<RecordList>(*mList);
    auto sorted = std::make_shared<RecordList>(*mSorted);
    list->push_back(record);
    // lower_bound finds the first record whose type isn't smaller, so a new record goes ahead of
    // older ones with the same type. Adding 20 to 10, 20, 30 puts it at index 1, and SearchSorted
    // then returns the newer format. The unsorted list keeps registration order instead, so there
    // the older one is asked first.
    auto at = std::lower_bound(sorted->begin(), sorted->end(), record.mFileType,
                               [](const Record& r, UInt32 type) { return r.mFileType < type; });
    sorted->insert(at, record);
    // Everything that can throw comes before the two moves below, so a failure leaves both
    // published lists as they were and still in step with each other.
    mOwned.push_back(std::move(owned));
    mList = std::move(list);
    mSorted = std::move(sorted);
}

// Returns true just for the call that really added a format, which tells the caller that a second
// search is worthwhile. The guard is taken before AddFormat takes mListLock; code that needs both
// locks must keep that order.
bool AudioFileFormatRegistry::AddDeferredFormats()
{
    OvMutexLocker locker(GetAudioFileGuard());
    if (mDeferredAdded)
        return false;
    // Set before the maker runs, so a missing maker or a null result counts as done and isn't
    // tried again.
    mDeferredAdded = true;
    if (mDeferredMaker == nullptr)
        return false;
    AudioFileFormatBase* format = mDeferredMaker();
    if (format == nullptr)
        return false;
    AddFormat(format);
    return true;
}

AudioFileFormatBase* AudioFileFormatRegistry::SearchSorted(UInt32 fileType) const
{
    // This local pointer keeps the snapshot alive while the iterators point into it, even if
    // AddFormat publishes a new list meanwhile.
    auto sorted = Sorted();
    auto at = std::lower_bound(sorted->begin(), sorted->end(), fileType,
                               [](const Record& r, UInt32 type) { return r.mFileType < type; });
    // lower_bound may stop at a larger type or at the end, so the type has to be checked for
    // equality. Searching 15 in 10, 20 stops at 20 and yields null.
    if (at != sorted->end() && at->mFileType == fileType)
        return at->mFormat;
    return nullptr;
}

AudioFileFormatBase* AudioFileFormatRegistry::FindFormatByType(UInt32 fileType)
{
    if (AudioFileFormatBase* format = SearchSorted(fileType))
        return format;
    if (AddDeferredFormats())
        return SearchSorted(fileType);
    return nullptr;
}

// Only a definite kFormatDataIs counts here; an undecided answer passes on to the next format. If
// several formats claim the bytes, the earliest in the list wins.
AudioFileFormatBase* AudioFileFormatRegistry::FirstClaiming(const RecordList& list, UInt32 byteCount,
                                                           const void* bytes)
{
    for (const Record& r : list)
        if (r.mFormat->FileDataIsThisFormat(byteCount, bytes) == kFormatDataIs)
            return r.mFormat;
    return nullptr;
}

AudioFileFormatBase* AudioFileFormatRegistry::FindFormatForData(UInt32 byteCount, const void* bytes)
{
    if (byteCount == 0 || bytes == nullptr)
        return nullptr;
    if (AudioFileFormatBase* format = FirstClaiming(*List(), byteCount, bytes))
        return format;
    // The result is ignored on purpose of the second scan: it runs either way, and so also sees a
    // format that another thread added after the first scan.
    AddDeferredFormats();
    return FirstClaiming(*List(), byteCount, bytes);
}

// Evidence in the bytes outranks the hint. The hinted format is considered only when no format
// claims the data, and then it's enough that it doesn't reject the bytes. With no bytes at all the
// data search returns null, so the answer rests on the hinted format's view of empty data.
AudioFileFormatBase* AudioFileFormatRegistry::FindFormatForDataWithHint(UInt32 hint, UInt32 byteCount,
                                                                        const void* bytes)
{
    if (AudioFileFormatBase* format = FindFormatForData(byteCount, bytes))
        return format;
    if (hint != 0) {
        AudioFileFormatBase* format = FindFormatByType(hint);
        if (format != nullptr && format->FileDataIsThisFormat(byteCount, bytes) != kFormatDataIsNot)
            return format;
    }
    return nullptr;
}

// Tries the evidence from strongest to weakest: a hinted format that claims the bytes, then an
// extension match that doesn't reject them, then the bytes alone, and last a hinted format that
// merely doesn't reject them. A hint of 0 means none.
AudioFileFormatBase* AudioFileFormatRegistry::FindFormatForURL(PlURLRef url, UInt32 hint, UInt32 byteCount,
                                                               const void* bytes)
{
    if (hint != 0) {
        AudioFileFormatBase* format = FindFormatByType(hint);
        if (format != nullptr && format->FileDataIsThisFormat(byteCount, bytes) == kFormatDataIs)
            return format;
    }
    PlStringRef extension = url != nullptr ? PlURLCopyPathExtension(url) : nullptr;
    if (extension != nullptr) {
        // Kept as a lambda because it runs twice: once over the present formats and again if the
        // deferred one has just been added.
        auto byExtension = [&]() -> AudioFileFormatBase* {
            for (const Record& r : *List())
                if (r.mFormat->ExtensionIsThisFormat(extension) &&
                    r.mFormat->FileDataIsThisFormat(byteCount, bytes) != kFormatDataIsNot)
                    return r.mFormat;
            return nullptr;
        };
        AudioFileFormatBase* format = byExtension();
        if (format == nullptr && AddDeferredFormats())
            format = byExtension();
        // The copied extension is owned here and must be released before either way out, once the
        // lambda no longer needs it.
        PlRelease(extension);
        if (format != nullptr)
            return format;
    }
    return FindFormatForDataWithHint(hint, byteCount, bytes);
}

// Returns null if the format is null, has no full AudioFileFormat behind it, or makes no object.
// Otherwise the caller receives a new handle wrapped around the new object.
AudioFileObjectHandle* AudioFileFormatRegistry::NewFileHandle(AudioFileFormatBase* format)
{
    if (format == nullptr)
        return nullptr;
    AudioFileFormat* full = format->AsAudioFileFormat();
    if (full == nullptr)
        return nullptr;
    AudioFileObject* object = full->NewFileObject();
    if (object == nullptr)
        return nullptr;
    return new AudioFileObjectHandle(object);
}

// ---------------------------------------------------------------------------
// Global info

namespace {

// The specifier must be exactly 4 bytes. It's copied with memcpy because the caller's pointer
// needn't be aligned for a UInt32. On false, type is left unset and must not be read.
bool ReadType(UInt32 specifierSize, const void* specifier, UInt32& type)
{
    if (specifierSize != 4 || specifier == nullptr)
        return false;
    std::memcpy(&type, specifier, 4);
    return true;
}

// Stores file types in at most the room of the size; the size becomes
// 4 x the types stored.
void StoreTypes(const std::vector<UInt32>& types, UInt32* ioSize, void* data)
{
    UInt32 n = std::min<UInt32>(UInt32(types.size()), *ioSize / 4);
    std::memcpy(data, types.data(), size_t(n) * 4);
    *ioSize = n * 4;
}

// Compares with PlEqual, so unlike the extension search this match takes no special account of
// case.
bool ArrayContainsString(PlArrayRef array, PlStringRef text)
{
    if (array == nullptr || text == nullptr)
        return false;
    for (PlIndex i = 0, n = PlArrayGetCount(array); i < n; ++i)
        if (PlEqual(PlArrayGetValueAtIndex(array, i), text))
            return true;
    return false;
}

enum class ArrayKind { Extensions, TypeIdentifiers, MIMETypes };

// Whatever array comes back carries a reference that the caller must release or hand on. The
// getters' status isn't examined: null is the sign that a format supplied no array.
PlArrayRef CopyFormatArray(AudioFileFormatBase* format, ArrayKind kind)
{
    PlArrayRef array = nullptr;
    switch (kind) {
    case ArrayKind::Extensions: format->GetExtensions(&array); break;
    case ArrayKind::TypeIdentifiers: format->GetTypeIdentifiers(&array); break;
    case ArrayKind::MIMETypes: format->GetMIMETypes(&array); break;
    }
    return array;
}

// Asks twice, first for the size and then for the codes. Errors, and sizes too small for one code,
// give an empty list.
std::vector<UInt32> FileTypeCodesOf(AudioFileFormatBase* format)
{
    UInt32 size = 0;
    if (format->GetFileTypeCodes(&size, nullptr) != 0 || size < 4)
        return {};
    std::vector<UInt32> codes(size / 4);
    // Rounded down to the real room in the vector: a reported size of 10 makes two elements, so 8
    // is offered, not 10.
    size = UInt32(codes.size() * 4);
    if (format->GetFileTypeCodes(&size, codes.data()) != 0)
        return {};
    // The second answer may be shorter than the first promised, so unused zero elements are cut
    // off. The min keeps a larger reported size from growing the vector.
    codes.resize(std::min<size_t>(codes.size(), size / 4));
    return codes;
}

} // namespace

// Properties answered by one reference have a fixed size. Those answered by a list depend on the
// registered formats, so their size comes from running the query itself without a buffer.
OSStatus AudioFileFormatRegistry::GetGlobalInfoSize(UInt32 property, UInt32 specifierSize, const void* specifier,
                                                    UInt32* outSize)
{
    if (outSize == nullptr)
        return kAudioFileParamError;
    switch (property) {
    case kAudioFileGlobalInfo_ExtensionsForType:
    case kAudioFileGlobalInfo_UTIsForType:
    case kAudioFileGlobalInfo_MIMETypesForType:
    case kAudioFileGlobalInfo_FileTypeName: {
        UInt32 type;
        if (!ReadType(specifierSize, specifier, type))
            return kAudioFileBadPropertySizeError;
        // The type is looked up even though the size is fixed, so an unknown type fails here just
        // as it does in GetGlobalInfo.
        if (FindFormatByType(type) == nullptr) {
            *outSize = 0;
            return kAudioFileUnsupportedFileTypeError;
        }
        *outSize = sizeof(PlArrayRef);
        return 0;
    }
    case kAudioFileGlobalInfo_AllExtensions:
    case kAudioFileGlobalInfo_AllUTIs:
    case kAudioFileGlobalInfo_AllMIMETypes:
        *outSize = sizeof(PlArrayRef);
        return 0;
    case kAudioFileGlobalInfo_ReadableTypes:
    case kAudioFileGlobalInfo_WritableTypes:
    case kAudioFileGlobalInfo_AvailableFormatIDs:
    case kAudioFileGlobalInfo_FileTypeCodesForType:
    case kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat:
    case kAudioFileGlobalInfo_AllFileTypeCodes:
    case kAudioFileGlobalInfo_TypesForExtension:
    case kAudioFileGlobalInfo_TypesForUTI:
    case kAudioFileGlobalInfo_TypesForMIMEType:
    case kAudioFileGlobalInfo_TypesForFileTypeCode: {
        // The size of the whole answer: ask for it with no data buffer.
        UInt32 size = 0xFFFFFFFFu;
        OSStatus status = GetGlobalInfo(property, specifierSize, specifier, &size, nullptr);
        *outSize = size;
        return status;
    }
    default:
        return kAudioFileUnspecifiedError;
    }
}

// Serves the three lookups from a string to file types. ioSize must not be null, which
// GetGlobalInfo checks before calling. Types come out in ascending order because the sorted list
// is walked.
OSStatus AudioFileFormatRegistry::StringArrayQuery(UInt32 property, UInt32 specifierSize, const void* specifier,
                                                   UInt32* ioSize, void* data)
{
    // A specifier string and the formats whose array lists it.
    ArrayKind kind = property == kAudioFileGlobalInfo_TypesForExtension ? ArrayKind::Extensions
                     : property == kAudioFileGlobalInfo_TypesForUTI     ? ArrayKind::TypeIdentifiers
                                                                        : ArrayKind::MIMETypes;
    if (specifierSize != sizeof(PlStringRef) || specifier == nullptr)
        return kAudioFileBadPropertySizeError;
    PlStringRef text;
    // The specifier points to a string reference, not to the characters, so the reference itself
    // is copied out. Hence its size must be that of a PlStringRef.
    std::memcpy(&text, specifier, sizeof text);
    if (text == nullptr)
        return kAudioFileParamError;
    // Must come before the walk, or types of the deferred format would be absent from the answer.
    AddDeferredFormats();
    std::vector<UInt32> types;
    for (const Record& r : *Sorted()) {
        PlArrayRef array = CopyFormatArray(r.mFormat, kind);
        bool listed = false;
        if (kind == ArrayKind::Extensions && array != nullptr) {
            // Extensions compare without regard to case.
            for (PlIndex i = 0, n = PlArrayGetCount(array); i < n && !listed; ++i)
                listed = PlStringCompare(static_cast<PlStringRef>(PlArrayGetValueAtIndex(array, i)), text,
                                         kPlCompareCaseInsensitive) == kPlCompareEqualTo;
        } else {
            // Also reached for extensions when the format gave no array; the null check inside
            // then yields false.
            listed = ArrayContainsString(array, text);
        }
        if (array != nullptr)
            PlRelease(array);
        // One entry per record, however many of its strings match.
        if (listed)
            types.push_back(r.mFileType);
    }
    if (data == nullptr) {
        *ioSize = UInt32(types.size() * 4);
        return 0;
    }
    StoreTypes(types, ioSize, data);
    return 0;
}

// For the list properties, a null data pointer asks for the size. The properties that return a
// single reference instead require ioSize to be exactly the size of a reference, and with null
// data they stop after the checks.
OSStatus AudioFileFormatRegistry::GetGlobalInfo(UInt32 property, UInt32 specifierSize, const void* specifier,
                                                UInt32* ioSize, void* data)
{
    // A null data pointer is refused at the API; inside, it asks for the size
    // of the whole answer.
    if (ioSize == nullptr)
        return kAudioFileParamError;
    switch (property) {
    case kAudioFileGlobalInfo_ReadableTypes:
    case kAudioFileGlobalInfo_WritableTypes: {
        AddDeferredFormats();
        std::vector<UInt32> types;
        for (const Record& r : *Sorted()) {
            bool wanted = property == kAudioFileGlobalInfo_ReadableTypes ? r.mFormat->CanRead() : r.mFormat->CanWrite();
            if (wanted)
                types.push_back(r.mFileType);
        }
        // StoreTypes shrinks the size it's given to what it stored, so it works on a copy. The
        // caller's size is then set to the whole answer: with three types and room for 8 bytes,
        // two are stored and 12 is reported.
        if (data != nullptr) {
            UInt32 room = *ioSize;
            StoreTypes(types, &room, data);
        }
        *ioSize = UInt32(types.size() * 4);
        return 0;
    }
    case kAudioFileGlobalInfo_AvailableFormatIDs:
    case kAudioFileGlobalInfo_FileTypeCodesForType: {
        UInt32 type;
        if (!ReadType(specifierSize, specifier, type))
            return kAudioFileBadPropertySizeError;
        AudioFileFormatBase* format = FindFormatByType(type);
        if (format == nullptr) {
            *ioSize = 0;
            return kAudioFileUnsupportedFileTypeError;
        }
        UInt32* out = static_cast<UInt32*>(data);
        // ioSize and data go straight to the format, so its own method decides how a null or short
        // buffer is treated.
        return property == kAudioFileGlobalInfo_AvailableFormatIDs ? format->GetAvailableFormatIDs(ioSize, out)
                                                                    : format->GetFileTypeCodes(ioSize, out);
    }
    case kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat: {
        // A larger specifier is accepted here and just its leading part is read, while ReadType
        // insists on an exact size.
        if (specifierSize < sizeof(AudioFileTypeAndFormatID) || specifier == nullptr)
            return kAudioFileBadPropertySizeError;
        AudioFileTypeAndFormatID pair;
        std::memcpy(&pair, specifier, sizeof pair);
        AudioFileFormatBase* format = FindFormatByType(pair.mFileType);
        if (format == nullptr) {
            *ioSize = 0;
            return kAudioFileUnsupportedFileTypeError;
        }
        return format->GetAvailableStreamDescriptions(pair.mFormatID, ioSize,
                                                      static_cast<AudioStreamBasicDescription*>(data));
    }
    case kAudioFileGlobalInfo_ExtensionsForType:
    case kAudioFileGlobalInfo_UTIsForType:
    case kAudioFileGlobalInfo_MIMETypesForType:
    case kAudioFileGlobalInfo_FileTypeName: {
        UInt32 type;
        if (!ReadType(specifierSize, specifier, type))
            return kAudioFileBadPropertySizeError;
        // Checked before the lookup, so a wrong size is reported ahead of an unknown type.
        if (*ioSize != sizeof(PlTypeRef))
            return kAudioFileBadPropertySizeError;
        AudioFileFormatBase* format = FindFormatByType(type);
        if (format == nullptr) {
            *ioSize = 0;
            return kAudioFileUnsupportedFileTypeError;
        }
        if (data == nullptr)
            return 0;
        PlTypeRef value = nullptr;
        if (property == kAudioFileGlobalInfo_FileTypeName) {
            PlStringRef name = nullptr;
            format->GetFileTypeName(&name);
            value = name;
        } else {
            ArrayKind kind = property == kAudioFileGlobalInfo_ExtensionsForType ? ArrayKind::Extensions
                             : property == kAudioFileGlobalInfo_UTIsForType     ? ArrayKind::TypeIdentifiers
                                                                                : ArrayKind::MIMETypes;
            value = CopyFormatArray(format, kind);
            // A format without the array gives an error, whereas a null name above is stored and
            // reported as success.
            if (value == nullptr)
                return kAudioFileUnsupportedPropertyError;
        }
        // Copies the reference, not the object. For arrays, the reference obtained from
        // CopyFormatArray passes to the caller, which has to release it.
        std::memcpy(data, &value, sizeof value);
        return 0;
    }
    case kAudioFileGlobalInfo_AllExtensions:
    case kAudioFileGlobalInfo_AllUTIs:
    case kAudioFileGlobalInfo_AllMIMETypes: {
        if (*ioSize != sizeof(PlArrayRef))
            return kAudioFileBadPropertySizeError;
        if (data == nullptr)
            return 0;
        ArrayKind kind = property == kAudioFileGlobalInfo_AllExtensions ? ArrayKind::Extensions
                         : property == kAudioFileGlobalInfo_AllUTIs     ? ArrayKind::TypeIdentifiers
                                                                        : ArrayKind::MIMETypes;
        AddDeferredFormats();
        // The set merges strings that several formats share, so each appears once in the result.
        // Nothing sorts the values afterwards, so callers shouldn't rely on their order.
        PlMutableSetRef set = PlSetCreateMutable(nullptr, 0, &kPlTypeSetCallBacks);
        if (set == nullptr)
            throw std::bad_alloc();
        for (const Record& r : *Sorted()) {
            PlArrayRef array = CopyFormatArray(r.mFormat, kind);
            if (array == nullptr)
                continue;
            for (PlIndex i = 0, n = PlArrayGetCount(array); i < n; ++i)
                PlSetAddValue(set, PlArrayGetValueAtIndex(array, i));
            // The set's type callbacks retain the strings, so they outlive the array they came
            // from.
            PlRelease(array);
        }
        PlIndex count = PlSetGetCount(set);
        // One spare element keeps the buffer pointer valid when the set is empty; only count
        // values go into the array.
        std::vector<const void*> values(size_t(count) + 1);
        PlSetGetValues(set, values.data());
        PlArrayRef array = PlArrayCreate(nullptr, values.data(), count, &kPlTypeArrayCallBacks);
        // Released after the new array has retained the strings, and before the null check so that
        // the throw doesn't leave the set behind.
        PlRelease(set);
        if (array == nullptr)
            throw std::bad_alloc();
        std::memcpy(data, &array, sizeof array);
        return 0;
    }
    case kAudioFileGlobalInfo_AllFileTypeCodes: {
        AddDeferredFormats();
        std::vector<UInt32> codes;
        // Formats may share codes, so each code is kept at its first appearance. The order follows
        // the sorted formats, not the code values.
        for (const Record& r : *Sorted())
            for (UInt32 code : FileTypeCodesOf(r.mFormat))
                if (std::find(codes.begin(), codes.end(), code) == codes.end())
                    codes.push_back(code);
        if (data != nullptr) {
            UInt32 room = *ioSize;
            // As for the readable types, the size reported below covers all codes, not just those
            // that fitted.
            StoreTypes(codes, &room, data);
        }
        *ioSize = UInt32(codes.size() * 4);
        return 0;
    }
    case kAudioFileGlobalInfo_TypesForExtension:
    case kAudioFileGlobalInfo_TypesForUTI:
    case kAudioFileGlobalInfo_TypesForMIMEType:
        return StringArrayQuery(property, specifierSize, specifier, ioSize, data);
    case kAudioFileGlobalInfo_TypesForFileTypeCode: {
        UInt32 code;
        if (!ReadType(specifierSize, specifier, code))
            return kAudioFileBadPropertySizeError;
        AddDeferredFormats();
        // Collects the file types whose format lists the code, again in ascending order. Unlike
        // the two list answers above, a short buffer here brings back the size of what was stored:
        // three types with room for 8 bytes report 8.
        std::vector<UInt32> types;
        for (const Record& r : *Sorted()) {
            std::vector<UInt32> codes = FileTypeCodesOf(r.mFormat);
            if (std::find(codes.begin(), codes.end(), code) != codes.end())
                types.push_back(r.mFileType);
        }
        if (data == nullptr) {
            *ioSize = UInt32(types.size() * 4);
            return 0;
        }
        StoreTypes(types, ioSize, data);
        return 0;
    }
    default:
        // Not a global-info property: say so rather than report success
        // without an answer.
        return kAudioFileUnsupportedPropertyError;
    }
}

// ---------------------------------------------------------------------------
// The process-wide registry

AudioFileFormatRegistry& GetAudioFileFormatRegistry()
{
    static std::atomic<AudioFileFormatRegistry*> sRegistry{nullptr};
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // fully built registry.
    AudioFileFormatRegistry* registry = sRegistry.load(std::memory_order_acquire);
    if (registry != nullptr)
        return *registry;
    OvMutexLocker locker(GetAudioFileGuard());
    // Looked at again because another thread may have created the registry while this one waited.
    // Relaxed is enough, since the store happens under the same guard.
    registry = sRegistry.load(std::memory_order_relaxed);
    if (registry == nullptr) {
        registry = new AudioFileFormatRegistry(); // lives until the process ends
        registry->AddBuiltInFormats();
        // Published only after the built-in formats are in; storing it earlier would let the
        // unlocked path above return a registry still being filled.
        sRegistry.store(registry, std::memory_order_release);
    }
    return *registry;
}
