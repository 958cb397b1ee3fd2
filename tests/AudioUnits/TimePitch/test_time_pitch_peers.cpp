// The time-pitch unit beside the rubberband and soundstretch programs on
// espeak-ng speech and a music-like signal: the output duration, the pitch
// (median of a frame-wise autocorrelation estimate) and the log-spectral
// distance to the input's long-term spectrum moved by the pitch factor (over
// the bins within 60 dB of its peak),
// printed side by side. Durations are checked against the rate, and our
// pitch against the shift.
#include "TimePitchHarness.h"
#include "ToolSupport.h"

#include "AudioUnits/TimePitch/AUPitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace tptest;

namespace {

const char* kMeasure = R"(
import numpy as np, sys, json
from scipy.io import wavfile
def load(path):
    if path.endswith('.raw'):
        return np.fromfile(path, dtype=np.float32).astype(float)
    r, x = wavfile.read(path)
    x = x.astype(float)
    if x.ndim > 1: x = x[:, 0]
    if np.issubdtype(x.dtype, np.integer) or np.max(np.abs(x)) > 2: x = x / 32768.0
    return x
def pitch(x, sr):
    n = 2048; f = []
    for s in range(0, len(x) - n, n // 2):
        w = x[s:s+n] * np.hanning(n)
        if np.sqrt(np.mean(w**2)) < 0.01: continue
        c = np.fft.irfft(np.abs(np.fft.rfft(w, 2*n))**2)[:n]
        lo, hi = int(sr / 1000), int(sr / 60)
        k = lo + int(np.argmax(c[lo:hi]))
        if c[k] < 0.3 * c[0]: continue
        a, b, d = c[k-1], c[k], c[k+1]
        f.append(sr / (k + 0.5 * (a - d) / (a - 2*b + d)))
    return float(np.median(f)) if f else 0.0
def spectrum(x, shift=1.0):
    n = 4096; acc = np.zeros(n // 2 + 1)
    for s in range(0, len(x) - n, n // 2):
        acc += np.abs(np.fft.rfft(x[s:s+n] * np.hanning(n)))**2
    k = np.arange(n // 2 + 1)
    acc = np.interp(k / shift, k, acc, right=0.0)
    return acc / max(acc.sum(), 1e-30)
def lsd(a, ref):
    # Over the bins where the reference has energy (within 60 dB of its peak).
    m = ref > ref.max() * 1e-6
    b = ref
    return float(np.sqrt(np.mean((10*np.log10(a[m] + 1e-12) - 10*np.log10(b[m] + 1e-12))**2)))
sr = float(sys.argv[1]); shift = float(sys.argv[2]); x = load(sys.argv[3])
ref = spectrum(x, shift)
for path in sys.argv[4:]:
    y = load(path)
    print('%s %.4f %.2f %.2f' % (path.split('/')[-1], len(y) / sr, pitch(y, sr), lsd(spectrum(y), ref)))
print('input %.4f %.2f 0' % (len(x) / sr, pitch(x, sr)))
)";

struct Setting {
    double rate;
    double cents;
};

} // namespace

TEST(TimePitchPeers, SpeechAndMusicBesideRubberbandAndSoundstretch)
{
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy", "espeak-ng", "sox");
    const bool rubberband = tvxtools::HaveTool("rubberband");
    const bool soundstretch = tvxtools::HaveTool("soundstretch");
    tvxtools::ScratchDir dir("tvx_timepitch_peers");
    const std::string d = dir.Path();
    {
        std::ofstream f(d + "/measure.py");
        f << kMeasure;
    }
    // Speech at 22050 Hz as float, and the music-like signal.
    ASSERT_EQ(std::system(("espeak-ng -w '" + d + "/speech16.wav' 'The quick brown fox jumps over the lazy dog, "
                           "and then it rests for a while beside the river.' >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("sox '" + d + "/speech16.wav' -r 44100 -e floating-point -b 32 -t raw '" + d +
                           "/speech.raw' 2>/dev/null")
                              .c_str()),
              0);
    const std::vector<float> speech = ReadRaw(d + "/speech.raw");
    ASSERT_GT(speech.size(), 44100u);
    std::vector<float> music(4 * 44100);
    for (size_t i = 0; i < music.size(); ++i) {
        const double t = i / 44100.0;
        double x = 0;
        // One note with six partials, a slow vibrato and a tremolo.
        const double phase = 2 * M_PI * 220.0 * t + 0.4 * std::sin(2 * M_PI * 5.0 * t);
        const double level = 0.8 + 0.2 * std::sin(2 * M_PI * 3.0 * t);
        for (int k = 1; k <= 6; ++k)
            x += level * 0.15 / k * std::sin(k * phase);
        music[i] = float(x);
    }
    const struct {
        const char* name;
        const std::vector<float>* signal;
    } signals[] = {{"speech", &speech}, {"music", &music}};
    const Setting settings[] = {{1.25, 0.0}, {1.0, 300.0}, {0.8, -200.0}};

    for (const auto& sig : signals) {
        const std::string inWav = d + "/" + sig.name + "_in.wav";
        WriteRaw(d + "/in.raw", *sig.signal);
        ASSERT_EQ(std::system(("sox -t raw -r 44100 -e floating-point -b 32 -c 1 '" + d + "/in.raw' -b 16 '" +
                               inWav + "' 2>/dev/null")
                                  .c_str()),
                  0);
        for (const Setting& s : settings) {
            // Ours: the converter form, as many output frames as the rate asks.
            AudioUnit unit = unittest::OpenUnit(kConverterType, kTimePitchSubtype);
            ASSERT_EQ(Configure(unit, 44100, 1), 0);
            ASSERT_EQ(SetGlobal(unit, kPitchParam_Rate, Float32(s.rate)), 0);
            ASSERT_EQ(SetGlobal(unit, kPitchParam_Pitch, Float32(s.cents)), 0);
            const UInt32 quality = 127;
            ASSERT_EQ(SetProp(unit, kAudioUnitProperty_RenderQuality, quality), 0);
            SequentialSource src;
            src.channels = {*sig.signal};
            ASSERT_EQ(Attach(unit, src), 0);
            OSStatus st = -1;
            const size_t frames = size_t(sig.signal->size() / s.rate);
            const Channels out = RenderFrames(unit, 1, frames, 512, 0.0, &st);
            ASSERT_EQ(st, 0);
            AudioComponentInstanceDispose(unit);
            WriteRaw(d + "/tonivex.raw", out[0]);
            std::string files = "'" + d + "/tonivex.raw'";
            const double semitones = s.cents / 100.0;
            char cmd[1024];
            if (rubberband) {
                std::snprintf(cmd, sizeof cmd, "rubberband -q -t %.6f -p %.4f '%s' '%s/rubberband.wav' >/dev/null 2>&1",
                              1.0 / s.rate, semitones, inWav.c_str(), d.c_str());
                if (std::system(cmd) == 0)
                    files += " '" + d + "/rubberband.wav'";
            }
            if (soundstretch) {
                std::snprintf(cmd, sizeof cmd, "soundstretch '%s' '%s/soundstretch.wav' -tempo=%.4f -pitch=%.4f "
                              ">/dev/null 2>&1",
                              inWav.c_str(), d.c_str(), (s.rate - 1.0) * 100.0, semitones);
                if (std::system(cmd) == 0)
                    files += " '" + d + "/soundstretch.wav'";
            }
            const std::string report = tvxtools::Output("/usr/bin/python3 '" + d + "/measure.py' 44100 " +
                                                        std::to_string(std::pow(2.0, s.cents / 1200.0)) + " '" +
                                                        d + "/in.raw' " + files + " 2>&1");
            std::printf("%s, rate %.2f, %+.0f cents (name, seconds, pitch Hz, log-spectral distance dB):\n%s",
                        sig.name, s.rate, s.cents, report.c_str());
            std::istringstream lines(report);
            std::string name;
            double seconds = 0, hz = 0, lsdDb = 0, inputHz = 0, ourHz = 0, ourSeconds = 0;
            while (lines >> name >> seconds >> hz >> lsdDb) {
                if (name == "input")
                    inputHz = hz;
                else if (name == "tonivex.raw") {
                    ourHz = hz;
                    ourSeconds = seconds;
                } else {
                    // The peers' durations follow the rate too.
                    EXPECT_NEAR(seconds, sig.signal->size() / 44100.0 / s.rate,
                                0.02 * sig.signal->size() / 44100.0 / s.rate + 0.1)
                        << name;
                }
            }
            EXPECT_NEAR(ourSeconds, sig.signal->size() / 44100.0 / s.rate, 0.01);
            if (std::string(sig.name) == "music") {
                EXPECT_NEAR(ourHz / inputHz, std::pow(2.0, s.cents / 1200.0), 0.01) << s.rate << " " << s.cents;
            }
        }
    }
}
