#include "ILBCDecoderFuzz.h"

#include "FuzzSharedTables.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <algorithm>
#include <vector>

namespace {

const AudioComponentDescription kDecoder = {TVX_FOURCC('a', 'd', 'e', 'c'), TVX_FOURCC('i', 'l', 'b', 'c'),
                                            TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};

} // namespace

size_t FuzzILBCDecoder(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzztest::KeepILBCTablesBuilt();
    const uint8_t setup = data[0];
    const AudioComponentDescription desc = kDecoder;
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    AudioCodec codec = nullptr;
    if (c == nullptr || AudioComponentInstanceNew(c, &codec) != 0)
        return 0;
    const bool mode30 = setup & 1;
    if (setup & 2) {
        const UInt32 prime[2] = {0, 0};
        AudioCodecSetProperty(codec, TVX_FOURCC('p', 'r', 'i', 'm'), 8, prime);
    }
    const uint8_t cookie[8] = {0, 0, 0, uint8_t(mode30 ? 0xF0 : 0xA0), 0, 0, 0, 0};
    size_t produced = 0;
    if (AudioCodecInitialize(codec, nullptr, nullptr, cookie, 8) == 0) {
        const size_t packet = mode30 ? 50 : 38;
        std::vector<uint8_t> out(480);
        size_t pos = 1;
        while (pos < size) {
            UInt32 bytes = UInt32(std::min(size - pos, (setup & 8) ? packet + (pos % 7) : packet));
            UInt32 packets = 1;
            if (AudioCodecAppendInputData(codec, data + pos, &bytes, &packets, nullptr) != 0)
                break;
            pos += bytes == 0 ? size - pos : bytes;
            UInt32 outBytes = UInt32(out.size()), outPackets = 1, status = 0;
            if (AudioCodecProduceOutputPackets(codec, out.data(), &outBytes, &outPackets, nullptr, &status) != 0)
                break;
            produced += outBytes;
            if ((setup & 4) && pos > size / 2 && pos - bytes <= size / 2)
                AudioCodecReset(codec);
        }
    }
    AudioComponentInstanceDispose(codec);
    return produced;
}
