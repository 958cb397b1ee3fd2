// 48 kHz stereo in 512-frame slices: the time-pitch unit at rate 1.25 and
// +300 cents beside SoundTouch and Rubber Band in real-time mode, and the
// varispeed unit at rate 1.25 beside libsoxr's variable-rate resampler; the
// new time-pitch unit over its render qualities, peak locking, rates 0.5, 1,
// 2 and +700 cents beside SoundTouch and Rubber Band's two engines.
// Each iteration produces one 512-frame slice of output.
#include "../UnitBenchFormats.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitProperties.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifdef TVX_HAVE_SOUNDTOUCH
#include <soundtouch/SoundTouch.h>
#endif
#ifdef TVX_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif
#ifdef TVX_HAVE_BENCH_SOXR
#include <soxr.h>
#endif

namespace {

// Compares time and pitch processors by how long each takes to deliver kSlice output frames. For
// the units, OpenUnit creates an instance, the benchmark sets its parameters, and RenderUnit
// connects a Feed, initialises, renders and disposes, in that order. The library peers have no
// callback, so their loops push source frames until a full slice is ready and then take it. All of
// them read the looping table from Source, each keeping its own position, because the input used
// per slice varies with the speed.
constexpr double kRate = 48000.0;
constexpr unsigned kSlice = 512;
constexpr double kSpeed = 1.25;
constexpr double kCents = 300.0;
constexpr size_t kSourceFrames = 1 << 18;

// A music-like source: a few partials with a slow vibrato and some noise.
const std::vector<float>& Source(unsigned channel)
{
    static std::vector<float> cache[2];
    if (cache[channel].empty()) {
        cache[channel].resize(kSourceFrames);
        // Fixed seeds make the noise identical from run to run yet different between the channels.
        unsigned seed = 1 + channel;
        for (size_t i = 0; i < kSourceFrames; ++i) {
            const double t = i / kRate;
            double x = 0;
            // The fundamental is 220 Hz on the left and 250 Hz on the right. The partial
            // amplitudes add up to 0.12 * (1 + 1/2 + 1/3 + 1/4 + 1/5), about 0.274, so even with
            // the noise the signal stays below 0.29.
            for (int k = 1; k <= 5; ++k)
                x += 0.12 / k * std::sin(2 * M_PI * (220.0 + 30 * channel) * k * t + 0.3 * std::sin(2 * M_PI * 5 * t));
            seed = seed * 1664525u + 1013904223u;
            // The unsigned seed wraps at 32 bits; read as signed and divided by 2^31 it lies in
            // [-1, 1), so the noise stays within 0.01.
            x += 0.01 * (int32_t(seed) / 2147483648.0);
            cache[channel][i] = static_cast<float>(x);
        }
    }
    return cache[channel];
}

// Holds the read position of one render run. It is passed as the callback's refCon, so it must
// outlive the rendering.
struct Feed {
    size_t position = 0;
    static OSStatus Input(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                          AudioBufferList* data)
    {
        auto* self = static_cast<Feed*>(refCon);
        for (UInt32 b = 0; b < data->mNumberBuffers && b < 2; ++b) {
            auto* out = static_cast<float*>(data->mBuffers[b].mData);
            const std::vector<float>& src = Source(b);
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = src[(self->position + i) % kSourceFrames];
        }
        // Moves on only after both channels were copied, so that they read the same stretch. The
        // position itself keeps growing and is wrapped at each read.
        self->position += frames;
        return 0;
    }
};

// Returns null if the component is not found or cannot be created. Otherwise the unit comes back
// with its formats set but not yet initialised, which leaves callers room to set parameters and
// render quality first.
AudioUnit OpenUnit(OSType subtype)
{
    AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'f', 'c'), subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    AudioComponentInstance unit = nullptr;
    if (c == nullptr || AudioComponentInstanceNew(c, &unit) != 0)
        return nullptr;
    const AudioStreamBasicDescription f = StereoFloat(kRate);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
    return unit;
}

// Takes over the unit and disposes of it after the loop, so callers must not use it afterwards.
void RenderUnit(benchmark::State& state, AudioUnit unit)
{
    Feed feed;
    AURenderCallbackStruct cb{Feed::Input, &feed};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    if (AudioUnitInitialize(unit) != 0) {
        state.SkipWithError("initialize");
        return;
    }
    std::vector<float> memory(2 * kSlice);
    std::vector<uint8_t> header(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    double t = 0;
    for (auto _ : state) {
        list->mNumberBuffers = 2;
        for (unsigned c = 0; c < 2; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = kSlice * 4;
            list->mBuffers[c].mData = memory.data() + c * kSlice;
        }
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp ts{};
        ts.mSampleTime = t;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRender(unit, &flags, &ts, 0, kSlice, list);
        benchmark::DoNotOptimize(memory.data());
        // Counts output frames, while feed.position counts input frames. At rate 1.25 a slice of
        // 512 needs about 640 source frames, so the two drift apart by design.
        t += kSlice;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlice);
    AudioComponentInstanceDispose(unit);
}

void TimePitchTonivex(benchmark::State& state)
{
    AudioUnit unit = OpenUnit(TVX_FOURCC('t', 'm', 'p', 't'));
    AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, kSpeed, 0);
    AudioUnitSetParameter(unit, 1, kAudioUnitScope_Global, 0, kCents, 0);
    RenderUnit(state, unit);
}
BENCHMARK(TimePitchTonivex);

// The same with the peak search of every splice (render quality 127).
void TimePitchTonivexQuality127(benchmark::State& state)
{
    AudioUnit unit = OpenUnit(TVX_FOURCC('t', 'm', 'p', 't'));
    AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, kSpeed, 0);
    AudioUnitSetParameter(unit, 1, kAudioUnitScope_Global, 0, kCents, 0);
    const UInt32 quality = 127;
    AudioUnitSetProperty(unit, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &quality, sizeof quality);
    RenderUnit(state, unit);
}
BENCHMARK(TimePitchTonivexQuality127);

#ifdef TVX_HAVE_SOUNDTOUCH
// Speed is a tempo factor that leaves the pitch alone; cents become semitones, so 300 gives 3.0.
void SoundTouchAt(benchmark::State& state, double speed, double cents)
{
    soundtouch::SoundTouch st;
    st.setSampleRate(unsigned(kRate));
    st.setChannels(2);
    st.setTempo(speed);
    st.setPitchSemiTones(cents / 100.0);
    std::vector<float> in(2 * 4096), out(2 * kSlice);
    // Fetching both tables here builds them before the timed loop starts.
    const std::vector<float>* source[2] = {&Source(0), &Source(1)};
    size_t position = 0;
    for (auto _ : state) {
        // SoundTouch delivers output in batches, so one push may yield nothing or more than a
        // slice; the loop feeds it until 512 frames are waiting. Each push is ceil(512 * speed)
        // frames, 640 at 1.25. The interleaved buffer holds 4096 frames, which limits speed to 8.
        while (st.numSamples() < kSlice) {
            const unsigned n = unsigned(std::ceil(kSlice * speed));
            for (unsigned i = 0; i < n; ++i)
                for (unsigned c = 0; c < 2; ++c)
                    in[2 * i + c] = (*source[c])[(position + i) % kSourceFrames];
            position += n;
            st.putSamples(in.data(), n);
        }
        st.receiveSamples(out.data(), kSlice);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlice);
}
void TimePitchSoundTouch(benchmark::State& state)
{
    SoundTouchAt(state, kSpeed, kCents);
}
BENCHMARK(TimePitchSoundTouch);
// Rate in hundredths, cents: beside the new time-pitch unit below.
void NewTimePitchPeerSoundTouch(benchmark::State& state)
{
    SoundTouchAt(state, state.range(0) / 100.0, double(state.range(1)));
}
BENCHMARK(NewTimePitchPeerSoundTouch)->Args({50, 0})->Args({100, 0})->Args({125, 0})->Args({200, 0})->Args({100, 700});
#endif

#ifdef TVX_HAVE_RUBBERBAND
void RubberBandAt(benchmark::State& state, double speed, double cents, int options)
{
    using RubberBand::RubberBandStretcher;
    // The stretcher wants output length over input length, the inverse of speed: 1.25 becomes 0.8.
    // Pitch is a frequency ratio, so 300 cents become 2^(300/1200), about 1.189.
    RubberBandStretcher rb(size_t(kRate), 2, RubberBandStretcher::OptionProcessRealTime | options, 1.0 / speed,
                           std::pow(2.0, cents / 1200.0));
    std::vector<float> in[2] = {std::vector<float>(16384), std::vector<float>(16384)};
    std::vector<float> out[2] = {std::vector<float>(kSlice), std::vector<float>(kSlice)};
    size_t position = 0;
    for (auto _ : state) {
        // available() returns a signed int, hence the cast of kSlice.
        while (rb.available() < int(kSlice)) {
            // At least 64 frames go in, because a request of 0 while too little output is ready
            // would stall the loop. The upper bound is the size of the input vectors.
            const size_t n = std::min<size_t>(std::max<size_t>(rb.getSamplesRequired(), 64), 16384);
            for (unsigned c = 0; c < 2; ++c)
                for (size_t i = 0; i < n; ++i)
                    in[c][i] = Source(c)[(position + i) % kSourceFrames];
            position += n;
            const float* ptrs[2] = {in[0].data(), in[1].data()};
            rb.process(ptrs, n, false);
        }
        float* optrs[2] = {out[0].data(), out[1].data()};
        rb.retrieve(optrs, kSlice);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlice);
}
void TimePitchRubberBand(benchmark::State& state)
{
    RubberBandAt(state, kSpeed, kCents, 0);
}
BENCHMARK(TimePitchRubberBand);
// Rate in hundredths, cents, engine (2 or 3).
void NewTimePitchPeerRubberBand(benchmark::State& state)
{
    // Any third argument other than 3 passes no extra option and so leaves the library's default
    // engine in use.
    RubberBandAt(state, state.range(0) / 100.0, double(state.range(1)),
                 state.range(2) == 3 ? RubberBand::RubberBandStretcher::OptionEngineFiner : 0);
}
BENCHMARK(NewTimePitchPeerRubberBand)
    ->Args({50, 0, 2})->Args({100, 0, 2})->Args({200, 0, 2})->Args({100, 700, 2})
    ->Args({50, 0, 3})->Args({100, 0, 3})->Args({200, 0, 3})->Args({100, 700, 3});
#endif

// The new time-pitch unit: render quality, peak locking, rate in
// hundredths, cents.
void NewTimePitchTonivex(benchmark::State& state)
{
    AudioUnit unit = OpenUnit(TVX_FOURCC('n', 'u', 't', 'p'));
    const UInt32 quality = UInt32(state.range(0));
    AudioUnitSetProperty(unit, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &quality, sizeof quality);
    // The arguments are quality, locking, rate and cents; a rate argument of 50 becomes 0.5.
    AudioUnitSetParameter(unit, 6, kAudioUnitScope_Global, 0, Float32(state.range(1)), 0);
    AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, Float32(state.range(2) / 100.0), 0);
    AudioUnitSetParameter(unit, 1, kAudioUnitScope_Global, 0, Float32(state.range(3)), 0);
    RenderUnit(state, unit);
}
// The products give 3 * 2 * 3 = 18 runs at 0 cents and 3 * 2 = 6 at +700 cents. The single case at
// rate 1.25 has its counterpart in the {125, 0} run of SoundTouch.
BENCHMARK(NewTimePitchTonivex)
    ->ArgsProduct({{20, 64, 127}, {0, 1}, {50, 100, 200}, {0}})
    ->ArgsProduct({{20, 64, 127}, {0, 1}, {100}, {700}})
    ->Args({127, 1, 125, 0});

void VarispeedTonivex(benchmark::State& state)
{
    AudioUnit unit = OpenUnit(TVX_FOURCC('v', 'a', 'r', 'i'));
    AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, kSpeed, 0);
    RenderUnit(state, unit);
}
BENCHMARK(VarispeedTonivex);

#ifdef TVX_HAVE_BENCH_SOXR
void VarispeedSoxr(benchmark::State& state)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    // For a variable-rate resampler the ratio given at creation is the highest it will be asked
    // for, here 2, so kSpeed must not exceed it. The split sample type means one pointer per
    // channel.
    soxr_t s = soxr_create(2.0, 1.0, 2, &error, &io, &q, nullptr);
    if (s == nullptr || error != nullptr) {
        state.SkipWithError("soxr_create");
        return;
    }
    // A slew length of 0 applies the ratio at once instead of gliding to it.
    soxr_set_io_ratio(s, kSpeed, 0);
    std::vector<float> in[2] = {std::vector<float>(4096), std::vector<float>(4096)};
    std::vector<float> out[2] = {std::vector<float>(kSlice), std::vector<float>(kSlice)};
    size_t position = 0;
    for (auto _ : state) {
        size_t made = 0;
        while (made < kSlice) {
            // Offers the input that the rest of the slice needs plus 16 spare frames: 640 + 16 =
            // 656 at the start, and ceil(1.25) + 16 = 18 when one frame is left.
            const size_t n = size_t(std::ceil((kSlice - made) * kSpeed)) + 16;
            for (unsigned c = 0; c < 2; ++c)
                for (size_t i = 0; i < n; ++i)
                    in[c][i] = Source(c)[(position + i) % kSourceFrames];
            const float* ip[2] = {in[0].data(), in[1].data()};
            // Output continues behind the frames already made, so several calls can fill one
            // slice.
            float* op[2] = {out[0].data() + made, out[1].data() + made};
            size_t idone = 0, odone = 0;
            soxr_process(s, ip, n, &idone, op, kSlice - made, &odone);
            // Advances by what was consumed, not by what was offered; unused frames are offered
            // again in the next round.
            position += idone;
            made += odone;
        }
        benchmark::DoNotOptimize(out[0].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlice);
    soxr_delete(s);
}
BENCHMARK(VarispeedSoxr);
#endif

} // namespace

BENCHMARK_MAIN();
