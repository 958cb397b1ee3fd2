// Shared by the AAC encoder stage benchmarks: the stereo material they code
// and libavcodec's native AAC encoder coding whole frames of it at
// 128 kbit/s, the peer their per-frame times are set beside.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace aacpeer {

constexpr int32_t kFrames = 16;
constexpr float kRate = 44100.0f;

// Material: two detuned tones over pink-ish noise, partly correlated between
// the channels, with a click every few frames; interleaved stereo.
inline std::vector<float> MakeSamples(int32_t frames)
{
    std::mt19937 rng(1);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> x(size_t(frames) * 1024 * 2);
    float lp = 0.0f;
    for (size_t i = 0; i < x.size() / 2; ++i) {
        lp = 0.97f * lp + 0.03f * n(rng);
        const float t = float(i) / kRate;
        const float common = 3000.0f * std::sin(6.2831853f * 440.0f * t) + 2000.0f * lp;
        const float click = (i % 4096) == 100 ? 20000.0f : 0.0f;
        x[2 * i] = common + 800.0f * std::sin(6.2831853f * 1250.0f * t) + click + 300.0f * n(rng);
        x[2 * i + 1] = 0.7f * common + 800.0f * std::sin(6.2831853f * 1261.0f * t) + 300.0f * n(rng);
    }
    return x;
}

// One stereo frame per iteration through libavcodec's aac encoder.
inline void EncodeFrames(benchmark::State& state)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        state.SkipWithError("libavcodec has no aac encoder");
        return;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = int(kRate);
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->bit_rate = 128000;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&ctx->ch_layout, &stereo);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("cannot open the aac encoder");
        avcodec_free_context(&ctx);
        return;
    }
    const std::vector<float> x = MakeSamples(kFrames);
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = ctx->frame_size;
    frame->format = ctx->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    int32_t f = 0;
    int64_t pts = 0;
    for (auto _ : state) {
        av_frame_make_writable(frame);
        for (int32_t c = 0; c < 2; ++c) {
            float* d = reinterpret_cast<float*>(frame->data[c]);
            for (int32_t i = 0; i < frame->nb_samples; ++i)
                d[i] = x[size_t(f) * 2048 + size_t(2 * i + c)] / 32768.0f;
        }
        frame->pts = pts;
        pts += frame->nb_samples;
        avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, packet) == 0)
            av_packet_unref(packet);
        f = (f + 1) % kFrames;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// Interleaved stereo at full scale 1 through libavcodec's aac encoder at
// `bitRate` (`coder`: its aac_coder option, null for its default), the last
// frame completed with silence, then drained; each packet goes to onPacket.
// False when the encoder cannot be opened.
inline bool EncodeWithLibavcodec(const float* x, size_t frames, int rate, int64_t bitRate, const char* coder,
                                 const std::function<void(const uint8_t*, size_t)>& onPacket)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr)
        return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = rate;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->bit_rate = bitRate;
    ctx->thread_count = 1;
    av_channel_layout_default(&ctx->ch_layout, 2);
    if (coder != nullptr)
        av_opt_set(ctx->priv_data, "aac_coder", coder, 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return false;
    }
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = ctx->frame_size;
    frame->format = ctx->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            onPacket(pkt->data, size_t(pkt->size));
            av_packet_unref(pkt);
        }
    };
    const size_t n = size_t(ctx->frame_size);
    int64_t pts = 0;
    for (size_t at = 0; at < frames; at += n) {
        av_frame_make_writable(frame);
        float* l = reinterpret_cast<float*>(frame->data[0]);
        float* r = reinterpret_cast<float*>(frame->data[1]);
        for (size_t i = 0; i < n; ++i) {
            const bool in = at + i < frames;
            l[i] = in ? x[2 * (at + i)] : 0.0f;
            r[i] = in ? x[2 * (at + i) + 1] : 0.0f;
        }
        frame->pts = pts;
        pts += int64_t(n);
        avcodec_send_frame(ctx, frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return true;
}

} // namespace aacpeer
