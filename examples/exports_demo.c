/* Loads libTonivex and checks that every function listed in its module
   definition file can be found, printing each one. */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
/* Four small wrappers hide the platform's loader, so main is the same on Windows and on systems
   with dlopen. main loads the library, then reads the definition file line by line and looks up
   each name that follows the EXPORTS line. The exit code is 1 if a name is missing or if the
   library or the definition file cannot be opened. */
#define DEFAULT_LIBRARY "Tonivex.dll"
static void* OpenLibrary(const char* name) { return (void*)LoadLibraryA(name); }
static void* FindSymbol(void* handle, const char* name) { return (void*)GetProcAddress((HMODULE)handle, name); }
static void CloseLibrary(void* handle) { FreeLibrary((HMODULE)handle); }
static const char* LastError(void) { return "LoadLibrary failed"; }
#else
#include <dlfcn.h>
#define DEFAULT_LIBRARY "libTonivex.so"
/* RTLD_NOW resolves undefined functions at load time, so an unmet dependency fails here. */
static void* OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
static void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
static void CloseLibrary(void* handle) { dlclose(handle); }
static const char* LastError(void) { return dlerror(); }
#endif

int main(int argc, char** argv)
{
    const char* lib = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
    const char* def = argc > 2 ? argv[2] : TVX_DEF_FILE;
    void* handle = OpenLibrary(lib);
    if (handle == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", lib, LastError());
        return 1;
    }
    FILE* f = fopen(def, "r");
    if (f == NULL) {
        fprintf(stderr, "cannot open %s\n", def);
        return 1;
    }
    char line[512];
    int inExports = 0, found = 0, missing = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        char name[256];
        char* semi = strchr(line, ';');
        if (semi != NULL)
            *semi = '\0';
        /* Takes only the leading identifier, so "Foo @12" yields Foo. Blank and comment-only lines
           match nothing and are skipped; 255 leaves room for the terminator. */
        if (sscanf(line, " %255[A-Za-z0-9_]", name) != 1)
            continue;
        if (strcmp(name, "EXPORTS") == 0) {
            inExports = 1;
            continue;
        }
        if (!inExports)
            continue;
        if (FindSymbol(handle, name) != NULL) {
            printf("  %s\n", name);
            ++found;
        } else {
            printf("  %s  (MISSING)\n", name);
            ++missing;
        }
    }
    fclose(f);
    printf("%s: %d exported functions found, %d missing\n", lib, found, missing);
    CloseLibrary(handle);
    return missing == 0 ? 0 : 1;
}
