// PCM conversion throughput: Tonivex's kernels and libswresample converting
// the same buffers (stereo, 4096 frames, no rate change, no dither).
#include "OvServices/AudioConverter/PCMKernels.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kFrames = 4096;
constexpr int kChannels = 2;
// Samples over both channels, 8192. Kernels that treat every sample alike take this count, while
// the interleaving kernels and swr_convert take kFrames.
constexpr int kSamples = kFrames * kChannels;

// Random bytes, enough for any format of up to 8 bytes per sample; float
// inputs are kept within full scale.
struct Buffers {
    // 8192 samples of up to 8 bytes make 65536 bytes; narrower formats use only the front part.
    std::vector<uint8_t> in = std::vector<uint8_t>(kSamples * 8);
    std::vector<uint8_t> out = std::vector<uint8_t>(kSamples * 8);
    std::vector<uint8_t> out2 = std::vector<uint8_t>(kSamples * 8);

    // The fixed seed gives every benchmark with the same kind of input the same data, so both
    // libraries convert identical samples.
    explicit Buffers(bool floatInput)
    {
        std::mt19937 rng(1);
        // Random bytes read as floats would include NaNs, infinities and huge values, so float
        // inputs are drawn as numbers instead. The loop fills the whole buffer, 16384 floats, and
        // memcpy stores them without viewing the byte vector as a float array.
        if (floatInput) {
            std::uniform_real_distribution<float> d(-1.0f, 1.0f);
            for (size_t i = 0; i < in.size() / 4; ++i) {
                const float f = d(rng);
                std::memcpy(&in[i * 4], &f, 4);
            }
        } else {
            for (auto& b : in)
                b = uint8_t(rng());
        }
    }
};

// Returns a ready stereo context that the caller must release with swr_free, or null if setting
// the options or initialising fails. Both sides run at 48 kHz, so no resampling takes part.
SwrContext* MakeSwr(AVSampleFormat inFormat, AVSampleFormat outFormat)
{
    SwrContext* ctx = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&ctx, &stereo, outFormat, 48000, &stereo, inFormat, 48000, 0, nullptr) < 0)
        return nullptr;
    if (swr_init(ctx) < 0) {
        swr_free(&ctx);
        return nullptr;
    }
    return ctx;
}

// Converts the same buffers over and over with one context, made outside the timed loop. The bytes
// per sample serve only to find the second plane, so they matter for planar formats alone.
void RunSwr(benchmark::State& state, AVSampleFormat inFormat, AVSampleFormat outFormat, bool floatInput,
            size_t inBytesPerSample, size_t outBytesPerSample)
{
    Buffers b(floatInput);
    SwrContext* ctx = MakeSwr(inFormat, outFormat);
    if (ctx == nullptr) {
        state.SkipWithError("swr_init failed");
        return;
    }
    const bool planarIn = av_sample_fmt_is_planar(inFormat);
    const bool planarOut = av_sample_fmt_is_planar(outFormat);
    // Planar audio has its second channel right after the first: with 4-byte samples the right
    // plane starts at byte 4096 * 4 = 16384. Interleaved audio uses the first pointer only, and
    // the second stays null.
    const uint8_t* in[2] = {b.in.data(), planarIn ? b.in.data() + kFrames * inBytesPerSample : nullptr};
    uint8_t* out[2] = {b.out.data(), planarOut ? b.out.data() + kFrames * outBytesPerSample : nullptr};
    for (auto _ : state) {
        const int n = swr_convert(ctx, out, kFrames, in, kFrames);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    swr_free(&ctx);
}

// Times fn on one set of buffers. The kernel comes in as a template argument, so the compiler can
// inline the lambda and the loop carries no indirect call.
template <typename Fn>
void RunTonivex(benchmark::State& state, bool floatInput, Fn fn)
{
    Buffers b(floatInput);
    for (auto _ : state) {
        fn(b);
        // Makes the compiler treat memory as read and changed here, so it does not drop the
        // kernel's writes or merge iterations.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}

void Int16ToFloat32_Tonivex(benchmark::State& s)
{
    // The kernel gets a flat run of samples, since interleaving does not matter to a conversion
    // done sample by sample.
    RunTonivex(s, false, [](Buffers& b) { ConvertInt16ToFloat32(b.in.data(), b.out.data(), kSamples); });
}
void Int16ToFloat32_swr(benchmark::State& s)
{
    RunSwr(s, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT, false, 2, 4);
}

void Float32ToInt16_Tonivex(benchmark::State& s)
{
    RunTonivex(s, true, [](Buffers& b) { ConvertFloat32ToInt16(b.in.data(), b.out.data(), kSamples); });
}
void Float32ToInt16_swr(benchmark::State& s)
{
    RunSwr(s, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16, true, 4, 2);
}

// libswresample has no packed 24-bit format: its nearest is 24-bit audio in
// 32-bit containers, which Tonivex's low-aligned kernel also reads.
void Int24ToFloat32_Tonivex(benchmark::State& s)
{
    RunTonivex(s, false, [](Buffers& b) { ConvertInt24ToFloat32(b.in.data(), b.out.data(), kSamples); });
}
void Int24In32ToFloat32_Tonivex(benchmark::State& s)
{
    // The final 24 is the bit width of the audio inside each 32-bit container.
    RunTonivex(s, false,
               [](Buffers& b) { ConvertLowInt32ToFloat32(b.in.data(), b.out.data(), kSamples, 24); });
}
void Int24In32ToFloat32_swr(benchmark::State& s)
{
    // Reads the same 4 bytes per sample as the kernel above, but as full-range 32-bit integers.
    RunSwr(s, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT, false, 4, 4);
}

void InterleaveStereoFloat32_Tonivex(benchmark::State& s)
{
    RunTonivex(s, true, [](Buffers& b) {
        // The input buffer serves as two planes, the right one 16384 bytes after the left. The
        // count is in frames, as each step writes one sample of both channels.
        InterleaveStereo32(b.in.data(), b.in.data() + kFrames * 4, b.out.data(), kFrames);
    });
}
void InterleaveStereoFloat32_swr(benchmark::State& s)
{
    RunSwr(s, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, true, 4, 4);
}

void DeinterleaveStereoFloat32_Tonivex(benchmark::State& s)
{
    RunTonivex(s, true, [](Buffers& b) {
        // The mirror case: one interleaved input, and an output buffer split at the same offset
        // that RunSwr uses for planar output.
        DeinterleaveStereo32(b.in.data(), b.out.data(), b.out.data() + kFrames * 4, kFrames);
    });
}
void DeinterleaveStereoFloat32_swr(benchmark::State& s)
{
    RunSwr(s, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP, true, 4, 4);
}

}  // namespace

// Int24ToFloat32 has no direct counterpart; the two Int24In32 rows after it are the pair to
// compare.
BENCHMARK(Int16ToFloat32_Tonivex);
BENCHMARK(Int16ToFloat32_swr);
BENCHMARK(Float32ToInt16_Tonivex);
BENCHMARK(Float32ToInt16_swr);
BENCHMARK(Int24ToFloat32_Tonivex);
BENCHMARK(Int24In32ToFloat32_Tonivex);
BENCHMARK(Int24In32ToFloat32_swr);
BENCHMARK(InterleaveStereoFloat32_Tonivex);
BENCHMARK(InterleaveStereoFloat32_swr);
BENCHMARK(DeinterleaveStereoFloat32_Tonivex);
BENCHMARK(DeinterleaveStereoFloat32_swr);

BENCHMARK_MAIN();
