// iLBC speed: five minutes of a speech-like signal (voiced harmonics with a
// gliding pitch, syllable envelopes and noise bursts) encoded once, then
// decoded by the decoder core and by libavcodec's ilbc decoder in the same
// run; encoding as a real-time factor; the first table build and the
// resident memory of the two shared table sets.
#include "../CodecBenchMain.h"
#include "AudioCodecs/Codecs/iLBC/ILBCDecoderCore.h"
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"
#include "DspLib/Core/DspCpu.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <map>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSamples = 8000 * 300;

const std::vector<float>& Signal()
{
    static const std::vector<float> s = [] {
        std::vector<float> out(kSamples);
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        double phase = 0;
        for (size_t i = 0; i < kSamples; ++i) {
            const double t = double(i) / 8000.0;
            const double f0 = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
            phase += 2 * M_PI * f0 / 8000.0;
            const double syllable = std::pow(std::sin(M_PI * std::fmod(t * 4.0, 1.0)), 2);
            double v = 0;
            for (int h = 1; h <= 20; ++h)
                v += std::sin(h * phase) / h * std::exp(-0.1 * h);
            const bool voiced = std::fmod(t, 1.3) < 1.0;
            out[i] = float((voiced ? 6000 * v : 800 * noise(rng)) * syllable);
        }
        return out;
    }();
    return s;
}

const std::vector<uint8_t>& Packets(unsigned mode)
{
    static std::map<unsigned, std::vector<uint8_t>> cache;
    auto& p = cache[mode];
    if (p.empty()) {
        auto enc = CreateILBCEncoderCore(mode);
        const std::vector<float>& s = Signal();
        const uint32_t B = enc->FrameLength();
        uint8_t packet[52];
        for (size_t pos = 0; pos + B <= s.size(); pos += B) {
            ILBCEncodeFrame(*enc, packet, s.data() + pos);
            p.insert(p.end(), packet, packet + enc->PacketBytes());
        }
    }
    return p;
}

void DecodeTonivex(benchmark::State& state)
{
    const unsigned mode = unsigned(state.range(0));
    const std::vector<uint8_t>& packets = Packets(mode);
    const size_t bytes = mode == 20 ? 38 : 50;
    float out[240];
    for (auto _ : state) {
        auto dec = CreateILBCDecoderCore(mode);
        for (size_t pos = 0; pos + bytes <= packets.size(); pos += bytes)
            ILBCDecodeFrame(*dec, out, packets.data() + pos);
        benchmark::DoNotOptimize(out[0]);
    }
    state.counters["x realtime"] = benchmark::Counter(300.0, benchmark::Counter::kIsIterationInvariantRate);
}

void DecodeLibavcodec(benchmark::State& state)
{
    const unsigned mode = unsigned(state.range(0));
    const std::vector<uint8_t>& packets = Packets(mode);
    const int bytes = mode == 20 ? 38 : 50;
    const AVCodec* codec = avcodec_find_decoder_by_name("ilbc");
    if (codec == nullptr) {
        state.SkipWithError("no ilbc decoder in libavcodec");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->block_align = bytes;
        ctx->sample_rate = 8000;
        av_channel_layout_default(&ctx->ch_layout, 1);
        avcodec_open2(ctx, codec, nullptr);
        for (size_t pos = 0; pos + size_t(bytes) <= packets.size(); pos += size_t(bytes)) {
            av_new_packet(packet, bytes);
            std::memcpy(packet->data, packets.data() + pos, size_t(bytes));
            avcodec_send_packet(ctx, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(ctx, frame) == 0)
                benchmark::DoNotOptimize(frame->data[0]);
        }
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.counters["x realtime"] = benchmark::Counter(300.0, benchmark::Counter::kIsIterationInvariantRate);
}

void Encode(benchmark::State& state)
{
    const unsigned mode = unsigned(state.range(0));
    const std::vector<float>& s = Signal();
    const size_t seconds = 30; // of the five minutes
    uint8_t packet[52];
    for (auto _ : state) {
        auto enc = CreateILBCEncoderCore(mode);
        const uint32_t B = enc->FrameLength();
        for (size_t pos = 0; pos + B <= 8000 * seconds; pos += B)
            ILBCEncodeFrame(*enc, packet, s.data() + pos);
        benchmark::DoNotOptimize(packet[0]);
    }
    state.counters["x realtime"] =
        benchmark::Counter(double(seconds), benchmark::Counter::kIsIterationInvariantRate);
}

// The first coder of a mode builds its table set; measured with no other
// coder of the mode alive, so every iteration builds and frees one set.
void FirstTableBuild(benchmark::State& state)
{
    const unsigned mode = unsigned(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CreateILBCDecoderCore(mode));
}

long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void TableMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const long before = ResidentKiB();
        auto a = CreateILBCDecoderCore(20);
        const long after20 = ResidentKiB();
        auto b = CreateILBCDecoderCore(30);
        const long after30 = ResidentKiB();
        state.counters["20ms set KiB"] = double(after20 - before);
        state.counters["30ms set KiB"] = double(after30 - after20);
    }
}

} // namespace

// The before/after check: the decoder core's output of both modes on the
// bench input, as raw 32-bit floats (20 ms mode first), for
// bench/check-float-output.py.
static int DumpOutput(const char* path)
{
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return 1;
    for (unsigned mode : {20u, 30u}) {
        const std::vector<uint8_t>& packets = Packets(mode);
        const size_t bytes = mode == 20 ? 38 : 50;
        auto dec = CreateILBCDecoderCore(mode);
        float out[240];
        const size_t samples = mode == 20 ? 160 : 240;
        for (size_t pos = 0; pos + bytes <= packets.size(); pos += bytes) {
            ILBCDecodeFrame(*dec, out, packets.data() + pos);
            std::fwrite(out, sizeof(float), samples, f);
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}


BENCHMARK(DecodeTonivex)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibavcodec)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstTableBuild)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(TableMemory)->Iterations(1);
// --level=N (first) runs at CPU level N instead of the library's pick;
// --dump=PATH writes the decoded output instead of timing.
int main(int argc, char** argv)
{
    StartCodecBench(argc, argv);
    if (argc > 1 && std::strncmp(argv[1], "--dump=", 7) == 0)
        return DumpOutput(argv[1] + 7);
    return RunCodecBench(argc, argv);
}
