/* Module handles of the stand-in. A module handle is the address at which
   the module's image is loaded, as on Windows. Include <windows.h>, not this
   file. */
#ifndef TVX_WIN32_WIN32MODULE_H
#define TVX_WIN32_WIN32MODULE_H

#include "Win32/Win32Types.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

TVX_WIN32_BEGIN_DECLS

/* NULL gives the program's own module; a name gives a module that is already
   loaded (the name as the system's loader knows it, or the Windows name of
   the shared object this code is linked into: "Name.dll" for libName.so),
   else NULL with ERROR_MOD_NOT_FOUND. The module's load count is not changed. */
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

/* As GetModuleHandleA; with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the
   "name" is an address inside the module wanted. Load counts are never
   changed, so every flag combination behaves as with
   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT. */
BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module);

/* Copies the full path of a loaded module (NULL: the program) into the
   buffer and returns the characters copied, without the terminator. A path
   that does not fit is cut to size - 1 characters and terminated; the
   result is then size and the error ERROR_INSUFFICIENT_BUFFER. 0 with
   ERROR_MOD_NOT_FOUND for a handle that names no loaded module. */
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

TVX_WIN32_END_DECLS

#endif /* TVX_WIN32_WIN32MODULE_H */
