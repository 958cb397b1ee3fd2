// Every registered unit under a caller's bad parameter values: NaN, the
// infinities and values far past each end of every writable parameter's
// range, through SetParameter and ScheduleParameters. The value is stored
// as set; the unit plays it as it plays the value it is clamped to (NaN as
// the default), so its output matches a twin unit given that value, and
// it stays finite.
#include "UnitTable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

using unittable::ParameterRef;
using unittable::UnitKind;

constexpr OSType kMultiChannelMixer = TVX_FOURCC('m', 'c', 'm', 'x');
constexpr UInt32 kFrames = 512, kSlices = 6;

// What the unit plays for v: within the info's range, NaN as the default.
// The multichannel mixer's gains play within 0..100 (the mix engine's
// loudness stage raises a queue by up to 40 dB), its pans within -1..1.
Float32 Played(const UnitKind& kind, const ParameterRef& p, Float32 v)
{
    if (kind.mSubType == kMultiChannelMixer && p.mID == 0)
        return v == v ? std::fmin(std::fmax(v, 0.0f), 100.0f) : 0.0f;
    if (kind.mSubType == kMultiChannelMixer && p.mID == 2)
        return v == v ? std::fmin(std::fmax(v, -1.0f), 1.0f) : 0.0f;
    // The rate of the varispeed and time-pitch units plays within the
    // engines' 1/32..32 (the varispeed's cents alike), NaN at 1.
    const bool timeUnit = kind.mSubType == TVX_FOURCC('v', 'a', 'r', 'i') ||
                          kind.mSubType == TVX_FOURCC('t', 'm', 'p', 't') ||
                          kind.mSubType == TVX_FOURCC('n', 'u', 't', 'p');
    // The time-pitch unit stores its rate within 0.25..8 (and plays what it
    // stores).
    if (kind.mSubType == TVX_FOURCC('t', 'm', 'p', 't') && p.mID == 0)
        return v == v ? std::fmin(std::fmax(v, 0.25f), 8.0f) : 1.0f;
    if (timeUnit && p.mID == 0)
        return v == v ? std::fmin(std::fmax(v, 0.03125f), 32.0f) : 1.0f;
    if (kind.mSubType == TVX_FOURCC('v', 'a', 'r', 'i') && p.mID == 1)
        return v == v ? std::fmin(std::fmax(v, -6000.0f), 6000.0f) : 0.0f;
    // The shelves' corners are designed as set (the design keeps them below
    // Nyquist and flat at or below 0 Hz), NaN at the default.
    const bool shelf =
        kind.mSubType == TVX_FOURCC('h', 's', 'h', 'f') || kind.mSubType == TVX_FOURCC('l', 's', 'h', 'f');
    if (shelf && p.mID == 0)
        return v == v ? v : p.mInfo.defaultValue;
    if (v != v)
        return p.mInfo.defaultValue;
    return std::fmin(std::fmax(v, p.mInfo.minValue), p.mInfo.maxValue);
}

std::vector<Float32> BadValues(const ParameterRef& p)
{
    const Float32 inf = std::numeric_limits<Float32>::infinity();
    const Float32 span = p.mInfo.maxValue - p.mInfo.minValue;
    const Float32 big = std::numeric_limits<Float32>::max();
    return {std::numeric_limits<Float32>::quiet_NaN(), inf, -inf, big, -big, 1e30f, -1e30f,
            p.mInfo.maxValue + 10 * span + 1000, p.mInfo.minValue - 10 * span - 1000};
}

// The mixer's gains move by at most 1 per 25 ms: its renders are long
// enough for a gain to climb from 1 to its most.
UInt32 SlicesFor(const UnitKind& kind)
{
    return kind.mSubType == kMultiChannelMixer ? 240 : kSlices;
}

struct Twin {
    AudioUnit mUnit = nullptr;
    UInt32 mSlices = kSlices;
    OSStatus mInit = -1;
    explicit Twin(const UnitKind& kind) : mUnit(unittable::Open(kind)), mSlices(SlicesFor(kind))
    {
        if (mUnit != nullptr)
            mInit = unittable::Prepare(mUnit);
        // The mixer is silent at its default gains: both at full level, so
        // that every other parameter is heard.
        if (mUnit != nullptr && kind.mSubType == kMultiChannelMixer) {
            for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
                EXPECT_EQ(0, AudioUnitSetParameter(mUnit, 0, scope, 0, 1.0f, 0));
        }
    }
    ~Twin()
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
    }
    // mSlices slices from sample time 0 after a reset.
    std::vector<float> Play()
    {
        AudioUnitReset(mUnit, kAudioUnitScope_Global, 0);
        unittable::Output out(unittable::OutputFormat(mUnit), kFrames);
        std::vector<float> all;
        for (UInt32 s = 0; s < mSlices; ++s) {
            out.Reset();
            EXPECT_EQ(0, unittable::Render(mUnit, out.list(), kFrames, Float64(s) * kFrames));
            for (UInt32 b = 0; b < out.list()->mNumberBuffers; ++b) {
                const auto* p = static_cast<const float*>(out.list()->mBuffers[b].mData);
                all.insert(all.end(), p, p + out.list()->mBuffers[b].mDataByteSize / 4);
            }
        }
        return all;
    }
};

OSStatus Schedule(AudioUnit unit, const ParameterRef& p, Float32 v, bool ramp)
{
    AudioUnitParameterEvent e{};
    e.scope = p.mScope;
    e.element = p.mElement;
    e.parameter = p.mID;
    if (ramp) {
        e.eventType = 2;
        e.eventValues.ramp = {0, kFrames / 2, v, v};
    } else {
        e.eventType = 1;
        e.eventValues.immediate = {0, v};
    }
    return AudioUnitScheduleParameters(unit, &e, 1);
}

class EveryUnit : public testing::TestWithParam<UnitKind> {};

TEST_P(EveryUnit, BadParameterValuesAreStoredAndPlayedClampedWithFiniteOutput)
{
    const UnitKind kind = GetParam();
    UNITTABLE_OPEN_OR_SKIP(kind);
    std::vector<ParameterRef> params;
    OSStatus init = -1;
    {
        Twin probe(kind);
        ASSERT_NE(nullptr, probe.mUnit);
        params = unittable::WritableParameters(probe.mUnit);
        init = probe.mInit;
    }
    for (const ParameterRef& p : params) {
        for (Float32 v : BadValues(p)) {
            for (int path = 0; path < 3; ++path) {
                SCOPED_TRACE(testing::Message() << unittable::KindName(kind) << " scope " << p.mScope << " parameter "
                                                << p.mID << " (" << p.mInfo.name << ", " << p.mInfo.minValue << ".."
                                                << p.mInfo.maxValue << ") value " << v << " path " << path);
                // A fresh pair for each case: the twin is given the value the
                // unit should play for v.
                Twin bad(kind), good(kind);
                ASSERT_TRUE(bad.mUnit != nullptr && good.mUnit != nullptr);
                // A listed parameter this scope does not take answers its
                // status for every value alike.
                const OSStatus takes =
                    AudioUnitSetParameter(good.mUnit, p.mID, p.mScope, p.mElement, Played(kind, p, v), 0);
                OSStatus status;
                if (path == 0)
                    status = AudioUnitSetParameter(bad.mUnit, p.mID, p.mScope, p.mElement, v, 0);
                else
                    status = Schedule(bad.mUnit, p, v, path == 2);
                if (takes != 0) {
                    if (path == 0) {
                        EXPECT_EQ(takes, status);
                    }
                    continue;
                }
                EXPECT_EQ(0, status);
                if (path == 0) {
                    // Stored as set.
                    Float32 stored = 0;
                    if (AudioUnitGetParameter(bad.mUnit, p.mID, p.mScope, p.mElement, &stored) == 0) {
                        EXPECT_TRUE(stored == v || stored == Played(kind, p, v) || (v != v && stored != stored))
                            << stored;
                    }
                }
                if (init != 0)
                    continue;
                const std::vector<float> heard = bad.Play();
                for (size_t i = 0; i < heard.size(); ++i)
                    ASSERT_TRUE(std::isfinite(heard[i])) << "sample " << i << " is " << heard[i];
                if (path == 2)
                    continue; // a ramp's steps are the unit's own
                // A scheduled value is heard from its event on, as the
                // played value is when it is scheduled alike (a gain the
                // unit smooths moves there from where it was).
                std::unique_ptr<Twin> scheduled;
                if (path == 1) {
                    scheduled = std::make_unique<Twin>(kind);
                    ASSERT_EQ(0, Schedule(scheduled->mUnit, p, Played(kind, p, v), false));
                }
                const std::vector<float> expected = (scheduled ? *scheduled : good).Play();
                ASSERT_EQ(expected.size(), heard.size());
                for (size_t i = 0; i < heard.size(); ++i)
                    ASSERT_EQ(expected[i], heard[i]) << "sample " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Units, EveryUnit, testing::ValuesIn(unittable::AllUnits()),
                         [](const testing::TestParamInfo<UnitKind>& info) { return unittable::TestName(info.param); });

} // namespace
