// URLs: text plus an optional base; file URLs from and to file-system paths.
#include "PlInternal.h"

#include <Pellan/PlURL.h>

#include <unistd.h>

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

const URL* CurrentDirectory() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return nullptr;
  std::string path = buffer;
  if (path.empty() || path.back() != '/') path += '/';
  return MakeURL("file://" + PercentEncode(path), nullptr);
}

// A file URL from a POSIX path in UTF-8.
PlURLRef FromPosixPath(std::string path, bool isDirectory) {
  if (path.empty()) return nullptr;
  if (isDirectory && path.back() != '/') path += '/';
  if (path[0] == '/') return URL::Ref(MakeURL("file://" + PercentEncode(path), nullptr));
  const URL* cwd = CurrentDirectory();
  const URL* url = MakeURL(PercentEncode(path), cwd);
  if (cwd) cwd->Release();
  return URL::Ref(url);
}

// The decoded path of a URL text; false when it is not a file URL.
bool FilePath(const std::string& text, bool requireFileScheme, std::string& path) {
  Parts p = Split(text);
  if (requireFileScheme || !p.scheme.empty()) {
    if (p.scheme != "file" || (p.hasAuthority && !p.authority.empty() && p.authority != "localhost")) return false;
  }
  std::string encoded = p.path.substr(0, p.path.find_first_of("?#"));
  if (!PercentDecode(encoded, path) || path.find('\0') != std::string::npos) return false;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return !path.empty();
}

bool UrlPath(const URL& url, bool resolve, std::string& path) {
  if (resolve) return FilePath(Resolve(url), true, path);
  return FilePath(url.mText, url.mBase == nullptr, path);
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
  std::string text = ToUTF8(path);
  if (!As<String>(path) || text.empty()) return nullptr;
  if (style == kPlURLWindowsPathStyle) {
    for (char& c : text)
      if (c == '\\') c = '/';
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') text = "/" + text;
  } else if (style != kPlURLPOSIXPathStyle) {
    return nullptr;
  }
  return FromPosixPath(text, isDirectory);
}

PlURLRef PlURLCreateFromFileSystemRepresentation(PlAllocatorRef, const uint8_t* buffer, PlIndex length,
                                                 bool isDirectory) {
  if (!buffer || length <= 0) return nullptr;
  return FromPosixPath(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)), isDirectory);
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
  if (!u || !buffer || maxBufferLength <= 0 || !UrlPath(*u, resolveAgainstBase, path)) return false;
  if (static_cast<PlIndex>(path.size()) + 1 > maxBufferLength) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

bool PlURLGetWideFileSystemRepresentation(PlURLRef url, bool resolveAgainstBase, PlUniChar* buffer,
                                          PlIndex maxBufferLength) {
  const URL* u = As<URL>(url);
  std::string path;
  if (!u || !buffer || maxBufferLength <= 0 || !UrlPath(*u, resolveAgainstBase, path)) return false;
  std::u16string wide = FromUTF8Lenient(path.data(), path.size());
  if (static_cast<PlIndex>(wide.size()) + 1 > maxBufferLength) return false;
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(PlUniChar));
  buffer[wide.size()] = 0;
  return true;
}

PlStringRef PlURLCopyFileSystemPath(PlURLRef url, PlURLPathStyle style) {
  const URL* u = As<URL>(url);
  std::string path;
  if (!u || !UrlPath(*u, false, path)) return nullptr;
  if (style == kPlURLWindowsPathStyle) {
    if (path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
      path.erase(0, 1);
    for (char& c : path)
      if (c == '/') c = '\\';
  }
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
