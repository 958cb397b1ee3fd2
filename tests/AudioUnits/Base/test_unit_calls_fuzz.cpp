// The unit-call fuzz entry in the normal suite: for every registered unit,
// seeds that set odd sizes and bad values, initialise and render, and a
// fixed number of deterministic mutations of them (the sanitizer builds
// turn any overrun into a failure).
#include "UnitCallsFuzz.h"
#include "UnitTable.h"

#include "fuzz/FuzzCorpus.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fuzztest;

namespace {

// Per unit: a NaN and an infinite parameter, a huge frame count, a rate of
// 1e300, Initialize, renders with null data and short lists.
std::vector<Bytes> Seeds()
{
    std::vector<Bytes> seeds;
    for (size_t u = 0; u < unittable::AllUnits().size(); ++u) {
        Bytes b = {uint8_t(u)};
        for (uint32_t bits : {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x4B000000u}) {
            b.insert(b.end(), {2, 0, uint8_t(u % 4), 0, 0});
            PutLE32(b, bits);
            b.push_back(1);
        }
        // Max frames 0xFFFFFFFF (refused), then 512.
        for (uint32_t frames : {0xFFFFFFFFu, 512u}) {
            b.insert(b.end(), {0, 6, 0, 0, 0, 4});
            PutLE32(b, frames);
        }
        // Sample rate 1e300 on the output.
        b.insert(b.end(), {0, 0, 2, 0, 0, 8, 0x9C, 0x75, 0x88, 0x3C, 0xE4, 0xA6, 0x39, 0x7E});
        b.push_back(4); // Initialize
        for (uint8_t shape : {0, 1, 2, 4, 8, 3}) {
            b.insert(b.end(), {7, 0});
            PutLE32(b, 512);
            b.push_back(shape);
        }
        b.insert(b.end(), {3, 2});
        for (int e = 0; e < 2; ++e) {
            Bytes ev(sizeof(AudioUnitParameterEvent), 0);
            ev[12] = uint8_t(1 + e);      // immediate, ramped
            ev[20] = 0xFF, ev[21] = 0xFF; // a NaN value or end value
            ev[22] = 0xFF, ev[23] = 0x7F;
            b.insert(b.end(), ev.begin(), ev.end());
        }
        b.insert(b.end(), {7, 0});
        PutLE32(b, 256);
        b.push_back(0);
        seeds.push_back(b);
    }
    return seeds;
}

} // namespace

TEST(UnitCallsFuzz, SeedsOfEveryUnitAndBoundedMutations)
{
    const std::vector<Bytes> seeds = Seeds();
    for (const Bytes& seed : seeds) {
        // Every seed runs its calls (a device unit that does not open here
        // makes none).
        AudioUnit unit = unittable::Open(unittable::AllUnits()[seed[0]]);
        const int calls = FuzzUnitCalls(seed.data(), seed.size());
        if (unit != nullptr) {
            EXPECT_GT(calls, 10);
            AudioComponentInstanceDispose(unit);
        }
    }
    Random r{20261229};
    RunStackedMutations(seeds, r, 3000, MutateAfterControlByte,
                        [](Bytes& b) { return FuzzUnitCalls(b.data(), b.size()); });
}

// Inputs the runs found, kept in the corpus (a multichannel mixer's input
// rate of 2.1e-314 made its resampler's latency in host ticks infinite, and
// that was converted to an integer; so did the pitch unit's latency in
// frames at a denormal output rate; the varispeed unit's resampler counted
// its position past an output rate of 2.3e-159 with an integer, and at such
// rates every output frame pulled a whole input buffer; the matrix mixer
// cleared an unmixed output channel through a null buffer of a caller's
// list; a multichannel mixer's ramp ending past 2^31 frames overflowed its
// end's sum; the same mixer cleared its output's buffers, which have no
// memory in a render of no frames, through null pointers), and the same
// through the API: input rates far below and far above any real one are set
// or refused with a status.
TEST(UnitCallsFuzz, FindingsStayMended)
{
    const AudioComponentDescription mixer = {TVX_FOURCC('a', 'u', 'm', 'x'), TVX_FOURCC('m', 'c', 'm', 'x'),
                                             TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    for (Float64 rate : {2.1e-314, 5e-324, 1e-300, 1e30, 1e300}) {
        AudioComponent c = AudioComponentFindNext(nullptr, &mixer);
        ASSERT_NE(c, nullptr);
        AudioUnit unit = nullptr;
        ASSERT_EQ(0, AudioComponentInstanceNew(c, &unit));
        AudioStreamBasicDescription format{rate, kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                               kAudioFormatFlagIsNonInterleaved,
                                           4, 1, 4, 2, 32, 0};
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                             sizeof(format));
        EXPECT_EQ(0, AudioComponentInstanceDispose(unit)) << rate;
    }

    // An input rate so far above the output's that one slice would need
    // more input frames than any buffer holds: refused when the unit
    // initializes and when set on an initialized unit; four times the
    // output's rate still mixes.
    struct Rates {
        Float64 output, input;
        bool mixes;
    };
    for (const Rates& r : {Rates{1.0, 48000.0, false}, Rates{1e-300, 8000.0, false}, Rates{48000.0, 2.9e6, true},
                           Rates{48000.0, 192000.0, true}}) {
        const Float64 rate = r.input;
        const bool mixes = r.mixes;
        AudioComponent c = AudioComponentFindNext(nullptr, &mixer);
        AudioUnit unit = nullptr;
        ASSERT_EQ(0, AudioComponentInstanceNew(c, &unit));
        AudioStreamBasicDescription format{r.output, kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                               kAudioFormatFlagIsNonInterleaved,
                                           4, 1, 4, 2, 32, 0};
        ASSERT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                          &format, sizeof(format)));
        UInt32 buses = 0, size = sizeof(buses);
        ASSERT_EQ(0, AudioUnitGetProperty(unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &buses,
                                          &size));
        for (UInt32 bus = 0; bus < buses; ++bus)
            ASSERT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, bus,
                                              &format, sizeof(format)));
        ASSERT_EQ(0, AudioUnitInitialize(unit));
        AudioStreamBasicDescription fast = format;
        fast.mSampleRate = rate;
        EXPECT_EQ(mixes ? 0 : kAudioUnitErr_FormatNotSupported,
                  AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &fast,
                                       sizeof(fast)))
            << rate;
        ASSERT_EQ(0, AudioUnitUninitialize(unit));
        ASSERT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &fast,
                                          sizeof(fast)));
        EXPECT_EQ(mixes ? 0 : kAudioUnitErr_FormatNotSupported, AudioUnitInitialize(unit)) << rate;
        EXPECT_EQ(0, AudioComponentInstanceDispose(unit)) << rate;
    }

    // The varispeed unit with an output rate so far below its input's that
    // one output frame at its top playback rate needs more input than its
    // input buffer holds: refused when it initializes (at 2.3e-159 Hz its
    // resampler's position once passed every integer count in one frame,
    // and every output frame pulled a whole buffer of input); the largest
    // ratio its buffer serves still renders, with finite samples.
    const UInt32 maxFrames = 1024;
    for (Float64 outRate : {2.2761e-159, 1e-300, 44100.0 / (maxFrames + 33), 44100.0 / (maxFrames + 32)}) {
        const bool renders = outRate > 44100.0 / (maxFrames + 32.5);
        const AudioComponentDescription vari = {TVX_FOURCC('a', 'u', 'f', 'c'), TVX_FOURCC('v', 'a', 'r', 'i'),
                                                TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
        AudioComponent c = AudioComponentFindNext(nullptr, &vari);
        ASSERT_NE(c, nullptr);
        AudioUnit unit = nullptr;
        ASSERT_EQ(0, AudioComponentInstanceNew(c, &unit));
        ASSERT_EQ(0, unittable::Prepare(unit, maxFrames));
        ASSERT_EQ(0, AudioUnitUninitialize(unit));
        const AudioStreamBasicDescription slow = unittable::StereoFloat(outRate);
        ASSERT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &slow,
                                          sizeof slow));
        ASSERT_EQ(renders ? 0 : kAudioUnitErr_FormatNotSupported, AudioUnitInitialize(unit)) << outRate;
        unittable::Output out(slow, 64);
        for (int k = 0; renders && k < 3; ++k) {
            out.Reset();
            EXPECT_EQ(0, unittable::Render(unit, out.list(), 64, 64.0 * k)) << outRate;
            for (float v : out.memory)
                ASSERT_TRUE(std::isfinite(v)) << outRate;
        }
        EXPECT_EQ(0, AudioComponentInstanceDispose(unit));
    }

    const std::vector<CorpusFile> corpus = LoadCorpus("unit_calls");
    ASSERT_FALSE(corpus.empty());
    for (const CorpusFile& file : corpus)
        FuzzUnitCalls(file.bytes.data(), file.bytes.size());
}
