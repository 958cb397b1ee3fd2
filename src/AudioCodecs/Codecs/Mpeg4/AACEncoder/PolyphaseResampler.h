// Block resampler between two integer rates with a Kaiser-windowed sinc
// split into polyphase rows; at equal rates it filters (low-pass or its
// high-pass complement) or only delays. Designs are made once per distinct
// filter spec and shared by every channel that asks for the same one.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "Utility/OvMemory.h"

// The 'ntap' status: a channel's tap count differs from the first one's.
constexpr int32_t kPolyphaseTapMismatch = 0x6E746170;

// Largest tap count a spec may carry: a degenerate transition width would
// otherwise ask for an unbounded filter.
constexpr uint32_t kKaiserMaxTaps = 16384;

struct KaiserFilterSpec {
    double frequency = 0.0;       // cutoff; fc = frequency / (2 U) at the U-fold rate; 0: no filter
    double attenuation = 0.0;     // stop band in dB, 20 .. 160
    double transitionWidth = 0.0; // in the unit of the tap formula
    double beta = 0.0;
    uint32_t taps = 0;            // K, taps per polyphase row
    uint32_t kind = 0;            // 0 low-pass, 1 its high-pass complement

    // Kaiser window beta for a stop-band attenuation in dB.
    static double KaiserBeta(double attenuation);

    KaiserFilterSpec() = default;
    // Attenuation from the tap count and width.
    KaiserFilterSpec(double frequency, uint32_t taps, double transitionWidth, uint32_t kind);
    // Tap count from the attenuation and width.
    void InitFromAttenuation(double frequency, double attenuation, double transitionWidth, uint32_t kind);

    bool operator==(const KaiserFilterSpec& o) const
    {
        return frequency == o.frequency && attenuation == o.attenuation && transitionWidth == o.transitionWidth &&
               beta == o.beta && taps == o.taps && kind == o.kind;
    }
};

class PolyphaseResampler {
public:
    struct FilterDesign {
        KaiserFilterSpec spec;
        // U rows of rowStride floats; empty without a filter. On a 64-byte
        // boundary, as the histories: the dot products over them then round
        // alike wherever the heap puts them.
        OvAlignedVector<float> table;
    };

    PolyphaseResampler(uint32_t inputRate, uint32_t outputRate);
    ~PolyphaseResampler();
    PolyphaseResampler(const PolyphaseResampler&) = delete;
    PolyphaseResampler& operator=(const PolyphaseResampler&) = delete;

    // Both rates must be non-zero (a zero rate is taken as 1).
    void SetRates(uint32_t inputRate, uint32_t outputRate);
    // 0, kPolyphaseTapMismatch, or -1 for a spec without taps.
    int32_t AddChannel(const KaiserFilterSpec& spec);
    // A channel without a filter: at equal rates a delay of (taps - 1) / 2.
    int32_t AddDelayChannel(uint32_t taps);

    // One block of every channel. -1 (nothing done) when frameCount is below
    // K - 1, when there is no channel, or when the block would give more than
    // outputCapacity outputs per channel. The count written per channel goes
    // to *outputCount when it is not null.
    int32_t Process(const float* const* inputs, float* const* outputs, uint32_t frameCount,
                    uint32_t outputCapacity = UINT32_MAX, uint32_t* outputCount = nullptr);
    // Outputs that a block of frameCount inputs gives from the current state.
    uint32_t CountOutputs(uint32_t frameCount) const;

    // Group delay in output samples and the input-sample remainder.
    int32_t GetDelay(uint32_t* delay, int32_t* remainder) const;
    // Input frames needed for outputFrames outputs from the current phase.
    int32_t GetInputCount(uint32_t* count, uint32_t outputFrames) const;
    // Outputs given by inputFrames inputs; only for D >= U (-1 otherwise).
    int32_t EstimateOutputCount(uint32_t* count, uint32_t inputFrames) const;
    int32_t SetPhaseForOffset(uint32_t offset);

    uint32_t GetU() const { return mU; }
    uint32_t GetD() const { return mD; }
    uint32_t GetIntStep() const { return mIntStep; }
    uint32_t GetFracStep() const { return mFracStep; }
    uint32_t GetPhase() const { return mPhase; }
    uint32_t GetInitialPhase() const { return mInitialPhase; }
    uint32_t GetTaps() const { return mK; }
    uint32_t GetLength() const { return mLength; }
    uint32_t ChannelCount() const { return static_cast<uint32_t>(mChannelDesigns.size()); }
    uint32_t DesignCount() const { return static_cast<uint32_t>(mDesigns.size()); }
    const FilterDesign* ChannelDesign(uint32_t c) const { return mChannelDesigns[c]; }

private:
    const FilterDesign* FindOrDesignFilter(const KaiserFilterSpec& spec);
    int32_t AddChannelWith(const KaiserFilterSpec& spec, bool delayOnly);
    void ProcessFiltered(uint32_t c, const float* in, float* out, uint32_t frameCount, uint32_t steps);
    void ProcessEqualRate(uint32_t c, const float* in, float* out, uint32_t frameCount);
    void ProcessDelay(uint32_t c, const float* in, float* out, uint32_t frameCount, uint32_t steps);

    std::list<std::unique_ptr<FilterDesign>> mDesigns;
    std::vector<const FilterDesign*> mChannelDesigns;
    std::vector<uint8_t> mDelayOnly;
    uint32_t mU = 1;
    uint32_t mD = 1;
    uint32_t mIntStep = 1;
    uint32_t mFracStep = 0;
    uint32_t mLength = 0;
    uint32_t mK = 0;
    uint32_t mRowStride = 0;
    uint32_t mPhase = 0;
    uint32_t mInitialPhase = 0;
    int32_t mPosition = 0;
    std::vector<OvAlignedVector<float>> mHistories;
};
