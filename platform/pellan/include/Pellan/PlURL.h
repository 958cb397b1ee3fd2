/* Pellan URLs: a URL text, possibly relative to a base URL. File URLs are
 * made from file-system paths and turned back into them. */
#ifndef PELLAN_PLURL_H
#define PELLAN_PLURL_H

#include <Pellan/PlString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  kPlURLPOSIXPathStyle = 0,
  kPlURLWindowsPathStyle = 2
} PlURLPathStyle;

PlTypeID PlURLGetTypeID(void);
/* A relative path is taken relative to the current directory (the URL's
 * base). Null for a null or empty path. */
PlURLRef PlURLCreateWithFileSystemPath(PlAllocatorRef allocator, PlStringRef path, PlURLPathStyle style,
                                       bool isDirectory);
/* The bytes are a POSIX path in UTF-8. */
PlURLRef PlURLCreateFromFileSystemRepresentation(PlAllocatorRef allocator, const uint8_t* buffer, PlIndex length,
                                                 bool isDirectory);
/* A URL from its text (null for a null or empty text). */
PlURLRef PlURLCreateWithString(PlAllocatorRef allocator, PlStringRef string, PlURLRef baseURL);
PlURLRef PlURLCreateWithBytes(PlAllocatorRef allocator, const uint8_t* bytes, PlIndex length,
                              PlStringEncoding encoding, PlURLRef baseURL);

/* The terminated path in UTF-8 in at most maxBufferLength bytes (terminator
 * included). False for a URL that is not a file URL, a path that does not
 * fit, or one with an encoded zero byte. */
bool PlURLGetFileSystemRepresentation(PlURLRef url, bool resolveAgainstBase, uint8_t* buffer,
                                      PlIndex maxBufferLength);
/* The same path as terminated UTF-16 in at most maxBufferLength units. */
bool PlURLGetWideFileSystemRepresentation(PlURLRef url, bool resolveAgainstBase, PlUniChar* buffer,
                                          PlIndex maxBufferLength);
/* The path (not resolved against the base), without a trailing separator. */
PlStringRef PlURLCopyFileSystemPath(PlURLRef url, PlURLPathStyle style);

PlStringRef PlURLGetString(PlURLRef url);  /* not retained */
PlURLRef PlURLGetBaseURL(PlURLRef url);    /* not retained; null when absolute */
/* The URL resolved against its base (the URL itself, retained, when it has none). */
PlURLRef PlURLCopyAbsoluteURL(PlURLRef url);
bool PlURLHasDirectoryPath(PlURLRef url);
/* The text after the last dot of the last path component; null when none. */
PlStringRef PlURLCopyPathExtension(PlURLRef url);
PlStringRef PlURLCopyLastPathComponent(PlURLRef url);
PlURLRef PlURLCreateCopyAppendingPathComponent(PlAllocatorRef allocator, PlURLRef url, PlStringRef component,
                                               bool isDirectory);
PlURLRef PlURLCreateCopyDeletingLastPathComponent(PlAllocatorRef allocator, PlURLRef url);

#ifdef __cplusplus
}
#endif

#endif
