// Entry point of the shared library. DllMain only stores the module handle;
// everything else is made on first use. On ELF systems the loader calls no
// DllMain, so a constructor calls it once at load with the attach reason.
#include <Tonivex/TonivexBase.h>

#include "Utility/OvException.h"

#include <windows.h>

#if !defined(_WIN32)
#include <AudioDevice/AudioDeviceSim.h>
#endif

TVX_API BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)reason;
    (void)reserved;
    SetLibraryModuleHandle(module);
    return TRUE;
}

#if !defined(_WIN32)
namespace {
__attribute__((constructor)) void TonivexOnLoad()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&TonivexOnLoad), &module);
    DllMain(module, DLL_PROCESS_ATTACH, nullptr);
    // The audio device stand-in plays in real time for programs; only the
    // tests, which link it directly, step it by hand.
    SimUseRealTimeDevice();
}
} // namespace
#endif
