// Strings: storage as UTF-16, the byte encodings, comparison and constants.
#include "PlInternal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

namespace pellan {

namespace {

// Windows Latin-1 bytes 0x80 to 0x9F; the five bytes the code page leaves
// undefined map to the C1 control of the same value, so they round-trip.
const char16_t kWindowsLatin1High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The largest index: PlIndex is a long, 32 bits on 64-bit Windows, so the
// pointer-difference limit does not fit it there.
constexpr PlIndex kPlIndexMax = std::numeric_limits<PlIndex>::max();

// The lowest-addressed byte of the 16-bit value 1 is 1 only when the low byte is stored first;
// memcpy reads it without an aliasing cast.
bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// Turns the system 8-bit alias into the concrete encoding, so the switches below need no case for
// it. It must agree with PlStringGetSystemEncoding.
PlStringEncoding Resolve(PlStringEncoding encoding) {
  return encoding == kPlStringEncodingSystem8Bit ? kPlStringEncodingWindowsLatin1 : encoding;
}

// Must list the same encodings as Decode's switch, since the size and byte-output functions rely
// on it to refuse others.
bool IsKnown(PlStringEncoding encoding) {
  switch (Resolve(encoding)) {
    case kPlStringEncodingASCII:
    case kPlStringEncodingISOLatin1:
    case kPlStringEncodingWindowsLatin1:
    case kPlStringEncodingUTF8:
    case kPlStringEncodingUTF16:
    case kPlStringEncodingUTF16BE:
    case kPlStringEncodingUTF16LE: return true;
    default: return false;
  }
}

// Expects cp to be at most 0x10FFFF. Above the basic plane it writes a surrogate pair: 0x1F600
// less 0x10000 is 0xF600, whose top ten bits give 0xD83D and low ten 0xDE00.
void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at p; 0 bytes for a malformed one.
size_t DecodeUTF8(const uint8_t* p, size_t left, uint32_t& cp) {
  // Read before left is checked, so callers must have at least one byte remaining.
  uint8_t b = p[0];
  size_t n;
  uint32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    // The lead byte gives the length, the first payload bits and the smallest value that needs
    // this length; min is used below to reject overlong forms.
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms (C0 80 would give 0), values past the Unicode limit (F5 80 80 80 passes
  // the lead test but gives 0x140000) and encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Replaces out with the decoded text. On false, out may hold the part decoded before the bad byte,
// so callers must discard it. Only the UTF-8 branch looks at external.
bool Decode(const uint8_t* bytes, size_t length, PlStringEncoding encoding, bool external, std::u16string& out) {
  out.clear();
  switch (Resolve(encoding)) {
    case kPlStringEncodingASCII:
      for (size_t i = 0; i < length; ++i) {
        if (bytes[i] >= 0x80) return false;
        out += static_cast<char16_t>(bytes[i]);
      }
      return true;
    case kPlStringEncodingISOLatin1:
      for (size_t i = 0; i < length; ++i) out += static_cast<char16_t>(bytes[i]);
      return true;
    case kPlStringEncodingWindowsLatin1:
      for (size_t i = 0; i < length; ++i) {
        uint8_t b = bytes[i];
        out += (b >= 0x80 && b < 0xA0) ? kWindowsLatin1High[b - 0x80] : static_cast<char16_t>(b);
      }
      return true;
    case kPlStringEncodingUTF8: {
      size_t i = 0;
      // The byte order mark is dropped only for external data; otherwise EF BB BF decodes to an
      // ordinary U+FEFF unit.
      if (external && length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
      while (i < length) {
        uint32_t cp;
        size_t n = DecodeUTF8(bytes + i, length - i, cp);
        if (!n) return false;
        AppendCodePoint(out, cp);
        i += n;
      }
      return true;
    }
    case kPlStringEncodingUTF16:
    case kPlStringEncodingUTF16BE:
    case kPlStringEncodingUTF16LE: {
      // With an even length, the reads of bytes[i + 1] below stay in bounds. Surrogates are not
      // checked here, so an unpaired one is stored as it is.
      if (length % 2) return false;
      size_t i = 0;
      bool big;
      // Naming a byte order fixes it, and a leading mark then stays in the text. Plain UTF-16
      // takes the order from a mark and skips it, or uses the host's order when there is none.
      if (Resolve(encoding) == kPlStringEncodingUTF16BE) {
        big = true;
      } else if (Resolve(encoding) == kPlStringEncodingUTF16LE) {
        big = false;
      } else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        big = true, i = 2;
      } else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        big = false, i = 2;
      } else {
        big = !HostIsLittleEndian();
      }
      for (; i < length; i += 2) {
        out += static_cast<char16_t>(big ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]));
      }
      return true;
    }
    default: return false;
  }
}

// Bytes of one code point (from one or two units) in an 8-bit encoding;
// false when it has none.
bool EncodeByte(uint32_t cp, PlStringEncoding encoding, uint8_t& out) {
  // The encoding must already be resolved and be an 8-bit one, because whatever isn't ASCII or ISO
  // Latin-1 falls into the Windows branch.
  switch (encoding) {
    case kPlStringEncodingASCII:
      if (cp >= 0x80) return false;
      out = static_cast<uint8_t>(cp);
      return true;
    case kPlStringEncodingISOLatin1:
      if (cp >= 0x100) return false;
      out = static_cast<uint8_t>(cp);
      return true;
    default:  // Windows Latin-1
      if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
        out = static_cast<uint8_t>(cp);
        return true;
      }
      // Searches the decoding table backwards: 0x20AC is at index 0 and becomes byte 0x80. U+0080
      // itself isn't in the table and has no byte.
      for (int i = 0; i < 32; ++i) {
        if (kWindowsLatin1High[i] == cp) {
          out = static_cast<uint8_t>(0x80 + i);
          return true;
        }
      }
      return false;
  }
}

// Maps the source bytes of each constant to its one String; mLock must be held for every lookup
// and insertion.
struct ConstantTable {
  std::mutex mLock;
  std::map<std::string, const String*> mStrings;
};

ConstantTable& Constants() {
  static ConstantTable* table = new ConstantTable;  // lives for the whole process
  return *table;
}

// Maps one unit to one unit, so folding leaves string lengths unchanged and PlStringCompare can
// fold as it goes. Units outside the listed ranges are returned as they are.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Capitals are even here with the small letter next, so setting the low bit folds 0x100 to 0x101
  // and leaves 0x101 alone.
  if (c >= 0x100 && c <= 0x137) return c | 1;
  // In these two ranges the capitals are odd instead: 0x139 becomes 0x13A.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  // Final sigma folds to the ordinary small sigma, which is also what capital sigma 0x3A3 becomes
  // above.
  if (c == 0x3C2) return 0x3C3;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// Code point order: surrogates (supplementary characters) sort above the
// rest of the basic plane.
int UnitRank(char16_t c) { return (c >= 0xD800 && c <= 0xDFFF) ? c + 0x2000 : (c >= 0xE000 ? c - 0x800 : c); }

}  // namespace

PlHashCode String::Hash() const { return HashBytes(mText.data(), mText.size() * sizeof(char16_t)); }

// Text goes out bare at the top level, or when nested and made only of plain characters. Other
// nested text is quoted and escaped; an empty string isn't plain, so it shows as a pair of quotes.
void String::Describe(std::string& out, int, bool nested) const {
  std::string text = ToUTF8(mText);
  bool plain = !text.empty();
  for (unsigned char c : text) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c == ':' || c >= 0x80)) plain = false;
  }
  if (!nested || plain) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

// Cannot fail: valid surrogate pairs are joined into four-byte sequences and unpaired ones are
// replaced. The reserve is a lower bound, as each unit yields at least one byte or is half of a
// pair yielding four.
std::string ToUTF8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string ToUTF8(PlStringRef string) {
  const String* s = As<String>(string);
  return s ? ToUTF8(s->mText) : std::string();
}

// Strict conversion: one malformed sequence fails the whole text, and a leading byte order mark is
// kept as a character.
bool FromUTF8(const char* bytes, size_t length, std::u16string& out) {
  return Decode(reinterpret_cast<const uint8_t*>(bytes), length, kPlStringEncodingUTF8, false, out);
}

// Never rejects input: a byte that starts no valid sequence becomes the unit of the same value and
// decoding resumes at the next byte. C3 28 gives U+00C3 and then an opening parenthesis.
std::u16string FromUTF8Lenient(const char* bytes, size_t length) {
  std::u16string out;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < length) {
    uint32_t cp;
    size_t n = DecodeUTF8(p + i, length - i, cp);
    if (n) {
      AppendCodePoint(out, cp);
      i += n;
    } else {
      out += static_cast<char16_t>(p[i++]);
    }
  }
  return out;
}

// Returns a new object whose reference the caller must release. The cast passes through Object so
// that the opaque reference holds the address of the base part.
PlStringRef NewString(std::u16string text) {
  return reinterpret_cast<PlStringRef>(static_cast<const Object*>(new String(std::move(text))));
}

}  // namespace pellan

using namespace pellan;

extern "C" {

PlTypeID PlStringGetTypeID(void) { return kKindString; }

// Equal source text yields the same pointer on each call. The table keeps its strings for good, so
// the result stays valid.
PlStringRef __PlStringMakeConstantString(const char* text) {
  if (!text) return nullptr;
  ConstantTable& table = Constants();
  // Held from lookup to insertion; otherwise two threads could both miss and create different
  // objects for one text.
  std::lock_guard<std::mutex> lock(table.mLock);
  auto found = table.mStrings.find(text);
  if (found != table.mStrings.end()) return reinterpret_cast<PlStringRef>(static_cast<const Object*>(found->second));
  const String* s = new String(FromUTF8Lenient(text, std::strlen(text)), true);
  table.mStrings.emplace(text, s);
  return reinterpret_cast<PlStringRef>(static_cast<const Object*>(s));
}

// The length runs to the first zero byte, which suits encodings whose text holds none. The
// UTF-16LE bytes 41 00 would count as one byte, and the odd length makes decoding fail.
PlStringRef PlStringCreateWithCString(PlAllocatorRef allocator, const char* text, PlStringEncoding encoding) {
  if (!text) return nullptr;
  return PlStringCreateWithBytes(allocator, reinterpret_cast<const uint8_t*>(text),
                                 static_cast<PlIndex>(std::strlen(text)), encoding, false);
}

PlStringRef PlStringCreateWithBytes(PlAllocatorRef, const uint8_t* bytes, PlIndex length, PlStringEncoding encoding,
                                    bool isExternalRepresentation) {
  // A null pointer is accepted with length zero and gives an empty string, provided the encoding
  // is known. The sign is tested before the cast to size_t, where a negative length would turn
  // huge.
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  std::u16string text;
  if (!Decode(bytes, static_cast<size_t>(length), encoding, isExternalRepresentation, text)) return nullptr;
  return NewString(std::move(text));
}

// Copies the units unchecked, unpaired surrogates included.
PlStringRef PlStringCreateWithCharacters(PlAllocatorRef, const PlUniChar* characters, PlIndex count) {
  if (count < 0 || (count > 0 && !characters)) return nullptr;
  std::u16string text(static_cast<size_t>(count), u'\0');
  if (count) std::memcpy(&text[0], characters, static_cast<size_t>(count) * sizeof(PlUniChar));
  return NewString(std::move(text));
}

PlStringRef PlStringCreateCopy(PlAllocatorRef, PlStringRef string) {
  const String* s = As<String>(string);
  return s ? NewString(s->mText) : nullptr;
}

PlStringRef PlStringCreateWithSubstring(PlAllocatorRef, PlStringRef string, PlRange range) {
  const String* s = As<String>(string);
  // The length is compared with what remains after location, so no sum can overflow, and testing
  // location first keeps the subtraction from wrapping. With 5 units, location 3 allows length 2
  // but not 3. Units are counted, so a range can split a surrogate pair.
  if (!s || range.location < 0 || range.length < 0 || static_cast<size_t>(range.location) > s->mText.size() ||
      static_cast<size_t>(range.length) > s->mText.size() - static_cast<size_t>(range.location))
    return nullptr;
  return NewString(s->mText.substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length)));
}

// Counts UTF-16 units, not characters: U+1F600 counts as 2.
PlIndex PlStringGetLength(PlStringRef string) {
  const String* s = As<String>(string);
  return s ? static_cast<PlIndex>(s->mText.size()) : 0;
}

PlUniChar PlStringGetCharacterAtIndex(PlStringRef string, PlIndex index) {
  const String* s = As<String>(string);
  // The 0 for a bad index looks the same as a stored U+0000, so callers that care must check the
  // length first.
  if (!s || index < 0 || static_cast<size_t>(index) >= s->mText.size()) return 0;
  return s->mText[static_cast<size_t>(index)];
}

// The buffer needs room for range.length units. A bad or empty range leaves it untouched and
// nothing reports it.
void PlStringGetCharacters(PlStringRef string, PlRange range, PlUniChar* buffer) {
  const String* s = As<String>(string);
  if (!s || !buffer || range.location < 0 || range.length <= 0 ||
      static_cast<size_t>(range.location) > s->mText.size() ||
      static_cast<size_t>(range.length) > s->mText.size() - static_cast<size_t>(range.location))
    return;
  std::memcpy(buffer, s->mText.data() + range.location, static_cast<size_t>(range.length) * sizeof(PlUniChar));
}

// Returns the number of UTF-16 units converted, not bytes; the byte count goes to
// usedBufferLength. Conversion stops early at a full buffer or at a character with no encoding
// when lossByte is 0, so a result below range.length means an incomplete conversion.
PlIndex PlStringGetBytes(PlStringRef string, PlRange range, PlStringEncoding encoding, uint8_t lossByte,
                         bool isExternalRepresentation, uint8_t* buffer, PlIndex maxBufferLength,
                         PlIndex* usedBufferLength) {
  const String* s = As<String>(string);
  PlIndex used = 0;
  PlIndex converted = 0;
  PlStringEncoding enc = Resolve(encoding);
  if (usedBufferLength) *usedBufferLength = 0;
  if (!s || !IsKnown(enc) || range.location < 0 || range.length < 0 ||
      static_cast<size_t>(range.location) > s->mText.size() ||
      static_cast<size_t>(range.length) > s->mText.size() - static_cast<size_t>(range.location))
    return 0;
  // Without a buffer the same loop only measures, with a limit it won't reach in practice.
  if (!buffer) maxBufferLength = kPlIndexMax;
  const char16_t* units = s->mText.data() + range.location;
  const PlIndex count = range.length;
  const bool utf16 = enc == kPlStringEncodingUTF16 || enc == kPlStringEncodingUTF16BE || enc == kPlStringEncodingUTF16LE;
  const bool big = enc == kPlStringEncodingUTF16BE || (enc == kPlStringEncodingUTF16 && !HostIsLittleEndian());
  // Writes all n bytes or none, so a full buffer never ends in part of a character.
  auto put = [&](const uint8_t* bytes, PlIndex n) -> bool {
    if (n > maxBufferLength - used) return false;
    if (buffer) std::memcpy(buffer + used, bytes, static_cast<size_t>(n));
    used += n;
    return true;
  };
  // Only plain UTF-16 gets a mark, as the other two names state their order. It counts in used but
  // not in converted, and an empty range gets none.
  if (utf16 && isExternalRepresentation && enc == kPlStringEncodingUTF16 && count > 0) {
    const uint8_t mark[2] = {static_cast<uint8_t>(big ? 0xFE : 0xFF), static_cast<uint8_t>(big ? 0xFF : 0xFE)};
    if (!put(mark, 2)) return 0;
  }
  while (converted < count) {
    char16_t u = units[converted];
    if (utf16) {
      const uint8_t b[2] = {static_cast<uint8_t>(big ? u >> 8 : u & 0xFF), static_cast<uint8_t>(big ? u & 0xFF : u >> 8)};
      if (!put(b, 2)) break;
      ++converted;
      continue;
    }
    // Take a whole surrogate pair at once.
    uint32_t cp = u;
    PlIndex unitsTaken = 1;
    bool valid = true;
    // The second half must lie inside the range; a range that ends between the halves treats the
    // first as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && converted + 1 < count && units[converted + 1] >= 0xDC00 &&
        units[converted + 1] <= 0xDFFF) {
      cp = 0x10000 + ((u - 0xD800u) << 10) + (units[converted + 1] - 0xDC00u);
      unitsTaken = 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      valid = false;
    }
    uint8_t bytes[4];
    PlIndex n = 0;
    if (enc == kPlStringEncodingUTF8 && valid) {
      // Passing just one character keeps the result within the four bytes of the array, and valid
      // being true rules out ToUTF8's replacement character.
      std::string one = ToUTF8(std::u16string(units + converted, static_cast<size_t>(unitsTaken)));
      n = static_cast<PlIndex>(one.size());
      std::memcpy(bytes, one.data(), one.size());
    } else if (enc != kPlStringEncodingUTF8 && valid && EncodeByte(cp, enc, bytes[0])) {
      n = 1;
    } else if (lossByte) {
      // One loss byte stands for the whole character, even when it took two units.
      bytes[0] = lossByte;
      n = 1;
    } else {
      break;
    }
    // converted moves only after the bytes are stored, so the caller can resume from that unit.
    if (!put(bytes, n)) break;
    converted += unitsTaken;
  }
  if (usedBufferLength) *usedBufferLength = used;
  return converted;
}

bool PlStringGetCString(PlStringRef string, char* buffer, PlIndex bufferSize, PlStringEncoding encoding) {
  if (!buffer || bufferSize <= 0) return false;
  buffer[0] = '\0';
  const String* s = As<String>(string);
  if (!s) return false;
  PlIndex used = 0;
  PlIndex length = static_cast<PlIndex>(s->mText.size());
  // One byte is held back for the terminator, and a loss byte of 0 makes an unencodable character
  // stop the conversion.
  PlIndex converted = PlStringGetBytes(string, PlRangeMake(0, length), encoding, 0, false,
                                       reinterpret_cast<uint8_t*>(buffer), bufferSize - 1, &used);
  // An empty string converts 0 of 0 units even in an unknown encoding, hence the second test.
  // Clearing the first byte hides partial output.
  if (converted != length || !IsKnown(encoding)) {
    buffer[0] = '\0';
    return false;
  }
  buffer[used] = '\0';
  return true;
}

// An upper bound without room for a terminator: 10 units need at most 30 bytes in UTF-8 and 22 in
// plain UTF-16.
PlIndex PlStringGetMaximumSizeForEncoding(PlIndex length, PlStringEncoding encoding) {
  if (length < 0 || !IsKnown(encoding)) return kPlNotFound;
  PlIndex factor;
  switch (Resolve(encoding)) {
    // One unit takes at most three bytes; a surrogate pair takes four for two units, within the
    // six allowed.
    case kPlStringEncodingUTF8: factor = 3; break;
    case kPlStringEncodingUTF16: factor = 2; break;  // a mark adds 2 when asked for
    case kPlStringEncodingUTF16BE:
    case kPlStringEncodingUTF16LE: factor = 2; break;
    default: factor = 1; break;
  }
  // Dividing first avoids overflow in the product, and the 2 held back covers the mark.
  if (length > (kPlIndexMax - 2) / factor) return kPlNotFound;
  return length * factor + (Resolve(encoding) == kPlStringEncodingUTF16 ? 2 : 0);
}

bool PlStringIsEncodingAvailable(PlStringEncoding encoding) { return IsKnown(encoding); }

PlStringEncoding PlStringGetSystemEncoding(void) { return kPlStringEncodingWindowsLatin1; }

PlComparisonResult PlStringCompare(PlStringRef a, PlStringRef b, PlOptionFlags options) {
  const String* sa = As<String>(a);
  const String* sb = As<String>(b);
  // A missing string sorts before any string, and two missing ones are equal.
  if (!sa || !sb) return sa ? kPlCompareGreaterThan : (sb ? kPlCompareLessThan : kPlCompareEqualTo);
  const bool fold = (options & kPlCompareCaseInsensitive) != 0;
  const std::u16string& x = sa->mText;
  const std::u16string& y = sb->mText;
  size_t n = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t cx = fold ? FoldCase(x[i]) : x[i];
    char16_t cy = fold ? FoldCase(y[i]) : y[i];
    // The first differing unit decides; ranks matter only here, since equal units have equal
    // ranks.
    if (cx != cy) return UnitRank(cx) < UnitRank(cy) ? kPlCompareLessThan : kPlCompareGreaterThan;
  }
  if (x.size() == y.size()) return kPlCompareEqualTo;
  return x.size() < y.size() ? kPlCompareLessThan : kPlCompareGreaterThan;
}

bool PlStringHasPrefix(PlStringRef string, PlStringRef prefix) {
  const String* s = As<String>(string);
  const String* p = As<String>(prefix);
  // compare cuts its range to the text available, so a string shorter than the prefix is simply
  // unequal. An empty prefix matches every string.
  return s && p && s->mText.compare(0, p->mText.size(), p->mText) == 0 && s->mText.size() >= p->mText.size();
}

bool PlStringHasSuffix(PlStringRef string, PlStringRef suffix) {
  const String* s = As<String>(string);
  const String* p = As<String>(suffix);
  // The size test must come first: for a longer suffix the subtraction would wrap and compare
  // would throw.
  return s && p && s->mText.size() >= p->mText.size() &&
         s->mText.compare(s->mText.size() - p->mText.size(), p->mText.size(), p->mText) == 0;
}

// Reads an optional sign and leading digits after white space and ignores the rest: "12abc" gives
// 12, "abc" gives 0. Larger values are clamped, so "3000000000" gives 2147483647.
int32_t PlStringGetIntValue(PlStringRef string) {
  std::string text = ToUTF8(string);
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Parses the longest leading number, or gives 0 when there is none. strtod follows the C locale's
// decimal point.
double PlStringGetDoubleValue(PlStringRef string) {
  std::string text = ToUTF8(string);
  return std::strtod(text.c_str(), nullptr);
}

}  // extern "C"
