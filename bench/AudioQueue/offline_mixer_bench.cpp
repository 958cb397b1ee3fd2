// The offline mixer beside libavfilter.
//
// OfflineMixer16: 8 stereo 48 kHz int16 queues and 8 queues of a 44.1 kHz
// stereo MP3, 10 s each, connected to an offline mixer and pulled to
// 48 kHz float through the exported functions (decoding, rate conversion,
// mixing, output conversion).
//
// LibavAmix16: the same work with libavcodec's mp3float decoding the 8
// MP3 streams, aresample taking them to 48 kHz and amix (normalisation off)
// adding them to the 8 PCM streams.
//
// x_realtime is seconds of audio mixed per second of wall time; the
// realtime factor of docs/queue-bench.md is the peer's x_realtime over ours.
#include "BenchMp3Stream.h"

#include <Tonivex/AudioQueue.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#ifdef TVX_HAVE_AVFILTER
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}
#endif

namespace {

// Read by both benchmarks and by the stream maker, so a change alters their work alike; it also
// sets kPcmFrames, here 48000 * 10 = 480000 frames per queue.
constexpr int kSeconds = 10;
constexpr int kQueuesOfEach = 8;
constexpr UInt32 kPcmFrames = 48000 * kSeconds;

const queuebench::Packets& Mp3()
{
    // Built once, on the first call, and then shared by reference, so both benchmarks work on the
    // same packets and neither encodes again.
    static const queuebench::Packets p = queuebench::MakeMp3Stream(kSeconds);
    return p;
}

const std::vector<SInt16>& Pcm()
{
    // The seed is fixed, so the samples are the same in each run. They are made on the first call
    // and shared afterwards.
    static const std::vector<SInt16> samples = [] {
        std::vector<SInt16> x(size_t(kPcmFrames) * 2);
        UInt32 state = 12345;
        for (SInt16& s : x) {
            // The unsigned multiplication wraps on overflow, which is well defined. The upper 16
            // bits divided by 8 give 0 to 8191, a quarter of full scale at most: the first state
            // is 87628868, its upper half 1337, and the sample 167.
            state = state * 1664525u + 1013904223u;
            s = SInt16(SInt32(state >> 16) / 8);
        }
        return x;
    }();
    return samples;
}

void OfflineMixer16(benchmark::State& state)
{
    const queuebench::Packets& mp3 = Mp3();
    // An empty packet list is how a missing stream shows up here; the benchmark is then reported
    // as skipped with this message.
    if (mp3.mPackets.empty()) {
        state.SkipWithError("ffmpeg with libmp3lame is needed to make the stream");
        return;
    }
    // Interleaved stereo float: 2 channels of 4 bytes make the 8 bytes of a frame, and a PCM
    // packet is one frame.
    const AudioStreamBasicDescription out{48000, kAudioFormatLinearPCM,
                                          kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
    const AudioStreamBasicDescription pcm{48000, kAudioFormatLinearPCM,
                                          kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16,
                                          0};
    // Nothing has to be refilled, because each queue gets all its audio before it starts.
    auto callback = [](void*, AudioQueueRef, AudioQueueBufferRef) {};
    std::vector<float> target(4096 * 2);
    UInt64 mixed = 0;
    for (auto _ : state) {
        // Building the mixer and queues and disposing of them is inside the timed loop;
        // LibavAmix16 likewise builds its graph and decoders in its loop.
        AQOfflineMixerRef mixer = nullptr;
        if (AQOfflineMixerNew(&out, nullptr, 0, &mixer) != 0) {
            state.SkipWithError("mixer");
            return;
        }
        std::vector<AudioQueueRef> queues;
        for (int k = 0; k < 2 * kQueuesOfEach; ++k) {
            // Indices 0 to 7 are the PCM queues and 8 to 15 the MP3 queues, the same split as the
            // inputs of LibavAmix16.
            const bool isMp3 = k >= kQueuesOfEach;
            AudioQueueRef q = nullptr;
            AudioQueueNewOutput(isMp3 ? &mp3.mFormat : &pcm, callback, nullptr, nullptr, nullptr, 0, &q);
            AQOfflineMixerConnectAudioQueue(mixer, q);
            if (isMp3) {
                queuebench::EnqueuePackets(q, mp3);
            } else {
                AudioQueueBufferRef b = nullptr;
                // The whole stream goes into one buffer: 480000 frames of 4 bytes, 1920000 bytes.
                AudioQueueAllocateBuffer(q, kPcmFrames * 4, &b);
                std::memcpy(b->mAudioData, Pcm().data(), size_t(kPcmFrames) * 4);
                b->mAudioDataByteSize = kPcmFrames * 4;
                AudioQueueEnqueueBuffer(q, b, 0, nullptr);
            }
            AudioQueueStart(q, nullptr);
            // A stop that is not immediate lets the enqueued audio play out first. The render loop
            // below leaves only on an error or the end flag, so the queues must be told that no
            // more audio follows.
            AudioQueueStop(q, false);
            queues.push_back(q);
        }
        for (;;) {
            // One interleaved buffer of two channels, set up again before each call so that the
            // full 4096 * 8 = 32768 bytes are offered each time.
            AudioBufferList list{1, {{2, UInt32(target.size() * 4), target.data()}}};
            UInt32 produced = 0;
            Boolean end = 0;
            const OSStatus status = AQOfflineMixerRender(mixer, 4096, &produced, &list, nullptr, &end);
            // Added before the exit test, so that frames delivered together with the end flag
            // still count.
            mixed += produced;
            if (status != 0 || end)
                break;
            benchmark::DoNotOptimize(target.data());
        }
        // The queues are disposed of while the mixer they are connected to still exists.
        for (AudioQueueRef q : queues)
            AudioQueueDispose(q, true);
        AQOfflineMixerDispose(mixer);
    }
    // Seconds of output per pass: the length of the longest stream.
    state.counters["seconds_out"] = double(mixed) / 48000.0 / double(state.iterations());
    // Uses the nominal 10 s, not the measured seconds_out. The rate counter divides by the elapsed
    // time: 100 passes in 2 s give 10 * 100 / 2 = 500.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

#ifdef TVX_HAVE_AVFILTER
void LibavAmix16(benchmark::State& state)
{
    const queuebench::Packets& mp3 = Mp3();
    const AVCodec* decoder = avcodec_find_decoder_by_name("mp3float");
    if (mp3.mPackets.empty() || decoder == nullptr) {
        state.SkipWithError("stream or mp3float missing");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    const int inputs = 2 * kQueuesOfEach;
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    AVFrame* output = av_frame_alloc();
    // libavcodec may read past the end of a packet, so its input needs this many spare bytes
    // behind the data.
    std::vector<UInt8> padded(AV_INPUT_BUFFER_PADDING_SIZE + 8192);
    const std::vector<SInt16>& pcm = Pcm();
    for (auto _ : state) {
        AVFilterGraph* graph = avfilter_graph_alloc();
        std::vector<AVFilterContext*> sources(size_t(inputs), nullptr);
        AVFilterContext* mix = nullptr;
        char args[128];
        std::snprintf(args, sizeof args, "inputs=%d:normalize=0", inputs);
        // The mixer filter comes first because its input pads 0 to 15 must exist before the
        // sources are linked to them.
        avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", args, nullptr, graph);
        for (int b = 0; b < inputs; ++b) {
            const bool isMp3 = b >= kQueuesOfEach;
            char name[32];
            std::snprintf(name, sizeof name, "in%d", b);
            // These settings must match the frames pushed later: packed 16-bit samples from the
            // PCM loop, planar float at 44100 Hz from the mp3float decoder.
            std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=%s:channel_layout=stereo", isMp3 ? 44100 : 48000,
                          isMp3 ? "fltp" : "s16");
            avfilter_graph_create_filter(&sources[size_t(b)], avfilter_get_by_name("abuffer"), name, args, nullptr,
                                         graph);
            AVFilterContext* last = sources[size_t(b)];
            if (isMp3) {
                AVFilterContext* resample = nullptr;
                std::snprintf(name, sizeof name, "rs%d", b);
                avfilter_graph_create_filter(&resample, avfilter_get_by_name("aresample"), name, "48000", nullptr,
                                             graph);
                avfilter_link(last, 0, resample, 0);
                last = resample;
            }
            // Input b of the mixer takes either the source itself or, for an MP3 stream, the
            // resampler put behind it.
            avfilter_link(last, 0, mix, unsigned(b));
        }
        AVFilterContext* sink = nullptr;
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
        avfilter_link(mix, 0, sink, 0);
        // Checks the links and negotiates the formats, so it can only run once the whole graph is
        // connected. On failure the loop is left with break, which still reaches the frees at the
        // end of the function.
        if (avfilter_graph_config(graph, nullptr) < 0) {
            state.SkipWithError("filter graph");
            avfilter_graph_free(&graph);
            break;
        }
        int refused = 0;
        // The source takes over the frame's data references and resets the frame, so the caller
        // can reuse or free the shell. A null frame marks the end of that input. Failures are only
        // counted here and checked after the pass.
        auto add = [&](AVFilterContext* source, AVFrame* frame) { refused += av_buffersrc_add_frame(source, frame) < 0; };
        auto drain = [&] {
            // Takes whatever the sink has ready; a negative result means that it needs more input
            // or has ended.
            while (av_buffersink_get_frame(sink, output) >= 0) {
                benchmark::DoNotOptimize(output->extended_data[0]);
                av_frame_unref(output);
            }
        };
        // The PCM inputs in frames of 4096.
        for (int b = 0; b < kQueuesOfEach; ++b)
            for (UInt32 at = 0; at < kPcmFrames; at += 4096) {
                // 480000 / 4096 is not whole: 117 full frames are followed by one of 480000 -
                // 479232 = 768 samples.
                AVFrame* frame = av_frame_alloc();
                frame->format = AV_SAMPLE_FMT_S16;
                frame->sample_rate = 48000;
                av_channel_layout_default(&frame->ch_layout, 2);
                frame->nb_samples = int(std::min<UInt32>(4096, kPcmFrames - at));
                // The timestamp counts samples: 0, 4096, 8192 and so on.
                frame->pts = at;
                // Format, layout and sample count must be set before this call, which sizes the
                // allocation from them.
                av_frame_get_buffer(frame, 0);
                std::memcpy(frame->data[0], pcm.data() + size_t(at) * 2, size_t(frame->nb_samples) * 4);
                add(sources[size_t(b)], frame);
                av_frame_free(&frame);
            }
        // The MP3 inputs as they decode.
        for (int b = kQueuesOfEach; b < inputs; ++b) {
            // Each stream gets its own decoder, as MP3 frames can draw on data of earlier frames.
            // The streams are decoded one after another, so audio of the earlier inputs waits in
            // the graph until the last stream supplies its part.
            AVCodecContext* ctx = avcodec_alloc_context3(decoder);
            avcodec_open2(ctx, decoder, nullptr);
            for (const AudioStreamPacketDescription& d : mp3.mPackets) {
                // The buffer only grows, so after the largest packet no further allocation
                // happens.
                if (padded.size() < d.mDataByteSize + AV_INPUT_BUFFER_PADDING_SIZE)
                    padded.resize(d.mDataByteSize + AV_INPUT_BUFFER_PADDING_SIZE);
                std::memcpy(padded.data(), mp3.mBytes.data() + d.mStartOffset, d.mDataByteSize);
                packet->data = padded.data();
                packet->size = int(d.mDataByteSize);
                avcodec_send_packet(ctx, packet);
                // One packet may yield no frame at first; emptying the decoder each time keeps it
                // ready for the next packet.
                while (avcodec_receive_frame(ctx, decoded) == 0) {
                    add(sources[size_t(b)], decoded);
                    drain();
                }
            }
            avcodec_free_context(&ctx);
        }
        // Ending each input lets the resamplers give out what they hold and the mixer finish, so
        // the drain that follows can collect the tail.
        for (AVFilterContext* source : sources)
            add(source, nullptr);
        drain();
        // Frees the filters along with the graph, so the source, mixer and sink pointers are dead
        // from here on.
        avfilter_graph_free(&graph);
        if (refused != 0) {
            state.SkipWithError("an input refused a frame");
            break;
        }
    }
    av_frame_free(&output);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LibavAmix16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
#endif

} // namespace

// Wall time decides the number of iterations and the rate counters, so x_realtime is per second of
// real time, not of this thread's CPU time.
BENCHMARK(OfflineMixer16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
