// The input manager's table and back-off, the dispatchers' converter choice,
// and the input converter against libsoxr and across time gaps.
#include "AQME/MEInputManager.h"
#include "OvServices/SampleRateConversion/SrcTestSupport.h"
#include "Utility/OvHostTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#ifdef TVX_HAVE_SOXR
#include <soxr.h>
#endif

namespace {

// One frame per packet at 4 bytes each, so a buffer's byte size is frames * 4, which the slices
// below rely on.
AudioStreamBasicDescription FloatMono(Float64 rate)
{
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4, 1, 4, 1, 32, 0};
}

// A recording client that counts what reaches it.
class CountingClient : public AQIONodeClient {
public:
    CountingClient(const AudioStreamBasicDescription& ioFormat, bool assignments) : mHasAssignments(assignments)
    {
        // These three members are inherited. They are set here so that the client is already a
        // running input with a format when a test adds it to a manager.
        mIOFormat = ioFormat;
        mIsInput = true;
        mIsRunning.store(true);
    }
    void GetProposedIOFormat(AudioStreamBasicDescription&, UInt32) override {}
    const OvAudioChannelLayout& GetIOChannelLayout() override { return mLayout; }
    UInt32 GetCreationFlags() override { return 0; }
    // Only null or not null differs between clients; the record itself stays 0 in both cases.
    const UInt64* GetChannelAssignments() override { return mHasAssignments ? &mAssignments : nullptr; }
    UInt32 DequeueOutput(const QueueTimeStamp&, UInt32, AudioBufferList*, bool) override { return 0x400; }
    bool EnqueueInput(const QueueTimeStamp& t, UInt32 frames, const AudioBufferList*) override
    {
        // Only the count is atomic. The time and frame count are plain members, so a test reads
        // them after DeliverInput has returned.
        mSlices.fetch_add(1);
        mLastTime = t;
        mLastFrames = frames;
        return true;
    }
    void HardwareFormatChanged(UInt32, UInt32) override {}
    void CheckConnectionAndIOFormats() override {}
    void RestoreParameters(AQIONode*) override {}

    bool mHasAssignments;
    UInt64 mAssignments = 0;
    OvAudioChannelLayout mLayout;
    std::atomic<int> mSlices{0};
    QueueTimeStamp mLastTime{};
    UInt32 mLastFrames = 0;
};

// One mono buffer of constant samples with its time stamp. mList points into this object's own
// mData, so a copy's list would still point at the original's samples. Tests change mTime between
// deliveries to move the slice along.
struct Slice {
    explicit Slice(UInt32 frames) : mData(frames, 0.25f)
    {
        mList.mNumberBuffers = 1;
        mList.mBuffers[0] = AudioBuffer{1, frames * 4, mData.data()};
        mTime.mSampleTime = 0;
        mTime.mFlags = kAudioTimeStampSampleTimeValid;
    }
    std::vector<float> mData;
    AudioBufferList mList;
    AudioTimeStamp mTime{};
};

} // namespace

TEST(InputManager, FreedPlaceIsReused)
{
    MEInputManager manager(nullptr, nullptr);
    CountingClient a(FloatMono(48000), false), b(FloatMono(48000), false), c(FloatMono(48000), false),
        d(FloatMono(48000), false);
    ASSERT_EQ(manager.AddInputClient(&a), 0);
    ASSERT_EQ(manager.AddInputClient(&b), 0);
    ASSERT_EQ(manager.AddInputClient(&c), 0);
    // Taking out the middle client leaves a null at index 1 and the size at 3; c stays at index 2
    // instead of moving down.
    manager.RemoveInputClient(&b);
    EXPECT_EQ(b.mConnector, nullptr);
    ASSERT_EQ(manager.Dispatchers().size(), 3u);
    EXPECT_EQ(manager.Dispatchers()[1], nullptr);
    ASSERT_EQ(manager.AddInputClient(&d), 0);
    ASSERT_EQ(manager.Dispatchers().size(), 3u);
    ASSERT_NE(manager.Dispatchers()[1], nullptr);
    EXPECT_EQ(manager.Dispatchers()[1]->Client(), &d);
    // The clients come in table order, not in the order they were added: d was added last but sits
    // between a and c.
    EXPECT_EQ(manager.GetClients(), (std::vector<AQIONodeClient*>{&a, &d, &c}));
    Slice s(480);
    manager.DeliverInput(&s.mTime, 480, &s.mList);
    EXPECT_EQ(a.mSlices.load() + c.mSlices.load() + d.mSlices.load(), 3);
    EXPECT_EQ(b.mSlices.load(), 0);
    EXPECT_TRUE(a.mPulled.load());
    // The clients are declared after the manager and so are destroyed before it. Removing them
    // first keeps the manager from holding pointers to dead clients.
    manager.RemoveInputClient(&a);
    manager.RemoveInputClient(&c);
    manager.RemoveInputClient(&d);
}

// A writer that holds the busy count across the I/O pass's ten back-offs
// costs that slice for every client; the next slice arrives.
TEST(InputManager, BusyWriterCostsOneSliceForAll)
{
    MEInputManager manager(nullptr, nullptr);
    CountingClient a(FloatMono(48000), false), b(FloatMono(48000), false);
    manager.AddInputClient(&a);
    manager.AddInputClient(&b);
    Slice s(480);
    // The count is raised on the thread that delivers, so it cannot drop during the call.
    // DeliverInput has to give up and return by itself.
    manager.BusyCount().fetch_add(1);
    manager.DeliverInput(&s.mTime, 480, &s.mList);
    manager.BusyCount().fetch_sub(1);
    EXPECT_EQ(a.mSlices.load(), 0);
    EXPECT_EQ(b.mSlices.load(), 0);
    // The next slice starts where the lost one ended. A count of 1 with time 480 shows that the
    // first slice was dropped, not kept and delivered late.
    s.mTime.mSampleTime = 480;
    manager.DeliverInput(&s.mTime, 480, &s.mList);
    EXPECT_EQ(a.mSlices.load(), 1);
    EXPECT_EQ(b.mSlices.load(), 1);
    EXPECT_EQ(a.mLastTime.mSampleTime, 480);
    manager.RemoveInputClient(&a);
    manager.RemoveInputClient(&b);
}

// The device-side format equal to the client's: a client with a
// channel-assignment record (as every queue has) still gets a converter.
TEST(InputManager, EqualFormatsGetAConverterOnlyWithChannelAssignments)
{
    MEInputManager manager(nullptr, nullptr);
    CountingClient with(FloatMono(48000), true), without(FloatMono(48000), false);
    manager.AddInputClient(&with);
    manager.AddInputClient(&without);
    const AudioStreamBasicDescription device = FloatMono(48000);
    manager.AdaptToIOFormat(true, &device);
    ASSERT_NE(static_cast<InputDispatcher*>(with.mConnector)->Converter(), nullptr);
    EXPECT_NE(static_cast<InputDispatcher*>(with.mConnector)->Converter()->Converter(), 0u);
    EXPECT_EQ(static_cast<InputDispatcher*>(without.mConnector)->Converter(), nullptr);
    // A format without channels takes the converter away.
    AudioStreamBasicDescription none = device;
    // The rest of the format is still valid, so the channel count alone decides here.
    none.mChannelsPerFrame = 0;
    manager.AdaptToIOFormat(true, &none);
    EXPECT_EQ(static_cast<InputDispatcher*>(with.mConnector)->Converter(), nullptr);
    manager.RemoveInputClient(&with);
    manager.RemoveInputClient(&without);
}

// 48 kHz capture into a 44.1 kHz client in device-sized slices: the
// capacity for a 4096-frame maximum, the output's continuous times, and the
// tones' amplitudes against libsoxr's conversion of the same capture.
TEST(InputConverter, ResamplesLikeSoxr)
{
    InputConverter converter(FloatMono(48000), FloatMono(44100), 4096);
    // 4096 * 44100 / 48000 is 3763.2 frames, so the expected capacity leaves almost 16 frames of
    // headroom.
    EXPECT_EQ(converter.OutputCapacity(), 3779u);
    const size_t frames = 48000;
    const std::vector<srctest::Tone> tones = {{440.0, 0.5, 0.1}, {9000.0, 0.25, 0.7}};
    std::vector<float> in = srctest::Tones(tones, 48000.0, frames);
    std::vector<float> out;
    const UInt32 slice = 480;
    Float64 expectedTime = 0.0;
    // 48000 / 480 gives exactly 100 slices, with no remainder left unconverted.
    for (size_t at = 0; at + slice <= frames; at += slice) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{1, slice * 4, in.data() + at};
        AudioTimeStamp t{};
        t.mSampleTime = Float64(at);
        t.mFlags = kAudioTimeStampSampleTimeValid;
        ASSERT_EQ(converter.Convert(&t, slice, &list), 0);
        // The expected time is the sum of the frames really produced so far, so the check holds
        // even if a call gives more or fewer than the ideal 441.
        EXPECT_EQ(converter.OutputTimeStamp().mSampleTime, expectedTime);
        expectedTime += converter.OutputFrames();
        const auto* o = static_cast<const float*>(converter.OutputBuffers()->mBuffers[0].mData);
        out.insert(out.end(), o, o + converter.OutputFrames());
    }
    // Also keeps the fit's window valid: size() - 2000 is unsigned and would wrap on a very short
    // output.
    ASSERT_GT(out.size(), 40000u);
    // 2000 frames (about 45 ms) are left out at each end, so the converter's start and the cut at
    // the end do not disturb the fit.
    const srctest::Fit ours = srctest::FitTones(out, 44100.0, {440.0, 9000.0}, 2000, out.size() - 2000);
    EXPECT_NEAR(ours.amplitudes[0], 0.5, 0.005);
    EXPECT_NEAR(ours.amplitudes[1], 0.25, 0.005);
    EXPECT_LT(ours.ResidualDb(), -70.0);
#ifdef TVX_HAVE_SOXR
    // Room for the 44100 frames of the exact ratio plus 64 spare; done then tells how many were
    // written.
    std::vector<float> peer(size_t(frames * 44100 / 48000) + 64);
    size_t done = 0;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    // With no I/O spec soxr takes and gives interleaved float32. It returns an error string, so
    // null means success.
    ASSERT_EQ(soxr_oneshot(48000, 44100, 1, in.data(), frames, nullptr, peer.data(), peer.size(), &done, nullptr, &q,
                           nullptr),
              nullptr);
    // Without this the unused zeros at the end would count as signal and shift the fit's window.
    peer.resize(done);
    const srctest::Fit theirs = srctest::FitTones(peer, 44100.0, {440.0, 9000.0}, 2000, peer.size() - 2000);
    // 0.05 dB allows the two amplitudes to differ by about 0.6 percent.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NEAR(20.0 * std::log10(ours.amplitudes[i] / theirs.amplitudes[i]), 0.0, 0.05) << i;
#endif
}

// A jump in the input's sample times with valid host times moves the output
// time by the host-time difference at the output rate.
TEST(InputConverter, GapMovesOutputTimeByHostTime)
{
    InputConverter converter(FloatMono(48000), FloatMono(44100), 4096);
    Slice s(480);
    const Float64 freq = HostTimeBase::GetFrequency();
    // Converts one slice stamped with both clocks and returns the output stamp by value, so
    // earlier results stay intact after later calls.
    auto at = [&](Float64 sampleTime, Float64 seconds) {
        s.mTime.mSampleTime = sampleTime;
        s.mTime.mHostTime = 1000000 + UInt64(seconds * freq);
        s.mTime.mRateScalar = 1.0;
        // Sample time (1), host time (2) and rate scalar (4) are all valid.
        s.mTime.mFlags = 7;
        EXPECT_EQ(converter.Convert(&s.mTime, 480, &s.mList), 0);
        return converter.OutputTimeStamp();
    };
    const AudioTimeStamp first = at(4800, 0.1);
    // Read before the next conversion, which replaces the converter's frame count.
    const UInt32 firstFrames = converter.OutputFrames();
    // 4800 frames at 48000 Hz are 0.1 s, which is 4410 frames at 44100 Hz.
    EXPECT_EQ(first.mSampleTime, 4410.0);
    EXPECT_EQ(first.mFlags & 3, 3u);
    const AudioTimeStamp second = at(5280, 0.11);
    EXPECT_EQ(second.mSampleTime, first.mSampleTime + firstFrames) << "continuous";
    // A gap: 0.5 s later on the host clock, the sample times say otherwise.
    const AudioTimeStamp previous = converter.OutputTimeStamp();
    // The sample times jump by 94720 frames, which would be 87024 at the output rate, but the host
    // clock moved only from 0.11 s to 0.61 s. The output must therefore advance 0.5 * 44100 =
    // 22050 frames, counted from the start of the previous slice, not from its end.
    const AudioTimeStamp third = at(100000, 0.61);
    EXPECT_EQ(third.mSampleTime, previous.mSampleTime + std::nearbyint(0.5 * 44100.0));
    EXPECT_EQ(third.mFlags & 3, 3u);
}
