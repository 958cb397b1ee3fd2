/* Pellan strings: immutable sequences of UTF-16 code units. */
#ifndef PELLAN_PLSTRING_H
#define PELLAN_PLSTRING_H

#include <Pellan/PlBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t PlStringEncoding;

enum {
  /* The platform's 8-bit code page (Windows Latin-1 here). */
  kPlStringEncodingSystem8Bit = 0,
  kPlStringEncodingASCII = 0x0600,
  kPlStringEncodingISOLatin1 = 0x0201,
  kPlStringEncodingWindowsLatin1 = 0x0500,
  kPlStringEncodingUTF8 = 0x08000100,
  /* UTF-16: on input a byte-order mark selects the order and is dropped;
   * without one the machine's order applies. On output the machine's order,
   * with a mark when an external representation is asked for. */
  kPlStringEncodingUTF16 = 0x0100,
  /* Fixed byte orders: a leading U+FEFF is an ordinary character. */
  kPlStringEncodingUTF16BE = 0x10000100,
  kPlStringEncodingUTF16LE = 0x14000100,
#ifdef __cplusplus
  kPlStringEncodingInvalidId = 0xFFFFFFFFu
#endif
};
#ifndef __cplusplus
/* ISO C keeps an enumerator within int's range, so in C this one is a macro,
 * of the value and type (unsigned int) that C compilers give the enumerator
 * C++ has. */
#define kPlStringEncodingInvalidId 0xFFFFFFFFu
#endif

enum {
  kPlCompareCaseInsensitive = 1
};

PlTypeID PlStringGetTypeID(void);

/* A string that lives for the whole process, one per text (UTF-8); retain
 * and release do nothing to it. */
PlStringRef __PlStringMakeConstantString(const char* text);
#define PLSTR(text) __PlStringMakeConstantString("" text "")

/* Creation answers null for null input or bytes that are not valid in the
 * encoding. */
PlStringRef PlStringCreateWithCString(PlAllocatorRef allocator, const char* text, PlStringEncoding encoding);
PlStringRef PlStringCreateWithBytes(PlAllocatorRef allocator, const uint8_t* bytes, PlIndex length,
                                    PlStringEncoding encoding, bool isExternalRepresentation);
PlStringRef PlStringCreateWithCharacters(PlAllocatorRef allocator, const PlUniChar* characters, PlIndex count);
PlStringRef PlStringCreateCopy(PlAllocatorRef allocator, PlStringRef string);
PlStringRef PlStringCreateWithSubstring(PlAllocatorRef allocator, PlStringRef string, PlRange range);

/* printf-style formatting; "%@" prints the description of a Pellan object
 * ("(null)" for null). The format options are not used. */
PlStringRef PlStringCreateWithFormat(PlAllocatorRef allocator, PlDictionaryRef formatOptions, PlStringRef format, ...);
PlStringRef PlStringCreateWithFormatAndArguments(PlAllocatorRef allocator, PlDictionaryRef formatOptions,
                                                 PlStringRef format, va_list arguments);

PlIndex PlStringGetLength(PlStringRef string);  /* in UTF-16 units */
PlUniChar PlStringGetCharacterAtIndex(PlStringRef string, PlIndex index);
void PlStringGetCharacters(PlStringRef string, PlRange range, PlUniChar* buffer);

/* The whole string, terminated, into the buffer. False when a character has
 * no form in the encoding or the text and terminator do not fit; the buffer
 * then holds an empty text (when it has room for one). */
bool PlStringGetCString(PlStringRef string, char* buffer, PlIndex bufferSize, PlStringEncoding encoding);

/* Converts the units of the range, stopping before the first one that has no
 * form in the encoding (unless lossByte is not 0: it stands in for it) or
 * that does not fit in maxBufferLength bytes. A null buffer measures only.
 * Answers the number of units converted; usedBufferLength gets the bytes. */
PlIndex PlStringGetBytes(PlStringRef string, PlRange range, PlStringEncoding encoding, uint8_t lossByte,
                         bool isExternalRepresentation, uint8_t* buffer, PlIndex maxBufferLength,
                         PlIndex* usedBufferLength);
/* Bytes enough for length UTF-16 units in the encoding (no terminator);
 * kPlNotFound for an unknown encoding or an overflow. */
PlIndex PlStringGetMaximumSizeForEncoding(PlIndex length, PlStringEncoding encoding);
bool PlStringIsEncodingAvailable(PlStringEncoding encoding);
PlStringEncoding PlStringGetSystemEncoding(void);

/* Orders by Unicode code point; kPlCompareCaseInsensitive folds case first. */
PlComparisonResult PlStringCompare(PlStringRef a, PlStringRef b, PlOptionFlags options);
bool PlStringHasPrefix(PlStringRef string, PlStringRef prefix);
bool PlStringHasSuffix(PlStringRef string, PlStringRef suffix);

/* Leading white space is skipped; 0 when no number begins the text. */
int32_t PlStringGetIntValue(PlStringRef string);
double PlStringGetDoubleValue(PlStringRef string);

#ifdef __cplusplus
}
#endif

#endif
