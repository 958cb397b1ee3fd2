// libFuzzer entry: MP4-family files cut at a point the input chooses (see
// CutMP4Fuzz.h); a failed check is named and traps.
#include "CutMP4Fuzz.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto result = FuzzCutMP4(data, size);
    if (result.failure != nullptr) {
        std::fprintf(stderr, "fuzz_cut_mp4_files: %s\n", result.failure);
        __builtin_trap();
    }
    return 0;
}
