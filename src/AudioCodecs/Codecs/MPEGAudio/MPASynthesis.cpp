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
    // The vector window writes 32 contiguous aligned samples: in place for
    // one channel, into the planar area for two (interleaved at the end).
    const bool planar = k.vector && channels == 2;
    if (k.vector && channels == 1 && (reinterpret_cast<uintptr_t>(output) & 15) != 0)
        return kTvxParamErr;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        float* v = s->v[ch];
        uint32_t pos = s->vPos[ch];
        for (uint32_t slot = 0; slot < slots; ++slot) {
            pos = (pos + 1024 - 64) & 1023;
            k.matrix32(t.dctTwiddle, s->subband[ch][slot], v + pos);
            if (planar)
                k.window(t.window, v, pos, s->planar[ch] + 32 * slot, 1);
            else
                k.window(t.window, v, pos, output + 32 * slot * channels + ch, channels);
        }
        s->vPos[ch] = static_cast<uint16_t>(pos);
    }
    if (planar) {
        const uint32_t n = 32 * slots;
        const float* l = s->planar[0];
        const float* r = s->planar[1];
        for (uint32_t i = 0; i < n; ++i) {
            output[2 * i] = l[i];
            output[2 * i + 1] = r[i];
        }
    }
    return 0;
}
