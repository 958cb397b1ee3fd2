// Entry point of the shared library. DllMain only stores the module handle;
// everything else is made on first use. On ELF systems the loader calls no
// DllMain, so a constructor calls it once at load with the attach reason.
#include <Tonivex/TonivexBase.h>

#include "Utility/OvException.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

TVX_API int DllMain(void* module, unsigned long reason, void* reserved);

int DllMain(void* module, unsigned long reason, void* reserved)
{
    (void)reason;
    (void)reserved;
    SetLibraryModuleHandle(module);
    return 1;
}

#if !defined(_WIN32)
namespace {
constexpr unsigned long kProcessAttach = 1;

__attribute__((constructor)) void TonivexOnLoad()
{
    Dl_info info{};
    void* handle = nullptr;
    if (dladdr(reinterpret_cast<void*>(&TonivexOnLoad), &info) != 0)
        handle = info.dli_fbase;
    DllMain(handle, kProcessAttach, nullptr);
}
} // namespace
#endif
