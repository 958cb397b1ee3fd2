// The encoder-call fuzz entry in the normal suite: for each encoder a call
// sequence that initialises it for a PCM format it takes and feeds it tone
// blocks must produce packets; those seeds then go through stacked
// mutations, and random call sequences follow (the sanitizer builds turn
// any overrun, leak or undefined behaviour into a failure). The same
// sequences through the AAC encoder components, by the AAC entry's
// component switch.
#include "AACEncoderFuzz.h"
#include "EncoderCallsFuzz.h"
#include "FuzzCorpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace fuzztest;

namespace {

// A call sequence: PCM 16-bit at rate index `rate` (of 8, 11.025, 16,
// 22.05, 32, 44.1, 48, 96 kHz) with `channels`; Initialize with the encoded
// format's flags `flags` and packets of `framesPerPacket` (0: the codec's
// own); twelve blocks of 508 (stereo) or 1020 (mono) frames (the entry reads a
// block from the input's bytes after the call, cycled: mostly the tone that
// follows the calls), each followed by a produce loop.
Bytes Sequence(uint8_t encoder, uint8_t rate, uint8_t channels, uint8_t flags, uint16_t framesPerPacket = 0)
{
    const uint8_t pcmShape = uint8_t((channels - 1) << 3);
    Bytes b = {encoder, rate, pcmShape, 2, rate, pcmShape, uint8_t(flags << 4 | (framesPerPacket != 0 ? 8 : 0))};
    if (framesPerPacket != 0)
        b.insert(b.end(), {0, 0, uint8_t(framesPerPacket >> 8), uint8_t(framesPerPacket)});
    b.push_back(0); // no cookie
    for (int k = 0; k < 12; ++k) {
        b.insert(b.end(), {3, uint8_t(255 / channels)});
        b.push_back(7);
    }
    for (int i = 0; i < 4000; ++i) {
        const int16_t v = int16_t(9000.0 * std::sin(0.07 * i));
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    return b;
}

} // namespace

TEST(EncoderCallsFuzz, EveryEncoderEncodesItsSequenceAndSurvivesMutations)
{
    struct Case {
        const char* name;
        uint8_t encoder, rate, channels, flags;
        uint16_t framesPerPacket;
    };
    const Case cases[] = {
        {"lossless 16-bit stereo 44.1 kHz", 0, 5, 2, 1, 4096},
        {"IMA4 stereo 44.1 kHz", 1, 5, 2, 0, 0},
        {"PureVoice 8 kHz", 2, 0, 1, 0, 0},
        {"iLBC 8 kHz", 3, 0, 1, 0, 0},
    };
    std::vector<Bytes> seeds;
    for (const Case& c : cases) {
        const Bytes b = Sequence(c.encoder, c.rate, c.channels, c.flags, c.framesPerPacket);
        EXPECT_GT(FuzzEncoders(b.data(), b.size()), 0u) << c.name;
        seeds.push_back(b);
    }
    Random r{92};
    RunStackedMutations(seeds, r, 200, [](Bytes& b, Random& rr) { MutateAfterControlByte(b, rr); },
                        [](const Bytes& b) { return int(FuzzEncoders(b.data(), b.size()) > 0); });
    for (int run = 0; run < 200; ++run) {
        Bytes b(1 + r.Below(600));
        for (auto& v : b)
            v = uint8_t(r.Next());
        FuzzEncoders(b.data(), b.size());
    }
}

TEST(EncoderCallsFuzz, AACComponentsThroughTheCallSequence)
{
    // Byte 0 of the AAC entry: bit 4 the component switch, bit 0 HE.
    for (uint8_t object : {0x10, 0x11}) {
        Bytes b = Sequence(object, 5, 2, 0);
        b.insert(b.begin() + 3, {0, 0, 4, 0x00, 0xFA, 0x00, 0x00}); // 'brat' 64000 (the machine's order)
        EXPECT_GT(FuzzAACEncoder(b.data(), b.size()), 0u) << int(object);
    }
    Random r{93};
    for (int run = 0; run < 120; ++run) {
        Bytes b(1 + r.Below(800));
        for (auto& v : b)
            v = uint8_t(r.Next());
        b[0] |= 0x10;
        FuzzAACEncoder(b.data(), b.size());
    }
}
