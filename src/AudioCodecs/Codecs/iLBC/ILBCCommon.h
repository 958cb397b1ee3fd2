// The parts that every per-mode iLBC coder object shares: the LSF and LPC
// routines with their cosine tables (ILBCModeCore), the shared quantized-LSF
// cosine table sets of each frame mode, and the reconstruction of the start
// state and of codebook vectors (ILBCCodebookConstructor).
#pragma once

#include "AudioCodecs/Codecs/iLBC/ILBCTables.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Shared quantized-LSF cosine tables: one set per frame mode (key 1 for 20 ms,
// key 0 for 30 ms), counted under "siLBCInitMutex".

struct ILBCTableSet {
    float** mRows[3] = {nullptr, nullptr, nullptr}; // per split, one row per codebook entry
    uint32_t mSteps = 0;                              // N
};

class ILBCModeCore;

ILBCTableSet* AcquireILBCTables(ILBCModeCore* coder, uint32_t key, uint32_t steps, const float* weights,
                                const float* codebook);
void DropILBCTableReference(ILBCTableSet* set);
void DropILBCTableReferenceLocked(ILBCTableSet* set);
void FreeILBCTables(ILBCTableSet* set);
uint32_t IncrementILBCInstanceCount(uint32_t key);
uint32_t ReleaseILBCTables(uint32_t key);

// Test hooks: the count of a key and the sets built and freed so far.
uint32_t ILBCTableReferenceCount(uint32_t key);
uint32_t ILBCTableSetsBuilt();
uint32_t ILBCTableSetsFreed();

// ---------------------------------------------------------------------------
// LSF and LPC routines.

constexpr uint32_t kILBCGridSize = 630;
constexpr float kILBCGridStep = 0.00079375f;

class ILBCModeCore {
public:
    ILBCModeCore() = default;
    virtual ~ILBCModeCore();
    ILBCModeCore(const ILBCModeCore&) = delete;
    ILBCModeCore& operator=(const ILBCModeCore&) = delete;

    // Builds the encoder's grid cosine table for mSteps (N x 630 floats).
    void BuildGridTable();

    float* mGridTable = nullptr;                 // owned, encoder only
    const float* mCodebook = kILBCLsfCodebook;
    const float* mWeights = nullptr;
    ILBCTableSet* mTables = nullptr;             // shared
    uint32_t mSteps = 0;                         // N
    uint32_t mOrder = kILBCOrder;
    uint8_t mParity = 0;
    uint8_t mLsfAltered = 0;
    // Encoder grid LSF store [parity][20]; the decoder leaves it unused.
    uint32_t mGridLsf[2][20] = {};
};

void BuildLsfCosineRow(const float* codebook, const float* meanSplit, const float* weights, uint32_t n, uint32_t d,
                       float** rows, uint32_t i, uint32_t steps);
void LsfToCosines(float* lsf, float* p, float* q);
void CosinesToLpc(float* a, const float* p, const float* q);
void InterpolateVectors(float* out, const float* first, const float* second, float w, uint32_t n);
void InterpolateLsfToLpc(float* a, const float* earlier, const float* later, float w);
void GridLsfToLpc(const ILBCModeCore& core, float* a, const uint32_t* earlier, const uint32_t* later, uint32_t k);
void TableLsfToLpc(const ILBCModeCore& core, float* a, const uint32_t* earlierIdx, const uint32_t* laterIdx,
                   uint32_t k);
uint32_t CheckLsfStability(float* lsf, uint32_t count);
void SearchLsfSplit3(float* out, uint32_t& index, const float* codebook, const float* target, uint32_t n);
void SplitVectorQuantize(float* lsfq, uint32_t* indices, const float* lsf);
// Writes 10 float LSFs and their grid positions into the current grid slot.
void LpcToGridLsf(ILBCModeCore& core, float* lsf, const float* a, uint32_t slotOffset);

// ---------------------------------------------------------------------------
// Start-state and codebook construction.

// 10^level of each start-state scale level.
const float* ILBCStateScaleTable();
extern const float* const kILBCGainTables[3];

struct ILBCCodebookConfig {
    uint32_t mMemoryLength;
    uint32_t mVectorLength;
    uint32_t mBaseSize;
};

class ILBCCodebookConstructor {
public:
    ILBCCodebookConstructor() = default;
    virtual ~ILBCCodebookConstructor() = default;

    ILBCCodebookConfig ExtensionConfig() const { return {85, mExtensionLength, mExtensionBaseSize}; }
    static ILBCCodebookConfig SubframeConfig() { return {147, 40, 128}; }

    uint32_t mExtensionLength = 23;
    uint32_t mExtensionBaseSize = 63;
    uint32_t mSubIndices[6][3] = {};
    uint32_t mSubGains[6][3] = {};
    uint32_t mExtensionGains[3] = {};
    uint32_t mExtensionIndices[3] = {};
    uint32_t mStateLength = 57;
    const float* mStateLevels = kILBCStateLevels;
    const float* mStateScales = ILBCStateScaleTable(); // 10 raised to each scale level
    const float* const* mGainTables = kILBCGainTables; // stages 0, 1, 2

    ILBCCodebookConstructor(const ILBCCodebookConstructor&) = delete;
    ILBCCodebookConstructor& operator=(const ILBCCodebookConstructor&) = delete;
};

// The zero-pole filter of the start state: numerator a reversed, denominator
// a, over in[0..len-1] followed by len zeros; y receives 2 len samples.
void StateAllPassFilter(const float* in, const float* a, uint32_t len, float* y);
void ConstructStateVector(uint32_t scaleIndex, const uint32_t* levelIndices, const float* a, float* out,
                          uint32_t len, const float* levelTable, const float* scaleTable);
// One codebook vector; an index past the codebook gives zeros.
void GetCodebookVector(float* vec, const float* mem, uint32_t index, uint32_t memLength, uint32_t baseSize,
                       uint32_t vecLength);
void FilterCodebookMemory(float* out, const float* memory, uint32_t n);
float DequantizeGain(uint32_t stage, uint32_t index, float previous);
void ConstructExtensionForward(const ILBCCodebookConstructor& c, float* out, const float* mem);
void ConstructExtensionReversed(const ILBCCodebookConstructor& c, float* out, const float* mem);
void ConstructSubframe(const ILBCCodebookConstructor& c, float* mem, uint32_t k);
