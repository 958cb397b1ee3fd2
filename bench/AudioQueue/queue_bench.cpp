// Audio queue benchmarks.
//
// PCMQueues/N: one 480-frame cycle at 48 kHz of the mix engine pulling N
// stereo 48 kHz int16 queues (their buffers, the channel strips, the
// mixer); queues_per_core is N x the 10 ms a cycle lasts / the time it
// took, the number of such queues one core keeps up with.
//
// FreeRunningDevice/N: N stereo 48 kHz int16 queues playing through the
// exported functions on the simulated default endpoint, its clock running
// freely in real time with the audio going nowhere (as a program plays
// when no sound card opens). Over 2 s of playback: the process's CPU time
// per 10 ms period (every thread: the device's render thread, the queues'
// converter thread, the callbacks' run loop) and the render thread's
// alone; queues_per_core is N x 10 ms / the CPU per period. Each queue
// plays its own constant; once all play, the endpoint must receive their
// exact sum (mix_exact 1).
//
// Mp3OfflineRender: a 60 s 44.1 kHz stereo MP3 enqueued as its packets and
// rendered offline to 48 kHz float through the exported functions (decode,
// rate conversion, mix), beside libavcodec's mp3float decoding the same
// packets with libswresample converting to 48 kHz.
#include "AQME/AQMixEngine.h"
#include "AudioQueue/AudioQueueObject.h"
#include "BenchMp3Stream.h"

#include <AudioDevice/AudioDeviceSim.h>
#include <Pellan/Pellan.h>

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>
#include <Tonivex/AudioQueue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef TVX_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

// The 0.010 in the counter of PCMQueues is this length at 48 kHz (480 / 48000), so the two must
// change together.
constexpr UInt32 kCycle = 480;

AudioStreamBasicDescription Int16Stereo(Float64 rate)
{
    // Interleaved stereo: 2 channels of 2 bytes make 4 bytes a frame.
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0};
}

void PCMQueues(benchmark::State& state)
{
    const int count = int(state.range(0));
    // The engine is declared before the queues, so the queues are destroyed first; that is why
    // they are removed from it by hand at the end.
    AQMixEngine_Offline engine(MEDeviceStreamClient::FloatFormat(48000, 2), OvAudioChannelLayout());
    if (engine.InitPhase2() != 0) {
        state.SkipWithError("engine");
        return;
    }
    std::vector<std::unique_ptr<AudioQueueObject>> queues;
    for (int i = 0; i < count; ++i) {
        queues.push_back(std::make_unique<AudioQueueObject>(Int16Stereo(48000), 0));
        AudioQueueObject& q = *queues.back();
        AQBuffer* b = q.AllocateBuffer(48000 * 4, nullptr, nullptr, 0);
        auto* s = static_cast<SInt16*>(b->mAudioData);
        // The arithmetic is unsigned, so remainders under 1000 wrap when 1000 is taken off, and
        // the cast to 16 bits turns them into negative samples: n = 0 in queue 0 gives -1000. The
        // range is -1000 to 999, and each queue is shifted by 101 from the one before.
        for (UInt32 n = 0; n < 48000 * 2; ++n)
            s[n] = SInt16((n * 37 + UInt32(i) * 101) % 2000 - 1000);
        b->mAudioDataByteSize = 48000 * 4;
        // One second enqueued many times over: enough for any run.
        for (int k = 0; k < 400; ++k)
            q.EnqueueBuffer(b, 0, nullptr, 0, 0);
        engine.AddIOClient(&q);
        engine.AddRunningClient(&q, false);
    }
    std::vector<Float32> out(2 * kCycle);
    // AudioBufferList declares room for one buffer only; the second channel's entry needs the
    // extra AudioBuffer behind it.
    std::vector<UInt8> header(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    list->mNumberBuffers = 2;
    Float64 t = 0;
    for (auto _ : state) {
        // The output is not interleaved: the left channel fills out[0] to out[479], the right
        // out[480] to out[959]. The entries are written afresh for each cycle, 1920 bytes apiece.
        for (UInt32 c = 0; c < 2; ++c)
            list->mBuffers[c] = AudioBuffer{1, kCycle * 4, out.data() + c * kCycle};
        engine.GetOfflineIO()->Render(kCycle, t, list);
        // Time is in sample frames and moves on by exactly one cycle, so that successive renders
        // are contiguous.
        t += kCycle;
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counter divides by the elapsed time: 64 queues and 10000 cycles in 2 s give 64 *
    // 0.010 * 10000 / 2 = 3200.
    state.counters["queues_per_core"] = benchmark::Counter(
        double(count) * 0.010 * double(state.iterations()), benchmark::Counter::kIsRate);
    // The engine was handed plain pointers, so each queue must leave it before its unique_ptr
    // frees it; the removals undo the additions in reverse order.
    for (auto& q : queues) {
        engine.RemoveRunningClient(q.get(), false);
        engine.RemoveIOClient(q.get());
    }
}

// ---- the free-running device ----

// A thread running a run loop for the queues' callbacks.
class CallbackRunLoop {
public:
    // Returns only after the new thread has handed over its run loop through the promise, so
    // Loop() is usable as soon as the object exists.
    CallbackRunLoop()
    {
        std::promise<PlRunLoopRef> published;
        std::future<PlRunLoopRef> future = published.get_future();
        mThread = std::thread([this, &published] {
            PlRunLoopSourceContext context{};
            context.perform = [](void*) {};
            // Its perform function is empty and nothing here signals it; it is there so that the
            // mode has a source before any queue attaches to the loop.
            PlRunLoopSourceRef keepAlive = PlRunLoopSourceCreate(nullptr, 0, &context);
            PlRunLoopAddSource(PlRunLoopGetCurrent(), keepAlive, kPlRunLoopDefaultMode);
            published.set_value(PlRunLoopGetCurrent());
            // Runs in slices of 50 ms so that the stop flag is looked at again even if no wake-up
            // arrives.
            while (!mStop.load())
                PlRunLoopRunInMode(kPlRunLoopDefaultMode, 0.05, false);
            PlRunLoopSourceInvalidate(keepAlive);
            PlRelease(keepAlive);
        });
        mLoop = future.get();
    }
    ~CallbackRunLoop()
    {
        // The flag is set before the wake-up, so a loop that wakes finds it set and leaves. The
        // join then ensures that the thread no longer uses this object's members.
        mStop.store(true);
        PlRunLoopWakeUp(mLoop);
        mThread.join();
    }
    PlRunLoopRef Loop() const { return mLoop; }

private:
    // Written by the destructor and read by the thread, hence atomic.
    std::atomic<bool> mStop{false};
    std::thread mThread;
    // Belongs to the thread and is not retained here, so it is to be used only while this object
    // lives.
    PlRunLoopRef mLoop = nullptr;
};

// CPU time of the whole process, and of the threads whose name starts with
// `prefix`, in microseconds.
double ProcessCpuMicros()
{
    // User and system time are added, for all threads of the process together.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double ThreadsCpuMicros(const std::string& prefix)
{
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        // Linux keeps at most 15 characters of a thread name, so a longer prefix could not match;
        // "OvWASAPIEngine" has 14. A thread that ends between the listing and this read is
        // skipped.
        std::string name;
        if (!std::getline(comm, name) || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::ifstream schedstat(dir + "/schedstat");
        double nanos = 0;
        // The first number in schedstat is the time spent on the CPU, in nanoseconds.
        if (schedstat >> nanos)
            total += nanos / 1000.0;
    }
    closedir(tasks);
    return total;
}

void FreeRunningDevice(benchmark::State& state)
{
    const int count = int(state.range(0));
    if (!SimReset()) {
        state.SkipWithError("device busy");
        return;
    }
    // The clock mode belongs to the simulated device, not to this run, so the lock-step mode is
    // put back at the end on both the failed and the successful path.
    SimSetClockMode(SimClockMode::FreeRunPaced);
    // Must outlive the queues, whose callbacks run on its loop; they are disposed of below before
    // it goes out of scope.
    CallbackRunLoop callbacks;
    // 100 ms a buffer, so the three buffers of a queue hold 300 ms of audio.
    constexpr UInt32 kBufferFrames = 4800;
    std::vector<AudioQueueRef> queues;
    Float64 expectedLeft = 0, expectedRight = 0;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const AudioStreamBasicDescription format = Int16Stereo(48000);
        AudioQueueRef q = nullptr;
        ok = AudioQueueNewOutput(&format,
                                 [](void*, AudioQueueRef queue, AudioQueueBufferRef b) {
                                     // The same buffer goes back with its samples untouched, so
                                     // the queue plays its constant for as long as it runs.
                                     AudioQueueEnqueueBuffer(queue, b, 0, nullptr);
                                 },
                                 nullptr, callbacks.Loop(), nullptr, 0, &q) == 0;
        if (!ok)
            break;
        // Recorded before the rest of the setup, so that the cleanup also reaches a queue whose
        // buffers or start fail.
        queues.push_back(q);
        // Left runs through 1 to 7 and right through -1 to -5. The sums are small whole multiples
        // of 1/32768, which Float32 holds exactly: 64 queues give 253 and -190 of them. This is
        // what allows the check below to compare without a tolerance.
        const SInt16 left = SInt16(1 + i % 7), right = SInt16(-(1 + i % 5));
        expectedLeft += left / 32768.0;
        expectedRight += right / 32768.0;
        for (int k = 0; k < 3 && ok; ++k) {
            AudioQueueBufferRef b = nullptr;
            ok = AudioQueueAllocateBuffer(q, kBufferFrames * 4, &b) == 0;
            if (!ok)
                break;
            auto* samples = static_cast<SInt16*>(b->mAudioData);
            for (UInt32 n = 0; n < kBufferFrames; ++n) {
                samples[2 * n] = left;
                samples[2 * n + 1] = right;
            }
            b->mAudioDataByteSize = kBufferFrames * 4;
            ok = AudioQueueEnqueueBuffer(q, b, 0, nullptr) == 0;
        }
        ok = ok && AudioQueueStart(q, nullptr) == 0;
    }
    if (!ok) {
        state.SkipWithError("queue setup");
    } else {
        // Settle, then measure over 2 s of playback.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (auto _ : state) {
            const double cpu0 = ProcessCpuMicros(), render0 = ThreadsCpuMicros("OvWASAPIEngine");
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Derived from the measured time, as a sleep may last longer than asked. 2 s make 200
            // periods, so 100000 us of CPU time come to 500 us per period.
            const double periods = wall / 0.010;
            const double cpu = (ProcessCpuMicros() - cpu0) / periods;
            const double render = (ThreadsCpuMicros("OvWASAPIEngine") - render0) / periods;
            state.SetIterationTime(wall);
            state.counters["cpu_us_per_period"] = cpu;
            state.counters["render_us_per_period"] = render;
            // 10000 is the period in microseconds: 64 queues at 500 us per period give 64 * 10000
            // / 500 = 1280.
            state.counters["queues_per_core"] = cpu > 0 ? double(count) * 10000.0 / cpu : 0;
        }
        // The last 100 ms that reached the endpoint: every frame the exact
        // sum of the queues' constants.
        const SimCapture capture = SimGetCapture(0);
        const auto* frames = reinterpret_cast<const Float32*>(capture.bytes.data());
        const size_t count2 = capture.bytes.size() / 4;
        // 9600 values are 4800 stereo frames, or 100 ms. A shorter capture counts as not exact.
        bool exact = count2 >= 9600;
        for (size_t n = count2 >= 9600 ? count2 - 9600 : 0; exact && n + 1 < count2; n += 2)
            exact = frames[n] == Float32(expectedLeft) && frames[n + 1] == Float32(expectedRight);
        state.counters["mix_exact"] = exact ? 1 : 0;
        state.counters["underruns"] = double(capture.underruns);
    }
    for (AudioQueueRef q : queues)
        AudioQueueDispose(q, true);
    SimSetClockMode(SimClockMode::LockStep);
}

// ---- the MP3 stream ----

constexpr double kSeconds = 60;

using queuebench::Packets;

const Packets& Stream()
{
    static const Packets p = queuebench::MakeMp3Stream(int(kSeconds));
    return p;
}

void Mp3OfflineRender(benchmark::State& state)
{
    const Packets& s = Stream();
    if (s.mPackets.empty()) {
        state.SkipWithError("ffmpeg with libmp3lame is needed to make the stream");
        return;
    }
    const AudioStreamBasicDescription out{48000, kAudioFormatLinearPCM,
                                          kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
    const UInt32 renderFrames = 4096;
    // 2880000 frames in steps of 4096 take 704 renders; the last one runs past the end of the
    // stream.
    const UInt64 total = UInt64(kSeconds * 48000);
    for (auto _ : state) {
        AudioQueueRef queue = nullptr;
        auto callback = [](void*, AudioQueueRef, AudioQueueBufferRef) {};
        // The offline format is set before any packet is enqueued and before the start.
        if (AudioQueueNewOutput(&s.mFormat, callback, nullptr, nullptr, nullptr, 0, &queue) != 0 ||
            AudioQueueSetOfflineRenderFormat(queue, &out, nullptr) != 0) {
            state.SkipWithError("queue");
            return;
        }
        queuebench::EnqueuePackets(queue, s);
        AudioQueueStart(queue, nullptr);
        AudioQueueBufferRef target = nullptr;
        // The target comes from the queue itself, so disposing of the queue frees it as well.
        AudioQueueAllocateBuffer(queue, renderFrames * 8, &target);
        AudioTimeStamp t{};
        // Only the sample time is declared valid; it advances by the frames asked for, so each
        // render continues where the last ended.
        t.mFlags = kAudioTimeStampSampleTimeValid;
        for (UInt64 done = 0; done < total; done += renderFrames) {
            AudioQueueOfflineRender(queue, &t, target, renderFrames);
            t.mSampleTime += renderFrames;
            benchmark::DoNotOptimize(target->mAudioData);
        }
        AudioQueueDispose(queue, true);
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

#ifdef TVX_HAVE_LIBAV
void Mp3LibavcodecSwresample(benchmark::State& state)
{
    const Packets& s = Stream();
    const AVCodec* decoder = avcodec_find_decoder_by_name("mp3float");
    if (s.mPackets.empty() || decoder == nullptr) {
        state.SkipWithError("stream or mp3float missing");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The spare bytes are there because libavcodec may read past the end of a packet.
    std::vector<UInt8> padded(AV_INPUT_BUFFER_PADDING_SIZE + 4096);
    std::vector<float> out(2 * 8192);
    for (auto _ : state) {
        // The decoder and resampler are made anew in each pass, as Mp3OfflineRender makes a new
        // queue, so no state carries over and the setup is timed on both sides.
        AVCodecContext* ctx = avcodec_alloc_context3(decoder);
        avcodec_open2(ctx, decoder, nullptr);
        SwrContext* swr = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // The output side is given first, then the input: interleaved float at 48 kHz from planar
        // float at 44.1 kHz.
        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &stereo, AV_SAMPLE_FMT_FLTP, 44100, 0, nullptr);
        swr_init(swr);
        for (const AudioStreamPacketDescription& d : s.mPackets) {
            if (padded.size() < d.mDataByteSize + AV_INPUT_BUFFER_PADDING_SIZE)
                padded.resize(d.mDataByteSize + AV_INPUT_BUFFER_PADDING_SIZE);
            std::memcpy(padded.data(), s.mBytes.data() + d.mStartOffset, d.mDataByteSize);
            packet->data = padded.data();
            packet->size = int(d.mDataByteSize);
            avcodec_send_packet(ctx, packet);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // Interleaved output has a single plane, so one pointer is enough. An MP3 frame of
                // 1152 samples becomes about 1254 at 48 kHz, well within the 8192 frames of room.
                uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
                swr_convert(swr, &dst, 8192, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                benchmark::DoNotOptimize(out.data());
            }
        }
        swr_free(&swr);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Mp3LibavcodecSwresample)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
#endif

} // namespace

BENCHMARK(PCMQueues)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Mp3OfflineRender)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// A single iteration, since its body already measures 2 s of playback; the manual time is the wall
// time set in the loop, which leaves out the settling.
BENCHMARK(FreeRunningDevice)->Arg(64)->Arg(256)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
