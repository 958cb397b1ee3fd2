// The offline-mixer fuzz entry in the normal suite: a mixer of three queues
// fed, started and rendered by a hand-made sequence, then that seed under
// stacked mutations and random sequences (the sanitizer builds turn any
// overrun, leak or undefined behaviour into a failure).
#include "FuzzCorpus.h"
#include "OfflineMixerFuzz.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace fuzztest;

TEST(OfflineMixerFuzz, MixersOfSeveralQueuesSurviveAnyCallSequence)
{
    // Mixer: mono float 44.1 kHz, three queues (shape bits 5-6: one more
    // than two); queues: mono 16-bit 44.1 kHz, stereo 16-bit 48 kHz, stereo
    // float 22.05 kHz.
    Bytes seed = {0x2A, 0x0A, 0x0D, 0x17};
    for (uint8_t k = 0; k < 3; ++k) {
        // 200 * 16 bytes to each of its three buffers, then a start.
        for (uint8_t b = 0; b < 3; ++b) {
            seed.insert(seed.end(), {0, k, b, 199, 200});
            seed.resize(seed.size() + 200 * 16, uint8_t(17 * k + b));
        }
        seed.insert(seed.end(), {3, k});
    }
    // A render of 512 packets, a volume of 0.5 on queue 1, queue 2 out of
    // the mixer, queue 0 paused, a render, the mixer reset to 0, queue 2
    // made again and connected and started, a render, the cursor read.
    const Bytes calls = {9, 0, 0, 0, 0, 2, 0,    2, 1, 1, 0x3F, 0, 0, 0, 0x87, 2, 4, 0, 9, 0, 0, 0, 0, 2, 0,
                         10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 2, 0x09, 3, 2, 9, 0, 0, 0, 0, 2, 0,
                         11, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    seed.insert(seed.end(), calls.begin(), calls.end());
    EXPECT_GT(FuzzOfflineMixer(seed.data(), seed.size()), 20);
    Random r{9202};
    RunStackedMutations({seed}, r, 60, [](Bytes& b, Random& rr) { MutateAfterControlByte(b, rr); },
                        [](const Bytes& b) { return FuzzOfflineMixer(b.data(), b.size()); });
    for (int run = 0; run < 60; ++run) {
        Bytes b(1 + r.Below(500));
        for (auto& v : b)
            v = uint8_t(r.Next());
        FuzzOfflineMixer(b.data(), b.size());
    }
}

// Inputs the runs found, kept in the corpus (a mixer reset to a sample time
// before zero made the render's host time from a negative offset converted
// to an unsigned integer; a reset to the largest sample time overflowed the
// render's end; a queue's play rate of 3e33 made the frames its render
// needs beyond 64 bits), and the same through the API directly: a render
// after a reset to any sample time, or of a started queue at any play rate,
// answers 0 within the packets asked.
TEST(OfflineMixerFuzz, FindingsStayMended)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("offline_mixer");
    ASSERT_FALSE(corpus.empty());
    for (const CorpusFile& file : corpus)
        FuzzOfflineMixer(file.bytes.data(), file.bytes.size());

    AudioStreamBasicDescription format{48000, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
    for (SInt64 at : {SInt64(-1), SInt64(-48000) * 3600, INT64_MIN, INT64_MAX, SInt64(1) << 62}) {
        AQOfflineMixerRef mixer = nullptr;
        ASSERT_EQ(0, AQOfflineMixerNew(&format, nullptr, 0, &mixer));
        ASSERT_EQ(0, AQOfflineMixerReset(mixer, at));
        std::vector<Float32> out(512 * 2);
        AudioBufferList list{1, {{2, UInt32(out.size() * 4), out.data()}}};
        UInt32 produced = 0;
        Boolean end = 0;
        EXPECT_EQ(0, AQOfflineMixerRender(mixer, 512, &produced, &list, nullptr, &end)) << at;
        EXPECT_LE(produced, 512u) << at;
        EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
    }

    const AudioStreamBasicDescription client{8000, kAudioFormatLinearPCM,
                                             kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 2, 1, 2, 1,
                                             16, 0};
    for (Float32 rate : {3.12607e33f, 1e-30f, 64.0f, 3.4e38f}) {
        AQOfflineMixerRef mixer = nullptr;
        ASSERT_EQ(0, AQOfflineMixerNew(&format, nullptr, 0, &mixer));
        AudioQueueRef queue = nullptr;
        ASSERT_EQ(0, AudioQueueNewOutput(&client, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                         nullptr, 0, &queue));
        ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, queue));
        AudioQueueBufferRef buffer = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4096, &buffer));
        buffer->mAudioDataByteSize = 4096;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr));
        AudioQueueSetParameter(queue, kAudioQueueParam_PlayRate, rate);
        ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
        std::vector<Float32> out(512 * 2);
        AudioBufferList list{1, {{2, UInt32(out.size() * 4), out.data()}}};
        UInt32 produced = 0;
        Boolean end = 0;
        EXPECT_EQ(0, AQOfflineMixerRender(mixer, 512, &produced, &list, nullptr, &end)) << rate;
        EXPECT_LE(produced, 512u) << rate;
        AudioQueueStop(queue, true);
        EXPECT_EQ(0, AudioQueueDispose(queue, true));
        EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
    }
}
