// ns per frame and channel of the dynamics engines at 48 kHz stereo in
// 512-frame slices, beside libavfilter's alimiter and acompressor on the
// same audio (music-like: two tones over noise, hot enough to be limited).
#include "AudioUnits/DspAlgorithms/DspLibTesselCompressor.h"
#include "AudioUnits/DspAlgorithms/DspLibVivozorAzedi.h"
#include "DspLib/Core/DspCpu.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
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

constexpr int kRate = 48000;
constexpr uint32_t kSlice = 512;
constexpr size_t kFrames = size_t(kRate) * 4;

const std::vector<std::vector<float>>& Audio()
{
    static const std::vector<std::vector<float>> audio = [] {
        std::vector<std::vector<float>> a(2, std::vector<float>(kFrames));
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
        for (size_t i = 0; i < kFrames; ++i) {
            const double t = double(i) / kRate;
            const float envelope = float(0.6 + 0.5 * std::sin(2 * M_PI * 0.7 * t));
            a[0][i] = envelope * float(std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 3300 * t)) + noise(rng);
            a[1][i] = envelope * float(std::sin(2 * M_PI * 330 * t + 1)) + noise(rng);
        }
        return a;
    }();
    return audio;
}

// Runs the engine over the audio in slices, in place on a copy.
void RunEngine(benchmark::State& state, DspAlgorithms& engine)
{
    InitDspLibraryOnce(); // the level the library selects when it loads
    std::vector<std::vector<float>> work = Audio();
    size_t position = 0;
    for (auto _ : state) {
        if (position + kSlice > kFrames) {
            work = Audio();
            position = 0;
        }
        float* planes[2] = {work[0].data() + position, work[1].data() + position};
        engine.ProcessNonInterleaved(planes, planes, kSlice);
        benchmark::DoNotOptimize(planes[0][0]);
        position += kSlice;
    }
    state.counters["ns/frame/ch"] = benchmark::Counter(double(kSlice) * 2,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_Limiter(benchmark::State& state)
{
    InitDspLibraryOnce();
    DspLibVivozorAzedi engine(2);
    engine.SetSampleRate(kRate);
    engine.SetParameter(kLimiterParam_Threshold, -1.0f);
    engine.SetParameter(kLimiterParam_TruePeak, float(state.range(0)));
    RunEngine(state, engine);
}
BENCHMARK(BM_Limiter)->Arg(0)->Arg(1)->ArgName("truePeak");

void BM_Compressor(benchmark::State& state)
{
    InitDspLibraryOnce();
    DspLibTesselCompressor engine(kSlice, 2);
    engine.SetSampleRate(kRate);
    RunEngine(state, engine);
}
BENCHMARK(BM_Compressor);

#ifdef TVX_HAVE_AVFILTER
// One libavfilter audio filter between a buffer source and sink.
class FilterPeer {
public:
    explicit FilterPeer(const char* name, const char* args)
    {
        mGraph = avfilter_graph_alloc();
        char sourceArgs[128];
        std::snprintf(sourceArgs, sizeof sourceArgs, "sample_rate=%d:sample_fmt=fltp:channel_layout=stereo", kRate);
        avfilter_graph_create_filter(&mSource, avfilter_get_by_name("abuffer"), "in", sourceArgs, nullptr, mGraph);
        AVFilterContext* filter = nullptr;
        avfilter_graph_create_filter(&filter, avfilter_get_by_name(name), "fx", args, nullptr, mGraph);
        avfilter_graph_create_filter(&mSink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, mGraph);
        mOk = mSource != nullptr && filter != nullptr && mSink != nullptr &&
              avfilter_link(mSource, 0, filter, 0) >= 0 && avfilter_link(filter, 0, mSink, 0) >= 0 &&
              avfilter_graph_config(mGraph, nullptr) >= 0;
        mOutput = av_frame_alloc();
    }
    ~FilterPeer()
    {
        av_frame_free(&mOutput);
        avfilter_graph_free(&mGraph);
    }
    bool Ok() const { return mOk; }
    void Cycle(const float* const channels[2])
    {
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kRate;
        av_channel_layout_default(&frame->ch_layout, 2);
        frame->nb_samples = int(kSlice);
        frame->pts = mPts;
        av_frame_get_buffer(frame, 0);
        for (int c = 0; c < 2; ++c)
            std::memcpy(frame->extended_data[c], channels[c], kSlice * 4);
        const int added = av_buffersrc_add_frame_flags(mSource, frame, 0);
        benchmark::DoNotOptimize(added);
        av_frame_free(&frame);
        mPts += kSlice;
        while (av_buffersink_get_frame(mSink, mOutput) >= 0) {
            benchmark::DoNotOptimize(mOutput->extended_data[0]);
            av_frame_unref(mOutput);
        }
    }

private:
    AVFilterGraph* mGraph = nullptr;
    AVFilterContext* mSource = nullptr;
    AVFilterContext* mSink = nullptr;
    AVFrame* mOutput = nullptr;
    int64_t mPts = 0;
    bool mOk = false;
};

void RunPeer(benchmark::State& state, const char* name, const char* args)
{
    FilterPeer peer(name, args);
    if (!peer.Ok()) {
        state.SkipWithError("the filter graph does not configure");
        return;
    }
    const auto& audio = Audio();
    size_t position = 0;
    for (auto _ : state) {
        if (position + kSlice > kFrames)
            position = 0;
        const float* planes[2] = {audio[0].data() + position, audio[1].data() + position};
        peer.Cycle(planes);
        position += kSlice;
    }
    state.counters["ns/frame/ch"] = benchmark::Counter(double(kSlice) * 2,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// alimiter with the limiter's defaults: 0.5 ms look-ahead (attack), -1 dB.
void BM_AvfilterAlimiter(benchmark::State& state) { RunPeer(state, "alimiter", "limit=0.891:attack=0.5:release=270"); }
BENCHMARK(BM_AvfilterAlimiter);

void BM_AvfilterAcompressor(benchmark::State& state) { RunPeer(state, "acompressor", "detection=rms:ratio=7"); }
BENCHMARK(BM_AvfilterAcompressor);
#endif

} // namespace

BENCHMARK_MAIN();
