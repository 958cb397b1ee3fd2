// The PureVoice speech coder cores: frame record and packing, the shared
// filters and subframe synthesis, LSP and gain coding, the frame decoder
// and the frame encoder with its rate decision. Single precision
// throughout, with the roundings and floors the bit stream depends on.
#pragma once

#include <cstdint>

namespace PureVoice {

constexpr int kFrameSamples = 160;
constexpr int kPayloadBytes = 34;
constexpr int kPitchHistory = 150;
constexpr int kLookAhead = 60;

// Rate bytes.
enum : int { kRateBlank = 0, kRateEighth = 1, kRateQuarter = 2, kRateHalf = 3, kRateFull = 4, kRateErasure = 14 };

extern const int16_t (*const kLspCodebooks[5])[2];
extern const int kLspCodebookSizes[5];
const float* FullCodebook();
const float* HalfCodebook();
const float* GainTable(); // 67 levels
const float* CosineTable(); // 512 entries

struct PureVoiceCoderConfig {
    int32_t minRate;
    int32_t maxRate;
    float targetRate;
    float snrThreshold;
    float weightingFactor;
    int32_t postFilterOn;
    int32_t encoderMode;
    int32_t pitchPreFilterOn;
};

struct PureVoiceFrameRecord {
    int32_t rate;
    uint8_t rateByte;
    uint8_t payload[kPayloadBytes];
    uint32_t lspCodes[10];
    uint32_t pitchGainCodes[20];
    uint32_t pitchLagCodes[20];
    uint32_t cbGainCodes[20];
    uint32_t cbIndexCodes[20];
    uint32_t firstBits;
    uint32_t eighthSeed;
    uint32_t cbSignCodes[20];
    uint32_t pitchFracCodes[20];
};

// Filters keep their arrays inline: the largest is the 21-tap noise filter.
constexpr int kMaxFilterOrder = 21;
struct PureVoiceFilterState {
    int32_t order;
    float history[kMaxFilterOrder];
    float coefficients[kMaxFilterOrder];
};

// The pitch filter's past outputs live in `line`, oldest first, the newest
// at line[position - 1]; new outputs are written after it, and the last
// historyLength samples are moved to the front only when the line is full,
// so that a call does not copy its history in and out.
constexpr int kPitchLine = kPitchHistory + 4 * kFrameSamples;
struct PureVoicePitchState {
    int32_t lag;
    float gain;
    int32_t historyLength;
    int32_t frac;
    int32_t position;
    float line[kPitchLine];
};

struct PureVoicePitchParams {
    int32_t minLag;
    int32_t maxLag;
    float gain;
    int32_t lag;
    int32_t frac;
    uint32_t gainCode;
    uint32_t lagCode;
    uint32_t fracCode;
};

struct PureVoiceCodebookRecord {
    float gain;
    uint32_t index;
    uint32_t gainCode;
    uint32_t sentIndex;
    uint32_t sign;
    uint16_t seed;
    uint32_t spare;
};

struct PureVoiceDecoderState {
    int32_t isDecoder;
    int32_t previousRate;
    float lspPredictor[10];
    float previousLsp[10];
    float gainHistory[3];
    int32_t eighthRateCount;
    int32_t pitchLag;
    float pitchGain;
    int32_t pitchFrac;
    float lastCodebookGain;
    int32_t erasureCount;
    int32_t lastGainCodes[2];
    uint16_t noiseSeed;
    // Synthesis.
    PureVoiceFilterState lpcFilter;
    PureVoiceFilterState weightedFilter;
    float weightedOutput[kFrameSamples];
    PureVoicePitchState pitch;
    PureVoicePitchState preFilter;
    PureVoiceFilterState noiseFilter;
    // Post-filter.
    PureVoiceFilterState postFilterPoles;
    PureVoiceFilterState postFilterZeros;
    PureVoiceFilterState tiltFilter;
    float postFilterGain;
};

struct PureVoiceEncoderState {
    PureVoiceDecoderState synthesis;
    PureVoiceFilterState hpZeros;
    PureVoiceFilterState hpPoles;
    int32_t bwExpansionStep;
    float fallbackLsp[10];
    PureVoiceFilterState weightZeros;
    PureVoiceFilterState weightPoles;
    PureVoiceFilterState impulseFilter;
    int32_t eighthGainHalving;
    // Rate decision.
    float bandAutocorr[2][17];
    float bandEnergy[2];
    float smoothedEnergy[2];
    float noiseLevel[2];
    float signalLevel[2];
    int32_t snrIndex[2];
    int32_t noiseAdapted;
    int32_t lowVoicingFrames;
    int32_t voicedFrames;
    int32_t fullRunLength;
    int32_t hangoverCount;
    int32_t hangoverActive;
    int32_t previousRate;
    uint32_t frameCount;
    float decimated[140];
    PureVoiceFilterState lowPass;
    float nacf;
    int32_t zeroCrossings;
    float predictionGain;
    float previousRawPredictionGain;
    float smoothedPredictionGain;
    float predictionGainDrop;
    float spectralChange;
    float previousSpectralChange;
    float smoothedSpectralChange;
    float previousAnalysisLsp[10];
    float energyDb;
    float previousR0;
    float longTermEnergyDb;
    int32_t previousVoiced;
    // Rate control.
    float snrMeasure;
    float snrThreshold;
    float targetRate;
    float measuredRate;
    int32_t controlCountdown;
    int32_t fullAbove, fullBelow, halfAbove, halfBelow, quarterCount;
    int32_t histAbove[4];
    int32_t histBelow[4];
    float signalEnergy[16];
    float errorEnergy[16];
    // Codebook search cache.
    float cbImpulse[20];
    int32_t cbSelection;
    float cbEnergy[128];
};

// Frame record and packets.
void PvClearFrameCodes(PureVoiceFrameRecord& record);
void PvPackFrame(int rate, PureVoiceFrameRecord& record);
void PvUnpackFrame(PureVoiceFrameRecord& record);
uint16_t PvQuarterRateSeed(const uint8_t* payload);
void PvStorePitchCodes(const PureVoicePitchParams& pitch, PureVoiceFrameRecord& record, int j);
void PvStoreLspCodes(int rate, const uint32_t* codes, PureVoiceFrameRecord& record);
void PvStoreCodebookCodes(int rate, const PureVoiceCodebookRecord* cb, PureVoiceFrameRecord& record, int j, int c);

// Filters.
void PvInitFilterState(PureVoiceFilterState& state, int order);
void PvInitPitchState(PureVoicePitchState& state, int historyLength);
void PvFirFilter(const float* in, float* out, int n, PureVoiceFilterState& state, bool update);
void PvAllPoleFilter(const float* in, float* out, int n, PureVoiceFilterState& state, bool update);
void PvAllZeroFilter(const float* in, float* out, int n, PureVoiceFilterState& state, bool update);
void PvPitchFilter(const float* in, float* out, int n, PureVoicePitchState& state, bool update);
void PvImpulseResponse(float* out, int len, const PureVoiceFilterState& state);
void PvFilterRinging(float* out, int len, const PureVoiceFilterState& state);
void PvPitchRinging(float* out, int len, PureVoicePitchState& state);
void PvSynthesizeSubframes(int rate, PureVoiceDecoderState& state, const float* lpcPair,
                           const PureVoicePitchParams& pitch, PureVoiceCodebookRecord* cb, float* out, int n,
                           const PureVoiceCoderConfig& config, int groups, int vectors);
void PvPostFilter(float* samples, const float* lpc, PureVoiceDecoderState& state, int n);
void PvMatchGainSmoothed(const float* reference, const float* input, float* output, int n, float& memory);
void PvMatchGain(const float* reference, const float* input, float* output, int n);

// LSP work.
void PvDecodeLsp(int rate, const uint32_t* codes, float* lsp, const float* previousLsp,
                 PureVoiceDecoderState& state);
bool PvLspCodesAreBad(int rate, const uint32_t* codes);
// The spacing rules of predicted LSPs: at least 0.02 apart within (0.02, 0.98).
void PvSpreadLsp(float* lsp);
// The two segment gains of each quarter-rate subframe from the five gains.
void PvQuarterRateSegmentGains(const float* g, float (*pairs)[2]);
void PvInterpolateLpc(int rate, const float* previousLsp, const float* lsp, float* lpc, bool isDecoder,
                      const PureVoiceCoderConfig& config);
void PvLspToLpc(const float* lsp, float* lpc);
void PvBandwidthExpand(float* lpc);
void PvLpcToLsp(const float* lpc, float* lsp, PureVoiceEncoderState& encoder);
void PvQuantizeLsp(int rate, const float* lpc, const float* target, float* lsp, const float* autocorr,
                   uint32_t* codes, PureVoiceEncoderState& encoder);
void PvLspWeights(const float* autocorr, const float* lpc, const float* lsp, float* weights);

// Gains and pitch.
inline float PvRound(float x);
int PvQuantizeUniform(float x, float min, float max, int levels);
void PvDecodeCodebookGain(int rate, float& gain, uint32_t code, uint32_t sign, float* gainHistory, int c,
                          int32_t* lastGainCodes);
void PvDecodeEighthRateGain(float& gain, uint32_t code, int32_t* lastGainCodes);
void PvDecodePitchGain(float& gain, uint32_t gainCode, uint32_t lagCode);
void PvDecodePitchLag(int32_t& lag, uint32_t lagCode, int32_t& frac, uint32_t fracCode);
void PvQuantizeCodebookGain(int rate, float g, float& gain, uint32_t& code, uint32_t& sign, float* gainHistory,
                            int c, int32_t* lastGainCodes);
void PvQuantizeEighthRateGain(float g, float& gain, uint32_t& code, int32_t* lastGainCodes);
void PvQuantizePitchGain(float b, float& gain, uint32_t& code);
void PvEncodePitchLag(int32_t& lag, uint32_t& lagCode, int32_t& frac, uint32_t& fracCode);

// State lifecycle.
void PvCreateCoderStates(PureVoiceEncoderState* encoder, PureVoiceDecoderState* decoder,
                         const PureVoiceCoderConfig& config);
void PvReleaseCoderStates(PureVoiceEncoderState* encoder, PureVoiceDecoderState* decoder);

// Frame coders.
void PvDecodeFrame(float* samples, PureVoiceFrameRecord& record, const PureVoiceCoderConfig& config,
                   PureVoiceDecoderState& state);
void PvEncodeFrame(float* input, PureVoiceFrameRecord& record, const PureVoiceCoderConfig& config,
                   PureVoiceEncoderState& state, float* output);

inline float PvRound(float x)
{
    return float(__builtin_floorf(x + 0.5f));
}

} // namespace PureVoice
