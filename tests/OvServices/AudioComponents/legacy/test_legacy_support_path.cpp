// The support library of the older architecture is loaded by full path from
// the directory of its already loaded core, never searched for by name.
#include "Utility/LegacyComponentBridge.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

std::string DirectoryOf(HMODULE module)
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::string s(path, n);
    return s.substr(0, s.find_last_of("/\\") + 1);
}

} // namespace

#if defined(_WIN32)
// A Windows program imports only the DLLs whose functions it calls: this
// reference keeps the core among the modules loaded with the program.
extern "C" int FakeVidmoraCore();
int (*gCoreImport)() = &FakeVidmoraCore;
#endif

TEST(LegacySupportLibrary, ComesFromTheCoresDirectory)
{
    HMODULE core = GetModuleHandleA("Vidmora.vms");
    ASSERT_NE(core, nullptr) << "the test links the stand-in core";
    ASSERT_EQ(GetModuleHandleA("VidmoraAudioSupport.vmx"), nullptr) << "nothing loaded it yet";

    HMODULE support = static_cast<HMODULE>(LoadLegacySupportLibrary());
    ASSERT_NE(support, nullptr);
    EXPECT_EQ(DirectoryOf(support), DirectoryOf(core));
    EXPECT_EQ(GetModuleHandleA("VidmoraAudioSupport.vmx"), support);

    // A second call takes the library already loaded.
    EXPECT_EQ(LoadLegacySupportLibrary(), static_cast<void*>(support));
}
