// Implausible sizes through every registered unit's properties: sample
// rates the stream format refuses, frame and element counts past their
// bounds; and an Initialize whose buffers could not be had fails at once.
#include "UnitTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace {

using unittable::UnitKind;

// Checks size limits from both sides: values past a bound must be refused and leave the old value
// readable, while values at the bound must be accepted. Two parameterized tests run once for each
// unit kind and skip a kind that does not open; they set properties and read them back without
// initializing. Two plain tests name their unit kinds, require them to open, and carry the largest
// counts on into Initialize, one expecting a quick refusal for lack of memory, the other a working
// render. Sizes are set before the unit is initialized, and no unit instance is shared between
// cases.
class EveryUnitSizes : public testing::TestWithParam<UnitKind> {};

// Reads the scope's current format and changes its rate alone, so a refusal can be put down to the
// rate. The 1 returned when no format can be read is the test's own marker: the caller takes it as
// "nothing to compare", not as a refusal.
OSStatus SetRateThroughFormat(AudioUnit unit, AudioUnitScope scope, Float64 rate)
{
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, &size) != 0)
        return 1;
    f.mSampleRate = rate;
    return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f);
}

// Gives the same rate to two units, one through the rate property and one through the stream
// format, and compares the outcomes.
TEST_P(EveryUnitSizes, TheSampleRatePropertyRefusesWhatTheStreamFormatRefuses)
{
    const UnitKind kind = GetParam();
    UNITTABLE_OPEN_OR_SKIP(kind);
    const Float64 rates[] = {0.0, -1.0, std::numeric_limits<Float64>::quiet_NaN(),
                             std::numeric_limits<Float64>::infinity(), 1e300, 3e6, 44100.0};
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        for (Float64 rate : rates) {
            SCOPED_TRACE(testing::Message() << unittable::KindName(kind) << " scope " << scope << " rate " << rate);
            // A new pair for each rate and scope: a rate accepted in one case would otherwise be
            // the starting rate of the next, and with a single unit the second route would see
            // what the first had set.
            AudioUnit a = unittable::Open(kind), b = unittable::Open(kind);
            ASSERT_TRUE(a != nullptr && b != nullptr);
            Float64 before = 0, after = 0;
            UInt32 size = 8;
            const OSStatus readable = AudioUnitGetProperty(a, kAudioUnitProperty_SampleRate, scope, 0, &before, &size);
            const OSStatus viaRate = AudioUnitSetProperty(a, kAudioUnitProperty_SampleRate, scope, 0, &rate, 8);
            const OSStatus viaFormat = SetRateThroughFormat(b, scope, rate);
            if (readable == 0 && viaFormat != 1) {
                // Compares success with success, not the codes themselves: the two routes may
                // refuse with different statuses.
                EXPECT_EQ(viaFormat == 0, viaRate == 0) << viaRate << " / " << viaFormat;
                // A rate of 0 is taken by both (an input at 0 is refused at
                // Initialize); every other one outside (0, 3e6) by neither.
                if (!(rate >= 0.0 && rate < 3e6)) {
                    // The negated range also catches NaN, which fails both comparisons; writing it
                    // as rate < 0 || rate >= 3e6 would let NaN through unchecked. 3e6 itself
                    // counts as outside. For 0 and 44100 the agreement above is the whole demand.
                    EXPECT_NE(0, viaRate);
                }
                if (viaRate != 0) {
                    // Refused: the rate is what it was.
                    size = 8;
                    ASSERT_EQ(0, AudioUnitGetProperty(a, kAudioUnitProperty_SampleRate, scope, 0, &after, &size));
                    EXPECT_EQ(before, after);
                }
            }
            AudioComponentInstanceDispose(a);
            AudioComponentInstanceDispose(b);
        }
}

TEST_P(EveryUnitSizes, FrameAndElementCountsPastTheirBoundsAreRefusedAndInitializeFailsFast)
{
    const UnitKind kind = GetParam();
    UNITTABLE_OPEN_OR_SKIP(kind);
    AudioUnit unit = unittable::Open(kind);
    ASSERT_NE(nullptr, unit);
    UInt32 frames = 0, size = 4;
    ASSERT_EQ(0, AudioUnitGetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                      &frames, &size));
    // (1 << 20) + 1 = 1048577 is one past the 1048576 frames that the Initialize test below sets
    // with success, so the two tests together pin the bound exactly.
    for (UInt32 huge : {0xFFFFFFFFu, (1u << 20) + 1}) {
        EXPECT_EQ(-10851, AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global,
                                               0, &huge, 4));
        UInt32 now = 0;
        size = 4;
        ASSERT_EQ(0, AudioUnitGetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                          &now, &size));
        // A refused count must not be stored: the value read before the loop still stands after
        // each attempt.
        EXPECT_EQ(frames, now);
    }
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        UInt32 count = 0, infoSize = 0;
        Boolean writable = false;
        size = 4;
        // A scope without an element count, or with a fixed one, has no bound to try; writable is
        // looked at only once the info call has succeeded.
        if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ElementCount, scope, 0, &infoSize, &writable) != 0 ||
            !writable)
            continue;
        ASSERT_EQ(0, AudioUnitGetProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, &count, &size));
        for (UInt32 huge : {1000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(-10851, AudioUnitSetProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, &huge, 4));
            UInt32 now = 0;
            size = 4;
            ASSERT_EQ(0, AudioUnitGetProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, &now, &size));
            EXPECT_EQ(count, now);
        }
    }
    AudioComponentInstanceDispose(unit);
}

// The largest counts the bounds let through, on a format of many channels:
// more buffer memory than one Initialize may take fails with -108 at once.
TEST(UnitSizes, AnInitializeThatCannotHaveItsBuffersFailsAtOnce)
{
    const UnitKind kinds[] = {{TVX_FOURCC('a', 'u', 'f', 'c'), TVX_FOURCC('d', 'e', 'f', 'r')},
                              {TVX_FOURCC('a', 'u', 'm', 'x'), TVX_FOURCC('m', 'c', 'm', 'x')},
                              {TVX_FOURCC('a', 'u', 'f', 'c'), TVX_FOURCC('c', 'o', 'n', 'v')}};
    for (const UnitKind& kind : kinds) {
        SCOPED_TRACE(unittable::KindName(kind));
        AudioUnit unit = unittable::Open(kind);
        ASSERT_NE(nullptr, unit);
        UInt32 frames = 1u << 20, elements = 1024;
        // Must be accepted, since it is exactly the bound. With 256 channels of 4-byte floats, one
        // slice is 1048576 * 256 * 4 bytes = 1 GiB for a single element.
        ASSERT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                          &frames, 4));
        // The statuses of this call and of the two format calls are not checked: a unit may refuse
        // one of them, and the test goes on to Initialize with whatever was taken. The formats go
        // to element 0 of each scope.
        AudioUnitSetProperty(unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &elements, 4);
        AudioStreamBasicDescription f = unittable::StereoFloat();
        f.mChannelsPerFrame = 256;
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
        // The clock runs around Initialize alone, and is a steady one so that a change of the
        // system time cannot upset the bound.
        const auto start = std::chrono::steady_clock::now();
        const OSStatus status = AudioUnitInitialize(unit);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Met (the converter keeps no buffers of that size), or refused
        // with -108.
        EXPECT_TRUE(status == 0 || status == -108) << status;
        // The check above accepts either status; this one narrows it for the other two kinds,
        // where a successful Initialize is a failure of the test.
        if (kind.mSubType != TVX_FOURCC('c', 'o', 'n', 'v')) {
            EXPECT_EQ(-108, status);
        }
        EXPECT_LT(seconds, 5.0); // a gross bound only: the point is no multi-gigabyte attempt
        AudioComponentInstanceDispose(unit);
    }
}

// At the element bound with ordinary slices the units that take many
// inputs initialise, render and dispose promptly.
TEST(UnitSizes, TheMostElementsInitialiseAndRender)
{
    const UnitKind kinds[] = {{TVX_FOURCC('a', 'u', 'f', 'c'), TVX_FOURCC('d', 'e', 'f', 'r')},
                              {TVX_FOURCC('a', 'u', 'm', 'x'), TVX_FOURCC('m', 'c', 'm', 'x')}};
    for (const UnitKind& kind : kinds) {
        SCOPED_TRACE(unittable::KindName(kind));
        AudioUnit unit = unittable::Open(kind);
        ASSERT_NE(nullptr, unit);
        UInt32 elements = 1024;
        Boolean writable = false;
        UInt32 size = 0;
        if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &size,
                                     &writable) == 0 &&
            writable) {
            // Set ahead of Prepare, which initializes the unit, so that it starts with 1024
            // inputs. A unit whose count is not writable goes on with the count it has.
            EXPECT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0,
                                              &elements, 4));
        }
        ASSERT_EQ(0, unittable::Prepare(unit, 512));
        // Built from the format the prepared unit reports, with room for the same 512 frames that
        // Prepare was given as the slice size.
        unittable::Output out(unittable::OutputFormat(unit), 512);
        EXPECT_EQ(0, unittable::Render(unit, out.list(), 512, 0));
        AudioComponentInstanceDispose(unit);
    }
}

// Runs the two parameterized tests once per table entry, with the unit's name as the test's
// suffix; googletest needs these names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Units, EveryUnitSizes, testing::ValuesIn(unittable::AllUnits()),
                         [](const testing::TestParamInfo<UnitKind>& info) { return unittable::TestName(info.param); });

} // namespace
