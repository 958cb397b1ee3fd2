// Arrays, dictionaries and sets.
#include "PlInternal.h"

#include <algorithm>
#include <unordered_map>

namespace pellan {

namespace {

// Implements arrays, dictionaries and sets of untyped pointers whose ownership, equality, hashing
// and printing are decided by callbacks given at creation. The C functions turn a handle into its
// object, check ranges and mutability, and then work on an Array's vector or on the HashedStore
// that Dictionary and Set share. The store keeps entries in a vector and finds them through an
// index from hash to position, so a change to one must be matched in the other. Elements are
// retained on the way in and released on the way out, while getters hand out plain pointers.
// Nothing here locks, so threads sharing a collection that changes must coordinate themselves.
const void* RetainObject(PlAllocatorRef, const void* value) { return PlRetain(value); }
void ReleaseObject(PlAllocatorRef, const void* value) { PlRelease(value); }
bool EqualObjects(const void* a, const void* b) { return PlEqual(a, b); }
PlHashCode HashObject(const void* value) { return PlHash(value); }

// The callbacks of one kind of element, with identity where one is missing.
struct Callbacks {
  PlRetainCallBack retain = nullptr;
  PlReleaseCallBack release = nullptr;
  PlCopyDescriptionCallBack describe = nullptr;
  PlEqualCallBack equal = nullptr;
  PlHashCallBack hash = nullptr;
  // Set when the describe callback is PlCopyDescription: elements then print straight into the
  // same text at the current depth, which keeps nested collections indented.
  bool describesObjects = false;

  // The returned pointer is the one to store, since a retain callback may hand back something
  // other than its argument.
  const void* Retain(const void* v) const { return retain ? retain(nullptr, v) : v; }
  void Release(const void* v) const {
    if (release) release(nullptr, v);
  }
  // Identity is tried first, so the callback is not asked about a value and itself, and two nulls
  // are equal without it.
  bool Equal(const void* a, const void* b) const { return a == b || (equal && equal(a, b)); }
  PlHashCode Hash(const void* v) const {
    // Hashing the address agrees with comparison by identity. Key callbacks that supply equal need
    // a matching hash too: otherwise equal keys at different addresses get different hashes and
    // Find misses them.
    return hash ? hash(v) : static_cast<PlHashCode>(reinterpret_cast<uintptr_t>(v));
  }
  void Describe(std::string& out, const void* v, int depth) const {
    if (describesObjects && v) {
      AsObject(v)->Describe(out, depth, true);
    } else {
      DescribeValue(out, v, describe, depth);
    }
  }
};

// Copies the members that the callback structures have in common; the array and dictionary value
// ones have no hash, so KeyCallbacks adds it. A null table leaves plain pointers, neither retained
// nor released and compared by address.
template <class CB>
Callbacks MakeCallbacks(const CB* cb, bool hasHash) {
  Callbacks c;
  if (!cb) return c;
  c.retain = cb->retain;
  c.release = cb->release;
  c.describe = cb->copyDescription;
  c.equal = cb->equal;
  (void)hasHash;
  // The standard callbacks print nested objects themselves.
  c.describesObjects = cb->copyDescription == &PlCopyDescription;
  return c;
}

// Sets pass their PlSetCallBacks through here too, so that type must remain usable as the
// dictionary key one.
Callbacks KeyCallbacks(const PlDictionaryKeyCallBacks* cb) {
  Callbacks c = MakeCallbacks(cb, true);
  if (cb) c.hash = cb->hash;
  return c;
}

// Subtracting instead of adding location and length avoids overflow. For size 5, {3, 2} and the
// empty {5, 0} pass, while {3, 3} fails because only 2 elements follow position 3.
bool ValidRange(size_t size, PlRange range) {
  return range.location >= 0 && range.length >= 0 && static_cast<size_t>(range.location) <= size &&
         static_cast<size_t>(range.length) <= size - static_cast<size_t>(range.location);
}

}  // namespace

// ---- arrays ----

class Array final : public Object {
public:
  static constexpr PlTypeID kKind = kKindArray;
  Array(const Callbacks& cb, bool isMutable) : Object(kKind), mCB(cb), mMutable(isMutable) {}
  ~Array() override {
    for (const void* v : mValues) mCB.Release(v);
  }
  // The cast requires other to be an Array already. Elements are compared in order, with this
  // array's callbacks and not the other's.
  bool Equal(const Object& other) const override {
    const auto& o = static_cast<const Array&>(other);
    if (o.mValues.size() != mValues.size()) return false;
    for (size_t i = 0; i < mValues.size(); ++i)
      if (!mCB.Equal(mValues[i], o.mValues[i])) return false;
    return true;
  }
  // Equal arrays have equal counts, so the count is a valid hash even though array callbacks offer
  // no element hash. Arrays of the same length collide, and an array used as a key must not change
  // its length while stored.
  PlHashCode Hash() const override { return mValues.size(); }
  void Describe(std::string& out, int depth, bool) const override {
    out += "(\n";
    for (size_t i = 0; i < mValues.size(); ++i) {
      AppendIndent(out, depth + 1);
      mCB.Describe(out, mValues[i], depth + 1);
      // The comma goes between elements only, so the last one ends with a bare line break.
      out += i + 1 < mValues.size() ? ",\n" : "\n";
    }
    AppendIndent(out, depth);
    out += ')';
  }
  Callbacks mCB;
  const bool mMutable;
  std::vector<const void*> mValues;
};

// ---- hashed store shared by dictionaries and sets ----

class HashedStore {
public:
  HashedStore(const Callbacks& keys, const Callbacks& values) : mKeyCB(keys), mValueCB(values) {}
  ~HashedStore() { Clear(); }

  // Answers the position in mEntries, or -1. The hash narrows the candidates and Equal decides,
  // since different keys can share a hash. A position is good only until the next removal, which
  // shifts the entries.
  long Find(const void* key) const {
    auto range = mIndex.equal_range(mKeyCB.Hash(key));
    for (auto it = range.first; it != range.second; ++it)
      if (mKeyCB.Equal(mEntries[it->second].key, key)) return static_cast<long>(it->second);
    return -1;
  }
  // Adds or replaces; with replaceKey the stored key is replaced too.
  void Set(const void* key, const void* value, bool replaceKey) {
    long at = Find(key);
    if (at < 0) {
      mEntries.push_back({mKeyCB.Retain(key), mValueCB.Retain(value)});
      // Hashes the caller's key, while Reindex hashes the stored one, so a key that the retain
      // callback replaces must keep the same hash.
      mIndex.emplace(mKeyCB.Hash(key), mEntries.size() - 1);
      return;
    }
    Entry& e = mEntries[static_cast<size_t>(at)];
    // The new value is retained before the old one is released: when both are the same object and
    // this is its last reference, the other order would destroy it.
    const void* newValue = mValueCB.Retain(value);
    mValueCB.Release(e.value);
    e.value = newValue;
    // The index needs no update here, because the new key equals the old one, must therefore hash
    // alike, and stays at the same position.
    if (replaceKey) {
      const void* newKey = mKeyCB.Retain(key);
      mKeyCB.Release(e.key);
      e.key = newKey;
    }
  }
  void Remove(const void* key) {
    long at = Find(key);
    if (at < 0) return;
    // The entry is copied out and released last, so release callbacks run when entries and index
    // agree again, and the key argument may be the stored key itself.
    Entry e = mEntries[static_cast<size_t>(at)];
    mEntries.erase(mEntries.begin() + at);
    // Erasing moves the later entries down: after removing position 1 of 4, positions 2 and 3
    // become 1 and 2. The whole index is rebuilt, so one removal costs time in proportion to the
    // count.
    Reindex();
    mKeyCB.Release(e.key);
    mValueCB.Release(e.value);
  }
  void Clear() {
    std::vector<Entry> old;
    // Emptying the store before the releases means a callback that looks into it finds no
    // half-released entries.
    old.swap(mEntries);
    mIndex.clear();
    for (const Entry& e : old) {
      mKeyCB.Release(e.key);
      mValueCB.Release(e.value);
    }
  }
  // Order does not matter. Keys are unique within a store, so with equal counts, finding each
  // entry of this one in the other is enough. Keys are looked up with the other store's callbacks
  // and values compared with this one's.
  bool SameEntries(const HashedStore& other) const {
    if (other.mEntries.size() != mEntries.size()) return false;
    for (const Entry& e : mEntries) {
      long at = other.Find(e.key);
      if (at < 0 || !mValueCB.Equal(e.value, other.mEntries[static_cast<size_t>(at)].value)) return false;
    }
    return true;
  }

  struct Entry {
    const void* key;
    const void* value;
  };
  Callbacks mKeyCB;
  Callbacks mValueCB;
  std::vector<Entry> mEntries;  // in order of insertion

private:
  // Rebuilds the index from the entries, asking the hash callback again for each key.
  void Reindex() {
    mIndex.clear();
    for (size_t i = 0; i < mEntries.size(); ++i) mIndex.emplace(mKeyCB.Hash(mEntries[i].key), i);
  }
  // Holds one position per entry; a multimap, because unequal keys with the same hash each need
  // their own.
  std::unordered_multimap<PlHashCode, size_t> mIndex;
};

class Dictionary final : public Object {
public:
  static constexpr PlTypeID kKind = kKindDictionary;
  Dictionary(const Callbacks& keys, const Callbacks& values, bool isMutable)
      : Object(kKind), mStore(keys, values), mMutable(isMutable) {}
  bool Equal(const Object& other) const override {
    return mStore.SameEntries(static_cast<const Dictionary&>(other).mStore);
  }
  // Equal dictionaries have equal counts; as with arrays, those of the same size collide.
  PlHashCode Hash() const override { return mStore.mEntries.size(); }
  void Describe(std::string& out, int depth, bool) const override {
    out += "{\n";
    for (const auto& e : mStore.mEntries) {
      AppendIndent(out, depth + 1);
      mStore.mKeyCB.Describe(out, e.key, depth + 1);
      out += " = ";
      mStore.mValueCB.Describe(out, e.value, depth + 1);
      out += ";\n";
    }
    AppendIndent(out, depth);
    out += '}';
  }
  HashedStore mStore;
  const bool mMutable;
};

class Set final : public Object {
public:
  static constexpr PlTypeID kKind = kKindSet;
  // Members are stored as keys with null values. The default value callbacks do nothing to them
  // and find null equal to null, so SameEntries compares members alone.
  Set(const Callbacks& cb, bool isMutable) : Object(kKind), mStore(cb, Callbacks()), mMutable(isMutable) {}
  bool Equal(const Object& other) const override { return mStore.SameEntries(static_cast<const Set&>(other).mStore); }
  PlHashCode Hash() const override { return mStore.mEntries.size(); }
  void Describe(std::string& out, int depth, bool) const override {
    out += "{(\n";
    for (size_t i = 0; i < mStore.mEntries.size(); ++i) {
      AppendIndent(out, depth + 1);
      mStore.mKeyCB.Describe(out, mStore.mEntries[i].key, depth + 1);
      out += i + 1 < mStore.mEntries.size() ? ",\n" : "\n";
    }
    AppendIndent(out, depth);
    out += ")}";
  }
  HashedStore mStore;
  const bool mMutable;
};

namespace {
// Taking an Object pointer makes the compiler convert from the derived class first, so a handle
// holds the address of the Object part.
template <class R>
R Ref(const Object* o) {
  return reinterpret_cast<R>(const_cast<Object*>(o));
}
// Null for an array created immutable, so the functions that change arrays ignore such a handle
// instead of failing.
Array* MutableArray(PlMutableArrayRef a) {
  Array* arr = AsMutable<Array>(a);
  return arr && arr->mMutable ? arr : nullptr;
}
Dictionary* MutableDictionary(PlMutableDictionaryRef d) {
  Dictionary* dict = AsMutable<Dictionary>(d);
  return dict && dict->mMutable ? dict : nullptr;
}
Set* MutableSet(PlMutableSetRef s) {
  Set* set = AsMutable<Set>(s);
  return set && set->mMutable ? set : nullptr;
}
}  // namespace

}  // namespace pellan

using namespace pellan;

extern "C" {

// Naming PlCopyDescription in these tables is also what switches on nested printing in
// MakeCallbacks.
const PlArrayCallBacks kPlTypeArrayCallBacks = {0, RetainObject, ReleaseObject, PlCopyDescription, EqualObjects};
const PlDictionaryKeyCallBacks kPlTypeDictionaryKeyCallBacks = {0, RetainObject, ReleaseObject, PlCopyDescription,
                                                                EqualObjects, HashObject};
const PlDictionaryValueCallBacks kPlTypeDictionaryValueCallBacks = {0, RetainObject, ReleaseObject,
                                                                    PlCopyDescription, EqualObjects};
const PlSetCallBacks kPlTypeSetCallBacks = {0, RetainObject, ReleaseObject, PlCopyDescription, EqualObjects,
                                            HashObject};

// ---- arrays ----

PlTypeID PlArrayGetTypeID(void) { return kKindArray; }

// A count of 0 makes an empty array even when values is null; a negative count, or null values
// with a positive count, gives null.
PlArrayRef PlArrayCreate(PlAllocatorRef, const void** values, PlIndex count, const PlArrayCallBacks* callBacks) {
  if (count < 0 || (count > 0 && !values)) return nullptr;
  auto* a = new Array(MakeCallbacks(callBacks, false), false);
  a->mValues.reserve(static_cast<size_t>(count));
  for (PlIndex i = 0; i < count; ++i) a->mValues.push_back(a->mCB.Retain(values[i]));
  return Ref<PlArrayRef>(a);
}

// The copy is shallow: it takes over the source's callbacks and retains the same elements through
// them.
static Array* CopyArray(const Array* src, bool isMutable) {
  auto* a = new Array(src->mCB, isMutable);
  a->mValues.reserve(src->mValues.size());
  for (const void* v : src->mValues) a->mValues.push_back(a->mCB.Retain(v));
  return a;
}

PlArrayRef PlArrayCreateCopy(PlAllocatorRef, PlArrayRef array) {
  const Array* src = As<Array>(array);
  return src ? Ref<PlArrayRef>(CopyArray(src, false)) : nullptr;
}

PlMutableArrayRef PlArrayCreateMutable(PlAllocatorRef, PlIndex capacity, const PlArrayCallBacks* callBacks) {
  auto* a = new Array(MakeCallbacks(callBacks, false), true);
  // The capacity only reserves room; the array can grow beyond it.
  if (capacity > 0) a->mValues.reserve(static_cast<size_t>(capacity));
  return Ref<PlMutableArrayRef>(a);
}

PlMutableArrayRef PlArrayCreateMutableCopy(PlAllocatorRef, PlIndex, PlArrayRef array) {
  const Array* src = As<Array>(array);
  return src ? Ref<PlMutableArrayRef>(CopyArray(src, true)) : nullptr;
}

PlIndex PlArrayGetCount(PlArrayRef array) {
  const Array* a = As<Array>(array);
  return a ? static_cast<PlIndex>(a->mValues.size()) : 0;
}

// The element is not retained for the caller. Null means a bad index or a stored null, which only
// the count can tell apart.
const void* PlArrayGetValueAtIndex(PlArrayRef array, PlIndex index) {
  const Array* a = As<Array>(array);
  if (!a || index < 0 || static_cast<size_t>(index) >= a->mValues.size()) return nullptr;
  return a->mValues[static_cast<size_t>(index)];
}

// The buffer needs room for range.length pointers, which are not retained; a range outside the
// array leaves it untouched.
void PlArrayGetValues(PlArrayRef array, PlRange range, const void** values) {
  const Array* a = As<Array>(array);
  if (!a || !values || !ValidRange(a->mValues.size(), range)) return;
  std::copy_n(a->mValues.begin() + range.location, range.length, values);
}

// The answer counts from the start of the array, not of the range: with range {2, 3}, a match in
// the last place gives 4.
PlIndex PlArrayGetFirstIndexOfValue(PlArrayRef array, PlRange range, const void* value) {
  const Array* a = As<Array>(array);
  if (!a || !ValidRange(a->mValues.size(), range)) return kPlNotFound;
  for (PlIndex i = range.location; i < range.location + range.length; ++i)
    if (a->mCB.Equal(a->mValues[static_cast<size_t>(i)], value)) return i;
  return kPlNotFound;
}

bool PlArrayContainsValue(PlArrayRef array, PlRange range, const void* value) {
  return PlArrayGetFirstIndexOfValue(array, range, value) != kPlNotFound;
}

void PlArrayApplyFunction(PlArrayRef array, PlRange range, PlArrayApplierFunction applier, void* context) {
  const Array* a = As<Array>(array);
  if (!a || !applier || !ValidRange(a->mValues.size(), range)) return;
  // The applier may add or remove elements, as the loop walks a copy. That copy retains nothing,
  // so elements still to be visited must stay alive by other means.
  std::vector<const void*> snapshot(a->mValues.begin() + range.location,
                                    a->mValues.begin() + range.location + range.length);
  for (const void* v : snapshot) applier(v, context);
}

void PlArrayAppendValue(PlMutableArrayRef array, const void* value) {
  if (Array* a = MutableArray(array)) a->mValues.push_back(a->mCB.Retain(value));
}

void PlArrayInsertValueAtIndex(PlMutableArrayRef array, PlIndex index, const void* value) {
  Array* a = MutableArray(array);
  // An index equal to the count is allowed and appends.
  if (!a || index < 0 || static_cast<size_t>(index) > a->mValues.size()) return;
  a->mValues.insert(a->mValues.begin() + index, a->mCB.Retain(value));
}

void PlArraySetValueAtIndex(PlMutableArrayRef array, PlIndex index, const void* value) {
  Array* a = MutableArray(array);
  if (!a || index < 0 || static_cast<size_t>(index) > a->mValues.size()) return;
  // Setting the place just past the end appends: index 3 in an array of 3 makes it 4 long.
  if (static_cast<size_t>(index) == a->mValues.size()) {
    a->mValues.push_back(a->mCB.Retain(value));
    return;
  }
  // Retain first, then store, then release: the same object may be set again, and the old
  // element's release callback sees the new one in place.
  const void* retained = a->mCB.Retain(value);
  const void* old = a->mValues[static_cast<size_t>(index)];
  a->mValues[static_cast<size_t>(index)] = retained;
  a->mCB.Release(old);
}

void PlArrayRemoveValueAtIndex(PlMutableArrayRef array, PlIndex index) {
  Array* a = MutableArray(array);
  if (!a || index < 0 || static_cast<size_t>(index) >= a->mValues.size()) return;
  const void* old = a->mValues[static_cast<size_t>(index)];
  a->mValues.erase(a->mValues.begin() + index);
  // Released only after it has left the array, so the callback cannot meet it there.
  a->mCB.Release(old);
}

void PlArrayRemoveAllValues(PlMutableArrayRef array) {
  Array* a = MutableArray(array);
  if (!a) return;
  std::vector<const void*> old;
  // The array is already empty when the release callbacks run.
  old.swap(a->mValues);
  for (const void* v : old) a->mCB.Release(v);
}

void PlArrayAppendArray(PlMutableArrayRef array, PlArrayRef other, PlRange otherRange) {
  Array* a = MutableArray(array);
  const Array* o = As<Array>(other);
  if (!a || !o || !ValidRange(o->mValues.size(), otherRange)) return;
  // The range is copied first because other may be the same array, whose storage can move as it
  // grows. Appending all of (a, b) to itself gives (a, b, a, b).
  std::vector<const void*> add(o->mValues.begin() + otherRange.location,
                               o->mValues.begin() + otherRange.location + otherRange.length);
  for (const void* v : add) a->mValues.push_back(a->mCB.Retain(v));
}

// ---- dictionaries ----

PlTypeID PlDictionaryGetTypeID(void) { return kKindDictionary; }

PlDictionaryRef PlDictionaryCreate(PlAllocatorRef, const void** keys, const void** values, PlIndex count,
                                   const PlDictionaryKeyCallBacks* keyCallBacks,
                                   const PlDictionaryValueCallBacks* valueCallBacks) {
  if (count < 0 || (count > 0 && (!keys || !values))) return nullptr;
  auto* d = new Dictionary(KeyCallbacks(keyCallBacks), MakeCallbacks(valueCallBacks, false), false);
  // For equal keys the first key and the last value are kept: keys k, k with values 1, 2 give a
  // single entry with value 2.
  for (PlIndex i = 0; i < count; ++i) d->mStore.Set(keys[i], values[i], false);
  return Ref<PlDictionaryRef>(d);
}

static Dictionary* CopyDictionary(const Dictionary* src, bool isMutable) {
  auto* d = new Dictionary(src->mStore.mKeyCB, src->mStore.mValueCB, isMutable);
  // Adding in entry order carries the insertion order over to the copy.
  for (const auto& e : src->mStore.mEntries) d->mStore.Set(e.key, e.value, false);
  return d;
}

PlDictionaryRef PlDictionaryCreateCopy(PlAllocatorRef, PlDictionaryRef dictionary) {
  const Dictionary* src = As<Dictionary>(dictionary);
  return src ? Ref<PlDictionaryRef>(CopyDictionary(src, false)) : nullptr;
}

PlMutableDictionaryRef PlDictionaryCreateMutable(PlAllocatorRef, PlIndex, const PlDictionaryKeyCallBacks* keyCallBacks,
                                                 const PlDictionaryValueCallBacks* valueCallBacks) {
  return Ref<PlMutableDictionaryRef>(
      new Dictionary(KeyCallbacks(keyCallBacks), MakeCallbacks(valueCallBacks, false), true));
}

PlMutableDictionaryRef PlDictionaryCreateMutableCopy(PlAllocatorRef, PlIndex, PlDictionaryRef dictionary) {
  const Dictionary* src = As<Dictionary>(dictionary);
  return src ? Ref<PlMutableDictionaryRef>(CopyDictionary(src, true)) : nullptr;
}

PlIndex PlDictionaryGetCount(PlDictionaryRef dictionary) {
  const Dictionary* d = As<Dictionary>(dictionary);
  return d ? static_cast<PlIndex>(d->mStore.mEntries.size()) : 0;
}

// Tells a key stored with a null value from a missing one, which PlDictionaryGetValue cannot. When
// the key is missing, *value is left as it was.
bool PlDictionaryGetValueIfPresent(PlDictionaryRef dictionary, const void* key, const void** value) {
  const Dictionary* d = As<Dictionary>(dictionary);
  if (!d) return false;
  long at = d->mStore.Find(key);
  if (at < 0) return false;
  if (value) *value = d->mStore.mEntries[static_cast<size_t>(at)].value;
  return true;
}

const void* PlDictionaryGetValue(PlDictionaryRef dictionary, const void* key) {
  const void* value = nullptr;
  return PlDictionaryGetValueIfPresent(dictionary, key, &value) ? value : nullptr;
}

bool PlDictionaryContainsKey(PlDictionaryRef dictionary, const void* key) {
  return PlDictionaryGetValueIfPresent(dictionary, key, nullptr);
}

// Values have no index, so this compares them one by one with the value callbacks.
bool PlDictionaryContainsValue(PlDictionaryRef dictionary, const void* value) {
  const Dictionary* d = As<Dictionary>(dictionary);
  if (!d) return false;
  for (const auto& e : d->mStore.mEntries)
    if (d->mStore.mValueCB.Equal(e.value, value)) return true;
  return false;
}

// Either array may be null to skip it; the others need room for the full count. Index i in both
// belongs to the same entry, in order of insertion.
void PlDictionaryGetKeysAndValues(PlDictionaryRef dictionary, const void** keys, const void** values) {
  const Dictionary* d = As<Dictionary>(dictionary);
  if (!d) return;
  for (size_t i = 0; i < d->mStore.mEntries.size(); ++i) {
    if (keys) keys[i] = d->mStore.mEntries[i].key;
    if (values) values[i] = d->mStore.mEntries[i].value;
  }
}

void PlDictionaryApplyFunction(PlDictionaryRef dictionary, PlDictionaryApplierFunction applier, void* context) {
  const Dictionary* d = As<Dictionary>(dictionary);
  if (!d || !applier) return;
  // The entries are copied so the applier may change the dictionary; as with arrays, the copy does
  // not retain them.
  auto snapshot = d->mStore.mEntries;
  for (const auto& e : snapshot) applier(e.key, e.value, context);
}

// Adds only when the key is missing, leaving an existing value alone; PlDictionaryReplaceValue
// does the opposite and PlDictionarySetValue covers both cases.
void PlDictionaryAddValue(PlMutableDictionaryRef dictionary, const void* key, const void* value) {
  Dictionary* d = MutableDictionary(dictionary);
  if (d && d->mStore.Find(key) < 0) d->mStore.Set(key, value, false);
}

void PlDictionarySetValue(PlMutableDictionaryRef dictionary, const void* key, const void* value) {
  // For a key already present, the stored key object stays and only the value is exchanged.
  if (Dictionary* d = MutableDictionary(dictionary)) d->mStore.Set(key, value, false);
}

void PlDictionaryReplaceValue(PlMutableDictionaryRef dictionary, const void* key, const void* value) {
  Dictionary* d = MutableDictionary(dictionary);
  if (d && d->mStore.Find(key) >= 0) d->mStore.Set(key, value, false);
}

void PlDictionaryRemoveValue(PlMutableDictionaryRef dictionary, const void* key) {
  if (Dictionary* d = MutableDictionary(dictionary)) d->mStore.Remove(key);
}

void PlDictionaryRemoveAllValues(PlMutableDictionaryRef dictionary) {
  if (Dictionary* d = MutableDictionary(dictionary)) d->mStore.Clear();
}

// ---- sets ----

PlTypeID PlSetGetTypeID(void) { return kKindSet; }

PlSetRef PlSetCreate(PlAllocatorRef, const void** values, PlIndex count, const PlSetCallBacks* callBacks) {
  if (count < 0 || (count > 0 && !values)) return nullptr;
  auto* s = new Set(KeyCallbacks(callBacks), false);
  for (PlIndex i = 0; i < count; ++i)
    if (s->mStore.Find(values[i]) < 0) s->mStore.Set(values[i], nullptr, false);
  return Ref<PlSetRef>(s);
}

static Set* CopySet(const Set* src, bool isMutable) {
  auto* s = new Set(src->mStore.mKeyCB, isMutable);
  for (const auto& e : src->mStore.mEntries) s->mStore.Set(e.key, nullptr, false);
  return s;
}

PlSetRef PlSetCreateCopy(PlAllocatorRef, PlSetRef set) {
  const Set* src = As<Set>(set);
  return src ? Ref<PlSetRef>(CopySet(src, false)) : nullptr;
}

PlMutableSetRef PlSetCreateMutable(PlAllocatorRef, PlIndex, const PlSetCallBacks* callBacks) {
  return Ref<PlMutableSetRef>(new Set(KeyCallbacks(callBacks), true));
}

PlMutableSetRef PlSetCreateMutableCopy(PlAllocatorRef, PlIndex, PlSetRef set) {
  const Set* src = As<Set>(set);
  return src ? Ref<PlMutableSetRef>(CopySet(src, true)) : nullptr;
}

PlIndex PlSetGetCount(PlSetRef set) {
  const Set* s = As<Set>(set);
  return s ? static_cast<PlIndex>(s->mStore.mEntries.size()) : 0;
}

// Answers the stored member, which can be a different object from the equal value passed in.
const void* PlSetGetValue(PlSetRef set, const void* value) {
  const Set* s = As<Set>(set);
  if (!s) return nullptr;
  long at = s->mStore.Find(value);
  return at < 0 ? nullptr : s->mStore.mEntries[static_cast<size_t>(at)].key;
}

bool PlSetContainsValue(PlSetRef set, const void* value) {
  const Set* s = As<Set>(set);
  return s && s->mStore.Find(value) >= 0;
}

void PlSetGetValues(PlSetRef set, const void** values) {
  const Set* s = As<Set>(set);
  if (!s || !values) return;
  for (size_t i = 0; i < s->mStore.mEntries.size(); ++i) values[i] = s->mStore.mEntries[i].key;
}

void PlSetApplyFunction(PlSetRef set, PlSetApplierFunction applier, void* context) {
  const Set* s = As<Set>(set);
  if (!s || !applier) return;
  auto snapshot = s->mStore.mEntries;
  for (const auto& e : snapshot) applier(e.key, context);
}

void PlSetAddValue(PlMutableSetRef set, const void* value) {
  Set* s = MutableSet(set);
  // An equal member already present stays as it is.
  if (s && s->mStore.Find(value) < 0) s->mStore.Set(value, nullptr, false);
}

void PlSetSetValue(PlMutableSetRef set, const void* value) {
  // Passing true for replaceKey puts the given value in place of an equal member, in the same
  // position; this is the difference from PlSetAddValue.
  if (Set* s = MutableSet(set)) s->mStore.Set(value, nullptr, true);
}

void PlSetRemoveValue(PlMutableSetRef set, const void* value) {
  if (Set* s = MutableSet(set)) s->mStore.Remove(value);
}

void PlSetRemoveAllValues(PlMutableSetRef set) {
  if (Set* s = MutableSet(set)) s->mStore.Clear();
}

}  // extern "C"
