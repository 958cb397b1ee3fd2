// Strings: encodings (checked against iconv), C-string export, comparison
// and formatting (checked against the C library's printf).
#include "PellanTestUtil.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Converts with iconv; false when iconv refuses the input.
bool Iconv(const char* to, const char* from, const Bytes& in, Bytes& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Four bytes for each input byte plus 16 is more than any conversion here needs, so a failure
  // means refused input and not a full buffer. It also gives empty input a real buffer.
  out.assign(in.size() * 4 + 16, 0);
  char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  size_t srcLeft = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  // Cuts off the unused tail. For C3 A9 to ISO-8859-1 the buffer has 24 bytes, 23 stay free and
  // one is kept.
  out.resize(out.size() - dstLeft);
  return true;
}

// With loss 0 nothing is substituted, so a string the encoding can't fully hold yields just the
// part before the first such character.
Bytes GetBytes(PlStringRef s, PlStringEncoding encoding, bool external = false, uint8_t loss = 0) {
  PlIndex used = 0;
  PlIndex length = PlStringGetLength(s);
  // The first call has no buffer and only measures; the second fills a buffer of exactly that
  // size.
  PlStringGetBytes(s, PlRangeMake(0, length), encoding, loss, external, nullptr, 0, &used);
  Bytes out(static_cast<size_t>(used));
  PlStringGetBytes(s, PlRangeMake(0, length), encoding, loss, external, out.data(), used, &used);
  return out;
}

Bytes FromText(const char* utf8) { return Bytes(utf8, utf8 + std::strlen(utf8)); }

struct EncodingCase {
  PlStringEncoding encoding;
  const char* iconvName;
};

// The code page test takes the first two entries by index, so the single-byte pages must stay at
// the front.
const EncodingCase kEncodings[] = {
    {kPlStringEncodingISOLatin1, "ISO-8859-1"}, {kPlStringEncodingWindowsLatin1, "CP1252"},
    {kPlStringEncodingUTF8, "UTF-8"},          {kPlStringEncodingUTF16BE, "UTF-16BE"},
    {kPlStringEncodingUTF16LE, "UTF-16LE"},    {kPlStringEncodingASCII, "ASCII"},
};

// Iconv decides both whether a text fits an encoding and what its bytes are, so no expected bytes
// are written out by hand.
TEST(PellanStrings, EncodingsAgreeWithIconv) {
  const char* texts[] = {"plain ASCII text", "caf\xC3\xA9 \xC3\xBF\xC3\x80", "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xC5\x92",
                         "\xF0\x9F\x8E\xB5 note and \xE4\xB8\xAD", ""};
  for (const auto& e : kEncodings) {
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(e.iconvName) + ": " + text);
      Owned<PlStringRef> s(Str(text));
      ASSERT_TRUE(s);
      Bytes expected;
      // Where iconv refuses, as for the euro sign in ISO-8859-1, PlStringGetBytes must report
      // fewer units than the string has. The empty string is taken as representable without a
      // call.
      bool representable = Iconv(e.iconvName, "UTF-8", FromText(text), expected);
      char buffer[256];
      bool exported = PlStringGetCString(s, buffer, sizeof buffer, e.encoding);
      // UTF-16 output holds zero bytes, so compare through GetBytes.
      EXPECT_EQ(representable, PlStringGetLength(s) == 0 ||
                                   (PlStringGetBytes(s, PlRangeMake(0, PlStringGetLength(s)), e.encoding, 0, false,
                                                     nullptr, 0, nullptr) == PlStringGetLength(s)));
      if (!representable) continue;
      EXPECT_EQ(GetBytes(s, e.encoding), expected);
      if (e.encoding != kPlStringEncodingUTF16BE && e.encoding != kPlStringEncodingUTF16LE) {
        ASSERT_TRUE(exported);
        EXPECT_EQ(Bytes(buffer, buffer + std::strlen(buffer)), expected);
      }
      // Decoding starts from iconv's bytes and not from the library's own output, so the decoder
      // is checked independently of the encoder.
      Owned<PlStringRef> back(PlStringCreateWithBytes(nullptr, expected.data(), static_cast<PlIndex>(expected.size()),
                                                      e.encoding, false));
      ASSERT_TRUE(back);
      EXPECT_TRUE(PlEqual(back, s));
    }
  }
}

TEST(PellanStrings, EightBitCodePagesDecodeEveryByteAsIconvDoes) {
  for (const auto& e : {kEncodings[0], kEncodings[1]}) {
    // Each byte is decoded alone, from 1 to 255; zero is left out.
    for (int b = 1; b < 256; ++b) {
      Bytes in{static_cast<uint8_t>(b)};
      Bytes expected;
      // Only Windows-1252 has undefined bytes, 0x81 for example. ISO-8859-1 defines all of them,
      // so a refusal there fails the test.
      if (!Iconv("UTF-8", e.iconvName, in, expected)) {
        // Bytes the code page leaves undefined still round-trip.
        EXPECT_EQ(e.encoding, kPlStringEncodingWindowsLatin1) << b;
        Owned<PlStringRef> s(PlStringCreateWithBytes(nullptr, in.data(), 1, e.encoding, false));
        ASSERT_TRUE(s);
        EXPECT_EQ(GetBytes(s, e.encoding), in);
        continue;
      }
      Owned<PlStringRef> s(PlStringCreateWithBytes(nullptr, in.data(), 1, e.encoding, false));
      ASSERT_TRUE(s);
      EXPECT_EQ(GetBytes(s, kPlStringEncodingUTF8), expected) << e.iconvName << " byte " << b;
      EXPECT_EQ(GetBytes(s, e.encoding), in);
    }
  }
}

TEST(PellanStrings, ByteOrderMarks) {
  struct Case {
    Bytes bytes;
    PlStringEncoding encoding;
    bool external;
    std::u16string expected;  // empty with valid=false means refused
    // Needed because an empty result can be correct: FF FE alone is a mark with no text after it
    // and gives a valid empty string.
    bool valid;
  };
  // Plain UTF-16 uses a leading mark to choose the byte order and drops it, so FE FF 00 41 reads
  // as "A". With the order fixed as big-endian the same bytes keep the mark as U+FEFF. UTF-8 drops
  // its mark only when external is true. An odd byte count in UTF-16 is refused.
  const Case cases[] = {
      {{0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9}, kPlStringEncodingUTF16, false, u"A\u00E9", true},
      {{0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00}, kPlStringEncodingUTF16, false, u"A\u00E9", true},
      {{0x41, 0x00, 0x42, 0x00}, kPlStringEncodingUTF16, false, u"AB", true},  // machine order (little-endian)
      {{0xFE, 0xFF, 0x00, 0x41}, kPlStringEncodingUTF16BE, false, u"\uFEFFA", true},
      {{0x00, 0x41, 0xD8, 0x3C, 0xDF, 0xB5}, kPlStringEncodingUTF16BE, false, u"A\U0001F3B5", true},
      {{0xFF, 0xFE}, kPlStringEncodingUTF16, false, u"", true},
      {{0x00, 0x41, 0x00}, kPlStringEncodingUTF16BE, false, u"", false},
      {{0xEF, 0xBB, 0xBF, 0x41}, kPlStringEncodingUTF8, true, u"A", true},
      {{0xEF, 0xBB, 0xBF, 0x41}, kPlStringEncodingUTF8, false, u"\uFEFFA", true},
      {{0xC0, 0x80}, kPlStringEncodingUTF8, false, u"", false},        // overlong
      {{0xED, 0xA0, 0x80}, kPlStringEncodingUTF8, false, u"", false},  // surrogate
      {{0xE2, 0x82}, kPlStringEncodingUTF8, false, u"", false},        // cut short
      {{0x41, 0x80}, kPlStringEncodingASCII, false, u"", false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Owned<PlStringRef> s(PlStringCreateWithBytes(nullptr, c.bytes.data(), static_cast<PlIndex>(c.bytes.size()),
                                                 c.encoding, c.external));
    ASSERT_EQ(static_cast<bool>(s), c.valid);
    if (!c.valid) continue;
    // Lengths count UTF-16 units: 00 41 D8 3C DF B5 gives three, one for the letter and two for
    // the surrogate pair.
    std::u16string got(static_cast<size_t>(PlStringGetLength(s)), u'\0');
    PlStringGetCharacters(s, PlRangeMake(0, PlStringGetLength(s)), reinterpret_cast<PlUniChar*>(&got[0]));
    EXPECT_EQ(got, c.expected);
  }
  // Output: the external form of UTF-16 leads with a mark in machine order.
  Owned<PlStringRef> s(Str("Hi"));
  EXPECT_EQ(GetBytes(s, kPlStringEncodingUTF16, true), (Bytes{0xFF, 0xFE, 'H', 0, 'i', 0}));
  EXPECT_EQ(GetBytes(s, kPlStringEncodingUTF16, false), (Bytes{'H', 0, 'i', 0}));
  // A fixed byte order gets no mark even in the external form.
  EXPECT_EQ(GetBytes(s, kPlStringEncodingUTF16BE, true), (Bytes{0, 'H', 0, 'i'}));
}

TEST(PellanStrings, CStringExportLimits) {
  Owned<PlStringRef> s(Str("caf\xC3\xA9"));
  char buffer[8];
  EXPECT_TRUE(PlStringGetCString(s, buffer, 6, kPlStringEncodingUTF8));  // 5 bytes and terminator
  EXPECT_STREQ(buffer, "caf\xC3\xA9");
  // Filling the buffer first shows that the failed call itself writes the terminator and leaves an
  // empty string, not old or partial text.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(PlStringGetCString(s, buffer, 5, kPlStringEncodingUTF8));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(PlStringGetCString(s, buffer, sizeof buffer, kPlStringEncodingASCII));
  EXPECT_TRUE(PlStringGetCString(s, buffer, sizeof buffer, kPlStringEncodingISOLatin1));
  EXPECT_STREQ(buffer, "caf\xE9");
  EXPECT_TRUE(PlStringGetCString(s, buffer, sizeof buffer, kPlStringEncodingSystem8Bit));
  EXPECT_STREQ(buffer, "caf\xE9");
  EXPECT_FALSE(PlStringGetCString(s, buffer, sizeof buffer, 0x12345));
  EXPECT_FALSE(PlStringGetCString(nullptr, buffer, sizeof buffer, kPlStringEncodingUTF8));

  // Partial conversion stops at a whole character and reports what it used.
  Owned<PlStringRef> pair(Str("a\xF0\x9F\x8E\xB5"));
  uint8_t out[4];
  PlIndex used = 0;
  // The letter takes one byte and the note four, five in all for a buffer of four, so conversion
  // stops after one unit.
  EXPECT_EQ(PlStringGetBytes(pair, PlRangeMake(0, 3), kPlStringEncodingUTF8, 0, false, out, 4, &used), 1);
  EXPECT_EQ(used, 1);
  // The loss byte replaces the whole pair once, so three units are consumed but only two bytes
  // written.
  EXPECT_EQ(PlStringGetBytes(pair, PlRangeMake(0, 3), kPlStringEncodingASCII, '?', false, out, 4, &used), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(used)), "a?");
  // The range 2 to 7 runs past the length of three, and nothing is converted.
  EXPECT_EQ(PlStringGetBytes(pair, PlRangeMake(2, 5), kPlStringEncodingUTF8, 0, false, out, 4, &used), 0);
}

TEST(PellanStrings, Compare) {
  struct Case {
    const char* a;
    const char* b;
    PlOptionFlags options;
    PlComparisonResult expected;
  };
  const Case cases[] = {
      {"abc", "abc", 0, kPlCompareEqualTo},
      {"abc", "abd", 0, kPlCompareLessThan},
      {"ab", "abc", 0, kPlCompareLessThan},
      {"b", "abc", 0, kPlCompareGreaterThan},
      {"ABC", "abc", 0, kPlCompareLessThan},
      {"ABC", "abc", kPlCompareCaseInsensitive, kPlCompareEqualTo},
      {"\xC3\x80la \xC3\x89t\xC3\xA9", "\xC3\xA0LA \xC3\xA9T\xC3\x89", kPlCompareCaseInsensitive, kPlCompareEqualTo},
      {"\xCE\xA3\xCE\xB9", "\xCF\x83\xCE\x99", kPlCompareCaseInsensitive, kPlCompareEqualTo},
      {"\xD0\x9F\xD0\xA0", "\xD0\xBF\xD1\x80", kPlCompareCaseInsensitive, kPlCompareEqualTo},
      {"e", "\xC3\xA9", kPlCompareCaseInsensitive, kPlCompareLessThan},
      {"Zebra", "apple", kPlCompareCaseInsensitive, kPlCompareGreaterThan},
      // A supplementary character sorts above the end of the basic plane.
      {"\xF0\x9F\x8E\xB5", "\xEF\xBF\xBD", 0, kPlCompareGreaterThan},
  };
  for (const Case& c : cases) {
    Owned<PlStringRef> a(Str(c.a)), b(Str(c.b));
    EXPECT_EQ(PlStringCompare(a, b, c.options), c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must give the opposite result; the negation relies on less-than and
    // greater-than being the same distance from zero.
    EXPECT_EQ(PlStringCompare(b, a, c.options), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(PellanStrings, ConstantsAndValues) {
  PlStringRef k = PLSTR("audiocomp_verbose");
  EXPECT_EQ(k, PLSTR("audiocomp_verbose"));
  PlIndex before = PlGetRetainCount(k);
  // Constants ignore releases, so two unmatched ones leave the count unchanged.
  PlRelease(k);
  PlRelease(k);
  EXPECT_EQ(PlGetRetainCount(k), before);
  Owned<PlStringRef> same(Str("audiocomp_verbose"));
  EXPECT_TRUE(PlEqual(k, same));
  // Equal strings need equal hashes, whether constant or created at run time, or hashed lookups
  // would miss.
  EXPECT_EQ(PlHash(k), PlHash(same));
  EXPECT_TRUE(PlStringHasPrefix(k, PLSTR("audio")));
  EXPECT_TRUE(PlStringHasSuffix(k, PLSTR("_verbose")));
  EXPECT_FALSE(PlStringHasPrefix(PLSTR("au"), PLSTR("audio")));
  // Leading spaces are skipped and parsing stops at the first non-digit. Text without a number
  // gives 0, the same as a real zero.
  EXPECT_EQ(PlStringGetIntValue(PLSTR("  42 apples")), 42);
  EXPECT_EQ(PlStringGetIntValue(PLSTR("x")), 0);
  EXPECT_DOUBLE_EQ(PlStringGetDoubleValue(PLSTR("-2.5e1")), -25.0);
  Owned<PlStringRef> sub(PlStringCreateWithSubstring(nullptr, k, PlRangeMake(0, 9)));
  EXPECT_EQ(Utf8(sub), "audiocomp");
  // The string has 17 units; a range reaching past the end yields null and is not shortened to
  // fit.
  EXPECT_EQ(PlStringCreateWithSubstring(nullptr, k, PlRangeMake(10, 100)), nullptr);
  const PlUniChar units[] = {0x48, 0xE9, 0xD83C, 0xDFB5};
  Owned<PlStringRef> chars(PlStringCreateWithCharacters(nullptr, units, 4));
  EXPECT_EQ(Utf8(chars), "H\xC3\xA9\xF0\x9F\x8E\xB5");
  // Indexing is by unit, so this returns the first half of the surrogate pair.
  EXPECT_EQ(PlStringGetCharacterAtIndex(chars, 2), 0xD83C);
}

// ---- formatting ----

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Owned<PlStringRef> f(Str(format));
  Owned<PlStringRef> s(PlStringCreateWithFormatAndArguments(nullptr, nullptr, f, args));
  va_end(args);
  return Utf8(s);
}

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  // Output over 511 characters would be cut, so cases compared through this helper must stay
  // shorter.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

TEST(PellanStrings, PrintfConversionsMatchTheCLibrary) {
// The arguments are expanded twice, once for each formatter, so they must have no side effects.
#define SAME(...) EXPECT_EQ(Format(__VA_ARGS__), Printf(__VA_ARGS__))
  SAME("%d|%5d|%-5d|%05d|%+d", 42, -42, 7, 7, 7);
  SAME("%i %u %x %X %#x %o", -1, 4000000000u, 0xBEEFu, 0xBEEFu, 255u, 8u);
  // The length modifiers narrow the promoted int: 300 becomes 44 in eight bits and 70000 becomes
  // 4464 in sixteen.
  SAME("%hhd %hd %hhu %hu", 300, 70000, 300, 70000);
  SAME("%ld %lld %llu %qd %zu %jd %td", -5L, -9000000000LL, 18000000000000000000ULL, 12LL, static_cast<size_t>(9),
       static_cast<intmax_t>(-3), static_cast<ptrdiff_t>(4));
  SAME("%f %.2f %10.3f %e %E %g %G %a", 3.14159, 2.005, -1.5, 12345.678, 0.000123, 1e20, 1e-5, 1.0);
  SAME("%4.3f %Lf", 0.12345, static_cast<long double>(2.5));
  SAME("%s|%10s|%-10s|%.3s", "abc", "right", "left", "truncate");
  SAME("%c%c %5c", 'o', 'k', 'x');
  // Each star takes an int from the argument list before the value itself, so 6, 1 prints 1 in a
  // field of six and 2, 3.14159 prints 3.14.
  SAME("%*d|%-*d|%.*f", 6, 1, 6, 2, 2, 3.14159);
  SAME("100%% %d - %d", 1, 2);
#undef SAME
  // From here the expected text is literal, because the C library leaves these cases undefined or
  // treats them differently: %S, for one, takes UTF-16 here and not wchar_t.
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%S", u"wide \u00E9"), "wide \xC3\xA9");
  EXPECT_EQ(Format("bad %y end"), "bad %y end");
  EXPECT_EQ(Format("cut %"), "cut %");
  int untouched = 5;
  // %n prints nothing and must not write through its pointer, hence the check that the variable is
  // still 5.
  EXPECT_EQ(Format("a%nb", &untouched), "ab");
  EXPECT_EQ(untouched, 5);
}

TEST(PellanStrings, ObjectConversion) {
  Owned<PlStringRef> name(Str("caf\xC3\xA9"));
  Owned<PlNumberRef> n(Int32(-7));
  double d = 0.1;
  Owned<PlNumberRef> x(PlNumberCreate(nullptr, kPlNumberFloat64Type, &d));
  float f = 0.1f;
  Owned<PlNumberRef> y(PlNumberCreate(nullptr, kPlNumberFloat32Type, &f));
  // The float must be printed at its own precision; widened to double first, 0.1f would show extra
  // digits such as 0.10000000149.
  EXPECT_EQ(Format("[%@] [%@] [%@] [%@]", name.get(), n.get(), x.get(), y.get()), "[caf\xC3\xA9] [-7] [0.1] [0.1]");
  EXPECT_EQ(Format("%@ %@", static_cast<const void*>(nullptr), kPlBooleanTrue), "(null) true");
  // Width and precision count characters, not UTF-8 bytes: the four-character name gets two spaces
  // in a field of six although it takes five bytes.
  EXPECT_EQ(Format("|%6@|%-6@|%.2@|", name.get(), name.get(), name.get()), "|  caf\xC3\xA9|caf\xC3\xA9  |ca|");

  // Nested containers; strings that need it are quoted inside containers.
  const uint8_t bytes[] = {1, 2, 3, 4, 0xAB};
  Owned<PlDataRef> data(PlDataCreate(nullptr, bytes, 5));
  const void* inner[] = {n.get(), PLSTR("two words"), data.get()};
  Owned<PlArrayRef> array(PlArrayCreate(nullptr, inner, 3, &kPlTypeArrayCallBacks));
  const void* keys[] = {PLSTR("list"), PLSTR("name")};
  const void* values[] = {array.get(), name.get()};
  Owned<PlDictionaryRef> dict(
      PlDictionaryCreate(nullptr, keys, values, 2, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks));
  // Each nesting level indents by four more spaces and the closing bracket returns to its parent's
  // level. Data is shown in hex in groups of four bytes, so the fifth stands apart. The accented
  // name needs no quotes, unlike the text with a space.
  EXPECT_EQ(Format("d=%@", dict.get()),
            "d={\n    list = (\n        -7,\n        \"two words\",\n        <01020304 ab>\n    );\n"
            "    name = caf\xC3\xA9;\n}");
  const void* members[] = {PLSTR("a")};
  Owned<PlSetRef> set(PlSetCreate(nullptr, members, 1, &kPlTypeSetCallBacks));
  EXPECT_EQ(Format("%@", set.get()), "{(\n    a\n)}");
  // The caller owns the returned C string and must release it with free, not PlRelease.
  char* c = PlTypeToCString(array);
  EXPECT_EQ(std::string(c), "(\n    -7,\n    \"two words\",\n    <01020304 ab>\n)");
  free(c);

  // Through the variadic entry as well.
  Owned<PlStringRef> s(PlStringCreateWithFormat(nullptr, nullptr, PLSTR("%s=%@ (%d)"), "k", n.get(), 3));
  EXPECT_EQ(Utf8(s), "k=-7 (3)");
}

}  // namespace
