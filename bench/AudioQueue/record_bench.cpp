// Recording benchmarks.
//
// RecordIO/N and RecordConverter/N: N queues recording a 48 kHz mono float
// capture into 44.1 kHz int16 from one simulated capture endpoint, one
// 480-frame device cycle (10 ms) per iteration. RecordIO times the device
// I/O thread's part (the input manager's dispatch, each queue's 48 to 44.1
// kHz input converter and its store into the input ring); RecordConverter
// times the converter thread's part (each queue's encoder from the ring
// into its buffers and their completion). The other part, and the client's
// (taking the filled buffers' callbacks and enqueueing the buffers again),
// run untimed.
//
// Swresample/N: libswresample converting N streams of the same 480-frame
// cycle from 48 kHz float to 44.1 kHz int16 in one swr_convert each.
#include "AQME/AQMixEngine.h"
#include "AudioQueue/AQCallbackRecords.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AudioQueueObject.h"
#include "AudioQueue/InputTestDevice.h" // tests/AudioQueue

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#ifdef TVX_HAVE_LIBAV
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

constexpr UInt32 kCycle = 480;
constexpr UInt32 kBufferFrames = 4410;

AudioStreamBasicDescription Int16Mono(Float64 rate)
{
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 2, 1, 2, 1, 16, 0};
}

// N recording queues on the capture endpoint, with their buffers enqueued
// again as they complete.
class Recording {
public:
    explicit Recording(int count)
    {
        SimRemoveCaptureEndpoints();
        inputtest::CurrentCapture() = SimAddCaptureEndpoint(u"tvx-bench-capture", inputtest::FloatWave(48000, 1));
        AQMEIOManager::SetIOUnitFactoryForTesting(inputtest::MakeCaptureIO);
        for (int i = 0; i < count; ++i) {
            auto q = std::make_unique<AudioQueueObject>(AudioQueueObject::InputQueueTag{}, Int16Mono(44100), 0);
            for (int b = 0; b < 3; ++b)
                q->EnqueueBuffer(q->AllocateBuffer(kBufferFrames * 2, nullptr, nullptr, 0), 0, nullptr, 0, 0);
            if (q->Start() != 0)
                return;
            // The bench runs the converter thread's part itself, timed.
            AQConverterManager::RemoveClient(q.get());
            mQueues.push_back(std::move(q));
        }
        mIO = inputtest::CurrentIO().load();
        mTone.resize(48000);
        for (size_t i = 0; i < mTone.size(); ++i)
            mTone[i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    }
    ~Recording()
    {
        mQueues.clear();
        AQMEIOManager::SetIOUnitFactoryForTesting(nullptr);
        inputtest::CurrentIO().store(nullptr);
        SimRemoveCaptureEndpoints();
    }
    bool Ready() const { return mIO != nullptr && !mQueues.empty(); }

    void Cycle()
    {
        if (SimCaptureInputPending(inputtest::CurrentCapture()) < kCycle * 4)
            SimWriteCaptureInput(inputtest::CurrentCapture(), mTone.data(), mTone.size() * 4);
        mIO->Cycle(kCycle);
    }
    void Convert()
    {
        for (auto& q : mQueues) {
            while (q->RunConverter()) {
            }
        }
    }
    // The client's part: the filled buffers' callbacks taken and the
    // buffers enqueued again (on the client's thread, not the converter's).
    void Recycle()
    {
        for (auto& q : mQueues)
            Reenqueue(*q);
    }

private:
    struct Reader : AQClientCallbackMessageReader {
        AudioQueueObject* mQueue = nullptr;
        void OutputBufferDone(UInt32) override {}
        void InputBufferFilled(UInt32 id, UInt32, const QueueTimeStamp&, UInt32,
                               const AudioStreamPacketDescription*) override
        {
            mQueue->EnqueueBuffer(mQueue->FindBuffer(id), 0, nullptr, 0, 0);
        }
        void PropertyChanged(UInt32) override {}
    };
    static void Reenqueue(AudioQueueObject& q)
    {
        const std::vector<UInt8> batch = q.TakePendingCallbacks();
        Reader reader;
        reader.mQueue = &q;
        reader.Read(batch.data(), batch.size());
    }

    std::vector<std::unique_ptr<AudioQueueObject>> mQueues;
    inputtest::CaptureIO* mIO = nullptr;
    std::vector<float> mTone;
};

// One device cycle per iteration; the I/O thread's part or the converter
// thread's part timed, the other run untimed.
void RecordPart(benchmark::State& state, bool timeIO)
{
    Recording r(int(state.range(0)));
    if (!r.Ready()) {
        state.SkipWithError("recording setup");
        return;
    }
    // Each part is timed by the wall clock around it (manual time): pausing
    // the benchmark's timers reads the thread's CPU clock twice per
    // iteration, which costs more than one queue's cycle.
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        r.Cycle();
        const Clock::time_point t1 = Clock::now();
        r.Convert();
        const Clock::time_point t2 = Clock::now();
        r.Recycle();
        state.SetIterationTime(std::chrono::duration<double>(timeIO ? t1 - t0 : t2 - t1).count());
    }
    state.counters["streams"] = double(state.range(0));
}

void RecordIO(benchmark::State& state) { RecordPart(state, true); }
void RecordConverter(benchmark::State& state) { RecordPart(state, false); }

#ifdef TVX_HAVE_LIBAV
void Swresample(benchmark::State& state)
{
    const int count = int(state.range(0));
    std::vector<SwrContext*> contexts(count, nullptr);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    for (SwrContext*& swr : contexts) {
        swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 44100, &mono, AV_SAMPLE_FMT_FLT, 48000, 0, nullptr);
        swr_init(swr);
    }
    std::vector<float> in(kCycle);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    std::vector<int16_t> out(1024);
    for (auto _ : state) {
        for (SwrContext* swr : contexts) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
            benchmark::DoNotOptimize(swr_convert(swr, &dst, 1024, &src, int(kCycle)));
        }
    }
    for (SwrContext*& swr : contexts)
        swr_free(&swr);
    state.counters["streams"] = double(count);
}
BENCHMARK(Swresample)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(RecordIO)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RecordConverter)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
