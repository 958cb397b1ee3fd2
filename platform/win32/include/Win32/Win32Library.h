/* Loading modules and looking up their exports. Include <windows.h>, not
   this file. */
#ifndef TVX_WIN32_WIN32LIBRARY_H
#define TVX_WIN32_WIN32LIBRARY_H

#include "Win32/Win32Types.h"

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

TVX_WIN32_BEGIN_DECLS

typedef LONG_PTR(WINAPI* FARPROC)(void);

/* Loads the module (or takes one more reference to it when it is loaded)
   and answers its handle; NULL with ERROR_MOD_NOT_FOUND when it cannot be
   loaded. The file is another shared object of this system; the search-path
   flags are accepted and the system's own search order applies. */
HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
/* Drops one reference taken by LoadLibrary. */
BOOL WINAPI FreeLibrary(HMODULE module);
/* The address of an export of a module, NULL with ERROR_PROC_NOT_FOUND when
   it has none by that name. */
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);

TVX_WIN32_END_DECLS

#define ERROR_PROC_NOT_FOUND 127u

#endif /* TVX_WIN32_WIN32LIBRARY_H */
