// One 480-frame render cycle of the mix engine at 48 kHz with N stereo
// clients (through the offline device I/O, the submix graph, the mixer
// channels and the mixer), beside libavfilter's amix of N inputs.
#include "AQME/AQMixEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifdef TVX_HAVE_AVFILTER
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}
#endif

namespace {

constexpr UInt32 kFrames = 480;

const std::vector<Float32>& Signal()
{
    static const std::vector<Float32> s = [] {
        std::vector<Float32> v(2 * kFrames);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 0.01f * static_cast<Float32>(std::sin(0.01 * double(i)));
        return v;
    }();
    return s;
}

// A client that copies a fixed slice into its buffers.
class BenchClient : public AQIONodeClient {
public:
    void GetProposedIOFormat(AudioStreamBasicDescription&, UInt32) override {}
    const OvAudioChannelLayout& GetIOChannelLayout() override { return mLayout; }
    UInt32 GetCreationFlags() override { return 0; }
    const UInt64* GetChannelAssignments() override { return &mAssignments; }
    UInt32 DequeueOutput(const QueueTimeStamp&, UInt32 frames, AudioBufferList* data, bool) override
    {
        for (UInt32 b = 0; b < data->mNumberBuffers && b < 2; ++b)
            std::memcpy(data->mBuffers[b].mData, Signal().data() + b * kFrames,
                        std::min<UInt32>(frames, kFrames) * 4);
        return 0;
    }
    bool EnqueueInput(const QueueTimeStamp&, UInt32, const AudioBufferList*) override { return false; }
    void HardwareFormatChanged(UInt32, UInt32) override {}
    void CheckConnectionAndIOFormats() override {}
    void RestoreParameters(AQIONode*) override {}

private:
    OvAudioChannelLayout mLayout;
    UInt64 mAssignments = 0;
};

void Report(benchmark::State& state)
{
    state.counters["ns_per_cycle"] =
        benchmark::Counter(double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Engine(benchmark::State& state)
{
    const int clients = int(state.range(0));
    AQMixEngine_Offline engine(MEDeviceStreamClient::FloatFormat(48000, 2), OvAudioChannelLayout());
    if (engine.InitPhase2() != 0) {
        state.SkipWithError("engine");
        return;
    }
    std::vector<std::unique_ptr<BenchClient>> c;
    for (int i = 0; i < clients; ++i) {
        c.push_back(std::make_unique<BenchClient>());
        engine.AddIOClient(c.back().get());
        engine.AddRunningClient(c.back().get(), false);
    }
    std::vector<Float32> out(2 * kFrames);
    std::vector<UInt8> header(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    list->mNumberBuffers = 2;
    Float64 t = 0;
    for (auto _ : state) {
        for (UInt32 b = 0; b < 2; ++b)
            list->mBuffers[b] = AudioBuffer{1, kFrames * 4, out.data() + b * kFrames};
        engine.GetOfflineIO()->Render(kFrames, t, list);
        t += kFrames;
        benchmark::DoNotOptimize(out.data());
    }
    Report(state);
    for (auto& client : c)
        engine.RemoveIOClient(client.get());
}

#ifdef TVX_HAVE_AVFILTER
void Amix(benchmark::State& state)
{
    const int inputs = int(state.range(0));
    AVFilterGraph* graph = avfilter_graph_alloc();
    std::vector<AVFilterContext*> sources(inputs);
    char args[128];
    for (int b = 0; b < inputs; ++b) {
        char name[32];
        std::snprintf(name, sizeof name, "in%d", b);
        avfilter_graph_create_filter(&sources[b], avfilter_get_by_name("abuffer"), name,
                                     "sample_rate=48000:sample_fmt=fltp:channel_layout=stereo", nullptr, graph);
    }
    AVFilterContext* mix = nullptr;
    AVFilterContext* sink = nullptr;
    std::snprintf(args, sizeof args, "inputs=%d:normalize=0", inputs);
    avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", args, nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
    for (int b = 0; b < inputs; ++b)
        avfilter_link(sources[b], 0, mix, b);
    avfilter_link(mix, 0, sink, 0);
    if (avfilter_graph_config(graph, nullptr) < 0) {
        state.SkipWithError("amix graph");
        avfilter_graph_free(&graph);
        return;
    }
    AVFrame* output = av_frame_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        for (int b = 0; b < inputs; ++b) {
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = 48000;
            av_channel_layout_default(&frame->ch_layout, 2);
            frame->nb_samples = int(kFrames);
            frame->pts = pts;
            av_frame_get_buffer(frame, 0);
            for (int c = 0; c < 2; ++c)
                std::memcpy(frame->extended_data[c], Signal().data() + c * kFrames, kFrames * 4);
            const int added = av_buffersrc_add_frame_flags(sources[b], frame, 0);
            av_frame_free(&frame);
            if (added < 0) {
                state.SkipWithError("amix input");
                break;
            }
        }
        pts += kFrames;
        while (av_buffersink_get_frame(sink, output) >= 0) {
            benchmark::DoNotOptimize(output->extended_data[0]);
            av_frame_unref(output);
        }
    }
    Report(state);
    av_frame_free(&output);
    avfilter_graph_free(&graph);
}
#endif

} // namespace

BENCHMARK(Engine)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Arg(256);
#ifdef TVX_HAVE_AVFILTER
BENCHMARK(Amix)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Arg(256);
#endif

BENCHMARK_MAIN();
