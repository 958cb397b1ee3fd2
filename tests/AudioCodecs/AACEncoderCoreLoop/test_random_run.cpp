// A bounded random run of the rate loop: random spectra, thresholds, band
// layouts, groupings, coded band counts and block types go through the
// channel set-up, estimation, both loops and the bit count; every frame's
// channels must be writable and no count negative. Run under the sanitizer
// presets it also shows that no index leaves its table.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "CoreTestSupport.h"

#include <cstdlib>

using namespace aaccore_test;

namespace {

// Fills one channel's band layout, spectrum, energies and thresholds with random but consistent
// values. `spectrum` must hold 1024 floats and outlive the use of `o`, which keeps the pointer
// instead of copying the lines. It returns void because ASSERT_NE needs that, and a failed
// assertion leaves only this helper, not the test.
void RandomOutput(std::mt19937& rng, PsyOutChannel* o, float* spectrum, int32_t blockType)
{
    const SfbTable* table = GetSfbTable(blockType == 2 ? 2 : 0, 44100.0f, 1024);
    ASSERT_NE(table, nullptr);
    const uint32_t n = table->numBands;
    uint32_t groups = 1, lengths[8] = {1};
    if (blockType == 2) {
        groups = 0;
        // Splits the eight short windows into random groups. Each length lies between 1 and what
        // is left, so the lengths add up to 8 and `lengths` cannot overflow: draws of 3, 1 and 4
        // give three groups.
        for (uint32_t left = 8; left > 0;) {
            const uint32_t len = 1 + rng() % left;
            lengths[groups++] = len;
            left -= len;
        }
    }
    o->windowSequence = uint32_t(blockType);
    o->groupCount = groups;
    o->bandsPerWindow = n;
    o->codedBandCount = n * groups;
    uint32_t line = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        o->groupLength[g] = lengths[g];
        for (uint32_t b = 0; b < n; ++b) {
            const uint32_t i = g * n + b;
            o->bandStart[i] = line;
            // A grouped band holds the lines of all its windows side by side, so a band 4 lines
            // wide in a group of 3 windows takes 12 lines.
            o->bandWidth[i] = table->bandWidth[b] * lengths[g];
            line += o->bandWidth[i];
        }
    }
    // One extra entry closes the table, so the last band's end can be read like any other band's
    // start.
    o->bandStart[n * groups] = line;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int32_t style = int32_t(rng() % 5);
    for (uint32_t k = 0; k < 1024; ++k) {
        float v = 0.0f;
        switch (style) {
        case 0: v = 0.0f; break;                                            // silence
        case 1: v = (unit(rng) - 0.5f) * 1e-3f; break;                      // nearly silent
        case 2: v = (unit(rng) - 0.5f) * 2e8f; break;                       // the largest spectra
        case 3: v = (rng() % 50 == 0) ? (unit(rng) - 0.5f) * 1e7f : 0.0f; break; // sparse peaks
        // The exponent is drawn per line, so neighbouring lines can differ by several orders of
        // magnitude, up to about 5e5.
        default: v = (unit(rng) - 0.5f) * std::pow(10.0f, 6.0f * unit(rng)); break;
        }
        spectrum[k] = v;
    }
    for (uint32_t i = 0; i < o->codedBandCount; ++i) {
        // Summed in double, as a single line of the loudest style already contributes up to 1e16.
        double e = 0.0;
        for (uint32_t k = o->bandStart[i]; k < o->bandStart[i] + o->bandWidth[i]; ++k)
            e += double(spectrum[k]) * spectrum[k];
        o->energy[i] = float(e);
        // Thresholds from far below to far above the energy, sometimes 0.
        o->allowedDistortion[i] = rng() % 23 == 0 ? 0.0f : float(e) * std::pow(10.0f, 8.0f * unit(rng) - 6.0f) + 1e-6f;
        o->bandFlags[i] = 0;
    }
    // The modulus is n + 1 so that both no bands and all n bands occur. Bands beyond the count
    // still carry energy and thresholds.
    o->codedBandsPerGroup = style == 0 ? 0 : uint32_t(rng() % (n + 1));
    o->spectrum = spectrum;
    o->channelActive = 1;
}

} // namespace

TEST(CoreLoop, RandomFramesStayWritable)
{
    // Only presence is tested, so any value, even an empty one, selects the long run.
    const char* longRun = std::getenv("TVX_AAC_LONG_RUN");
    const int32_t frames = longRun != nullptr ? 10000 : 1200;
    ElementConfig map{};
    ASSERT_EQ(BuildElementConfig(&map, 2, 2, false, false, 0, 0, 0, 0), nullptr);
    map.elements[0]->word[kCoreElemChannel] = 0;
    map.elements[0]->word[kCoreElemSecond] = 1;
    PsyOutChannel* outs[2] = {};
    std::vector<float> spectra(2048);
    for (auto*& o : outs)
        ASSERT_EQ(CreatePsyOutChannel(&o), nullptr);
    QuantLoopState* loops[3] = {};
    const int32_t qualities[3] = {32, 64, 96};
    for (int32_t q = 0; q < 3; ++q)
        ASSERT_EQ(CreateQuantLoop(&loops[q], outs, &map, 1024, qualities[q], q == 1 ? 1 : 0), nullptr);
    BitEncoderState* bits[2] = {};
    ASSERT_EQ(CreateBitEncoder(&bits[0], 44100, 128000, 1024, 0, 0, 2, &map, 3, 1, 0), nullptr);
    ASSERT_EQ(CreateBitEncoder(&bits[1], 44100, 64000, 1024, 0, 3, 2, &map, 3, 1, 0), nullptr);
    // The fixed seed makes a failing frame number repeatable, and the long run begins with the
    // same frames as the short one.
    std::mt19937 rng(2024);
    for (int32_t f = 0; f < frames; ++f) {
        const int32_t blockType = int32_t(rng() % 4);
        for (int32_t c = 0; c < 2; ++c)
            RandomOutput(rng, outs[c], spectra.data() + 1024 * c, blockType);
        // Loops and bit encoders are drawn anew but never reset, so each carries its state across
        // frames of differing content and block type.
        QuantLoopState* loop = loops[rng() % 3];
        BitEncoderState* b = bits[rng() % 2];
        BudgetChannel budget[2] = {};
        budget[0].windowSequence = budget[1].windowSequence = uint32_t(blockType);
        ASSERT_EQ(ComputeFrameBudget(b, budget, nullptr, 0, 0), nullptr) << f;
        ErrorRecord* e = loop->quality == 32 ? RunFastQuantLoop(loop, outs, b) : RunQuantLoop(loop, outs, 0.5f, 1.1f, b);
        ASSERT_EQ(Message(e), "") << f;
        ASSERT_EQ(loop->frameReady, 1);
        for (int32_t c = 0; c < 2; ++c) {
            ASSERT_GE(loop->channelBits[c], 0) << f;
            ASSERT_TRUE(IsWritableChannel(*loop->views[c])) << "frame " << f << " channel " << c;
        }
        // Hands the reservoir what the frame left over: with 3000 block bits, 2500 loop bits and
        // 100 side bits, that is 400. It has to follow the loop, whose counts it sums.
        SettleReservoir(b->reservoir, b->blockBits - SumLoopBits(loop) - b->sideBits);
    }
    for (auto* b : bits)
        DeleteBitEncoder(b);
    for (auto* l : loops)
        DeleteQuantLoop(l);
    for (auto* o : outs)
        FreeAligned(o);
    FreeElementConfig(&map);
}
