// The software volume of the device output units beside plain -O3 loops of
// the same arithmetic (the WASAPI float ramp and constant gain, the
// DirectSound integer gains at 8, 16, 24 and 32 bits and the 16-bit ramp),
// and the render cycle of the device units over the simulated device at
// 10 ms periods with the clock running free (p50, p99 and max of the cycle
// and of the unit's render).
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitProperties.h>

#include "AudioDevice/AudioDeviceSim.h"
#include "AudioUnits/Output/AUOutputVolume.h"
#include "DevicePlainLoops.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr UInt32 kChannels = 2;

std::vector<uint8_t> SourceBytes(size_t bytes)
{
    std::vector<uint8_t> b(bytes);
    uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

std::vector<float> SourceFloats(size_t count)
{
    std::vector<float> f(count);
    for (size_t i = 0; i < count; ++i)
        f[i] = static_cast<float>((i * 37) % 2001) / 1000.0f - 1.0f;
    return f;
}

AudioStreamBasicDescription IntegerFormat(UInt32 bits)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = bits > 8 ? 12 : 8;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = kChannels;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = bits / 8 * kChannels;
    return f;
}

// Float ramp from 1.0 to 0.5 (every iteration starts the ramp again).
void FloatRampUnit(benchmark::State& state)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const std::vector<float> source = SourceFloats(frames * kChannels);
    std::vector<float> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size() * 4);
        Float64 current = 1.0;
        AUApplyOutputVolumeFloat(work.data(), kChannels, static_cast<UInt32>(frames), current, 0.5);
        benchmark::DoNotOptimize(work.data());
        benchmark::DoNotOptimize(current);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

void FloatRampPlain(benchmark::State& state)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const std::vector<float> source = SourceFloats(frames * kChannels);
    std::vector<float> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size() * 4);
        double g = plain::RampFloatStereo(work.data(), frames, 1.0, 0.5);
        benchmark::DoNotOptimize(work.data());
        benchmark::DoNotOptimize(g);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

void FloatGainUnit(benchmark::State& state)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const std::vector<float> source = SourceFloats(frames * kChannels);
    std::vector<float> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size() * 4);
        Float64 current = 0.3;
        AUApplyOutputVolumeFloat(work.data(), kChannels, static_cast<UInt32>(frames), current, 0.3);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

void FloatGainPlain(benchmark::State& state)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const std::vector<float> source = SourceFloats(frames * kChannels);
    std::vector<float> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size() * 4);
        plain::GainFloat(work.data(), work.size(), 0.3);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

// Integer gain 0.3 at a width, through the unit's path.
void IntegerGainUnit(benchmark::State& state)
{
    const UInt32 bits = static_cast<UInt32>(state.range(0));
    const size_t frames = static_cast<size_t>(state.range(1));
    const AudioStreamBasicDescription format = IntegerFormat(bits);
    const std::vector<uint8_t> source = SourceBytes(frames * format.mBytesPerFrame);
    std::vector<uint8_t> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        Float64 current = 0.3;
        AUApplyOutputVolume(format, work.data(), static_cast<UInt32>(work.size()), kChannels, current, 0.3);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

void IntegerGainPlain(benchmark::State& state)
{
    const UInt32 bits = static_cast<UInt32>(state.range(0));
    const size_t frames = static_cast<size_t>(state.range(1));
    const std::vector<uint8_t> source = SourceBytes(frames * bits / 8 * kChannels);
    std::vector<uint8_t> work(source.size());
    const int64_t g16 = static_cast<int64_t>(0.3 * 65536.0);
    const size_t count = frames * kChannels;
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        switch (bits) {
        case 8: plain::GainInt8(work.data(), count, g16); break;
        case 16: plain::GainInt16(reinterpret_cast<int16_t*>(work.data()), count, g16); break;
        case 24: plain::GainInt24(work.data(), count, g16); break;
        default: plain::GainInt32(reinterpret_cast<int32_t*>(work.data()), count, g16); break;
        }
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

void Int16RampUnit(benchmark::State& state)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const AudioStreamBasicDescription format = IntegerFormat(16);
    const std::vector<uint8_t> source = SourceBytes(frames * 4);
    std::vector<uint8_t> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        Float64 current = 1.0;
        AUApplyOutputVolume(format, work.data(), static_cast<UInt32>(work.size()), kChannels, current, 0.5);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

void Int16RampPlain(benchmark::State& state)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> source = SourceBytes(frames * 4);
    std::vector<uint8_t> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        double g = plain::RampInt16Stereo(reinterpret_cast<int16_t*>(work.data()), frames, 1.0, 0.5);
        benchmark::DoNotOptimize(work.data());
        benchmark::DoNotOptimize(g);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}

BENCHMARK(FloatRampUnit)->Arg(480)->Arg(1024);
BENCHMARK(FloatRampPlain)->Arg(480)->Arg(1024);
BENCHMARK(FloatGainUnit)->Arg(480)->Arg(1024);
BENCHMARK(FloatGainPlain)->Arg(480)->Arg(1024);
BENCHMARK(IntegerGainUnit)->ArgsProduct({{8, 16, 24, 32}, {1024}});
BENCHMARK(IntegerGainPlain)->ArgsProduct({{8, 16, 24, 32}, {1024}});
BENCHMARK(Int16RampUnit)->Arg(1024);
BENCHMARK(Int16RampPlain)->Arg(1024);

// The render cycle: a unit through the registry rendering a float or
// 16-bit source, timed from the render notifications (the unit's render)
// and between successive renders (the whole cycle: clock period, event,
// padding, buffer, render, release).
struct CycleTimes {
    std::mutex mutex;
    std::vector<double> renders, cycles;
    std::chrono::steady_clock::time_point renderStart, lastStart;
    bool started = false;
};

OSStatus Notify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                AudioBufferList*)
{
    auto* t = static_cast<CycleTimes*>(refCon);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(t->mutex);
    if ((*flags & kAudioUnitRenderAction_PreRender) != 0) {
        if (t->started)
            t->cycles.push_back(std::chrono::duration<double, std::micro>(now - t->lastStart).count());
        t->renderStart = t->lastStart = now;
        t->started = true;
    } else if ((*flags & kAudioUnitRenderAction_PostRender) != 0 && t->started) {
        t->renders.push_back(std::chrono::duration<double, std::micro>(now - t->renderStart).count());
    }
    return 0;
}

OSStatus FillInput(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                   AudioBufferList* data)
{
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        std::memset(data->mBuffers[b].mData, 0, data->mBuffers[b].mDataByteSize);
    (void)frames;
    return 0;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void RenderCycle(benchmark::State& state)
{
    const bool paced = state.range(0) == 1;
    const bool directSound = state.range(1) == 1;
    const size_t cycles = paced ? 300 : 3000;
    for (auto _ : state) {
        SimReset();
        SimSetClockMode(paced ? SimClockMode::FreeRunPaced : SimClockMode::FreeRunFast);
        AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'o', 'u'),
                                       directSound ? TVX_FOURCC('a', 'h', 'a', 'l') : TVX_FOURCC('a', 'h', 'l', 'w'),
                                       TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
        AudioComponentInstance unit = nullptr;
        if (AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &unit) != 0) {
            state.SkipWithError("no unit");
            return;
        }
        AudioStreamBasicDescription device{};
        UInt32 size = sizeof(device);
        AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &device, &size);
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &device, sizeof(device));
        if (directSound) {
            // 10 ms periods.
            UInt32 period = 441;
            AudioUnitSetProperty(unit, TVX_FOURCC('f', 's', 'i', 'z'), kAudioUnitScope_Global, 0, &period, 4);
        }
        AURenderCallbackStruct cb{FillInput, nullptr};
        AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb));
        CycleTimes times;
        AudioUnitAddRenderNotify(unit, Notify, &times);
        AudioUnitInitialize(unit);
        AudioOutputUnitStart(unit);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(times.mutex);
                if (times.cycles.size() >= cycles)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        AudioOutputUnitStop(unit);
        AudioComponentInstanceDispose(unit);
        SimSetClockMode(SimClockMode::LockStep);
        std::lock_guard<std::mutex> lock(times.mutex);
        state.counters["cycle_p50_us"] = Percentile(times.cycles, 0.5);
        state.counters["cycle_p99_us"] = Percentile(times.cycles, 0.99);
        state.counters["cycle_max_us"] = Percentile(times.cycles, 1.0);
        state.counters["render_p50_us"] = Percentile(times.renders, 0.5);
        state.counters["render_p99_us"] = Percentile(times.renders, 0.99);
        state.counters["render_max_us"] = Percentile(times.renders, 1.0);
    }
}

// (paced, DirectSound): free run as fast as the renderer keeps up, then in
// real time.
BENCHMARK(RenderCycle)
    ->ArgNames({"paced", "dsound"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
