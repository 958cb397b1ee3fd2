// The PureVoice coder cores: packing by the bit lists, the decoder's frame
// checks and concealment, the encoder's local decoder against the decoder,
// the rate decision, and speech through libavcodec's qcelp decoder.
#include "PureVoiceTestSupport.h"

#include <map>
#include <random>

using namespace PureVoice;
using namespace pvtest;

namespace {

// Random codes within each field's width for a rate.
void RandomCodes(int rate, PureVoiceFrameRecord& r, std::mt19937& rng)
{
    PvClearFrameCodes(r);
    auto bits = [&](int n) { return uint32_t(rng()) & ((1u << n) - 1u); };
    if (rate == kRateEighth) {
        for (int i = 0; i < 10; ++i)
            r.lspCodes[i] = bits(1);
        r.cbGainCodes[0] = bits(2);
        r.eighthSeed = bits(16);
        return;
    }
    const int lspBits[5] = {6, 7, 7, 6, 6};
    for (int k = 0; k < 5; ++k)
        r.lspCodes[k] = bits(lspBits[k]);
    if (rate == kRateQuarter) {
        for (int i = 0; i < 5; ++i)
            r.cbGainCodes[i] = bits(4);
        return;
    }
    const int cb = rate == kRateFull ? 16 : 4;
    for (int j = 0; j < 4; ++j) {
        r.pitchGainCodes[j] = bits(3);
        r.pitchLagCodes[j] = bits(7);
        r.pitchFracCodes[j] = bits(1);
    }
    for (int i = 0; i < cb; ++i) {
        r.cbGainCodes[i] = bits(rate == kRateFull && i % 4 == 3 ? 3 : 4);
        r.cbIndexCodes[i] = bits(7);
        r.cbSignCodes[i] = bits(1);
    }
}

bool SameCodes(const PureVoiceFrameRecord& a, const PureVoiceFrameRecord& b)
{
    return std::memcmp(a.lspCodes, b.lspCodes, sizeof(a.lspCodes)) == 0 &&
           std::memcmp(a.pitchGainCodes, b.pitchGainCodes, sizeof(a.pitchGainCodes)) == 0 &&
           std::memcmp(a.pitchLagCodes, b.pitchLagCodes, sizeof(a.pitchLagCodes)) == 0 &&
           std::memcmp(a.cbGainCodes, b.cbGainCodes, sizeof(a.cbGainCodes)) == 0 &&
           std::memcmp(a.cbIndexCodes, b.cbIndexCodes, sizeof(a.cbIndexCodes)) == 0 &&
           std::memcmp(a.cbSignCodes, b.cbSignCodes, sizeof(a.cbSignCodes)) == 0 &&
           std::memcmp(a.pitchFracCodes, b.pitchFracCodes, sizeof(a.pitchFracCodes)) == 0;
}

int SetBits(const uint8_t* p, int n)
{
    int c = 0;
    for (int i = 0; i < n; ++i)
        c += __builtin_popcount(p[i]);
    return c;
}

} // namespace

TEST(PureVoicePacking, RandomCodesRoundTripAtEveryRate)
{
    std::mt19937 rng(7);
    const int payloadBits[5] = {0, 20, 54, 124, 266};
    for (int rate = 1; rate <= 4; ++rate) {
        for (int trial = 0; trial < 300; ++trial) {
            PureVoiceFrameRecord a{};
            RandomCodes(rate, a, rng);
            PureVoiceFrameRecord packed = a;
            PvPackFrame(rate, packed);
            ASSERT_EQ(packed.rateByte, rate);
            // Bits beyond the rate's count stay 0, and every code bit is placed.
            for (int bit = payloadBits[rate]; bit < 272; ++bit)
                ASSERT_EQ((packed.payload[bit >> 3] >> (7 - (bit & 7))) & 1, 0) << rate << " bit " << bit;
            PureVoiceFrameRecord b{};
            std::memcpy(b.payload, packed.payload, sizeof(b.payload));
            b.rateByte = uint8_t(rate);
            PvUnpackFrame(b);
            ASSERT_EQ(b.rate, rate);
            if (rate == kRateEighth) {
                EXPECT_EQ(b.firstBits, packed.eighthSeed);
                a.eighthSeed = 0;
                b.eighthSeed = 0;
            }
            EXPECT_TRUE(SameCodes(a, b)) << "rate " << rate << " trial " << trial;
        }
    }
    // One code at a time lands on exactly one bit of the payload per bit set.
    PureVoiceFrameRecord one{};
    PvClearFrameCodes(one);
    one.cbIndexCodes[15] = 0x7F;
    PvPackFrame(kRateFull, one);
    EXPECT_EQ(SetBits(one.payload, 34), 7);
    EXPECT_EQ(one.payload[32], 0x3F); // after the two reserved bits
    EXPECT_EQ(one.payload[33] & 0xC0, 0x80);
}

TEST(PureVoicePacking, EdgeCases)
{
    // Blank: 34 zero bytes.
    PureVoiceFrameRecord blank{};
    std::memset(blank.payload, 0xAB, sizeof(blank.payload));
    blank.lspCodes[0] = 5;
    PvPackFrame(kRateBlank, blank);
    EXPECT_EQ(blank.rateByte, 0);
    EXPECT_EQ(SetBits(blank.payload, 34), 0);

    // Sign offset 89 and the decoder's turn-back by 39.
    PureVoiceCodebookRecord cb[1] = {};
    cb[0].sign = 1;
    cb[0].index = 50;
    PureVoiceFrameRecord r{};
    PvStoreCodebookCodes(kRateFull, cb, r, 0, 0);
    EXPECT_EQ(r.cbIndexCodes[0], 11u);
    cb[0].index = 39;
    PvStoreCodebookCodes(kRateFull, cb, r, 0, 0);
    EXPECT_EQ(r.cbIndexCodes[0], 0u);
    cb[0].sign = 0;
    cb[0].index = 39;
    PvStoreCodebookCodes(kRateHalf, cb, r, 1, 0);
    EXPECT_EQ(r.cbIndexCodes[1], 39u);

    // An eighth-rate frame never starts with 0xFF 0xFF.
    PureVoiceFrameRecord e{};
    PvClearFrameCodes(e);
    for (int i = 0; i < 10; ++i)
        e.lspCodes[i] = 1;
    e.cbGainCodes[0] = 3;
    e.eighthSeed = 0xFFFF;
    PvPackFrame(kRateEighth, e);
    EXPECT_EQ(e.payload[0], 0xFF);
    EXPECT_EQ(e.payload[1], 0xF7);
    EXPECT_EQ(e.eighthSeed, 0xFFF7u);

    // Quarter and eighth rate leave the index fields 0; the quarter seed.
    PureVoiceFrameRecord q{};
    PvClearFrameCodes(q);
    q.cbIndexCodes[3] = 99;
    PvPackFrame(kRateQuarter, q);
    EXPECT_EQ(q.cbIndexCodes[3], 0u);
    const uint8_t seedBytes[4] = {0x01, 0xF8, 0x3A, 0xFF};
    EXPECT_EQ(PvQuarterRateSeed(seedBytes), 0xA * 4096 + 0xFC * 16 + 32 + 0x1F);

    // Full-rate three-bit gains come from the codes' low three bits.
    PureVoiceFrameRecord f{};
    PvClearFrameCodes(f);
    f.cbGainCodes[15] = 0xF;
    PvPackFrame(kRateFull, f);
    EXPECT_EQ(SetBits(f.payload, 34), 3);
}

TEST(PureVoiceParameters, GainsLspsAndPitchCodes)
{
    // Gain table levels.
    EXPECT_EQ(GainTable()[0], 1.0f);
    EXPECT_EQ(GainTable()[1], 1.125f);
    EXPECT_EQ(GainTable()[4], 1.625f);
    EXPECT_EQ(GainTable()[60], 1000.0f);
    EXPECT_EQ(GainTable()[66], 1995.25f);
    float hist[3] = {28, 24, 20};
    int32_t last[2] = {};
    float g;
    PvDecodeCodebookGain(kRateFull, g, 2, 0, hist, 3, last);
    EXPECT_EQ(last[0], 26);
    float high[3] = {48, 44, 40};
    PvDecodeCodebookGain(kRateFull, g, 2, 1, high, 3, last);
    EXPECT_EQ(last[0], 40);
    EXPECT_EQ(g, -GainTable()[40]);
    PvDecodeCodebookGain(kRateHalf, g, 15, 0, hist, 0, last);
    EXPECT_EQ(g, 1000.0f);
    int32_t eighth[2] = {20, 25};
    PvDecodeEighthRateGain(g, 0, eighth);
    EXPECT_EQ(eighth[0], 18);
    EXPECT_EQ(eighth[1], 20);
    PvDecodePitchGain(g, 0, 0);
    EXPECT_EQ(g, 0.0f);
    PvDecodePitchGain(g, 0, 1);
    EXPECT_EQ(g, 0.25f);
    int32_t lag, frac;
    PvDecodePitchLag(lag, 0, frac, 1);
    EXPECT_EQ(lag, 143);
    EXPECT_EQ(frac, 0);
    uint32_t code;
    PvQuantizePitchGain(0.24f, g, code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(g, 0.0f);
    PvQuantizePitchGain(2.5f, g, code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(g, 2.0f);
    uint32_t lagCode = 55, fracCode = 0;
    lag = 143;
    frac = 2;
    PvEncodePitchLag(lag, lagCode, frac, fracCode);
    EXPECT_EQ(lagCode, 55u); // no half-sample lag above 142.5

    // Quarter-rate vector codes 0.
    PureVoiceDecoderState s{};
    uint32_t zero[10] = {};
    float lsp[10];
    float prev[10];
    for (int i = 0; i < 10; ++i)
        prev[i] = float(i + 1) / 11.0f;
    PvDecodeLsp(kRateQuarter, zero, lsp, prev, s);
    EXPECT_NEAR(lsp[0], 0.0327f, 1e-6);
    EXPECT_NEAR(lsp[1], 0.0445f, 1e-6);
    EXPECT_NEAR(lsp[2], 0.07f, 1e-6);
    EXPECT_NEAR(lsp[3], 0.0993f, 1e-6);
    // Eighth rate, all bits 1, after a reset: m_i + 0.0175.
    PureVoiceDecoderState fresh{};
    uint32_t ones[10];
    for (uint32_t& o : ones)
        o = 1;
    PvDecodeLsp(kRateEighth, ones, lsp, prev, fresh);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(lsp[i], prev[i] + 0.0175f, 1e-6) << i;
    // LSP -> LPC -> LSP comes back within the table's resolution.
    PureVoiceEncoderState enc{};
    PvCreateCoderStates(&enc, nullptr, Config());
    const float target[10] = {0.05f, 0.1f, 0.18f, 0.25f, 0.33f, 0.45f, 0.55f, 0.68f, 0.77f, 0.88f};
    float lpc[10], back[10];
    PvLspToLpc(target, lpc);
    PvLpcToLsp(lpc, back, enc);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(back[i], target[i], 0.01f) << i;
    EXPECT_EQ(enc.bwExpansionStep, 0);
    // Failed root search on the first frame: the fallback LSPs.
    const float flat[10] = {};
    float failed[10];
    float bad[10] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    PvLpcToLsp(bad, failed, enc);
    (void)flat;
    EXPECT_EQ(enc.bwExpansionStep, 1);
    EXPECT_NEAR(failed[0], back[0], 0); // the last good LSPs
}

TEST(PureVoiceDecoder, FrameChecksAndErasureFade)
{
    Config cfg;
    auto state = std::make_unique<PureVoiceDecoderState>();
    PvCreateCoderStates(nullptr, state.get(), cfg);
    PureVoiceFrameRecord r{};
    float out[160];
    auto decode = [&](int rateByte, const uint8_t* payload, int n) {
        std::memset(r.payload, 0, sizeof(r.payload));
        std::memcpy(r.payload, payload, size_t(n));
        r.rateByte = uint8_t(rateByte);
        PvDecodeFrame(out, r, cfg, *state);
        return r.rate;
    };
    uint8_t p[34] = {};
    // The first frame after a reset is an erasure: means, index 3.
    EXPECT_EQ(decode(14, p, 0), kRateErasure);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(state->previousLsp[i], float(i + 1) / 11.0f, 1e-6);
    EXPECT_EQ(state->noiseSeed, 259);
    // Reserved bits.
    p[2] = 0x10;
    EXPECT_EQ(decode(1, p, 3), kRateErasure);
    p[2] = 0x0F;
    EXPECT_EQ(decode(1, p, 3), kRateEighth);
    EXPECT_EQ(state->erasureCount, 0);
    uint8_t full[34] = {};
    // Valid full-rate LSP codes from a real frame of the encoder.
    const Encoded enc = EncodeAll(std::vector<int16_t>(Speech().begin(), Speech().begin() +
                                                           std::min<size_t>(Speech().size(), 16000)),
                                  Config(4, 4));
    if (!enc.packets.empty()) {
        std::memcpy(full, enc.packets.back().data() + 1, 34);
        EXPECT_EQ(decode(4, full, 34), kRateFull);
        full[32] = 0x40;
        EXPECT_EQ(decode(4, full, 34), kRateErasure);
    }
    uint8_t half[16] = {};
    std::memcpy(half, enc.packets.empty() ? half : enc.packets.back().data() + 1, 16);
    // Half rate: LSP codes of a full-rate frame, last nibble set.
    half[15] |= 0x0F;
    const int halfRate = decode(3, half, 16);
    EXPECT_TRUE(halfRate == kRateHalf || halfRate == kRateErasure);
    // Out-of-range LSPs: all vector codes 0 give w9 far below 0.66.
    uint8_t zeros[34] = {};
    EXPECT_EQ(decode(4, zeros, 34), kRateErasure);
    EXPECT_EQ(decode(9, zeros, 34), kRateErasure);

    // Quarter-rate gain jumps and curvature, on LSPs that pass.
    auto quarter = [&](const uint32_t* gains) {
        PureVoiceFrameRecord q{};
        PvClearFrameCodes(q);
        const uint32_t lsps[5] = {10, 20, 30, 20, 20};
        for (int k = 0; k < 5; ++k)
            q.lspCodes[k] = lsps[k];
        for (int k = 0; k < 5; ++k)
            q.cbGainCodes[k] = gains[k];
        PvPackFrame(kRateQuarter, q);
        return q;
    };
    const uint32_t jumps[5] = {0, 11, 11, 11, 11};
    const uint32_t smooth[5] = {0, 10, 12, 14, 15};
    const uint32_t bent[5] = {0, 10, 12, 14, 3};
    PureVoiceFrameRecord qa = quarter(jumps), qb = quarter(smooth), qc = quarter(bent);
    const bool lspsPass = !PvLspCodesAreBad(kRateQuarter, qb.lspCodes);
    if (lspsPass) {
        EXPECT_EQ(decode(2, qa.payload, 7), kRateErasure);
        EXPECT_EQ(decode(2, qb.payload, 7), kRateQuarter);
        EXPECT_EQ(decode(2, qc.payload, 7), kRateErasure);
    }

    // Four erasures: the pitch gain caps.
    state->pitchGain = 2.0f;
    state->pitchLag = 60;
    state->erasureCount = 0;
    const float caps[4] = {0.8984375f, 0.6015625f, 0.30078125f, 0.0f};
    for (int k = 0; k < 4; ++k) {
        decode(14, zeros, 0);
        EXPECT_EQ(state->pitchGain, std::min(k == 0 ? 2.0f : caps[k - 1], caps[k])) << k;
        state->pitchGain = 2.0f;
    }
    EXPECT_EQ(state->erasureCount, 3);
    // A blank frame keeps both counts.
    state->eighthRateCount = 5;
    decode(0, zeros, 0);
    EXPECT_EQ(state->erasureCount, 3);
    EXPECT_EQ(state->eighthRateCount, 5);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(PureVoiceDecoder, HostilePacketsDecodeToFiniteOutput)
{
    Config cfg;
    auto state = std::make_unique<PureVoiceDecoderState>();
    PvCreateCoderStates(nullptr, state.get(), cfg);
    std::mt19937 rng(11);
    PureVoiceFrameRecord r{};
    float out[160];
    std::map<int, int> rates;
    for (int n = 0; n < 3000; ++n) {
        r.rateByte = uint8_t(rng() % 6 == 0 ? rng() : rng() % 5);
        for (uint8_t& b : r.payload)
            b = uint8_t(rng());
        PvDecodeFrame(out, r, cfg, *state);
        rates[r.rate]++;
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_GT(rates[kRateErasure], 0);
    EXPECT_GT(rates[kRateEighth] + rates[kRateBlank], 0);
}

namespace {

struct SpeechCase {
    const char* name;
    Config config;
    // Lower bounds from a first run (in dB, 0.5 below what it measured):
    double minOwnSnr;     // this decoder against the input
    double minPeerSnr;    // libavcodec's decoder against the input
    double minBetweenSnr; // the two decoders against each other
};

} // namespace

// Segmental SNRs measured on the first run (own / peer / between):
// mode 0 5.54 / 4.48 / 13.22, mode 1 5.34 / 4.30 / 13.20, mode 2 4.91 / 3.87 / 12.94,
// mode 3 4.53 / 3.61 / 12.89, mode 4 4.07 / 3.42 / 13.18, fixed full 5.55 / 4.50 / 13.21,
// fixed half 4.00 / 3.36 / 13.16. The input is compared before the encoder's high-pass
// pre-filter, which bounds these figures.
TEST(PureVoiceSpeech, EveryModeDecodesThroughLibavcodec)
{
    const std::vector<int16_t>& speech = Speech();
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg not installed";
    const SpeechCase cases[] = {
        {"mode 0", Config(1, 4, 0, 14.4f, 10.0f), 5.0, 4.0, 12.7},
        {"mode 1", Config(1, 4, 1, 12.2f, 10.0f), 4.8, 3.8, 12.7},
        {"mode 2", Config(1, 4, 2, 11.2f, 10.0f), 4.4, 3.3, 12.4},
        {"mode 3", Config(1, 4, 3, 9.0f, 10.0f), 4.0, 3.1, 12.3},
        {"mode 4", Config(1, 4, 4, 7.2f, 7.0f), 3.5, 2.9, 12.6},
        {"fixed full", Config(4, 4, 0, 14.4f, 10.0f), 5.0, 4.0, 12.7},
        {"fixed half", Config(3, 3, 0, 7.2f, 7.0f), 3.5, 2.8, 12.6},
    };
    const std::vector<float> input = DelayedInput(speech);
    for (const SpeechCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded enc = EncodeAll(speech, c.config);
        int quarter = 0;
        for (const Packet& p : enc.packets)
            quarter += p[0] == kRateQuarter;
        std::vector<int> rates;
        const std::vector<float> own = DecodeAll(enc.packets, c.config, &rates);
        AvQcelp peer;
        ASSERT_TRUE(peer.Ok());
        std::vector<float> theirs;
        int refused = 0;
        for (const Packet& p : enc.packets) {
            std::vector<float> f = peer.Decode(p);
            if (f.size() != 160) {
                ++refused;
                f.assign(160, 0.0f);
            }
            theirs.insert(theirs.end(), f.begin(), f.end());
        }
        EXPECT_EQ(refused, 0);
        // The peer checks quarter-rate LSP spacing two apart where this
        // codec checks three apart, so a few quarter-rate frames are
        // concealed there; no other rate ever is.
        EXPECT_LE(AvQcelp::Warnings(), quarter / 25);
        int ownErasures = 0;
        for (int r : rates)
            ownErasures += r == kRateErasure;
        EXPECT_LE(ownErasures, quarter / 50);
        EXPECT_GE(SegmentalSnr(input, own), c.minOwnSnr);
        EXPECT_GE(SegmentalSnr(input, theirs), c.minPeerSnr);
        EXPECT_GE(SegmentalSnr(own, theirs), c.minBetweenSnr);
    }
}

// Erasure and blank packets inserted into a full-rate stream: both
// decoders conceal or continue and stay close to each other.
TEST(PureVoiceSpeech, ErasuresAndBlanksAgainstLibavcodec)
{
    const std::vector<int16_t>& speech = Speech();
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg not installed";
    const Config cfg(4, 4);
    Encoded enc = EncodeAll(speech, cfg);
    std::vector<size_t> erased, blanked;
    for (size_t f = 20; f < enc.packets.size(); f += 37) {
        enc.packets[f] = Packet{14};
        erased.push_back(f);
    }
    for (size_t f = 38; f < enc.packets.size(); f += 37) {
        enc.packets[f] = Packet{0};
        blanked.push_back(f);
    }
    const std::vector<float> own = DecodeAll(enc.packets, cfg);
    AvQcelp peer;
    std::vector<float> theirs;
    for (const Packet& p : enc.packets) {
        std::vector<float> f = peer.Decode(p);
        ASSERT_EQ(f.size(), 160u);
        theirs.insert(theirs.end(), f.begin(), f.end());
    }
    auto framesSnr = [&](const std::vector<size_t>& frames) {
        std::vector<float> a, b;
        for (size_t f : frames) {
            a.insert(a.end(), own.begin() + long(f * 160), own.begin() + long(f * 160 + 160));
            b.insert(b.end(), theirs.begin() + long(f * 160), theirs.begin() + long(f * 160 + 160));
        }
        return SegmentalSnr(a, b, 100.0);
    };
    const double erasureSnr = framesSnr(erased), blankSnr = framesSnr(blanked);
    // First run: erasures -0.94 dB (the two concealments differ), blanks
    // 2.17 dB, whole stream 11.66 dB.
    EXPECT_GE(erasureSnr, -2.0);
    EXPECT_GE(blankSnr, 1.5);
    EXPECT_GE(SegmentalSnr(own, theirs), 11.0);
    for (float v : own)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(PureVoiceSpeech, LocalDecoderMatchesDecoderBitForBit)
{
    const std::vector<int16_t>& speech = Speech();
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg not installed";
    for (int mode = 0; mode <= 4; ++mode) {
        Config cfg(1, 4, mode, mode == 3 ? 9.0f : 14.4f, mode == 4 ? 7.0f : 10.0f);
        cfg.postFilterOn = 0;
        cfg.pitchPreFilterOn = 0;
        const Encoded enc = EncodeAll(speech, cfg);
        std::vector<int> rates;
        const std::vector<float> dec = DecodeAll(enc.packets, cfg, &rates);
        int compared = 0, differing = 0, firstBad = -1;
        for (size_t f = 0; f < enc.packets.size(); ++f) {
            if (rates[f] == kRateErasure)
                break; // the memories part from here
            ++compared;
            if (std::memcmp(&dec[f * 160], &enc.local[f * 160], 160 * sizeof(float)) != 0) {
                ++differing;
                if (firstBad < 0)
                    firstBad = int(f);
            }
        }
        EXPECT_EQ(differing, 0) << "mode " << mode << " first differing frame " << firstBad << " rate "
                                << (firstBad >= 0 ? int(enc.packets[size_t(firstBad)][0]) : -1);
        EXPECT_GT(compared, 100) << "mode " << mode;
    }
}

TEST(PureVoiceRate, DecisionAndControl)
{
    // Silence from the start: full, half, then eighth rate.
    const std::vector<int16_t> silence(160 * 12, 0);
    const Encoded quiet = EncodeAll(silence, Config());
    ASSERT_GE(quiet.packets.size(), 5u);
    EXPECT_EQ(quiet.packets[0][0], kRateFull);
    EXPECT_EQ(quiet.packets[1][0], kRateHalf);
    for (size_t f = 2; f < quiet.packets.size(); ++f) {
        EXPECT_EQ(quiet.packets[f][0], kRateEighth) << f;
        EXPECT_FALSE(quiet.packets[f][1] == 0xFF && quiet.packets[f][2] == 0xFF);
    }
    const std::vector<int16_t>& speech = Speech();
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg not installed";
    // Mode 4 never codes full rate; minRate = maxRate gives one size.
    for (const Packet& p : EncodeAll(speech, Config(1, 4, 4, 7.2f, 7.0f)).packets)
        ASSERT_NE(p[0], kRateFull);
    for (int rate = 3; rate <= 4; ++rate)
        for (const Packet& p : EncodeAll(speech, Config(rate, rate)).packets)
            ASSERT_EQ(int(p[0]), rate);
    // Mode 3 over a long file: the threshold stays in [6, 25] and the
    // measured rate of each 400-frame block moves toward the target.
    std::vector<int16_t> longSpeech;
    for (int k = 0; k < 8; ++k)
        longSpeech.insert(longSpeech.end(), speech.begin(), speech.end());
    for (float target : {8.0f, 12.0f}) {
        using namespace PureVoice;
        Config cfg(1, 4, 3, target, 10.0f);
        auto state = std::make_unique<PureVoiceEncoderState>();
        PvCreateCoderStates(state.get(), nullptr, cfg);
        PureVoiceFrameRecord record{};
        float input[220] = {}, out[160];
        std::vector<float> measured;
        for (size_t s = 0; s + 160 <= longSpeech.size(); s += 160) {
            for (int k = 0; k < 160; ++k)
                input[60 + k] = float(longSpeech[s + size_t(k)] / 4);
            const int countdown = state->controlCountdown;
            PvEncodeFrame(input, record, cfg, *state, out);
            state->frameCount += 1;
            std::memmove(input, input + 160, sizeof(float) * 60);
            ASSERT_GE(state->snrThreshold, 6.0f);
            ASSERT_LE(state->snrThreshold, 25.0f);
            if (countdown == 0 && state->controlCountdown == 400)
                measured.push_back(state->measuredRate);
        }
        ASSERT_GE(measured.size(), 3u);
        const float first = std::fabs(measured.front() - target);
        const float last = std::fabs(measured.back() - target);
        EXPECT_LE(last, std::max(first, 0.1f * target)) << "target " << target;
    }
}

// The pitch filter and its ringing over many calls (the history line moves
// to its front every few calls) against a plain filter that keeps every
// output: whole lags and half-sample lags from the shortest to the longest,
// gains of zero, and block lengths of the eighth, full and blank rates.
TEST(PureVoiceFilters, PitchFilterMatchesAPlainReference)
{
    static const float kHalf[8] = {-0.0068223276f, 0.041248582f, -0.14345895f, 0.58886343f,
                                   0.58886343f,    -0.14345895f, 0.041248582f, -0.0068223276f};
    std::mt19937 rng(90);
    PureVoicePitchState s;
    PvInitPitchState(s, kPitchHistory);
    std::vector<float> past(kPitchHistory, 0.0f); // every output, oldest first
    auto reference = [&](const float* in, int n, int lag, int frac, float gain) {
        std::vector<float> y = past;
        for (int k = 0; k < n; ++k) {
            const int at = int(y.size()) - lag; // index of out[k - lag]
            float p = 0.0f;
            if (gain != 0.0f && lag > 0) {
                if (frac == 0) {
                    p = PvRound(gain * y[size_t(at)]);
                } else {
                    float sum = 0.0f;
                    for (int j = 0; j < 8; ++j)
                        sum += kHalf[j] * y[size_t(at - 4 + j)];
                    p = gain * sum;
                }
            }
            y.push_back((in != nullptr ? in[k] : 0.0f) + p);
        }
        return std::vector<float>(y.end() - n, y.end());
    };
    const int lengths[3] = {20, 40, 160};
    const int edgeLags[6] = {17, 18, 20, 40, 142, 143};
    for (int call = 0; call < 600; ++call) {
        const int n = lengths[rng() % 3];
        const int lag = call % 5 == 0 ? edgeLags[(call / 5) % 6] : 17 + int(rng() % 127);
        const int frac = (rng() & 1) != 0 ? 2 : 0;
        const float gain = call % 7 == 3 ? 0.0f : float(1 + rng() % 4) * 0.25f;
        std::vector<float> in(static_cast<size_t>(n));
        for (float& v : in)
            v = float(int(rng() % 2001) - 1000) * 0.37f;
        s.lag = lag;
        s.frac = frac;
        s.gain = gain;
        SCOPED_TRACE(testing::Message() << "call " << call << " n " << n << " lag " << lag << " frac " << frac);
        if (call % 9 == 4) {
            float ring[kFrameSamples];
            PvPitchRinging(ring, 40, s);
            const std::vector<float> want = reference(nullptr, 40, lag, frac, gain);
            ASSERT_EQ(0, std::memcmp(ring, want.data(), sizeof(float) * 40));
        }
        std::vector<float> out(static_cast<size_t>(n));
        PvPitchFilter(in.data(), out.data(), n, s, true);
        const std::vector<float> want = reference(in.data(), n, lag, frac, gain);
        ASSERT_EQ(0, std::memcmp(out.data(), want.data(), sizeof(float) * size_t(n)));
        past.insert(past.end(), want.begin(), want.end());
        past.erase(past.begin(), past.end() - kPitchHistory);
    }
}
