// The queue object: buffer layout and IDs, enqueue checks, and PCM played
// through the offline mix engine.
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AudioQueueObject.h"
#include "QueueTestSupport.h"

#include "Utility/OvException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {


using queuetest::Int16;

// Turns the constructor's exception into a status so that refusals can be compared like return
// values. An accepted queue is destroyed again before the function returns.
OSStatus Construct(const AudioStreamBasicDescription& f)
{
    try {
        AudioQueueObject queue(f, 0);
        return 0;
    } catch (const OvException& e) {
        return e.Status();
    }
}

// The audio bytes are rounded up to 16 and the descriptions, 16 bytes apiece, follow: 1000 becomes
// 1008, and three descriptions add 48, which gives 1056.
TEST(QueueBuffers, OneBlockHoldsTheDataThenTheDescriptionsOnA16ByteBoundary)
{
    AudioQueueObject queue(Int16(44100, 2), 0);
    AQBuffer* b = queue.AllocateBuffer(1000, nullptr, nullptr, 3);
    EXPECT_EQ(1056u, b->mMemorySize); // (3 + ceil(1000 / 16)) x 16
    EXPECT_EQ(static_cast<UInt8*>(b->mAudioData) + 1008, reinterpret_cast<UInt8*>(b->mPacketDescriptions));
    EXPECT_EQ(1000u, b->mAudioDataBytesCapacity);
    EXPECT_EQ(3u, b->mPacketDescriptionCapacity);
    EXPECT_EQ(0u, b->mAudioDataByteSize);
    // The largest sizes a caller can name are formed without wrapping.
    EXPECT_EQ((UInt64(0xFFFFFFFFu) + (UInt64(0xFFFFFFFFu) + 15) / 16) * 16,
              AQBuffer::BlockSize(0xFFFFFFFFu, 0xFFFFFFFFu));

    // Caller memory is used as given; descriptions then need memory too.
    std::vector<UInt8> memory(64);
    // With caller memory and no descriptions asked for, there is nothing to lay out behind the
    // audio, so the description pointer stays null.
    AQBuffer* own = queue.AllocateBuffer(64, memory.data(), nullptr, 0);
    EXPECT_EQ(memory.data(), own->mAudioData);
    EXPECT_EQ(nullptr, own->mPacketDescriptions);
    try {
        queue.AllocateBuffer(64, memory.data(), nullptr, 2);
        ADD_FAILURE() << "descriptions without memory";
    } catch (const OvException& e) {
        EXPECT_EQ(-50, e.Status());
    }
    try {
        queue.AllocateBuffer(3, nullptr, nullptr, 0); // less than one frame
        ADD_FAILURE() << "a buffer below one frame";
    } catch (const OvException& e) {
        EXPECT_EQ(-50, e.Status());
    }
}

// Buffers come in turn from two queues into one set, so a counter per queue would show as a
// duplicate. The buffer of a is freed in each round to show that a freed ID is not handed out
// again.
TEST(QueueBuffers, IDsStartAtOneAcrossQueuesAndNeverRepeat)
{
    std::set<UInt32> seen;
    AudioQueueObject a(Int16(44100, 2), 0);
    AudioQueueObject b(Int16(48000, 1), 0);
    for (int i = 0; i < 50; ++i) {
        AQBuffer* x = a.AllocateBuffer(64, nullptr, nullptr, 0);
        AQBuffer* y = b.AllocateBuffer(64, nullptr, nullptr, 0);
        EXPECT_GE(x->mBufferID, 1u);
        EXPECT_TRUE(seen.insert(x->mBufferID).second);
        EXPECT_TRUE(seen.insert(y->mBufferID).second);
        EXPECT_EQ(0, a.FreeBuffer(x->mBufferID));
    }
    EXPECT_EQ(-50, a.FreeBuffer(0));
}

TEST(QueueBuffers, FormatsThePcmFeedRefuses)
{
    AudioStreamBasicDescription mp3{};
    mp3.mSampleRate = 44100;
    mp3.mFormatID = TVX_FOURCC('.', 'm', 'p', '3');
    mp3.mChannelsPerFrame = 2;
    mp3.mFramesPerPacket = 1152;
    EXPECT_EQ(OSStatus(TVX_FOURCC('f', 'm', 't', '?')), Construct(mp3));
    // The cases from here start from a linear PCM format that is accepted unchanged at the end, so
    // their refusals come from what was altered: a 2-byte frame where two 16-bit channels need 4,
    // then a zero rate, then no channels.
    AudioStreamBasicDescription f = Int16(44100, 2);
    f.mBytesPerFrame = 2; // too small for two channels
    EXPECT_EQ(-50, Construct(f));
    f = Int16(0, 2);
    EXPECT_EQ(-50, Construct(f));
    f = Int16(44100, 0);
    EXPECT_EQ(-50, Construct(f));
    EXPECT_EQ(0, Construct(Int16(44100, 2)));
}

TEST(QueueEnqueue, RefusesWhatDoesNotFitTheBufferAndKeepsEnqueuedBuffers)
{
    AudioQueueObject queue(Int16(44100, 2), 0);
    AQBuffer* b = queue.AllocateBuffer(400, nullptr, nullptr, 4);
    // A new buffer has no valid bytes, and enqueuing it is refused until its owner sets the byte
    // size.
    EXPECT_EQ(kAudioQueueErr_BufferEmpty, queue.EnqueueBuffer(b, 0, nullptr, 0, 0));
    b->mAudioDataByteSize = 400;

    struct Case {
        const char* what;
        UInt32 count;
        bool ownArray;
        // -1 also marks the case that passes a null description pointer with a nonzero count.
        SInt64 offset;
        UInt32 size;
        OSStatus status;
    };
    // The buffer has 400 valid bytes: 397 + 4 reaches 401 and is refused, while 396 + 4 ends
    // exactly at 400 and is accepted. The offset of 2^62 must be refused too; a check narrowed to
    // 32 bits would miss it, as its low half is 0.
    const Case cases[] = {
        {"count above the capacity of the own array", 5, true, 0, 4, -50},
        {"description past the valid bytes", 1, false, 397, 4, -50},
        {"negative offset", 1, false, -4, 4, -50},
        {"offset beyond any size", 1, false, SInt64(1) << 62, 4, -50},
        {"descriptions named, none given", 2, false, -1, 0, -50},
        {"last byte exactly", 1, false, 396, 4, 0},
        {"own array at its capacity", 4, true, 0, 100, 0},
    };
    for (const Case& c : cases) {
        std::vector<AudioStreamPacketDescription> given(c.count, AudioStreamPacketDescription{c.offset, 0, c.size});
        const AudioStreamPacketDescription* descriptions = given.data();
        if (c.ownArray) {
            // The fill stops at the capacity of 4, because the case with 5 would otherwise write
            // past the array; its count is still passed as 5 for EnqueueBuffer to refuse.
            for (UInt32 i = 0; i < std::min(c.count, b->mPacketDescriptionCapacity); ++i)
                b->mPacketDescriptions[i] = {c.offset, 0, c.size};
            descriptions = b->mPacketDescriptions;
        } else if (c.offset == -1) {
            descriptions = nullptr;
        }
        EXPECT_EQ(c.status, queue.EnqueueBuffer(b, c.count, descriptions, 0, 0)) << c.what;
    }
    EXPECT_EQ(4u, b->mPacketDescriptionCount);

    // Enqueued twice above: freeing waits until every command let go of it.
    EXPECT_EQ(kAudioQueueErr_BufferInQueue, queue.FreeBuffer(b->mBufferID));
    EXPECT_EQ(b, queue.FindBuffer(b->mBufferID));
    queue.Reset();
    EXPECT_EQ(std::vector<UInt32>({b->mBufferID, b->mBufferID}), queuetest::CollectCompleted(queue, 2));

    // Trims whose 32-bit sum would wrap to a small count still exceed the
    // buffer: it plays whole.
    ASSERT_EQ(0, queue.EnqueueBuffer(b, 0, nullptr, 0xFFFFFFFFu, 2));
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass as a trim of one frame and leave 99
    // pending instead of 100.
    EXPECT_EQ(100u, queue.FramesPending());
    queue.Reset();
    queuetest::CollectCompleted(queue, 1);

    const UInt32 id = b->mBufferID;
    EXPECT_EQ(0, queue.FreeBuffer(id));
    EXPECT_EQ(nullptr, queue.FindBuffer(id));
}

// Starts a queue in offline mode and renders frames of interleaved float.
std::vector<Float32> RenderOffline(AudioQueueObject& queue, UInt32 channels, UInt32 frames,
                                   std::vector<UInt32>& completed)
{
    // The caller sets the offline format and enqueues its buffers before this. The checks are
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that has to return one.
    EXPECT_EQ(0, queue.Start());
    AQBuffer* target = queue.AllocateBuffer(frames * 4 * channels, nullptr, nullptr, 0);
    EXPECT_EQ(0, queue.OfflineRender(QueueTimeStamp{0, 0, 0.0, 1, 0}, target, frames, completed));
    EXPECT_EQ(frames * 4 * channels, target->mAudioDataByteSize);
    const auto* f = static_cast<const Float32*>(target->mAudioData);
    return std::vector<Float32>(f, f + size_t(frames) * channels);
}

TEST(QueuePlayback, Int16BuffersPlayThroughTheOfflineEngineExactlyWithTrims)
{
    const UInt32 channels = 2;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<SInt16> input(3000 * channels);
    for (SInt16& s : input)
        s = SInt16(sample(random));
    // The two ends of the 16-bit range are planted, since random samples may miss them: -32768
    // must come out as exactly -1.0.
    input[0] = -32768;
    input[1] = 32767;

    AudioQueueObject queue(Int16(44100, channels), 0);
    const AudioStreamBasicDescription rendered = queuetest::InterleavedPCM(44100, channels, 32, true);
    ASSERT_EQ(0, queue.SetOfflineRenderFormat(&rendered, nullptr));
    // Three buffers: the middle one trimmed by 10 frames at the start and
    // 20 at the end; the last one asks for more trim than it holds and
    // plays whole.
    struct Part {
        UInt32 first, frames, trimStart, trimEnd;
    };
    const Part parts[] = {{0, 1024, 0, 0}, {1024, 1024, 10, 20}, {2048, 952, 600, 400}};
    std::vector<SInt16> expected;
    std::vector<UInt32> ids;
    for (const Part& p : parts) {
        AQBuffer* b = queue.AllocateBuffer(p.frames * 2 * channels, nullptr, nullptr, 0);
        std::memcpy(b->mAudioData, &input[size_t(p.first) * channels], size_t(p.frames) * 2 * channels);
        b->mAudioDataByteSize = p.frames * 2 * channels;
        ASSERT_EQ(0, queue.EnqueueBuffer(b, 0, nullptr, p.trimStart, p.trimEnd));
        ids.push_back(b->mBufferID);
        // Mirrors the queue's rule on trims: 600 + 400 exceeds 952, so that part counts whole,
        // while the middle part runs from frame 1034 up to 2028. Together 1024 + 994 + 952 = 2970
        // frames are expected.
        const bool whole = p.trimStart + p.trimEnd > p.frames;
        const UInt32 from = p.first + (whole ? 0 : p.trimStart);
        const UInt32 to = p.first + p.frames - (whole ? 0 : p.trimEnd);
        expected.insert(expected.end(), input.begin() + from * channels, input.begin() + to * channels);
    }
    const UInt32 playedFrames = UInt32(expected.size() / channels);
    EXPECT_EQ(playedFrames, queue.FramesPending());

    std::vector<UInt32> completed;
    // 100 frames more than were queued are asked for, so the tail shows that the engine fills up
    // with zeros rather than returning less.
    const std::vector<Float32> out = RenderOffline(queue, channels, playedFrames + 100, completed);
    // The comparison can be exact: a 16-bit integer fits a float without rounding, and dividing by
    // 32768 changes just the exponent.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(Float32(expected[i]) / 32768.0f, out[i]) << i;
    for (size_t i = expected.size(); i < out.size(); ++i)
        ASSERT_EQ(0.0f, out[i]) << i;
    EXPECT_EQ(ids, completed);
    EXPECT_EQ(0u, queue.FramesPending());
}

} // namespace

namespace {

AudioStreamBasicDescription Float32Interleaved(Float64 rate, UInt32 channels)
{
    return queuetest::InterleavedPCM(rate, channels, 32, true);
}

TEST(QueueOffline, Int16RendersToFloatExactlyAndHandsOverTheCompletions)
{
    AudioQueueObject queue(Int16(44100, 2), 0);
    const AudioStreamBasicDescription out = Float32Interleaved(44100, 2);
    AQBuffer* target = queue.AllocateBuffer(3000 * 8, nullptr, nullptr, 0);
    std::vector<UInt32> completed;
    const QueueTimeStamp t0{0, 0, 0.0, 1, 0};
    EXPECT_EQ(-66626, queue.OfflineRender(t0, target, 16, completed));
    // Entering offline mode stops the queue (returning what it held), so
    // the buffers come after.
    ASSERT_EQ(0, queue.SetOfflineRenderFormat(&out, nullptr));
    std::vector<SInt16> input(2000 * 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16((i * 2654435761u) >> 16);
    std::vector<UInt32> ids;
    for (UInt32 k = 0; k < 2; ++k) {
        AQBuffer* b = queue.AllocateBuffer(1000 * 4, nullptr, nullptr, 0);
        std::memcpy(b->mAudioData, &input[size_t(k) * 2000], 1000 * 4);
        b->mAudioDataByteSize = 1000 * 4;
        ASSERT_EQ(0, queue.EnqueueBuffer(b, 0, nullptr, 0, 0));
        ids.push_back(b->mBufferID);
    }
    ASSERT_EQ(0, queue.Start());
    EXPECT_EQ(2000u, queue.FramesPending());

    // A zero-frame render only hands over what completed.
    ASSERT_EQ(0, queue.OfflineRender(t0, target, 0, completed));
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(0u, target->mAudioDataByteSize);

    // 3000 frames are asked of 2000 queued: the first 4000 samples must match the input and the
    // remaining 2000 must be zero.
    ASSERT_EQ(0, queue.OfflineRender(t0, target, 3000, completed));
    ASSERT_EQ(3000u * 8, target->mAudioDataByteSize);
    const auto* rendered = static_cast<const Float32*>(target->mAudioData);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(Float32(input[i]) / 32768.0f, rendered[i]) << i;
    for (size_t i = input.size(); i < 3000 * 2; ++i)
        ASSERT_EQ(0.0f, rendered[i]) << i;
    EXPECT_EQ(ids, completed);
    EXPECT_EQ(0, queue.Stop(true));
}

TEST(QueueOffline, RefusesFormatsBuffersAndStartsItCannotRender)
{
    AudioQueueObject queue(Int16(44100, 2), 0);
    AudioStreamBasicDescription planar = Float32Interleaved(44100, 2);
    planar.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved buffers hold one channel apiece, so the frame size drops to 4 bytes to keep
    // the format consistent in itself; it is then refused for being planar.
    planar.mBytesPerFrame = planar.mBytesPerPacket = 4;
    EXPECT_EQ(OSStatus(TVX_FOURCC('f', 'm', 't', '?')), queue.SetOfflineRenderFormat(&planar, nullptr));
    AudioStreamBasicDescription aac = Float32Interleaved(44100, 2);
    aac.mFormatID = TVX_FOURCC('a', 'a', 'c', ' ');
    EXPECT_EQ(OSStatus(TVX_FOURCC('f', 'm', 't', '?')), queue.SetOfflineRenderFormat(&aac, nullptr));
    EXPECT_FALSE(queue.IsOfflineRender());

    const AudioStreamBasicDescription out = Float32Interleaved(44100, 2);
    ASSERT_EQ(0, queue.SetOfflineRenderFormat(&out, nullptr));
    AQBuffer* target = queue.AllocateBuffer(64, nullptr, nullptr, 0);
    // 7 is a marker: the refused renders below must leave the byte size alone.
    target->mAudioDataByteSize = 7;
    std::vector<UInt32> completed;
    // 2^29 frames of 8 bytes come to 2^32 bytes: a 32-bit product would be
    // 0 and pass for 64 bytes.
    EXPECT_EQ(-50, queue.OfflineRender(QueueTimeStamp{0, 0, 0.0, 1, 0}, target, 1u << 29, completed));
    // The 64-byte target holds 8 frames of 8 bytes, so 9 frames would need 72 and are refused.
    EXPECT_EQ(-50, queue.OfflineRender(QueueTimeStamp{0, 0, 0.0, 1, 0}, target, 9, completed));
    // The frame count fits this time; the refusal comes from the time stamp, which has 5 in its
    // second field and flags 2 instead of the 1 used elsewhere.
    EXPECT_EQ(-50, queue.OfflineRender(QueueTimeStamp{0, 5, 0.0, 2, 0}, target, 8, completed));
    EXPECT_EQ(7u, target->mAudioDataByteSize); // nothing written
    // The queue has not been started and holds no audio, yet an offline render succeeds and fills
    // the whole 64 bytes.
    EXPECT_EQ(0, queue.OfflineRender(QueueTimeStamp{0, 0, 0.0, 1, 0}, target, 8, completed));
    EXPECT_EQ(64u, target->mAudioDataByteSize);

    // Leaving offline mode.
    EXPECT_EQ(0, queue.SetOfflineRenderFormat(nullptr, nullptr));
    EXPECT_FALSE(queue.IsOfflineRender());
    // A null format ended the mode, so a render that succeeded above is refused with the status a
    // queue gives before the mode is entered.
    EXPECT_EQ(-66626, queue.OfflineRender(QueueTimeStamp{0, 0, 0.0, 1, 0}, target, 8, completed));
}

} // namespace

namespace {

TEST(QueueParameters, StoredWithTheirDefaultsAndRefusedOutsideTheTable)
{
    AudioQueueObject queue(Int16(44100, 2), 0);
    struct Case {
        UInt32 id;
        Float32 initial;
        OSStatus setStatus;
    };
    // Reading and setting have separate limits: IDs 1 to 21 can be read, 0 and 22 are outside the
    // table, and 19 and 21 can be read but refuse to be set, with a status of their own.
    const Case cases[] = {
        {0, 0, kAudioQueueErr_InvalidParameter},  {1, 1.0f, 0}, {2, 1.0f, 0}, {3, 0.0f, 0},
        {13, 0.0f, 0},                           {14, 1.0f, 0},
        {19, 0.0f, OSStatus(TVX_FOURCC('n', 't', '4', 'u'))},
        {21, 1.0f, OSStatus(TVX_FOURCC('n', 'o', 'r', '2'))},
        {22, 0, kAudioQueueErr_InvalidParameter},
    };
    for (const Case& c : cases) {
        // -7 is no initial value in the table, so a read that stores nothing shows up; 0.5 serves
        // the same way for the set.
        Float32 v = -7;
        const bool inTable = c.id >= 1 && c.id <= 21;
        EXPECT_EQ(inTable ? 0 : kAudioQueueErr_InvalidParameter, queue.GetParameter(c.id, v)) << c.id;
        if (inTable) {
            EXPECT_EQ(c.initial, v) << c.id;
        }
        EXPECT_EQ(c.setStatus, queue.SetParameter(c.id, 0.5f)) << c.id;
        if (c.setStatus == 0) {
            ASSERT_EQ(0, queue.GetParameter(c.id, v));
            EXPECT_EQ(0.5f, v) << c.id;
        }
    }
}

TEST(QueueProperties, SizesValuesAndStatuses)
{
    const AudioStreamBasicDescription format = Int16(44100, 2);
    AudioQueueObject queue(format, 0);
    UInt32 size = 0;
    EXPECT_EQ(kAudioQueueErr_InvalidProperty, queue.GetPropertySize(TVX_FOURCC('z', 'z', 'z', 'z'), size));
    ASSERT_EQ(0, queue.GetPropertySize(kAudioQueueProperty_StreamDescription, size));
    EXPECT_EQ(40u, size);

    AudioStreamBasicDescription got{};
    size = sizeof(got);
    ASSERT_EQ(0, queue.GetProperty(kAudioQueueProperty_StreamDescription, &got, size));
    EXPECT_EQ(0, std::memcmp(&got, &format, sizeof(got)));

    UInt32 word = 99;
    size = 4;
    ASSERT_EQ(0, queue.GetProperty(kAudioQueueProperty_IsRunning, &word, size));
    EXPECT_EQ(0u, word);
    size = 2;
    EXPECT_EQ(kAudioQueueErr_InvalidPropertySize, queue.GetProperty(kAudioQueueProperty_IsRunning, &word, size));

    // The pause timeout is kept; a short value is refused and loses nothing.
    size = 4;
    ASSERT_EQ(0, queue.GetProperty(kAudioQueueProperty_PauseTimeout, &word, size));
    EXPECT_EQ(5000u, word);
    word = 250;
    ASSERT_EQ(0, queue.SetProperty(kAudioQueueProperty_PauseTimeout, &word, 4));
    // A size of 8 for a 4-byte value is refused, and word is cleared before the next read so that
    // the 250 must come from the queue.
    EXPECT_EQ(kAudioQueueErr_InvalidPropertySize, queue.SetProperty(kAudioQueueProperty_PauseTimeout, &word, 8));
    word = 0;
    ASSERT_EQ(0, queue.GetProperty(kAudioQueueProperty_PauseTimeout, &word, size));
    EXPECT_EQ(250u, word);

    // The converter error reads as 0 twice without a failure; a read-only
    // property cannot be set.
    for (int i = 0; i < 2; ++i) {
        word = 1;
        ASSERT_EQ(0, queue.GetProperty(kAudioQueueProperty_ConverterError, &word, size));
        EXPECT_EQ(0u, word);
    }
    // IsRunning could be read above; setting it gives InvalidProperty even though the size is
    // right.
    EXPECT_EQ(kAudioQueueErr_InvalidProperty, queue.SetProperty(kAudioQueueProperty_IsRunning, &word, 4));
}

} // namespace
