// Decoding speed of HE-AAC (SBR): the stereo HE stream of an independent
// encoder in the tests' data (tests/data/aac-he: 22.05 kHz core, 44.1 kHz
// output, implicit signalling) decoded whole by the HE decoder object and by libavcodec's
// aac decoder (float planar), each fed the same raw_data_blocks.
#include <benchmark/benchmark.h>

#include "AACBenchStreams.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRElement.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using HEStream = BenchAdtsStream;

const HEStream& Stream()
{
    static HEStream* s = [] {
        auto* st = new HEStream;
        const char* path = TVX_BENCH_TEST_DATA_DIR "/aac-he/he1-44k-stereo-64k.aac";
        if (FILE* f = std::fopen(path, "rb")) {
            uint8_t chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
                st->bytes.insert(st->bytes.end(), chunk, chunk + n);
            std::fclose(f);
        } else {
            std::fprintf(stderr, "cannot read %s\n", path);
        }
        SplitBenchStream(*st);
        const uint32_t core = st->config.c.samplingFrequency.Get();
        st->config.c.extensionObjectType = MP4AudioObjectType(5);
        st->config.c.sbrPresent = 1;
        st->config.c.extensionSamplingFrequency.Set(2 * core);
        return st;
    }();
    return *s;
}

void TonivexHE(benchmark::State& state) { RunDecoderObject<AACDecoderCore>(state, Stream(), 2048); }

void LibavcodecHE(benchmark::State& state)
{
    RunLibavcodecAac(state, Stream());
    SetStreamCounters(state, Stream(), 2048);
}

} // namespace

int DumpHEStream(const std::string& path) { return DumpDecoderObject<AACDecoderCore>(Stream(), 2048, path); }

BENCHMARK(TonivexHE)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(LibavcodecHE)->Unit(benchmark::kMillisecond)->MinTime(1.0);
