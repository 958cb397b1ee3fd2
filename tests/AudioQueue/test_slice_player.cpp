// The scheduled slice player on its own (slices placed by time or after
// one another, gaps, late and past slices, completion order, end of stream,
// clearing, conversion and zero copy), the decode ring's free ranges, and
// the lock-free block allocator and played list under concurrent use.
#include "AudioQueue/AQCommands.h"
#include "AudioQueue/AQSlicePlayer.h"
#include "QueueTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr SInt64 kInvalid = ScheduledSlicePlayer::kInvalid;

AudioStreamBasicDescription FloatMono(Float64 rate)
{
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                                                         kAudioFormatFlagIsNonInterleaved,
                                       4, 1, 4, 1, 32, 0};
}

struct Completion {
    ScheduledSlice* mSlice;
    UInt32 mFlags;
};

// The player's owner, and a pool of slices whose audio is a ramp that
// names each frame (slice k, frame i: 1000 k + i + 1).
struct Rig : ScheduledSlicePlayer::Owner {
    ScheduledSliceAllocator mAllocator;
    ScheduledSlicePlayer mPlayer;
    std::vector<std::vector<Float32>> mAudio;
    std::vector<Completion> mCompleted;
    std::vector<SInt64> mResolved;

    Rig() : mAllocator(FloatMono(48000), 0), mPlayer(this, FloatMono(48000)) {}
    ~Rig() override { mPlayer.ClearSchedule(); }
    void SSP_StartTimeResolved(SInt64 origin) override { mResolved.push_back(origin); }

    static void Played(void* context, ScheduledSlice* slice)
    {
        static_cast<Rig*>(context)->mCompleted.push_back({slice, slice->mCompletionFlags});
    }
    // A slice of frames; time kInvalid: none (placed after the previous).
    ScheduledSlice* Slice(UInt32 frames, SInt64 time, bool silent = false)
    {
        ScheduledSlice* s = mAllocator.TakeSlice();
        const size_t k = mAudio.size();
        mAudio.emplace_back(frames);
        for (UInt32 i = 0; i < frames; ++i)
            mAudio.back()[i] = Float32(1000 * k + i + 1);
        s->mBufferList->mBuffers[0].mData = silent ? nullptr : mAudio.back().data();
        s->mBufferList->mBuffers[0].mDataByteSize = frames * 4;
        s->mFrames = frames;
        if (time != kInvalid) {
            s->mStartSampleTime = time;
            s->mTimeFlags = 1;
        }
        s->mPlayedCallback = Played;
        s->mCallbackContext = this;
        mPlayer.ScheduleSlice(s);
        return s;
    }
    UInt32 Render(SInt64 deviceTime, UInt32 frames, std::vector<Float32>& out, bool zeroCopy = false)
    {
        out.assign(frames, -1.0f);
        AudioBufferList list{1, {{1, frames * 4, out.data()}}};
        mLastList = list;
        return mPlayer.Render(QueueTimeStamp{deviceTime, 0, 0.0, 1, 0}, frames, &list, zeroCopy);
    }
    void GiveBack()
    {
        for (const Completion& c : mCompleted)
            mAllocator.GiveBack(c.mSlice);
        mCompleted.clear();
    }
    AudioBufferList mLastList{};
};

TEST(SlicePlayer, PlacesSlicesByTimeAndAfterOneAnotherAndFillsGaps)
{
    Rig rig;
    rig.mPlayer.Start(QueueTimeStamp{}, kInvalid);
    ScheduledSlice* a = rig.Slice(1024, 0);
    std::vector<Float32> out;
    // The first render resolves the origin to its device time; a slice of
    // 1024 frames plays across two renders and completes in the second.
    EXPECT_EQ(0u, rig.Render(1000, 512, out));
    EXPECT_EQ(std::vector<SInt64>{1000}, rig.mResolved);
    EXPECT_EQ(1.0f, out[0]);
    EXPECT_EQ(512.0f, out[511]);
    EXPECT_TRUE(rig.mCompleted.empty());
    EXPECT_EQ(512, rig.mPlayer.FramesToPlay());
    EXPECT_EQ(0u, rig.Render(1512, 512, out));
    EXPECT_EQ(1024.0f, out[511]);
    ASSERT_EQ(1u, rig.mCompleted.size());
    EXPECT_EQ(a, rig.mCompleted[0].mSlice);
    EXPECT_EQ(3u, rig.mCompleted[0].mFlags); // begun, completed
    rig.GiveBack();

    // An untimed slice follows the last one at once; a timed one 100
    // frames into a render leaves 100 frames of silence before it.
    ScheduledSlice* b = rig.Slice(256, kInvalid);
    ScheduledSlice* c = rig.Slice(300, 1024 + 256 + 100);
    EXPECT_EQ(1024 + 256 + 100 + 300, rig.mPlayer.GetScheduleEndTime());
    EXPECT_EQ(0u, rig.Render(2024, 512, out));
    for (UInt32 i = 0; i < 256; ++i)
        ASSERT_EQ(Float32(1000 + i + 1), out[i]) << i;
    for (UInt32 i = 256; i < 356; ++i)
        ASSERT_EQ(0.0f, out[i]) << i;
    for (UInt32 i = 356; i < 512; ++i)
        ASSERT_EQ(Float32(2000 + i - 356 + 1), out[i]) << i;
    ASSERT_EQ(1u, rig.mCompleted.size());
    EXPECT_EQ(b, rig.mCompleted[0].mSlice);
    EXPECT_EQ(0u, rig.Render(2536, 512, out));
    for (UInt32 i = 0; i < 144; ++i)
        ASSERT_EQ(Float32(2000 + 156 + i + 1), out[i]) << i;
    for (UInt32 i = 144; i < 512; ++i)
        ASSERT_EQ(0.0f, out[i]) << i;
    ASSERT_EQ(2u, rig.mCompleted.size());
    EXPECT_EQ(c, rig.mCompleted[1].mSlice);
    EXPECT_EQ(3u, rig.mCompleted[1].mFlags);
    EXPECT_TRUE(rig.mPlayer.IsEmpty());
    rig.GiveBack();

    // Nothing scheduled: silence; end of stream marked: 0x600.
    EXPECT_EQ(0x400u, rig.Render(3048, 64, out));
    rig.mPlayer.MarkEndOfStream();
    EXPECT_EQ(0x600u, rig.Render(3112, 64, out));
}

TEST(SlicePlayer, LateAndPastSlicesSilentSlicesAndTheEndOfStream)
{
    Rig rig;
    // The origin is given: schedule time 0 lies at device time 0.
    rig.mPlayer.Start(QueueTimeStamp{0, 0, 0.0, 1, 0}, kInvalid);
    ScheduledSlice* past = rig.Slice(50, 0);
    ScheduledSlice* late = rig.Slice(512, 20);
    ScheduledSlice* silent = rig.Slice(100, kInvalid, true);
    ScheduledSlice* last = rig.Slice(10, kInvalid);
    rig.mPlayer.MarkEndOfStream();
    std::vector<Float32> out;
    // The render starts at 100: the first slice lies wholly before it, the
    // second began 80 frames earlier.
    EXPECT_EQ(0u, rig.Render(100, 512, out));
    EXPECT_EQ(std::vector<SInt64>{0}, rig.mResolved);
    for (UInt32 i = 0; i < 432; ++i)
        ASSERT_EQ(Float32(1000 + 80 + i + 1), out[i]) << i;
    for (UInt32 i = 432; i < 512; ++i)
        ASSERT_EQ(0.0f, out[i]) << i;
    ASSERT_EQ(2u, rig.mCompleted.size());
    EXPECT_EQ(past, rig.mCompleted[0].mSlice);
    EXPECT_EQ(1u, rig.mCompleted[0].mFlags); // completed, never begun
    EXPECT_EQ(late, rig.mCompleted[1].mSlice);
    EXPECT_EQ(7u, rig.mCompleted[1].mFlags); // begun late
    // The rest: 20 frames of silence left of the silent slice, then the
    // last slice, which ends the stream.
    EXPECT_EQ(0x200u, rig.Render(612, 64, out));
    for (UInt32 i = 0; i < 20; ++i)
        ASSERT_EQ(0.0f, out[i]) << i;
    for (UInt32 i = 0; i < 10; ++i)
        ASSERT_EQ(Float32(3000 + i + 1), out[20 + i]) << i;
    ASSERT_EQ(4u, rig.mCompleted.size());
    EXPECT_EQ(silent, rig.mCompleted[2].mSlice);
    EXPECT_EQ(last, rig.mCompleted[3].mSlice);
    EXPECT_EQ(11u, rig.mCompleted[3].mFlags); // begun, completed, end of stream
    rig.GiveBack();
}

TEST(SlicePlayer, ClearingCompletesEverySliceUnplayedAndADisabledPlayerIsSilent)
{
    Rig rig;
    std::vector<Float32> out;
    ScheduledSlice* a = rig.Slice(100, 0);
    // Not started: silence, nothing taken.
    EXPECT_EQ(0x400u, rig.Render(0, 64, out));
    rig.mPlayer.Start(QueueTimeStamp{}, kInvalid);
    EXPECT_EQ(0u, rig.Render(0, 64, out));
    ScheduledSlice* b = rig.Slice(100, kInvalid);
    ScheduledSlice* c = rig.Slice(100, kInvalid);
    rig.mPlayer.MarkEndOfStream();
    rig.mPlayer.ClearSchedule();
    ASSERT_EQ(3u, rig.mCompleted.size());
    EXPECT_EQ(a, rig.mCompleted[0].mSlice);
    EXPECT_EQ(0x40000003u, rig.mCompleted[0].mFlags); // begun, then cleared
    EXPECT_EQ(b, rig.mCompleted[1].mSlice);
    EXPECT_EQ(c, rig.mCompleted[2].mSlice);
    EXPECT_EQ(0x40000009u, rig.mCompleted[2].mFlags);
    EXPECT_EQ(0, rig.mPlayer.FramesToPlay());
    EXPECT_TRUE(rig.mPlayer.IsEmpty());
    EXPECT_FALSE(rig.mPlayer.EndOfStreamMarked());
    rig.GiveBack();
    EXPECT_EQ(0, rig.mAllocator.Outstanding());
}

TEST(SlicePlayer, ConvertsOlderSliceFormatsAndPassesAlignedAudioByPointer)
{
    // Int16 interleaved stereo slices into float non-interleaved output.
    const AudioStreamBasicDescription out = queuetest::InterleavedPCM(48000, 2, 32, true);
    AudioStreamBasicDescription io = out;
    io.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    io.mBytesPerFrame = io.mBytesPerPacket = 4;
    ScheduledSliceAllocator int16(queuetest::Int16(48000, 2), 0);
    ASSERT_EQ(0, int16.AdaptToIOFormat(io));
    ASSERT_TRUE(int16.Converter() != 0);
    struct Owner : ScheduledSlicePlayer::Owner {
        void SSP_StartTimeResolved(SInt64) override {}
    } owner;
    ScheduledSlicePlayer player(&owner, io);
    player.Start(QueueTimeStamp{0, 0, 0.0, 1, 0}, kInvalid);
    std::vector<SInt16> pcm(200 * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = SInt16(i * 997 - 30000);
    pcm[0] = -32768;
    std::vector<ScheduledSlice*> done;
    auto played = [](void* context, ScheduledSlice* s) { static_cast<std::vector<ScheduledSlice*>*>(context)->push_back(s); };
    ScheduledSlice* s = int16.TakeSlice();
    s->mBufferList->mBuffers[0] = AudioBuffer{2, UInt32(pcm.size() * 2), pcm.data()};
    s->mFrames = 200;
    s->mTimeFlags = 1;
    s->mPlayedCallback = played;
    s->mCallbackContext = &done;
    player.ScheduleSlice(s);
    std::vector<Float32> left(128), right(128);
    struct {
        UInt32 mNumberBuffers;
        AudioBuffer mBuffers[2];
    } list{2, {{1, 512, left.data()}, {1, 512, right.data()}}};
    auto* l = reinterpret_cast<AudioBufferList*>(&list);
    EXPECT_EQ(0u, player.Render(QueueTimeStamp{0, 0, 0.0, 1, 0}, 128, l, true));
    for (UInt32 i = 0; i < 128; ++i) {
        ASSERT_EQ(Float32(pcm[2 * i]) / 32768.0f, left[i]) << i;
        ASSERT_EQ(Float32(pcm[2 * i + 1]) / 32768.0f, right[i]) << i;
    }
    player.ClearSchedule();
    ASSERT_EQ(1u, done.size());
    int16.GiveBack(done[0]);

    // Float slices in the output format: a whole render from an aligned
    // address is passed by pointer; from a misaligned one it is copied and
    // the player asks for alignment frames.
    ScheduledSliceAllocator floats(io, 0);
    ASSERT_EQ(0, floats.AdaptToIOFormat(io));
    EXPECT_TRUE(floats.Converter() == 0);
    alignas(16) static Float32 audio[2][260];
    for (UInt32 i = 0; i < 260; ++i)
        audio[0][i] = audio[1][i] = Float32(i);
    done.clear();
    auto schedule = [&](UInt32 offset, SInt64 t) {
        ScheduledSlice* f = floats.TakeSlice();
        for (UInt32 b = 0; b < 2; ++b)
            f->mBufferList->mBuffers[b] = AudioBuffer{1, 128 * 4, audio[b] + offset};
        f->mFrames = 128;
        f->mStartSampleTime = t;
        f->mTimeFlags = 1;
        f->mPlayedCallback = played;
        f->mCallbackContext = &done;
        player.ScheduleSlice(f);
    };
    player.Rewind();
    player.Start(QueueTimeStamp{0, 0, 0.0, 1, 0}, kInvalid);
    schedule(0, 0);
    schedule(1, 128);
    list = {2, {{1, 512, left.data()}, {1, 512, right.data()}}};
    EXPECT_EQ(0u, player.Render(QueueTimeStamp{0, 0, 0.0, 1, 0}, 128, l, true));
    EXPECT_EQ(audio[0], l->mBuffers[0].mData);
    EXPECT_EQ(audio[1], l->mBuffers[1].mData);
    EXPECT_EQ(0u, player.AlignmentFramesNeeded());
    // The passed slice completes at the next render, whose own slice lies
    // 4 bytes off: copied, and 3 frames would align the next one.
    list = {2, {{1, 512, left.data()}, {1, 512, right.data()}}};
    EXPECT_EQ(0u, player.Render(QueueTimeStamp{128, 0, 0.0, 1, 0}, 128, l, true));
    EXPECT_EQ(left.data(), l->mBuffers[0].mData);
    EXPECT_EQ(1.0f, left[0]);
    EXPECT_EQ(128.0f, left[127]);
    EXPECT_EQ(3u, player.AlignmentFramesNeeded());
    player.ClearSchedule();
    ASSERT_EQ(2u, done.size());
    for (ScheduledSlice* f : done)
        floats.GiveBack(f);
}

TEST(DecodeRing, FreeRangesFollowTheReadAndWritePositions)
{
    struct Op {
        char kind; // 'W' wrote, 'P' played
        UInt32 start, frames;
    };
    struct Case {
        const char* what;
        std::vector<Op> ops;
        bool available;
        UInt32 start, length;
    };
    // Capacity 1000, at least 100 frames per range.
    const Case cases[] = {
        {"empty", {}, true, 0, 1000},
        {"empty with both positions inside: from the start", {{'W', 0, 600}, {'P', 0, 600}}, true, 0, 1000},
        {"empty, little before the end: from the start", {{'W', 0, 950}, {'P', 0, 950}}, true, 0, 1000},
        {"writing ahead of the reader", {{'W', 0, 700}, {'P', 0, 100}}, true, 700, 300},
        {"wrapped: up to the reader", {{'W', 0, 300}, {'P', 0, 200}, {'W', 300, 700}, {'W', 0, 100}}, true, 100, 100},
        {"too little at the end, enough at the start", {{'W', 0, 950}, {'P', 0, 150}}, true, 0, 150},
        {"too little anywhere", {{'W', 0, 950}, {'P', 0, 50}}, false, 0, 50},
        {"full", {{'W', 0, 1000}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        DecodeRing ring(4, 2, 1000);
        for (const Op& op : c.ops)
            op.kind == 'W' ? ring.Wrote(op.start, op.frames) : ring.Played(op.start, op.frames);
        UInt32 start = 99, length = 99;
        EXPECT_EQ(c.available, ring.FreeRange(100, start, length)) << c.what;
        if (c.available) {
            EXPECT_EQ(c.start, start) << c.what;
            EXPECT_EQ(c.length, length) << c.what;
        }
    }
    // Every buffer of the ring starts on a 16-byte boundary.
    DecodeRing odd(4, 3, 1001);
    for (UInt32 b = 0; b < 3; ++b)
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(odd.BufferAt(b, 0)) & 15) << b;
}

TEST(AtomicAllocator, BlocksAndCommandsCycleAcrossThreadsWithoutSharing)
{
    // Four threads take and give back blocks; a block held by one thread
    // is never handed to another meanwhile.
    XAtomicAllocator allocator(64);
    allocator.Preallocate(8);
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                auto* block = static_cast<std::atomic<int>*>(allocator.Take());
                block[4].store(t, std::memory_order_relaxed);
                std::this_thread::yield();
                if (block[4].load(std::memory_order_relaxed) != t)
                    shared.store(true);
                allocator.GiveBack(block);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(shared.load());

    // Commands made on one thread, played back on another through the
    // played list, deleted on a third: every buffer's enqueue count comes
    // back to 0 and the order is kept.
    TAtomicAllocator<AQBufferCommand> commands;
    AQPlayedCommandList played;
    const AudioStreamBasicDescription f = queuetest::Int16(44100, 2);
    std::vector<AQBuffer> buffers(64);
    for (AQBuffer& b : buffers)
        b.mAudioDataByteSize = 400;
    std::atomic<bool> producing{true};
    std::vector<UInt32> order;
    std::thread consumer([&] {
        auto take = [&] {
            for (AQBufferCommand* c = played.TakeAllInOrder(); c != nullptr;) {
                auto* next = static_cast<AQBufferCommand*>(c->mNext);
                order.push_back(UInt32(c->mBuffer - buffers.data()));
                EXPECT_EQ(100u, c->mFrameCount);
                delete c;
                c = next;
            }
        };
        while (producing.load())
            take();
        take();
    });
    std::thread producer([&] {
        for (UInt32 i = 0; i < 64 * 200; ++i)
            played.Push(new (commands) AQBufferCommand(kQueueCommand_Buffer, &buffers[i % 64], f, 0, nullptr,
                                                       QueueTimeStamp{}));
        producing.store(false);
    });
    producer.join();
    consumer.join();
    ASSERT_EQ(64u * 200, order.size());
    for (UInt32 i = 0; i < order.size(); ++i)
        ASSERT_EQ(i % 64, order[i]) << i;
    for (const AQBuffer& b : buffers)
        EXPECT_EQ(0, b.mEnqueueCount.load());
    // A command larger than the blocks is refused.
    XAtomicAllocator small(16);
    EXPECT_THROW(new (small) AQCommand(kQueueCommand_Stop), std::bad_alloc);
}

} // namespace
