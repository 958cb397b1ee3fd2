// The element configuration, the psychoacoustic main module and the rate
// loop's pieces.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"
#include "CoreTestSupport.h"

using namespace aaccore_test;

namespace {

struct Config {
    ElementConfig map{};
    std::string error;
    Config(int32_t channels, int32_t configuration, bool lfe, bool twoPairs = false)
    {
        error = Message(BuildElementConfig(&map, channels, configuration, lfe, twoPairs, 0, 1, 1, 0));
    }
    ~Config() { FreeElementConfig(&map); }
    uint32_t Type(int32_t i) const { return map.elements[i]->word[kCoreElemType]; }
};

} // namespace

TEST(CoreElements, Layouts)
{
    Config six(6, 6, true);
    ASSERT_EQ(six.error, "");
    EXPECT_EQ(six.map.elementCount, 4);
    EXPECT_EQ(six.map.channelMode, 5);
    const uint32_t sixTypes[] = {kCoreSce, kCoreCpe, kCoreCpe, kCoreLfe};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(six.Type(i), sixTypes[i]);
    int32_t count = 0, groups[8], groupOf[8];
    uint8_t paired[8];
    PsyMainState* psy = nullptr;
    ASSERT_EQ(CreatePsyMain(&psy, 6, 1024, 48000, 64000, 48000, 2, 0, 0, 0, 64, &six.map, 0), nullptr);
    BuildChannelGroups(&six.map, &count, groups, groupOf, paired);
    EXPECT_EQ(count, 4);
    const int32_t expectGroup[6] = {0, 1, 1, 2, 2, 3};
    const uint8_t expectPaired[6] = {0, 1, 1, 1, 1, 0};
    for (int32_t c = 0; c < 6; ++c) {
        EXPECT_EQ(groupOf[c], expectGroup[c]) << c;
        EXPECT_EQ(paired[c], expectPaired[c]) << c;
    }
    EXPECT_EQ(psy->isLfe[5], 1);
    DeletePsyMain(psy);

    Config withPce(6, 0, true);
    EXPECT_EQ(withPce.map.elementCount, 5);
    EXPECT_EQ(withPce.Type(0), kCorePce);
    Config pairs(4, 0, false, true);
    EXPECT_EQ(pairs.map.channelMode, 3);
    EXPECT_EQ(pairs.Type(1), kCoreCpe);
    EXPECT_EQ(pairs.Type(2), kCoreCpe);
    EXPECT_EQ(pairs.map.elements[2]->word[kCoreElemTag], 1u);
    Config mono(1, 1, false);
    BuildChannelGroups(&mono.map, &count, groups, groupOf, paired);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(groupOf[0], 0);
    EXPECT_EQ(paired[0], 0);
    Config seven(7, 7, true);
    EXPECT_NE(seven.error, "");
    EXPECT_EQ(seven.map.elements, nullptr);
    Config eight(8, 0, false);
    EXPECT_EQ(eight.error, "");
    EXPECT_EQ(eight.map.elementCount, 6);
    Config none(9, 0, false);
    EXPECT_EQ(none.map.channelMode, -1);
    EXPECT_EQ(none.map.elementCount, 0);
    EXPECT_EQ(Message(BuildElementConfig(nullptr, 2, 2, false, false, 0, 0, 0, 0)), "null pointer");
}

TEST(CorePsyMain, CreationRefusals)
{
    Config eight(8, 7, true);
    PsyMainState* psy = nullptr;
    ASSERT_EQ(CreatePsyMain(&psy, 8, 1024, 48000, 64000, 48000, 2, 0, 0, 0, 64, &eight.map, 0), nullptr);
    DeletePsyMain(psy);
    psy = nullptr;
    EXPECT_EQ(Message(CreatePsyMain(&psy, 9, 1024, 48000, 64000, 48000, 2, 0, 0, 0, 64, &eight.map, 0)),
              "number of channels too large");
    EXPECT_EQ(psy, nullptr);
    Config stereo(2, 2, false);
    for (uint32_t type : {23u, 39u}) {
        ErrorRecord* e = CreatePsyMain(&psy, 2, 1024, 48000, 64000, 48000, type, 0, 0, 0, 64, &stereo.map, 0);
        const std::string text = e != nullptr && e->message != nullptr ? e->message : "";
        DeleteError(e);
        EXPECT_EQ(text, "could not create analysis filterbank") << type;
        EXPECT_EQ(psy, nullptr);
    }
    stereo.map.elements[0]->word[kCoreElemCommonWindow] = 3;
    EXPECT_EQ(Message(CreatePsyMain(&psy, 2, 1024, 48000, 64000, 48000, 2, 0, 0, 0, 64, &stereo.map, 0)),
              "unsupported commonWindowMode");
    EXPECT_EQ(psy, nullptr);
}

// Without the sine part the line energies are twice the squared lines of
// the halved transform.
TEST(CorePsyMain, EnergiesWithoutTheSinePart)
{
    Config stereo(2, 2, false);
    // Without TNS, which filters the lines after the energies are taken.
    stereo.map.elements[0]->word[kCoreElemTnsFirst] = stereo.map.elements[0]->word[kCoreElemTnsSecond] = 0;
    PsyMainState* psy = nullptr;
    ASSERT_EQ(CreatePsyMain(&psy, 2, 1024, 44100, 64000, 44100, 2, 0, 0, 0, 64, &stereo.map, 0), nullptr);
    std::vector<float> input(2048);
    for (int32_t f = 0; f < 4; ++f) {
        for (size_t i = 0; i < 1024; ++i) {
            input[i] = Tone(500.0, 44100.0, f * 1024 + i);
            input[1024 + i] = Tone(3000.0, 44100.0, f * 1024 + i, 3000.0f);
        }
        ASSERT_EQ(RunPsyMain(psy, &stereo.map, input.data()), nullptr);
    }
    for (int32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(psy->blockType[c], 0);
        const float* x = psy->psyChannels[c]->spectrum[0];
        const float* e = psy->thresholdChannels[c]->lineEnergy;
        double peak = 0;
        for (int32_t k = 0; k < 1024; ++k) {
            ASSERT_EQ(e[k], 2.0f * x[k] * x[k]) << k;
            peak = std::max(peak, double(std::fabs(x[k])));
        }
        EXPECT_GT(peak, 1000.0);
        // The coded spectrum is the decoder's scale: twice the model's lines.
        EXPECT_EQ(psy->outChannels[c]->spectrum[10], 2.0f * x[10]);
    }
    DeletePsyMain(psy);
}

// The coded lines are at the decoder's scale: a forward transform with the
// factor 2 that the decoder's inverse (2/N) undoes, so that white noise of
// variance s^2 gives lines of mean power N s^2 with any window whose
// overlapping halves add up in power (N = 2048). The model's line energies
// are half that.
TEST(CorePsyMain, WhiteNoiseLinesAtTheDecoderScale)
{
    Config mono(1, 1, false);
    mono.map.elements[0]->word[kCoreElemTnsFirst] = 0;
    PsyMainState* psy = nullptr;
    ASSERT_EQ(CreatePsyMain(&psy, 1, 1024, 44100, 64000, 44100, 2, 0, 0, 0, 64, &mono.map, 0), nullptr);
    const double sigma = 1000.0;
    std::mt19937 rng(21);
    std::normal_distribution<float> g(0.0f, float(sigma));
    std::vector<float> input(1024);
    double coded = 0.0, model = 0.0;
    int32_t count = 0;
    for (int32_t f = 0; f < 10; ++f) {
        for (float& v : input)
            v = g(rng);
        ASSERT_EQ(RunPsyMain(psy, &mono.map, input.data()), nullptr);
        if (f < 3)
            continue;
        ASSERT_EQ(psy->blockType[0], 0) << f;
        // Lines well below the cut-off.
        for (int32_t k = 0; k < 400; ++k) {
            const double x = psy->outChannels[0]->spectrum[k];
            coded += x * x;
            model += psy->thresholdChannels[0]->lineEnergy[k];
            ++count;
        }
    }
    EXPECT_NEAR(coded / count / (2048.0 * sigma * sigma), 1.0, 0.1);
    EXPECT_NEAR(model / coded, 0.5, 1e-3);
    DeletePsyMain(psy);
}

TEST(CorePsyMain, WindowShapeDecision)
{
    const int32_t n = 1024;
    std::vector<float> quiet(n, 10.0f), sparse(n, 0.0f), dense(n), zero(n, 0.0f);
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1000.0f);
    for (auto& v : dense)
        v = g(rng);
    // A few strong lines far apart: most of the envelope lies far above
    // the lines themselves.
    for (int32_t k = 0; k < n; k += 128)
        sparse[k] = 30000.0f;
    const float* mdct[5] = {quiet.data(), sparse.data(), dense.data(), sparse.data(), sparse.data()};
    const float* mdst[5] = {zero.data(), zero.data(), zero.data(), zero.data(), zero.data()};
    const uint32_t modes[5] = {4, 4, 4, 4, 1};
    const int32_t types[5] = {0, 0, 0, 2, 0};
    uint32_t chosen[5] = {9, 9, 9, 9, 9};
    uint8_t near[5] = {9, 9, 9, 9, 9};
    DecideWindowShapes(mdct, mdst, modes, 5, n, types, chosen, near);
    EXPECT_EQ(chosen[0], 0u); // below 10000
    EXPECT_EQ(near[0], 0);
    EXPECT_EQ(chosen[1], 1u); // deep valleys
    EXPECT_EQ(near[1], 0);
    EXPECT_EQ(chosen[2], 0u); // no valleys
    EXPECT_EQ(chosen[3], 0u); // short windows
    EXPECT_EQ(chosen[4], 1u); // a fixed shape
    EXPECT_EQ(near[4], 0);

    float re[6] = {1, 9, 2, 9, 3, 9}, im[6] = {4, 9, 5, 9, 6, 9}, out[6] = {};
    StridedPowerSpectrum(re, im, 2, out, 2, 3);
    EXPECT_EQ(out[0], 17.0f);
    EXPECT_EQ(out[2], 29.0f);
    EXPECT_EQ(out[4], 45.0f);
    EXPECT_EQ(out[1], 0.0f);
}

// Quality 96 chooses the window shape of long blocks from the spectrum: a
// low tone takes the second shape, and the stream still decodes.
TEST(CorePsyMain, QualityNinetySixShapes)
{
    CoreSettings s;
    s.quality = 96;
    Core c(s);
    ASSERT_NE(c.core, nullptr) << c.error;
    uint32_t shapes[2] = {};
    const EncodedStream e = EncodeSignal(
        c, 12, [](uint32_t, size_t i) { return Tone(220.0, 44100.0, i, 12000.0f); },
        [&](EncoderCoreInstance* core, size_t f) {
            if (f == 11)
                for (uint32_t ch = 0; ch < 2; ++ch)
                    shapes[ch] = GetCoreChannelView(core, ch)->windowShape;
        });
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(shapes[0], 1u);
    EXPECT_EQ(shapes[1], 1u);
    EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "");
}

// The two forms of the path search choose the same path, ties to the
// lowest index.
TEST(CoreLoop, PathSearchFormsAgree)
{
    std::mt19937 rng(11);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t rows = 1 + int32_t(rng() % 60);
        const int32_t n = 1 + int32_t(rng() % 12);
        std::vector<CandidateRow> a(static_cast<size_t>(rows)), b;
        std::vector<int32_t> offsets(static_cast<size_t>(rows));
        for (int32_t r = 0; r < rows; ++r) {
            offsets[size_t(r)] = int32_t(rng() % 40) - 20;
            for (int32_t k = 0; k < kLoopCandidateSlots; ++k) {
                // Coarse values make ties common.
                a[size_t(r)].level[k] = float(int32_t(rng() % 8)) - 2.0f;
                a[size_t(r)].bits[k] = int32_t(rng() % 4) * 4;
            }
        }
        b = a;
        const float lambda = 0.25f * float(1 + rng() % 8);
        const int32_t ea = SearchScaleFactorPath(a.data(), rows, offsets.data(), n, lambda);
        const int32_t eb = SearchScaleFactorPathVector(b.data(), rows, offsets.data(), n, lambda);
        ASSERT_EQ(ea, eb) << trial;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t k = 0; k < n; ++k)
                ASSERT_EQ(a[size_t(r)].back[k], b[size_t(r)].back[k]) << trial << " row " << r << " k " << k;
    }
    // All equal: candidate 0 throughout.
    std::vector<CandidateRow> flat(5);
    for (auto& r : flat)
        for (int32_t k = 0; k < kLoopCandidateSlots; ++k) {
            r.level[k] = 0.0f;
            r.bits[k] = 0;
        }
    const int32_t zeros[5] = {};
    EXPECT_EQ(SearchScaleFactorPath(flat.data(), 5, zeros, 10, 1.0f), 0);
    EXPECT_EQ(SearchScaleFactorPathVector(flat.data(), 5, zeros, 10, 1.0f), 0);
}

// A pair over 5529 bits a channel is searched again alone within that
// limit (11058 bits for the pair).
TEST(CoreLoop, HeavyPairIsCodedAgainWithinItsLimit)
{
    for (uint32_t quality : {32u, 64u}) {
        CoreSettings s;
        s.sampleRate = 48000;
        s.bitRate = 576000;
        s.quality = quality;
        s.strategy = 3;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        int32_t largest = 0;
        const EncodedStream e = EncodeSignal(c, 10, [](uint32_t ch, size_t i) {
            uint64_t x = (uint64_t(i) * 2 + ch) * 0x9E3779B97F4A7C15ull;
            x ^= x >> 31;
            return float(int32_t(x & 0xFFFF) - 32768) * 0.9f;
        }, [&](EncoderCoreInstance* core, size_t) {
            largest = std::max(largest, core->loop->channelBits[0] + core->loop->channelBits[1]);
        });
        ASSERT_EQ(e.error, "");
        EXPECT_LE(largest, 11058) << quality;
        EXPECT_GT(largest, 8293) << quality;
        EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "");
    }
}

// Open limits (variable rate): every frame fits in its first, exact pass
// and keeps its gains.
TEST(CoreLoop, OneExactPassWhenTheFirstCountFits)
{
    for (uint32_t quality : {32u, 64u}) {
        CoreSettings s;
        s.strategy = 3;
        s.quality = quality;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        size_t checked = 0;
        const EncodedStream e = EncodeSignal(
            c, 8, [](uint32_t ch, size_t i) { return Tone(500.0 + 100 * ch, 44100.0, i) + 0.1f * float(i % 7); },
            [&](EncoderCoreInstance* core, size_t) {
                if (!core->hasContent) // the first frame holds only the look-ahead's zeros
                    return;
                ++checked;
                EXPECT_EQ(core->loop->passes, 1) << quality;
                EXPECT_EQ(core->loop->gainStepCount, 0) << quality;
                EXPECT_EQ(core->bitEncoder->firstPassBits, SumLoopBits(core->loop)) << quality;
            });
        ASSERT_EQ(e.error, "");
        EXPECT_GE(checked, 6u) << quality;
    }
}

// Clicks in quiet noise switch to eight short windows (and back through
// start and stop blocks); such streams decode in both decoders.
TEST(CoreLoop, ClicksUseShortWindows)
{
    for (uint32_t quality : {32u, 64u, 96u}) {
        CoreSettings s;
        s.quality = quality;
        Core c(s);
        ASSERT_NE(c.core, nullptr) << c.error;
        size_t counts[4] = {}, filtered = 0;
        const EncodedStream e = EncodeSignal(
            c, 40,
            [](uint32_t ch, size_t i) {
                uint64_t x = (uint64_t(i) * 2 + ch) * 0x9E3779B97F4A7C15ull;
                x ^= x >> 29;
                const float noise = float(int32_t(x & 0xFFF) - 2048) * 0.05f;
                const size_t at = i % 11025;
                return noise + (at < 48 ? 24000.0f * float(std::sin(0.9 * double(at))) : 0.0f);
            },
            [&](EncoderCoreInstance* core, size_t) {
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    ++counts[std::min<uint32_t>(GetCoreChannelView(core, ch)->windowSequence, 3)];
                    filtered += GetCoreChannelView(core, ch)->tns.active;
                }
            });
        ASSERT_EQ(e.error, "");
        EXPECT_GT(counts[2], 4u) << quality;
        EXPECT_GT(counts[1], 2u) << quality;
        EXPECT_GT(counts[3], 2u) << quality;
        EXPECT_GT(filtered, 2u) << quality; // TNS takes the clicks
        EXPECT_EQ(FfmpegDecode(e.adts, nullptr), "") << quality;
        EXPECT_EQ(FaadDecode(e.adts), "") << quality;
    }
}
