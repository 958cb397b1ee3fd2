// The ADTS streams of the AAC decoder benchmarks: raw_data_blocks with the
// first header's configuration and AudioSpecificConfig, and libavcodec's
// aac decoder run over them.
#pragma once

#include <benchmark/benchmark.h>

#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACDecoderInterface.h"
#include "OvServices/AudioFile/ADTS/ADTSHeaderRecord.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct BenchAdtsStream {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, uint32_t>> blocks; // offset and size of each raw_data_block
    ScopedDecoderConfig config;
    uint8_t asc[2] = {};
};

// The blocks of the bytes, up to the first bad header.
inline void SplitBenchStream(BenchAdtsStream& st)
{
    size_t at = 0;
    while (at + 7 <= st.bytes.size()) {
        ADTSHeader h{};
        if (ParseADTSHeader(h, st.bytes.data() + at, UInt32(st.bytes.size() - at)) != 0 ||
            at + h.FrameLength() > st.bytes.size())
            break;
        if (st.blocks.empty()) {
            UInt32 header = 0;
            ADTSHeaderToDecoderConfig(st.bytes.data() + at, UInt32(st.bytes.size() - at), header, st.config.c);
            const uint32_t rate = h.SampleRateIndex(), channels = h.ChannelConfig();
            st.asc[0] = uint8_t((2 << 3) | (rate >> 1));
            st.asc[1] = uint8_t(((rate & 1) << 7) | (channels << 3));
        }
        st.blocks.emplace_back(at + h.HeaderSize(), h.FrameLength() - h.HeaderSize());
        at += h.FrameLength();
    }
}

// libavcodec's aac decoder (float planar) over every block, opened anew
// each iteration with the stream's AudioSpecificConfig.
inline void RunLibavcodecAac(benchmark::State& state, const BenchAdtsStream& s)
{
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    if (s.blocks.empty() || codec == nullptr) {
        state.SkipWithError("no stream or no aac decoder");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        context->extradata[0] = s.asc[0];
        context->extradata[1] = s.asc[1];
        context->extradata_size = 2;
        avcodec_open2(context, codec, nullptr);
        for (const auto& b : s.blocks) {
            packet->data = const_cast<uint8_t*>(s.bytes.data() + b.first);
            packet->size = int(b.second);
            if (avcodec_send_packet(context, packet) == 0)
                while (avcodec_receive_frame(context, frame) == 0)
                    benchmark::DoNotOptimize(frame->data[0]);
        }
        avcodec_free_context(&context);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
}

// Frames per block and blocks of a run.
inline void SetStreamCounters(benchmark::State& state, const BenchAdtsStream& s, uint32_t framesPerBlock)
{
    state.counters["frames"] = double(s.blocks.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.blocks.size()) * framesPerBlock);
}

// One of the project's decoder objects over every block (stereo planar
// float), made and configured anew each iteration.
template <typename Decoder>
void RunDecoderObject(benchmark::State& state, const BenchAdtsStream& s, uint32_t framesPerBlock)
{
    if (s.blocks.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    std::vector<float> left(framesPerBlock), right(framesPerBlock);
    for (auto _ : state) {
        Decoder decoder;
        if (decoder.Configure(s.config.c) != 0) {
            state.SkipWithError("configure failed");
            return;
        }
        AACOutputRequest request{};
        request.buffers[0] = left.data();
        request.buffers[1] = right.data();
        request.gain = 1.0f / 32768.0f;
        request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
        for (const auto& b : s.blocks)
            if (decoder.DecodeAccessUnit(s.bytes.data() + b.first, b.second, request) != 0)
                decoder.Reset();
        benchmark::DoNotOptimize(left.data());
    }
    SetStreamCounters(state, s, framesPerBlock);
}

// Writes the decoder object's output over every block (left then right of
// each block, raw 32-bit floats) to path; 0 on success.
template <typename Decoder>
int DumpDecoderObject(const BenchAdtsStream& s, uint32_t framesPerBlock, const std::string& path)
{
    Decoder decoder;
    if (s.blocks.empty() || decoder.Configure(s.config.c) != 0)
        return 1;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 1;
    std::vector<float> left(framesPerBlock), right(framesPerBlock);
    AACOutputRequest request{};
    request.buffers[0] = left.data();
    request.buffers[1] = right.data();
    request.gain = 1.0f / 32768.0f;
    request.formatFlags = kAACOutputFloat | kAACOutputPlanar;
    bool ok = true;
    for (const auto& b : s.blocks) {
        if (decoder.DecodeAccessUnit(s.bytes.data() + b.first, b.second, request) != 0) {
            decoder.Reset();
            continue;
        }
        ok = ok && std::fwrite(left.data(), sizeof(float), left.size(), f) == left.size() &&
             std::fwrite(right.data(), sizeof(float), right.size(), f) == right.size();
    }
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

// The --dump writers of the three whole-stream benches (PATH-lc.f32,
// PATH-he.f32 and PATH-v2.f32).
int DumpLCStream(const std::string& path);
int DumpHEStream(const std::string& path);
int DumpHEv2Stream(const std::string& path);
