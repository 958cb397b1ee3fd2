// Stereo float sample-rate conversion speed of Tonivex's settings beside
// libsoxr and libsamplerate, each with the stop band the quality harness
// measures for it, and the cold design time of each filter class.
#include "SrcQuality.h"

#include "OvServices/SampleRateConversion/Resampler2.h"
#include "OvServices/SampleRateConversion/ResamplerFilter.h"

#include <Tonivex/AudioConverter.h>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Selector of the algorithm property that BM_Tonivex sets on each converter; kSRCQ below selects
// the quality.
constexpr UInt32 kSRCA = TVX_FOURCC('s', 'r', 'c', 'a');
constexpr UInt32 kSRCQ = TVX_FOURCC('s', 'r', 'c', 'q');
// Length of the test signal. StereoInput multiplies it by the input rate, and BM_Soxr sizes its
// output buffer from it, so both follow a change here.
constexpr size_t kSeconds = 1;

// A conversion to time, both rates in Hz. They are doubles because the signal generator, the
// stream formats and the peer libraries take them that way.
struct Pair {
    const char* name;
    double in, out;
};
const Pair kPairs[] = {{"44.1k->48k", 44100, 48000}, {"48k->44.1k", 48000, 44100}, {"2:1", 96000, 48000},
                       {"1:2", 48000, 96000}};

struct Setting {
    const char* name;
    UInt32 algorithm;
    UInt32 quality;
};
// The order is tied to srcquality::TonivexCandidates(): main pairs kSettings[i] with candidate i
// to find its stop band, so an entry added, removed or moved here needs the same change there, or
// the figures land on the wrong rows.
const Setting kSettings[] = {
    {"Tonivex 'line'", kResamplerAlgorithmLinear, 64},     {"Tonivex 'norm' q0", kResamplerAlgorithmNormal, 0},
    {"Tonivex 'norm' q64", kResamplerAlgorithmNormal, 64}, {"Tonivex 'norm' q96", kResamplerAlgorithmNormal, 96},
    {"Tonivex 'norm' q127", kResamplerAlgorithmNormal, 127}, {"Tonivex 'bats' q0", kResamplerAlgorithmMastering, 0},
    {"Tonivex 'bats' q127", kResamplerAlgorithmMastering, 127},
};

// Interleaved stereo at half of full scale, 1 kHz on the left and 3 kHz on the right. The vector
// holds two floats per frame, so 44100 Hz gives 44100 frames and 88200 floats; callers halve
// size() to get frames.
std::vector<float> StereoInput(double rate)
{
    const size_t frames = static_cast<size_t>(rate * kSeconds);
    std::vector<float> x(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        x[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / rate));
        x[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 3000.0 * i / rate));
    }
    return x;
}

// The stop band the harness measures for a candidate at a rate pair (mono).
double StopBand(const srcquality::Candidate& c, const Pair& p)
{
    return srcquality::Measure(c, p.in, p.out).stopBandDb;
}

// Read cursor over the input, handed to FeedProc as its context. The position counts frames, not
// floats, and x is borrowed, so the vector must outlive the conversion.
struct Feed {
    const std::vector<float>* x;
    size_t position;
};

// Input callback of the converter. It hands out the next stretch of the input without copying and
// moves the cursor. Once the cursor reaches the end, n is 0 and the callback returns success with
// zero packets, which marks the end of the input. If 4096 packets are asked for each time, 44100
// frames go out as ten full stretches, one of 3140 and then 0.
OSStatus FeedProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list, AudioStreamPacketDescription**,
                  void* context)
{
    auto* f = static_cast<Feed*>(context);
    const size_t frames = f->x->size() / 2;
    const UInt32 n = static_cast<UInt32>(std::min<size_t>(*ioPackets, frames - f->position));
    list->mBuffers[0].mData = const_cast<float*>(f->x->data() + 2 * f->position);
    // Eight bytes per frame: two channels of 4-byte floats.
    list->mBuffers[0].mDataByteSize = n * 8;
    f->position += n;
    *ioPackets = n;
    return 0;
}

// Interleaved 32-bit float stereo. With one frame per packet, the packet counts in FeedProc and
// BM_Tonivex are also frame counts.
AudioStreamBasicDescription Stereo(double rate)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    d.mChannelsPerFrame = 2;
    d.mBitsPerChannel = 32;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = 8;
    return d;
}

// Times the whole life of a converter: creation, both property settings, the conversion of the
// entire input and disposal all lie inside the timed loop. The stop band is measured beforehand by
// main and only passed through to the report.
void BM_Tonivex(benchmark::State& state, Setting s, Pair p, double stopBand)
{
    const std::vector<float> x = StereoInput(p.in);
    const AudioStreamBasicDescription in = Stereo(p.in), out = Stereo(p.out);
    std::vector<float> y(2 * 4096);
    size_t frames = 0;
    for (auto _ : state) {
        AudioConverterRef c = 0;
        AudioConverterNew(&in, &out, &c);
        // Quality first: each setting rebuilds the stage's filter, and with
        // the algorithm first a 'bats' setting would also design the 'bats'
        // filter of the default quality on the way.
        AudioConverterSetProperty(c, kSRCQ, 4, &s.quality);
        AudioConverterSetProperty(c, kSRCA, 4, &s.algorithm);
        Feed feed{&x, 0};
        // Pulls output block by block until the converter returns an error or no packets. The list
        // and the packet count are set up anew on each pass, because the count is overwritten with
        // what was produced and the next call must again be offered the full 4096 frames, 32768
        // bytes.
        for (;;) {
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = AudioBuffer{2, static_cast<UInt32>(y.size() * 4), y.data()};
            UInt32 packets = 4096;
            if (AudioConverterFillComplexBuffer(c, FeedProc, &feed, &packets, &list, nullptr) != 0 || packets == 0)
                break;
            frames += packets;
        }
        AudioConverterDispose(c);
        benchmark::DoNotOptimize(y.data());
    }
    // Counts input frames, as the two peer benchmarks do, so the items per second of one rate pair
    // compare directly across libraries.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size() / 2));
    state.counters["stopband_dB"] = stopBand;
}

// Creates, runs and deletes a resampler per iteration, like BM_Tonivex, but pushes the input in
// blocks of up to 4096 frames and appends each block's output after the frames already written.
void BM_Soxr(benchmark::State& state, unsigned long recipe, Pair p, double stopBand)
{
    const std::vector<float> x = StereoInput(p.in);
    // Room for the whole output plus 4096 spare frames: at 48 kHz that is 52096 frames, or 104192
    // floats. The space left, y.size() / 2 - total, is passed on each call as the limit.
    std::vector<float> y(2 * static_cast<size_t>(p.out * kSeconds + 4096));
    for (auto _ : state) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
        soxr_t s = soxr_create(p.in, p.out, 2, nullptr, &io, &q, nullptr);
        size_t done = 0, total = 0;
        const size_t frames = x.size() / 2;
        for (size_t i = 0; i < frames; i += 4096) {
            const size_t n = std::min<size_t>(4096, frames - i);
            soxr_process(s, x.data() + 2 * i, n, nullptr, y.data() + 2 * total, y.size() / 2 - total, &done);
            total += done;
        }
        // A null input tells libsoxr that the signal has ended, which brings out the frames still
        // held in its filter delay. Without this call the tail would be neither computed nor
        // timed.
        soxr_process(s, nullptr, 0, nullptr, y.data() + 2 * total, y.size() / 2 - total, &done);
        soxr_delete(s);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size() / 2));
    state.counters["stopband_dB"] = stopBand;
}

void BM_Samplerate(benchmark::State& state, int type, Pair p, double stopBand)
{
    const std::vector<float> x = StereoInput(p.in);
    // Enough for one input block of 4096 frames at the largest ratio in kPairs, 2. Each pass
    // overwrites the last, as the output is not kept.
    std::vector<float> y(2 * 8192);
    for (auto _ : state) {
        int error = 0;
        SRC_STATE* s = src_new(type, 2, &error);
        const long frames = static_cast<long>(x.size() / 2);
        // The loop header has no step: src_process may take fewer frames than offered, so i
        // advances by input_frames_used.
        for (long i = 0; i < frames;) {
            SRC_DATA d{};
            d.data_in = x.data() + 2 * i;
            d.input_frames = std::min<long>(4096, frames - i);
            d.data_out = y.data();
            d.output_frames = 8192;
            d.src_ratio = p.out / p.in;
            // Set once the block offered reaches the end of the input, so that libsamplerate also
            // flushes its tail.
            d.end_of_input = i + d.input_frames >= frames;
            src_process(s, &d);
            i += d.input_frames_used;
            // Nothing consumed and nothing produced means no further progress, as after an error;
            // without this exit the loop would never end.
            if (d.input_frames_used == 0 && d.output_frames_gen == 0)
                break;
        }
        src_delete(s);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size() / 2));
    state.counters["stopband_dB"] = stopBand;
}

// A filter class designed from nothing (no cache).
void BM_Design(benchmark::State& state, UInt32 algorithm, SInt32 quality, bool minimumPhase)
{
    UInt32 taps = 0;
    Float64 attenuation = 0, cutoff = 0;
    // Taps, attenuation and cutoff come back through the reference arguments. They are chosen
    // once, outside the timed loop, so only the building of the filter is timed.
    ChooseResamplerFilterParameters(algorithm, quality, 1.0, taps, attenuation, cutoff);
    // Static, so the count runs on across the design cases and no offset is used twice in one
    // process: the first build adds 1e-9 to its attenuation, the second 2e-9.
    static int sRound = 0;
    for (auto _ : state) {
        ResamplerFilter f;
        f.mTaps = taps;
        f.mPhases = algorithm == kResamplerAlgorithmMastering ? 512 : 128;
        // A new attenuation each time so that the window cache misses too
        // (the windows are kept, so the iterations are few).
        f.mAttenuation = attenuation + 1e-9 * ++sRound;
        f.mCutoff = cutoff;
        f.mMinimumPhase = minimumPhase;
        ResamplerFilter::Build(f);
        benchmark::DoNotOptimize(f.mCoefficients.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Only the presence of the variable counts, not its value. When it is set, the slow
    // measurements are skipped and the stop band counter reads 0.
    const bool measure = std::getenv("TVX_SRC_BENCH_NO_STOPBAND") == nullptr;
    const std::vector<srcquality::Candidate> tonivex = srcquality::TonivexCandidates();
    const std::vector<srcquality::Candidate> peers = srcquality::PeerCandidates();
    // Stop bands are measured here, while registering, because each is bound to its benchmark as
    // an argument. All of this work is therefore done before the first benchmark runs, even for
    // those a command-line filter then leaves out.
    for (const Pair& p : kPairs) {
        for (size_t i = 0; i < std::size(kSettings); ++i) {
            const double sb = measure ? StopBand(tonivex[i], p) : 0;
            benchmark::RegisterBenchmark((std::string(kSettings[i].name) + " " + p.name).c_str(), BM_Tonivex,
                                         kSettings[i], p, sb)
                ->Unit(benchmark::kMillisecond);
        }
        // The peers are matched by position as well: PeerCandidates() must list the two libsoxr
        // recipes first, in this order, then the two libsamplerate types, which are read below as
        // peers[2 + t].
        const unsigned long recipes[] = {SOXR_HQ, SOXR_VHQ};
        for (int r = 0; r < 2; ++r) {
            const double sb = measure ? StopBand(peers[r], p) : 0;
            benchmark::RegisterBenchmark((peers[r].name + " " + p.name).c_str(), BM_Soxr, recipes[r], p, sb)
                ->Unit(benchmark::kMillisecond);
        }
        const int types[] = {SRC_SINC_MEDIUM_QUALITY, SRC_SINC_BEST_QUALITY};
        for (int t = 0; t < 2; ++t) {
            const double sb = measure ? StopBand(peers[2 + t], p) : 0;
            benchmark::RegisterBenchmark((peers[2 + t].name + " " + p.name).c_str(), BM_Samplerate, types[t], p, sb)
                ->Unit(benchmark::kMillisecond);
        }
    }
    struct DesignCase {
        const char* name;
        UInt32 algorithm;
        SInt32 quality;
        bool minimumPhase;
    };
    // Registered once, outside the loop over the pairs, since a design case has no rates. The
    // iteration count is fixed, 3 for the mastering algorithm and 20 otherwise, which keeps the
    // library from choosing a large count and filling the window cache.
    for (const DesignCase& d : {DesignCase{"design 'norm' q0", kResamplerAlgorithmNormal, 0, false},
                                DesignCase{"design 'norm' q64", kResamplerAlgorithmNormal, 64, false},
                                DesignCase{"design 'norm' q96", kResamplerAlgorithmNormal, 96, false},
                                DesignCase{"design 'norm' q127", kResamplerAlgorithmNormal, 127, false},
                                DesignCase{"design 'norm' q127 minimum phase", kResamplerAlgorithmNormal, 127, true},
                                DesignCase{"design 'bats' q0", kResamplerAlgorithmMastering, 0, false},
                                DesignCase{"design 'bats' q0 minimum phase", kResamplerAlgorithmMastering, 0, true},
                                DesignCase{"design 'bats' q127", kResamplerAlgorithmMastering, 127, false}})
        benchmark::RegisterBenchmark(d.name, BM_Design, d.algorithm, d.quality, d.minimumPhase)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(d.algorithm == kResamplerAlgorithmMastering ? 3 : 20);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
