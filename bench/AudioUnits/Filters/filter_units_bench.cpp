// 48 kHz stereo in 512-frame slices: the 31-band graphic equaliser beside 31
// chained libavfilter equalizer filters in one graph, each shelf unit beside
// libavfilter's lowshelf or highshelf, and the late-night chain per slice.
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitEntries.h>
#include <Tonivex/AudioUnitProperties.h>

#include <Pellan/Pellan.h>

#include "AudioUnits/Output/AUUnitHelpers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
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

// Times two kinds of peer on one and the same 512-frame stereo signal. A unit benchmark builds a
// UnitRunner, sets its parameters and hands it to RunUnit, whose loop renders a slice per
// iteration while the unit pulls its input through Feed. A libavfilter benchmark writes a filter
// description instead; RunPeer builds a FilterGraphPeer from it, then pushes and drains one frame
// per iteration. Both paths report frames as items, so their items-per-second figures compare
// directly, provided that the settings of the two sides are kept in step.
constexpr int kRate = 48000;
constexpr UInt32 kSlice = 512;
constexpr OSType kEffect = TVX_FOURCC('a', 'u', 'f', 'x');
constexpr OSType kNorlo = TVX_FOURCC('n', 'r', 'l', 'o');
const float kThirdOctave[31] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,   200,
                                250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
                                3150, 4000, 5000, 6300, 8000, 10000, 12000, 16000, 20000};

// Two sines of different pitch, so that the channels differ: 0.03 rad per sample is 0.03 * 48000 /
// 2π, about 229 Hz, on the left, and 0.11 is about 840 Hz on the right. Each vector holds exactly
// kSlice samples, which bounds what a reader may copy.
struct Signal {
    std::vector<float> left, right;
    Signal() : left(kSlice), right(kSlice)
    {
        for (UInt32 i = 0; i < kSlice; ++i) {
            left[i] = 0.2f * std::sin(0.03f * float(i));
            right[i] = 0.2f * std::sin(0.11f * float(i));
        }
    }
    const float* Channel(UInt32 c) const { return c == 0 ? left.data() : right.data(); }
};

const Signal& Input()
{
    static const Signal s;
    return s;
}

// Copies from the first sample on every pull, so the same 512 samples repeat and a pull may ask
// for at most kSlice frames. Buffers past the second are left untouched.
OSStatus Feed(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* data)
{
    for (UInt32 b = 0; b < data->mNumberBuffers && b < 2; ++b)
        std::memcpy(data->mBuffers[b].mData, Input().Channel(b), frames * 4);
    return 0;
}

// A unit with stereo float formats at 48 kHz, fed by Feed and rendered one
// slice per call.
class UnitRunner {
public:
    // AudioBufferList already contains one AudioBuffer, so the header storage needs just one more
    // for the second channel.
    explicit UnitRunner(OSType subtype) : mMemory(2 * kSlice), mHeader(sizeof(AudioBufferList) + sizeof(AudioBuffer))
    {
        const AudioComponentDescription desc{kEffect, subtype, kNorlo, 0, 0};
        AudioComponent c = AudioComponentFindNext(nullptr, &desc);
        if (c == nullptr || AudioComponentInstanceNew(c, &mUnit) != 0)
            return;
        const AudioStreamBasicDescription f = MixFloatFormat(kRate, 2);
        AudioUnitSetProperty(mUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        AudioUnitSetProperty(mUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
        AURenderCallbackStruct cb{Feed, nullptr};
        AudioUnitSetProperty(mUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
        // The early return above leaves mOk false, so it turns true only when the component was
        // found, created and initialised with its formats and callback in place.
        mOk = AudioUnitInitialize(mUnit) == 0;
    }
    ~UnitRunner()
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
    }
    bool Ok() const { return mOk; }
    void Set(AudioUnitParameterID id, Float32 v) { AudioUnitSetParameter(mUnit, id, kAudioUnitScope_Global, 0, v, 0); }
    bool Render()
    {
        auto* list = reinterpret_cast<AudioBufferList*>(mHeader.data());
        list->mNumberBuffers = 2;
        // The list is rebuilt before each render, so nothing the unit changed in it last time
        // carries over. The left channel starts at float 0 of mMemory and the right at float 512.
        for (UInt32 c = 0; c < 2; ++c)
            list->mBuffers[c] = AudioBuffer{1, kSlice * 4, mMemory.data() + c * kSlice};
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp ts{};
        ts.mSampleTime = mTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        // Time stamps run 0, 512, 1024 and so on, which gives the unit one continuous timeline.
        mTime += kSlice;
        const bool ok = AudioUnitRender(mUnit, &flags, &ts, 0, kSlice, list) == 0;
        benchmark::DoNotOptimize(mMemory.data());
        return ok;
    }

private:
    AudioUnit mUnit = nullptr;
    bool mOk = false;
    std::vector<float> mMemory;
    std::vector<uint8_t> mHeader;
    Float64 mTime = 0.0;
};

// Items are output frames: 48 million items per second would be 1000 times real time at 48 kHz.
// Both error exits return before the item count is set.
void RunUnit(benchmark::State& state, UnitRunner& unit)
{
    if (!unit.Ok()) {
        state.SkipWithError("the unit did not initialise");
        return;
    }
    for (auto _ : state)
        if (!unit.Render()) {
            state.SkipWithError("render failed");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlice);
}

void BM_GraphicEQ31(benchmark::State& state)
{
    UnitRunner eq(TVX_FOURCC('g', 'r', 'e', 'q'));
    // The values repeat every nine bands from -8 to +8 in steps of 2: band 0 gets -8, band 4 gets
    // 0, band 8 gets +8 and band 9 gets -8 again. The cast to int comes before the subtraction
    // because i is unsigned and 0 - 4 would wrap.
    for (UInt32 i = 0; i < 31; ++i)
        eq.Set(i, float(int(i % 9) - 4) * 2.0f);
    RunUnit(state, eq);
}
BENCHMARK(BM_GraphicEQ31);

void BM_LowShelf(benchmark::State& state)
{
    UnitRunner shelf(TVX_FOURCC('l', 's', 'h', 'f'));
    // 80 and 12 are also the f and g of the lowshelf description further down; change them
    // together.
    shelf.Set(0, 80.0f);
    shelf.Set(1, 12.0f);
    RunUnit(state, shelf);
}
BENCHMARK(BM_LowShelf);

void BM_HighShelf(benchmark::State& state)
{
    UnitRunner shelf(TVX_FOURCC('h', 's', 'h', 'f'));
    shelf.Set(0, 10000.0f);
    shelf.Set(1, -6.0f);
    RunUnit(state, shelf);
}
BENCHMARK(BM_HighShelf);

void BM_LateNightChain(benchmark::State& state)
{
    // The whole chain, registered as the mix engine registers it.
    const struct {
        OSType subtype;
        const char* name;
        AudioComponentFactoryFunction factory;
    } units[3] = {{TVX_FOURCC('c', 'f', 'r', 'k'), "Norlo: AUVivozorAzedi", AUVivozorAzediFactory},
                  {TVX_FOURCC('t', 's', 'b', 'c'), "Norlo: AUTesselCompressorSingleBand",
                   AUTesselCompressorSingleBandFactory},
                  {TVX_FOURCC('l', 'l', 'n', 'm'), "Norlo: AULittleLateNightMode", AULittleLateNightModeFactory}};
    // The benchmark library may call this function several times while it settles on an iteration
    // count, so a unit that is already registered is not registered again.
    for (const auto& u : units) {
        const AudioComponentDescription desc{kEffect, u.subtype, kNorlo, 0, 0};
        if (AudioComponentFindNext(nullptr, &desc) == nullptr)
            AudioComponentRegister(&desc, __PlStringMakeConstantString(u.name), 0x10600, u.factory);
    }
    UnitRunner chain(TVX_FOURCC('l', 'l', 'n', 'm'));
    RunUnit(state, chain);
}
BENCHMARK(BM_LateNightChain);

#ifdef TVX_HAVE_AVFILTER
// abuffer -> the filter description -> abuffersink, stereo float planar.
class FilterGraphPeer {
public:
    explicit FilterGraphPeer(const std::string& description)
    {
        mGraph = avfilter_graph_alloc();
        mGraph->nb_threads = 1; // one thread, as the units run
        char args[128];
        std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=fltp:channel_layout=stereo", kRate);
        avfilter_graph_create_filter(&mSource, avfilter_get_by_name("abuffer"), "in", args, nullptr, mGraph);
        avfilter_graph_create_filter(&mSink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, mGraph);
        // The names are seen from the parsed description: outputs is the open output of abuffer,
        // which feeds the first filter's input, and inputs is the open input of abuffersink. An
        // unlabelled description uses the labels "in" and "out" by default. The names are
        // duplicated because avfilter_inout_free frees them.
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = mSource;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = mSink;
        // Parsing creates and links the filters, and configuring then checks the links and settles
        // the formats. A parse error skips the second step and leaves mOk false.
        mOk = avfilter_graph_parse_ptr(mGraph, description.c_str(), &inputs, &outputs, nullptr) >= 0 &&
              avfilter_graph_config(mGraph, nullptr) >= 0;
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        mOutput = av_frame_alloc();
    }
    ~FilterGraphPeer()
    {
        av_frame_free(&mOutput);
        // Freeing the graph also frees its filter contexts, so mSource and mSink must not be
        // released separately.
        avfilter_graph_free(&mGraph);
    }
    bool Ok() const { return mOk; }
    bool Cycle()
    {
        // av_frame_get_buffer sizes the planes from the format, layout and sample count, so these
        // are set before it. Each cycle needs a new frame because the graph takes the last one's
        // buffers; this allocation is part of the measured time.
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kRate;
        av_channel_layout_default(&frame->ch_layout, 2);
        frame->nb_samples = int(kSlice);
        frame->pts = mPts;
        av_frame_get_buffer(frame, 0);
        for (UInt32 c = 0; c < 2; ++c)
            std::memcpy(frame->extended_data[c], Input().Channel(c), kSlice * 4);
        // With flags 0 the source takes over the frame's buffers, so the av_frame_free after it
        // releases an emptied frame, or the whole frame if it was refused.
        const int added = av_buffersrc_add_frame_flags(mSource, frame, 0);
        av_frame_free(&frame);
        if (added < 0)
            return false;
        mPts += kSlice;
        // Asking the sink for output is what runs the filters, so the real work happens in this
        // loop. It ends on a negative result, normally when the graph wants more input. The unref
        // lets mOutput be filled again.
        while (av_buffersink_get_frame(mSink, mOutput) >= 0) {
            benchmark::DoNotOptimize(mOutput->extended_data[0]);
            av_frame_unref(mOutput);
        }
        return true;
    }

private:
    AVFilterGraph* mGraph = nullptr;
    AVFilterContext* mSource = nullptr;
    AVFilterContext* mSink = nullptr;
    AVFrame* mOutput = nullptr;
    int64_t mPts = 0;
    bool mOk = false;
};

void RunPeer(benchmark::State& state, const std::string& description)
{
    FilterGraphPeer peer(description);
    if (!peer.Ok()) {
        state.SkipWithError("the filter graph did not configure");
        return;
    }
    for (auto _ : state)
        if (!peer.Cycle()) {
            state.SkipWithError("the graph refused a frame");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlice);
}

void BM_GraphicEQ31_avfilter(benchmark::State& state)
{
    std::string chain;
    // Uses the same gain pattern as BM_GraphicEQ31. The comma goes before every filter but the
    // first, giving "equalizer=f=20:t=q:w=4.2426:g=-8,equalizer=f=25:t=q:w=4.2426:g=-6" and so on,
    // which libavfilter reads as a series chain.
    for (UInt32 i = 0; i < 31; ++i) {
        char f[96];
        std::snprintf(f, sizeof f, "%sequalizer=f=%g:t=q:w=4.2426:g=%d", i == 0 ? "" : ",", double(kThirdOctave[i]),
                      (int(i % 9) - 4) * 2);
        chain += f;
    }
    RunPeer(state, chain);
}
BENCHMARK(BM_GraphicEQ31_avfilter);

void BM_LowShelf_avfilter(benchmark::State& state)
{
    RunPeer(state, "lowshelf=f=80:g=12:t=q:w=0.7071");
}
BENCHMARK(BM_LowShelf_avfilter);

void BM_HighShelf_avfilter(benchmark::State& state)
{
    RunPeer(state, "highshelf=f=10000:g=-6:t=q:w=0.7071");
}
BENCHMARK(BM_HighShelf_avfilter);
#endif

} // namespace

BENCHMARK_MAIN();
