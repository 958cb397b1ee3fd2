// One storing and one fetching thread on one ring, and holders of one shared
// channel layout on several threads.
#include "Utility/AudioRingBuffer.h"
#include "Utility/OvAudioChannelLayout.h"

#include "Utility/RingBufferTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using ringtest::FrameList;
using ringtest::FrameValue;

// The writer stores blocks of random length while the reader fetches others and checks each value.
// The reader publishes its position after checking, and the writer waits on it. Either side sets
// failed to stop the other, which could otherwise wait forever.
TEST(AudioRingBufferThreads, WriterAndReaderAgreeOnEveryFrame)
{
    constexpr UInt32 kCapacity = 4096;
    constexpr SInt64 kTotal = 200000;
    AudioRingBuffer ring;
    ring.Allocate(2, 4, kCapacity);
    std::atomic<SInt64> readPosition{0};
    std::atomic<bool> failed{false};

    std::thread writer([&] {
        std::mt19937 random(7);
        SInt64 t = 0;
        while (t < kTotal && !failed) {
            // At most 300 frames. The wait below holds the block back until its end is no more
            // than 4096 - 512 = 3584 frames past the reader.
            const UInt32 n = 1 + random() % 300;
            // Stay far enough ahead of the reader that no frame it may be
            // copying is overwritten.
            while (t + n - readPosition.load(std::memory_order_acquire) > kCapacity - 512 && !failed)
                std::this_thread::yield();
            FrameList list(2, n);
            if (ring.Store(&list.Fill(t).List(), n, t) != kAudioRingBufferOK)
                failed = true;
            t += n;
        }
    });

    std::mt19937 random(8);
    SInt64 position = 0;
    // A fetch takes at most 200 frames, so stopping 300 short keeps the reader from waiting for
    // frames past the total that may never be stored.
    while (position < kTotal - 300 && !failed) {
        const UInt32 n = 1 + random() % 200;
        FrameList out(2, n);
        const SInt32 result = ring.Fetch(&out.List(), n, position);
        // These results are retried from the same position with a new length. A result saying that
        // the frames lie before the bounds is a failure, since they were overwritten before being
        // read.
        if (result == kAudioRingBufferEndsAfter || result == kAudioRingBufferWhollyAfter ||
            result == kAudioRingBufferInconsistent) {
            std::this_thread::yield(); // not stored yet
            continue;
        }
        bool good = result == kAudioRingBufferOK;
        for (UInt32 c = 0; c < 2 && good; ++c)
            for (UInt32 i = 0; i < n && good; ++i)
                good = out.Channel(c)[i] == FrameValue(c, position + i);
        if (!good) {
            ADD_FAILURE() << "result " << result << " for frames from " << position;
            failed = true;
            break;
        }
        position += n;
        readPosition.store(position, std::memory_order_release);
    }
    failed = failed || position < kTotal - 300;
    // Lets a waiting writer go: its block ends less than 300 frames past kTotal, well within the
    // limit. This must come before the join, which could otherwise block forever.
    readPosition.store(kTotal, std::memory_order_release);
    writer.join();
    EXPECT_FALSE(failed);
}

TEST(AudioRingBufferThreads, ReadersNeverSeeTornBounds)
{
    AudioRingBuffer ring;
    ring.Allocate(1, 4, 16);
    ring.SetTimeBounds(0, 1);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Each pair satisfies end = 2 * start + 1, and the starts only grow. A start of 5 with an
        // end of 13 would mix two updates, and a smaller start than last time would be a stale
        // read.
        for (SInt64 i = 1; i <= 300000; ++i)
            ring.SetTimeBounds(i, 2 * i + 1);
        done = true;
    });
    SInt64 last = 0;
    UInt64 consistent = 0;
    // One read more after the writer is done, so that a writer finishing
    // before the first read (a loaded machine) still leaves a read to check.
    for (bool finished = false; !finished;) {
        // Read before the bounds, so that the last pass runs after the final update and nothing
        // can disturb it.
        finished = done.load();
        SInt64 start, end;
        // Being overtaken by the writer is no error; such a read is simply not counted.
        if (ring.GetTimeBounds(start, end) != kAudioRingBufferOK)
            continue;
        if (end != 2 * start + 1 || start < last) {
            ADD_FAILURE() << "bounds " << start << ".." << end << " after start " << last;
            break;
        }
        last = start;
        ++consistent;
    }
    writer.join();
    EXPECT_GT(consistent, 0u);
}

TEST(OvAudioChannelLayoutThreads, HoldersShareOneLayout)
{
    OvAudioChannelLayout shared((101u << 16) | 2);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                // Each pass adds two holders and drops them again, while the other threads do the
                // same. If the holders were miscounted, the layout could be freed while shared
                // still refers to it.
                OvAudioChannelLayout copy(shared);
                OvAudioChannelLayout other;
                other = copy;
                EXPECT_EQ(other.Tag(), (101u << 16) | 2);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.Tag(), (101u << 16) | 2);
}
