// Quality beside ffmpeg's native aac encoder: stereo 44.1 kHz material made
// at test time (tones, a sweep, pink noise, clicks in noise, espeak-ng
// speech, plucked chords) encoded at 64, 96, 128 and 192 kbit/s by the
// encoder object and by ffmpeg, both decoded by ffmpeg. Measured: the bit
// rate, segmental SNR and the core tests' noise-to-mask ratio. The bit
// rates must stay within 5 % of the target; the table goes to
// docs/aac-encoder-bench.md by hand.
#include "../EncoderObjectSupport.h"


using namespace aacobj;

namespace {

struct Material {
    const char* name;
    std::string command; // sox or espeak-ng writing 'OUT' (stereo 44.1 kHz WAVE)
};

std::vector<float> ReadWave(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!tvxtools::RunTool("sox '" + path + "' -r 44100 -c 2 -t f32 - 2>/dev/null", &bytes))
        return {};
    std::vector<float> x(bytes.size() / 4);
    std::memcpy(x.data(), bytes.data(), x.size() * 4);
    return x;
}

// Interleaved stereo at full scale 1.
std::vector<float> Make(const Material& m, const tvxtools::ScratchDir& dir)
{
    const std::string out = dir.Path() + "/" + m.name + ".wav";
    std::string cmd = m.command;
    for (size_t at = cmd.find("OUT"); at != std::string::npos; at = cmd.find("OUT"))
        cmd.replace(at, 3, "'" + out + "'");
    if (!tvxtools::RunTool(cmd + " 2>/dev/null"))
        return {};
    return ReadWave(out);
}

int BestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    int best = 0;
    double top = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double s = 0;
        for (size_t i = 8192; i < 8192 + 16384 && (i + size_t(lag)) * 2 < b.size() && i * 2 < a.size(); i += 2)
            s += double(a[2 * i]) * b[2 * (i + size_t(lag))];
        if (s > top) {
            top = s;
            best = lag;
        }
    }
    return best;
}

struct Measure {
    double nmr = 0, share = 0, segSnr = 0;
    bool ok = false;
};

// The core tests' noise-to-mask measure (mean worst-band NMR, share of
// frames above the mask, segmental SNR) on numpy.
Measure Compare(const tvxtools::ScratchDir& dir, const std::vector<float>& ref, const std::vector<float>& dec,
                int lag)
{
    Measure m;
    const std::string a = dir.Path() + "/ref.f32", b = dir.Path() + "/dec.f32";
    for (const auto& [path, data] : {std::make_pair(a, &ref), std::make_pair(b, &dec)}) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return m;
        std::fwrite(data->data(), 4, data->size(), f);
        std::fclose(f);
    }
    const std::string out = tvxtools::Output("/usr/bin/python3 " TVX_SOURCE_DIR
                                             "/tests/AudioCodecs/AACEncoderCoreLoop/nmr_measure.py '" +
                                             a + "' '" + b + "' 2 44100 " + std::to_string(lag) + " 2>/dev/null");
    m.ok = std::sscanf(out.c_str(), "%lf %lf %lf", &m.nmr, &m.share, &m.segSnr) == 3;
    return m;
}

TEST(EncoderQuality, BesideFFmpegNativeAac)
{
    if (!tvxtools::HaveFFmpeg() || !tvxtools::HaveTool("sox"))
        GTEST_SKIP() << "ffmpeg or sox missing";
    tvxtools::ScratchDir dir("tvx_aacobj_quality");
    std::vector<Material> materials = {
        {"pink", "sox -n -r 44100 -c 2 OUT synth 3 pinknoise vol 0.3"},
        {"tones", "sox -n -r 44100 -c 2 OUT synth 3 sine 440 sine 660 vol 0.4"},
        {"sweep", "sox -n -r 44100 -c 2 OUT synth 3 sine 100-16000 sine 16000-100 vol 0.4"},
        {"clicks", "sox -n -r 44100 -c 2 OUT synth 3 whitenoise vol 0.02 : synth 0.003 square 800 vol 0.8 : "
                   "synth 0.5 whitenoise vol 0.02 : synth 0.003 square 800 vol 0.8 : synth 0.5 whitenoise vol 0.02"},
        {"plucks", "sox -n -r 44100 -c 2 OUT synth 1 pluck C3 pluck E3 : synth 1 pluck G3 pluck C4 : synth 1 pluck A2 "
                   "pluck E3 : synth 1 pluck F3 pluck A3 vol 0.5"},
    };
    if (tvxtools::HaveTool("espeak-ng"))
        materials.push_back({"speech", "espeak-ng -w " + dir.Path() + "/speech_raw.wav \"The quick brown fox jumps "
                                       "over the lazy dog while the encoder listens.\" && sox " +
                                       dir.Path() + "/speech_raw.wav -r 44100 -c 2 OUT"});
    // The two encoders' delays as ffmpeg's decode shows them, found on
    // noise (tones and plucks repeat and would give other peaks).
    int oursLag = -1, theirLag = -1;
    std::printf("| material | kbit/s | ours kbit/s | ours segSNR | ours NMR | ffmpeg kbit/s | ffmpeg segSNR | "
                "ffmpeg NMR |\n|---|---|---|---|---|---|---|---|\n");
    for (const Material& m : materials) {
        const std::vector<float> x = Make(m, dir);
        if (x.empty()) {
            ADD_FAILURE() << "no material " << m.name;
            continue;
        }
        const double seconds = double(x.size() / 2) / 44100.0;
        std::vector<float> in16 = x;
        for (float& v : in16)
            v *= 32768.0f;
        for (uint32_t kbps : {64u, 96u, 128u, 192u}) {
            StreamSettings s;
            s.bitRate = kbps * 1000;
            s.quality = 96;
            const Encoded e = Encode(s, in16, 0);
            ASSERT_EQ(e.openStatus, 0);
            std::vector<float> ours;
            ASSERT_EQ(FFmpegDecode(e.bytes, "aac", &ours), "");
            const double oursRate = double(e.bytes.size()) * 8 / seconds / 1000.0;
            // ffmpeg's own encoder on the same WAVE file.
            const std::string wav = dir.Path() + "/" + m.name + ".wav", aac = dir.Path() + "/ff.aac";
            ASSERT_TRUE(tvxtools::RunTool("ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a aac -b:a " +
                                          std::to_string(kbps) + "k '" + aac + "'"));
            const std::vector<uint8_t> ffBytes = tvxtools::ReadFile(aac);
            std::vector<float> theirs;
            ASSERT_EQ(FFmpegDecode(ffBytes, "aac", &theirs), "");
            const double theirRate = double(ffBytes.size()) * 8 / seconds / 1000.0;
            if (oursLag < 0) {
                ASSERT_STREQ(m.name, "pink");
                oursLag = BestLag(x, ours, 4096);
                theirLag = BestLag(x, theirs, 4096);
                EXPECT_EQ(oursLag, int(e.priming));
            }
            const Measure a = Compare(dir, x, ours, oursLag);
            const Measure b = Compare(dir, x, theirs, theirLag);
            ASSERT_TRUE(a.ok && b.ok) << "no numpy measure";
            std::printf("| %s | %u | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", m.name, kbps, oursRate, a.segSnr,
                        a.nmr, theirRate, b.segSnr, b.nmr);
            std::fflush(stdout);
            // Constant bit rate: within 5 % of the target (the reservoir's
            // last frames and the headers aside).
            EXPECT_NEAR(oursRate, double(kbps), 0.05 * kbps) << m.name;
        }
    }
}

} // namespace
