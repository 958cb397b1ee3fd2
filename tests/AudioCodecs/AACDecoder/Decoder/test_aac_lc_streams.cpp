// ffmpeg's AAC LC streams decoded by the LC decoder object and compared per
// channel with ffmpeg's float decoder (same first sample) and with faad
// (which leaves the first frame out): every rate, every channel
// configuration and program-config layouts, the coding tools on and off,
// transients, low and high bit rates.
#include "AACDecoderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

using namespace aactest;

namespace {

struct StreamCase {
    std::string name;
    std::string source;
    std::string options;
    // ffmpeg inverts intensity bands under ms_mask_present 2, where the
    // standard (and faad) inverts them only by an ms_used bit of mask
    // kind 1: streams with both tools are held to faad alone.
    bool faadOnly = false;
};

constexpr double kFFmpegSnr = 70.0;
constexpr double kFaadSnr = 65.0;

// Every channel of ours matches a distinct channel of the reference within
// the limit.
void ExpectMatches(const PlanarDecode& d, const std::vector<float>& reference, int channels, size_t offset,
                   double limit, const std::string& what)
{
    // faad writes a mono stream as two equal channels.
    const bool faadMono = d.channels == 1 && channels == 2 && what.find("faad") != std::string::npos;
    ASSERT_TRUE(int(d.channels) == channels || faadMono) << what << ": " << d.channels << " and " << channels;
    std::vector<double> snr;
    const std::vector<int> match = MatchChannels(d, reference, channels, offset, &snr);
    std::set<int> distinct(match.begin(), match.end());
    EXPECT_EQ(distinct.size(), size_t(d.channels)) << what;
    for (uint32_t c = 0; c < d.channels; ++c) {
        if (std::getenv("TVX_AAC_SNR") != nullptr)
            std::printf("%s channel %u: %.1f dB\n", what.c_str(), c, snr[c]);
        EXPECT_GE(snr[c], limit) << what << " channel " << c << " (reference channel " << match[c] << ")";
    }
}

void CheckStream(const StreamCase& sc, bool withFaad = true)
{
    SCOPED_TRACE(sc.name);
    tvxtools::ScratchDir dir("aac_lc_streams");
    // Noise substitution is left out here (its noise is random): see the
    // noise test.
    const std::vector<uint8_t> s = EncodeAdts(sc.source, sc.options.find("-aac_pns") == std::string::npos
                                                             ? sc.options + " -aac_pns 0"
                                                             : sc.options);
    ASSERT_GT(s.size(), 100u) << sc.name;
    const std::string path = dir.Path() + "/in.aac";
    ASSERT_TRUE(WriteBytes(path, s));
    const PlanarDecode d = DecodeWithLC(s);
    ASSERT_EQ(d.status, 0) << sc.name << " frame " << d.failedFrame;
    ASSERT_EQ(d.samples[0].size(), 1024 * SplitAdts(s).size());

    int channels = 0;
    const std::vector<float> ref = FFmpegDecode(path, &channels);
    if (!sc.faadOnly)
        ExpectMatches(d, ref, channels, 0, kFFmpegSnr, sc.name + " vs ffmpeg");
    // faad takes streams at 24000 Hz and below for implicit SBR and doubles
    // their rate.
    ScopedDecoderConfig config;
    ASSERT_TRUE(ConfigFromAdts(s, config));
    withFaad = withFaad && config.c.samplingFrequency.Get() > 24000;
    ASSERT_TRUE(withFaad || !sc.faadOnly);
    if (withFaad && tvxtools::HaveTool("faad")) {
        int faadChannels = 0;
        const std::vector<float> faad = FaadDecode(path, dir.Path(), &faadChannels);
        ASSERT_FALSE(faad.empty());
        ExpectMatches(d, faad, faadChannels, 1024, kFaadSnr, sc.name + " vs faad");
    }
}

class AACLCStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    }
};

} // namespace

TEST_F(AACLCStreams, EveryRate)
{
    for (uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 64000u, 88200u,
                          96000u})
        CheckStream({"rate " + std::to_string(rate), ChannelSignals(2, "stereo", rate, 1.0), "-b:a 160k"});
}

TEST_F(AACLCStreams, ChannelConfigurationsAndProgramConfigLayouts)
{
    struct Layout {
        const char* name;
        int channels;
        const char* options;
    };
    const Layout layouts[] = {
        {"mono", 1, ""},        {"stereo", 2, ""},      {"2.1", 3, ""},       {"4.0", 4, ""},
        {"5.0", 5, ""},         {"5.1", 6, ""},         {"6.1", 7, ""},       {"7.1", 8, ""},
        {"6.0", 6, ""},         {"octagonal", 8, ""},   {"stereo", 2, "-aac_pce 1"},
        {"5.1", 6, "-aac_pce 1"}, {"hexagonal", 6, "-aac_pce 1"},
    };
    for (const Layout& l : layouts)
        CheckStream({std::string(l.name) + " " + l.options, ChannelSignals(l.channels, l.name, 48000, 1.0),
                     std::string("-b:a ") + std::to_string(64 * l.channels) + "k " + l.options});
}

TEST_F(AACLCStreams, CodingToolsOnAndOff)
{
    const std::string source = ChannelSignals(2, "stereo", 44100, 1.5);
    for (const char* options : {"-aac_is 0 -aac_ms 0 -aac_tns 0", "-aac_is 1 -aac_ms 0 -aac_tns 0",
                                "-aac_is 0 -aac_ms 1 -aac_tns 0", "-aac_is 0 -aac_ms 0 -aac_tns 1",
                                "-aac_is 0 -aac_tns 1 -aac_coder fast", "-aac_is 0 -aac_coder twoloop -aac_tns 1"})
        CheckStream({options, source, std::string("-b:a 96k ") + options});
    for (const char* options : {"-aac_is 1 -aac_ms 1 -aac_tns 1", "-aac_is 1 -aac_ms 1 -aac_tns 0"})
        CheckStream({options, source, std::string("-b:a 96k ") + options, true});
}

TEST_F(AACLCStreams, TransientsUseShortWindows)
{
    // Clicks in quiet noise: eight-short sequences and grouping.
    const std::string clicks =
        "aevalsrc='0.03*(2*random(0)-1)+if(lt(mod(t,0.23),0.003),0.7*sin(2*PI*2500*t),0)|"
        "0.03*(2*random(1)-1)+if(lt(mod(t+0.1,0.31),0.002),0.6*sin(2*PI*1800*t),0)':c=stereo:s=44100:d=2";
    CheckStream({"clicks", clicks, "-b:a 128k -aac_tns 1"});
    CheckStream({"clicks mono", "aevalsrc='0.02*(2*random(0)-1)+if(lt(mod(t,0.2),0.002),0.8,0)':s=32000:d=2",
                 "-b:a 64k"});
}

TEST_F(AACLCStreams, LowAndHighBitRates)
{
    const std::string music = ChannelSignals(2, "stereo", 44100, 1.5);
    CheckStream({"24k", music, "-b:a 24k"});
    CheckStream({"16k mono", ChannelSignals(1, "mono", 22050, 1.5), "-b:a 16k"});
    // Loud noise at 320k: escape codebook values.
    CheckStream({"320k", "aevalsrc='0.9*(2*random(0)-1)|0.6*(2*random(1)-1)+0.3*(2*random(2)-1)':s=44100:d=1.5", "-b:a 320k"});
}

// Noise substitution: ffmpeg's output is taken back to spectra with the
// analysis filterbank and the window of each frame (the filterbank pair
// reconstructs perfectly), and compared per scale-factor band with the
// spectra the walk leaves: noise bands within 0.5 dB in energy, every
// other band within the SNR limit.
TEST_F(AACLCStreams, NoiseBandsMatchInEnergy)
{
    tvxtools::ScratchDir dir("aac_lc_pns");
    const std::string source =
        "aevalsrc='0.3*sin(2*PI*440*t)+0.2*(2*random(0)-1)|0.3*sin(2*PI*660*t)+0.2*(2*random(1)-1)':s=44100:d=2";
    const std::vector<uint8_t> s = EncodeAdts(source, "-b:a 64k -aac_pns 1 -aac_is 0");
    const std::string path = dir.Path() + "/in.aac";
    ASSERT_TRUE(WriteBytes(path, s));
    int channels = 0;
    const std::vector<float> ref = FFmpegDecode(path, &channels);
    ASSERT_EQ(channels, 2);

    ScopedDecoderConfig config;
    ASSERT_TRUE(ConfigFromAdts(s, config));
    AACLCDecoder walker;
    ASSERT_EQ(walker.Configure(config.c), 0);
    std::unique_ptr<MDCTFilterbank> analysis(CreateMDCTFilterbank(2, 2, 1024));
    ASSERT_NE(analysis, nullptr);
    const AACBandTable& table = *walker.FrameInfo()->bandTable;

    const std::vector<AdtsFrame> frames = SplitAdts(s);
    const size_t total = ref.size() / 2;
    struct Previous {
        uint32_t shape = 0, sequence = 0;
        std::vector<float> spectrum;
        std::vector<uint8_t> codebooks; // per long band, when long
        bool isLong = false;
    } previous[2];
    int noiseBands = 0, compared = 0;
    double signal = 0, error = 0;
    for (size_t f = 0; f < frames.size() && (f + 1) * 1024 <= total; ++f) {
        // The ffmpeg output of frame f completes the block of frame f - 1.
        for (int c = 0; c < 2; ++c) {
            std::vector<float> block(1024);
            for (int i = 0; i < 1024; ++i)
                block[i] = 32768.0f * ref[(f * 1024 + i) * 2 + c];
            ASSERT_EQ(analysis->TransformInPlace(c, previous[c].shape, previous[c].sequence, block.data()), 0);
            if (f < 2 || !previous[c].isLong)
                continue;
            const uint8_t maxSfb = uint8_t(previous[c].codebooks.size());
            for (unsigned b = 0; b < maxSfb; ++b) {
                double ours = 0, theirs = 0, diff = 0;
                for (unsigned k = table.longOffsets[b]; k < table.longOffsets[b + 1]; ++k) {
                    const double x = previous[c].spectrum[k], y = block[k];
                    ours += x * x;
                    theirs += y * y;
                    diff += (x - y) * (x - y);
                }
                if (previous[c].codebooks[b] == kAACNoiseCodebook) {
                    ++noiseBands;
                    const double db = std::fabs(10 * std::log10((ours + 1e-30) / (theirs + 1e-30)));
                    EXPECT_LE(db, 0.5) << "frame " << f - 1 << " channel " << c << " band " << b;
                } else {
                    signal += theirs;
                    error += diff;
                    ++compared;
                }
            }
        }
        WordBitReader reader(s.data() + frames[f].offset, frames[f].size);
        ASSERT_EQ(walker.ReadRawDataBlock(reader), 0) << f;
        const AACSyntaxElement& pair = *walker.Elements()[0].element;
        for (int c = 0; c < 2; ++c) {
            const AACIcsInfo& ics = pair.GetIcsInfo(c == 0);
            const AACChannelStream& ch = c == 0 ? pair.mChannel
                                                : static_cast<const AACChannelPairElement&>(pair).mChannel2;
            previous[c].shape = ics.WindowShape();
            previous[c].sequence = ics.WindowSequence();
            previous[c].isLong = !ics.IsEightShort();
            const float* x = const_cast<AACSyntaxElement&>(pair).GetSpectrum(c == 0);
            previous[c].spectrum.assign(x, x + 1024);
            previous[c].codebooks.clear();
            if (previous[c].isLong)
                for (unsigned sct = 0; sct < ch.Sections().mSectionCounts[0]; ++sct) {
                    const uint16_t w = ch.Sections().mSections[sct];
                    previous[c].codebooks.insert(previous[c].codebooks.end(), AACSectionData::Length(w),
                                                 AACSectionData::Codebook(w));
                }
        }
    }
    EXPECT_GT(noiseBands, 200);
    ASSERT_GT(compared, 1000);
    EXPECT_GE(10 * std::log10(signal / error), kFFmpegSnr);
}
