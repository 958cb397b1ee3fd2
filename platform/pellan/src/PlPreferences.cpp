// Application preferences: one store per domain, held in the process.
#include "PlInternal.h"

#include <Pellan/PlPreferences.h>

#include <map>
#include <mutex>

namespace pellan {
namespace {

using ValueMap = std::map<std::u16string, PlTypeRef>;

struct Domain {
  ValueMap mSeen;    // what this process reads
  ValueMap mStored;  // what a synchronise reads back
};

struct Preferences {
  std::mutex mLock;
  std::map<std::u16string, Domain> mDomains;
};

Preferences& Store() {
  static Preferences* preferences = new Preferences;  // lives for the whole process
  return *preferences;
}

void Put(ValueMap& map, const std::u16string& key, PlTypeRef value) {
  auto found = map.find(key);
  if (value) PlRetain(value);
  if (found != map.end()) {
    PlRelease(found->second);
    if (value) {
      found->second = value;
    } else {
      map.erase(found);
    }
  } else if (value) {
    map.emplace(key, value);
  }
}

const String* Text(PlStringRef s) { return As<String>(s); }

}  // namespace
}  // namespace pellan

using namespace pellan;

extern "C" {

PlPropertyListRef PlPreferencesCopyAppValue(PlStringRef key, PlStringRef applicationID) {
  const String* k = Text(key);
  const String* d = Text(applicationID);
  if (!k || !d) return nullptr;
  Preferences& p = Store();
  std::lock_guard<std::mutex> lock(p.mLock);
  auto domain = p.mDomains.find(d->mText);
  if (domain == p.mDomains.end()) return nullptr;
  auto value = domain->second.mSeen.find(k->mText);
  return value == domain->second.mSeen.end() ? nullptr : PlRetain(value->second);
}

void PlPreferencesSetAppValue(PlStringRef key, PlPropertyListRef value, PlStringRef applicationID) {
  const String* k = Text(key);
  const String* d = Text(applicationID);
  if (!k || !d) return;
  Preferences& p = Store();
  std::lock_guard<std::mutex> lock(p.mLock);
  Domain& domain = p.mDomains[d->mText];
  Put(domain.mSeen, k->mText, value);
  Put(domain.mStored, k->mText, value);
}

bool PlPreferencesAppSynchronize(PlStringRef applicationID) {
  const String* d = Text(applicationID);
  if (!d) return false;
  Preferences& p = Store();
  std::lock_guard<std::mutex> lock(p.mLock);
  Domain& domain = p.mDomains[d->mText];
  ValueMap old;
  old.swap(domain.mSeen);
  for (const auto& entry : domain.mStored) domain.mSeen.emplace(entry.first, PlRetain(entry.second));
  for (const auto& entry : old) PlRelease(entry.second);
  return true;
}

PlPropertyListRef PlPreferencesCopyValue(PlStringRef key, PlStringRef applicationID, PlStringRef, PlStringRef) {
  return PlPreferencesCopyAppValue(key, applicationID);
}

void PlPreferencesSetValue(PlStringRef key, PlPropertyListRef value, PlStringRef applicationID, PlStringRef,
                           PlStringRef) {
  PlPreferencesSetAppValue(key, value, applicationID);
}

bool PlPreferencesSynchronize(PlStringRef applicationID, PlStringRef, PlStringRef) {
  return PlPreferencesAppSynchronize(applicationID);
}

void PlPreferencesWriteExternalValue(PlStringRef key, PlPropertyListRef value, PlStringRef applicationID) {
  const String* k = Text(key);
  const String* d = Text(applicationID);
  if (!k || !d) return;
  Preferences& p = Store();
  std::lock_guard<std::mutex> lock(p.mLock);
  Put(p.mDomains[d->mText].mStored, k->mText, value);
}

}  // extern "C"
