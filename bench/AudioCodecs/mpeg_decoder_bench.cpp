// Decoding speed of a 5-minute stereo 44.1 kHz 192 kbit/s MP3 (made with
// ffmpeg's libmp3lame when the benchmark starts): Tonivex's decoder through
// the AudioCodec calls (with its chosen kernels and with the scalar kernels),
// libmpg123 with float output, and libavcodec's mp3float, each decoding the
// whole stream to float per iteration.
#include <Tonivex/AudioCodec.h>

#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Must equal the d=300 in the ffmpeg command, because Finish computes the real-time factor from
// it.
constexpr double kSeconds = 300;

// Made on the first call and shared by all the benchmarks. An empty vector means the stream could
// not be made, and each benchmark checks for that and skips.
const std::vector<uint8_t>& Stream()
{
    static const std::vector<uint8_t> stream = [] {
        // The process id keeps two benchmark processes running at once from overwriting each
        // other's file.
        const std::string path = "/tmp/tvx_mpeg_bench_" + std::to_string(::getpid()) + ".mp3";
        // The bar in the aevalsrc expression separates the left and right channels. Without a Xing
        // frame or an ID3v2 tag, the file starts directly with audio frames, so no decoder has
        // metadata to skip.
        const std::string cmd = "ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*2730*t)"
                                "+0.05*(random(0)-0.5)|0.15*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=44100:d=300\" "
                                "-c:a libmp3lame -b:a 192k -write_xing 0 -id3v2_version 0 " +
                                path + " >/dev/null 2>&1";
        std::vector<uint8_t> bytes;
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove(path.c_str());
        return bytes;
    }();
    return stream;
}

// The samples counter covers one pass and counts both channels, so about 300 * 44,100 * 2 =
// 26,460,000 is expected, and a decoder that stops early shows up. The rate is audio seconds over
// elapsed seconds: 10 passes in 2 s give 1500.
void Finish(benchmark::State& state, size_t samples)
{
    state.counters["samples"] = double(samples);
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void RunTonivex(benchmark::State& state)
{
    const std::vector<uint8_t>& stream = Stream();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg with libmp3lame is needed to make the stream");
        return;
    }
    const AudioComponentDescription desc = {kAudioDecoderComponentType, TVX_FOURCC('.', 'm', 'p', '3'),
                                            TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    AudioCodec codec = nullptr;
    if (component == nullptr || AudioComponentInstanceNew(component, &codec) != 0) {
        state.SkipWithError("no decoder component");
        return;
    }
    AudioStreamBasicDescription in{};
    in.mFormatID = TVX_FOURCC('.', 'm', 'p', '3');
    in.mSampleRate = 44100;
    in.mChannelsPerFrame = 2;
    // One Layer III frame at 44.1 kHz is 1152 samples per channel, so the buffer holds one stereo
    // packet of 2304 floats, 9216 bytes.
    std::vector<float> out(1152 * 2);
    size_t samples = 0;
    for (auto _ : state) {
        // The same codec instance serves every iteration; initializing here and uninitializing at
        // the end of the pass starts each one from the beginning of the stream.
        AudioCodecInitialize(codec, &in, nullptr, nullptr, 0);
        samples = 0;
        size_t at = 0;
        bool ended = false;
        for (;;) {
            // On input bytes is the room in out, and on return it is what was produced, so it must
            // be reset before every call.
            UInt32 bytes = static_cast<UInt32>(out.size() * 4), packets = 1, status = 0;
            AudioCodecProduceOutputPackets(codec, out.data(), &bytes, &packets, nullptr, &status);
            samples += bytes / 4;
            if (status == kAudioCodecProduceOutputPacketNeedsMoreInputData ||
                status == kAudioCodecProduceOutputPacketFailure) {
                // Input is supplied only when the codec asks for it or reports a failure. Once the
                // empty append has been made, the same request means the stream is used up.
                if (ended)
                    break;
                // The chunks ignore frame boundaries, so one frame may span two appends. At the
                // end of the stream n is 0 and the append marks the end of input.
                const size_t n = std::min<size_t>(4096, stream.size() - at);
                AudioStreamPacketDescription d{0, 0, static_cast<UInt32>(n)};
                UInt32 inBytes = static_cast<UInt32>(n), inPackets = n ? 1 : 0;
                const uint8_t dummy = 0;
                AudioCodecAppendInputData(codec, n ? stream.data() + at : &dummy, &inBytes, &inPackets, &d);
                // Advances by what the codec accepted, so bytes it did not take are offered again
                // next time.
                at += inBytes;
                ended = n == 0;
            } else if (ended && bytes == 0) {
                break;
            }
        }
        benchmark::DoNotOptimize(out.data());
        AudioCodecUninitialize(codec);
    }
    AudioComponentInstanceDispose(codec);
    Finish(state, samples);
}

// The decoder's own choice of kernels (the vector forms where the DSP
// library reports vector support).
void BM_Tonivex(benchmark::State& state)
{
    RunTonivex(state);
}

// The scalar kernels, forced.
void BM_TonivexScalar(benchmark::State& state)
{
    // The override is global, so it is set before RunTonivex creates its codec and cleared
    // afterwards, even when RunTonivex skips early. Otherwise later benchmarks would also use the
    // scalar kernels.
    MPASetKernelsOverride(&kMPAKernelsScalar);
    RunTonivex(state);
    MPASetKernelsOverride(nullptr);
}

void BM_Mpg123(benchmark::State& state)
{
    const std::vector<uint8_t>& stream = Stream();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg with libmp3lame is needed to make the stream");
        return;
    }
    std::vector<float> out(8192);
    size_t samples = 0;
    for (auto _ : state) {
        int err = MPG123_OK;
        mpg123_handle* mh = mpg123_new(nullptr, &err);
        // With gapless handling off, mpg123 does not trim encoder delay and padding.
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Clears the accepted formats so that the next call leaves 44.1 kHz stereo float as the
        // only one.
        mpg123_format_none(mh);
        mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
        mpg123_open_feed(mh);
        // The whole stream is fed at once, so a later request for more data means the end.
        mpg123_feed(mh, stream.data(), stream.size());
        samples = 0;
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(mh, reinterpret_cast<unsigned char*>(out.data()), out.size() * 4, &done);
            // Counted before r is examined, because a read that ends the loop can still have
            // delivered samples.
            samples += done / 4;
            // The new-format result announces the stream's format and is not an end, so reading
            // goes on. Any other result, or a success with no data, stops the loop.
            if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done > 0))
                continue;
            break;
        }
        benchmark::DoNotOptimize(out.data());
        mpg123_delete(mh);
    }
    Finish(state, samples);
}

void BM_Libavcodec(benchmark::State& state)
{
    const std::vector<uint8_t>& stream = Stream();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg with libmp3lame is needed to make the stream");
        return;
    }
    const AVCodec* decoder = avcodec_find_decoder_by_name("mp3float");
    if (decoder == nullptr) {
        state.SkipWithError("no mp3float decoder");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    // libavcodec's parsers and decoders may read past the end of their input, so they work on a
    // copy with zeroed padding behind it.
    std::vector<uint8_t> padded(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(stream.begin(), stream.end(), padded.begin());
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(decoder);
        avcodec_open2(ctx, decoder, nullptr);
        AVCodecParserContext* parser = av_parser_init(decoder->id);
        samples = 0;
        size_t at = 0;
        bool flushed = false;
        // The parser cuts the bytes into frames. With nothing left it is called with length 0 to
        // give up its last frame; the following call yields nothing, and only then does the null
        // packet start draining the decoder.
        while (!flushed) {
            uint8_t* data = nullptr;
            int size = 0;
            const int left = static_cast<int>(stream.size() - at);
            const int used = av_parser_parse2(parser, ctx, &data, &size, padded.data() + at, left, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            at += static_cast<size_t>(used);
            if (size > 0) {
                packet->data = data;
                packet->size = size;
                avcodec_send_packet(ctx, packet);
            } else if (left == 0) {
                avcodec_send_packet(ctx, nullptr);
                flushed = true;
            }
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // nb_samples is per channel, so it is doubled to match the other benchmarks: 1152
                // counts as 2304.
                samples += size_t(frame->nb_samples) * 2;
                benchmark::DoNotOptimize(frame->data[0]);
            }
        }
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    Finish(state, samples);
}

// Wall time is used for all four, so their x_realtime values are measured the same way.
BENCHMARK(BM_Tonivex)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_TonivexScalar)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Mpg123)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Libavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
