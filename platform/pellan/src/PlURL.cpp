// URLs: text plus an optional base; file URLs from and to file-system paths.
#include "PlInternal.h"
#include "PlSystem.h"

#include <Pellan/PlURL.h>

#include <cctype>
#include <climits>
#include <cstring>

namespace pellan {

class URL final : public Object {
public:
  static constexpr PlTypeID kKind = kKindURL;
  URL(std::string text, const URL* base) : Object(kKind), mText(std::move(text)), mBase(base) {
    if (mBase) mBase->Retain();
    mString = NewString(FromUTF8Lenient(mText.data(), mText.size()));
  }
  ~URL() override {
    PlRelease(mString);
    if (mBase) mBase->Release();
  }
  bool Equal(const Object& other) const override {
    const auto& o = static_cast<const URL&>(other);
    return mText == o.mText && PlEqual(Ref(mBase), Ref(o.mBase));
  }
  PlHashCode Hash() const override { return HashBytes(mText.data(), mText.size()); }
  void Describe(std::string& out, int, bool) const override;
  static PlURLRef Ref(const URL* u) { return reinterpret_cast<PlURLRef>(static_cast<const Object*>(u)); }

  const std::string mText;  // UTF-8, percent-encoded
  const URL* const mBase;
  PlStringRef mString;
};

namespace {

struct Parts {
  std::string scheme;     // without ':'
  bool hasAuthority = false;
  std::string authority;
  std::string path;       // with query and fragment
};

Parts Split(const std::string& text) {
  Parts p;
  size_t i = 0;
  size_t colon = text.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]))) {
    bool ok = true;
    for (size_t k = 0; k < colon; ++k) {
      char c = text[k];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) ok = false;
    }
    if (ok) {
      p.scheme = text.substr(0, colon);
      i = colon + 1;
    }
  }
  if (text.compare(i, 2, "//") == 0) {
    p.hasAuthority = true;
    size_t end = text.find('/', i + 2);
    if (end == std::string::npos) end = text.size();
    p.authority = text.substr(i + 2, end - i - 2);
    i = end;
  }
  p.path = text.substr(i);
  return p;
}

std::string RemoveDotSegments(const std::string& path) {
  // Keep what follows the path (query, fragment) apart.
  size_t tail = path.find_first_of("?#");
  std::string in = path.substr(0, tail);
  std::string rest = tail == std::string::npos ? "" : path.substr(tail);
  std::vector<std::string> out;
  bool absolute = !in.empty() && in[0] == '/';
  size_t i = absolute ? 1 : 0;
  bool trailing = false;
  while (i <= in.size()) {
    size_t end = in.find('/', i);
    if (end == std::string::npos) end = in.size();
    std::string seg = in.substr(i, end - i);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (!(seg.empty() && end == in.size())) {
      out.push_back(seg);
    } else {
      trailing = !out.empty();
    }
    i = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  if (trailing && !out.empty()) result += '/';
  return result + rest;
}

std::string Resolve(const URL& url) {
  if (!url.mBase) return url.mText;
  Parts ref = Split(url.mText);
  if (!ref.scheme.empty()) return ref.scheme + ":" + (ref.hasAuthority ? "//" + ref.authority : "") + RemoveDotSegments(ref.path);
  std::string baseText = Resolve(*url.mBase);
  Parts base = Split(baseText);
  std::string prefix = base.scheme + ":" + (base.hasAuthority ? "//" + base.authority : "");
  if (ref.hasAuthority) return base.scheme + ":" + "//" + ref.authority + RemoveDotSegments(ref.path);
  if (ref.path.empty()) return baseText;
  if (ref.path[0] == '/') return prefix + RemoveDotSegments(ref.path);
  std::string basePath = base.path.substr(0, base.path.find_first_of("?#"));
  size_t slash = basePath.rfind('/');
  std::string merged = (slash == std::string::npos ? (base.hasAuthority ? "/" : "") : basePath.substr(0, slash + 1)) + ref.path;
  return prefix + RemoveDotSegments(merged);
}

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

std::string PercentEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c != 0 && Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Decodes %XX sequences; false for a malformed one.
bool PercentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

const URL* MakeURL(std::string text, const URL* base) { return new URL(std::move(text), base); }

// Paths given to and asked of the file-system representation functions are
// in the style of the system the library runs on.
#if defined(_WIN32)
constexpr PlURLPathStyle kNativePathStyle = kPlURLWindowsPathStyle;
#else
constexpr PlURLPathStyle kNativePathStyle = kPlURLPOSIXPathStyle;
#endif

bool IsDriveLetter(const std::string& path, size_t at) {
  return path.size() >= at + 2 && std::isalpha(static_cast<unsigned char>(path[at])) && path[at + 1] == ':';
}

// The URL text of an absolute path ('/' separators): a POSIX path from the
// root; in Windows style a path from a drive's root ("C:/...") or on a share
// ("//server/share/..."). False for any other path: it depends on the current
// directory.
bool AbsoluteURLText(const std::string& path, PlURLPathStyle style, std::string& text) {
  if (style == kPlURLWindowsPathStyle) {
    if (path.compare(0, 2, "//") == 0) {
      const size_t end = path.find('/', 2);
      const std::string server = path.substr(2, end == std::string::npos ? std::string::npos : end - 2);
      if (server.empty()) return false;
      text = "file://" + PercentEncode(server) + PercentEncode(end == std::string::npos ? "/" : path.substr(end));
      return true;
    }
    if (IsDriveLetter(path, 0) && path.size() > 2 && path[2] == '/') {
      text = "file:///" + PercentEncode(path);
      return true;
    }
    return false;
  }
  if (path[0] != '/') return false;
  text = "file://" + PercentEncode(path);
  return true;
}

// The current directory as a directory URL without a base; null when it
// cannot be found.
const URL* CurrentDirectory() {
  std::string path = CurrentDirectoryPath();
  if (kNativePathStyle == kPlURLWindowsPathStyle)
    for (char& c : path)
      if (c == '\\') c = '/';
  if (path.empty()) return nullptr;
  if (path.back() != '/') path += '/';
  std::string text;
  if (!AbsoluteURLText(path, kNativePathStyle, text)) return nullptr;
  return MakeURL(text, nullptr);
}

// The part of a URL text that names its drive or share ("file:///C:",
// "file://server/share"), or the bare "file://" when it has neither.
std::string RootOf(const std::string& text) {
  Parts p = Split(text);
  std::string root = "file://" + p.authority;
  if (!p.authority.empty()) {
    const size_t end = p.path.find_first_of("/?#", 1);
    return root + p.path.substr(0, end);
  }
  if (IsDriveLetter(p.path, 1)) return root + p.path.substr(0, 3);
  return root;
}

// A file URL from a path of the given style in UTF-8: absolute, or relative
// to the current directory (its base). In Windows style a path rooted on no
// drive ("\x") is on the current directory's drive or share, and a path on
// a drive with no root ("D:x") is relative to the current directory when
// that is on the drive, else to the drive's root.
PlURLRef FromPath(std::string path, PlURLPathStyle style, bool isDirectory) {
  if (path.empty() || (style != kPlURLPOSIXPathStyle && style != kPlURLWindowsPathStyle)) return nullptr;
  const bool windows = style == kPlURLWindowsPathStyle;
  if (windows)
    for (char& c : path)
      if (c == '\\') c = '/';
  const URL* cwd = nullptr;
  if (windows && IsDriveLetter(path, 0) && (path.size() == 2 || path[2] != '/')) {
    cwd = CurrentDirectory();
    const std::string root = cwd ? RootOf(cwd->mText) : "";
    if (root.size() == 10 &&
        std::toupper(static_cast<unsigned char>(root[8])) == std::toupper(static_cast<unsigned char>(path[0]))) {
      path.erase(0, 2);  // on the current directory's drive
      if (path.empty()) return URL::Ref(cwd);
    } else {
      path.insert(2, "/");
    }
  }
  if (isDirectory && path.back() != '/') path += '/';
  std::string text;
  if (!AbsoluteURLText(path, style, text)) {
    if (windows && path.compare(0, 2, "//") == 0) {  // a share with no server
      if (cwd) cwd->Release();
      return nullptr;
    }
    if (!cwd) cwd = CurrentDirectory();
    if (windows && path[0] == '/') {
      text = (cwd ? RootOf(cwd->mText) : "file://") + PercentEncode(path);
    } else {
      // A colon in the first segment would read as a URL scheme.
      const size_t colon = path.find(':');
      if (colon != std::string::npos && colon < path.find('/')) path = "./" + path;
      const URL* url = MakeURL(PercentEncode(path), cwd);
      if (cwd) cwd->Release();
      return URL::Ref(url);
    }
  }
  if (cwd) cwd->Release();
  return URL::Ref(MakeURL(text, nullptr));
}

// The host (empty for the local one) and the decoded path of a URL text;
// false when it is not a file URL, or its path is empty or holds an encoded
// zero byte.
bool FileParts(const std::string& text, bool requireFileScheme, std::string& host, std::string& path) {
  Parts p = Split(text);
  if ((requireFileScheme || !p.scheme.empty()) && p.scheme != "file") return false;
  host.clear();
  if (p.hasAuthority && p.authority != "localhost" &&
      (!PercentDecode(p.authority, host) || host.find_first_of(std::string("/\\\0", 3)) != std::string::npos))
    return false;
  std::string encoded = p.path.substr(0, p.path.find_first_of("?#"));
  if (!PercentDecode(encoded, path) || path.find('\0') != std::string::npos) return false;
  return !path.empty();
}

// A file URL's path in a path style, without a trailing separator (a
// drive's root keeps its own, "C:\"). In POSIX style a path on another host
// has no form; in Windows style it is a share ("\\server\share\x").
bool StylePath(const std::string& host, std::string path, PlURLPathStyle style, std::string& out) {
  if (style == kPlURLWindowsPathStyle) {
    if (host.empty() && path[0] == '/' && IsDriveLetter(path, 1) && (path.size() == 3 || path[3] == '/')) {
      path.erase(0, 1);
      if (path.size() == 2) path += '/';
      if (path.size() > 3 && path.back() == '/') path.pop_back();
    } else if (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    }
    if (!host.empty()) path = "//" + host + path;
    for (char& c : path)
      if (c == '/') c = '\\';
  } else {
    if (!host.empty() || style != kPlURLPOSIXPathStyle) return false;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  out = std::move(path);
  return true;
}

// The file-system path of a URL in a path style.
bool UrlPath(const URL& url, bool resolve, PlURLPathStyle style, std::string& path) {
  std::string host, decoded;
  const bool isFile = resolve ? FileParts(Resolve(url), true, host, decoded)
                              : FileParts(url.mText, url.mBase == nullptr, host, decoded);
  return isFile && StylePath(host, decoded, style, path);
}

std::string PathPart(const std::string& text) {
  Parts p = Split(text);
  return p.path.substr(0, p.path.find_first_of("?#"));
}

// Replaces the path of a URL text.
std::string WithPath(const std::string& text, const std::string& path) {
  Parts p = Split(text);
  size_t tail = p.path.find_first_of("?#");
  std::string rest = tail == std::string::npos ? "" : p.path.substr(tail);
  return (p.scheme.empty() ? "" : p.scheme + ":") + (p.hasAuthority ? "//" + p.authority : "") + path + rest;
}

}  // namespace

void URL::Describe(std::string& out, int, bool) const { out += Resolve(*this); }

}  // namespace pellan

using namespace pellan;

extern "C" {

PlTypeID PlURLGetTypeID(void) { return kKindURL; }

PlURLRef PlURLCreateWithFileSystemPath(PlAllocatorRef, PlStringRef path, PlURLPathStyle style, bool isDirectory) {
  if (!As<String>(path)) return nullptr;
  return FromPath(ToUTF8(path), style, isDirectory);
}

PlURLRef PlURLCreateFromFileSystemRepresentation(PlAllocatorRef, const uint8_t* buffer, PlIndex length,
                                                 bool isDirectory) {
  if (!buffer || length <= 0) return nullptr;
  return FromPath(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)), kNativePathStyle,
                  isDirectory);
}

PlURLRef PlURLCreateWithString(PlAllocatorRef, PlStringRef string, PlURLRef baseURL) {
  std::string text = ToUTF8(string);
  if (text.empty()) return nullptr;
  return URL::Ref(MakeURL(text, As<URL>(baseURL)));
}

PlURLRef PlURLCreateWithBytes(PlAllocatorRef allocator, const uint8_t* bytes, PlIndex length,
                              PlStringEncoding encoding, PlURLRef baseURL) {
  PlStringRef s = PlStringCreateWithBytes(allocator, bytes, length, encoding, false);
  PlURLRef url = PlURLCreateWithString(allocator, s, baseURL);
  PlRelease(s);
  return url;
}

bool PlURLGetFileSystemRepresentation(PlURLRef url, bool resolveAgainstBase, uint8_t* buffer,
                                      PlIndex maxBufferLength) {
  const URL* u = As<URL>(url);
  std::string path;
  if (!u || !buffer || maxBufferLength <= 0 || !UrlPath(*u, resolveAgainstBase, kNativePathStyle, path)) return false;
  if (static_cast<PlIndex>(path.size()) + 1 > maxBufferLength) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

bool PlURLGetWideFileSystemRepresentation(PlURLRef url, bool resolveAgainstBase, PlUniChar* buffer,
                                          PlIndex maxBufferLength) {
  const URL* u = As<URL>(url);
  std::string path;
  if (!u || !buffer || maxBufferLength <= 0 || !UrlPath(*u, resolveAgainstBase, kNativePathStyle, path)) return false;
  std::u16string wide = FromUTF8Lenient(path.data(), path.size());
  if (static_cast<PlIndex>(wide.size()) + 1 > maxBufferLength) return false;
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(PlUniChar));
  buffer[wide.size()] = 0;
  return true;
}

PlStringRef PlURLCopyFileSystemPath(PlURLRef url, PlURLPathStyle style) {
  const URL* u = As<URL>(url);
  std::string path;
  if (!u || !UrlPath(*u, false, style, path)) return nullptr;
  return NewString(FromUTF8Lenient(path.data(), path.size()));
}

PlStringRef PlURLGetString(PlURLRef url) {
  const URL* u = As<URL>(url);
  return u ? u->mString : nullptr;
}

PlURLRef PlURLGetBaseURL(PlURLRef url) {
  const URL* u = As<URL>(url);
  return u ? URL::Ref(u->mBase) : nullptr;
}

PlURLRef PlURLCopyAbsoluteURL(PlURLRef url) {
  const URL* u = As<URL>(url);
  if (!u) return nullptr;
  if (!u->mBase) return static_cast<PlURLRef>(PlRetain(url));
  return URL::Ref(MakeURL(Resolve(*u), nullptr));
}

bool PlURLHasDirectoryPath(PlURLRef url) {
  const URL* u = As<URL>(url);
  if (!u) return false;
  std::string path = PathPart(u->mText);
  return !path.empty() && path.back() == '/';
}

PlStringRef PlURLCopyLastPathComponent(PlURLRef url) {
  const URL* u = As<URL>(url);
  if (!u) return nullptr;
  std::string path = PathPart(u->mText);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string last = (slash == std::string::npos || path == "/") ? path : path.substr(slash + 1);
  std::string decoded;
  if (!PercentDecode(last, decoded)) decoded = last;
  return NewString(FromUTF8Lenient(decoded.data(), decoded.size()));
}

PlStringRef PlURLCopyPathExtension(PlURLRef url) {
  PlStringRef last = PlURLCopyLastPathComponent(url);
  std::string text = ToUTF8(last);
  PlRelease(last);
  size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return nullptr;
  std::string ext = text.substr(dot + 1);
  return NewString(FromUTF8Lenient(ext.data(), ext.size()));
}

PlURLRef PlURLCreateCopyAppendingPathComponent(PlAllocatorRef, PlURLRef url, PlStringRef component, bool isDirectory) {
  const URL* u = As<URL>(url);
  if (!u || !As<String>(component)) return nullptr;
  std::string path = PathPart(u->mText);
  std::string add = PercentEncode(ToUTF8(component));
  if (!path.empty() && path.back() != '/') path += '/';
  path += add;
  if (isDirectory && (path.empty() || path.back() != '/')) path += '/';
  return URL::Ref(MakeURL(WithPath(u->mText, path), u->mBase));
}

PlURLRef PlURLCreateCopyDeletingLastPathComponent(PlAllocatorRef, PlURLRef url) {
  const URL* u = As<URL>(url);
  if (!u) return nullptr;
  std::string path = PathPart(u->mText);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  path = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  return URL::Ref(MakeURL(WithPath(u->mText, path), u->mBase));
}

}  // extern "C"
