// Shared codec tables held for the life of a fuzzing process.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

namespace fuzztest {

// The iLBC decoders and encoders of each frame mode share that mode's cosine
// tables, built with the first reference and freed with the last. One
// initialised decoder per mode, kept for the process, holds a reference, so
// that the codecs an input makes do not build and free them again (a build
// is most of such an input's time otherwise; the build itself runs once
// here, and the codecs' own tests cover it).
inline void KeepILBCTablesBuilt()
{
    static const bool kept = [] {
        static AudioCodec sKeepers[2] = {nullptr, nullptr};
        const AudioComponentDescription decoder = {TVX_FOURCC('a', 'd', 'e', 'c'), TVX_FOURCC('i', 'l', 'b', 'c'),
                                                   TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
        const uint8_t modes[2] = {0xA0, 0xF0};
        for (int m = 0; m < 2; ++m) {
            AudioComponent c = AudioComponentFindNext(nullptr, &decoder);
            if (c == nullptr || AudioComponentInstanceNew(c, &sKeepers[m]) != 0)
                continue;
            const uint8_t cookie[8] = {0, 0, 0, modes[m], 0, 0, 0, 0};
            AudioCodecInitialize(sKeepers[m], nullptr, nullptr, cookie, 8);
        }
        return true;
    }();
    (void)kept;
}

} // namespace fuzztest
