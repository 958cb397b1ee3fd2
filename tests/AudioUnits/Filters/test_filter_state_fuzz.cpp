// The bounded run of the filter-state fuzz entry in the suite: the saved
// states of both units as property-list texts and as parameter blocks, and
// a fixed number of deterministic mutations of them (the sanitizer build
// turns any overrun into a failure).
#include "FilterStateFuzz.h"

#include "fuzz/FuzzCorpus.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitProperties.h>

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

using namespace fuzztest;

namespace {

// The XML text of a unit's saved state after a few parameter changes.
Bytes SavedText(OSType subtype)
{
    FuzzFilterUnitState(Bytes{uint8_t(subtype == TVX_FOURCC('g', 'r', 'e', 'q') ? 0 : 1), 0}.data(), 2);
    const AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'f', 'x'), subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    AudioComponentInstance unit = nullptr;
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    if (c == nullptr || AudioComponentInstanceNew(c, &unit) != 0)
        return {};
    AudioUnitSetParameter(unit, 10000, kAudioUnitScope_Global, 0, 0.0f, 0);
    AudioUnitSetParameter(unit, 3, kAudioUnitScope_Global, 0, 7.0f, 0);
    PlDictionaryRef state = nullptr;
    UInt32 size = sizeof state;
    Bytes out;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size) == 0) {
        PlDataRef xml = PlPropertyListCreateXMLData(nullptr, state);
        if (xml != nullptr) {
            out.assign(PlDataGetBytePtr(xml), PlDataGetBytePtr(xml) + PlDataGetLength(xml));
            PlRelease(xml);
        }
        PlRelease(state);
    }
    AudioComponentInstanceDispose(unit);
    return out;
}

} // namespace

TEST(FilterStateFuzz, SeedsAndBoundedMutations)
{
    std::vector<Bytes> seeds;
    for (OSType subtype : {TVX_FOURCC('g', 'r', 'e', 'q'), TVX_FOURCC('l', 'l', 'n', 'm')}) {
        const Bytes text = SavedText(subtype);
        ASSERT_FALSE(text.empty());
        const uint8_t unitBit = subtype == TVX_FOURCC('g', 'r', 'e', 'q') ? 0 : 1;
        for (uint8_t mode : {0x00, 0x02, 0x08, 0x0A}) {
            Bytes b = {uint8_t(mode | unitBit)};
            b.insert(b.end(), text.begin(), text.end());
            seeds.push_back(b);
        }
        // Parameter blocks: one global record with ids and values that
        // matter (NaN, huge, band ids past the set, ids past the chain).
        for (uint8_t mode : {0x04, 0x06, 0x0C}) {
            Bytes b = {uint8_t(mode | unitBit), uint8_t(unitBit ? 1 : 10), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};
            const uint32_t pairs[6][2] = {{0, 0x7FC00000},  {30, 0x41A00000}, {10000, 0},
                                          {3, 0x7F7FFFFF}, {28, 0xC2200000}, {0xFFFFFFFF, 0x3F800000}};
            for (const auto& p : pairs)
                for (uint32_t w : p)
                    for (int s = 24; s >= 0; s -= 8)
                        b.push_back(uint8_t(w >> s));
            seeds.push_back(b);
        }
    }
    int taken = 0;
    for (const Bytes& seed : seeds)
        taken += FuzzFilterUnitState(seed.data(), seed.size());
    EXPECT_EQ(taken, int(seeds.size()));
    Random r{20261229};
    const int rounds = 40 * int(seeds.size());
    taken = RunStackedMutations(seeds, r, rounds, MutateAfterControlByte,
                                [](const Bytes& b) { return FuzzFilterUnitState(b.data(), b.size()); });
    // Most mutants still reach the units' restore.
    EXPECT_GT(taken, rounds / 4);
}
