/*
 * Checks on a single thread which sample times an AudioRingBuffer holds and what it returns for
 * them. The fixture stores frames whose values are derived from channel and time, then fetches
 * them and recomputes those values, so a frame landing in the wrong place is noticed. Time ranges
 * include their start and exclude their end. Most expected bounds follow from one rule: after a
 * store the ring ends at the newest frame and reaches back at most its capacity. The last test
 * works on a ring of its own to cover the states before allocation and after deallocation.
 */
#include "Utility/AudioRingBuffer.h"

#include "Utility/RingBufferTestSupport.h"

#include <gtest/gtest.h>

#include <utility>

using ringtest::FrameList;
using ringtest::FrameValue;

namespace {

class AudioRingBufferTest : public ::testing::Test {
protected:
    // Two channels, 4 bytes per frame, 1024 frames; the expected bounds in the tests below depend
    // on this capacity.
    void SetUp() override { mRing.Allocate(2, 4, 1024); }

    // Returns the ring's result unchecked, so that tests can also expect a refusal.
    SInt32 StoreFrames(SInt64 start, UInt32 frames)
    {
        FrameList list(2, frames);
        return mRing.Store(&list.Fill(start).List(), frames, start);
    }

    std::pair<SInt64, SInt64> CurrentBounds()
    {
        SInt64 start = -1, end = -1;
        EXPECT_EQ(mRing.GetTimeBounds(start, end), kAudioRingBufferOK);
        return {start, end};
    }

    // Fetches [start, start + frames) and checks every frame: stored frames
    // carry their value, frames in [zeroFrom, zeroTo) are zero.
    void ExpectFrames(SInt64 start, UInt32 frames, SInt64 zeroFrom = 0, SInt64 zeroTo = 0)
    {
        FrameList out(2, frames);
        // A failed ASSERT leaves just this helper; the test that called it carries on.
        ASSERT_EQ(mRing.Fetch(&out.List(), frames, start), kAudioRingBufferOK);
        for (UInt32 c = 0; c < 2; ++c) {
            EXPECT_EQ(out.List().mBuffers[c].mDataByteSize, frames * 4);
            for (UInt32 i = 0; i < frames; ++i) {
                const SInt64 t = start + i;
                // The default range 0 to 0 is empty, so without the last two arguments no frame is
                // expected to be zero.
                const UInt32 expected = (t >= zeroFrom && t < zeroTo) ? 0 : FrameValue(c, t);
                ASSERT_EQ(out.Channel(c)[i], expected) << "channel " << c << " time " << t;
            }
        }
    }

    AudioRingBuffer mRing;
};

using Range = std::pair<SInt64, SInt64>;

} // namespace

TEST_F(AudioRingBufferTest, StoresAndKeepsAtMostTheCapacity)
{
    EXPECT_EQ(CurrentBounds(), Range(0, 0));
    EXPECT_EQ(StoreFrames(0, 512), kAudioRingBufferOK);
    EXPECT_EQ(CurrentBounds(), Range(0, 512));
    // The end moves to 512 + 1024 = 1536, and keeping 1024 frames puts the start at 512, which
    // drops the whole first store.
    EXPECT_EQ(StoreFrames(512, 1024), kAudioRingBufferOK);
    EXPECT_EQ(CurrentBounds(), Range(512, 1536));
    // Crosses the end of the channel buffers (time 1024 sits at frame 0).
    ExpectFrames(512, 1024);
    ExpectFrames(1000, 100);

    // One frame more than the capacity is refused outright, and the bounds stay as they were.
    EXPECT_EQ(StoreFrames(1536, 1025), kAudioRingBufferSpansBounds);
    EXPECT_EQ(CurrentBounds(), Range(512, 1536));
}

TEST_F(AudioRingBufferTest, StoreBeforeTheEndRestarts)
{
    ASSERT_EQ(StoreFrames(0, 512), kAudioRingBufferOK);
    // Time 100 lies before the current end of 512, so the ring drops what it held and starts over:
    // the bounds become 100 to 150 and are not merged with 0 to 512.
    ASSERT_EQ(StoreFrames(100, 50), kAudioRingBufferOK);
    EXPECT_EQ(CurrentBounds(), Range(100, 150));
    ExpectFrames(100, 50);
}

TEST_F(AudioRingBufferTest, GapsAreZeroFilled)
{
    ASSERT_EQ(StoreFrames(0, 512), kAudioRingBufferOK);
    // Leaves times 512 to 600 without data. The total of 700 frames still fits, so the start stays
    // at 0.
    ASSERT_EQ(StoreFrames(600, 100), kAudioRingBufferOK);
    EXPECT_EQ(CurrentBounds(), Range(0, 700));
    ExpectFrames(400, 300, 512, 600);

    // A store far ahead keeps only the last capacity of frames.
    ASSERT_EQ(StoreFrames(5000, 100), kAudioRingBufferOK);
    // The window is 4076 to 5100. The earlier frames ended at 700 and are all gone, so the 924
    // frames before time 5000 must read as zero and not as leftovers of older stores.
    EXPECT_EQ(CurrentBounds(), Range(5100 - 1024, 5100));
    ExpectFrames(5100 - 1024, 1024, 5100 - 1024, 5000);
}

TEST_F(AudioRingBufferTest, NegativeSampleTimes)
{
    // Times below zero need a place in the buffer too, and the C++ remainder alone does not give
    // one: -300 % 1024 is -300. The second store runs across time 0.
    ASSERT_EQ(StoreFrames(-300, 200), kAudioRingBufferOK);
    ASSERT_EQ(StoreFrames(-100, 300), kAudioRingBufferOK);
    EXPECT_EQ(CurrentBounds(), Range(-300, 200));
    ExpectFrames(-300, 500);
}

TEST_F(AudioRingBufferTest, ManyStoresCycleThroughEverySlot)
{
    // 37 does not divide 1024, so the stores meet the end of the channel buffers at different
    // offsets. The 3700 frames go round the ring more than three times.
    for (SInt64 t = 0; t < 100 * 37; t += 37)
        ASSERT_EQ(StoreFrames(t, 37), kAudioRingBufferOK);
    EXPECT_EQ(CurrentBounds(), Range(3700 - 1024, 3700));
    ExpectFrames(3700 - 1024, 1024);
}

TEST_F(AudioRingBufferTest, ChecksRangesAgainstTheBounds)
{
    // Set by hand with nothing stored, so the table tests the range checks alone.
    mRing.SetTimeBounds(50, 150);
    struct Case {
        SInt64 start, end;
        SInt32 expected;
    };
    // As ends are exclusive, 0 to 50 only touches the bounds and lies wholly before them, and 150
    // to 160 lies wholly after. An empty range inside the bounds is fine.
    const Case cases[] = {
        {50, 150, kAudioRingBufferOK},          {60, 60, kAudioRingBufferOK},
        {0, 100, kAudioRingBufferStartsBefore}, {0, 40, kAudioRingBufferWhollyBefore},
        {0, 50, kAudioRingBufferWhollyBefore},  {100, 200, kAudioRingBufferEndsAfter},
        {200, 300, kAudioRingBufferWhollyAfter}, {150, 160, kAudioRingBufferWhollyAfter},
        {0, 200, kAudioRingBufferSpansBounds},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mRing.CheckTimeBounds(c.start, c.end), c.expected) << c.start << ".." << c.end;
        // Fetch answers the same and copies nothing outside the bounds.
        const UInt32 frames = static_cast<UInt32>(c.end - c.start);
        FrameList out(2, frames);
        // Known values go in first, so a fetch that refuses the range but still writes to the
        // first frame is noticed below.
        out.Fill(0);
        EXPECT_EQ(mRing.Fetch(&out.List(), frames, c.start), c.expected) << c.start << ".." << c.end;
        if (c.expected != kAudioRingBufferOK && frames != 0) {
            EXPECT_EQ(out.Channel(1)[0], FrameValue(1, 0));
        }
    }

    mRing.ClearTimeBounds();
    EXPECT_EQ(CurrentBounds(), Range(0, 0));
}

TEST_F(AudioRingBufferTest, RefusesShortLists)
{
    ASSERT_EQ(StoreFrames(0, 100), kAudioRingBufferOK);

    FrameList oneBuffer(1, 100);
    FrameList twoBuffers(2, 100);
    FrameList small(2, 100);
    // 396 bytes hold 99 frames of 4 bytes, one short of the 100 asked for.
    small.List().mBuffers[1].mDataByteSize = 396;
    FrameList noData(2, 100);
    noData.List().mBuffers[1].mData = nullptr;
    struct Case {
        const char* name;
        AudioBufferListRecord* list;
        UInt32 frames;
    };
    const Case cases[] = {
        {"null list", nullptr, 100},
        {"fewer buffers than channels", &oneBuffer.List(), 100},
        {"buffer too small", &small.List(), 100},
        {"buffer without data", &noData.List(), 100},
        {"more frames than the buffers hold", &twoBuffers.List(), 101},
    };
    for (const Case& c : cases) {
        // The store would continue right at the current end of 100. If one were accepted by
        // mistake, the bounds checked after the loop would have moved.
        EXPECT_EQ(mRing.Store(c.list, c.frames, 100), kTvxParamErr) << c.name;
        EXPECT_EQ(mRing.Fetch(c.list, c.frames, 0), kTvxParamErr) << c.name;
    }
    EXPECT_EQ(CurrentBounds(), Range(0, 100));
    ExpectFrames(0, 100);

    // Sample times so large that their sums could overflow are refused.
    EXPECT_EQ(mRing.Store(&twoBuffers.Fill(0).List(), 10, INT64_MAX - 5), kTvxParamErr);
    // The end would lie 5 past the largest SInt64, and signed overflow is undefined in C++.
    EXPECT_EQ(mRing.Fetch(&twoBuffers.List(), 10, INT64_MAX - 5), kTvxParamErr);
}

TEST(AudioRingBuffer, UnallocatedAndDeallocated)
{
    AudioRingBuffer ring;
    FrameList list(2, 10);
    // With no capacity, 10 frames are already too many. The fetch then finds empty bounds and
    // counts as wholly after them.
    EXPECT_EQ(ring.Store(&list.Fill(0).List(), 10, 0), kAudioRingBufferSpansBounds);
    EXPECT_EQ(ring.Fetch(&list.List(), 10, 0), kAudioRingBufferWhollyAfter);

    ring.Allocate(2, 4, 64);
    // Set to a nonzero rate so that the reset made by Deallocate can be seen.
    ring.mSourceFormat.mSampleRate = 44100;
    ASSERT_EQ(ring.Store(&list.List(), 10, 0), kAudioRingBufferOK);
    ring.Deallocate();
    EXPECT_EQ(ring.NumberChannels(), 0u);
    EXPECT_EQ(ring.CapacityFrames(), 0u);
    EXPECT_EQ(ring.mSourceFormat.mSampleRate, 0.0);
    // Bounds left from before describe no storage: nothing is copied.
    EXPECT_EQ(ring.Fetch(&list.List(), 10, 0), kAudioRingBufferSpansBounds);

    // Allocating again starts empty and zeroed.
    ring.Allocate(1, 8, 16);
    EXPECT_EQ(ring.CapacityBytes(), 128u);
    // Opens the bounds without a store, so that the fetch reads memory nobody has written since
    // the allocation.
    ring.SetTimeBounds(0, 16);
    // A ring frame is 8 bytes here, two of the list's values. Fetching 8 frames fills 64 bytes,
    // half of the list, and the byte size is cut down to match.
    FrameList out(1, 32);
    ASSERT_EQ(ring.Fetch(&out.List(), 8, 0), kAudioRingBufferOK);
    EXPECT_EQ(out.List().mBuffers[0].mDataByteSize, 64u);
    EXPECT_EQ(out.Channel(0), std::vector<UInt32>(32, 0));
}
