// HE-AAC v2 decoding: a crafted 60-second stream (22.05 kHz mono core with
// SBR and parametric stereo payloads, 44.1 kHz stereo out) decoded whole by
// the HE decoder object and by libavcodec's aac decoder (which opens the
// mono SBR stream with parametric stereo), fed the same raw_data_blocks;
// and the parametric stereo slot processing, plain and vector form.
#include <benchmark/benchmark.h>

#include "AudioCodecs/AACDecoder/PS/PSStreamSupport.h"
#include "AudioCodecs/Codecs/AACDecoder/PS/PSProcessor.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRElement.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

// Builds one crafted stream on first use, times two decoders running through all of it, and times
// the stereo slot processing on synthetic data. The stream and its decoder configuration sit in
// one shared object that the two decoder benchmarks and the dump function only read. Each timed
// pass makes its decoder anew, so set-up counts on both sides. The dump decodes with the same
// output request as the benchmark and writes the samples to a file.
struct V2Stream {
    std::vector<uint8_t> bytes;
    std::vector<aactest::AdtsFrame> frames;
    ScopedDecoderConfig config;
};

const V2Stream& BenchV2Stream()
{
    // Built on the first call and kept until the process ends. The benchmarks fetch it before
    // their timing loops, so crafting the stream is not measured.
    static V2Stream* s = [] {
        auto* st = new V2Stream;
        st->bytes = pstest::CraftV2(22050, 11, 60.0);
        st->frames = aactest::SplitAdts(st->bytes);
        if (!st->frames.empty() && aactest::ConfigFromAdts(st->bytes, st->config)) {
            // An ADTS header describes only the core, so the extensions are declared by hand:
            // object type 29 is parametric stereo, and the output rate is twice the core's 22050
            // Hz.
            st->config.c.extensionObjectType = MP4AudioObjectType(29);
            st->config.c.sbrPresent = 1;
            st->config.c.psPresent = 1;
            st->config.c.extensionSamplingFrequency.Set(44100);
        }
        return st;
    }();
    return *s;
}

void TonivexHEv2(benchmark::State& state)
{
    const V2Stream& s = BenchV2Stream();
    if (s.frames.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    // A core frame of 1024 samples becomes 2048 per channel once SBR has doubled the rate.
    std::vector<float> left(2048), right(2048);
    for (auto _ : state) {
        AACDecoderCore decoder;
        if (decoder.Configure(s.config.c) != 0) {
            state.SkipWithError("configure failed");
            return;
        }
        AACOutputRequest request{};
        request.buffers[0] = left.data();
        request.buffers[1] = right.data();
        request.gain = 1.0f / 32768.0f;
        request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
        for (const auto& f : s.frames)
            if (decoder.DecodeAccessUnit(s.bytes.data() + f.offset, f.size, request) != 0)
                decoder.Reset();
        benchmark::DoNotOptimize(right.data());
    }
    // Counts output samples per channel, so the figure compares directly with the libavcodec run.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.frames.size()) * 2048);
}

void LibavcodecHEv2(benchmark::State& state)
{
    const V2Stream& s = BenchV2Stream();
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    if (s.frames.empty() || codec == nullptr) {
        state.SkipWithError("no stream or no aac decoder");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        // AudioSpecificConfig: AAC LC, 22050 Hz (index 7), one channel.
        context->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        // The two bytes come to 0x13 (16 | 3) and 0x88 (128 | 8). The context frees this buffer
        // itself, hence the libavutil allocation.
        context->extradata[0] = uint8_t((2 << 3) | (7 >> 1));
        context->extradata[1] = uint8_t(((7 & 1) << 7) | (1 << 3));
        context->extradata_size = 2;
        avcodec_open2(context, codec, nullptr);
        for (const auto& f : s.frames) {
            // The packet only borrows the stream's bytes and has no buffer of its own to release.
            packet->data = const_cast<uint8_t*>(s.bytes.data() + f.offset);
            packet->size = int(f.size);
            // Takes out every ready frame before the next packet, since the decoder may refuse
            // input while output is waiting.
            if (avcodec_send_packet(context, packet) == 0)
                while (avcodec_receive_frame(context, frame) == 0)
                    benchmark::DoNotOptimize(frame->data[0]);
        }
        avcodec_free_context(&context);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.frames.size()) * 2048);
}

// 32 slots of one frame through ProcessSlot or ProcessSlotVector, all 64
// bands in the SBR range, the mixing gains changing over the frame.
template <bool Vector>
void PSSlots(benchmark::State& state)
{
    SBRConfig config{1, 2048, 22050, 29, 16};
    PSDataRecord record;
    PSProcessor ps(&config);
    ps.Initialize(record);
    ps.SetUpperBand(64);
    record.numEnvelopes = 1;
    record.border_position[1] = 32;
    for (int b = 0; b < 34; ++b) {
        // Neighbouring bands differ, with iid from -2 to 2 and icc from 0 to 7: b = 7 gives 0 and
        // 7, b = 8 gives 1 and 0.
        record.iid[0][b] = b % 5 - 2;
        record.icc[0][b] = b % 8;
    }
    // A slot takes 128 floats, 64 real parts and then 64 imaginary parts.
    std::vector<float> rows(32 * 128), right(32 * 128);
    // Repeatable values from -1 to 1: i = 3 gives 111 % 101 = 10, then -40 / 50 = -0.8.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = float(int(i * 37 % 101) - 50) / 50.0f;
    std::vector<float> work(rows);
    for (auto _ : state) {
        // The 32 slots below use up the whole envelope, so each iteration starts it again.
        ps.StartEnvelope(record, 0, 64);
        for (int s = 0; s < 32; ++s) {
            float* re = work.data() + 128 * s;
            if (Vector)
                ps.ProcessSlotVector(re, re + 64, right.data() + 128 * s, right.data() + 128 * s + 64);
            else
                ps.ProcessSlot(re, re + 64, right.data() + 128 * s, right.data() + 128 * s + 64);
        }
        benchmark::DoNotOptimize(right.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}

} // namespace

// Writes headerless floats, 2048 left samples and then 2048 right for each decoded frame. Returns
// 0 on success and 1 if the stream, the decoder or the file fails.
int DumpHEv2Stream(const std::string& path)
{
    const V2Stream& s = BenchV2Stream();
    AACDecoderCore decoder;
    if (s.frames.empty() || decoder.Configure(s.config.c) != 0)
        return 1;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 1;
    std::vector<float> left(2048), right(2048);
    AACOutputRequest request{};
    request.buffers[0] = left.data();
    request.buffers[1] = right.data();
    request.gain = 1.0f / 32768.0f;
    request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    bool ok = true;
    for (const auto& fr : s.frames) {
        if (decoder.DecodeAccessUnit(s.bytes.data() + fr.offset, fr.size, request) != 0) {
            decoder.Reset();
            continue;
        }
        // After the first short write ok stays false and nothing more is written, though decoding
        // runs on.
        ok = ok && std::fwrite(left.data(), sizeof(float), left.size(), f) == left.size() &&
             std::fwrite(right.data(), sizeof(float), right.size(), f) == right.size();
    }
    // fclose comes first in the test so that the file is closed even when ok is false, and a
    // failed final flush also returns 1.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

BENCHMARK(TonivexHEv2)->Name("aac_he_v2_stream_60s/tonivex")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LibavcodecHEv2)->Name("aac_he_v2_stream_60s/libavcodec")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PSSlots<false>)->Name("ps_process_slot_x32/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(PSSlots<true>)->Name("ps_process_slot_x32/vector")->Unit(benchmark::kMicrosecond);
