// Bundles: the main bundle is the running program's directory.
#include "PlInternal.h"
#include "PlSystem.h"

#include <Pellan/PlBundle.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace pellan {

// Serves one process-wide bundle: its directory, its identity and the files found under it. Main()
// builds it on first use from ExecutableDirectory(), and the C functions reach it through Main()
// or through a handle that AsBundle converts. The directory is const and read without locking,
// while identifier and version can be replaced by PlBundleSetMainBundleIdentity and are read and
// written under mLock. Lookups join path strings and hand the result to FileURL, which makes the
// URL the caller receives.
class Bundle final : public Object {
public:
  static constexpr PlTypeID kKind = kKindBundle;
  explicit Bundle(std::string directory) : Object(kKind, true), mDirectory(std::move(directory)) {}
  const std::string mDirectory;  // ends with '/'
  std::mutex mLock;
  // Holds a reference owned by the bundle; null until an identity is set, and then no identifier
  // matches.
  PlStringRef mIdentifier = nullptr;
  uint32_t mVersion = 0;
};

namespace {

Bundle& Main() {
  // A local static is initialised once even when several threads arrive together.
  static Bundle* bundle = [] {
    return new Bundle(pellan::ExecutableDirectory());  // lives for the whole process
  }();
  return *bundle;
}

PlURLRef FileURL(const std::string& path, bool isDirectory) {
  return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.data()),
                                                 static_cast<PlIndex>(path.size()), isDirectory);
}

const Bundle* AsBundle(PlBundleRef b) { return As<Bundle>(b); }

}  // namespace
}  // namespace pellan

using namespace pellan;

extern "C" {

PlTypeID PlBundleGetTypeID(void) { return kKindBundle; }

PlBundleRef PlBundleGetMainBundle(void) { return reinterpret_cast<PlBundleRef>(static_cast<const Object*>(&Main())); }

PlBundleRef PlBundleGetBundleWithIdentifier(PlStringRef identifier) {
  if (!identifier) return nullptr;
  Bundle& main = Main();
  std::lock_guard<std::mutex> lock(main.mLock);
  if (main.mIdentifier && PlEqual(main.mIdentifier, identifier))
    return reinterpret_cast<PlBundleRef>(static_cast<const Object*>(&main));
  return nullptr;
}

PlStringRef PlBundleGetIdentifier(PlBundleRef bundle) {
  // Locking changes the mutex, so the const has to be cast away even for a read.
  Bundle* b = const_cast<Bundle*>(AsBundle(bundle));
  if (!b) return nullptr;
  std::lock_guard<std::mutex> lock(b->mLock);
  // The string is not retained for the caller, and the bundle drops its own reference when a new
  // identity is set.
  return b->mIdentifier;
}

uint32_t PlBundleGetVersionNumber(PlBundleRef bundle) {
  Bundle* b = const_cast<Bundle*>(AsBundle(bundle));
  if (!b) return 0;
  std::lock_guard<std::mutex> lock(b->mLock);
  return b->mVersion;
}

PlURLRef PlBundleCopyBundleURL(PlBundleRef bundle) {
  const Bundle* b = AsBundle(bundle);
  return b ? FileURL(b->mDirectory, true) : nullptr;
}

// Looks under Resources first, then in the bundle directory itself. Name "icon", type "png" and
// subdirectory "img" try Resources/img/icon.png, then img/icon.png; null when neither exists.
PlURLRef PlBundleCopyResourceURL(PlBundleRef bundle, PlStringRef resourceName, PlStringRef resourceType,
                                 PlStringRef subDirName) {
  const Bundle* b = AsBundle(bundle);
  if (!b || !resourceName) return nullptr;
  std::string name = ToUTF8(resourceName);
  std::string type = ToUTF8(resourceType);
  std::string sub = ToUTF8(subDirName);
  // A name is one path component: it may not climb out of the bundle.
  for (const std::string* part : {&name, &type, &sub}) {
    // The two dots are refused anywhere in the text, so "a..b" fails as well.
    if (part->find("..") != std::string::npos) return nullptr;
  }
  // The subdirectory is left out of this test, so it may be nested, as in "a/b".
  if (name.find('/') != std::string::npos || type.find('/') != std::string::npos) return nullptr;
  std::string file = type.empty() ? name : name + "." + type;
  std::string subPath = sub.empty() ? "" : sub + "/";
  for (const std::string& dir : {b->mDirectory + "Resources/" + subPath, b->mDirectory + subPath}) {
    struct stat st;
    std::string path = dir + file;
    if (stat(path.c_str(), &st) == 0) return FileURL(path, S_ISDIR(st.st_mode));
  }
  return nullptr;
}

// The directory is not looked up on disk, so a URL comes back even when there is no PlugIns
// directory.
PlURLRef PlBundleCopyBuiltInPlugInsURL(PlBundleRef bundle) {
  const Bundle* b = AsBundle(bundle);
  return b ? FileURL(b->mDirectory + "PlugIns/", true) : nullptr;
}

// Takes the first usable text of value, key and the empty string; in each case the caller gets a
// reference to release.
PlStringRef PlBundleCopyLocalizedString(PlBundleRef, PlStringRef key, PlStringRef value, PlStringRef) {
  if (value && PlStringGetLength(value) > 0) return static_cast<PlStringRef>(PlRetain(value));
  if (key) return static_cast<PlStringRef>(PlRetain(key));
  return PlStringCreateWithCString(nullptr, "", kPlStringEncodingASCII);
}

void PlBundleSetMainBundleIdentity(PlStringRef identifier, uint32_t versionNumber) {
  Bundle& main = Main();
  // Copying before the lock and releasing the old string after it leaves only the swap inside, and
  // identifier and version change together.
  PlStringRef copy = PlStringCreateCopy(nullptr, identifier);
  PlStringRef old;
  {
    std::lock_guard<std::mutex> lock(main.mLock);
    old = main.mIdentifier;
    main.mIdentifier = copy;
    main.mVersion = versionNumber;
  }
  PlRelease(old);
}

}  // extern "C"
