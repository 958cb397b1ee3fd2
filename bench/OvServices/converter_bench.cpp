// Whole converters beside libswresample converting the same buffers: the
// reinterleaver (interleave and deinterleave of 2 and 6 channels) and one
// sample-format chain, through AudioConverterConvertBufferLists.
#include <Tonivex/AudioConverter.h>

#include "OvServices/AudioConverter/AudioConverterInternal.h"
#include "Utility/OvBufferList.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Frames per conversion call. Both runners and the buffer sizes in Lists depend on it.
constexpr UInt32 kFrames = 4096;

// Linear PCM at 48 kHz. In a planar format the frame size covers one channel's buffer only: 16-bit
// audio in 6 channels has 2 bytes per frame when planar and 12 when interleaved.
AudioStreamBasicDescription Pcm(UInt32 flags, UInt32 bytes, UInt32 channels, bool planar)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 48000;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = flags | (planar ? kAudioFormatFlagIsNonInterleaved : 0u);
    d.mBitsPerChannel = bytes * 8;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = planar ? bytes : bytes * channels;
    return d;
}

constexpr UInt32 kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
constexpr UInt32 kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;

// A buffer list over one block: one buffer per channel when planar.
struct Lists {
    // Sample memory of all channels, in one piece. The list and the planes point into it, so it
    // must not be resized after construction.
    std::vector<uint8_t> block;
    // Raw bytes, because an AudioBufferList ends in an array of variable length. It is sized for
    // one buffer per channel, which also covers the single buffer of the interleaved case.
    std::unique_ptr<unsigned char[]> storage;
    // A view into storage, not an owner.
    AudioBufferList* list;
    // The start of each buffer, kept apart from the list so that Restore can put the pointers
    // back; RunSwr also builds its plane arrays from it.
    std::vector<uint8_t*> planes;

    // Splits the block evenly among the buffers. Stereo float takes 4096 * 4 * 2 = 32768 bytes:
    // two buffers of 16384 when planar, one of 32768 when interleaved.
    Lists(UInt32 bytes, UInt32 channels, bool planar)
        : block(size_t(kFrames) * bytes * channels, 1), storage(new unsigned char[AudioBufferListRecordSize(channels)])
    {
        list = reinterpret_cast<AudioBufferList*>(storage.get());
        const UInt32 buffers = planar ? channels : 1;
        list->mNumberBuffers = buffers;
        const size_t stretch = block.size() / buffers;
        for (UInt32 i = 0; i < buffers; ++i) {
            list->mBuffers[i] = AudioBuffer{planar ? 1 : channels, UInt32(stretch), block.data() + i * stretch};
            planes.push_back(block.data() + i * stretch);
        }
    }
    // Resets every buffer to its full size and first address, so a call that changed the list
    // leaves no trace in the next one. The arguments must be those given to the constructor.
    void Restore(UInt32 channels, bool planar)
    {
        const size_t stretch = block.size() / list->mNumberBuffers;
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
            list->mBuffers[i] = AudioBuffer{planar ? 1 : channels, UInt32(stretch), planes[i]};
    }
};

// Times only the conversion calls: the converter and the buffers are made once and reused by every
// iteration. This differs from a benchmark of short-lived converters, where setup would dominate.
void RunTonivex(benchmark::State& state, UInt32 inFlags, UInt32 inBytes, bool inPlanar, UInt32 outFlags,
                UInt32 outBytes, bool outPlanar, UInt32 channels)
{
    const AudioStreamBasicDescription in = Pcm(inFlags, inBytes, channels, inPlanar);
    const AudioStreamBasicDescription out = Pcm(outFlags, outBytes, channels, outPlanar);
    AudioConverterRef ref = 0;
    if (AudioConverterNew(&in, &out, &ref) != 0) {
        state.SkipWithError("AudioConverterNew failed");
        return;
    }
    Lists src(inBytes, channels, inPlanar), dst(outBytes, channels, outPlanar);
    for (auto _ : state) {
        // Output sizes serve as capacity on the way in, so they are set afresh before each call.
        // This small cost falls inside the timing.
        dst.Restore(channels, outPlanar);
        const OSStatus status = AudioConverterConvertBufferLists(ref, kFrames, src.list, dst.list);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    // Counts samples over all channels, 8192 per iteration for stereo and 24576 for 6 channels.
    // RunSwr counts the same way, so the two rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * channels);
    AudioConverterDispose(ref);
}

// The libswresample side of a pair. Layout and rate are the same on both ends, which leaves only
// the sample format and the channel arrangement to convert. The byte sizes must match the formats,
// since the buffers are sized from them.
void RunSwr(benchmark::State& state, AVSampleFormat inFormat, AVSampleFormat outFormat, UInt32 inBytes,
            UInt32 outBytes, UInt32 channels)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, int(channels));
    SwrContext* ctx = nullptr;
    // The output layout, format and rate come before those of the input.
    if (swr_alloc_set_opts2(&ctx, &layout, outFormat, 48000, &layout, inFormat, 48000, 0, nullptr) < 0 ||
        swr_init(ctx) < 0) {
        // Also reached when the allocation itself failed; swr_free accepts a null context.
        swr_free(&ctx);
        state.SkipWithError("swr_init failed");
        return;
    }
    const bool inPlanar = av_sample_fmt_is_planar(inFormat), outPlanar = av_sample_fmt_is_planar(outFormat);
    Lists src(inBytes, channels, inPlanar), dst(outBytes, channels, outPlanar);
    // swr_convert takes arrays of plane pointers: one entry per channel for planar formats, a
    // single entry for interleaved ones. It leaves these arrays unchanged, so nothing has to be
    // restored between iterations.
    std::vector<const uint8_t*> in(src.planes.begin(), src.planes.end());
    std::vector<uint8_t*> out(dst.planes.begin(), dst.planes.end());
    for (auto _ : state) {
        const int n = swr_convert(ctx, out.data(), int(kFrames), in.data(), int(kFrames));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * channels);
    swr_free(&ctx);
}

// Each pair below describes one conversion twice, by flags, bytes and planarity for Tonivex and by
// sample format for libswresample. The two descriptions must agree, or the figures no longer
// compare.
void Interleave2_Tonivex(benchmark::State& s) { RunTonivex(s, kFloat, 4, true, kFloat, 4, false, 2); }
void Interleave2_swr(benchmark::State& s) { RunSwr(s, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, 4, 4, 2); }
void Deinterleave2_Tonivex(benchmark::State& s) { RunTonivex(s, kFloat, 4, false, kFloat, 4, true, 2); }
void Deinterleave2_swr(benchmark::State& s) { RunSwr(s, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP, 4, 4, 2); }
void Interleave6Int16_Tonivex(benchmark::State& s) { RunTonivex(s, kInt, 2, true, kInt, 2, false, 6); }
void Interleave6Int16_swr(benchmark::State& s) { RunSwr(s, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16, 2, 2, 6); }
void Deinterleave6Int16_Tonivex(benchmark::State& s) { RunTonivex(s, kInt, 2, false, kInt, 2, true, 6); }
void Deinterleave6Int16_swr(benchmark::State& s) { RunSwr(s, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, 2, 2, 6); }
// Interleaved on both sides, so only the sample format changes.
void Int16ToFloat32Chain_Tonivex(benchmark::State& s) { RunTonivex(s, kInt, 2, false, kFloat, 4, false, 2); }
void Int16ToFloat32Chain_swr(benchmark::State& s) { RunSwr(s, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT, 2, 4, 2); }

} // namespace

// Each Tonivex case is followed by its libswresample counterpart, so the rows to compare stand
// together in the report.
BENCHMARK(Interleave2_Tonivex);
BENCHMARK(Interleave2_swr);
BENCHMARK(Deinterleave2_Tonivex);
BENCHMARK(Deinterleave2_swr);
BENCHMARK(Interleave6Int16_Tonivex);
BENCHMARK(Interleave6Int16_swr);
BENCHMARK(Deinterleave6Int16_Tonivex);
BENCHMARK(Deinterleave6Int16_swr);
BENCHMARK(Int16ToFloat32Chain_Tonivex);
BENCHMARK(Int16ToFloat32Chain_swr);

BENCHMARK_MAIN();
