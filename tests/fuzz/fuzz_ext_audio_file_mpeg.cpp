// libFuzzer entry: MPEG audio read through ExtAudioFile with random read
// sizes and seeks (see ExtAudioFileMpegFuzz.h); a failed check is named and
// traps.
#include "ExtAudioFileMpegFuzz.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ExtAudioFileMpegFuzzResult result = FuzzExtAudioFileMpeg(data, size);
    if (result.failure != nullptr) {
        std::fprintf(stderr, "fuzz_ext_audio_file_mpeg: %s\n", result.failure);
        __builtin_trap();
    }
    return 0;
}
