// printf-style formatting with "%@" for objects.
#include "PlInternal.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace pellan {

namespace {

enum class Length { kNone, kHH, kH, kL, kLL, kBigL, kZ, kJ, kT };

template <class... Args>
void AppendPrintf(std::string& out, const std::string& spec, Args... args) {
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), args...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), spec.c_str(), args...);
  out.append(big.data(), static_cast<size_t>(n));
}

size_t CountCodePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts a UTF-8 text after count code points.
void CutCodePoints(std::string& text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) {
        text.resize(i);
        return;
      }
      ++seen;
    }
  }
}

void AppendCodePointUTF8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  std::u16string one;
  if (cp < 0x10000) {
    one += static_cast<char16_t>(cp);
  } else {
    one += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    one += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  out += ToUTF8(one);
}

}  // namespace

// va_list is passed by pointer so that every platform's va_list works.
static std::string FormatImpl(const std::string& format, va_list* args) {
  std::string out;
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    const size_t start = i++;
    std::string flags;
    while (i < n && std::strchr("-+ #0'", format[i])) flags += format[i++];
    int width = -1;
    bool leftAlign = flags.find('-') != std::string::npos;
    if (i < n && format[i] == '*') {
      width = va_arg(*args, int);
      if (width < 0) {
        leftAlign = true;
        flags += '-';
        width = -width;
      }
      ++i;
    } else {
      while (i < n && format[i] >= '0' && format[i] <= '9') width = (width < 0 ? 0 : width * 10) + (format[i++] - '0');
    }
    int precision = -1;
    if (i < n && format[i] == '.') {
      ++i;
      precision = 0;
      if (i < n && format[i] == '*') {
        precision = va_arg(*args, int);
        ++i;
      } else {
        while (i < n && format[i] >= '0' && format[i] <= '9') precision = precision * 10 + (format[i++] - '0');
      }
    }
    Length length = Length::kNone;
    if (i < n) {
      switch (format[i]) {
        case 'h':
          ++i;
          if (i < n && format[i] == 'h') ++i, length = Length::kHH;
          else length = Length::kH;
          break;
        case 'l':
          ++i;
          if (i < n && format[i] == 'l') ++i, length = Length::kLL;
          else length = Length::kL;
          break;
        case 'q': ++i, length = Length::kLL; break;
        case 'L': ++i, length = Length::kBigL; break;
        case 'z': ++i, length = Length::kZ; break;
        case 'j': ++i, length = Length::kJ; break;
        case 't': ++i, length = Length::kT; break;
        default: break;
      }
    }
    if (i >= n) {
      out.append(format, start, std::string::npos);
      break;
    }
    const char conv = format[i++];
    // The conversion without its length modifier, rebuilt for snprintf.
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    switch (conv) {
      case '%': out += '%'; break;
      case 'd':
      case 'i': {
        long long v;
        switch (length) {
          case Length::kHH: v = static_cast<signed char>(va_arg(*args, int)); break;
          case Length::kH: v = static_cast<short>(va_arg(*args, int)); break;
          case Length::kL: v = va_arg(*args, long); break;
          case Length::kLL: v = va_arg(*args, long long); break;
          case Length::kZ: v = va_arg(*args, ptrdiff_t); break;
          case Length::kJ: v = va_arg(*args, intmax_t); break;
          case Length::kT: v = va_arg(*args, ptrdiff_t); break;
          default: v = va_arg(*args, int); break;
        }
        AppendPrintf(out, spec + "lld", v);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        switch (length) {
          case Length::kHH: v = static_cast<unsigned char>(va_arg(*args, unsigned)); break;
          case Length::kH: v = static_cast<unsigned short>(va_arg(*args, unsigned)); break;
          case Length::kL: v = va_arg(*args, unsigned long); break;
          case Length::kLL: v = va_arg(*args, unsigned long long); break;
          case Length::kZ: v = va_arg(*args, size_t); break;
          case Length::kJ: v = va_arg(*args, uintmax_t); break;
          case Length::kT: v = static_cast<unsigned long long>(va_arg(*args, ptrdiff_t)); break;
          default: v = va_arg(*args, unsigned); break;
        }
        AppendPrintf(out, spec + "ll" + conv, v);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == Length::kBigL) {
          AppendPrintf(out, spec + "L" + conv, va_arg(*args, long double));
        } else {
          AppendPrintf(out, spec + conv, va_arg(*args, double));
        }
        break;
      case 'c':
      case 'C': {
        std::string text;
        if (conv == 'C' || length == Length::kL) {
          AppendCodePointUTF8(text, static_cast<uint32_t>(va_arg(*args, unsigned)));
        } else {
          text += static_cast<char>(va_arg(*args, int));
        }
        size_t shown = CountCodePoints(text);
        if (width > 0 && static_cast<size_t>(width) > shown && !leftAlign) out.append(width - shown, ' ');
        out += text;
        if (width > 0 && static_cast<size_t>(width) > shown && leftAlign) out.append(width - shown, ' ');
        break;
      }
      case 's':
      case 'S':
      case '@': {
        std::string text;
        if (conv == '@') {
          const void* object = va_arg(*args, const void*);
          if (object) {
            AsObject(object)->Describe(text, 0, false);
          } else {
            text = "(null)";
          }
        } else if (conv == 'S' || length == Length::kL) {
          // A terminated UTF-16 text.
          const PlUniChar* units = va_arg(*args, const PlUniChar*);
          if (units) {
            std::u16string u;
            for (; *units && (precision < 0 || u.size() < static_cast<size_t>(precision)); ++units) u += *units;
            text = ToUTF8(u);
          } else {
            text = "(null)";
          }
        } else {
          const char* s = va_arg(*args, const char*);
          if (s) {
            size_t len = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
            text = ToUTF8(FromUTF8Lenient(s, len));
          } else {
            text = "(null)";
          }
        }
        if (precision >= 0) CutCodePoints(text, static_cast<size_t>(precision));
        size_t shown = CountCodePoints(text);
        if (width > 0 && static_cast<size_t>(width) > shown && !leftAlign) out.append(width - shown, ' ');
        out += text;
        if (width > 0 && static_cast<size_t>(width) > shown && leftAlign) out.append(width - shown, ' ');
        break;
      }
      case 'p': AppendPrintf(out, spec + "p", va_arg(*args, void*)); break;
      case 'n': (void)va_arg(*args, void*); break;  // writes nothing through the pointer
      default: out.append(format, start, i - start); break;
    }
  }
  return out;
}

std::string FormatToUTF8(const std::string& format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  std::string out = FormatImpl(format, &copy);
  va_end(copy);
  return out;
}

}  // namespace pellan

using namespace pellan;

extern "C" {

PlStringRef PlStringCreateWithFormatAndArguments(PlAllocatorRef, PlDictionaryRef, PlStringRef format,
                                                 va_list arguments) {
  const String* f = As<String>(format);
  if (!f) return nullptr;
  std::string text = FormatToUTF8(ToUTF8(f->mText), arguments);
  return NewString(FromUTF8Lenient(text.data(), text.size()));
}

PlStringRef PlStringCreateWithFormat(PlAllocatorRef allocator, PlDictionaryRef formatOptions, PlStringRef format,
                                     ...) {
  va_list arguments;
  va_start(arguments, format);
  PlStringRef result = PlStringCreateWithFormatAndArguments(allocator, formatOptions, format, arguments);
  va_end(arguments);
  return result;
}

}  // extern "C"
