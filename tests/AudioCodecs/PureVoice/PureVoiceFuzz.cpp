#include "PureVoiceFuzz.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <vector>

namespace {

uint32_t FC(const char* s)
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint8_t(s[3]);
}

std::vector<uint8_t> Cookie(uint32_t id, uint32_t flags, uint32_t atomSize)
{
    std::vector<uint8_t> c;
    for (uint32_t w : {12u, FC("frma"), FC("Qclp"), atomSize, FC("Qclp"), 12u, id, flags, 8u, 0u})
        for (int s = 24; s >= 0; s -= 8)
            c.push_back(uint8_t(w >> s));
    return c;
}

} // namespace

size_t FuzzPureVoiceDecoder(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const AudioComponentDescription desc = {kAudioDecoderComponentType, FC("Qclp"), FC("nrlo"), 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    AudioCodec codec = nullptr;
    if (component == nullptr || AudioComponentInstanceNew(component, &codec) != 0)
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> cookie;
    switch (mode & 7) {
    case 0: cookie = Cookie(FC("Qclp"), 0x200, 20); break;
    case 1: cookie = Cookie(FC("Hclp"), 0x300, 20); break;
    case 2: cookie = Cookie(FC("Fclp"), 0, 20); break;
    case 3: cookie = Cookie(FC("Hclp"), 0, 20); break;
    case 4: cookie = Cookie(FC("Qpkt"), 0, 20); break;
    default: cookie = Cookie(FC("Qclp"), mode, uint32_t(mode) << 24 | mode); break;
    }
    AudioCodecSetProperty(codec, kAudioCodecPropertyMagicCookie, uint32_t(cookie.size()), cookie.data());
    size_t produced = 0;
    if (AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0) == 0) {
        size_t at = 1;
        std::vector<int16_t> out(160);
        while (at < size) {
            const size_t n = std::min<size_t>(data[at], size - at - 1);
            std::vector<uint8_t> packet(data + at + 1, data + at + 1 + n);
            at += 1 + n;
            uint32_t bytes = uint32_t(packet.size()), packets = 1;
            AudioStreamPacketDescription d = {0, 0, uint32_t(n) + ((mode >> 3) & 3)};
            AudioCodecAppendInputData(codec, packet.empty() ? nullptr : packet.data(), &bytes, &packets,
                                      (mode & 0x20) != 0 ? nullptr : &d);
            for (int k = 0; k < 4; ++k) {
                uint32_t room = 320, frames = 160, status = 0;
                if (AudioCodecProduceOutputPackets(codec, out.data(), &room, &frames, nullptr, &status) != 0)
                    break;
                produced += room;
                if (status != kAudioCodecProduceOutputPacketSuccessHasMore)
                    break;
            }
            if ((mode & 0xC0) == 0xC0 && (at & 63) == 0)
                AudioCodecReset(codec);
        }
    }
    AudioComponentInstanceDispose(codec);
    return produced;
}
