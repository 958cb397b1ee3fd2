// Reference counting, identity and description of every object; booleans,
// numbers and data.
#include "PlInternal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pellan {

void Object::Retain() const {
  if (!mImmortal) mRefs.fetch_add(1, std::memory_order_relaxed);
}

void Object::Release() const {
  if (mImmortal) return;
  if (mRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

long Object::RetainCount() const {
  return mImmortal ? std::numeric_limits<long>::max() : mRefs.load(std::memory_order_relaxed);
}

void Object::Describe(std::string& out, int, bool) const {
  static const char* const kNames[kKindCount] = {"", "PlString", "PlNumber", "PlBoolean", "PlData", "PlArray",
                                                  "PlDictionary", "PlSet", "PlURL", "PlBundle", "PlRunLoop",
                                                  "PlRunLoopSource", "PlDate", "PlCalendar"};
  char text[64];
  std::snprintf(text, sizeof text, "<%s %p>", Kind() < kKindCount ? kNames[Kind()] : "PlObject",
                static_cast<const void*>(this));
  out += text;
}

void AppendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 4, ' '); }

void DescribeValue(std::string& out, const void* value, PlCopyDescriptionCallBack describe, int depth) {
  if (describe) {
    PlStringRef text = describe(value);
    out += ToUTF8(text);
    PlRelease(text);
  } else if (!value) {
    out += "(null)";
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "%p", value);
    out += text;
  }
  (void)depth;
}

PlHashCode HashBytes(const void* bytes, size_t length, PlHashCode seed) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  PlHashCode h = seed;
  for (size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// ---- numbers ----

namespace {

PlNumberType Canonical(PlNumberType type) {
  switch (type) {
    case kPlNumberCharType: return kPlNumberSInt8Type;
    case kPlNumberShortType: return kPlNumberSInt16Type;
    case kPlNumberIntType: return sizeof(int) == 4 ? kPlNumberSInt32Type : kPlNumberSInt64Type;
    case kPlNumberLongType:
    case kPlNumberIndexType: return sizeof(long) == 4 ? kPlNumberSInt32Type : kPlNumberSInt64Type;
    case kPlNumberLongLongType: return kPlNumberSInt64Type;
    case kPlNumberFloatType: return kPlNumberFloat32Type;
    case kPlNumberDoubleType: return kPlNumberFloat64Type;
    default: return type;
  }
}

// A C caller may pass any integer as a number type; it is checked here, so
// clang's check of enumeration values is off where the value arrives.
#if defined(__clang__)
#define PL_TAKES_ANY_ENUM_VALUE __attribute__((no_sanitize("enum")))
#else
#define PL_TAKES_ANY_ENUM_VALUE
#endif

PL_TAKES_ANY_ENUM_VALUE bool IsValidType(PlNumberType type) { return type >= kPlNumberSInt8Type && type <= kPlNumberMaxType; }

// The value as an exact integer when it is one.
bool IntegralValue(const Number& n, int64_t& out) {
  if (!n.mIsFloat) {
    out = n.mInt;
    return true;
  }
  double d = n.mFloat;
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) return false;
  out = static_cast<int64_t>(d);
  return true;
}

template <class T>
bool StoreInteger(const Number& n, void* value) {
  constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
  T result;
  bool exact;
  if (n.mIsFloat) {
    double d = n.mFloat;
    if (std::isnan(d)) {
      result = 0;
      exact = false;
    } else if (d <= kMin) {
      result = std::numeric_limits<T>::min();
      exact = d == kMin;
    } else if (d >= kMax) {
      // kMax may round up (2^63 for 64-bit): only a value below it is exact.
      result = std::numeric_limits<T>::max();
      exact = static_cast<double>(result) == d && d < 9223372036854775808.0;
    } else {
      result = static_cast<T>(std::trunc(d));
      exact = static_cast<double>(result) == d;
    }
  } else {
    int64_t v = n.mInt;
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) {
      result = std::numeric_limits<T>::min();
      exact = false;
    } else if (v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      result = std::numeric_limits<T>::max();
      exact = false;
    } else {
      result = static_cast<T>(v);
      exact = true;
    }
  }
  std::memcpy(value, &result, sizeof result);
  return exact;
}

template <class T>
bool StoreFloat(const Number& n, void* value) {
  T result;
  bool exact;
  if (n.mIsFloat) {
    result = static_cast<T>(n.mFloat);
    exact = std::isnan(n.mFloat) || static_cast<double>(result) == n.mFloat;
  } else {
    result = static_cast<T>(n.mInt);
    // Compare without converting the float back to an integer out of range.
    long double back = static_cast<long double>(result);
    exact = back == static_cast<long double>(n.mInt);
  }
  std::memcpy(value, &result, sizeof result);
  return exact;
}

void AppendShortestDouble(std::string& out, double d, bool isFloat32) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "+inf";
    return;
  }
  char text[40];
  for (int precision = isFloat32 ? 6 : 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, d);
    double back = std::strtod(text, nullptr);
    if (isFloat32 ? static_cast<float>(back) == static_cast<float>(d) : back == d) break;
  }
  out += text;
}

}  // namespace

bool Number::Equal(const Object& other) const {
  const auto& o = static_cast<const Number&>(other);
  if (!mIsFloat && !o.mIsFloat) return mInt == o.mInt;
  if (mIsFloat && o.mIsFloat) return mFloat == o.mFloat || (std::isnan(mFloat) && std::isnan(o.mFloat));
  int64_t a, b;
  return IntegralValue(*this, a) && IntegralValue(o, b) && a == b;
}

PlHashCode Number::Hash() const {
  int64_t i;
  if (IntegralValue(*this, i)) return HashBytes(&i, sizeof i);
  double d = std::isnan(mFloat) ? std::numeric_limits<double>::quiet_NaN() : mFloat;
  return HashBytes(&d, sizeof d);
}

void Number::Describe(std::string& out, int, bool) const {
  if (mIsFloat) {
    AppendShortestDouble(out, mFloat, mType == kPlNumberFloat32Type);
  } else {
    out += std::to_string(mInt);
  }
}

// ---- data ----

void Data::Describe(std::string& out, int, bool) const {
  static const char kHex[] = "0123456789abcdef";
  out += '<';
  for (size_t i = 0; i < mBytes.size(); ++i) {
    if (i && i % 4 == 0) out += ' ';
    out += kHex[mBytes[i] >> 4];
    out += kHex[mBytes[i] & 15];
  }
  out += '>';
}

namespace {
const Boolean sTrue(true);
const Boolean sFalse(false);

bool ValidRange(PlIndex size, PlRange range) {
  return range.location >= 0 && range.length >= 0 && range.location <= size && range.length <= size - range.location;
}
}  // namespace

}  // namespace pellan

using namespace pellan;

extern "C" {

PlTypeRef PlRetain(PlTypeRef object) {
  if (object) AsObject(object)->Retain();
  return object;
}

void PlRelease(PlTypeRef object) {
  if (object) AsObject(object)->Release();
}

PlIndex PlGetRetainCount(PlTypeRef object) { return object ? AsObject(object)->RetainCount() : 0; }

PlTypeID PlGetTypeID(PlTypeRef object) { return object ? AsObject(object)->Kind() : 0; }

bool PlEqual(PlTypeRef a, PlTypeRef b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const Object* oa = AsObject(a);
  const Object* ob = AsObject(b);
  return oa->Kind() == ob->Kind() && oa->Equal(*ob);
}

PlHashCode PlHash(PlTypeRef object) { return object ? AsObject(object)->Hash() : 0; }

PlStringRef PlCopyDescription(PlTypeRef object) {
  std::string text;
  if (object) {
    AsObject(object)->Describe(text, 0, false);
  } else {
    text = "(null)";
  }
  return NewString(FromUTF8Lenient(text.data(), text.size()));
}

char* PlTypeToCString(PlTypeRef object) {
  std::string text;
  if (object) {
    AsObject(object)->Describe(text, 0, false);
  } else {
    text = "(null)";
  }
  char* result = static_cast<char*>(std::malloc(text.size() + 1));
  if (result) std::memcpy(result, text.c_str(), text.size() + 1);
  return result;
}

PlTypeID PlBooleanGetTypeID(void) { return kKindBoolean; }
PlBooleanRef PlBooleanGetConstant(bool value) {
  return reinterpret_cast<PlBooleanRef>(static_cast<const Object*>(value ? &sTrue : &sFalse));
}
bool PlBooleanGetValue(PlBooleanRef boolean) {
  const Boolean* b = As<Boolean>(boolean);
  return b && b->mValue;
}

PlTypeID PlNumberGetTypeID(void) { return kKindNumber; }

PL_TAKES_ANY_ENUM_VALUE PlNumberRef PlNumberCreate(PlAllocatorRef, PlNumberType type, const void* value) {
  if (!value || !IsValidType(type)) return nullptr;
  PlNumberType t = Canonical(type);
  const Object* made = nullptr;
  switch (t) {
    case kPlNumberSInt8Type: { int8_t v; std::memcpy(&v, value, sizeof v); made = new Number(t, int64_t{v}); break; }
    case kPlNumberSInt16Type: { int16_t v; std::memcpy(&v, value, sizeof v); made = new Number(t, int64_t{v}); break; }
    case kPlNumberSInt32Type: { int32_t v; std::memcpy(&v, value, sizeof v); made = new Number(t, int64_t{v}); break; }
    case kPlNumberSInt64Type: { int64_t v; std::memcpy(&v, value, sizeof v); made = new Number(t, v); break; }
    case kPlNumberFloat32Type: { float v; std::memcpy(&v, value, sizeof v); made = new Number(t, double{v}); break; }
    case kPlNumberFloat64Type: { double v; std::memcpy(&v, value, sizeof v); made = new Number(t, v); break; }
    default: return nullptr;
  }
  return reinterpret_cast<PlNumberRef>(made);
}

PlNumberType PlNumberGetType(PlNumberRef number) {
  const Number* n = As<Number>(number);
  return n ? n->mType : static_cast<PlNumberType>(0);
}

PlIndex PlNumberGetByteSize(PlNumberRef number) {
  switch (PlNumberGetType(number)) {
    case kPlNumberSInt8Type: return 1;
    case kPlNumberSInt16Type: return 2;
    case kPlNumberSInt32Type:
    case kPlNumberFloat32Type: return 4;
    case kPlNumberSInt64Type:
    case kPlNumberFloat64Type: return 8;
    default: return 0;
  }
}

bool PlNumberIsFloatType(PlNumberRef number) {
  const Number* n = As<Number>(number);
  return n && n->mIsFloat;
}

PL_TAKES_ANY_ENUM_VALUE bool PlNumberGetValue(PlNumberRef number, PlNumberType type, void* value) {
  const Number* n = As<Number>(number);
  if (!n || !value || !IsValidType(type)) return false;
  switch (Canonical(type)) {
    case kPlNumberSInt8Type: return StoreInteger<int8_t>(*n, value);
    case kPlNumberSInt16Type: return StoreInteger<int16_t>(*n, value);
    case kPlNumberSInt32Type: return StoreInteger<int32_t>(*n, value);
    case kPlNumberSInt64Type: return StoreInteger<int64_t>(*n, value);
    case kPlNumberFloat32Type: return StoreFloat<float>(*n, value);
    case kPlNumberFloat64Type: return StoreFloat<double>(*n, value);
    default: return false;
  }
}

PlComparisonResult PlNumberCompare(PlNumberRef a, PlNumberRef b, void*) {
  const Number* na = As<Number>(a);
  const Number* nb = As<Number>(b);
  if (!na || !nb) return na ? kPlCompareGreaterThan : (nb ? kPlCompareLessThan : kPlCompareEqualTo);
  if (!na->mIsFloat && !nb->mIsFloat)
    return na->mInt < nb->mInt ? kPlCompareLessThan : na->mInt > nb->mInt ? kPlCompareGreaterThan : kPlCompareEqualTo;
  long double x = na->mIsFloat ? na->mFloat : static_cast<long double>(na->mInt);
  long double y = nb->mIsFloat ? nb->mFloat : static_cast<long double>(nb->mInt);
  // NaN orders below every other value and equal to itself.
  bool xn = std::isnan(x), yn = std::isnan(y);
  if (xn || yn) return xn && yn ? kPlCompareEqualTo : xn ? kPlCompareLessThan : kPlCompareGreaterThan;
  return x < y ? kPlCompareLessThan : x > y ? kPlCompareGreaterThan : kPlCompareEqualTo;
}

PlTypeID PlDataGetTypeID(void) { return kKindData; }

PlDataRef PlDataCreate(PlAllocatorRef, const uint8_t* bytes, PlIndex length) {
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return reinterpret_cast<PlDataRef>(
      static_cast<const Object*>(new Data(std::vector<uint8_t>(bytes, bytes + length), false)));
}

PlDataRef PlDataCreateCopy(PlAllocatorRef, PlDataRef data) {
  const Data* d = As<Data>(data);
  if (!d) return nullptr;
  return reinterpret_cast<PlDataRef>(static_cast<const Object*>(new Data(d->mBytes, false)));
}

PlMutableDataRef PlDataCreateMutable(PlAllocatorRef, PlIndex capacity) {
  auto* d = new Data({}, true);
  if (capacity > 0) d->mBytes.reserve(static_cast<size_t>(capacity));
  return reinterpret_cast<PlMutableDataRef>(static_cast<Object*>(d));
}

PlMutableDataRef PlDataCreateMutableCopy(PlAllocatorRef, PlIndex capacity, PlDataRef data) {
  const Data* src = As<Data>(data);
  if (!src) return nullptr;
  auto* d = new Data(src->mBytes, true);
  if (capacity > 0 && static_cast<size_t>(capacity) > d->mBytes.size()) d->mBytes.reserve(static_cast<size_t>(capacity));
  return reinterpret_cast<PlMutableDataRef>(static_cast<Object*>(d));
}

PlIndex PlDataGetLength(PlDataRef data) {
  const Data* d = As<Data>(data);
  return d ? static_cast<PlIndex>(d->mBytes.size()) : 0;
}

const uint8_t* PlDataGetBytePtr(PlDataRef data) {
  static const uint8_t kNoBytes[1] = {0};
  const Data* d = As<Data>(data);
  if (!d) return nullptr;
  return d->mBytes.empty() ? kNoBytes : d->mBytes.data();
}

uint8_t* PlDataGetMutableBytePtr(PlMutableDataRef data) {
  static uint8_t sNoBytes[1];
  Data* d = AsMutable<Data>(data);
  if (!d || !d->mMutable) return nullptr;
  return d->mBytes.empty() ? sNoBytes : d->mBytes.data();
}

void PlDataGetBytes(PlDataRef data, PlRange range, uint8_t* buffer) {
  const Data* d = As<Data>(data);
  if (!d || !buffer || !ValidRange(static_cast<PlIndex>(d->mBytes.size()), range) || range.length == 0) return;
  std::memcpy(buffer, d->mBytes.data() + range.location, static_cast<size_t>(range.length));
}

void PlDataSetLength(PlMutableDataRef data, PlIndex length) {
  Data* d = AsMutable<Data>(data);
  if (d && d->mMutable && length >= 0) d->mBytes.resize(static_cast<size_t>(length), 0);
}

void PlDataIncreaseLength(PlMutableDataRef data, PlIndex extraLength) {
  Data* d = AsMutable<Data>(data);
  if (d && d->mMutable && extraLength >= 0) d->mBytes.resize(d->mBytes.size() + static_cast<size_t>(extraLength), 0);
}

void PlDataAppendBytes(PlMutableDataRef data, const uint8_t* bytes, PlIndex length) {
  Data* d = AsMutable<Data>(data);
  if (d && d->mMutable && bytes && length > 0) d->mBytes.insert(d->mBytes.end(), bytes, bytes + length);
}

void PlDataReplaceBytes(PlMutableDataRef data, PlRange range, const uint8_t* newBytes, PlIndex newLength) {
  Data* d = AsMutable<Data>(data);
  if (!d || !d->mMutable || newLength < 0 || (newLength > 0 && !newBytes) ||
      !ValidRange(static_cast<PlIndex>(d->mBytes.size()), range))
    return;
  // The new bytes may lie inside the data itself: copy them first.
  std::vector<uint8_t> replacement(newBytes, newBytes + newLength);
  auto first = d->mBytes.begin() + range.location;
  d->mBytes.erase(first, first + range.length);
  d->mBytes.insert(d->mBytes.begin() + range.location, replacement.begin(), replacement.end());
}

void PlDataDeleteBytes(PlMutableDataRef data, PlRange range) { PlDataReplaceBytes(data, range, nullptr, 0); }

}  // extern "C"
