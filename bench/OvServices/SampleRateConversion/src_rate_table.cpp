// The rate table of tvconvert's converter settings beside libsoxr (the
// engine of sox's rate effect; VHQ is `rate -v`) and libsamplerate's best:
// for every pair of 8 to 192 kHz rates, what is left of tones past 1.05
// times the target's Nyquist frequency (downwards) or of the images of
// tones at 0.95 of the input's (upwards), the pass band's worst deviation
// up to 0.9 times the lower Nyquist frequency, and the CPU time of each
// setting over the whole table (half a second of each tone; the first and
// last 0.1 s, where the longest filters still ring in and out, are left
// out). Prints Markdown (docs/src-bench.md).
#include "SrcQuality.h"
#include "SrcTestSupport.h"

#include <Tonivex/TonivexBase.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace srcquality;
using namespace srctest;

namespace {

const double kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};

struct PairFigures {
    double aliasDb = 0;    // worst attenuation of what must vanish (positive: below the tone)
    double passDb = 0;     // largest |gain| in dB up to 0.9 of the lower Nyquist frequency
};

double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// The residual RMS of y, relative to a tone of amplitude a, beside the
// fitted frequencies (none: all of y must vanish).
double Residual(const std::vector<float>& y, double rate, const std::vector<double>& fit, double a)
{
    const size_t edge = static_cast<size_t>(rate * 0.1);
    if (y.size() < 4 * edge)
        return 1.0;
    const Fit f = FitTones(y, rate, fit, edge, y.size() - edge);
    return f.residualRms / (a / std::sqrt(2.0));
}

PairFigures MeasurePair(const Candidate& c, double in, double out, double& seconds)
{
    PairFigures p;
    const double lower = std::min(in, out) / 2.0, nIn = in / 2.0, nOut = out / 2.0;
    const size_t frames = static_cast<size_t>(in * 0.5);
    double worst = 0.0;
    std::vector<double> tones;
    if (out < in) {
        for (int k = 0; k < 5; ++k)
            tones.push_back(1.05 * nOut + (0.98 * nIn - 1.05 * nOut) * k / 4.0);
    } else {
        tones = {0.95 * nIn, 0.9 * nIn};
    }
    for (double f : tones) {
        const std::vector<float> x = Tones({{f, 0.5, 0.3}}, in, frames);
        const double t0 = CpuSeconds();
        const std::vector<float> y = c.resample(x, in, out);
        seconds += CpuSeconds() - t0;
        const double r = out < in ? Residual(y, out, {}, 0.5) : Residual(y, out, {f}, 0.5);
        worst = std::max(worst, r);
    }
    p.aliasDb = -Db(std::max(worst, 1e-12));
    for (int i = 0; i <= 11; ++i) {
        const double f = 100.0 * std::pow(0.9 * lower / 100.0, i / 11.0);
        const std::vector<float> x = Tones({{f, 0.5, 0.3}}, in, frames);
        const double t0 = CpuSeconds();
        const std::vector<float> y = c.resample(x, in, out);
        seconds += CpuSeconds() - t0;
        const size_t edge = static_cast<size_t>(out * 0.1);
        if (y.size() < 4 * edge) {
            p.passDb = 99.0;
            continue;
        }
        const Fit fit = FitTones(y, out, {f}, edge, y.size() - edge);
        p.passDb = std::max(p.passDb, std::fabs(Db(fit.amplitudes[0] / 0.5)));
    }
    return p;
}

} // namespace

int main()
{
    const unsigned norm = TVX_FOURCC('n', 'o', 'r', 'm'), bats = TVX_FOURCC('b', 'a', 't', 's');
    std::vector<Candidate> candidates = {
        Tonivex("'norm' q64 (the converter's default)", norm, 64, 0), Tonivex("'norm' q96", norm, 96, 0),
        Tonivex("'norm' q127", norm, 127, 0),   Tonivex("'bats' q0", bats, 0, 0),
        Tonivex("'bats' q32", bats, 32, 0),     Tonivex("'bats' q64", bats, 64, 0),
        Tonivex("'bats' q96", bats, 96, 0),     Tonivex("'bats' q127", bats, 127, 0)};
    for (const Candidate& p : PeerCandidates())
        if (p.name == "libsoxr VHQ" || p.name == "libsamplerate SINC_BEST")
            candidates.push_back(p);
    std::vector<std::vector<PairFigures>> all(candidates.size());
    std::printf("| setting | worst alias / image dB | worst pass band dB | CPU s over the table |\n|---|---|---|---|\n");
    for (size_t i = 0; i < candidates.size(); ++i) {
        double seconds = 0.0, alias = 1e9, pass = 0.0;
        for (double in : kRates)
            for (double out : kRates) {
                if (in == out)
                    continue;
                const PairFigures p = MeasurePair(candidates[i], in, out, seconds);
                all[i].push_back(p);
                alias = std::min(alias, p.aliasDb);
                pass = std::max(pass, p.passDb);
            }
        std::printf("| %s | %.1f | %.3f | %.2f |\n", candidates[i].name.c_str(), alias, pass, seconds);
        std::fflush(stdout);
    }
    // Pair by pair: every candidate's alias figure and pass band.
    std::printf("\n| kHz |");
    for (const Candidate& c : candidates)
        std::printf(" %s |", c.name.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < candidates.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    size_t k = 0;
    for (double in : kRates)
        for (double out : kRates) {
            if (in == out)
                continue;
            std::printf("| %g -> %g |", in / 1000.0, out / 1000.0);
            for (size_t i = 0; i < candidates.size(); ++i)
                std::printf(" %.0f, %.2f |", all[i][k].aliasDb, all[i][k].passDb);
            std::printf("\n");
            ++k;
        }
    return 0;
}
