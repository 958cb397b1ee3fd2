/* String-table resources of the stand-in. On Windows a module's string
   tables are compiled into its image by the resource compiler; here the
   module registers its tables once, per language, and LoadStringW finds them.
   Include <windows.h>, not this file. */
#ifndef TVX_WIN32_WIN32RESOURCES_H
#define TVX_WIN32_WIN32RESOURCES_H

#include "Win32/Win32Types.h"

#include <stddef.h>

typedef WORD LANGID;

#define LANG_ENGLISH_US ((LANGID)1033)
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u

TVX_WIN32_BEGIN_DECLS

/* One string of a table: its resource ID and its text (UTF-16, terminated). */
typedef struct Win32StringResource {
    UINT id;
    const WCHAR* text;
} Win32StringResource;

/* Stand-in only: adds the strings of one language (the texts are not
   copied and must live as long as the process). A later registration of an
   ID in the same language replaces the earlier one. */
void Win32RegisterStringResources(LANGID language, const Win32StringResource* entries, size_t count);

/* The user's interface language: the environment variable TVX_UI_LANGUAGE
   (a decimal language ID) when set, else the language of LC_ALL,
   LC_MESSAGES or LANG when it is one the stand-in knows, else 1033. */
LANGID WINAPI GetUserDefaultUILanguage(void);

/* Copies the string of the resource ID into the buffer, at most
   bufferMax - 1 units and a terminating zero, and answers the units copied;
   0 when there is no such string. The language is chosen per block of 16
   IDs, as Windows stores string tables: the user's language when it has a
   string in the ID's block, else 1033 (so a string missing from a block of
   the user's language is missing); no block in either gives
   ERROR_RESOURCE_NAME_NOT_FOUND. With bufferMax 0 the buffer receives a
   read-only pointer to the string and the answer is its length. The module
   handle is not consulted: every module's tables are one set here. */
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

TVX_WIN32_END_DECLS

#endif /* TVX_WIN32_WIN32RESOURCES_H */
