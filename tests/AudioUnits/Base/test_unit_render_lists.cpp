// Every registered unit rendered into a caller's odd buffer lists: data
// pointers that are all null (the unit lends its own buffers) or null in
// one buffer only, fewer buffers than channels, buffers shorter than the
// slice, and zero frames. A list the unit cannot fill is refused; nothing
// is written through a null pointer or past a buffer (the sanitizer
// builds run this table too).
#include "UnitTable.h"

#include "AudioUnits/Base/AUDispatch.h"

#include "OvServices/AudioComponents/AudioComponentPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace {

using unittable::UnitKind;

constexpr UInt32 kFrames = 512;

// Opens the unit of `kind` into `unit` and prepares it; skips the test
// where the unit does not open or initialise on this machine.
#define OPEN_PREPARED_OR_SKIP(kind, unit)                                                                          \
    do {                                                                                                           \
        UNITTABLE_OPEN_OR_SKIP(kind);                                                                              \
        (unit) = unittable::Open(kind);                                                                            \
        ASSERT_NE(nullptr, (unit));                                                                                \
        if (unittable::Prepare(unit) != 0) {                                                                       \
            AudioComponentInstanceDispose(unit);                                                                   \
            GTEST_SKIP() << unittable::KindName(kind) << " does not initialise here";                              \
        }                                                                                                          \
    } while (0)

class EveryUnitRender : public testing::TestWithParam<UnitKind> {};

TEST_P(EveryUnitRender, NullDataShortListsAndZeroFramesAreFilledOrRefused)
{
    const UnitKind kind = GetParam();
    AudioUnit unit = nullptr;
    OPEN_PREPARED_OR_SKIP(kind, unit);
    const AudioStreamBasicDescription format = unittable::OutputFormat(unit);
    unittable::Output out(format, kFrames);
    const UInt32 buffers = out.buffers;
    Float64 t = 0;
    auto render = [&](UInt32 frames) {
        const OSStatus status = unittable::Render(unit, out.list(), frames, t);
        t += frames;
        return status;
    };

    // Every data pointer null: the unit points them at buffers of its own,
    // each holding the slice.
    out.Reset();
    for (UInt32 b = 0; b < buffers; ++b)
        out.list()->mBuffers[b].mData = nullptr;
    OSStatus status = render(kFrames);
    EXPECT_TRUE(status == 0 || status == -50) << status;
    if (status == 0)
        for (UInt32 b = 0; b < out.list()->mNumberBuffers; ++b) {
            const AudioBuffer& ab = out.list()->mBuffers[b];
            ASSERT_NE(nullptr, ab.mData) << "buffer " << b;
            ASSERT_GE(ab.mDataByteSize, kFrames * format.mBytesPerFrame) << "buffer " << b;
            for (UInt32 i = 0; i < kFrames; ++i)
                ASSERT_TRUE(std::isfinite(static_cast<const float*>(ab.mData)[i]));
        }

    // One null pointer among good ones (the last and, with several, the
    // second): filled or refused, never written through.
    for (UInt32 hole : {buffers - 1, buffers > 1 ? 1u : 0u}) {
        out.Reset();
        out.list()->mBuffers[hole].mData = nullptr;
        status = render(kFrames);
        EXPECT_TRUE(status == 0 || status == -50) << "null buffer " << hole << ": " << status;
    }

    // Fewer buffers than the format has: refused.
    if (buffers > 1) {
        out.Reset();
        out.list()->mNumberBuffers = buffers - 1;
        EXPECT_NE(0, render(kFrames));
        out.list()->mNumberBuffers = 0;
        EXPECT_NE(0, render(kFrames));
    }

    // Buffers that hold less than the slice: refused or filled within them.
    out.Reset();
    for (UInt32 b = 0; b < buffers; ++b)
        out.list()->mBuffers[b].mDataByteSize = out.bytes / 2;
    render(kFrames);

    // In-place processing (the effect units' process method): a list with
    // a buffer without data is refused.
    APComponentOrInstance* object = APComponentOrInstance::Resolve(unit);
    APComponentInstance* instance = object != nullptr ? object->GetInstance() : nullptr;
    ASSERT_NE(nullptr, instance);
    using ProcessProc = OSStatus (*)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                     AudioBufferList*);
    if (auto process = reinterpret_cast<ProcessProc>(instance->mRecord->mInterface.Lookup(kAudioUnitProcessSelect))) {
        for (UInt32 hole = 0; hole < buffers; ++hole) {
            out.Reset();
            out.list()->mBuffers[hole].mData = nullptr;
            AudioUnitRenderActionFlags flags = 0;
            AudioTimeStamp ts{};
            ts.mSampleTime = t;
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            t += kFrames;
            EXPECT_EQ(-50, process(instance->mRecord, &flags, &ts, kFrames, out.list())) << "null buffer " << hole;
        }
    }

    // Zero frames, then a normal slice again.
    out.Reset();
    render(0);
    out.Reset();
    EXPECT_EQ(0, render(kFrames));
    AudioComponentInstanceDispose(unit);
}

// How often AnyTimeSource has been pulled.
std::atomic<unsigned> gSourcePulls{0};

// A source of noise that takes any time stamp: the caller's odd sample
// times below reach it through the units that hand theirs on.
OSStatus AnyTimeSource(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                       AudioBufferList* data)
{
    gSourcePulls.fetch_add(1);
    if (data == nullptr)
        return 0;
    uint32_t x = 12345u;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        auto* p = static_cast<float*>(data->mBuffers[b].mData);
        for (UInt32 i = 0; p != nullptr && i < data->mBuffers[b].mDataByteSize / 4; ++i) {
            x = x * 1664525u + 1013904223u;
            p[i] = float(SInt32(x >> 8) - (1 << 23)) / float(1 << 24);
        }
    }
    return 0;
}

// A caller's render time stamps that are not numbers, infinite or past any
// frame count (sample times, host-time rate scalars), between good slices:
// each render gives a status and, when it gives 0, finite output; the
// slices after them render as before. The sanitizer builds turn any of
// these values reaching an integer conversion into a failure.
TEST_P(EveryUnitRender, OddTimeStampsRenderOrAreRefused)
{
    const UnitKind kind = GetParam();
    AudioUnit unit = nullptr;
    OPEN_PREPARED_OR_SKIP(kind, unit);
    AURenderCallbackStruct cb{AnyTimeSource, nullptr};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    const AudioStreamBasicDescription format = unittable::OutputFormat(unit);
    unittable::Output out(format, kFrames);
    const Float64 nan = std::numeric_limits<Float64>::quiet_NaN(), inf = std::numeric_limits<Float64>::infinity();
    struct Case {
        Float64 mSampleTime, mRateScalar;
    };
    const Case cases[] = {{0, 1},     {nan, 1},     {512, 1},   {inf, 1},  {1024, 1}, {-inf, 1},   {1536, 1},
                          {1e300, 1}, {-1e300, 1},  {9.3e18, 1}, {2048, 1}, {2560, nan}, {3072, inf}, {3584, 0},
                          {4096, -1}, {4608, 1e300}, {5120, 1}};
    OSStatus first = 1;
    for (const Case& c : cases) {
        out.Reset();
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp ts{};
        ts.mSampleTime = c.mSampleTime;
        ts.mHostTime = 1000000;
        ts.mRateScalar = c.mRateScalar;
        ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
        const unsigned pulls = gSourcePulls.load();
        const OSStatus status = AudioUnitRender(unit, &flags, &ts, 0, kFrames, out.list());
        // A unit that pulls its source on a thread of its own (ahead of the
        // renders) takes this render's time for its next pull: that pull
        // comes before the next render, so that it sees these values.
        for (int wait = 0; wait < 50 && gSourcePulls.load() == pulls; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (first == 1)
            first = status;
        if (status != 0)
            continue;
        for (UInt32 b = 0; b < out.list()->mNumberBuffers; ++b) {
            const AudioBuffer& ab = out.list()->mBuffers[b];
            for (UInt32 i = 0; i < ab.mDataByteSize / 4; ++i)
                ASSERT_TRUE(std::isfinite(static_cast<const float*>(ab.mData)[i]))
                    << "time " << c.mSampleTime << ", rate " << c.mRateScalar << ", buffer " << b;
        }
    }
    out.Reset();
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    ts.mSampleTime = 5632;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    EXPECT_EQ(first, AudioUnitRender(unit, &flags, &ts, 0, kFrames, out.list()));
    AudioComponentInstanceDispose(unit);
}

INSTANTIATE_TEST_SUITE_P(Units, EveryUnitRender, testing::ValuesIn(unittable::AllUnits()),
                         [](const testing::TestParamInfo<UnitKind>& info) { return unittable::TestName(info.param); });

} // namespace
