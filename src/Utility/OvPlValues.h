// Typed wrappers over Pellan dictionaries, arrays and strings, through which
// property dictionaries and settings are read and written. None of them
// throws: absence and the wrong type are answered with false.
#pragma once

#include <Pellan/Pellan.h>

#include <cstdint>

class OvPlArray;

// Holds one dictionary reference (may be null) with two flags: release the
// dictionary when the wrapper goes, and whether the setters may change it.
class OvPlDictionary {
public:
    // A new, empty, mutable dictionary that the wrapper owns.
    OvPlDictionary();
    // An existing dictionary; read-only.
    OvPlDictionary(PlDictionaryRef dictionary, bool releaseOnDestroy);
    // An existing mutable dictionary.
    OvPlDictionary(PlMutableDictionaryRef dictionary, bool releaseOnDestroy, bool isMutable);
    OvPlDictionary(const OvPlDictionary& other);
    OvPlDictionary& operator=(const OvPlDictionary& other);
    ~OvPlDictionary();

    PlDictionaryRef GetDictionary() const { return mDictionary; }
    PlMutableDictionaryRef GetMutableDictionary() const
    {
        return mMutable ? const_cast<PlMutableDictionaryRef>(mDictionary) : nullptr;
    }
    bool IsMutable() const { return mMutable; }
    bool ReleasesOnDestroy() const { return mReleaseOnDestroy; }
    // Replaces the held dictionary (the old one is released when owned).
    void Set(PlDictionaryRef dictionary, bool releaseOnDestroy, bool isMutable);

    bool AddValue(PlStringRef key, PlTypeRef value);
    bool AddCString(PlStringRef key, const char* text);
    bool AddUInt32(PlStringRef key, uint32_t value);
    bool AddFloat32(PlStringRef key, float value);
    bool AddFloat64(PlStringRef key, double value);

    bool GetUInt32(PlStringRef key, uint32_t& value) const;
    bool GetFloat32(PlStringRef key, float& value) const;
    bool GetUInt32FromString(PlStringRef key, uint32_t& value) const;
    bool GetFloat32FromString(PlStringRef key, float& value) const;
    bool GetString(PlStringRef key, PlStringRef& value) const;
    bool GetArray(PlStringRef key, PlArrayRef& value) const;
    bool GetDictionary(PlStringRef key, PlDictionaryRef& value) const;
    // Read-only wrappers (not owning) of what the key holds.
    bool GetArray(PlStringRef key, OvPlArray& value) const;
    bool GetDictionary(PlStringRef key, OvPlDictionary& value) const;

    void GetOvPlDictionary(PlStringRef key, OvPlDictionary& wrapper) const;
    void GetOvPlArray(PlStringRef key, OvPlArray& wrapper) const;

    bool HasKey(PlStringRef key) const;
    uint32_t Size() const;
    // The caller's arrays hold Size() entries.
    void GetKeys(const void** keys) const;
    void GetKeysAndValues(const void** keys, const void** values) const;

private:
    const void* Lookup(PlStringRef key) const;
    bool CanChange() const { return mMutable && mDictionary != nullptr; }

    PlDictionaryRef mDictionary;
    bool mReleaseOnDestroy;
    bool mMutable;
};

// The same holder over an array.
class OvPlArray {
public:
    // A new, empty, mutable array that the wrapper owns.
    OvPlArray();
    OvPlArray(PlArrayRef array, bool releaseOnDestroy);
    OvPlArray(PlMutableArrayRef array, bool releaseOnDestroy, bool isMutable);
    OvPlArray(const OvPlArray& other);
    OvPlArray& operator=(const OvPlArray& other);
    ~OvPlArray();

    PlArrayRef GetArray() const { return mArray; }
    PlMutableArrayRef GetMutableArray() const { return mMutable ? const_cast<PlMutableArrayRef>(mArray) : nullptr; }
    bool IsMutable() const { return mMutable; }
    bool ReleasesOnDestroy() const { return mReleaseOnDestroy; }
    void Set(PlArrayRef array, bool releaseOnDestroy, bool isMutable);

    uint32_t Size() const;
    bool AppendValue(PlTypeRef value);
    bool AppendUInt32(uint32_t value);
    bool GetDictionary(uint32_t index, PlDictionaryRef& value) const;
    bool GetDictionary(uint32_t index, OvPlDictionary& value) const;

private:
    PlArrayRef mArray;
    bool mReleaseOnDestroy;
    bool mMutable;
};

class OvPlString {
public:
    // Converts at most size - 1 bytes (whole characters, no stand-in for
    // unconvertible ones) and terminates; size becomes the bytes written + 1.
    // A null string gives an empty text; a size of 0 writes nothing.
    static void GetCString(PlStringRef string, char* buffer, uint32_t& size, PlStringEncoding encoding);
    // Bytes of the whole string in the encoding (0 for null).
    static uint32_t GetByteLength(PlStringRef string, PlStringEncoding encoding);
};
