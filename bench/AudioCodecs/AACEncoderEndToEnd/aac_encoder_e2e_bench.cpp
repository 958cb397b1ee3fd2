// Five minutes of 44.1 kHz stereo made here (chords of plucked harmonic
// tones, a coloured-noise bed, hi-hat bursts and kick drums) encoded in one run by
// Tonivex's LC encoder at 128 kbit/s and its HE-AAC encoder at 48 kbit/s,
// by libavcodec's native aac encoder and by libvo-aacenc, both at
// 128 kbit/s. Each encoder's CPU time (the best of --runs runs), its ratio
// to libavcodec's, the share of the HE encoder's time spent in its SBR
// stage, the bit rates, and each LC encoder's segmental SNR after decoding
// with ffmpeg, printed as Markdown tables.
//
//   tvx_aac_encoder_e2e_bench [--runs N] [--seconds S] [--keep DIR] [--only lc|he|av|vo]
//                           [--quality Q] [--modes]
//
// --modes instead sets the LC encoder's four bit-rate control modes
// (constant, average, constrained variable, variable at VBR quality 64) at
// 128 kbit/s, and the constant and average rates at 64 and 192 kbit/s,
// beside libavcodec's twoloop and fast coders and libvo-aacenc asked for
// the same rates: delivered rate, the widest departure of a 10 s window
// from it, the noise-to-mask measure of the encoder tests
// (tests/AudioCodecs/AACEncoderCoreLoop/nmr_measure.py), segmental SNR and
// CPU time, each decoded by ffmpeg.
//
// --only runs that one encoder alone, without decoding (for profiling; with
// --keep its stream is written to DIR/<name>.aac); --quality sets the
// Tonivex encoders' quality (32, 64 or 96; 64, the component's default).
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/HEAACEncoder.h"
#include "DspLib/DspLib.h"
#include "vo_aacenc_harness.h"

#include "AACEncoderPeer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
uint32_t sQuality = 64;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// ---------------------------------------------------------------------------
// The material, interleaved stereo at full scale 1.

// Noise falling with frequency: a one-pole low-pass of white noise with a
// little of the white noise left in.
float ColouredNoise(std::mt19937& rng, float* state)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    const float w = n(rng);
    *state = 0.95f * *state + 0.31f * w;
    return 0.15f * (*state + 0.4f * w);
}

std::vector<float> MakeMaterial(size_t frames)
{
    std::vector<float> x(frames * kChannels, 0.0f);
    // Chords: four voices of five harmonics, a new chord every 2 s, each
    // voice plucked at the chord's start and again half-way, panned apart.
    const double roots[8] = {110.0, 146.83, 130.81, 164.81, 98.0, 123.47, 174.61, 138.59};
    const double intervals[4] = {1.0, 1.2599, 1.4983, 2.0};
    const double pans[4] = {0.2, 0.8, 0.4, 0.65};
    const size_t chord = 2 * kRate, pluck = kRate;
    for (size_t i = 0; i < frames; ++i) {
        const size_t c = i / chord;
        const double t = double(i) / kRate, sincePluck = double(i % pluck) / kRate;
        double l = 0.0, r = 0.0;
        for (int v = 0; v < 4; ++v) {
            const double f0 = roots[c % 8] * intervals[v] * (1.0 + 0.002 * v);
            const double envelope = std::exp(-sincePluck * (2.0 + v)) * std::min(1.0, sincePluck * 400.0);
            double s = 0.0;
            for (int h = 1; h <= 5; ++h)
                s += std::sin(2.0 * M_PI * f0 * h * t + 0.3 * h * v) / (h * h);
            s *= 0.09 * envelope;
            l += s * (1.0 - pans[v]);
            r += s * pans[v];
        }
        x[2 * i] = float(l);
        x[2 * i + 1] = float(r);
    }
    // A noise bed swelling over 7 s, partly common to both channels.
    std::mt19937 rng(17);
    float a = 0.0f, b = 0.0f, common = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        const float swell = 0.05f + 0.04f * float(std::sin(2.0 * M_PI * double(i) / (7.0 * kRate)));
        const float m = ColouredNoise(rng, &common);
        x[2 * i] += swell * (0.7f * m + 0.3f * ColouredNoise(rng, &a));
        x[2 * i + 1] += swell * (0.7f * m + 0.3f * ColouredNoise(rng, &b));
    }
    // Hi-hat bursts of white noise every 250 ms, a kick every 500 ms.
    std::normal_distribution<float> white(0.0f, 1.0f);
    for (size_t i = 0; i < frames; ++i) {
        const size_t hat = i % (kRate / 4), kick = i % (kRate / 2);
        if (hat < 4000) {
            const float e = 0.12f * std::exp(-float(hat) / 600.0f);
            x[2 * i] += e * white(rng);
            x[2 * i + 1] += 0.8f * e * white(rng);
        }
        if (kick < 8000) {
            const double tk = double(kick) / kRate;
            const float k = float(0.35 * std::exp(-tk * 18.0) * std::sin(2.0 * M_PI * (50.0 * tk + 60.0 * (1.0 - std::exp(-tk * 30.0)) / 30.0)));
            x[2 * i] += k;
            x[2 * i + 1] += k;
        }
    }
    for (float& v : x)
        v = std::max(-1.0f, std::min(1.0f, v));
    return x;
}

// ---------------------------------------------------------------------------
// The encoders. Each returns its ADTS stream (empty on failure).

struct Run {
    std::vector<uint8_t> adts;
    double seconds = 0.0;
    double sbrSeconds = 0.0; // HE only
};

// ADTS headers for raw AAC LC frames.
void AppendADTS(std::vector<uint8_t>* out, const uint8_t* frame, size_t size, uint32_t sfIndex, uint32_t channels)
{
    const size_t len = size + 7;
    const uint8_t h[7] = {0xFF, 0xF1, uint8_t((1 << 6) | (sfIndex << 2) | (channels >> 2)),
                          uint8_t(((channels & 3) << 6) | (len >> 11)), uint8_t((len >> 3) & 0xFF),
                          uint8_t(((len & 7) << 5) | 0x1F), 0xFC};
    out->insert(out->end(), h, h + 7);
    out->insert(out->end(), frame, frame + size);
}

// The HE object with its SBR stage (the SBR analysis and envelope coding,
// with the 2:1 decimation of the core's input) timed apart.
class TimedHEEncoder : public AACHighEfficiencyEncoder {
public:
    uint32_t PrepareFrame(float* input, uint32_t sampleCount) override
    {
        const double t0 = ThreadSeconds();
        const uint32_t r = AACHighEfficiencyEncoder::PrepareFrame(input, sampleCount);
        mSeconds += ThreadSeconds() - t0;
        return r;
    }
    double mSeconds = 0.0;
};

// The encoder object as the component drives it: leadingFrames frames of
// silence, whole packets of input on the 16-bit scale, three packets of
// silence after it.
Run EncodeTonivex(const std::vector<float>& x, bool highEfficiency, uint16_t mode = 0, uint32_t lcRate = 128000,
                  uint16_t vbrQuality = 0)
{
    Run run;
    std::unique_ptr<AACEncoder> enc;
    TimedHEEncoder* he = nullptr;
    if (highEfficiency) {
        he = new TimedHEEncoder();
        enc.reset(he);
    } else {
        enc = CreateAACEncoder(0x61616320);
    }
    AACEncoderConfig c{};
    c.inputSampleRate = c.outputSampleRate = kRate;
    c.bitRate = highEfficiency ? 48000 : lcRate;
    c.channelLayoutTag = kLayoutTagStereo;
    c.bitstreamFormat = highEfficiency ? kAACStreamRaw : kAACStreamADTS;
    c.bitRateControlMode = mode;
    c.vbrQuality = vbrQuality;
    c.quality = sQuality;
    c.framesPerPacket = highEfficiency ? 2048 : 1024;
    const double t0 = CpuSeconds();
    if (enc->Open(&c, false) != 0)
        return run;
    enc->GetPrimingFrames(&c);
    const uint32_t per = enc->GetInputSamplesPerFrame();
    std::vector<float> in(size_t(c.leadingFrames) * kChannels, 0.0f);
    in.reserve(in.size() + x.size() + 4 * per);
    for (float v : x)
        in.push_back(v * 32768.0f);
    in.resize(((in.size() + per - 1) / per + 3) * per, 0.0f);
    std::vector<uint8_t> packet(enc->GetMaxFrameBits() / 8 + 64);
    std::vector<float> frame(per);
    for (size_t at = 0; at + per <= in.size(); at += per) {
        std::copy(in.begin() + ptrdiff_t(at), in.begin() + ptrdiff_t(at + per), frame.begin());
        uint32_t bytes = 0;
        if (enc->EncodeFrame(frame.data(), per, &bytes, packet.data()) != 0) {
            run.adts.clear();
            return run;
        }
        if (highEfficiency) {
            if (bytes != 0)
                AppendADTS(&run.adts, packet.data(), bytes, 7, kChannels); // core at 22050 Hz
        } else {
            run.adts.insert(run.adts.end(), packet.begin(), packet.begin() + bytes);
        }
    }
    run.seconds = CpuSeconds() - t0;
    if (he != nullptr)
        run.sbrSeconds = he->mSeconds;
    return run;
}

// libavcodec's native aac encoder (its default coder unless one is named),
// one thread.
Run EncodeLibavcodec(const std::vector<float>& x, int64_t bitRate = 128000, const char* coder = nullptr)
{
    Run run;
    const double t0 = CpuSeconds();
    if (!aacpeer::EncodeWithLibavcodec(x.data(), x.size() / kChannels, int(kRate), bitRate, coder,
                                       [&](const uint8_t* data, size_t size) {
                                           AppendADTS(&run.adts, data, size, 4, kChannels);
                                       }))
        run.adts.clear();
    run.seconds = CpuSeconds() - t0;
    return run;
}

// libvo-aacenc through the C harness, from 16-bit samples.
Run EncodeVoAacenc(const std::vector<float>& x, int bitRate = 128000)
{
    Run run;
    std::vector<int16_t> pcm(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        pcm[i] = int16_t(std::lrint(std::max(-32768.0f, std::min(32767.0f, x[i] * 32768.0f))));
    const double t0 = CpuSeconds();
    uint8_t* out = nullptr;
    size_t size = 0;
    if (VoAacEncode(pcm.data(), pcm.size() / kChannels, kChannels, kRate, bitRate, &out, &size) != 0)
        return run;
    run.seconds = CpuSeconds() - t0;
    run.adts.assign(out, out + size);
    std::free(out);
    return run;
}

// ---------------------------------------------------------------------------
// Decoding with ffmpeg and the segmental SNR.

std::vector<float> DecodeWithFFmpeg(const std::vector<uint8_t>& adts, const std::string& dir, const std::string& name)
{
    const std::string in = dir + "/" + name + ".aac", out = dir + "/" + name + ".f32";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(adts.data(), 1, adts.size(), f);
        std::fclose(f);
    }
    const std::string command = "ffmpeg -nostdin -v error -err_detect explode -y -f aac -i '" + in +
                                "' -f f32le -acodec pcm_f32le '" + out + "'";
    std::vector<float> pcm;
    if (std::system(command.c_str()) != 0)
        return pcm;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        const long bytes = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        pcm.resize(size_t(bytes) / 4);
        if (std::fread(pcm.data(), 4, pcm.size(), f) != pcm.size())
            pcm.clear();
        std::fclose(f);
    }
    return pcm;
}

// The lag (0 to 4096 frames) that best aligns the decoded left channel with
// the input's over the first 3 s, by the DSP library's cross-correlation.
size_t FindDelay(const std::vector<float>& x, const std::vector<float>& y)
{
    const size_t n = 3 * kRate, lags = 4097;
    std::vector<float> a(n, 0.0f), b(n + lags, 0.0f), r(lags);
    for (size_t i = 0; i < n && i * kChannels < x.size(); ++i)
        a[i] = x[i * kChannels];
    for (size_t i = 0; i < b.size() && i * kChannels < y.size(); ++i)
        b[i] = y[i * kChannels];
    if (dspCrossCorrelate_f32(a.data(), int32_t(n), b.data(), int32_t(b.size()), r.data(), int32_t(lags), 0) != 0)
        return 0;
    return size_t(std::max_element(r.begin(), r.end()) - r.begin());
}

// Mean over 1024-sample segments of each channel (near-silent ones left
// out) of the segment's SNR in dB.
double SegmentalSNR(const std::vector<float>& x, const std::vector<float>& y, size_t delay)
{
    const size_t frames = std::min(x.size() / kChannels, y.size() / kChannels - std::min(y.size() / kChannels, delay));
    double sum = 0.0;
    size_t count = 0;
    for (uint32_t ch = 0; ch < kChannels; ++ch)
        for (size_t at = 0; at + 1024 <= frames; at += 1024) {
            double signal = 0.0, noise = 0.0;
            for (size_t i = at; i < at + 1024; ++i) {
                const double s = x[i * kChannels + ch], e = y[(i + delay) * kChannels + ch] - s;
                signal += s * s;
                noise += e * e;
            }
            if (signal < 1e-10)
                continue;
            sum += 10.0 * std::log10(signal / std::max(noise, 1e-20));
            ++count;
        }
    return count != 0 ? sum / double(count) : 0.0;
}


// ---------------------------------------------------------------------------
// The bit-rate control modes beside the peers.

// The bits of each ADTS frame of a stream.
std::vector<uint32_t> FrameBits(const std::vector<uint8_t>& adts)
{
    std::vector<uint32_t> bits;
    for (size_t at = 0; at + 7 <= adts.size();) {
        const size_t len = (size_t(adts[at + 3] & 3) << 11) | (size_t(adts[at + 4]) << 3) | (adts[at + 5] >> 5);
        if (adts[at] != 0xFF || len < 7 || at + len > adts.size())
            break;
        bits.push_back(uint32_t(len * 8));
        at += len;
    }
    return bits;
}

// The widest departure, in percent of the delivered rate, of a 10 s window
// of frames (moved by 5 s) from the whole stream's rate.
double WidestWindow(const std::vector<uint32_t>& bits)
{
    const size_t window = size_t(10.0 * kRate / 1024.0);
    double total = 0.0;
    for (uint32_t b : bits)
        total += b;
    const double mean = total / double(std::max<size_t>(bits.size(), 1));
    double widest = 0.0;
    for (size_t first = 0; first + window <= bits.size(); first += window / 2) {
        double sum = 0.0;
        for (size_t i = first; i < first + window; ++i)
            sum += bits[i];
        widest = std::max(widest, std::fabs(sum / double(window) / mean - 1.0) * 100.0);
    }
    return widest;
}

struct Quality {
    double nmr = 0.0, share = 0.0, snr = 0.0;
    bool ok = false;
};

Quality MeasureNMR(const std::vector<float>& x, const std::vector<float>& y, size_t delay, const std::string& dir)
{
    Quality q;
    const std::string a = dir + "/ref.f32", b = dir + "/dec.f32";
    for (const auto& [path, data] : {std::make_pair(a, &x), std::make_pair(b, &y)})
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data->data(), 4, data->size(), f);
            std::fclose(f);
        }
    const std::string command = "/usr/bin/python3 '" TVX_NMR_SCRIPT "' '" + a + "' '" + b + "' 2 44100 " +
                                std::to_string(delay);
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return q;
    q.ok = std::fscanf(p, "%lf %lf %lf", &q.nmr, &q.share, &q.snr) == 3;
    pclose(p);
    return q;
}

int RunModes(const std::vector<float>& x, double seconds, const std::string& keep)
{
    char tmpl[] = "/tmp/tvx_aac_modes_XXXXXX";
    const std::string dir = keep.empty() ? std::string(mkdtemp(tmpl)) : keep;
    struct Row {
        std::string name;
        uint32_t rate;
        std::function<Run()> encode;
    };
    std::vector<Row> rows;
    const char* modeNames[4] = {"constant", "average", "constrained variable", "variable, quality 64"};
    for (uint16_t m = 0; m < 4; ++m)
        rows.push_back({std::string("Tonivex, ") + modeNames[m], 128000,
                        [&x, m] { return EncodeTonivex(x, false, m, 128000, m == 3 ? 64 : 0); }});
    rows.push_back({"libavcodec aac, twoloop", 128000, [&x] { return EncodeLibavcodec(x, 128000, "twoloop"); }});
    rows.push_back({"libavcodec aac, fast", 128000, [&x] { return EncodeLibavcodec(x, 128000, "fast"); }});
    rows.push_back({"libvo-aacenc", 128000, [&x] { return EncodeVoAacenc(x, 128000); }});
    for (uint32_t rate : {64000u, 192000u}) {
        for (uint16_t m = 0; m < 2; ++m)
            rows.push_back({std::string("Tonivex, ") + modeNames[m], rate,
                            [&x, m, rate] { return EncodeTonivex(x, false, m, rate); }});
        rows.push_back({"libavcodec aac, twoloop", rate, [&x, rate] { return EncodeLibavcodec(x, rate, "twoloop"); }});
    }
    std::printf("%.0f s of 44.1 kHz stereo; NMR: mean worst-band noise-to-mask ratio (lower is better)\n\n", seconds);
    std::printf("| encoder | asked kbit/s | kbit/s | widest 10 s window | NMR dB | segmental SNR dB | CPU s |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Run run = r.encode();
        const std::string name = "m" + std::to_string(i);
        const std::vector<float> y = run.adts.empty() ? std::vector<float>() : DecodeWithFFmpeg(run.adts, dir, name);
        if (y.empty()) {
            std::printf("| %s | %u | failed |  |  |  |  |\n", r.name.c_str(), r.rate / 1000);
            continue;
        }
        const Quality q = MeasureNMR(x, y, FindDelay(x, y), dir);
        std::printf("| %s | %u | %.1f | %.1f %% | %.2f | %.2f | %.2f |\n", r.name.c_str(), r.rate / 1000,
                    double(run.adts.size()) * 8.0 / seconds / 1000.0, WidestWindow(FrameBits(run.adts)), q.nmr, q.snr,
                    run.seconds);
        std::fflush(stdout);
    }
    if (keep.empty())
        std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 2;
    double seconds = 300.0;
    std::string keep, only;
    bool modes = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--modes") == 0)
            modes = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--modes") == 0) {
            --i; // a flag without a value
            continue;
        }
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = argv[i + 1];
        else if (std::strcmp(argv[i], "--quality") == 0)
            sQuality = uint32_t(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    av_log_set_level(AV_LOG_ERROR);
    const size_t frames = size_t(seconds * kRate);
    const std::vector<float> x = MakeMaterial(frames);
    if (modes)
        return RunModes(x, seconds, keep);

    struct Entry {
        const char* key;
        const char* name;
        std::function<Run()> encode;
        bool lc;
        Run best;
    } entries[] = {
        {"lc", "Tonivex LC, 128 kbit/s", [&] { return EncodeTonivex(x, false); }, true, {}},
        {"he", "Tonivex HE-AAC, 48 kbit/s", [&] { return EncodeTonivex(x, true); }, false, {}},
        {"av", "libavcodec aac, 128 kbit/s", [&] { return EncodeLibavcodec(x); }, true, {}},
        {"vo", "libvo-aacenc, 128 kbit/s", [&] { return EncodeVoAacenc(x); }, true, {}},
    };
    if (!only.empty()) {
        for (Entry& e : entries)
            if (only == e.key)
                for (int r = 0; r < runs; ++r) {
                    const Run run = e.encode();
                    std::printf("%s: %.2f s CPU, %zu bytes\n", e.name, run.seconds, run.adts.size());
                    if (!keep.empty())
                        if (FILE* f = std::fopen((keep + "/" + e.key + ".aac").c_str(), "wb")) {
                            std::fwrite(run.adts.data(), 1, run.adts.size(), f);
                            std::fclose(f);
                        }
                }
        return 0;
    }
    // Rounds over all encoders, so that the machine's load falls on each
    // alike; the best run of each is kept.
    for (int r = 0; r < runs; ++r)
        for (Entry& e : entries) {
            Run run = e.encode();
            if (run.adts.empty()) {
                std::fprintf(stderr, "%s failed\n", e.name);
                return 1;
            }
            if (r == 0 || run.seconds < e.best.seconds)
                e.best = std::move(run);
        }

    char tmpl[] = "/tmp/tvx_aac_e2e_XXXXXX";
    const std::string dir = keep.empty() ? std::string(mkdtemp(tmpl)) : keep;
    const double reference = entries[2].best.seconds;
    std::printf("%.0f s of 44.1 kHz stereo, best of %d runs (CPU time)\n\n", seconds, runs);
    std::printf("| encoder | CPU s | x realtime | x libavcodec | kbit/s | segmental SNR dB |\n");
    std::printf("|---|---|---|---|---|---|\n");
    int index = 0;
    for (Entry& e : entries) {
        const double kbps = double(e.best.adts.size()) * 8.0 / seconds / 1000.0;
        std::string snr = "-";
        if (!e.lc) {
            // The HE stream only has to decode (its upper band is parametric).
            snr = DecodeWithFFmpeg(e.best.adts, dir, "he").empty() ? "decode failed" : "(decodes)";
        } else {
            const std::vector<float> y = DecodeWithFFmpeg(e.best.adts, dir, "s" + std::to_string(index));
            if (y.empty()) {
                snr = "decode failed";
            } else {
                char text[64];
                const size_t delay = FindDelay(x, y);
                std::snprintf(text, sizeof(text), "%.2f (delay %zu)", SegmentalSNR(x, y, delay), delay);
                snr = text;
            }
        }
        std::printf("| %s | %.2f | %.1f | %.2f | %.1f | %s |\n", e.name, e.best.seconds, seconds / e.best.seconds,
                    e.best.seconds / reference, kbps, snr.c_str());
        ++index;
    }
    const Run& he = entries[1].best;
    std::printf("\nHE-AAC: SBR stage (with the core's 2:1 decimation) %.2f s of %.2f s, %.1f %%\n", he.sbrSeconds,
                he.seconds, 100.0 * he.sbrSeconds / he.seconds);
    if (keep.empty())
        std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
