// The two test formats that the fake sound decompressors decode to 16-bit
// big-endian PCM, and what the tests see of the fake decompression
// procedures.
//
// 'tvxc' (fixed-size packets): each packet holds F frames of signed 8-bit
// interleaved samples (F = 4 unless a cookie says otherwise).
// 'tvxv' (variable-size packets, 8 frames each): a mode byte, then either
// 8 frames of signed 8-bit interleaved samples (mode 0) or one frame that
// holds for all 8 (mode 1).
// A decoded sample is the 8-bit sample shifted left by 8 bits, or by the
// cookie's shift. The cookie is two bytes: the shift (0: 8) and, for
// 'tvxc', the frames per packet (0: 4).
#pragma once

#include "FakeVidmoraAudioSupport.h"

#include <cstdint>

namespace fakebrevo {
constexpr uint32_t kFixedFormat = 0x74767863;    // 'tvxc'
constexpr uint32_t kVariableFormat = 0x74767876; // 'tvxv'
constexpr uint32_t kFixedFrames = 4;
constexpr uint32_t kVariableFrames = 8;
// A 'dcfg' value the decompressor refuses, and its status.
constexpr uint32_t kRefusedConfig = 0xDEAD;
constexpr int16_t kRefusedConfigStatus = -1234;
} // namespace fakebrevo

extern "C" {
// The last 'dcfg' value a converter took (0: none yet).
FAKE_EXPORT uint32_t FakeBrevoLastConfig();
// Converters open now, and begins since the process started.
FAKE_EXPORT int FakeBrevoOpenConverters();
FAKE_EXPORT int FakeBrevoBegins();
// Format-information queries of decompressor components answered.
FAKE_EXPORT int FakeBrevoInfoQueries();
}
