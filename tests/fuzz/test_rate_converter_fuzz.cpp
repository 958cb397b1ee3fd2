// The rate-converter fuzz entry in the normal suite: call sequences that
// convert between rates must produce frames, before and after settings
// and rates change; those seeds then go through stacked mutations, and
// random sequences follow (the sanitizer builds turn any overrun, leak or
// undefined behaviour into a failure).
#include "FuzzCorpus.h"
#include "RateConverterFuzz.h"

#include <Tonivex/AudioConverter.h>

#include <gtest/gtest.h>

using namespace fuzztest;

namespace {

// Channels, then both descriptions (rate index, shape), then the calls.
Bytes Sequence(uint8_t channels, uint8_t inRate, uint8_t inShape, uint8_t outRate, uint8_t outShape,
               const Bytes& calls)
{
    Bytes b;
    for (uint8_t v : {uint8_t(channels - 1), inRate, inShape, outRate, outShape})
        b.push_back(v);
    for (uint8_t v : calls)
        b.push_back(v);
    return b;
}

} // namespace

TEST(RateConverterFuzz, ConversionsUnderChangingSettingsProduceAndSurviveMutations)
{
    // A fill is op 0 (or 1), a size byte (packets 1 + 4 * size) and the
    // input's packets per call (255: all asked, 30: 241); a setting op 2
    // with an index, a size and the bytes; a rate change op 3 (0x43: the
    // output side) and a rate index; a read op 4 with an index, a size and
    // a fill byte; a reset op 5.
    struct Case {
        const char* name;
        Bytes seed;
    };
    const Case cases[] = {
        {"44.1 to 48 kHz stereo float, fills only", Sequence(2, 7, 1, 8, 1, {0, 200, 255, 0, 200, 30, 1, 50, 255})},
        {"96 to 44.1 kHz mono 16-bit, quality then algorithm then a new input rate",
         Sequence(1, 11, 0, 7, 0,
                  {0, 200, 255, 2, 1, 4, 0x7F, 0, 0, 0, 0, 200, 255, 0x42, 0, 4, 1, 0, 0, 0, 0, 200, 255, 3, 4, 0,
                   200, 255})},
        {"8 to 192 kHz six channels planar 32-bit, reset and the output rate changed",
         Sequence(6, 0, 12, 13, 9, {0, 100, 255, 5, 0x43, 8, 0, 100, 255, 4, 6, 16, 0, 0, 100, 255})},
    };
    std::vector<Bytes> seeds;
    for (const Case& c : cases) {
        EXPECT_GT(FuzzRateConverter(c.seed.data(), c.seed.size()), 0u) << c.name;
        seeds.push_back(c.seed);
    }
    Random r{9201};
    RunStackedMutations(seeds, r, 300, [](Bytes& b, Random& rr) { MutateAfterControlByte(b, rr); },
                        [](const Bytes& b) { return int(FuzzRateConverter(b.data(), b.size()) > 0); });
    for (int run = 0; run < 200; ++run) {
        Bytes b(1 + r.Below(400));
        for (auto& v : b)
            v = uint8_t(r.Next());
        FuzzRateConverter(b.data(), b.size());
    }
}

// Inputs the runs found, kept in the corpus (a channel map of fewer than four
// bytes given to a converter that reinterleaves: the copy of its no entries
// was made from a null block), and the same through the API directly: a map
// of no whole entry changes nothing and answers 0, a read into no room
// answers 0 bytes.
TEST(RateConverterFuzz, FindingsStayMended)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("rate_converter");
    ASSERT_FALSE(corpus.empty());
    for (const CorpusFile& file : corpus)
        FuzzRateConverter(file.bytes.data(), file.bytes.size());

    const AudioStreamBasicDescription in{48000, kAudioFormatLinearPCM,
                                         kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
    AudioStreamBasicDescription out = in;
    out.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    out.mBytesPerPacket = out.mBytesPerFrame = 4;
    AudioConverterRef converter = 0;
    ASSERT_EQ(0, AudioConverterNew(&in, &out, &converter));
    const uint8_t partial[3] = {1, 0, 0};
    for (UInt32 bytes = 0; bytes < 4; ++bytes)
        EXPECT_EQ(0, AudioConverterSetProperty(converter, kAudioConverterChannelMap, bytes, partial)) << bytes;
    SInt32 map[2] = {7, 7};
    UInt32 size = sizeof map;
    EXPECT_EQ(0, AudioConverterGetProperty(converter, kAudioConverterChannelMap, &size, map));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(0, map[0]);
    EXPECT_EQ(1, map[1]);
    size = 0;
    EXPECT_EQ(0, AudioConverterGetProperty(converter, kAudioConverterChannelMap, &size, map));
    EXPECT_EQ(0u, size);
    AudioConverterDispose(converter);
}
