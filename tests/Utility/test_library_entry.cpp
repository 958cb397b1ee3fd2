// The library's entry point and module handle. LibraryEntry.cpp is built into
// this program, so its load-time call has run by the time the tests do.
#include "Utility/OvException.h"

#include <gtest/gtest.h>

#include <windows.h>

TVX_API BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

TEST(LibraryEntry, LoadStoresTheImageBaseOfTheModule)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows loader calls the DllMain of a DLL only, not of this program";
#endif
    // The program is the module here: its base from an address inside it.
    HMODULE self = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCSTR>(&DllMain), &self));
    EXPECT_EQ(GetLibraryModuleHandle(), static_cast<void*>(self));
    EXPECT_EQ(self, GetModuleHandleA(nullptr));
}

TEST(LibraryEntry, DllMainStoresTheHandleAndSucceedsForEveryReason)
{
    void* const atLoad = GetLibraryModuleHandle();
    int fake[4];
    const DWORD reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH, 77};
    for (DWORD reason : reasons) {
        HINSTANCE module = reinterpret_cast<HINSTANCE>(&fake[reason % 4]);
        EXPECT_EQ(DllMain(module, reason, nullptr), TRUE) << reason;
        EXPECT_EQ(GetLibraryModuleHandle(), static_cast<void*>(module)) << reason;
    }
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, reinterpret_cast<LPVOID>(1)), TRUE);
    EXPECT_EQ(GetLibraryModuleHandle(), nullptr);
    DllMain(static_cast<HINSTANCE>(atLoad), DLL_PROCESS_ATTACH, nullptr);
}
