#include "AACEncoderFuzz.h"

#include "EncoderCallsFuzz.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"

size_t FuzzAACEncoder(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    if (data[0] & 0x10)
        return FuzzEncoderCalls(data[0] & 1 ? 0x61616368 : 0x61616320, data + 1, size - 1);
    static const uint32_t kLayouts[4] = {kLayoutTagMono, kLayoutTagStereo, kLayoutTagAAC51, 0x740004};
    static const uint32_t kRates[8] = {8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
    const bool he = data[0] & 1;
    const uint32_t tag = kLayouts[(data[0] >> 1) & 3];
    const uint32_t channels = tag & 0xFFFF;
    AACEncoderConfig config{};
    config.inputSampleRate = kRates[data[1] & 7];
    config.outputSampleRate = kRates[(data[1] >> 3) & 7];
    config.bitRate = 8000 + (uint32_t(data[2]) << 8 | data[3]) * 4;
    config.channelLayoutTag = tag;
    config.bitstreamFormat = (data[1] & 0x40) ? kAACStreamADTS : kAACStreamRaw;
    config.quality = (data[1] & 0x80) ? 32 : 64;
    config.framesPerPacket = he && (data[0] & 8) == 0 ? 2048 : 1024;
    std::unique_ptr<AACEncoder> enc = CreateAACEncoder(he ? 0x61616368 : 0x61616320);
    if (enc->Open(&config, false) != 0)
        return 0;
    enc->GetPrimingFrames(&config);
    const uint32_t per = enc->GetInputSamplesPerFrame();
    if (per == 0 || per % channels != 0)
        return 0;
    const size_t samples = (size - 4) / 4;
    std::vector<float> pcm(per, 0.0f);
    std::vector<uint8_t> packet(enc->GetMaxFrameBits() / 8 + 64);
    size_t produced = 0, at = 0;
    for (int k = 0; k < 8; ++k) {
        for (uint32_t i = 0; i < per && samples > 0; ++i, at = (at + 1) % samples)
            std::memcpy(&pcm[i], data + 4 + 4 * at, 4);
        uint32_t bytes = 0;
        if (enc->EncodeFrame(pcm.data(), per, &bytes, packet.data()) == 0)
            produced += bytes;
    }
    return produced;
}
