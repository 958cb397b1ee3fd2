// Polyphase synthesis filterbank: 32 subband samples per slot and channel
// become 32 PCM samples, through the 64-value matrixing into a ring of 1024
// values and the 512-tap window.
#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

namespace {

void Matrix32(const MPAComputedTables& t, const float* in, float* v)
{
    for (int i = 0; i < 64; ++i) {
        const float* row = t.matrix[i];
        float sum = 0.0f;
        for (int k = 0; k < 32; ++k)
            sum += row[k] * in[k];
        v[i] = sum;
    }
}

void WindowOutput(const MPAComputedTables& t, const float* v, float* out, uint32_t stride, uint32_t pos)
{
    const float* d = t.window;
    for (uint32_t j = 0; j < 32; ++j) {
        float sum = 0.0f;
        for (uint32_t i = 0; i < 8; ++i) {
            sum += d[64 * i + j] * v[(pos + 128 * i + j) & 1023];
            sum += d[64 * i + 32 + j] * v[(pos + 128 * i + 96 + j) & 1023];
        }
        if (sum > 1.0f)
            sum = 1.0f;
        else if (sum < -1.0f)
            sum = -1.0f;
        out[j * stride] = sum;
    }
}

} // namespace

int32_t SynthesizeFrame(MPADecoderState* s, float* output)
{
    const MPAComputedTables& t = MPAGetTables();
    const uint32_t channels = s->info.channels;
    const uint32_t slots = s->info.slots > 36 ? 36 : s->info.slots;
    for (uint32_t ch = 0; ch < channels && ch < 2; ++ch) {
        float* v = s->v[ch];
        uint32_t pos = s->vPos[ch];
        for (uint32_t slot = 0; slot < slots; ++slot) {
            pos = (pos + 1024 - 64) & 1023;
            Matrix32(t, s->subband[ch][slot], v + pos);
            WindowOutput(t, v, output + 32 * slot * channels + ch, channels, pos);
        }
        s->vPos[ch] = static_cast<uint16_t>(pos);
    }
    return 0;
}
