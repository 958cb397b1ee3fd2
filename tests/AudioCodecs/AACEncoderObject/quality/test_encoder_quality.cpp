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
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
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

namespace {

// 24 s of music-like material made by sox (and espeak-ng when present):
// plucked chords, clicks in noise, noise bursts, a sweep, speech over a
// chord; stereo 44.1 kHz at full scale 1, or its left channel alone.
std::vector<float> MusicLike(const tvxtools::ScratchDir& dir, uint32_t channels)
{
    const std::string p = dir.Path() + "/";
    const std::string r = " -R -r 44100 -c 2 -b 16 ";
    const std::vector<std::string> parts = {
        "sox -n" + r + p + "a.wav synth 2 pluck C3 pluck E3 pluck G3 : synth 2 pluck A2 pluck E3 pluck C4 : "
        "synth 2 pluck F2 pluck C3 pluck A3 : synth 2 pluck G2 pluck D3 pluck B3 vol 0.6",
        "sox -n" + r + p + "b.wav synth 4 whitenoise vol 0.02 : synth 0.003 square 800 vol 0.8 : "
        "synth 0.5 whitenoise vol 0.02 : synth 0.003 square 800 vol 0.8 : synth 0.5 whitenoise vol 0.02",
        "sox -n" + r + p + "c.wav synth 0.3 pinknoise vol 0.4 : synth 0.7 brownnoise vol 0.05 : "
        "synth 0.3 pinknoise vol 0.4 : synth 0.7 brownnoise vol 0.05 : synth 0.3 whitenoise vol 0.2 : "
        "synth 1.7 pinknoise vol 0.05",
        "sox -n" + r + p + "d.wav synth 4 sine 60-12000 sine 12000-60 vol 0.3",
        "sox -n" + r + p + "e.wav synth 4 pluck D3 pluck F3 pluck A3 vol 0.4",
    };
    for (const std::string& c : parts)
        if (!tvxtools::RunTool(c + " 2>/dev/null"))
            return {};
    std::string speech = p + "e.wav";
    if (tvxtools::HaveTool("espeak-ng") &&
        tvxtools::RunTool("espeak-ng -w " + p + "s.wav \"The encoder spends its bits where the ear listens, "
                          "and the average rate must buy as much as the constant one.\" 2>/dev/null") &&
        tvxtools::RunTool("sox " + p + "s.wav" + r + p + "s2.wav 2>/dev/null") &&
        tvxtools::RunTool("sox -m " + p + "s2.wav " + p + "e.wav" + r + p + "f.wav trim 0 4 2>/dev/null"))
        speech = p + "f.wav";
    const std::string all = p + "all.wav";
    if (!tvxtools::RunTool("sox " + p + "a.wav " + p + "b.wav " + p + "c.wav " + p + "d.wav " + speech + " " +
                           p + "a.wav" + r + all + " 2>/dev/null"))
        return {};
    std::vector<float> x = ReadWave(all);
    if (channels == 1) {
        for (size_t i = 0; i < x.size() / 2; ++i)
            x[i] = x[2 * i];
        x.resize(x.size() / 2);
    }
    return x;
}

// The noise-to-mask measure of one channel count.
Measure CompareChannels(const tvxtools::ScratchDir& dir, const std::vector<float>& ref, const std::vector<float>& dec,
                        int lag, uint32_t channels)
{
    if (channels == 2)
        return Compare(dir, ref, dec, lag);
    std::vector<float> a(ref.size() * 2), b(dec.size() * 2);
    for (size_t i = 0; i < ref.size(); ++i)
        a[2 * i] = a[2 * i + 1] = ref[i];
    for (size_t i = 0; i < dec.size(); ++i)
        b[2 * i] = b[2 * i + 1] = dec[i];
    return Compare(dir, a, b, lag);
}

} // namespace

// The average bit rate (the mode of tvconvert -b and of ExtAudioFile given a
// bit rate) buys as much from its bits as the constant rate: on music-like
// material its noise-to-mask ratio stays within 0.5 dB of the constant
// rate's at the same delivered rate, and both deliver the target within 2 %.
TEST(EncoderQuality, AverageRateAsGoodAsConstantRate)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    tvxtools::ScratchDir dir("tvx_aacobj_modes");
    struct Case {
        uint32_t channels;
        uint32_t bitRate;
    };
    const Case cases[] = {{2, 64000}, {2, 128000}, {2, 192000}, {1, 64000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bitRate));
        const std::vector<float> x = MusicLike(dir, c.channels);
        ASSERT_FALSE(x.empty());
        const size_t frames = x.size() / c.channels;
        const double seconds = double(frames) / 44100.0;
        std::vector<float> in16 = x;
        for (float& v : in16)
            v *= 32768.0f;
        double nmr[2] = {};
        for (uint16_t mode : {uint16_t(0), uint16_t(1)}) {
            StreamSettings s;
            s.channels = c.channels;
            s.bitRate = c.bitRate;
            s.controlMode = mode;
            const Encoded e = Encode(s, in16, 0);
            ASSERT_EQ(e.openStatus, 0);
            std::vector<float> decoded;
            ASSERT_EQ(FFmpegDecode(e.bytes, "aac", &decoded), "");
            const double rate = double(e.bytes.size()) * 8 / seconds;
            EXPECT_NEAR(rate, double(c.bitRate), 0.02 * c.bitRate) << "mode " << mode;
            const Measure m = CompareChannels(dir, x, decoded, int(e.priming), c.channels);
            ASSERT_TRUE(m.ok) << "no numpy measure";
            nmr[mode] = m.nmr;
            std::printf("%u ch %u bit/s mode %u: %.1f kbit/s, NMR %.2f dB, segSNR %.2f dB\n", c.channels, c.bitRate,
                        mode, rate / 1000, m.nmr, m.segSnr);
        }
        EXPECT_LE(nmr[1], nmr[0] + 0.5);
    }
}

// Mono 48 kHz at 256 kbit/s asks frames near the largest block the syntax
// allows (6144 bits a channel); the average rate's frame minimum must leave
// the loop room below that, or the loop lands far under the target (225.7
// kbit/s on this material with the minimum up to the largest block, 232.0
// with it kept to 0.8 of it). The average rate stays short of the target
// here: the quiet plucks of the first seconds, before the frame limits
// start, leave a deficit that frames this close to the largest block
// cannot win back; the constant rate's reservoir spends from the first
// frame.
TEST(EncoderQuality, AverageRateNearTheLargestBlock)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe", "sox");
    tvxtools::ScratchDir dir("tvx_aacobj_top");
    std::vector<float> x = MusicLike(dir, 1);
    ASSERT_FALSE(x.empty());
    // To 48 kHz through sox.
    const std::string a = dir.Path() + "/m.f32";
    if (FILE* f = std::fopen(a.c_str(), "wb")) {
        std::fwrite(x.data(), 4, x.size(), f);
        std::fclose(f);
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tvxtools::RunTool("sox -t f32 -r 44100 -c 1 '" + a + "' -t f32 -r 48000 - 2>/dev/null", &bytes));
    std::vector<float> in16(bytes.size() / 4);
    std::memcpy(in16.data(), bytes.data(), in16.size() * 4);
    for (float& v : in16)
        v *= 32768.0f;
    const double seconds = double(in16.size()) / 48000.0;
    for (uint16_t mode : {uint16_t(0), uint16_t(1)}) {
        StreamSettings s;
        s.rate = 48000;
        s.channels = 1;
        s.bitRate = 256000;
        s.controlMode = mode;
        const Encoded e = Encode(s, in16, 0);
        ASSERT_EQ(e.openStatus, 0);
        const double rate = double(e.bytes.size()) * 8 / seconds;
        std::printf("mono 48 kHz 256 kbit/s mode %u: %.1f kbit/s\n", mode, rate / 1000);
        EXPECT_NEAR(rate, 256000.0, (mode == 0 ? 0.02 : 0.1) * 256000) << "mode " << mode;
    }
}
