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
#include "AmixPeer.h"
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
    AmixPeer peer(int(state.range(0)), 48000, 0);
    if (!peer.Ok()) {
        state.SkipWithError("amix graph");
        return;
    }
    const float* const channels[2] = {Signal().data(), Signal().data() + kFrames};
    for (auto _ : state)
        if (!peer.Cycle(int(kFrames), channels)) {
            state.SkipWithError("amix input");
            break;
        }
    Report(state);
}
#endif

} // namespace

BENCHMARK(Engine)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Arg(256);
#ifdef TVX_HAVE_AVFILTER
BENCHMARK(Amix)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Arg(256);
#endif

BENCHMARK_MAIN();
