#include "Utility/OvPlValues.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The string as UTF-8 text; false for a value that is no string.
bool StringText(PlTypeRef value, std::string& text)
{
    if (value == nullptr || PlGetTypeID(value) != PlStringGetTypeID())
        return false;
    auto string = static_cast<PlStringRef>(value);
    PlIndex length = PlStringGetLength(string);
    PlIndex used = 0;
    PlStringGetBytes(string, PlRangeMake(0, length), kPlStringEncodingUTF8, '?', false, nullptr, 0, &used);
    text.assign(static_cast<size_t>(used), '\0');
    PlStringGetBytes(string, PlRangeMake(0, length), kPlStringEncodingUTF8, '?', false,
                     reinterpret_cast<uint8_t*>(&text[0]), used, &used);
    return true;
}

bool IsNumber(PlTypeRef value)
{
    return value != nullptr && PlGetTypeID(value) == PlNumberGetTypeID();
}

} // namespace

// ---- OvPlDictionary ----

OvPlDictionary::OvPlDictionary()
    : mDictionary(PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                            &kPlTypeDictionaryValueCallBacks)),
      mReleaseOnDestroy(true), mMutable(true)
{
}

OvPlDictionary::OvPlDictionary(PlDictionaryRef dictionary, bool releaseOnDestroy)
    : mDictionary(dictionary), mReleaseOnDestroy(releaseOnDestroy), mMutable(false)
{
}

OvPlDictionary::OvPlDictionary(PlMutableDictionaryRef dictionary, bool releaseOnDestroy, bool isMutable)
    : mDictionary(dictionary), mReleaseOnDestroy(releaseOnDestroy), mMutable(isMutable)
{
}

OvPlDictionary::OvPlDictionary(const OvPlDictionary& other)
    : mDictionary(other.mDictionary), mReleaseOnDestroy(other.mReleaseOnDestroy), mMutable(other.mMutable)
{
    if (mReleaseOnDestroy)
        PlRetain(mDictionary);
}

OvPlDictionary& OvPlDictionary::operator=(const OvPlDictionary& other)
{
    if (this != &other) {
        if (other.mReleaseOnDestroy)
            PlRetain(other.mDictionary);
        Set(other.mDictionary, other.mReleaseOnDestroy, other.mMutable);
    }
    return *this;
}

OvPlDictionary::~OvPlDictionary()
{
    if (mReleaseOnDestroy)
        PlRelease(mDictionary);
}

void OvPlDictionary::Set(PlDictionaryRef dictionary, bool releaseOnDestroy, bool isMutable)
{
    if (mReleaseOnDestroy)
        PlRelease(mDictionary);
    mDictionary = dictionary;
    mReleaseOnDestroy = releaseOnDestroy;
    mMutable = isMutable;
}

const void* OvPlDictionary::Lookup(PlStringRef key) const
{
    const void* value = nullptr;
    if (mDictionary == nullptr || key == nullptr || !PlDictionaryGetValueIfPresent(mDictionary, key, &value))
        return nullptr;
    return value;
}

bool OvPlDictionary::AddValue(PlStringRef key, PlTypeRef value)
{
    if (!CanChange() || value == nullptr || key == nullptr)
        return false;
    PlDictionarySetValue(const_cast<PlMutableDictionaryRef>(mDictionary), key, value);
    return true;
}

bool OvPlDictionary::AddCString(PlStringRef key, const char* text)
{
    if (text == nullptr || !CanChange())
        return false;
    PlStringRef string = PlStringCreateWithCString(kPlAllocatorDefault, text, kPlStringEncodingASCII);
    if (string == nullptr)
        return false;
    bool added = AddValue(key, string);
    PlRelease(string);
    return added;
}

bool OvPlDictionary::AddUInt32(PlStringRef key, uint32_t value)
{
    if (!CanChange())
        return false;
    auto bits = static_cast<int32_t>(value);
    PlNumberRef number = PlNumberCreate(kPlAllocatorDefault, kPlNumberSInt32Type, &bits);
    bool added = AddValue(key, number);
    PlRelease(number);
    return added;
}

bool OvPlDictionary::AddFloat32(PlStringRef key, float value)
{
    if (!CanChange())
        return false;
    PlNumberRef number = PlNumberCreate(kPlAllocatorDefault, kPlNumberFloat32Type, &value);
    bool added = AddValue(key, number);
    PlRelease(number);
    return added;
}

bool OvPlDictionary::AddFloat64(PlStringRef key, double value)
{
    if (!CanChange())
        return false;
    PlNumberRef number = PlNumberCreate(kPlAllocatorDefault, kPlNumberFloat64Type, &value);
    bool added = AddValue(key, number);
    PlRelease(number);
    return added;
}

bool OvPlDictionary::GetUInt32(PlStringRef key, uint32_t& value) const
{
    const void* found = Lookup(key);
    if (!IsNumber(found))
        return false;
    int32_t n = 0;
    PlNumberGetValue(static_cast<PlNumberRef>(found), kPlNumberSInt32Type, &n);
    value = static_cast<uint32_t>(n);
    return true;
}

bool OvPlDictionary::GetFloat32(PlStringRef key, float& value) const
{
    const void* found = Lookup(key);
    if (!IsNumber(found))
        return false;
    PlNumberGetValue(static_cast<PlNumberRef>(found), kPlNumberFloat32Type, &value);
    return true;
}

bool OvPlDictionary::GetUInt32FromString(PlStringRef key, uint32_t& value) const
{
    std::string text;
    if (!StringText(Lookup(key), text))
        return false;
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    if (*p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false; // no digits (a minus sign has no unsigned value)
    errno = 0;
    unsigned long long n = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || n > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(n);
    return true;
}

bool OvPlDictionary::GetFloat32FromString(PlStringRef key, float& value) const
{
    std::string text;
    if (!StringText(Lookup(key), text))
        return false;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return false;
    value = static_cast<float>(d);
    return true;
}

bool OvPlDictionary::GetString(PlStringRef key, PlStringRef& value) const
{
    const void* found = Lookup(key);
    if (found == nullptr || PlGetTypeID(found) != PlStringGetTypeID())
        return false;
    value = static_cast<PlStringRef>(found);
    return true;
}

bool OvPlDictionary::GetArray(PlStringRef key, PlArrayRef& value) const
{
    const void* found = Lookup(key);
    if (found == nullptr || PlGetTypeID(found) != PlArrayGetTypeID())
        return false;
    value = static_cast<PlArrayRef>(found);
    return true;
}

bool OvPlDictionary::GetDictionary(PlStringRef key, PlDictionaryRef& value) const
{
    const void* found = Lookup(key);
    if (found == nullptr || PlGetTypeID(found) != PlDictionaryGetTypeID())
        return false;
    value = static_cast<PlDictionaryRef>(found);
    return true;
}

bool OvPlDictionary::GetArray(PlStringRef key, OvPlArray& value) const
{
    PlArrayRef array = nullptr;
    if (!GetArray(key, array))
        return false;
    value.Set(array, false, false);
    return true;
}

bool OvPlDictionary::GetDictionary(PlStringRef key, OvPlDictionary& value) const
{
    PlDictionaryRef dictionary = nullptr;
    if (!GetDictionary(key, dictionary))
        return false;
    value.Set(dictionary, false, false);
    return true;
}

void OvPlDictionary::GetOvPlDictionary(PlStringRef key, OvPlDictionary& wrapper) const
{
    bool releases = wrapper.mReleaseOnDestroy;
    wrapper.Set(nullptr, releases, false);
    PlDictionaryRef found = nullptr;
    if (!GetDictionary(key, found))
        return;
    if (releases)
        PlRetain(found);
    wrapper.mDictionary = found;
}

void OvPlDictionary::GetOvPlArray(PlStringRef key, OvPlArray& wrapper) const
{
    bool releases = wrapper.ReleasesOnDestroy();
    wrapper.Set(nullptr, releases, false);
    PlArrayRef found = nullptr;
    if (!GetArray(key, found))
        return;
    if (releases)
        PlRetain(found);
    wrapper.Set(found, releases, false);
}

bool OvPlDictionary::HasKey(PlStringRef key) const
{
    return mDictionary != nullptr && key != nullptr && PlDictionaryContainsKey(mDictionary, key);
}

uint32_t OvPlDictionary::Size() const
{
    return mDictionary ? static_cast<uint32_t>(PlDictionaryGetCount(mDictionary)) : 0;
}

void OvPlDictionary::GetKeys(const void** keys) const
{
    if (mDictionary != nullptr && keys != nullptr)
        PlDictionaryGetKeysAndValues(mDictionary, keys, nullptr);
}

void OvPlDictionary::GetKeysAndValues(const void** keys, const void** values) const
{
    if (mDictionary != nullptr)
        PlDictionaryGetKeysAndValues(mDictionary, keys, values);
}

// ---- OvPlArray ----

OvPlArray::OvPlArray()
    : mArray(PlArrayCreateMutable(kPlAllocatorDefault, 0, &kPlTypeArrayCallBacks)), mReleaseOnDestroy(true),
      mMutable(true)
{
}

OvPlArray::OvPlArray(PlArrayRef array, bool releaseOnDestroy)
    : mArray(array), mReleaseOnDestroy(releaseOnDestroy), mMutable(false)
{
}

OvPlArray::OvPlArray(PlMutableArrayRef array, bool releaseOnDestroy, bool isMutable)
    : mArray(array), mReleaseOnDestroy(releaseOnDestroy), mMutable(isMutable)
{
}

OvPlArray::OvPlArray(const OvPlArray& other)
    : mArray(other.mArray), mReleaseOnDestroy(other.mReleaseOnDestroy), mMutable(other.mMutable)
{
    if (mReleaseOnDestroy)
        PlRetain(mArray);
}

OvPlArray& OvPlArray::operator=(const OvPlArray& other)
{
    if (this != &other) {
        if (other.mReleaseOnDestroy)
            PlRetain(other.mArray);
        Set(other.mArray, other.mReleaseOnDestroy, other.mMutable);
    }
    return *this;
}

OvPlArray::~OvPlArray()
{
    if (mReleaseOnDestroy)
        PlRelease(mArray);
}

void OvPlArray::Set(PlArrayRef array, bool releaseOnDestroy, bool isMutable)
{
    if (mReleaseOnDestroy)
        PlRelease(mArray);
    mArray = array;
    mReleaseOnDestroy = releaseOnDestroy;
    mMutable = isMutable;
}

uint32_t OvPlArray::Size() const
{
    return mArray ? static_cast<uint32_t>(PlArrayGetCount(mArray)) : 0;
}

bool OvPlArray::AppendValue(PlTypeRef value)
{
    if (!mMutable || mArray == nullptr || value == nullptr)
        return false;
    PlArrayAppendValue(const_cast<PlMutableArrayRef>(mArray), value);
    return true;
}

bool OvPlArray::AppendUInt32(uint32_t value)
{
    if (!mMutable || mArray == nullptr)
        return false;
    auto bits = static_cast<int32_t>(value);
    PlNumberRef number = PlNumberCreate(kPlAllocatorDefault, kPlNumberSInt32Type, &bits);
    bool added = AppendValue(number);
    PlRelease(number);
    return added;
}

bool OvPlArray::GetDictionary(uint32_t index, PlDictionaryRef& value) const
{
    if (mArray == nullptr || index >= static_cast<uint64_t>(PlArrayGetCount(mArray)))
        return false;
    const void* element = PlArrayGetValueAtIndex(mArray, static_cast<PlIndex>(index));
    if (element == nullptr || PlGetTypeID(element) != PlDictionaryGetTypeID())
        return false;
    value = static_cast<PlDictionaryRef>(element);
    return true;
}

bool OvPlArray::GetDictionary(uint32_t index, OvPlDictionary& value) const
{
    PlDictionaryRef dictionary = nullptr;
    if (!GetDictionary(index, dictionary))
        return false;
    value.Set(dictionary, false, false);
    return true;
}

// ---- OvPlString ----

void OvPlString::GetCString(PlStringRef string, char* buffer, uint32_t& size, PlStringEncoding encoding)
{
    if (size == 0 || buffer == nullptr)
        return;
    PlIndex used = 0;
    if (string != nullptr)
        PlStringGetBytes(string, PlRangeMake(0, PlStringGetLength(string)), encoding, 0, false,
                         reinterpret_cast<uint8_t*>(buffer), static_cast<PlIndex>(size) - 1, &used);
    buffer[used] = '\0';
    size = static_cast<uint32_t>(used) + 1;
}

uint32_t OvPlString::GetByteLength(PlStringRef string, PlStringEncoding encoding)
{
    if (string == nullptr)
        return 0;
    PlIndex used = 0;
    PlStringGetBytes(string, PlRangeMake(0, PlStringGetLength(string)), encoding, 0, false, nullptr, 0, &used);
    return static_cast<uint32_t>(used);
}
