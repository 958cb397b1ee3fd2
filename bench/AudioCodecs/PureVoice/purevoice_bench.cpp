// PureVoice speed on 5 minutes of 8 kHz speech-like audio: the decoder
// component through the AudioCodec calls (one packet a call) beside
// libavcodec's qcelp decoder on the same variable-rate packets, and the
// encoder core's frames as a real-time factor (no other encoder exists).
#include "../CodecBenchMain.h"
#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"
#include "DspLib/Core/DspCpu.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// 300 s at 8000 Hz is 2,400,000 samples, exactly 15,000 frames of 160, so Encode leaves no partial
// frame at the end.
constexpr size_t kSamples = 300 * 8000;
using Packet = std::vector<uint8_t>;

// Built on the first call and kept for the whole run. The fixed seed keeps the noise the same from
// run to run, so timings and dumps are made from the same input.
const std::vector<int16_t>& Speech()
{
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> s(kSamples);
        std::mt19937 random(3);
        std::uniform_int_distribution<int> noise(-600, 600);
        for (size_t i = 0; i < kSamples; ++i) {
            const double t = double(i) / 8000;
            // The negative half of the 0.7 Hz sine is clamped to zero, so in each cycle of about
            // 1.43 s the tone is absent for half the time and only noise remains. That gives the
            // variable-rate encoder both loud and quiet frames.
            const double envelope = std::max(0.0, std::sin(2 * M_PI * 0.7 * t));
            const double pitch = 120 + 40 * std::sin(2 * M_PI * 0.25 * t);
            // The largest magnitude is 7000 + 2500 + 600 = 10,100, so the sum fits 16 bits without
            // clipping.
            s[i] = int16_t(envelope * (7000 * std::sin(2 * M_PI * pitch * t) +
                                       2500 * std::sin(2 * M_PI * 3.1 * pitch * t)) + noise(random));
        }
        return s;
    }();
    return pcm;
}

PureVoice::PureVoiceCoderConfig Config()
{
    // Encode and DumpOutput both take their settings from here, which keeps the packets and the
    // core decoder matched. The values are positional and must follow the struct's field order.
    return {1, 4, 14.4f, 10.0f, 0.78f, 1, 0, 1};
}

// Encodes with the core; every 'frames' frames when a state is passed.
std::vector<Packet> Encode(size_t samples)
{
    using namespace PureVoice;
    const PureVoiceCoderConfig cfg = Config();
    auto state = std::make_unique<PureVoiceEncoderState>();
    PvCreateCoderStates(state.get(), nullptr, cfg);
    PureVoiceFrameRecord record{};
    // The 220 inputs are 60 samples carried over from the previous frame followed by 160 new ones.
    // The carried part starts as silence.
    float input[220] = {}, out[160];
    std::vector<Packet> packets;
    // Packet size by record.rate, counting the leading rate byte: rate 4 gives 35 bytes, 1 for the
    // rate and 34 of payload, while rate 0 is the rate byte alone.
    static const int kSizes[5] = {1, 4, 8, 17, 35};
    const std::vector<int16_t>& s = Speech();
    for (size_t at = 0; at + 160 <= samples; at += 160) {
        for (int k = 0; k < 160; ++k)
            input[60 + k] = float(s[at + size_t(k)] / 4);
        // The new samples were divided by 4 as integers, dropping the low two bits toward zero:
        // 10,100 becomes 2525 and -7 becomes -1.
        PvEncodeFrame(input, record, cfg, *state, out);
        state->frameCount += 1;
        // Keeps the newest 60 samples for the next call. After the first frame these are samples
        // 100 to 159, so the second call sees samples 100 to 319.
        std::memmove(input, input + 160, sizeof(float) * 60);
        Packet p(static_cast<size_t>(kSizes[record.rate]));
        p[0] = uint8_t(record.rate);
        std::memcpy(p.data() + 1, record.payload, p.size() - 1);
        packets.push_back(std::move(p));
    }
    return packets;
}

const std::vector<Packet>& Packets()
{
    static const std::vector<Packet> packets = Encode(kSamples);
    return packets;
}

void BM_PureVoice_DecoderComponent(benchmark::State& state)
{
    // Fetched before the timed loop so that building the signal and encoding it are not counted as
    // decoding.
    const std::vector<Packet>& packets = Packets();
    const AudioComponentDescription desc = {kAudioDecoderComponentType, TVX_FOURCC('Q', 'c', 'l', 'p'),
                                            TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    std::vector<int16_t> out(160);
    for (auto _ : state) {
        // A new codec for each iteration means no decoder history carries over; its creation,
        // cookie and disposal are part of the measured time.
        AudioCodec codec = nullptr;
        AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &codec);
        uint8_t cookie[40] = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'Q', 'c', 'l', 'p', 0, 0, 0, 20, 'Q', 'c', 'l', 'p',
                              0, 0, 0, 12, 'Q', 'c', 'l', 'p', 0, 0, 2, 0, 0, 0, 0, 8, 0, 0, 0, 0};
        AudioCodecSetProperty(codec, kAudioCodecPropertyMagicCookie, 40, cookie);
        AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0);
        for (const Packet& p : packets) {
            // The append call takes these by pointer and can write back to them, so they are set
            // afresh for each packet.
            UInt32 bytes = UInt32(p.size()), count = 1, status = 0;
            AudioStreamPacketDescription d = {0, 0, bytes};
            AudioCodecAppendInputData(codec, p.data(), &bytes, &count, &d);
            // One frame of 160 samples at 2 bytes each is 320 bytes. Each frame overwrites the
            // last in out.
            UInt32 room = 320, frames = 160;
            AudioCodecProduceOutputPackets(codec, out.data(), &room, &frames, nullptr, &status);
        }
        benchmark::DoNotOptimize(out.data());
        AudioComponentInstanceDispose(codec);
    }
}

void BM_PureVoice_Libavcodec(benchmark::State& state)
{
    const std::vector<Packet>& packets = Packets();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_QCELP);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The longest packet is 35 bytes, so 64 is enough, with the extra room past the data that
    // libavcodec requires for its readers.
    std::vector<uint8_t> buf(64 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = 8000;
        ctx->ch_layout.nb_channels = 1;
        avcodec_open2(ctx, codec, nullptr);
        for (const Packet& p : packets) {
            std::memcpy(buf.data(), p.data(), p.size());
            pkt->data = buf.data();
            pkt->size = int(p.size());
            avcodec_send_packet(ctx, pkt);
            while (avcodec_receive_frame(ctx, frame) == 0)
                av_frame_unref(frame);
        }
        avcodec_free_context(&ctx);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
}

void BM_PureVoice_EncoderCore(benchmark::State& state)
{
    // Only the first minute is encoded per iteration: 480,000 samples, or 3000 frames.
    const size_t samples = 60 * 8000;
    for (auto _ : state)
        benchmark::DoNotOptimize(Encode(samples).size());
    // Seconds of audio coded per second of processing.
    state.counters["realtime"] =
        benchmark::Counter(double(samples) / 8000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The before/after check: the decoder core's float output on the bench's
// packets (with the configuration they were made with), as raw 32-bit
// floats, for bench/AudioCodecs/check-float-output.py.
int DumpOutput(const char* path)
{
    using namespace PureVoice;
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return 1;
    const PureVoiceCoderConfig cfg = Config();
    auto state = std::make_unique<PureVoiceDecoderState>();
    PvCreateCoderStates(nullptr, state.get(), cfg);
    PureVoiceFrameRecord record{};
    float samples[160];
    for (const Packet& p : Packets()) {
        record.rateByte = p[0];
        // Payload lengths differ between packets, so clearing first stops the tail of a longer
        // packet from showing up behind a shorter one.
        std::memset(record.payload, 0, sizeof(record.payload));
        std::memcpy(record.payload, p.data() + 1, std::min(p.size() - 1, sizeof(record.payload)));
        PvDecodeFrame(samples, record, cfg, *state);
        std::fwrite(samples, sizeof(float), 160, f);
    }
    PvReleaseCoderStates(nullptr, state.get());
    // fclose writes out whatever is still buffered, so a failure there must also fail the dump.
    return std::fclose(f) == 0 ? 0 : 1;
}

} // namespace

BENCHMARK(BM_PureVoice_DecoderComponent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PureVoice_Libavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PureVoice_EncoderCore)->Unit(benchmark::kMillisecond);

// --level=N (first) runs at CPU level N instead of the library's pick;
// --dump=PATH writes the decoder core's output instead of timing.
int main(int argc, char** argv)
{
    // Must come before the test of argv[1], since a level option may stand ahead of the dump
    // option.
    StartCodecBench(argc, argv);
    if (argc > 1 && std::strncmp(argv[1], "--dump=", 7) == 0)
        return DumpOutput(argv[1] + 7);
    return RunCodecBench(argc, argv);
}
