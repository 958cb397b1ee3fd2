// Audio queue benchmarks.
//
// PCMQueues/N: one 480-frame cycle at 48 kHz of the mix engine pulling N
// stereo 48 kHz int16 queues (their buffers, the channel strips, the
// mixer); queues_per_core is N x the 10 ms a cycle lasts / the time it
// took, the number of such queues one core keeps up with.
//
// Mp3OfflineRender: a 60 s 44.1 kHz stereo MP3 enqueued as its packets and
// rendered offline to 48 kHz float through the exported functions (decode,
// rate conversion, mix), beside libavcodec's mp3float decoding the same
// packets with libswresample converting to 48 kHz.
#include "AQME/AQMixEngine.h"
#include "AudioQueue/AudioQueueObject.h"
#include "BenchMp3Stream.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/AudioFileStream.h>
#include <Tonivex/AudioQueue.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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

constexpr UInt32 kCycle = 480;

AudioStreamBasicDescription Int16Stereo(Float64 rate)
{
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0};
}

void PCMQueues(benchmark::State& state)
{
    const int count = int(state.range(0));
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
    std::vector<UInt8> header(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    list->mNumberBuffers = 2;
    Float64 t = 0;
    for (auto _ : state) {
        for (UInt32 c = 0; c < 2; ++c)
            list->mBuffers[c] = AudioBuffer{1, kCycle * 4, out.data() + c * kCycle};
        engine.GetOfflineIO()->Render(kCycle, t, list);
        t += kCycle;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["queues_per_core"] = benchmark::Counter(
        double(count) * 0.010 * double(state.iterations()), benchmark::Counter::kIsRate);
    for (auto& q : queues) {
        engine.RemoveRunningClient(q.get(), false);
        engine.RemoveIOClient(q.get());
    }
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
    const UInt64 total = UInt64(kSeconds * 48000);
    for (auto _ : state) {
        AudioQueueRef queue = nullptr;
        auto callback = [](void*, AudioQueueRef, AudioQueueBufferRef) {};
        if (AudioQueueNewOutput(&s.mFormat, callback, nullptr, nullptr, nullptr, 0, &queue) != 0 ||
            AudioQueueSetOfflineRenderFormat(queue, &out, nullptr) != 0) {
            state.SkipWithError("queue");
            return;
        }
        queuebench::EnqueuePackets(queue, s);
        AudioQueueStart(queue, nullptr);
        AudioQueueBufferRef target = nullptr;
        AudioQueueAllocateBuffer(queue, renderFrames * 8, &target);
        AudioTimeStamp t{};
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
    std::vector<UInt8> padded(AV_INPUT_BUFFER_PADDING_SIZE + 4096);
    std::vector<float> out(2 * 8192);
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(decoder);
        avcodec_open2(ctx, decoder, nullptr);
        SwrContext* swr = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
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

BENCHMARK_MAIN();
