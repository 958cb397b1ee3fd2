// One 512-frame slice of the multichannel mixer for 1, 8 and 32 stereo
// inputs, at unity and at ramping gains, with all inputs at the output rate
// or with one 48 kHz group into a 44.1 kHz output, beside libavfilter's amix
// mixing the same inputs (followed by aresample for the group) and a plain
// loop summing gained inputs. Counters: ns per output frame.
#include "../UnitBenchFormats.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitProperties.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#ifdef TVX_HAVE_AVFILTER
#include "AmixPeer.h"
#endif

namespace {

// Measures mixing cost by producing one block per iteration and turning the time into a per-frame
// figure. Mixer sets up a unit whose inputs each pull through Fill, PlainLoop sums vectors in
// memory, and Amix drives an AmixPeer; all three take their samples from gSignal and end in
// Report. Benchmark arguments are positional: index 0 is the input count, 1 the ramping switch and
// 2 the rate group, and PlainLoop reads just the first.
constexpr UInt32 kFrames = 512;
constexpr Float64 kOutRate = 44100.0;

std::vector<Float32> gSignal = [] {
    std::vector<Float32> v(8192);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = Float32(0.25 * std::sin(double(i) * 0.031));
    return v;
}();

// Each pull starts at the head of the table, with the right channel 7 samples later so that the
// two differ. For two buffers a pull can therefore take up to 8192 - 7 = 8185 frames.
OSStatus Fill(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* list)
{
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
        std::memcpy(list->mBuffers[b].mData, gSignal.data() + b * 7, frames * sizeof(Float32));
    return 0;
}

void Report(benchmark::State& state)
{
    // Elapsed time over (frames x 1e-9): nanoseconds per output frame.
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations()) * kFrames * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: inputs, ramping (0/1), group (0/1: the inputs at 48 kHz).
void Mixer(benchmark::State& state)
{
    const UInt32 inputs = UInt32(state.range(0));
    const bool ramping = state.range(1) != 0, group = state.range(2) != 0;
    AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'm', 'x'), TVX_FOURCC('m', 'c', 'm', 'x'),
                                   TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    AudioComponentInstance unit = nullptr;
    AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &unit);
    AudioStreamBasicDescription out = StereoFloat(kOutRate), in = StereoFloat(group ? 48000.0 : kOutRate);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &out, sizeof(out));
    // The element count comes first, because the loop below addresses the inputs by element
    // number.
    AudioUnitSetProperty(unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &inputs, 4);
    AURenderCallbackStruct cb{Fill, nullptr};
    for (UInt32 b = 0; b < inputs; ++b) {
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, b, &in, sizeof(in));
        AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, b, &cb, sizeof(cb));
        AudioUnitSetParameter(unit, 0, kAudioUnitScope_Input, b, 1.0f, 0);
    }
    AudioUnitSetParameter(unit, 0, kAudioUnitScope_Output, 0, 1.0f, 0);
    AudioUnitInitialize(unit);
    std::vector<Float32> memory(2 * kFrames);
    std::vector<UInt8> header(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    list->mNumberBuffers = 2;
    for (UInt32 c = 0; c < 2; ++c)
        list->mBuffers[c] = {1, kFrames * 4, memory.data() + c * kFrames};
    Float64 t = 0;
    UInt64 slice = 0;
    for (auto _ : state) {
        // Slice 0 asks for 0.5, slice 1 for 1.0, and so on. As the gains were set to 1.0
        // beforehand, every slice including the first brings a change. The parameter calls, 32 per
        // slice in the largest case, are timed along with the render.
        if (ramping)
            for (UInt32 b = 0; b < inputs; ++b)
                AudioUnitSetParameter(unit, 0, kAudioUnitScope_Input, b, (slice & 1) ? 1.0f : 0.5f, 0);
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp ts{};
        ts.mSampleTime = t;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRender(unit, &flags, &ts, 0, kFrames, list);
        benchmark::DoNotOptimize(memory.data());
        t += kFrames;
        ++slice;
    }
    Report(state);
    AudioComponentInstanceDispose(unit);
}

// The same sums as a plain loop over gained inputs.
void PlainLoop(benchmark::State& state)
{
    const UInt32 inputs = UInt32(state.range(0));
    // Channel c of input b is at index 2 * b + c. Each has its own memory, so 32 inputs read 64 *
    // 2048 bytes, or 128 KiB, per slice.
    std::vector<std::vector<Float32>> sources(2 * inputs, std::vector<Float32>(kFrames));
    for (auto& s : sources)
        std::memcpy(s.data(), gSignal.data(), kFrames * 4);
    std::vector<Float32> out(2 * kFrames);
    for (auto _ : state) {
        for (UInt32 c = 0; c < 2; ++c) {
            Float32* d = out.data() + c * kFrames;
            // Copying the first input overwrites the sums of the previous iteration, so out never
            // needs clearing. With one input this copy is all the work there is.
            std::memcpy(d, sources[c].data(), kFrames * 4);
            for (UInt32 b = 1; b < inputs; ++b) {
                const Float32* s = sources[2 * b + c].data();
                for (UInt32 f = 0; f < kFrames; ++f)
                    d[f] += 0.75f * s[f];
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state);
}

#ifdef TVX_HAVE_AVFILTER
// amix of the inputs (normalisation off), then aresample for the group.
void Amix(benchmark::State& state)
{
    const bool group = state.range(2) != 0;
    AmixPeer peer(int(state.range(0)), group ? 48000 : 44100, group ? 44100 : 0);
    if (!peer.Ok()) {
        state.SkipWithError("amix graph");
        return;
    }
    // The same 7-sample offset between channels as in Fill.
    const float* const channels[2] = {gSignal.data(), gSignal.data() + 7};
    // 512 output frames at 44.1 kHz correspond to 512 * 48000 / 44100 = 557.3 input frames at 48
    // kHz, taken as 557.
    const int inFrames = group ? 557 : int(kFrames);
    for (auto _ : state)
        if (!peer.Cycle(inFrames, channels)) {
            state.SkipWithError("amix input");
            break;
        }
    Report(state);
}
#endif

// Gives 3 * 2 * 2 = 12 runs, with the arguments in the order in which Mixer reads them.
void Cases(benchmark::internal::Benchmark* b)
{
    for (int inputs : {1, 8, 32})
        for (int ramping : {0, 1})
            for (int group : {0, 1})
                b->Args({inputs, ramping, group});
}

} // namespace

BENCHMARK(Mixer)->Apply(Cases);
BENCHMARK(PlainLoop)->Arg(1)->Arg(8)->Arg(32);
#ifdef TVX_HAVE_AVFILTER
// The middle argument stays 0: Amix has no ramping case but still reads the group from index 2.
BENCHMARK(Amix)->Apply([](benchmark::internal::Benchmark* b) {
    for (int inputs : {1, 8, 32})
        for (int group : {0, 1})
            b->Args({inputs, 0, group});
});
#endif
BENCHMARK_MAIN();
