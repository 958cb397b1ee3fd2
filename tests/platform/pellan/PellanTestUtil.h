// Small helpers shared by the Pellan tests.
#pragma once

#include <Pellan/Pellan.h>

#include <string>

// Owns one reference of a Pellan object.
template <class T>
class Owned {
public:
  Owned() = default;
  explicit Owned(T ref) : mRef(ref) {}
  ~Owned() { PlRelease(mRef); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T get() const { return mRef; }
  operator T() const { return mRef; }
  explicit operator bool() const { return mRef != nullptr; }

private:
  T mRef = nullptr;
};

inline std::string Utf8(PlStringRef s) {
  if (!s) return "<null>";
  PlIndex length = PlStringGetLength(s);
  PlIndex size = PlStringGetMaximumSizeForEncoding(length, kPlStringEncodingUTF8) + 1;
  std::string out(static_cast<size_t>(size), '\0');
  if (!PlStringGetCString(s, &out[0], size, kPlStringEncodingUTF8)) return "<unconvertible>";
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

inline PlStringRef Str(const char* utf8) { return PlStringCreateWithCString(nullptr, utf8, kPlStringEncodingUTF8); }

inline PlNumberRef Int32(int32_t v) { return PlNumberCreate(nullptr, kPlNumberSInt32Type, &v); }

inline std::string Describe(PlTypeRef object) {
  Owned<PlStringRef> d(PlCopyDescription(object));
  return Utf8(d);
}
