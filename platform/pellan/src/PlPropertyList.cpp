// XML property lists.
#include "PlInternal.h"
#include "PlSystem.h"

#include <Pellan/PlDate.h>
#include <Pellan/PlPropertyList.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pellan {
namespace {

// Turns trees of strings, numbers, booleans, data, dates, arrays and dictionaries into XML text
// and back, and makes deep copies of them. Writing recurses through Write, which appends to one
// string and stops at the first object it cannot express. Reading builds a Reader over the raw
// bytes; its methods share one cursor that moves forward through the text, and ReadValue calls
// itself for nested elements. Failure is a null or false result passed up the recursion, with each
// level releasing what it had built. The C functions at the end turn the failure text into a
// string object for the caller.
constexpr int kMaxDepth = 512;  // nesting beyond this is refused (bounded recursion)

bool Is(PlTypeRef v, PlTypeID kind) { return PlGetTypeID(v) == kind; }

void Escape(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
}

// Three bytes become four characters, with '=' standing in for bytes missing from the last group.
// The single byte 0x4D gives v = 0x4D0000, indexes 19 and 16, and so "TQ==".
void Base64(std::string& out, const uint8_t* p, size_t n, int depth) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  auto flush = [&] {
    AppendIndent(out, depth);
    out += line;
    out += '\n';
    line.clear();
  };
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    line += kAlphabet[(v >> 18) & 63];
    line += kAlphabet[(v >> 12) & 63];
    line += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    line += i + 2 < n ? kAlphabet[v & 63] : '=';
    // The line grows by four characters a turn, so it reaches exactly 76 after 19 groups, or 57
    // input bytes. A shorter last line is flushed after the loop, and empty data writes no line at
    // all.
    if (line.size() >= 76) flush();
  }
  if (!line.empty()) flush();
}

// Finds the shortest of three precisions that reads back as the same double: 0.1 stops at 15
// digits as "0.1", while 0.1 + 0.2 needs 17 and gives "0.30000000000000004". Seventeen digits are
// enough for a 64-bit double, so the last try needs no fallback.
std::string Real(double d) {
  // NaN must be caught before the loop because it compares unequal to itself. The spellings used
  // here and for the infinities are ones strtod accepts, so ReadValue can parse them back.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
  char text[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, d);
    if (std::strtod(text, nullptr) == d) break;
  }
  return text;
}

// Appends v as one element, indented for its depth, and calls itself for children one level
// deeper. On failure it sets error and returns false but leaves partial text in out, so a caller
// must discard out. The root is depth 0, so a container that holds itself ends in an error at
// depth 513 instead of recursing without end.
bool Write(std::string& out, PlTypeRef v, int depth, std::string& error) {
  if (depth > kMaxDepth) {
    error = "property list nested too deeply";
    return false;
  }
  AppendIndent(out, depth);
  PlTypeID kind = PlGetTypeID(v);
  if (kind == kKindString) {
    out += "<string>";
    Escape(out, ToUTF8(static_cast<PlStringRef>(v)));
    out += "</string>\n";
  } else if (kind == kKindNumber) {
    auto n = static_cast<PlNumberRef>(v);
    if (PlNumberIsFloatType(n)) {
      double d = 0;
      PlNumberGetValue(n, kPlNumberFloat64Type, &d);
      out += "<real>" + Real(d) + "</real>\n";
    } else {
      int64_t i = 0;
      PlNumberGetValue(n, kPlNumberSInt64Type, &i);
      out += "<integer>" + std::to_string(i) + "</integer>\n";
    }
  } else if (kind == kKindBoolean) {
    out += PlBooleanGetValue(static_cast<PlBooleanRef>(v)) ? "<true/>\n" : "<false/>\n";
  } else if (kind == kKindData) {
    auto d = static_cast<PlDataRef>(v);
    out += "<data>\n";
    Base64(out, PlDataGetBytePtr(d), static_cast<size_t>(PlDataGetLength(d)), depth);
    AppendIndent(out, depth);
    out += "</data>\n";
  } else if (kind == kKindDate) {
    // Moves the value from the library's epoch to the Unix one and rounds down to a whole second.
    // A plain cast would round towards zero, so half a second before 1970 would become 0 where
    // floor gives -1.
    double unix = std::floor(PlDateGetAbsoluteTime(static_cast<PlDateRef>(v)) + kPlAbsoluteTimeIntervalSince1970);
    time_t t = static_cast<time_t>(unix);
    struct tm parts;
    char text[64];
    // strftime returns 0 when the text does not fit the buffer, which is reported like a failed
    // time conversion.
    if (!pellan::UtcParts(t, &parts) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts)) {
      error = "date out of range";
      return false;
    }
    out += std::string("<date>") + text + "</date>\n";
  } else if (kind == kKindArray) {
    auto a = static_cast<PlArrayRef>(v);
    PlIndex n = PlArrayGetCount(a);
    if (n == 0) {
      out += "<array/>\n";
      return true;
    }
    out += "<array>\n";
    for (PlIndex i = 0; i < n; ++i)
      if (!Write(out, PlArrayGetValueAtIndex(a, i), depth + 1, error)) return false;
    AppendIndent(out, depth);
    out += "</array>\n";
  } else if (kind == kKindDictionary) {
    auto d = static_cast<PlDictionaryRef>(v);
    size_t n = static_cast<size_t>(PlDictionaryGetCount(d));
    if (n == 0) {
      out += "<dict/>\n";
      return true;
    }
    // These arrays hold borrowed pointers that are not released here, so the dictionary has to
    // stay unchanged while its values are written.
    std::vector<const void*> keys(n), values(n);
    PlDictionaryGetKeysAndValues(d, keys.data(), values.data());
    out += "<dict>\n";
    for (size_t i = 0; i < n; ++i) {
      // The XML form holds a key as plain text in a key element, so a key of another kind has no
      // representation and fails the whole write.
      if (!Is(keys[i], kKindString)) {
        error = "dictionary key is not a string";
        return false;
      }
      AppendIndent(out, depth + 1);
      out += "<key>";
      Escape(out, ToUTF8(static_cast<PlStringRef>(keys[i])));
      out += "</key>\n";
      if (!Write(out, values[i], depth + 1, error)) return false;
    }
    AppendIndent(out, depth);
    out += "</dict>\n";
  } else {
    error = v ? "object of a kind a property list cannot hold" : "null value";
    return false;
  }
  return true;
}

// ---- reading ----

class Reader {
public:
  // Keeps pointers into the caller's bytes without copying them, so the buffer must outlive the
  // Reader. The bytes need no terminating zero: the scanning methods test against mEnd before they
  // read.
  Reader(const char* p, size_t n, PlOptionFlags options) : mP(p), mEnd(p + n), mOptions(options) {}

  // Accepts a value inside a plist element or a bare value, followed by nothing but skippable
  // text. The caller owns the returned object; on null, mError may hold the reason.
  PlTypeRef ReadDocument() {
    SkipMisc();
    bool wrapped = false;
    const char* save = mP;
    std::string name;
    bool empty = false;
    if (OpenTag(name, empty) && name == "plist") {
      if (empty) return Fail("empty plist");
      wrapped = true;
    } else {
      // OpenTag has moved the cursor even when the tag was some other element. ReadValue has to
      // parse that same tag again, so the cursor goes back to its start.
      mP = save;
    }
    PlTypeRef value = ReadValue(0);
    if (!value) return nullptr;
    if (wrapped) {
      SkipMisc();
      if (!CloseTag("plist")) {
        PlRelease(value);
        return Fail("missing </plist>");
      }
    }
    SkipMisc();
    if (mP != mEnd) {
      PlRelease(value);
      return Fail("content after the property list");
    }
    return value;
  }

  std::string mError;

private:
  // Keeps only the first message, which comes from the innermost failure. A bad integer inside an
  // array stays "bad integer" even though the array then calls Fail with "malformed array". It
  // returns null so that callers can report and return in one statement.
  PlTypeRef Fail(const char* why) {
    if (mError.empty()) mError = why;
    return nullptr;
  }

  bool StartsWith(const char* s) const {
    size_t n = std::strlen(s);
    return static_cast<size_t>(mEnd - mP) >= n && std::memcmp(mP, s, n) == 0;
  }

  // Moves the cursor just behind the next occurrence of s. If there is none, the cursor goes to
  // the end of the input and the result is false.
  bool SkipPast(const char* s) {
    size_t n = std::strlen(s);
    for (const char* q = mP; static_cast<size_t>(mEnd - q) >= n; ++q) {
      if (std::memcmp(q, s, n) == 0) {
        mP = q + n;
        return true;
      }
    }
    mP = mEnd;
    return false;
  }

  void SkipSpace() {
    while (mP < mEnd && (*mP == ' ' || *mP == '\t' || *mP == '\n' || *mP == '\r')) ++mP;
  }

  // White space, the XML declaration, processing instructions, comments and
  // the document type.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      // The UTF-8 byte order mark is skipped wherever this method is called, not just at the start
      // of the document.
      if (StartsWith("\xEF\xBB\xBF")) {
        mP += 3;
      } else if (StartsWith("<?")) {
        SkipPast("?>");
      } else if (StartsWith("<!--")) {
        SkipPast("-->");
      } else if (StartsWith("<!DOCTYPE")) {
        // A document type may hold a bracketed internal subset.
        int bracket = 0;
        // In <!DOCTYPE plist [<!ENTITY a "b">]> the '[' raises the count to 1, so the '>' of the
        // inner declaration is passed over, and only the '>' after the ']' ends the loop.
        // Declarations in the subset are dropped: Text knows just the five predefined entities and
        // numeric references.
        while (mP < mEnd) {
          char c = *mP++;
          if (c == '[') ++bracket;
          if (c == ']') --bracket;
          if (c == '>' && bracket <= 0) break;
        }
      } else {
        return;
      }
    }
  }

  // Reads "<name attrs>" or "<name attrs/>".
  bool OpenTag(std::string& name, bool& empty) {
    // Closing tags, comments, declarations and processing instructions are refused before the
    // cursor moves. Later failures leave it wherever the scan stopped, so a caller that wants to
    // try something else must save the position first.
    if (mP >= mEnd || *mP != '<' || (mP + 1 < mEnd && (mP[1] == '/' || mP[1] == '!' || mP[1] == '?'))) return false;
    ++mP;
    name.clear();
    while (mP < mEnd && (std::isalnum(static_cast<unsigned char>(*mP)) || *mP == '_' || *mP == '-')) name += *mP++;
    // Attributes are not used; skip them, respecting quotes.
    char quote = 0;
    // A '>' inside a quoted attribute value does not end the tag. The loop stops on the closing
    // '>' without consuming it, so that the character before it can be tested.
    while (mP < mEnd) {
      char c = *mP;
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++mP;
    }
    if (mP >= mEnd || name.empty()) return false;
    // A slash right before the '>' marks an element without content, so both <true/> and <true />
    // set empty. Reading one character back stays within the tag because at least '<' and a name
    // precede it.
    empty = mP[-1] == '/';
    ++mP;
    return true;
  }

  // Expects the closing tag of exactly this name after optional white space. Once "</dict" has
  // matched, only white space may come before the '>', so "</dict >" passes and "</dictionary>"
  // fails.
  bool CloseTag(const char* name) {
    SkipSpace();
    std::string expect = std::string("</") + name;
    if (!StartsWith(expect.c_str())) return false;
    mP += expect.size();
    SkipSpace();
    if (mP >= mEnd || *mP != '>') return false;
    ++mP;
    return true;
  }

  // Goes through UTF-16 because ToUTF8 takes such a string. U+1F600 minus 0x10000 is 0xF600, whose
  // upper bits give 0xD83D and whose lower ten bits give 0xDE00. The caller must already have
  // refused surrogates and values above 0x10FFFF, since the arithmetic here does not check them.
  static void AppendUTF8(std::string& out, uint32_t cp) {
    char16_t units[2];
    std::u16string u;
    if (cp < 0x10000) {
      units[0] = static_cast<char16_t>(cp);
      u.assign(units, 1);
    } else {
      units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      u.assign(units, 2);
    }
    out += ToUTF8(u);
  }

  // Character data up to the closing tag, with entities and CDATA sections.
  bool Text(const char* name, std::string& out) {
    out.clear();
    std::string close = std::string("</") + name;
    while (mP < mEnd) {
      if (StartsWith("<![CDATA[")) {
        mP += 9;
        const char* start = mP;
        if (!SkipPast("]]>")) return false;
        // The cursor now stands behind the three characters of "]]>", so they are taken off the
        // length. The section is copied as it is, so "&amp;" inside it stays five characters.
        out.append(start, static_cast<size_t>(mP - 3 - start));
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (*mP == '<') {
        return CloseTag(name);
      } else if (*mP == '&') {
        const char* semi = static_cast<const char*>(std::memchr(mP, ';', static_cast<size_t>(mEnd - mP)));
        // Limits an entity to 11 characters between '&' and ';', which leaves room for "#x10FFFF"
        // at eight. A stray '&' whose next semicolon is far away fails here.
        if (!semi || semi - mP > 12) return false;
        std::string entity(mP + 1, semi);
        mP = semi + 1;
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
          char* end = nullptr;
          bool hex = entity[1] == 'x' || entity[1] == 'X';
          const char* digits = entity.c_str() + (hex ? 2 : 1);
          unsigned long cp = std::strtoul(digits, &end, hex ? 16 : 10);
          // Rejects "&#x;" for having no digits, trailing characters that are not digits, code
          // point zero, surrogate halves and anything above the Unicode limit. Numbers too large
          // for strtoul come back as its maximum and fail the upper limit as well.
          if (!*digits || *end || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
          AppendUTF8(out, static_cast<uint32_t>(cp));
        } else {
          return false;
        }
      } else {
        out += *mP++;
      }
    }
    (void)close;
    return false;
  }

  // Converts the collected bytes to UTF-16 and fails on malformed UTF-8. The caller owns the
  // result and has to release it, as the dict branch does with its keys.
  PlTypeRef MakeString(const std::string& text) {
    std::u16string u;
    if (!FromUTF8(text.data(), text.size(), u)) return Fail("text is not UTF-8");
    return NewString(std::move(u));
  }

  // Reads one element and its content and returns an object the caller owns, or null after Fail.
  // Containers recurse with depth + 1 under the same limit as Write, so a hostile depth of nesting
  // ends in an error and not in an exhausted stack.
  PlTypeRef ReadValue(int depth) {
    if (depth > kMaxDepth) return Fail("property list nested too deeply");
    SkipMisc();
    std::string name;
    bool empty = false;
    if (!OpenTag(name, empty)) return Fail("expected an element");
    const bool mutableContainers = mOptions != kPlPropertyListImmutable;
    // Of the leaves, only data reacts to this option; strings, numbers and dates are created the
    // same way under every option.
    const bool mutableLeaves = mOptions == kPlPropertyListMutableContainersAndLeaves;
    if (name == "true" || name == "false") {
      if (!empty && !CloseTag(name.c_str())) return Fail("bad boolean");
      return PlBooleanGetConstant(name == "true");
    }
    std::string text;
    if (name == "dict") {
      // The dictionary is filled in mutable form whatever the options say, and is copied to an
      // immutable one at the end if no mutable containers were asked for.
      PlMutableDictionaryRef d = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                           &kPlTypeDictionaryValueCallBacks);
      if (!empty) {
        // Every early break leaves empty false, which the test after the loop takes as failure.
        // Only a proper closing tag sets it, so the flag doubles as "closed" and all cleanup of d
        // sits in one place.
        for (;;) {
          SkipMisc();
          if (StartsWith("</")) {
            if (!CloseTag("dict")) break;
            empty = true;  // closed
            break;
          }
          std::string keyName;
          bool keyEmpty = false;
          if (!OpenTag(keyName, keyEmpty) || keyName != "key") break;
          std::string keyText;
          if (!keyEmpty && !Text("key", keyText)) break;
          PlTypeRef key = MakeString(keyText);
          if (!key) break;
          PlTypeRef value = ReadValue(depth + 1);
          // The key was created before its value was read, so it has to be released here, or a
          // failing value would leak it.
          if (!value) {
            PlRelease(key);
            break;
          }
          PlDictionarySetValue(d, key, value);
          // The dictionary was created with the type callbacks and holds its own references, so
          // the two from reading are given back. Keeping them would leak each entry.
          PlRelease(key);
          PlRelease(value);
        }
        if (!empty) {
          PlRelease(d);
          return Fail("malformed dict");
        }
      }
      if (mutableContainers) return d;
      PlDictionaryRef frozen = PlDictionaryCreateCopy(nullptr, d);
      PlRelease(d);
      return frozen;
    }
    if (name == "array") {
      PlMutableArrayRef a = PlArrayCreateMutable(nullptr, 0, &kPlTypeArrayCallBacks);
      if (!empty) {
        bool closed = false;
        for (;;) {
          SkipMisc();
          if (StartsWith("</")) {
            closed = CloseTag("array");
            break;
          }
          // A failed element leaves closed false, so the partly filled array is released below
          // along with the elements already added.
          PlTypeRef value = ReadValue(depth + 1);
          if (!value) break;
          PlArrayAppendValue(a, value);
          PlRelease(value);
        }
        if (!closed) {
          PlRelease(a);
          return Fail("malformed array");
        }
      }
      if (mutableContainers) return a;
      PlArrayRef frozen = PlArrayCreateCopy(nullptr, a);
      PlRelease(a);
      return frozen;
    }
    // Leaf elements take their text here, before the name is looked at. The short form leaves text
    // empty: <string/> gives an empty string and <data/> empty data, while <integer/>, <real/> and
    // <date/> fail in their own checks.
    if (!empty && !Text(name.c_str(), text)) return Fail("malformed element");
    if (name == "string") return MakeString(text);
    if (name == "integer") {
      const char* s = text.c_str();
      while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
      char* end = nullptr;
      // strtoll sets errno only on failure, so an old ERANGE would otherwise make a good number
      // look out of range.
      errno = 0;
      // Base 0 lets the prefix choose the base, so "0x1F" reads as 31.
      long long v = std::strtoll(s, &end, 0);
      while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
      // Leading white space was skipped first, so for blank or non-numeric text end still equals
      // s. Trailing characters fail too, and 9223372036854775808, one above the 64-bit maximum,
      // fails through ERANGE.
      if (end == s || *end || errno == ERANGE) return Fail("bad integer");
      int64_t i = v;
      return PlNumberCreate(nullptr, kPlNumberSInt64Type, &i);
    }
    if (name == "real") {
      const char* s = text.c_str();
      char* end = nullptr;
      double d = std::strtod(s, &end);
      while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
      if (end == s || *end) return Fail("bad real");
      return PlNumberCreate(nullptr, kPlNumberFloat64Type, &d);
    }
    if (name == "data") {
      std::vector<uint8_t> bytes;
      if (!DecodeBase64(text, bytes)) return Fail("bad data");
      if (mutableLeaves) {
        PlMutableDataRef m = PlDataCreateMutable(nullptr, 0);
        PlDataAppendBytes(m, bytes.data(), static_cast<PlIndex>(bytes.size()));
        return m;
      }
      return PlDataCreate(nullptr, bytes.data(), static_cast<PlIndex>(bytes.size()));
    }
    if (name == "date") {
      int y, mo, d, h, mi, s;
      char z = 0;
      // All seven fields must convert, including the character after the seconds, which has to be
      // 'Z' because the time is taken as UTC.
      if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z')
        return Fail("bad date");
      struct tm parts = {};
      // struct tm counts years from 1900 and months from 0, so January 2001 is stored as 101 and
      // 0.
      parts.tm_year = y - 1900;
      parts.tm_mon = mo - 1;
      parts.tm_mday = d;
      parts.tm_hour = h;
      parts.tm_min = mi;
      parts.tm_sec = s;
      time_t t = pellan::UtcSeconds(&parts);
      // The reverse of the epoch shift in Write: Unix seconds minus the offset give the library's
      // absolute time.
      return PlDateCreate(nullptr, static_cast<double>(t) - kPlAbsoluteTimeIntervalSince1970);
    }
    return Fail("unknown element");
  }

  // Gathers six bits per character and emits a byte whenever eight are ready. For "TWE=" the
  // values 19 and 22 make 1238, and shifting by 4 gives 77 ('M'); adding 4 makes 79236, and
  // shifting by 2 leaves 97 ('a') in the low byte. White space is ignored, and bits left over at
  // the end are dropped.
  static bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out) {
    uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    for (char c : text) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else if (c == '=') {
        ++padding;
        continue;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        continue;
      } else {
        return false;
      }
      if (padding) return false;  // data after padding
      // Old bits run off the top of the unsigned accumulator without harm, since at most 12 bits
      // are still pending and the cast keeps the low eight.
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<uint8_t>(acc >> bits));
      }
    }
    return padding <= 2;
  }

  const char* mP;
  const char* const mEnd;
  const PlOptionFlags mOptions;
};

// Rebuilds containers recursively and returns a new reference, or null if anything below is null,
// too deep, of an unsupported kind or keyed by something other than a string. No reason is
// reported, and the partly built container is released at each level.
PlTypeRef DeepCopy(PlTypeRef v, PlOptionFlags options, int depth) {
  if (depth > kMaxDepth || !v) return nullptr;
  PlTypeID kind = PlGetTypeID(v);
  const bool mutableContainers = options != kPlPropertyListImmutable;
  if (kind == kKindArray) {
    auto a = static_cast<PlArrayRef>(v);
    PlMutableArrayRef m = PlArrayCreateMutable(nullptr, 0, &kPlTypeArrayCallBacks);
    for (PlIndex i = 0; i < PlArrayGetCount(a); ++i) {
      PlTypeRef e = DeepCopy(PlArrayGetValueAtIndex(a, i), options, depth + 1);
      if (!e) {
        PlRelease(m);
        return nullptr;
      }
      PlArrayAppendValue(m, e);
      PlRelease(e);
    }
    if (mutableContainers) return m;
    PlTypeRef frozen = PlArrayCreateCopy(nullptr, m);
    PlRelease(m);
    return frozen;
  }
  if (kind == kKindDictionary) {
    auto d = static_cast<PlDictionaryRef>(v);
    size_t n = static_cast<size_t>(PlDictionaryGetCount(d));
    std::vector<const void*> keys(n), values(n);
    PlDictionaryGetKeysAndValues(d, keys.data(), values.data());
    PlMutableDictionaryRef m =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    for (size_t i = 0; i < n; ++i) {
      PlTypeRef e = Is(keys[i], kKindString) ? DeepCopy(values[i], options, depth + 1) : nullptr;
      if (!e) {
        PlRelease(m);
        return nullptr;
      }
      // Keys are not copied: the new dictionary is given the same key objects as the source.
      PlDictionarySetValue(m, keys[i], e);
      PlRelease(e);
    }
    if (mutableContainers) return m;
    PlTypeRef frozen = PlDictionaryCreateCopy(nullptr, m);
    PlRelease(m);
    return frozen;
  }
  if (kind == kKindData) {
    auto data = static_cast<PlDataRef>(v);
    if (options == kPlPropertyListMutableContainersAndLeaves) return PlDataCreateMutableCopy(nullptr, 0, data);
    return PlDataCreateCopy(nullptr, data);
  }
  // These kinds are shared, not duplicated: the copy refers to the same object with one more
  // reference.
  if (kind == kKindString || kind == kKindNumber || kind == kKindBoolean || kind == kKindDate) return PlRetain(v);
  return nullptr;
}

PlStringRef ErrorText(const std::string& text) { return NewString(FromUTF8Lenient(text.data(), text.size())); }

}  // namespace
}  // namespace pellan

using namespace pellan;

extern "C" {

// Validity is tested by writing the whole list and throwing the text away, so a check costs about
// as much as producing the XML.
bool PlPropertyListIsValid(PlPropertyListRef plist, PlPropertyListFormat format) {
  if (format != kPlPropertyListXMLFormat_v1_0) return false;
  std::string out, error;
  return Write(out, plist, 0, error);
}

PlDataRef PlPropertyListCreateData(PlAllocatorRef, PlPropertyListRef plist, PlPropertyListFormat format,
                                   PlOptionFlags, PlStringRef* errorString) {
  // Cleared first, so the caller finds null after success and a string only after failure.
  if (errorString) *errorString = nullptr;
  if (format != kPlPropertyListXMLFormat_v1_0) {
    if (errorString) *errorString = ErrorText("unsupported property list format");
    return nullptr;
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  std::string body, error;
  if (!Write(body, plist, 0, error)) {
    if (errorString) *errorString = ErrorText(error);
    return nullptr;
  }
  out += body;
  out += "</plist>\n";
  return PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(out.data()), static_cast<PlIndex>(out.size()));
}

PlDataRef PlPropertyListCreateXMLData(PlAllocatorRef allocator, PlPropertyListRef plist) {
  return PlPropertyListCreateData(allocator, plist, kPlPropertyListXMLFormat_v1_0, 0, nullptr);
}

PlPropertyListRef PlPropertyListCreateWithData(PlAllocatorRef, PlDataRef data, PlOptionFlags options,
                                               PlPropertyListFormat* format, PlStringRef* errorString) {
  if (errorString) *errorString = nullptr;
  if (!As<Data>(data)) {
    if (errorString) *errorString = ErrorText("no data");
    return nullptr;
  }
  Reader reader(reinterpret_cast<const char*>(PlDataGetBytePtr(data)), static_cast<size_t>(PlDataGetLength(data)),
                options);
  PlTypeRef result = reader.ReadDocument();
  if (!result) {
    // Some failures return null without a message, so a general text stands in for an empty
    // mError.
    if (errorString) *errorString = ErrorText(reader.mError.empty() ? "not a property list" : reader.mError);
    return nullptr;
  }
  // Written only on success; after a failure the caller's variable keeps its old value.
  if (format) *format = kPlPropertyListXMLFormat_v1_0;
  return result;
}

PlPropertyListRef PlPropertyListCreateFromXMLData(PlAllocatorRef allocator, PlDataRef data,
                                                  PlOptionFlags mutabilityOption, PlStringRef* errorString) {
  return PlPropertyListCreateWithData(allocator, data, mutabilityOption, nullptr, errorString);
}

PlPropertyListRef PlPropertyListCreateDeepCopy(PlAllocatorRef, PlPropertyListRef plist, PlOptionFlags mutabilityOption) {
  return DeepCopy(plist, mutabilityOption, 0);
}

}  // extern "C"
