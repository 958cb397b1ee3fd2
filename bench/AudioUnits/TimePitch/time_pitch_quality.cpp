// Sound of the two time-pitch units beside soundstretch and rubberband (the
// command-line programs, R2 and R3) on one steady 440 Hz tone at 48 kHz (the
// new unit with its defaults and, without peak locking, at render quality 20
// and 64):
// level against the input, pitch error and THD+N over the steady middle of
// each output (THD+N as the mean over 100 ms blocks, each fitted on its
// own), for tempi 0.5 to 2 and shifts of -2400 to +2400 cents.
// Prints Markdown (docs/new-time-pitch-bench.md, docs/time-pitch-bench.md).
#include "TimePitchMeasure.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace tptest;

namespace {

constexpr double kRate = 48000.0, kTone = 440.0, kSeconds = 3.0;

struct Reading {
    double level, pitchError, thdn;
    bool valid;
};

Reading Read(const std::vector<float>& out, double cents)
{
    const size_t a = size_t(kRate * 0.5), b = out.size() > size_t(kRate) ? out.size() - size_t(kRate * 0.3) : 0;
    if (b <= a + size_t(kRate * 0.2))
        return {0, 0, 0, false};
    const double want = kTone * std::pow(2.0, cents / 1200.0);
    const std::vector<float> seg(out.begin() + a, out.begin() + b);
    const double f = ToneFrequency(seg, kRate, want);
    // THD+N: the mean power ratio over 100 ms blocks, each fitted with its
    // own sine (a splice moves the phase, which one fit over seconds would
    // count as distortion).
    const size_t block = size_t(kRate * 0.1);
    double sum = 0.0;
    int blocks = 0;
    for (size_t at = a; at + block <= b; at += block, ++blocks) {
        const std::vector<float> part(out.begin() + at, out.begin() + at + block);
        sum += std::pow(10.0, ThdN(part, ToneFrequency(part, kRate, f) / kRate) / 10.0);
    }
    return {20.0 * std::log10(RmsOf(out, a, b) / (0.5 / std::sqrt(2.0))), 100.0 * (f / want - 1.0),
            10.0 * std::log10(sum / std::max(blocks, 1)), true};
}

// A peer program on the tone written as a 16-bit WAVE file (the programs
// read integer samples best).
std::vector<float> Peer(const std::string& dir, const std::string& command)
{
    const std::string in = dir + "/in.wav", out = dir + "/out.wav", raw = dir + "/out.raw";
    std::string cmd = "sox -n -r 48000 -c 1 -b 16 '" + in + "' synth " + std::to_string(kSeconds * 2) +
                      " sine 440 vol 0.5 && " + command + " '" + in + "' '" + out + "' >/dev/null 2>&1 && sox '" +
                      out + "' -r 48000 -c 1 -b 32 -e float -t raw '" + raw + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return ReadRaw(raw);
}

void Cell(const Reading& r)
{
    if (r.valid)
        std::printf(" %+.2f, %+.3f, %.1f |", r.level, r.pitchError, r.thdn);
    else
        std::printf(" - |");
}

} // namespace

int main()
{
    tvxtools::ScratchDir dir("tvx_time_pitch_quality");
    struct Case {
        Float32 rate, cents;
    } cases[] = {{0.5f, 0}, {2.0f, 0}, {1.0f, -2400}, {1.0f, -1200}, {1.0f, -700}, {1.0f, -500},
                 {1.0f, 700}, {1.0f, 1200}, {1.0f, 2400}, {0.5f, 1200}, {0.5f, 2400}, {2.0f, -1200}, {2.0f, -2400}};
    std::printf("| rate, cents | 'nutp' | 'nutp' unlocked q20 | 'nutp' unlocked q64 | 'tmpt' q0 | 'tmpt' q127 | "
                "soundstretch | rubberband R2 | rubberband R3 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        std::printf("| %.2f, %+.0f |", c.rate, c.cents);
        const OSType nutp = TVX_FOURCC('n', 'u', 't', 'p');
        Cell(Read(RenderTone(nutp, kRate, c.rate, c.cents, kTone, kSeconds), c.cents));
        for (int quality : {20, 64})
            Cell(Read(RenderTone(nutp, kRate, c.rate, c.cents, kTone, kSeconds, quality, 0), c.cents));
        Cell(Read(RenderTone(kTimePitchSubtype, kRate, c.rate, c.cents, kTone, kSeconds, 0), c.cents));
        Cell(Read(RenderTone(kTimePitchSubtype, kRate, c.rate, c.cents, kTone, kSeconds, 127), c.cents));
        char st[128], r2[128], r3[128];
        std::snprintf(st, sizeof st, "soundstretch -tempo=%.4f -pitch=%.4f", (c.rate - 1.0) * 100.0, c.cents / 100.0);
        std::snprintf(r2, sizeof r2, "rubberband -q -t %.6f -p %.4f", 1.0 / c.rate, c.cents / 100.0);
        std::snprintf(r3, sizeof r3, "rubberband -q -3 -t %.6f -p %.4f", 1.0 / c.rate, c.cents / 100.0);
        for (const char* cmd : {st, r2, r3}) {
            // The peers' argument order differs: soundstretch takes its
            // options after the files.
            std::string line = cmd;
            if (line.rfind("soundstretch", 0) == 0) {
                const std::string options = line.substr(13);
                std::vector<float> v = Peer(dir.Path(), "sh -c 'soundstretch \"$0\" \"$1\" " + options + "'");
                Cell(Read(v, c.cents));
            } else {
                Cell(Read(Peer(dir.Path(), line), c.cents));
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
