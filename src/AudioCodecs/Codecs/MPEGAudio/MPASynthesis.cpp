// Polyphase synthesis filterbank: 32 subband samples per slot and channel
// become 32 PCM samples, through the 64-value matrixing into a ring of 1024
// values and the 512-tap window. The kernels are the decoder's scalar or
// vector forms (MPAKernels.h).
#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

#include <cstdint>

int32_t SynthesizeFrame(MPADecoderState* s, float* output)
{
    const MPAComputedTables& t = MPAGetTables();
    const MPAKernels& k = s->kernels != nullptr ? *s->kernels : kMPAKernelsScalar;
    const uint32_t channels = s->info.channels > 2 ? 2 : s->info.channels;
    const uint32_t slots = s->info.slots > 36 ? 36 : s->info.slots;
    if (channels == 2) {
        // Both channels slot by slot, the window writing the 64 interleaved
        // samples of a slot at once.
        uint32_t pos0 = s->vPos[0], pos1 = s->vPos[1];
        for (uint32_t slot = 0; slot < slots; ++slot) {
            pos0 = (pos0 + 1024 - 64) & 1023;
            pos1 = (pos1 + 1024 - 64) & 1023;
            k.matrix32x2(t.dctTwiddle, s->subband[0][slot], s->subband[1][slot], s->v[0] + pos0, s->v[1] + pos1);
            k.window2(t.window, s->v[0], pos0, s->v[1], pos1, output + 64 * slot);
        }
        s->vPos[0] = static_cast<uint16_t>(pos0);
        s->vPos[1] = static_cast<uint16_t>(pos1);
        return 0;
    }
    // The vector window writes 32 contiguous aligned samples.
    if (k.vector && (reinterpret_cast<uintptr_t>(output) & 15) != 0)
        return kTvxParamErr;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        float* v = s->v[ch];
        uint32_t pos = s->vPos[ch];
        for (uint32_t slot = 0; slot < slots; ++slot) {
            pos = (pos + 1024 - 64) & 1023;
            k.matrix32(t.dctTwiddle, s->subband[ch][slot], v + pos);
            k.window(t.window, v, pos, output + 32 * slot, 1);
        }
        s->vPos[ch] = static_cast<uint16_t>(pos);
    }
    return 0;
}
