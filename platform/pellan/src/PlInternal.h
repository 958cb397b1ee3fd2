// Internal object model of Pellan: every reference points at an Object.
#pragma once

#include <Pellan/Pellan.h>

#include <atomic>
#include <string>
#include <vector>

namespace pellan {

enum TypeKind : PlTypeID {
  kKindString = 1,
  kKindNumber,
  kKindBoolean,
  kKindData,
  kKindArray,
  kKindDictionary,
  kKindSet,
  kKindURL,
  kKindBundle,
  kKindRunLoop,
  kKindRunLoopSource,
  kKindDate,
  kKindCalendar,
  kKindCount
};

class Object {
public:
  explicit constexpr Object(PlTypeID kind, bool immortal = false) : mKind(kind), mImmortal(immortal) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Called only with another object of the same kind.
  virtual bool Equal(const Object& other) const { return this == &other; }
  virtual PlHashCode Hash() const { return static_cast<PlHashCode>(reinterpret_cast<uintptr_t>(this) >> 4); }
  // Appends the text "%@" prints. Nested marks an element of a container
  // (strings are then quoted when needed); depth is the container depth.
  virtual void Describe(std::string& out, int depth, bool nested) const;

  PlTypeID Kind() const { return mKind; }
  void Retain() const;
  void Release() const;
  long RetainCount() const;

private:
  const PlTypeID mKind;
  const bool mImmortal;
  mutable std::atomic<long> mRefs{1};
};

inline const Object* AsObject(PlTypeRef ref) { return static_cast<const Object*>(ref); }
inline bool IsKind(PlTypeRef ref, PlTypeID kind) { return ref && AsObject(ref)->Kind() == kind; }

// Checked downcasts: null unless the reference is of the class's kind.
template <class T>
const T* As(PlTypeRef ref) {
  return IsKind(ref, T::kKind) ? static_cast<const T*>(AsObject(ref)) : nullptr;
}
template <class T>
T* AsMutable(PlTypeRef ref) {
  const T* t = As<T>(ref);
  return const_cast<T*>(t);
}

// Description helpers shared by the containers.
void AppendIndent(std::string& out, int depth);
void DescribeValue(std::string& out, const void* value, PlCopyDescriptionCallBack describe, int depth);
PlHashCode HashBytes(const void* bytes, size_t length, PlHashCode seed = 14695981039346656037ull);

// ---- strings ----
class String final : public Object {
public:
  static constexpr PlTypeID kKind = kKindString;
  explicit String(std::u16string text, bool immortal = false) : Object(kKind, immortal), mText(std::move(text)) {}
  bool Equal(const Object& other) const override { return mText == static_cast<const String&>(other).mText; }
  PlHashCode Hash() const override;
  void Describe(std::string& out, int depth, bool nested) const override;
  const std::u16string mText;
};

std::string ToUTF8(const std::u16string& text);
std::string ToUTF8(PlStringRef string);  // empty for null
// Decodes UTF-8 (strictly); false for malformed input.
bool FromUTF8(const char* bytes, size_t length, std::u16string& out);
// Decodes UTF-8, taking bytes of a malformed sequence as Latin-1.
std::u16string FromUTF8Lenient(const char* bytes, size_t length);
PlStringRef NewString(std::u16string text);
std::string FormatToUTF8(const std::string& format, va_list arguments);

// ---- numbers and booleans ----
class Number final : public Object {
public:
  static constexpr PlTypeID kKind = kKindNumber;
  Number(PlNumberType type, int64_t value) : Object(kKind), mType(type), mIsFloat(false), mInt(value), mFloat(0) {}
  Number(PlNumberType type, double value) : Object(kKind), mType(type), mIsFloat(true), mInt(0), mFloat(value) {}
  bool Equal(const Object& other) const override;
  PlHashCode Hash() const override;
  void Describe(std::string& out, int depth, bool nested) const override;
  const PlNumberType mType;  // one of the fixed-size types
  const bool mIsFloat;
  const int64_t mInt;
  const double mFloat;
};

class Boolean final : public Object {
public:
  static constexpr PlTypeID kKind = kKindBoolean;
  explicit constexpr Boolean(bool value) : Object(kKind, true), mValue(value) {}
  PlHashCode Hash() const override { return mValue ? 1 : 0; }
  void Describe(std::string& out, int, bool) const override { out += mValue ? "true" : "false"; }
  const bool mValue;
};

// ---- data ----
class Data final : public Object {
public:
  static constexpr PlTypeID kKind = kKindData;
  Data(std::vector<uint8_t> bytes, bool isMutable) : Object(kKind), mBytes(std::move(bytes)), mMutable(isMutable) {}
  bool Equal(const Object& other) const override { return mBytes == static_cast<const Data&>(other).mBytes; }
  PlHashCode Hash() const override { return HashBytes(mBytes.data(), mBytes.size()); }
  void Describe(std::string& out, int depth, bool nested) const override;
  std::vector<uint8_t> mBytes;
  const bool mMutable;
};

}  // namespace pellan
