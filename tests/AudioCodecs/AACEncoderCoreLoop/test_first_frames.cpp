// Streams of the encoder core through the test-side frame writer, decoded
// by ffmpeg with every error fatal and by faad.
#include "CoreTestSupport.h"

using namespace aaccore_test;

// Each channel carries its own tone, and the level is measured per channel, so a lost or badly
// scaled channel fails even if the stream decodes without errors.
TEST(CoreStreams, StereoToneDecodes)
{
    CoreSettings s;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    const EncodedStream e =
        EncodeSignal(c, 40, [](uint32_t ch, size_t i) { return Tone(ch == 0 ? 440.0 : 1000.0, 44100.0, i); });
    ASSERT_TRUE(e.error.empty()) << e.error;
    std::vector<float> pcm;
    EXPECT_EQ(FfmpegDecode(e.adts, &pcm), "");
    EXPECT_EQ(FaadDecode(e.adts), "");
    // The samples are interleaved, two per time step. Of the 40 frames encoded, 38 must come back,
    // so a decoder may hold back up to two.
    ASSERT_GE(pcm.size(), size_t(2 * 1024 * 38));
    // The decoded level is the input's (8000 on the 16-bit scale).
    double energy[2] = {};
    // Skips 20 stereo frames so that the start-up does not count. The offset is even, which keeps
    // i % 2 equal to the channel.
    const size_t first = 20 * 2048;
    for (size_t i = first; i < pcm.size(); ++i)
        energy[i % 2] += double(pcm[i]) * pcm[i];
    // The RMS of a sine is its amplitude over the square root of 2: 8000 / 32768 / 1.414 = 0.1726
    // at the decoder's full scale of 1. The tolerance is 5 % of that.
    const double expected = 8000.0 / 32768.0 / std::sqrt(2.0);
    for (double e2 : energy)
        EXPECT_NEAR(std::sqrt(e2 / double((pcm.size() - first) / 2)), expected, 0.05 * expected);
}

namespace {

// Material made at test time; fn(channel, sample) on the 16-bit scale.
struct Material {
    const char* name;
    // A plain function pointer, so the table's outer lambdas must not capture; the rate reaches
    // the signal through the inner lambda, which does.
    SignalFn (*make)(uint32_t rate);
};

const Material kMaterials[] = {
    {"tones", [](uint32_t rate) -> SignalFn {
         return [rate](uint32_t ch, size_t i) { return Tone(300.0 + 250.0 * ch, rate, i, 6000.0f); };
     }},
    {"sweep", [](uint32_t rate) -> SignalFn {
         return [rate](uint32_t ch, size_t i) {
             const double t = double(i) / rate, f0 = 50.0, f1 = rate * 0.45;
             // The derivative of the phase gives a frequency of f0 + (f1 - f0) * t / 2, which
             // reaches f1 after two seconds. f1 is 0.45 of the rate, just under the limit of half
             // the rate. Adding ch shifts each channel by one radian.
             const double phase = 2.0 * M_PI * (f0 * t + 0.5 * (f1 - f0) * t * t / 2.0);
             return float(7000.0 * std::sin(phase + ch));
         };
     }},
    {"pink", [](uint32_t) -> SignalFn {
         // The generator state must outlive this call and be common to copies of the returned
         // function, hence the shared pointer. Each call of make starts a new bank, so cases do
         // not affect one another. The sample index is ignored: the output depends on how often
         // each channel has been asked.
         auto bank = std::make_shared<NoiseBank>();
         return [bank](uint32_t ch, size_t) { return 2500.0f * PinkSample(bank->rng[ch], bank->pink[ch]); };
     }},
    {"clicks", [](uint32_t rate) -> SignalFn {
         auto bank = std::make_shared<NoiseBank>();
         return [bank, rate](uint32_t ch, size_t i) {
             std::normal_distribution<float> n(0.0f, 100.0f);
             // Three clicks a second, 64 samples long and at the same time in all channels. At
             // 44100 Hz the period is 14700, so the 16384 samples of a case hold two, at 0 and at
             // 14700.
             const size_t period = rate / 3;
             const float click = (i % period) < 64 ? 20000.0f * float(std::sin(0.7 * double(i % period))) : 0.0f;
             return n(bank->rng[ch]) + click;
         };
     }},
    {"silence", [](uint32_t) -> SignalFn { return [](uint32_t, size_t) { return 0.0f; }; }},
};

} // namespace

// Every layout with its element configuration and PCE, through both
// decoders, for a mix of rates, qualities and strategies.
TEST(CoreStreams, LayoutsRatesQualitiesAndStrategiesDecode)
{
    struct Case {
        uint32_t channels;
        bool lfe;
        // Splits four channels into two channel pair elements.
        bool twoPairs;
        // In AAC, channel configuration 0 means that a program config element describes the
        // layout.
        int32_t configuration;
        uint32_t rate;
        uint32_t bitRate;
        uint32_t quality;
        uint16_t strategy;
    };
    const Case cases[] = {
        {1, false, false, -1, 8000, 16000, 64, 0},   {1, false, false, -1, 11025, 24000, 32, 1},
        {2, false, false, -1, 12000, 32000, 96, 2},  {2, false, false, -1, 16000, 48000, 64, 3},
        {2, false, false, -1, 22050, 64000, 32, 0},  {2, false, false, -1, 24000, 64000, 96, 1},
        {2, false, false, -1, 32000, 96000, 64, 2},  {2, false, false, -1, 48000, 192000, 96, 0},
        {3, false, false, -1, 44100, 160000, 64, 0}, {4, false, false, -1, 44100, 200000, 32, 1},
        {3, false, false, 0, 48000, 160000, 96, 0},  {2, false, false, 0, 44100, 96000, 64, 1},
        {1, false, false, 0, 32000, 48000, 32, 0},
        {4, false, true, 0, 48000, 200000, 64, 0},   {4, false, false, 0, 32000, 160000, 96, 3},
        {5, false, false, -1, 48000, 256000, 64, 2}, {6, true, false, -1, 48000, 320000, 64, 0},
        {6, true, false, 0, 44100, 320000, 32, 3},   {6, false, false, 0, 44100, 320000, 96, 1},
        {7, true, false, 0, 48000, 360000, 64, 0},   {7, false, false, 0, 44100, 360000, 64, 2},
        {8, true, false, -1, 48000, 400000, 64, 0},  {8, false, false, 0, 32000, 320000, 32, 3},
    };
    size_t m = 0;
    for (const Case& k : cases) {
        // The materials rotate with the position in the list: case 0 gets tones, case 4 silence,
        // case 5 tones again. Inserting or removing a case therefore changes the material of those
        // after it.
        const Material& material = kMaterials[m++ % (sizeof(kMaterials) / sizeof(kMaterials[0]))];
        CoreSettings s;
        s.channels = k.channels;
        s.hasLfe = k.lfe;
        s.twoPairs = k.twoPairs;
        s.channelConfiguration = k.configuration;
        s.sampleRate = k.rate;
        s.bitRate = k.bitRate;
        s.quality = k.quality;
        s.strategy = k.strategy;
        Core c(s);
        const std::string label = std::to_string(k.channels) + " ch " + std::to_string(k.rate) + " Hz q" +
                                  std::to_string(k.quality) + " s" + std::to_string(k.strategy) + " " + material.name;
        ASSERT_NE(c.core, nullptr) << label << ": " << c.error;
        const EncodedStream e = EncodeSignal(c, 16, material.make(k.rate));
        ASSERT_TRUE(e.error.empty()) << label << ": " << e.error;
        std::vector<float> pcm;
        EXPECT_EQ(FfmpegDecode(e.adts, &pcm), "") << label;
        // An exact count: no frame may be missing and the channel number must be right. Six
        // channels give 16 * 1024 * 6 = 98304 samples.
        EXPECT_EQ(pcm.size(), size_t(16 * 1024 * k.channels)) << label;
        EXPECT_EQ(FaadDecode(e.adts), "") << label;
    }
}

// Speech from espeak-ng (resampled by sox), mono and panned stereo, decodes
// in both decoders at about its own level.
TEST(CoreStreams, SpeechDecodes)
{
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "sox");
    tvxtools::ScratchDir dir("tvx_aaccore_speech");
    const std::string wav = dir.Path() + "/s.wav", raw = dir.Path() + "/s.f32";
    ASSERT_TRUE(tvxtools::RunTool("espeak-ng -w '" + wav +
                                  "' 'The quick brown fox jumps over the lazy dog, twice, and then sits down.' "
                                  ">/dev/null 2>&1"));
    // Raw 32-bit floats without a header, so the file's bytes can be copied straight into a float
    // vector.
    ASSERT_TRUE(tvxtools::RunTool("sox '" + wav + "' -r 32000 -c 1 -t f32 '" + raw + "' 2>/dev/null"));
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(raw);
    std::vector<float> speech(bytes.size() / 4);
    std::memcpy(speech.data(), bytes.data(), speech.size() * 4);
    // Over one second of speech at 32000 Hz. This also stops an empty conversion from reaching the
    // level ratio below, which divides by the input energy.
    ASSERT_GT(speech.size(), size_t(32000));
    // Rounds down, so up to 1023 samples at the end are not encoded.
    const size_t frames = speech.size() / 1024;
    for (uint32_t channels : {1u, 2u}) {
        CoreSettings s;
        s.channels = channels;
        s.sampleRate = 32000;
        s.bitRate = 48000 * channels;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        const EncodedStream e = EncodeSignal(c, frames, [&speech](uint32_t ch, size_t i) {
            // Scales the file's range of 1 to the 16-bit scale. The second channel is the same
            // speech at 0.4, and reads past the end give silence.
            return (ch == 0 ? 1.0f : 0.4f) * 32768.0f * (i < speech.size() ? speech[i] : 0.0f);
        });
        ASSERT_EQ(e.error, "") << channels;
        std::vector<float> pcm;
        ASSERT_EQ(FfmpegDecode(e.adts, &pcm), "") << channels;
        EXPECT_EQ(FaadDecode(e.adts), "") << channels;
        double in = 0.0, out = 0.0;
        for (size_t i = 0; i < speech.size(); ++i)
            in += double(speech[i]) * speech[i];
        // Stepping by the channel count picks the first channel only, whose gain is 1; the one at
        // 0.4 would pull the level down. Total energies are compared, so the codec's delay needs
        // no alignment.
        for (size_t i = 0; i < pcm.size(); i += channels)
            out += double(pcm[i]) * pcm[i];
        // One decibel either way allows an energy ratio from about 0.79 to 1.26.
        EXPECT_NEAR(10.0 * std::log10(out / in), 0.0, 1.0) << channels;
    }
}
