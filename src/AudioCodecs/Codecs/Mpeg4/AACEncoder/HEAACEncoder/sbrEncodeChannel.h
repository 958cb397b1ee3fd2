// Per-channel analysis of the SBR encoder: the input delay line, the complex
// QMF analysis and its energy columns, the transient detector and the time
// grid of each frame, and the tonality measures that give the inverse
// filtering modes, the noise floor and the add-harmonic flags. The envelope
// coder and payload writer (an SBRElementCoder) turn one frame's results into
// the element's SBR payload.
//
// Time base: a frame of 2048 samples gives 32 QMF slots of 64 bands, paired
// into 16 SBR time slots. The 32 energy columns hold two frames: the newest
// frame fills columns 16-31, columns 0-15 hold the frame before, which is the
// one the coder integrates over the grid. EncodeSingle and EncodePair move
// the newest half down after the coder has run.
#pragma once

#include <cstdint>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrFreqTables.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

class QMFAnalysisBank;
struct SBRElementState;  // per-element state of the frame driver
struct SBRCodeEnvelope;  // delta-coding state of the envelope coder

namespace SBREnc {

constexpr uint32_t kSBRMaxChannels = 12;
constexpr uint32_t kSBRMaxEnvelopes = 5;
constexpr uint32_t kSBRMaxNoiseEnvelopes = 2;
constexpr uint32_t kSBRMaxNoiseValues = kSBRMaxNoiseBands * kSBRMaxNoiseEnvelopes; // 10
constexpr uint32_t kSBRQmfSlots = 32;      // QMF slots per 2048-sample frame
constexpr uint32_t kSBRTimeSlotsMax = 16;  // SBR time slots per frame (15 for 1920-sample frames)
constexpr uint32_t kSBREnergyColumns = 32; // two frames of 16 SBR time slots
constexpr uint32_t kSBRTransientBuffer = 96;
constexpr uint32_t kSBRTonalityWindows = 4;
constexpr uint32_t kSBRDelayExtra = 1345;  // delay line room beyond frame length + delay
constexpr uint32_t kSBRMaxGridBorders = 11;

// Frame classes of sbr_grid.
enum : int32_t {
    kSBRFixFix = 0,
    kSBRFixVar = 1,
    kSBRVarFix = 2,
    kSBRVarVar = 3,
    // Frame classes of the low-delay grid.
    kSBRLowDelayFixFix = 0,
    kSBRLowDelayTransient = 1,
};

// Stereo modes of a channel pair: 1 left/right, 3 switch between left/right
// and coupled per frame.
enum : int32_t {
    kSBRStereoLeftRight = 1,
    kSBRStereoSwitch = 3,
};

// Follow-up index values of the frame generator.
constexpr int32_t kSBRNoTransientIndex = -99;
constexpr int32_t kSBRAfterSpread = -4711;

// The QMF energy history of one channel.
struct SBREnergyBuffer {
    float* real[kSBRQmfSlots];        // this frame's QMF output, one row per slot
    float* imag[kSBRQmfSlots];
    float* energy[kSBREnergyColumns]; // E[c][b]; the newest frame in columns 16-31
    float* storage;                   // the rows and columns above
    float splitConstants[3];          // 1.0, 1.0, 0.0 for 32 slots
    uint32_t newColumnOffset;         // 16
    uint32_t columnCount;             // 32
    uint32_t reserved;                // 0
    uint32_t timeStep;                // 2 QMF slots per SBR time slot
    uint32_t qmfSlots;                // 32
    uint32_t qmfBands;                // 64 (32 in single-rate operation)
};

struct SBRTransientDetector {
    float* transients;         // 96 transient measures, 16-byte aligned
    float* thresholds;         // 64 per-band thresholds, 16-byte aligned
    float transientThreshold;  // 13000.0
    float splitThreshold;      // from the element
    uint32_t bufferLength;     // 96
    uint32_t flag;             // 1
    uint16_t position;         // transient position in SBR time slots, or the split flag
    uint16_t transientFlag;    // 1 when this frame has a transient
    float previousLowEnergy;   // kept by the splitter
    float meanHighEnergy;      // written by the splitter
};

struct SBRFrameGenerator {
    // settings
    int32_t staticFraming;      // 0: dynamic framing
    int32_t staticEnvelopes;    // 2
    int32_t fixFixFreqRes;      // 1: FIXFIX templates at high resolution
    int32_t dmin;               // 4
    int32_t dmax;               // 12
    int32_t allowSpread;        // 1
    // state
    int32_t previousClass;
    int32_t spread;
    int32_t borders[kSBRMaxGridBorders];
    int32_t borderCount;
    int32_t freqRes[kSBRMaxGridBorders];
    int32_t freqResCount;
    int32_t followBorders[kSBRMaxGridBorders];
    int32_t followBorderCount;
    int32_t followTransientIndex; // kSBRNoTransientIndex, or kSBRAfterSpread
    int32_t followFillIndex;      // kSBRAfterSpread after a spread frame
    int32_t followFreqRes[kSBRMaxGridBorders];
    int32_t followFreqResCount;
    int32_t leftCount;            // left border count of an interleaved VARVAR frame
};

// The sbr_grid parameters of one frame.
struct SBRGrid {
    int32_t frameClass;
    uint16_t envelopeCount;      // FIXFIX
    int32_t absBorder;           // FIXVAR: the right border (16..19); VARFIX: the first border (0..3)
    uint16_t relCount;           // bs_num_rel
    int32_t pointer;             // bs_pointer
    int32_t relBorders[3];       // relative borders in SBR time slots
    int32_t freqRes[kSBRMaxEnvelopes];
    int32_t leftAbsBorder;       // VARVAR bs_abs_bord_0 (0..3)
    int32_t rightAbsBorder;      // VARVAR right border (16..19)
    uint16_t leftRelCount;       // bs_num_rel_0
    uint16_t rightRelCount;      // bs_num_rel_1
    int32_t leftRelBorders[3];
    int32_t rightRelBorders[3];  // from the right border backward
    int32_t varFreqRes[kSBRMaxEnvelopes];
    int32_t transientPosition;   // low-delay LD_TRAN: bs_transient_position (0..15)
};

// The envelope and noise borders a grid stands for.
struct SBRFrameInfo {
    uint8_t frameClass;
    uint8_t envelopeCount;                    // L_E
    uint8_t borders[kSBRMaxEnvelopes + 1];    // t_E in SBR time slots
    int32_t freqRes[kSBRMaxEnvelopes];        // 0 low, 1 high
    int32_t transientEnvelope;                // l_A; 0 when there is none
    uint8_t noiseEnvelopeCount;               // L_Q
    uint8_t noiseBorders[kSBRMaxNoiseEnvelopes + 1]; // t_Q
};

// Guides and detections of the missing-harmonics detector. Window 0 holds
// what the previous frame left, windows 1 and 2 this frame's two windows.
struct SBRHarmonicsState {
    float guideDiff[3][kSBRMaxTableBands];
    float guideTone[3][kSBRMaxTableBands];
    uint8_t detected[3][kSBRMaxTableBands];
    float tonalityDiff[2][kSBRMaxTableBands];
    float sfmInput[2][kSBRMaxTableBands];
    float sfmSbr[2][kSBRMaxTableBands];
    int32_t previousTransientFrame;
    int32_t previousPosition;
    int32_t previousFlag;
    uint8_t flags[kSBRMaxTableBands];
};

struct SBRTonalityState {
    int32_t enabled;                 // 1: inverse filtering detection on
    uint32_t windowCount;            // 4 (2 kept, 2 new per frame)
    uint32_t newWindows;             // 2
    uint32_t firstNewWindow;         // 2
    uint32_t windowStep;             // 16 QMF slots
    float quota[kSBRTonalityWindows][kSBRMaxQmfBands];
    float windowEnergy[kSBRTonalityWindows];
    int16_t sourceBand[kSBRMaxQmfBands];
    uint8_t transientFlag;
    uint32_t transientOffset;        // 4
    SBRHarmonicsState harmonics;
    // noise floor
    float noiseHistory[kSBRMaxNoiseValues][4]; // last four levels per noise value, oldest first
    float noiseWeight;               // 0.25
    float noiseThreshold;            // 2: modes above it use the tonality ratio
    float noiseMaxLevel;             // 2^(offset / 3)
    float noiseOffset;               // 1.0
    uint32_t noiseBandCount;         // NQ
    uint8_t noiseTable[kSBRMaxNoiseBands + 1];
    // inverse filtering
    float inputTonality[kSBRMaxNoiseBands][3]; // last three, oldest first
    float sbrTonality[kSBRMaxNoiseBands][3];
    float energy[kSBRMaxNoiseBands];
    int32_t previousSbrRegion[kSBRMaxNoiseBands];
    int32_t previousInputRegion[kSBRMaxNoiseBands];
    int32_t previousModes[kSBRMaxNoiseBands];
};

// One channel's analysis between frames.
struct SBRAnalysisState {
    QMFAnalysisBank* qmf;
    SBRTransientDetector detector;
    SBREnergyBuffer energies;
    SBRGrid grid;
    SBRFrameInfo frameInfo;
    float* delayLine;                // frame length + delay + 1345 floats
    uint32_t delayLength;
    SBRFrameGenerator generator;
    int32_t envelopeValues[kSBRMaxEnvelopes * kSBRMaxTableBands];        // quantised scale factors
    int32_t coupledEnvelopeValues[kSBRMaxEnvelopes * kSBRMaxTableBands]; // the coupled form
    float noiseLevels[kSBRMaxNoiseValues];  // log2 domain with offset 6: 6 - log2(level)
    int32_t noiseValues[kSBRMaxNoiseValues];
    int32_t coupledNoiseValues[kSBRMaxNoiseValues];
    int32_t previousNoiseValues[kSBRMaxNoiseValues];
    SBRTonalityState tonality;
    uint16_t savedPosition;
    uint16_t savedFlag;
};

// One channel's results of a frame, read by the coder and the writer.
struct SBREnvelopeData {
    int32_t fixFixFreqRes;                       // bs_freq_res of FIXFIX grids (1 = high)
    int32_t firstInvfMode;                       // copy of the first noise band's mode
    int32_t invfModes[kSBRMaxNoiseBands];        // bs_invf_mode per noise band
    int32_t harmonicsMode;                       // 2: missing harmonics detection on
    int32_t envelope[kSBRMaxEnvelopes][kSBRMaxTableBands]; // quantised envelope values per envelope
    uint8_t ampRes;
    uint8_t addHarmonicFlag;
    uint8_t addHarmonic[kSBRMaxTableBands];      // per high-resolution band
    uint16_t highCount;
    uint16_t envelopeCount;
    uint16_t bandCount[kSBRMaxEnvelopes];        // N_high or N_low per envelope
    int32_t envelopeDirection[kSBRMaxEnvelopes]; // 1 = time
    int32_t noiseDirection[kSBRMaxNoiseEnvelopes];
    const SBRGrid* grid;
    int32_t noise[kSBRMaxNoiseValues];           // quantised noise values
    uint8_t balance;                             // 1 for the second channel of a coupled pair
    uint32_t noiseBandCount;                     // NQ
    const SBRFrameInfo* frameInfo;               // the borders the grid stands for
};

struct SBRChannelRecord {
    uint16_t lowCount;
    uint16_t highCount;
    const uint8_t* lowTable;    // into the element's band record
    const uint8_t* highTable;
    SBRElementState* element;
    SBREnvelopeData* envelope;
    SBRAnalysisState* analysis;
    SBRCodeEnvelope* envelopeCoding; // made and freed by the coder
    SBRCodeEnvelope* noiseCoding;
    const float* input;          // this frame's planar input of the channel
    uint16_t timeStep;           // 2
    const SBRBandRecord* bands;  // the element's band record
    uint32_t index;              // channel number in the frame
};

// What the channel analysis takes from an element's configuration.
struct SBRChannelSetup {
    const SBRBandRecord* bands;
    float splitThreshold;
    uint8_t ampRes;             // bs_amp_res of the header
    uint8_t noiseBands;         // bs_noise_bands of the header
    int32_t noiseFloorOffset;   // -3
    uint16_t timeStep;          // 2
};

// The envelope coder and payload writer of an element, as the channel
// analysis calls it.
class SBRElementCoder {
public:
    virtual ~SBRElementCoder() = default;
    // Huffman tables and delta-coding states of a channel whose band counts
    // are set (reset: the states exist and take the new counts).
    virtual ErrorRecord* InitChannelCoding(SBRChannelRecord& channel, uint32_t noiseBandCount, bool reset) = 0;
    virtual void ReleaseChannelCoding(SBRChannelRecord& channel) = 0;
    virtual void StartPayload(SBRElementState* element) = 0;
    virtual ErrorRecord* EncodeSingleElement(SBRElementState* element, SBRChannelRecord& channel) = 0;
    virtual ErrorRecord* EncodePairElement(SBRElementState* element, SBRChannelRecord& left,
                                           SBRChannelRecord& right) = 0;
    // Sum of |previous quantised envelope values| of the channel.
    virtual float EnvelopeActivity(const SBRChannelRecord& channel) const = 0;
};

class SBREncodeChannel {
public:
    // timeSlots 16 (15 for 1920-sample frames), bandFactor 2 (64 QMF bands)
    // or 1 (32). The coder may be null (analysis only); it is owned.
    SBREncodeChannel(uint16_t timeStep, uint16_t timeSlots, uint16_t bandFactor, SBRElementCoder* coder);
    virtual ~SBREncodeChannel();
    SBREncodeChannel(const SBREncodeChannel&) = delete;
    SBREncodeChannel& operator=(const SBREncodeChannel&) = delete;

    virtual uint16_t PassThrough(uint16_t value) const { return value; }
    virtual int32_t Unnamed() const { return 0; }

    // Grid (sbrFrameGrid.cpp)
    virtual void SplitFrame(SBRChannelRecord& channel);
    virtual ErrorRecord* DetectTransient(SBREnergyBuffer& energies, SBRTransientDetector& detector);
    virtual ErrorRecord* GenerateFrame(SBRChannelRecord& channel);
    virtual ErrorRecord* ctrlSignal2FrameInfo(const SBRGrid& grid, SBRFrameInfo& info, int32_t fixFixFreqRes);
    virtual void FixFixTemplate(SBRFrameInfo& info, uint32_t envelopeCount);

    virtual ErrorRecord* CreateAnalysisState(SBRAnalysisState*& state);
    virtual ErrorRecord* EstimateTonality(SBRChannelRecord& channel);
    virtual ErrorRecord* Analyse(uint32_t frameLength, uint32_t delay, SBRChannelRecord& channel);
    virtual void ComputeEnergies(SBREnergyBuffer& energies);
    virtual ErrorRecord* InitAnalysisState(SBRAnalysisState& state, const SBRChannelSetup& setup,
                                           uint32_t frameLength, uint32_t delay);
    virtual ErrorRecord* ReinitAnalysisState(SBRAnalysisState& state, const SBRChannelSetup& setup);
    virtual ErrorRecord* AnalyseSingle(SBRChannelRecord& channel);
    virtual ErrorRecord* AnalysePair(SBRChannelRecord& left, SBRChannelRecord& right, int32_t& stereoMode);
    virtual ErrorRecord* ExtractTonalityData(SBRChannelRecord& channel);
    virtual float* AnalysisInput(float* delayLine) const { return delayLine; }
    virtual bool MissingHarmonicsContext(const SBRFrameInfo& info, int32_t& previousTransientFrame,
                                         int32_t& previousPosition, int32_t& previousFlag, int32_t offset,
                                         int32_t flag, int32_t position);
    virtual bool TransientInFrame(const SBRChannelRecord& channel) const;
    // out: r00, r11, r22, r01 (re, im), r02 (re, im), r12 (re, im), det.
    virtual void Covariance(float out[10], const float* const* real, const float* const* imag, uint32_t band,
                            uint32_t firstSlot) const;

    // Frame entries: analyse the element's channels and code them.
    virtual ErrorRecord* EncodeSingle(SBRElementState* element, const float* input, uint32_t frameLength,
                                      uint32_t delay, uint32_t channel);
    // The right channel's input follows the left's by frameLength samples.
    // stereoMode: the configured mode in, the frame's mode out.
    virtual ErrorRecord* EncodePair(SBRElementState* element, const float* input, uint32_t frameLength,
                                    uint32_t delay, uint32_t firstChannel, int32_t& stereoMode);

    virtual SBRChannelRecord* GetChannelRecord(uint32_t index) const;
    virtual ErrorRecord* InitChannel(SBRElementState* element, const SBRChannelSetup& setup, uint32_t channel,
                                     uint32_t frameLength, uint32_t delay);
    virtual float* GetAnalysisBuffer(uint32_t channel = 0) const;
    virtual ErrorRecord* ResetChannel(SBRElementState* element, const SBRChannelSetup& setup,
                                      SBRChannelRecord& channel);
    virtual float EnvelopeActivity(uint32_t channel) const;

    uint16_t TimeStep() const { return mTimeStep; }
    uint16_t TimeSlots() const { return mTimeSlots; }
    uint16_t BandFactor() const { return mBandFactor; }
    SBRElementCoder* Coder() const { return mCoder; }

    // Moves the newest 16 energy columns into the older half.
    static void SwapEnergyHalves(SBREnergyBuffer& energies);

private:
    bool BandsFitAnalysis(const SBRBandRecord& bands) const;
    // grid helpers
    void FillFramePre(SBRFrameGenerator& g, int32_t dmax, int32_t bmin, int32_t rest);
    void FillFramePost(SBRFrameGenerator& g, int32_t& parts, int32_t& d, int32_t dmax, int32_t bmax,
                       int32_t longest);
    void FillFrameInter(SBRFrameGenerator& g, int32_t bmin, int32_t dmin, int32_t dmax);
    void CalcCtrlSignal(SBRGrid& grid, int32_t frameClass, const int32_t* borders, int32_t count,
                        const int32_t* freqRes, int32_t commonIndex, int32_t transientIndex, int32_t spread,
                        int32_t leftCount);
    static void PrependList(int32_t* list, int32_t& count, const int32_t* front, int32_t frontCount);
    // The common border, the transient index and the follow-up lists of a
    // frame that ends in a variable border.
    void CarryBorders(SBRFrameGenerator& g, int32_t transientBorder, int32_t fillCount, int32_t& commonIndex,
                      int32_t& transientIndex);

    // tonality helpers
    void InvfDetectorValues(SBRTonalityState& t, uint32_t noiseBand, uint32_t a, uint32_t b, uint32_t w0,
                            uint32_t w1);
    int32_t InvfDecision(SBRTonalityState& t, uint32_t noiseBand, bool transient);
    void MissingHarmonics(SBRChannelRecord& channel);
    void TonalityDifferences(SBRChannelRecord& channel, uint32_t window, float* diff);
    void SpectralFlatness(SBRChannelRecord& channel, uint32_t window, float* sfmInput, float* sfmSbr);
    void DetectHarmonics(SBRChannelRecord& channel, bool newDetection);
    void DetectHarmonicsInWindow(SBRChannelRecord& channel, uint32_t window);
    void CleanAdjacentDetections(SBRChannelRecord& channel);
    void NoiseFloor(SBRChannelRecord& channel);
    float NoiseFloorBand(SBRChannelRecord& channel, uint32_t band, uint32_t w0, uint32_t w1, bool harmonics);
    void SmoothNoiseFloor(SBRTonalityState& t, uint32_t value, float& level);
    void NoiseBandTable(SBRTonalityState& t, const SBRBandRecord& bands, uint32_t noiseBands);

    SBRElementCoder* mCoder;
    SBRChannelRecord* mChannels[kSBRMaxChannels];
    uint16_t mTimeStep;
    uint16_t mTimeSlots;
    uint16_t mBandFactor;
    uint16_t mCovarianceLength;
    uint8_t mFlag;
};

} // namespace SBREnc
