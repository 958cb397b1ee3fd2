// The per-mode iLBC encoder: one frame of floats on the 16-bit scale in, one
// packet out. Analysis (high-pass, LPC, LSFs), the start state, the
// three-stage codebook search and the bit packing.
#pragma once

#include "AudioCodecs/Codecs/iLBC/ILBCCommon.h"

#include <memory>

class ILBCEncoderFilters {
public:
    ILBCEncoderFilters() = default;
    virtual ~ILBCEncoderFilters() = default;

    static void ApplyWindow(float* out, const float* window, const float* in, uint32_t n);
    static void AutocorrelateWindowed(float* r, const float* x, const float* lagWindow, uint32_t n, uint32_t order);
    static void LevinsonDurbin(float* a, const float* r);
    static void ExpandBandwidth(float* out, const float* in, float chirp, uint32_t n);
    static void AnalysisFilterSubframe(const float* in, const float* a, uint32_t n, float* residual, float* squared,
                                       const float* memory);

    const float* mSymmetricWindow = nullptr;
    const float* mAsymmetricWindow = kILBCLpcAsymmetricWindow;
    const float* mLagWindow = kILBCLpcLagWindow;
};

class ILBCEncoderCore : public ILBCModeCore, public ILBCEncoderFilters, public ILBCCodebookConstructor {
public:
    ~ILBCEncoderCore() override;

    virtual uint32_t FirstEnergyWindowIndex() const = 0;
    virtual uint32_t ChooseStateFirst(const float* squared) = 0;
    virtual void InterpolateLsfFromTables(float (*weighting)[11]) = 0;
    virtual void InterpolateLsf(float (*weighting)[11]) = 0;
    virtual void QuantizeLsf(const float* lsf) = 0;
    virtual void AnalyzeLpc(float* lsf) = 0;

    uint32_t FrameLength() const { return mFrameLength; }
    uint32_t PacketBytes() const { return mPacketBytes; }
    uint32_t LsfVectors() const { return mLsfVectors; }

    float mLsfQ[20] = {};
    float mLsfQOld[10];
    uint32_t mSplitIndices[2][6] = {};
    float mSynthesis[6][11] = {};
    uint32_t mLevels[80] = {};
    uint32_t mStart = 0, mStateFirst = 0, mScaleIndex = 0;
    uint32_t* mCurrentSplit = nullptr;
    const ILBCBitAllocation* mBits = nullptr;
    alignas(32) float mLpcBuffer[300] = {};
    float mAnalysisMemory[10] = {};
    float mHighPass[4] = {};
    uint32_t mFrameLength = 0, mSubFrames = 0, mCodedSubFrames = 0, mPacketBytes = 0, mLsfVectors = 0,
             mNewFrameOffset = 0;
    // Test access: the decoded residual built while the last frame was coded.
    float mLastDecoded[240] = {};

protected:
    ILBCEncoderCore() = default;
    void FinishConstruction(uint32_t key);
};

class ILBCEncoderCore20ms : public ILBCEncoderCore {
public:
    ILBCEncoderCore20ms();
    uint32_t FirstEnergyWindowIndex() const override { return 1; }
    uint32_t ChooseStateFirst(const float* squared) override;
    void InterpolateLsfFromTables(float (*weighting)[11]) override;
    void InterpolateLsf(float (*weighting)[11]) override;
    void QuantizeLsf(const float* lsf) override;
    void AnalyzeLpc(float* lsf) override;
};

class ILBCEncoderCore30ms : public ILBCEncoderCore {
public:
    ILBCEncoderCore30ms();
    uint32_t FirstEnergyWindowIndex() const override { return 0; }
    uint32_t ChooseStateFirst(const float* squared) override;
    void InterpolateLsfFromTables(float (*weighting)[11]) override;
    void InterpolateLsf(float (*weighting)[11]) override;
    void QuantizeLsf(const float* lsf) override;
    void AnalyzeLpc(float* lsf) override;
};

std::unique_ptr<ILBCEncoderCore> CreateILBCEncoderCore(uint32_t mode);
void ILBCEncodeFrame(ILBCEncoderCore& core, uint8_t* packet, const float* samples);
void ILBCHighPassInput(const float* in, uint32_t n, float* out, float* state);
uint32_t ILBCClassifyFrame(const ILBCEncoderCore& core, const float* squared);
void ILBCPackFrame(const ILBCEncoderCore& core, uint8_t* packet);

// Start state.
void AllPoleFilter10(float* x, const float* c, uint32_t n);
float StateAllPassMaxLog(const float* in, const float* a, uint32_t len, float* y);
void SearchStateScale(const float* residual, const float* a, const float* w, uint32_t& scaleIndex,
                      uint32_t* levelIndices, uint32_t len, uint32_t stateFirst);
void QuantizeStateSamples(float* x, const float* a, const float* w, uint32_t* levelIndices, uint32_t len,
                          uint32_t stateFirst, float scale);
uint32_t QuantizeToLevel(float value, const float* levels, uint32_t count);

// Codebook search.
void SearchCodebook(uint32_t stateLength, uint32_t* cbIndices, uint32_t* gainIndices, const float* target,
                    const float* memory, uint32_t memoryLength, uint32_t targetLength, uint32_t stages,
                    const float* weighting, uint32_t block);
float QuantizeGain(float gain, float maxIn, uint32_t levels, uint32_t& index);
void CreateAugmentedVector(uint32_t h, const float* bufferEnd, float* out);
void ConvertFirstSubframeIndices(uint32_t* indices);
