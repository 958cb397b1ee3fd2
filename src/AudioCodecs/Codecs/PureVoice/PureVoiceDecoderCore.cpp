// The frame decoder: unpacking, frame checks, parameter decoding per rate
// and the concealment of lost frames.
#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace PureVoice {

namespace {

const float kErasureShrink[4] = {1.0f, 0.9f, 0.9f, 0.7f};
const float kErasurePitchCap[4] = {0.8984375f, 0.6015625f, 0.30078125f, 0.0f};
const int kErasureGainDrop[4] = {0, 1, 2, 6};

bool QuarterGainsAreBad(const uint32_t* c)
{
    for (int k = 0; k < 4; ++k)
        if (std::abs(int(c[k + 1]) - int(c[k])) > 10)
            return true;
    for (int k = 1; k < 4; ++k)
        if (std::abs(int(c[k + 1]) - 2 * int(c[k]) + int(c[k - 1])) > 12)
            return true;
    return false;
}

void DecodeEighth(float* out, PureVoiceFrameRecord& r, const PureVoiceCoderConfig& cfg, PureVoiceDecoderState& s,
                  float* lsp, PureVoicePitchParams& pitch)
{
    PvDecodeLsp(kRateEighth, r.lspCodes, lsp, s.previousLsp, s);
    float lpc[80];
    PvInterpolateLpc(kRateEighth, s.previousLsp, lsp, lpc, true, cfg);
    float g = 0.0f;
    PvDecodeEighthRateGain(g, r.cbGainCodes[0], s.lastGainCodes);
    const float avg = (std::fabs(g) + s.lastCodebookGain) / 2.0f;
    PureVoiceCodebookRecord cb[1] = {};
    cb[0].seed = uint16_t(r.firstBits);
    for (int i = 0; i < 8; ++i) {
        cb[0].gain = (float(i + 1) * avg + float(7 - i) * s.lastCodebookGain) / 8.0f;
        PvSynthesizeSubframes(kRateEighth, s, lpc, pitch, cb, out + 20 * i, 20, cfg, 1, 1);
    }
    s.eighthRateCount += 1;
    s.lastCodebookGain = avg;
    s.erasureCount = 0;
    s.noiseSeed = cb[0].seed;
}

void DecodeQuarter(float* out, PureVoiceFrameRecord& r, const PureVoiceCoderConfig& cfg, PureVoiceDecoderState& s,
                   float* lsp, PureVoicePitchParams& pitch)
{
    PvDecodeLsp(kRateQuarter, r.lspCodes, lsp, s.previousLsp, s);
    float lpc[80];
    PvInterpolateLpc(kRateQuarter, s.previousLsp, lsp, lpc, true, cfg);
    float g[5];
    for (int q = 0; q < 5; ++q)
        PvDecodeCodebookGain(kRateQuarter, g[q], r.cbGainCodes[q], 0, s.gainHistory, q, s.lastGainCodes);
    float pairs[4][2];
    PvQuarterRateSegmentGains(g, pairs);
    PureVoiceCodebookRecord cb[2] = {};
    cb[0].seed = PvQuarterRateSeed(r.payload);
    for (int k = 0; k < 4; ++k) {
        cb[0].gain = pairs[k][0];
        cb[1].gain = pairs[k][1];
        PvSynthesizeSubframes(kRateQuarter, s, lpc + 20 * k, pitch, cb, out + 40 * k, 40, cfg, 2, 1);
    }
    s.eighthRateCount = 0;
    s.erasureCount = 0;
    s.lastCodebookGain = std::fabs(g[4]);
    s.noiseSeed = cb[0].seed;
}

void DecodeHalfFull(float* out, PureVoiceFrameRecord& r, const PureVoiceCoderConfig& cfg,
                    PureVoiceDecoderState& s, float* lsp, PureVoicePitchParams& pitch)
{
    const int rate = r.rate;
    PvDecodeLsp(rate, r.lspCodes, lsp, s.previousLsp, s);
    float lpc[80];
    PvInterpolateLpc(rate, s.previousLsp, lsp, lpc, true, cfg);
    const int per = rate == kRateFull ? 4 : 1;
    for (int j = 0; j < 4; ++j) {
        PvDecodePitchLag(pitch.lag, r.pitchLagCodes[j], pitch.frac, r.pitchFracCodes[j]);
        PvDecodePitchGain(pitch.gain, r.pitchGainCodes[j], r.pitchLagCodes[j]);
        PureVoiceCodebookRecord cb[4] = {};
        for (int c = 0; c < per; ++c) {
            const int i = j * per + c;
            const uint32_t sign = r.cbSignCodes[i];
            PvDecodeCodebookGain(rate, cb[c].gain, r.cbGainCodes[i], sign, s.gainHistory, c, s.lastGainCodes);
            cb[c].sign = sign;
            cb[c].index = sign == 1 ? (r.cbIndexCodes[i] + 39) % 128 : r.cbIndexCodes[i] % 128;
        }
        PvSynthesizeSubframes(rate, s, lpc + 20 * j, pitch, cb, out + 40 * j, 40, cfg, per, 1);
        s.eighthRateCount = 0;
        s.erasureCount = 0;
        s.lastCodebookGain = std::fabs(cb[per - 1].gain);
    }
}

void DecodeBlank(float* out, const PureVoiceCoderConfig& cfg, PureVoiceDecoderState& s, float* lsp,
                 PureVoicePitchParams& pitch)
{
    std::memcpy(lsp, s.previousLsp, sizeof(float) * 10);
    float lpc[20] = {};
    PvLspToLpc(lsp, lpc);
    PvBandwidthExpand(lpc);
    pitch.gain = std::min(s.pitchGain, 1.0f);
    pitch.lag = s.pitchLag;
    pitch.frac = s.pitchFrac;
    PureVoiceCodebookRecord cb[1] = {};
    PvSynthesizeSubframes(kRateBlank, s, lpc, pitch, cb, out, kFrameSamples, cfg, 1, 1);
    s.lastCodebookGain = 0.0f;
}

void DecodeErasure(float* out, const PureVoiceCoderConfig& cfg, PureVoiceDecoderState& s, float* lsp,
                   PureVoicePitchParams& pitch)
{
    const int count = std::clamp(int(s.erasureCount), 0, 3);
    const float f = kErasureShrink[count];
    for (int i = 0; i < 10; ++i) {
        s.lspPredictor[i] = f * s.lspPredictor[i];
        lsp[i] = 0.90625f * s.lspPredictor[i] + float(i + 1) / 11.0f;
    }
    PvSpreadLsp(lsp);
    for (int i = 0; i < 10; ++i)
        lsp[i] = 0.875f * s.previousLsp[i] + 0.125f * lsp[i];
    float lpc[20] = {};
    PvLspToLpc(lsp, lpc);
    PvBandwidthExpand(lpc);

    s.noiseSeed = uint16_t((uint32_t(s.noiseSeed) * 521u + 259u) & 0xFFFFu);
    int index = s.noiseSeed % 128;

    pitch.gain = std::min(s.pitchGain, kErasurePitchCap[count]);
    pitch.lag = s.pitchLag;
    pitch.frac = s.pitchFrac;

    int level = s.lastGainCodes[1];
    if (!(s.previousRate == kRateEighth && level < 14))
        level -= kErasureGainDrop[count];
    level = std::clamp(level, 0, 66);
    s.lastGainCodes[0] = level;
    const float avg = (GainTable()[level] + s.lastCodebookGain) / 2.0f;
    PureVoiceCodebookRecord cb[1] = {};
    for (int k = 0; k < 4; ++k) {
        cb[0].gain = (float(k + 1) * avg + float(3 - k) * s.lastCodebookGain) / 4.0f;
        cb[0].index = uint32_t(index);
        PvSynthesizeSubframes(kRateFull, s, lpc, pitch, cb, out + 40 * k, 40, cfg, 1, 1);
        index = (index - 40 + 128) % 128;
    }
    s.erasureCount = std::min(count + 1, 3);
    s.lastCodebookGain = cb[0].gain;
}

} // namespace

void PvDecodeFrame(float* samples, PureVoiceFrameRecord& r, const PureVoiceCoderConfig& cfg,
                   PureVoiceDecoderState& s)
{
    PvUnpackFrame(r);
    if (r.rate == kRateQuarter && (PvLspCodesAreBad(r.rate, r.lspCodes) || QuarterGainsAreBad(r.cbGainCodes)))
        r.rate = kRateErasure;
    if ((r.rate == kRateHalf || r.rate == kRateFull) && PvLspCodesAreBad(r.rate, r.lspCodes))
        r.rate = kRateErasure;

    float lsp[10];
    PureVoicePitchParams pitch = {};
    pitch.minLag = 17;
    pitch.maxLag = 143;
    switch (r.rate) {
    case kRateEighth: DecodeEighth(samples, r, cfg, s, lsp, pitch); break;
    case kRateQuarter: DecodeQuarter(samples, r, cfg, s, lsp, pitch); break;
    case kRateHalf:
    case kRateFull: DecodeHalfFull(samples, r, cfg, s, lsp, pitch); break;
    case kRateBlank: DecodeBlank(samples, cfg, s, lsp, pitch); break;
    default:
        r.rate = kRateErasure;
        DecodeErasure(samples, cfg, s, lsp, pitch);
        break;
    }
    s.pitchGain = pitch.gain;
    s.pitchLag = pitch.lag;
    s.pitchFrac = pitch.frac;
    s.previousRate = r.rate;
    std::memcpy(s.previousLsp, lsp, sizeof(lsp));
}

} // namespace PureVoice
