// Reference counting, numbers, booleans, data and the collections.
#include "PellanTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(PellanObjects, RetainReleaseAndOwnershipByCollections) {
  // Kept as a plain pointer rather than in an owner so that each change of the count below can be
  // followed by hand. The last line gives up this first reference.
  PlStringRef s = Str("value");
  EXPECT_EQ(PlGetRetainCount(s), 1);
  EXPECT_EQ(PlRetain(s), s);
  EXPECT_EQ(PlGetRetainCount(s), 2);
  PlRelease(s);
  {
    Owned<PlMutableArrayRef> array(PlArrayCreateMutable(nullptr, 0, &kPlTypeArrayCallBacks));
    Owned<PlMutableDictionaryRef> dict(
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks));
    PlArrayAppendValue(array, s);
    PlDictionarySetValue(dict, PLSTR("k"), s);
    // One reference from the test, one from the array and one from the dictionary.
    EXPECT_EQ(PlGetRetainCount(s), 3);
    PlDictionarySetValue(dict, PLSTR("k"), PLSTR("other"));  // replacing releases the old value
    EXPECT_EQ(PlGetRetainCount(s), 2);
    Owned<PlArrayRef> copy(PlArrayCreateCopy(nullptr, array));
    // The copy retains its elements for itself, so the count rises from 2 to 3. When the scope
    // closes, the array and the copy both let go and just the test's reference is left.
    EXPECT_EQ(PlGetRetainCount(s), 3);
  }
  EXPECT_EQ(PlGetRetainCount(s), 1);
  // Retain, release and the type query all accept null, and the type of null is 0.
  EXPECT_EQ(PlRetain(nullptr), nullptr);
  PlRelease(nullptr);
  EXPECT_EQ(PlGetTypeID(s), PlStringGetTypeID());
  EXPECT_EQ(PlGetTypeID(nullptr), 0u);
  PlRelease(s);
}

TEST(PellanObjects, NumbersConvertOnRead) {
  struct Case {
    PlNumberType made;
    double value;  // the value made (exact in every type listed)
    PlNumberType read;
    double expected;
    bool exact;
  };
  // Values that do not fit are clamped to the nearest limit: 300 read as 8 bits gives 127.
  // Fractions are cut towards zero, so -2.75 gives -2. A float cannot hold 16777217, which is 2^24
  // + 1, and gives 16777216. In each of these cases a value is stored although the call returns
  // false.
  const Case cases[] = {
      {kPlNumberSInt32Type, 7, kPlNumberFloat32Type, 7, true},
      {kPlNumberSInt32Type, -7, kPlNumberSInt64Type, -7, true},
      {kPlNumberSInt64Type, 5000000000.0, kPlNumberSInt32Type, 2147483647, false},
      {kPlNumberSInt64Type, -5000000000.0, kPlNumberSInt32Type, -2147483648.0, false},
      {kPlNumberSInt32Type, 300, kPlNumberSInt8Type, 127, false},
      {kPlNumberFloat64Type, 2.75, kPlNumberSInt32Type, 2, false},
      {kPlNumberFloat64Type, -2.75, kPlNumberSInt32Type, -2, false},
      {kPlNumberFloat64Type, 3, kPlNumberSInt16Type, 3, true},
      {kPlNumberFloat64Type, 0.1, kPlNumberFloat32Type, static_cast<double>(0.1f), false},
      {kPlNumberFloat32Type, 0.5, kPlNumberFloat64Type, 0.5, true},
      {kPlNumberFloat64Type, 1e30, kPlNumberSInt64Type, 9223372036854775807.0, false},
      {kPlNumberSInt64Type, 16777217, kPlNumberFloat32Type, 16777216, false},
      {kPlNumberIntType, 12, kPlNumberDoubleType, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.made) + " " + std::to_string(c.value) + " as " + std::to_string(c.read));
    // The library reads and writes through an untyped pointer, so one union serves as storage for
    // every type. Both start zeroed.
    union {
      int8_t i8;
      int16_t i16;
      int32_t i32;
      int64_t i64;
      float f32;
      double f64;
      int i;
    } in{}, out{};
    // The member written must match the type passed to PlNumberCreate. A type without its own case
    // is treated as a double, so a new row with another type needs a case here and, for reading,
    // in the switch below.
    switch (c.made) {
      case kPlNumberSInt32Type: in.i32 = static_cast<int32_t>(c.value); break;
      case kPlNumberSInt64Type: in.i64 = static_cast<int64_t>(c.value); break;
      case kPlNumberFloat32Type: in.f32 = static_cast<float>(c.value); break;
      case kPlNumberIntType: in.i = static_cast<int>(c.value); break;
      default: in.f64 = c.value; break;
    }
    Owned<PlNumberRef> n(PlNumberCreate(nullptr, c.made, &in));
    ASSERT_TRUE(n);
    EXPECT_EQ(PlNumberGetValue(n, c.read, &out), c.exact);
    // Widened to double so that one comparison serves all types. The largest 64-bit integer rounds
    // to 2^63 as a double, and so does the expected literal in the table, so that row still
    // compares equal.
    double got = 0;
    switch (c.read) {
      case kPlNumberSInt8Type: got = out.i8; break;
      case kPlNumberSInt16Type: got = out.i16; break;
      case kPlNumberSInt32Type: got = out.i32; break;
      case kPlNumberSInt64Type: got = static_cast<double>(out.i64); break;
      case kPlNumberFloat32Type: got = out.f32; break;
      default: got = out.f64; break;
    }
    EXPECT_EQ(got, c.expected);
  }
  double nan = std::numeric_limits<double>::quiet_NaN();
  Owned<PlNumberRef> n(PlNumberCreate(nullptr, kPlNumberFloat64Type, &nan));
  // Starts at 99 to show that a failed read of NaN still stores a value, namely 0.
  int32_t i = 99;
  EXPECT_FALSE(PlNumberGetValue(n, kPlNumberSInt32Type, &i));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(PlNumberCreate(nullptr, kPlNumberSInt32Type, nullptr), nullptr);
  EXPECT_EQ(PlNumberCreate(nullptr, static_cast<PlNumberType>(99), &i), nullptr);
  // A string passed as a number is detected by its type and refused, even though its text looks
  // like a number.
  EXPECT_FALSE(PlNumberGetValue(reinterpret_cast<PlNumberRef>(PLSTR("3")), kPlNumberSInt32Type, &i));
}

TEST(PellanObjects, NumberIdentityAcrossTypes) {
  int32_t three = 3;
  double threeD = 3.0, half = 0.5;
  float halfF = 0.5f;
  Owned<PlNumberRef> a(PlNumberCreate(nullptr, kPlNumberSInt32Type, &three));
  Owned<PlNumberRef> b(PlNumberCreate(nullptr, kPlNumberFloat64Type, &threeD));
  Owned<PlNumberRef> c(PlNumberCreate(nullptr, kPlNumberFloat64Type, &half));
  Owned<PlNumberRef> d(PlNumberCreate(nullptr, kPlNumberFloat32Type, &halfF));
  // Numbers compare by value and not by stored type. Equal numbers must also hash alike, or a
  // dictionary keyed with integers could not be searched with doubles. 0.5 is used because float
  // and double both hold it exactly.
  EXPECT_TRUE(PlEqual(a, b));
  EXPECT_EQ(PlHash(a), PlHash(b));
  EXPECT_TRUE(PlEqual(c, d));
  EXPECT_EQ(PlHash(c), PlHash(d));
  EXPECT_FALSE(PlEqual(a, c));
  EXPECT_EQ(PlNumberCompare(c, a, nullptr), kPlCompareLessThan);
  // Comparing equal to a double does not change how the number is stored: it still reports the
  // type it was made with, and the float still takes 4 bytes.
  EXPECT_EQ(PlNumberGetType(a), kPlNumberSInt32Type);
  EXPECT_EQ(PlNumberGetByteSize(d), 4);
  EXPECT_TRUE(PlNumberIsFloatType(d));
  EXPECT_FALSE(PlEqual(a, kPlBooleanTrue));  // a boolean is not a number
  EXPECT_TRUE(PlBooleanGetValue(kPlBooleanTrue));
  EXPECT_FALSE(PlBooleanGetValue(kPlBooleanFalse));
  EXPECT_EQ(PlGetTypeID(kPlBooleanFalse), PlBooleanGetTypeID());
  EXPECT_NE(PlNumberGetTypeID(), PlBooleanGetTypeID());
}

TEST(PellanObjects, MutableData) {
  // The 512 is room set aside, not content: the length starts at 0, yet the byte pointer is
  // already valid.
  Owned<PlMutableDataRef> d(PlDataCreateMutable(nullptr, 512));
  EXPECT_EQ(PlDataGetLength(d), 0);
  EXPECT_NE(PlDataGetBytePtr(d), nullptr);
  const uint8_t abc[] = {'a', 'b', 'c', 'd', 'e'};
  PlDataAppendBytes(d, abc, 5);
  PlDataIncreaseLength(d, 2);
  // The two added bytes are zero. The explicit length of 7 is needed on both sides, since a plain
  // C string would stop after "abcde".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PlDataGetBytePtr(d)), 7), std::string("abcde\0\0", 7));
  // Replacing with bytes taken from the data itself.
  PlDataReplaceBytes(d, PlRangeMake(1, 2), PlDataGetBytePtr(d) + 3, 2);
  // The replacement put "de" over "bc", turning "abcde" into "adede" with the two zeros behind it.
  // This removes those zeros at positions 5 and 6.
  PlDataDeleteBytes(d, PlRangeMake(5, 2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PlDataGetBytePtr(d)), 5), "adede");
  // Bytes 4 to 8 are requested from a length of 5. The whole call is dropped, not trimmed to the
  // part that exists.
  PlDataReplaceBytes(d, PlRangeMake(4, 5), abc, 1);  // outside: ignored
  PlDataSetLength(d, 2);
  EXPECT_EQ(PlDataGetLength(d), 2);
  uint8_t out[2] = {};
  PlDataGetBytes(d, PlRangeMake(0, 2), out);
  EXPECT_EQ(out[1], 'd');
  Owned<PlDataRef> frozen(PlDataCreateCopy(nullptr, d));
  // The cast forces a mutating call onto the immutable copy. The length stays 2, so the guard
  // works on the object's own state and not on the pointer type.
  PlDataAppendBytes(reinterpret_cast<PlMutableDataRef>(const_cast<void*>(static_cast<const void*>(frozen.get()))),
                    abc, 5);
  EXPECT_EQ(PlDataGetLength(frozen), 2);  // immutable data does not change
  EXPECT_EQ(PlDataGetMutableBytePtr(reinterpret_cast<PlMutableDataRef>(
                const_cast<void*>(static_cast<const void*>(frozen.get())))),
            nullptr);
  EXPECT_TRUE(PlEqual(frozen, d));
  EXPECT_EQ(PlHash(frozen), PlHash(d));
  // Null bytes with a length above zero give no object.
  EXPECT_EQ(PlDataCreate(nullptr, nullptr, 3), nullptr);
}

TEST(PellanObjects, Arrays) {
  Owned<PlMutableArrayRef> a(PlArrayCreateMutable(nullptr, 0, &kPlTypeArrayCallBacks));
  Owned<PlStringRef> x(Str("x")), y(Str("y")), z(Str("z"));
  PlArrayAppendValue(a, x);
  PlArrayAppendValue(a, z);
  // Inserting at 1 moves z along, so the order is x, y, z.
  PlArrayInsertValueAtIndex(a, 1, y);
  PlArrayInsertValueAtIndex(a, 7, y);  // outside: ignored
  ASSERT_EQ(PlArrayGetCount(a), 3);
  EXPECT_EQ(PlArrayGetValueAtIndex(a, 1), y.get());
  EXPECT_EQ(PlArrayGetValueAtIndex(a, 3), nullptr);
  EXPECT_EQ(PlArrayGetValueAtIndex(a, -1), nullptr);
  Owned<PlStringRef> zCopy(Str("z"));
  // The search uses equality, so a different string object with the same text is found at index 2.
  // The range is a start and a length: (0, 2) covers indexes 0 and 1 and misses it.
  EXPECT_EQ(PlArrayGetFirstIndexOfValue(a, PlRangeMake(0, 3), zCopy), 2);
  EXPECT_FALSE(PlArrayContainsValue(a, PlRangeMake(0, 2), zCopy));
  Owned<PlArrayRef> frozen(PlArrayCreateCopy(nullptr, a));
  // Removing x leaves y, z, and the next line overwrites y, giving x, z. The frozen copy was taken
  // before and still has all three in their first order.
  PlArrayRemoveValueAtIndex(a, 0);
  PlArraySetValueAtIndex(a, 0, x);
  EXPECT_EQ(PlArrayGetCount(frozen), 3);
  EXPECT_EQ(PlArrayGetValueAtIndex(frozen, 0), x.get());
  const void* values[2];
  PlArrayGetValues(a, PlRangeMake(0, 2), values);
  EXPECT_EQ(values[0], x.get());
  EXPECT_EQ(values[1], z.get());
  PlArrayAppendValue(reinterpret_cast<PlMutableArrayRef>(const_cast<void*>(static_cast<const void*>(frozen.get()))), x);
  EXPECT_EQ(PlArrayGetCount(frozen), 3);
  Owned<PlMutableArrayRef> again(PlArrayCreateMutableCopy(nullptr, 0, frozen));
  EXPECT_TRUE(PlEqual(again, frozen));
  // Three elements from frozen plus two from a make five. Emptying the array afterwards releases
  // its references, which the retain count below depends on.
  PlArrayAppendArray(again, a, PlRangeMake(0, 2));
  EXPECT_EQ(PlArrayGetCount(again), 5);
  PlArrayRemoveAllValues(again);
  EXPECT_EQ(PlArrayGetCount(again), 0);
  EXPECT_EQ(PlGetRetainCount(x), 3);  // the test, a and frozen

  // Without callbacks an array holds plain values.
  Owned<PlMutableArrayRef> raw(PlArrayCreateMutable(nullptr, 0, nullptr));
  PlArrayAppendValue(raw, reinterpret_cast<const void*>(uintptr_t{42}));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(PlArrayGetValueAtIndex(raw, 0)), 42u);
}

TEST(PellanObjects, Dictionaries) {
  Owned<PlMutableDictionaryRef> d(
      PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks));
  Owned<PlNumberRef> one(Int32(1)), two(Int32(2));
  PlDictionaryAddValue(d, PLSTR("b"), one);
  PlDictionaryAddValue(d, PLSTR("b"), two);  // add keeps an existing value
  // No entry for "a" exists yet, so this leaves the dictionary unchanged and the set call below is
  // what adds it.
  PlDictionaryReplaceValue(d, PLSTR("a"), two);  // replace adds nothing
  PlDictionarySetValue(d, PLSTR("a"), two);
  EXPECT_EQ(PlDictionaryGetCount(d), 2);
  Owned<PlStringRef> keyB(Str("b"));  // an equal key, another object
  const void* v = nullptr;
  EXPECT_TRUE(PlDictionaryGetValueIfPresent(d, keyB, &v));
  // Still the first value, because the second add found an equal key and did nothing.
  EXPECT_EQ(v, one.get());
  EXPECT_TRUE(PlDictionaryContainsKey(d, PLSTR("a")));
  EXPECT_FALSE(PlDictionaryContainsKey(d, PLSTR("c")));
  EXPECT_EQ(PlDictionaryGetValue(d, PLSTR("c")), nullptr);
  EXPECT_TRUE(PlDictionaryContainsValue(d, two));

  const void* keys[2];
  const void* values[2];
  PlDictionaryGetKeysAndValues(d, keys, values);
  EXPECT_TRUE(PlEqual(keys[0], PLSTR("b")));  // insertion order
  EXPECT_EQ(values[1], two.get());

  Owned<PlDictionaryRef> frozen(PlDictionaryCreateCopy(nullptr, d));
  Owned<PlMutableDictionaryRef> copy(PlDictionaryCreateMutableCopy(nullptr, 0, frozen));
  // The copy and frozen hold separate entries. Removing from one leaves the other at two entries,
  // still equal to d.
  PlDictionaryRemoveValue(copy, PLSTR("b"));
  PlDictionarySetValue(reinterpret_cast<PlMutableDictionaryRef>(const_cast<void*>(static_cast<const void*>(frozen.get()))),
                       PLSTR("z"), one);
  EXPECT_EQ(PlDictionaryGetCount(frozen), 2);
  EXPECT_EQ(PlDictionaryGetCount(copy), 1);
  EXPECT_TRUE(PlEqual(frozen, d));
  EXPECT_FALSE(PlEqual(copy, d));

  // Carries the results out of the callback. The lambda below captures nothing, so it can become a
  // plain function pointer, and its state has to travel through the context argument.
  struct Seen {
    std::string keys;
    int count = 0;
  } seen;
  PlDictionaryApplyFunction(
      frozen,
      [](const void* key, const void*, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->keys += Utf8(static_cast<PlStringRef>(key));
        ++s->count;
      },
      &seen);
  EXPECT_EQ(seen.keys, "ba");
  PlDictionaryRemoveAllValues(d);
  EXPECT_EQ(PlDictionaryGetCount(d), 0);
  EXPECT_EQ(PlGetRetainCount(one), 2);  // the test and frozen
}

TEST(PellanObjects, ManyKeysSurviveRemovals) {
  Owned<PlMutableDictionaryRef> d(
      PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks));
  for (int32_t i = 0; i < 500; ++i) {
    Owned<PlNumberRef> k(Int32(i));
    Owned<PlNumberRef> v(Int32(i * 2));
    // The dictionary retains key and value, so they remain after the local owners release them at
    // the end of each pass.
    PlDictionarySetValue(d, k, v);
  }
  for (int32_t i = 0; i < 500; i += 3) {
    double key = i;  // equal numbers of another type find the entry
    Owned<PlNumberRef> k(PlNumberCreate(nullptr, kPlNumberFloat64Type, &key));
    PlDictionaryRemoveValue(d, k);
  }
  // The multiples of 3 from 0 to 498 are 498 / 3 + 1 = 167 keys.
  EXPECT_EQ(PlDictionaryGetCount(d), 500 - 167);
  for (int32_t i = 0; i < 500; ++i) {
    Owned<PlNumberRef> k(Int32(i));
    const void* v = nullptr;
    // Every key is looked up after the removals, so an entry that became unreachable because a
    // neighbour was removed would show up as well as one that was not removed.
    ASSERT_EQ(PlDictionaryGetValueIfPresent(d, k, &v), i % 3 != 0) << i;
    int32_t value = -1;
    if (v) {
      PlNumberGetValue(static_cast<PlNumberRef>(v), kPlNumberSInt32Type, &value);
      EXPECT_EQ(value, i * 2);
    }
  }
  // Plain integer keys and pointer values, as a buffer table keeps them.
  Owned<PlMutableDictionaryRef> raw(PlDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
  // Never filled, as only the addresses serve as values. Keys 1 to 3 are stored as bare pointer
  // values, and key 2 is removed to see that key 3 can still be found.
  int buffers[3];
  for (uintptr_t i = 0; i < 3; ++i) PlDictionarySetValue(raw, reinterpret_cast<const void*>(i + 1), &buffers[i]);
  EXPECT_EQ(PlDictionaryGetValue(raw, reinterpret_cast<const void*>(uintptr_t{2})), &buffers[1]);
  PlDictionaryRemoveValue(raw, reinterpret_cast<const void*>(uintptr_t{2}));
  EXPECT_FALSE(PlDictionaryContainsKey(raw, reinterpret_cast<const void*>(uintptr_t{2})));
  EXPECT_EQ(PlDictionaryGetValue(raw, reinterpret_cast<const void*>(uintptr_t{3})), &buffers[2]);
}

TEST(PellanObjects, Sets) {
  Owned<PlMutableSetRef> s(PlSetCreateMutable(nullptr, 0, &kPlTypeSetCallBacks));
  Owned<PlStringRef> a1(Str("a")), a2(Str("a")), b(Str("b"));
  PlSetAddValue(s, a1);
  PlSetAddValue(s, a2);  // equal member present: kept
  PlSetAddValue(s, b);
  EXPECT_EQ(PlSetGetCount(s), 2);
  // Looking up with a2 returns the stored member a1, which shows that adding an equal value kept
  // the first one.
  EXPECT_EQ(PlSetGetValue(s, a2), a1.get());
  PlSetSetValue(s, a2);  // replaces the equal member
  EXPECT_EQ(PlSetGetValue(s, a1), a2.get());
  Owned<PlSetRef> frozen(PlSetCreateCopy(nullptr, s));
  PlSetRemoveValue(s, PLSTR("a"));
  EXPECT_FALSE(PlSetContainsValue(s, a1));
  EXPECT_TRUE(PlSetContainsValue(frozen, a1));
  // Replacement released a1, leaving just the test's reference. a2 is held by the test and by
  // frozen, since s has dropped it.
  EXPECT_EQ(PlGetRetainCount(a1), 1);
  EXPECT_EQ(PlGetRetainCount(a2), 2);
  const void* values[2];
  PlSetGetValues(frozen, values);
  // The replacement took over the place of the member it replaced, so a2 comes first, before b.
  EXPECT_EQ(values[0], a2.get());
  Owned<PlMutableSetRef> copy(PlSetCreateMutableCopy(nullptr, 0, frozen));
  EXPECT_TRUE(PlEqual(copy, frozen));
  PlSetRemoveAllValues(copy);
  EXPECT_EQ(PlSetGetCount(copy), 0);
  const void* dup[] = {a1.get(), a2.get(), b.get()};
  Owned<PlSetRef> made(PlSetCreate(nullptr, dup, 3, &kPlTypeSetCallBacks));
  // Equal members given at creation collapse in the same way: a1 and a2 count once, plus b.
  EXPECT_EQ(PlSetGetCount(made), 2);
}

}  // namespace
