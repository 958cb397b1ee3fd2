// Decoding speed of AAC LC: a 5-minute stereo 44.1 kHz 128 kbit/s stream of
// ffmpeg's native encoder (made when the benchmark starts) decoded whole by
// the LC decoder object (planar float output), by libavcodec's aac decoder
// (float planar) and, where it is found, by libfaad (float output), each
// fed the same raw_data_blocks.
#include <benchmark/benchmark.h>

#include "AACBenchStreams.h"
#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACLCDecoder.h"
#if defined(TVX_BENCH_HAVE_FAAD)
#include <neaacdec.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Stream = BenchAdtsStream;

const Stream& BenchStream()
{
    static Stream* s = [] {
        auto* st = new Stream;
        const char* command =
            "ffmpeg -hide_banner -loglevel error -f lavfi -i \"aevalsrc='0.2*sin(2*PI*220*t)*(1+0.5*sin(2*PI*0.3*t))"
            "+0.1*sin(2*PI*1375*t+3*sin(2*PI*2*t))+0.05*(2*random(0)-1)|0.2*sin(2*PI*330*t)+0.1*sin(2*PI*2750*t)"
            "+0.05*(2*random(1)-1)':s=44100:d=300\" -c:a aac -b:a 128k -f adts - 2>/dev/null";
        if (FILE* p = popen(command, "r")) {
            uint8_t chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
                st->bytes.insert(st->bytes.end(), chunk, chunk + n);
            pclose(p);
        }
        SplitBenchStream(*st);
        return st;
    }();
    return *s;
}

void SetCounters(benchmark::State& state, const Stream& s) { SetStreamCounters(state, s, 1024); }

void TonivexLC(benchmark::State& state) { RunDecoderObject<AACLCDecoder>(state, BenchStream(), 1024); }

void LibavcodecAac(benchmark::State& state)
{
    const Stream& s = BenchStream();
    RunLibavcodecAac(state, s);
    SetCounters(state, s);
}

#if defined(TVX_BENCH_HAVE_FAAD)
void LibfaadFloat(benchmark::State& state)
{
    const Stream& s = BenchStream();
    if (s.blocks.empty()) {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    for (auto _ : state) {
        NeAACDecHandle h = NeAACDecOpen();
        NeAACDecConfigurationPtr c = NeAACDecGetCurrentConfiguration(h);
        c->outputFormat = FAAD_FMT_FLOAT;
        NeAACDecSetConfiguration(h, c);
        unsigned long rate = 0;
        unsigned char channels = 0;
        unsigned char asc[2] = {s.asc[0], s.asc[1]};
        NeAACDecInit2(h, asc, 2, &rate, &channels);
        NeAACDecFrameInfo info;
        for (const auto& b : s.blocks) {
            void* out = NeAACDecDecode(h, &info, const_cast<unsigned char*>(s.bytes.data() + b.first), b.second);
            benchmark::DoNotOptimize(out);
        }
        NeAACDecClose(h);
    }
    SetCounters(state, s);
}
BENCHMARK(LibfaadFloat)->Name("aac_lc_stream_5min/libfaad_float")->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

} // namespace

int DumpLCStream(const std::string& path) { return DumpDecoderObject<AACLCDecoder>(BenchStream(), 1024, path); }

namespace {

BENCHMARK(TonivexLC)->Name("aac_lc_stream_5min/tonivex")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LibavcodecAac)->Name("aac_lc_stream_5min/libavcodec_aac")->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
