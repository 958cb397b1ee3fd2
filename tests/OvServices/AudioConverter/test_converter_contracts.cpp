// The input-procedure contracts and statuses of the exported functions, and
// the chain's property routing.
#include "ConverterTestSupport.h"

#include "OvServices/AudioConverter/SampleRateStage.h"

#include <gtest/gtest.h>

#include <Pellan/Pellan.h>

#include <new>

using namespace convtest;

namespace {

// Int16 stereo frames 0, 1, 2, ...: left = 2f, right = 2f + 1.
Bytes Ramp(UInt32 frames)
{
    // Four bytes a frame, both channels in one running count. The cast to Int16 wraps from sample
    // 32768 on, so ramps of up to 16384 frames hold no value twice. The 10000 frames of a Script
    // end at 19999.
    Bytes b(frames * 4);
    for (UInt32 i = 0; i < frames * 2; ++i) {
        const int16_t v = int16_t(i);
        std::memcpy(&b[i * 2], &v, 2);
    }
    return b;
}

// The float expected for one sample of the ramp, counted across both channels. It casts to Int16
// as Ramp does, so both wrap at the same place. Dividing by 32768, a power of two, is exact in a
// float, which is why the tests compare with == and no tolerance: sample 16384 gives exactly 0.5.
float RampValue(UInt32 sample)
{
    return float(int16_t(sample)) / 32768.0f;
}

// A scripted complex input procedure over an Int16 stereo ramp.
struct Script {
    Bytes data = Ramp(10000);
    UInt32 position = 0;   // frames handed out
    UInt32 calls = 0;
    // Larger than the ramp, so by default deliveries are not cut short.
    UInt32 maxFrames = 100000;
    // 0 means that no call fails.
    OSStatus failOnCall = 0;     // call number (from 1) that fails
    OSStatus failure = TVX_FOURCC('n', 'o', 'd', 't');
    // Must not be set below position: the procedure subtracts the two as unsigned numbers, and the
    // difference would wrap to a huge count. Nor may it exceed the frames in data.
    UInt32 endAfter = 10000;     // frames before the input ends
    // When not 0, the procedure resets this converter on every call. resetStatus starts at -1, so
    // reading 0 later proves that the reset was made and accepted.
    AudioConverterRef resetFrom = 0;
    OSStatus resetStatus = -1;
};

// Runs in a fixed order: count the call, reset if asked, fail if it is this call's turn, else
// deliver. A failing call leaves position alone, so the call after it delivers the frames that
// would have come next.
OSStatus ScriptProc(AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                    void* user)
{
    auto* s = static_cast<Script*>(user);
    ++s->calls;
    if (s->resetFrom != 0)
        s->resetStatus = AudioConverterReset(s->resetFrom);
    // calls keeps growing, so the failure strikes once and later calls deliver again.
    if (s->failOnCall != 0 && s->calls == UInt32(s->failOnCall)) {
        *packets = 0;
        return s->failure;
    }
    // The smallest of the request, the cap and what is left. With maxFrames 300, a request for
    // 1000 gets 300. Once position reaches endAfter, n is 0, and zero packets with status 0 is how
    // the procedure signals the end of input.
    const UInt32 n = std::min({*packets, s->maxFrames, s->endAfter - s->position});
    // Points into the script's own storage without a copy, so the Script has to outlive the use of
    // this pointer.
    data->mBuffers[0].mData = s->data.data() + size_t(s->position) * 4;
    data->mBuffers[0].mDataByteSize = n * 4;
    s->position += n;
    *packets = n;
    return 0;
}

// One interleaved stereo float buffer, 8 bytes a frame, wrapped in a buffer list. A fill call
// overwrites mDataByteSize with the bytes it produced, so a test that uses the same Output again
// must set the size first.
struct Output {
    std::vector<float> samples;
    Bytes storage;
    // Room for two buffer records though one is in use, because a test raises mNumberBuffers to 2.
    std::unique_ptr<unsigned char[]> listStorage{new unsigned char[AudioBufferListRecordSize(2)]};
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(listStorage.get());
    // The 64 bytes past the announced size and the 0xEE filler make untouched bytes recognizable
    // after a conversion.
    explicit Output(UInt32 frames) : storage(frames * 8 + 64, 0xEE)
    {
        list->mNumberBuffers = 1;
        list->mBuffers[0] = AudioBuffer{2, frames * 8, storage.data()};
    }
};

// packets carries the wanted count in and the produced count out, so callers set it again before
// each new request.
OSStatus Fill(AudioConverterRef ref, Script& s, UInt32& packets, Output& out)
{
    return AudioConverterFillComplexBuffer(ref, ScriptProc, &s, &packets, out.list, nullptr);
}

// firstFrame shifts the expected values only; reading starts at the beginning of the storage.
// HoldsRamp(rest, 1000, 500) compares output frame 0 with ramp frame 1000, that is, samples 2000
// and 2001.
bool HoldsRamp(const Output& out, UInt32 firstFrame, UInt32 frames)
{
    for (UInt32 i = 0; i < frames * 2; ++i) {
        float v;
        std::memcpy(&v, &out.storage[i * 4], 4);
        if (v != RampValue(firstFrame * 2 + i))
            return false;
    }
    return true;
}

// One argument is spoiled at a time and put back before the next, so each refusal has a single
// cause.
TEST(ConverterContracts, ArgumentChecksComeBeforeTheInputProcedure)
{
    Converter c(I16(), F32());
    Script s;
    Output out(100);
    UInt32 packets = 100;
    out.list->mBuffers[0].mData = nullptr;
    EXPECT_EQ(Fill(c.Ref(), s, packets, out), kTvxParamErr);
    out.list->mBuffers[0] = AudioBuffer{2, 0, out.storage.data()};
    EXPECT_EQ(Fill(c.Ref(), s, packets, out), kTvxParamErr);
    // 800 bytes are the 100 frames of 8 bytes again. Now the buffer is good and the count of
    // buffers is wrong for interleaved output.
    out.list->mBuffers[0] = AudioBuffer{2, 800, out.storage.data()};
    out.list->mNumberBuffers = 2;
    EXPECT_EQ(Fill(c.Ref(), s, packets, out), kTvxParamErr);
    out.list->mNumberBuffers = 1;
    EXPECT_EQ(AudioConverterFillComplexBuffer(c.Ref(), nullptr, &s, &packets, out.list, nullptr), kTvxParamErr);
    EXPECT_EQ(AudioConverterFillComplexBuffer(c.Ref(), ScriptProc, &s, nullptr, out.list, nullptr), kTvxParamErr);
    // None of the five refused calls may have reached ScriptProc.
    EXPECT_EQ(s.calls, 0u);
    // Unknown IDs, and the ID of a stage inside the chain.
    const AudioConverterRef stage = c.Chain()->FirstStage()->GetOpaqueID();
    // A stage has an ID of its own, but the exported functions take that of the whole chain.
    // Disposing through the stage's ID must fail as well, or a stage would vanish from under its
    // chain.
    for (AudioConverterRef bad : {AudioConverterRef(0), AudioConverterRef(77), stage}) {
        EXPECT_EQ(Fill(bad, s, packets, out), kTvxParamErr);
        EXPECT_EQ(AudioConverterReset(bad), kTvxParamErr);
        EXPECT_EQ(AudioConverterDispose(bad), kTvxParamErr);
    }
    // The simple form cannot fill non-interleaved stereo.
    Converter planar(I16(), NonInterleaved(F32()));
    UInt32 size = 800;
    // The simple form has one output pointer, while non-interleaved stereo needs one buffer per
    // channel.
    EXPECT_EQ(AudioConverterFillBuffer(planar.Ref(), [](AudioConverterRef, UInt32*, void**, void*) -> OSStatus { return 0; },
                                       nullptr, &size, out.storage.data()),
              kTvxParamErr);
    // Creation: null arguments and implausible descriptions.
    AudioConverterRef ref = 5;
    const AudioStreamBasicDescription i16 = I16();
    AudioStreamBasicDescription bad = I16();
    // Linear PCM has one frame per packet, so 2 contradicts the format.
    bad.mFramesPerPacket = 2;
    EXPECT_EQ(AudioConverterNew(&i16, &i16, nullptr), kTvxParamErr);
    EXPECT_EQ(AudioConverterNew(nullptr, &i16, &ref), kTvxParamErr);
    // ref held 5 before, so 0 shows that a failed creation clears the caller's reference.
    EXPECT_EQ(ref, 0u);
    EXPECT_EQ(AudioConverterNew(&bad, &i16, &ref), kTvxParamErr);
}

TEST(ConverterContracts, FailingProcedureKeepsWhatWasProducedAndTheState)
{
    Converter c(I16(), F32());
    Script s;
    s.maxFrames = 300;
    s.failOnCall = 2;
    Output out(1000);
    UInt32 packets = 1000;
    // The first delivery gives 300 frames and the second call fails. The error comes back together
    // with the 300 converted frames, counted in packets and as 2400 bytes in the list, so a caller
    // must not discard the output on an error.
    EXPECT_EQ(Fill(c.Ref(), s, packets, out), s.failure);
    EXPECT_EQ(packets, 300u);
    EXPECT_EQ(out.list->mBuffers[0].mDataByteSize, 300u * 8);
    EXPECT_TRUE(HoldsRamp(out, 0, 300));
    // The next call goes on where the input stopped.
    Output more(1000);
    packets = 1000;
    // The failure was bound to call 2 and is past. At 300 frames a delivery, 1000 frames take at
    // least four more calls, and the output must run on from ramp frame 300 with no gap or repeat.
    EXPECT_EQ(Fill(c.Ref(), s, packets, more), 0);
    EXPECT_EQ(packets, 1000u);
    EXPECT_TRUE(HoldsRamp(more, 300, 1000));
}

TEST(ConverterContracts, EndOfInputDrainsThenAnswersNothingUntilReset)
{
    Converter c(I16(), F32());
    Script s;
    s.endAfter = 1500;
    Output out(1000);
    UInt32 packets = 1000;
    ASSERT_EQ(Fill(c.Ref(), s, packets, out), 0);
    EXPECT_EQ(packets, 1000u);
    Output rest(1000);
    packets = 1000;
    // 1000 frames are asked for and 500 remain: a short count with status 0, not an error.
    ASSERT_EQ(Fill(c.Ref(), s, packets, rest), 0);
    EXPECT_EQ(packets, 500u);
    EXPECT_TRUE(HoldsRamp(rest, 1000, 500));
    // Drained: nothing, without asking the procedure, until Reset.
    packets = 1000;
    Output drained(1000);
    ASSERT_EQ(Fill(c.Ref(), s, packets, drained), 0);
    EXPECT_EQ(packets, 0u);
    // Counted after the first empty answer, so the check below concerns a converter already known
    // to be drained.
    const UInt32 calls = s.calls;
    Output later(1000);
    packets = 1000;
    ASSERT_EQ(Fill(c.Ref(), s, packets, later), 0);
    EXPECT_EQ(packets, 0u);
    EXPECT_EQ(later.list->mBuffers[0].mDataByteSize, 0u);
    EXPECT_EQ(s.calls, calls);
    ASSERT_EQ(AudioConverterReset(c.Ref()), 0);
    // Reset clears the converter, not the script. Without this rewind the procedure would report
    // the end of input again at once.
    s.position = 0;
    packets = 100;
    Output again(100);
    ASSERT_EQ(Fill(c.Ref(), s, packets, again), 0);
    EXPECT_EQ(packets, 100u);
    EXPECT_TRUE(HoldsRamp(again, 0, 100));
}

TEST(ConverterContracts, ResetFromInsideTheProcedureChangesNothing)
{
    Converter c(I16(), F32());
    Script s;
    // With 70 frames a delivery, 500 frames need at least eight calls, so the resets also fall in
    // the middle of the output. If one dropped frames already taken in, the ramp would show a gap.
    s.maxFrames = 70;
    s.resetFrom = c.Ref();
    Output out(500);
    UInt32 packets = 500;
    ASSERT_EQ(Fill(c.Ref(), s, packets, out), 0);
    EXPECT_EQ(s.resetStatus, 0);
    EXPECT_EQ(packets, 500u);
    EXPECT_TRUE(HoldsRamp(out, 0, 500));
}

TEST(ConverterContracts, ShortDeliveriesAreJoined)
{
    // 100-byte deliveries through the simple procedure and 7-frame ones
    // through the complex one: the result is the same conversion.
    Converter c(I16(), F32());
    const Bytes in = Ramp(5000);
    for (Drive drive : {Drive::FillBuffer, Drive::FillComplex}) {
        SCOPED_TRACE(DriveName(drive));
        Bytes out;
        // The last argument is the frames per delivery: 25 frames of 4 bytes are the 100 bytes.
        // 5000 is no multiple of 7, so the complex form also ends on a delivery of 2 frames.
        ASSERT_EQ(Convert(c, drive, in, out, drive == Drive::FillBuffer ? 25 : 7), 0);
        ASSERT_EQ(out.size(), 5000u * 8);
        for (UInt32 i = 0; i < 10000; ++i) {
            float v;
            std::memcpy(&v, &out[i * 4], 4);
            // ASSERT stops at the first wrong sample instead of reporting up to 10000 of them.
            ASSERT_EQ(v, RampValue(i));
        }
        // Both drives share one converter. The end of input reached by the first would leave the
        // second with nothing.
        AudioConverterReset(c.Ref());
    }
}

TEST(ConverterContracts, OutputIsNeverWrittenPastTheBuffers)
{
    Converter c(I16(), F32());
    Script s;
    Output out(1000);
    // 83 bytes hold ten whole frames of 8 bytes and 3 spare bytes. The room, not the 1000 packets
    // asked for, sets the limit, and a partial frame is not written.
    out.list->mBuffers[0].mDataByteSize = 10 * 8 + 3;
    UInt32 packets = 1000;
    ASSERT_EQ(Fill(c.Ref(), s, packets, out), 0);
    EXPECT_EQ(packets, 10u);
    // The first byte after the ten frames still has the filler.
    EXPECT_EQ(out.storage[80], 0xEE);
    // Less than one packet of room: nothing is asked.
    out.list->mBuffers[0].mDataByteSize = 7;
    packets = 5;
    // One frame needs 8 bytes. No room for even one is an error, not a success with zero packets,
    // which would look like the end of input.
    EXPECT_EQ(Fill(c.Ref(), s, packets, out), kAudioConverterErr_InvalidOutputSize);
}

// Non-interleaved Int16 stereo: two planes from the procedure.
struct PlanarScript {
    // 2000 bytes are 1000 mono Int16 frames, which is why PlanarProc caps its answer at 1000.
    Bytes left = Bytes(2000, 1), right = Bytes(2000, 2);
    UInt32 rightBytes = 0; // 0: as many as the left
    UInt32 buffers = 2;
    bool nullRight = false;
};

// Reports n packets whatever the buffers claim, so the fields of PlanarScript can make the list
// contradict the packet count.
OSStatus PlanarProc(AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                    void* user)
{
    auto* s = static_cast<PlanarScript*>(user);
    const UInt32 n = std::min<UInt32>(*packets, 1000);
    data->mNumberBuffers = s->buffers;
    data->mBuffers[0] = AudioBuffer{1, n * 2, s->left.data()};
    data->mBuffers[1] = AudioBuffer{1, s->rightBytes ? s->rightBytes : n * 2, s->nullRight ? nullptr : s->right.data()};
    *packets = n;
    return 0;
}

TEST(ConverterContracts, EveryInputBufferMustHoldThePackets)
{
    struct Case {
        const char* name;
        UInt32 rightBytes, buffers;
        bool nullRight;
        OSStatus status;
    };
    // Sizes that disagree with the packet count give the input size error; a wrong number of
    // buffers or a null pointer gives the parameter error. 4000 can never match, since n is at
    // most 1000 and needs at most 2000 bytes; 10 would match only a delivery of 5 frames.
    const Case cases[] = {
        {"consistent", 0, 2, false, 0},
        {"second buffer short", 10, 2, false, kAudioConverterErr_InvalidInputSize},
        {"second buffer long", 4000, 2, false, kAudioConverterErr_InvalidInputSize},
        {"one buffer for two channels", 0, 1, false, kTvxParamErr},
        {"no data", 0, 2, true, kTvxParamErr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new converter for each case, so a refused input leaves no trace in the next.
        Converter c(NonInterleaved(I16()), F32());
        PlanarScript s;
        s.rightBytes = k.rightBytes;
        s.buffers = k.buffers;
        s.nullRight = k.nullRight;
        Output out(500);
        UInt32 packets = 500;
        EXPECT_EQ(AudioConverterFillComplexBuffer(c.Ref(), PlanarProc, &s, &packets, out.list, nullptr), k.status);
        if (k.status == 0) {
            EXPECT_EQ(packets, 500u);
        }
    }
}

TEST(ConverterContracts, InputLeftOverOutlivesTheCallersBuffer)
{
    // The procedure hands out twice what is asked from one scratch buffer and
    // scribbles over it after the call; the next call still sees the data.
    struct Twice {
        Bytes scratch;
        UInt32 next = 0;
    } t;
    // Captures nothing, so it converts to a plain function pointer; its state comes in through
    // user.
    auto proc = [](AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                   void* user) -> OSStatus {
        auto* t = static_cast<Twice*>(user);
        const UInt32 n = *packets * 2;
        // Builds the ramp from frame 0 and cuts off the frames already handed out, 4 bytes each.
        // With next at 200 and n at 100, it makes 300 frames and keeps the last 100.
        t->scratch = Ramp(t->next + n);
        t->scratch.erase(t->scratch.begin(), t->scratch.begin() + t->next * 4);
        data->mBuffers[0] = AudioBuffer{2, n * 4, t->scratch.data()};
        t->next += n;
        *packets = n;
        return 0;
    };
    Converter c(I16(), F32());
    Output first(100), second(150);
    UInt32 packets = 100;
    ASSERT_EQ(AudioConverterFillComplexBuffer(c.Ref(), proc, &t, &packets, first.list, nullptr), 0);
    EXPECT_TRUE(HoldsRamp(first, 0, 100));
    // Two bytes of 0x55 read as 21845, far from the 200 to 499 expected in frames 100 to 249, so a
    // converter that kept the pointer instead of the data would fail the check below.
    std::fill(t.scratch.begin(), t.scratch.end(), 0x55);
    packets = 150;
    ASSERT_EQ(AudioConverterFillComplexBuffer(c.Ref(), proc, &t, &packets, second.list, nullptr), 0);
    EXPECT_EQ(packets, 150u);
    EXPECT_TRUE(HoldsRamp(second, 100, 150));
}

TEST(ConverterContracts, ConvertBufferAndBufferListStatuses)
{
    Converter c(I16(), F32());
    const Bytes in = Ramp(100);
    Bytes out(100 * 8);
    // Room for 50 of the 100 frames given. The output is filled and its size reported, yet the
    // status is an error because input is left over.
    UInt32 size = 50 * 8;
    EXPECT_EQ(AudioConverterConvertBuffer(c.Ref(), UInt32(in.size()), in.data(), &size, out.data()),
              kAudioConverterErr_InvalidInputSize);
    EXPECT_EQ(size, 50u * 8);
    size = 0;
    EXPECT_EQ(AudioConverterConvertBuffer(c.Ref(), UInt32(in.size()), in.data(), &size, out.data()),
              kAudioConverterErr_InvalidOutputSize);
    // A procedure of an earlier fill call is not called by ConvertBuffer.
    Script s;
    Output o(10);
    UInt32 packets = 10;
    ASSERT_EQ(Fill(c.Ref(), s, packets, o), 0);
    const UInt32 calls = s.calls;
    size = 100 * 8;
    // The opposite case: 40 bytes are 10 frames, with room for 100. Input that runs out gives the
    // same status, and the call count shows that the missing frames were not fetched through
    // ScriptProc.
    EXPECT_EQ(AudioConverterConvertBuffer(c.Ref(), 40, in.data(), &size, out.data()),
              kAudioConverterErr_InvalidInputSize);
    EXPECT_EQ(s.calls, calls);
    Converter planar(NonInterleaved(I16()), F32());
    size = 100 * 8;
    // A single input pointer cannot describe two planes.
    EXPECT_EQ(AudioConverterConvertBuffer(planar.Ref(), UInt32(in.size()), in.data(), &size, out.data()),
              kTvxParamErr);

    // Buffer lists: fewer frames out than given is 'insz'.
    Converter lists(I16(), F32());
    std::unique_ptr<unsigned char[]> a(new unsigned char[AudioBufferListRecordSize(1)]);
    std::unique_ptr<unsigned char[]> b(new unsigned char[AudioBufferListRecordSize(1)]);
    auto* inList = reinterpret_cast<AudioBufferList*>(a.get());
    auto* outList = reinterpret_cast<AudioBufferList*>(b.get());
    inList->mNumberBuffers = outList->mNumberBuffers = 1;
    // mData is not const, so the input needs the cast.
    inList->mBuffers[0] = AudioBuffer{2, UInt32(in.size()), const_cast<uint8_t*>(in.data())};
    outList->mBuffers[0] = AudioBuffer{2, 60 * 8, out.data()};
    EXPECT_EQ(AudioConverterConvertBufferLists(lists.Ref(), 100, inList, outList), kAudioConverterErr_InvalidInputSize);
    // Keeps whatever the refused call took in away from the next checks.
    AudioConverterReset(lists.Ref());
    // A frame count the input does not hold.
    outList->mBuffers[0] = AudioBuffer{2, 100 * 8, out.data()};
    // 200 bytes are 50 frames, while the call claims 100.
    inList->mBuffers[0].mDataByteSize = 50 * 4;
    EXPECT_EQ(AudioConverterConvertBufferLists(lists.Ref(), 100, inList, outList), kAudioConverterErr_InvalidInputSize);
    inList->mBuffers[0].mData = nullptr;
    // The size is still too small, so this also shows that the null pointer is reported ahead of
    // the size.
    EXPECT_EQ(AudioConverterConvertBufferLists(lists.Ref(), 100, inList, outList), kTvxParamErr);
}

// Has the signature of a stage maker but always throws, to simulate running out of memory while a
// chain is being built.
BufferedAudioConverter* ThrowingRateStage(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&,
                                          const ConverterSettings&)
{
    throw std::bad_alloc();
}

TEST(ConverterContracts, MemoryFailureGivesMinus108)
{
    const SampleRateStageMaker previous = SetSampleRateStageMaker(ThrowingRateStage);
    AudioConverterRef ref = 9;
    // The rates differ, so that the chain needs a sample rate stage and calls the maker.
    const AudioStreamBasicDescription in = I16(2, 44100), out = I16(2, 48000);
    // The exception must not leave the exported function; it becomes a status, and the reference
    // is cleared from 9 to 0.
    EXPECT_EQ(AudioConverterNew(&in, &out, &ref), kTvxMemFullErr);
    EXPECT_EQ(ref, 0u);
    // The maker is shared by the whole process, so it must be put back or later conversions
    // between rates would throw. The checks above are EXPECT, not ASSERT, so that a failure still
    // reaches this line.
    SetSampleRateStageMaker(previous);
}

TEST(ConverterContracts, DisposeTwice)
{
    AudioConverterRef ref = 0;
    const AudioStreamBasicDescription i16 = I16(), f32 = F32();
    ASSERT_EQ(AudioConverterNew(&i16, &f32, &ref), 0);
    EXPECT_EQ(AudioConverterDispose(ref), 0);
    // After the first call the ID is unknown and is refused like any other unknown ID.
    EXPECT_EQ(AudioConverterDispose(ref), kTvxParamErr);
}

// ---- properties -----------------------------------------------------------------------------

TEST(ConverterProperties, Routing)
{
    Converter c(I16(), F32());
    UInt32 size = 0;
    // Starts at 1, so that the false below must have been written by the call.
    Boolean writable = 1;
    ASSERT_EQ(AudioConverterGetPropertyInfo(c.Ref(), kAudioConverterCurrentInputStreamDescription, &size, &writable), 0);
    EXPECT_EQ(size, 40u);
    EXPECT_FALSE(writable);
    // Both result pointers may be null, which makes the call a plain test for support.
    EXPECT_EQ(AudioConverterGetPropertyInfo(c.Ref(), kAudioConverterCurrentInputStreamDescription, nullptr, nullptr), 0);

    AudioStreamBasicDescription d{};
    // One byte less than the 40 of the description.
    size = 39;
    EXPECT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterCurrentInputStreamDescription, &size, &d),
              kAudioConverterErr_BadPropertySizeError);
    EXPECT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterCurrentInputStreamDescription, nullptr, &d),
              kTvxParamErr);

    // The output description changes: the chain is rebuilt for it.
    AudioStreamBasicDescription int32 = Pcm(kSigned | kPacked, 32, 4);
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterCurrentOutputStreamDescription, 40, &int32), 0);
    EXPECT_EQ(c.StageNames(), "PCMConverterI1");
    Bytes out;
    ASSERT_EQ(Convert(c, Drive::FillComplex, Ramp(10), out), 0);
    for (UInt32 i = 0; i < 20; ++i) {
        int32_t v;
        std::memcpy(&v, &out[i * 4], 4);
        // Int16 samples move to the upper half of the Int32, so full scale stays full scale:
        // sample 19 becomes 19 * 65536 = 1245184.
        EXPECT_EQ(v, int32_t(i) << 16);
    }
    AudioStreamBasicDescription alaw{};
    alaw.mFormatID = TVX_FOURCC('a', 'l', 'a', 'w');
    alaw.mSampleRate = 8000;
    alaw.mChannelsPerFrame = 1;
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterCurrentInputStreamDescription, 40, &alaw), kTvxParamErr);
    // The same unsupported format with a wrong size gets the size error, so the size is checked
    // before the content.
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterCurrentInputStreamDescription, 20, &alaw),
              kAudioConverterErr_BadPropertySizeError);

    const UInt32 prop = kAudioConverterErr_PropertyNotSupported;
    UInt32 value = 1;
    size = 4;
    EXPECT_EQ(AudioConverterGetProperty(c.Ref(), TVX_FOURCC('z', 'z', 'z', 'z'), &size, &value), OSStatus(prop));
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), TVX_FOURCC('z', 'z', 'z', 'z'), 4, &value), OSStatus(prop));
    // A known ID that this PCM chain does not take gets the same answer as an unknown one.
    EXPECT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterPropertyBitDepthHint, 4, &value), OSStatus(prop));
    AudioConverterPrimeInfo prime{};
    size = 8;
    EXPECT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPrimeInfo, &size, &prime), OSStatus(prop));
    // With 8 bytes the property is unsupported; with 4 the size error comes first.
    size = 4;
    EXPECT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPrimeInfo, &size, &prime),
              kAudioConverterErr_BadPropertySizeError);
    // The info call succeeds with size 0 even though reading the value fails, so its status alone
    // does not tell whether the property can be read.
    ASSERT_EQ(AudioConverterGetPropertyInfo(c.Ref(), kAudioConverterPrimeInfo, &size, nullptr), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(AudioConverterGetPropertyInfo(c.Ref(), kAudioConverterPropertySettings, &size, &writable), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(AudioConverterGetPropertyInfo(c.Ref(), kAudioConverterChannelMap, &size, &writable), 0);
    // One 4-byte entry for each of the two output channels.
    EXPECT_EQ(size, 8u);
    EXPECT_TRUE(writable);
}

TEST(ConverterProperties, Statistics)
{
    Converter c(I16(), F32());
    PlArrayRef stats = nullptr;
    // The value is a reference, so the size is that of a 64-bit pointer.
    UInt32 size = 8;
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPropertyStatistics, &size, &stats), 0);
    ASSERT_NE(stats, nullptr);
    // Before statistics are enabled the answer is an empty array, not null and not an error.
    EXPECT_EQ(PlArrayGetCount(stats), 0);
    // The caller owns the returned array and has to release it.
    PlRelease(stats);

    const UInt32 on = 1;
    ASSERT_EQ(AudioConverterSetProperty(c.Ref(), kAudioConverterPropertyStatisticsEnable, 4, &on), 0);
    Bytes out;
    ASSERT_EQ(Convert(c, Drive::FillComplex, Ramp(3000), out, 1000), 0);
    ASSERT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPropertyStatistics, &size, &stats), 0);
    ASSERT_GE(PlArrayGetCount(stats), 3);
    // Looks up a key in the dictionary at index i. The key string is released at once, but the
    // value still belongs to the dictionary, so it must not be released or used after stats is. A
    // missing key gives null.
    auto entry = [&](PlIndex i, const char* key) -> const void* {
        auto d = static_cast<PlDictionaryRef>(PlArrayGetValueAtIndex(stats, i));
        PlStringRef k = PlStringCreateWithCString(kPlAllocatorDefault, key, kPlStringEncodingASCII);
        const void* v = PlDictionaryGetValue(d, k);
        PlRelease(k);
        return v;
    };
    int64_t in = 0, outPackets = 0;
    ASSERT_NE(entry(0, "packets in"), nullptr);
    PlNumberGetValue(static_cast<PlNumberRef>(entry(0, "packets in")), kPlNumberSInt64Type, &in);
    PlNumberGetValue(static_cast<PlNumberRef>(entry(1, "packets out")), kPlNumberSInt64Type, &outPackets);
    // A PCM packet is one frame, so the three deliveries of 1000 count as 3000 on both sides.
    EXPECT_EQ(in, 3000);
    EXPECT_EQ(outPackets, 3000);
    auto times = static_cast<PlArrayRef>(entry(2, "us in converter"));
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(PlArrayGetCount(times), 5);
    // Must come after the last use of times, which lives inside this array.
    PlRelease(stats);
    size = 4;
    EXPECT_EQ(AudioConverterGetProperty(c.Ref(), kAudioConverterPropertyStatistics, &size, &stats),
              kAudioConverterErr_BadPropertySizeError);
}

} // namespace
