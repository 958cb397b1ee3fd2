// The cost of one offline queue lifecycle after many earlier ones.
//
// OfflineLifecycle/N: one lifecycle of an offline stereo 48 kHz float queue
// through the exported functions (made, its offline format set, three
// 8 KB buffers allocated and enqueued, a render target allocated, started,
// four 512-frame renders, disposed with immediate = true), timed over 1000
// lifecycles that follow N earlier ones. The runs follow each other in one
// process well within a minute, so the server still keeps the records of
// every earlier queue (a disposed queue's record stays for 60 s): the
// earlier lifecycles are all there when the timed ones run.
#include "BenchPcmFormat.h"

#include <Tonivex/AudioQueue.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

long gLifecycles = 0;

void Refill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

bool OfflineLifecycle()
{
    ++gLifecycles;
    const AudioStreamBasicDescription f = BenchPcmFormat(48000, 2, 32, true);
    AudioQueueRef q = nullptr;
    if (AudioQueueNewOutput(&f, Refill, nullptr, nullptr, nullptr, 0, &q) != 0)
        return false;
    bool ok = AudioQueueSetOfflineRenderFormat(q, &f, nullptr) == 0;
    for (int k = 0; k < 3 && ok; ++k) {
        AudioQueueBufferRef b = nullptr;
        ok = AudioQueueAllocateBuffer(q, 8192, &b) == 0;
        if (ok) {
            std::memset(b->mAudioData, 0, 8192);
            b->mAudioDataByteSize = 8192;
            ok = AudioQueueEnqueueBuffer(q, b, 0, nullptr) == 0;
        }
    }
    AudioQueueBufferRef target = nullptr;
    ok = ok && AudioQueueAllocateBuffer(q, 512 * 8, &target) == 0 && AudioQueueStart(q, nullptr) == 0;
    for (int k = 0; k < 4 && ok; ++k) {
        AudioTimeStamp t;
        std::memset(&t, 0, sizeof t);
        t.mSampleTime = 512.0 * k;
        t.mFlags = kAudioTimeStampSampleTimeValid;
        ok = AudioQueueOfflineRender(q, &t, target, 512) == 0;
    }
    return AudioQueueDispose(q, true) == 0 && ok;
}

void BM_OfflineLifecycle(benchmark::State& state)
{
    const long earlier = long(state.range(0));
    while (gLifecycles < earlier)
        if (!OfflineLifecycle()) {
            state.SkipWithError("an earlier lifecycle failed");
            return;
        }
    state.counters["earlier"] = double(gLifecycles);
    for (auto _ : state)
        if (!OfflineLifecycle()) {
            state.SkipWithError("a lifecycle failed");
            return;
        }
}
BENCHMARK(BM_OfflineLifecycle)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(40000)
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
