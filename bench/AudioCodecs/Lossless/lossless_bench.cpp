// Encoding and decoding speed of the lossless codec on a 5-minute stereo
// 44.1 kHz test signal at 16 and 24 bits, beside libFLAC (level 5 encode,
// and its decode of that stream) on the same PCM. Tonivex runs through the
// AudioCodec calls, one packet per call. Compressed sizes are reported as
// counters ("bytes", "ratio" of the PCM size).
#include <Tonivex/AudioCodec.h>

#include "../CodecBenchMain.h"
#include "DspLib/Core/DspCpu.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kSeconds = 300;
constexpr UInt32 kRate = 44100;
constexpr UInt32 kChannels = 2;
constexpr UInt32 kNlls = TVX_FOURCC('n', 'l', 'l', 's');

// A music-like test signal: decaying chords, a slow sweep, a little noise.
const std::vector<int32_t>& Samples(UInt32 bits)
{
    static std::vector<int32_t> cache[33];
    std::vector<int32_t>& s = cache[bits];
    if (s.empty()) {
        const size_t frames = size_t(kSeconds * kRate);
        s.resize(frames * kChannels);
        uint64_t state = 1;
        const double amp = std::ldexp(0.25, int(bits) - 1);
        const double notes[4] = {196.0, 246.9, 293.7, 392.0};
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            const int note = int(t * 2) % 4;
            const double local = std::fmod(t, 0.5);
            for (UInt32 c = 0; c < kChannels; ++c) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                const double noise = double(int64_t(state >> 40) % 64 - 32) * std::ldexp(1.0, int(bits) - 16);
                const double v = amp * std::exp(-3 * local) *
                                     (std::sin(2 * M_PI * notes[note] * t + c) +
                                      0.5 * std::sin(2 * M_PI * notes[(note + 2) % 4] * t)) +
                                 0.2 * amp * std::sin(2 * M_PI * (100 + 20 * t) * t) + noise;
                s[i * kChannels + c] = int32_t(std::lround(v));
            }
        }
    }
    return s;
}

std::vector<uint8_t> Pack(const std::vector<int32_t>& samples, UInt32 bits)
{
    const UInt32 n = bits / 8;
    std::vector<uint8_t> out(samples.size() * n);
    for (size_t i = 0; i < samples.size(); ++i)
        for (UInt32 b = 0; b < n; ++b)
            out[i * n + b] = uint8_t(uint32_t(samples[i]) >> (8 * b));
    return out;
}

AudioCodec Open(OSType type)
{
    const AudioComponentDescription desc = {type, kNlls, TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    AudioCodec codec = nullptr;
    AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &desc), &codec);
    return codec;
}

AudioStreamBasicDescription PCM(UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = kRate;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = 12;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = kChannels;
    d.mBitsPerChannel = bits;
    d.mBytesPerFrame = d.mBytesPerPacket = kChannels * bits / 8;
    return d;
}

AudioStreamBasicDescription Nlls(UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = kRate;
    d.mFormatID = kNlls;
    d.mFormatFlags = bits == 16 ? 1 : 3;
    d.mFramesPerPacket = 4096;
    d.mChannelsPerFrame = kChannels;
    return d;
}

struct Encoded {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> cookie;
    size_t bytes = 0;
};

Encoded EncodeTonivex(const std::vector<uint8_t>& pcm, UInt32 bits)
{
    Encoded e;
    AudioCodec codec = Open(kAudioEncoderComponentType);
    const AudioStreamBasicDescription in = PCM(bits), out = Nlls(bits);
    AudioCodecInitialize(codec, &in, &out, nullptr, 0);
    std::vector<uint8_t> buffer(4096 * kChannels * 4 + 64);
    size_t at = 0;
    for (;;) {
        UInt32 bytes = UInt32(pcm.size() - at), packets = bytes / in.mBytesPerFrame;
        AudioCodecAppendInputData(codec, pcm.data() + at, &bytes, &packets, nullptr);
        at += bytes;
        UInt32 outBytes = UInt32(buffer.size()), outPackets = 1, status = 0;
        AudioCodecProduceOutputPackets(codec, buffer.data(), &outBytes, &outPackets, nullptr, &status);
        if (outPackets == 1) {
            e.packets.emplace_back(buffer.begin(), buffer.begin() + outBytes);
            e.bytes += outBytes;
        }
        if (status == kAudioCodecProduceOutputPacketAtEOF || status == kAudioCodecProduceOutputPacketFailure)
            break;
    }
    UInt32 size = 256;
    e.cookie.resize(size);
    AudioCodecGetProperty(codec, kAudioCodecPropertyMagicCookie, &size, e.cookie.data());
    e.cookie.resize(size);
    AudioComponentInstanceDispose(codec);
    return e;
}

// FNV-1a over a byte range, continuing from h.
uint64_t Digest(const uint8_t* p, size_t n, uint64_t h = 14695981039346656037ull)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

size_t DecodeTonivex(const Encoded& e, UInt32 bits, uint64_t* digest = nullptr)
{
    AudioCodec codec = Open(kAudioDecoderComponentType);
    const AudioStreamBasicDescription in = Nlls(bits), out = PCM(bits);
    AudioCodecInitialize(codec, &in, &out, e.cookie.data(), UInt32(e.cookie.size()));
    std::vector<uint8_t> buffer(4096 * kChannels * 4);
    size_t total = 0;
    for (const std::vector<uint8_t>& p : e.packets) {
        UInt32 bytes = UInt32(p.size()), packets = 1;
        AudioCodecAppendInputData(codec, p.data(), &bytes, &packets, nullptr);
        UInt32 outBytes = UInt32(buffer.size()), outPackets = 1, status = 0;
        AudioCodecProduceOutputPackets(codec, buffer.data(), &outBytes, &outPackets, nullptr, &status);
        total += outBytes;
        if (digest != nullptr)
            *digest = Digest(buffer.data(), outBytes, *digest);
    }
    AudioComponentInstanceDispose(codec);
    return total;
}

FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                       uint32_t, void* client)
{
    auto* out = static_cast<std::vector<uint8_t>*>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

std::vector<uint8_t> EncodeFlac(const std::vector<int32_t>& samples, UInt32 bits)
{
    std::vector<uint8_t> out;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, kChannels);
    FLAC__stream_encoder_set_bits_per_sample(e, bits);
    FLAC__stream_encoder_set_sample_rate(e, kRate);
    FLAC__stream_encoder_set_compression_level(e, 5);
    FLAC__stream_encoder_init_stream(e, Collect, nullptr, nullptr, nullptr, &out);
    FLAC__stream_encoder_process_interleaved(e, samples.data(), UInt32(samples.size() / kChannels));
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    return out;
}

struct FlacReader {
    const std::vector<uint8_t>* stream;
    size_t at = 0;
    size_t samples = 0;
};

FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    auto* r = static_cast<FlacReader*>(client);
    const size_t n = std::min(*bytes, r->stream->size() - r->at);
    std::memcpy(buffer, r->stream->data() + r->at, n);
    r->at += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                                     void* client)
{
    static_cast<FlacReader*>(client)->samples += frame->header.blocksize * frame->header.channels;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

size_t DecodeFlac(const std::vector<uint8_t>& stream)
{
    FlacReader r{&stream};
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream(d, Read, nullptr, nullptr, nullptr, nullptr, Write, nullptr, Error, &r);
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_finish(d);
    FLAC__stream_decoder_delete(d);
    return r.samples;
}

void Report(benchmark::State& state, size_t bytes, size_t pcmBytes)
{
    state.counters["bytes"] = double(bytes);
    state.counters["ratio"] = double(bytes) / double(pcmBytes);
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void TonivexEncode(benchmark::State& state)
{
    const UInt32 bits = UInt32(state.range(0));
    const std::vector<uint8_t> pcm = Pack(Samples(bits), bits);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = EncodeTonivex(pcm, bits).bytes;
    Report(state, bytes, pcm.size());
}

void FlacEncode(benchmark::State& state)
{
    const UInt32 bits = UInt32(state.range(0));
    const std::vector<int32_t>& samples = Samples(bits);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = EncodeFlac(samples, bits).size();
    Report(state, bytes, samples.size() * bits / 8);
}

void TonivexDecode(benchmark::State& state)
{
    const UInt32 bits = UInt32(state.range(0));
    const std::vector<uint8_t> pcm = Pack(Samples(bits), bits);
    const Encoded e = EncodeTonivex(pcm, bits);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeTonivex(e, bits));
    Report(state, e.bytes, pcm.size());
}

void FlacDecode(benchmark::State& state)
{
    const UInt32 bits = UInt32(state.range(0));
    const std::vector<uint8_t> stream = EncodeFlac(Samples(bits), bits);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeFlac(stream));
    Report(state, stream.size(), Samples(bits).size() * bits / 8);
}

// The before/after check: digests of every packet (with the cookie) and of
// the decoded PCM of the bench signal, and whether the decode gives back
// the input. Two builds print the same lines when their output is
// bit-identical.
int PrintDigests()
{
    int failures = 0;
    for (UInt32 bits : {16u, 24u}) {
        const std::vector<uint8_t> pcm = Pack(Samples(bits), bits);
        const Encoded e = EncodeTonivex(pcm, bits);
        uint64_t packets = Digest(e.cookie.data(), e.cookie.size());
        for (const std::vector<uint8_t>& p : e.packets)
            packets = Digest(p.data(), p.size(), packets);
        uint64_t decoded = 14695981039346656037ull;
        const size_t total = DecodeTonivex(e, bits, &decoded);
        const bool same = total == pcm.size() && decoded == Digest(pcm.data(), pcm.size());
        failures += same ? 0 : 1;
        std::printf("%u bits: %zu packets, %zu bytes, packets %016llx, decoded %016llx (%s)\n", bits,
                    e.packets.size(), e.bytes, (unsigned long long)packets, (unsigned long long)decoded,
                    same ? "the input" : "NOT the input");
    }
    return failures;
}

} // namespace

BENCHMARK(TonivexEncode)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(FlacEncode)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(TonivexDecode)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(FlacDecode)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
// --level=N (before any other argument) runs at CPU level N instead of the
// library's pick; --digest prints the before/after digests.
int main(int argc, char** argv)
{
    StartCodecBench(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--digest")
        return PrintDigests();
    return RunCodecBench(argc, argv);
}
