// The per-mode iLBC decoder: one packet in, one frame of floats on the
// 16-bit scale out, with packet-loss concealment and the pitch enhancer.
#pragma once

#include "AudioCodecs/Codecs/iLBC/ILBCCommon.h"
#include "AudioCodecs/Codecs/iLBC/ILBCEnhancer.h"

#include <memory>

class ILBCConcealment {
public:
    ILBCConcealment();
    virtual ~ILBCConcealment() = default;

    void ConcealFrame(float* residual, float (*rows)[11], uint32_t samplesPerFrame, uint32_t subBlocks);
    void ConcealResidual(float* out, float* lpcOut, uint32_t inlag, uint32_t samplesPerFrame);

    uint32_t mPrevLag = 120;
    uint32_t mConsPLICount = 0;
    uint32_t mPrevPLI = 0;
    uint32_t mPrevEnhPl = 0;
    uint32_t mLastLag = 20;
    float mPrevLpc[11];
    float mPrevResidual[240] = {};
    float mPer = 0.0f;
    uint32_t mSeed = 777;
};

void PitchCorrelation(float& cc, float& gain, float& periodicity, const float* buffer, uint32_t lag, uint32_t B,
                      uint32_t range);

class ILBCDecoderCore : public ILBCModeCore, public ILBCConcealment, public ILBCCodebookConstructor {
public:
    ~ILBCDecoderCore() override;

    virtual void DecodeLsf(const uint32_t* record);
    // Synthesizes the frame in place and writes it through the output
    // high-pass to out.
    virtual void SynthesizeFrame(float* out) = 0;
    virtual void InterpolateLsfFromTables() = 0;
    virtual void InterpolateLsf() = 0;
    virtual bool IsValidStart(uint32_t start) const = 0;

    uint32_t SamplesPerFrame() const { return mSamplesPerFrame; }
    uint32_t BytesPerFrame() const { return mBytesPerPacket; }
    uint32_t LsfSets() const { return mLsfSets; }

    // Test access: the residual of the last frame (before enhancement).
    const float* LastResidual() const { return mEnhancer->History() + 640 - mSamplesPerFrame; }
    bool LastFrameUsedTables() const { return mUsedTables; }

    const ILBCBitAllocation* mBits = nullptr;
    std::unique_ptr<ILBCEnhancer> mEnhancer;
    uint32_t mSamplesPerFrame = 0, mSubBlocks = 0, mCodedSubBlocks = 0, mBytesPerPacket = 0, mWords = 0,
             mLsfSets = 0;
    // 16 samples of synthesis history, then the frame's data buffer.
    float mSynth[16 + 240] = {};
    float* Data() { return mSynth + 16; }
    float mOldRows[6][11];
    float mRows[6][11] = {};
    float mHighPass[2] = {};
    uint32_t mLevels[80] = {};
    uint32_t mStart = 0, mStateFirst = 0, mScaleIndex = 0;
    uint32_t* mRecord = nullptr;
    // The dequantised LSFs, the last vector of the previous frame and the
    // two index records (current = record[parity ^ 1]).
    float mLsfDeq[20] = {};
    float mLsfOld[10];
    uint32_t mIndexRecords[2][6] = {};
    bool mUsedTables = false;

protected:
    ILBCDecoderCore();
    void SynthesizeWithRows(const uint32_t (*plan)[2], uint32_t count, float* out);
};

class ILBCDecoderCore20ms : public ILBCDecoderCore {
public:
    ILBCDecoderCore20ms();
    ~ILBCDecoderCore20ms() override;
    void SynthesizeFrame(float* out) override;
    void InterpolateLsfFromTables() override;
    void InterpolateLsf() override;
    bool IsValidStart(uint32_t start) const override { return start >= 1 && start < 4; }
};

class ILBCDecoderCore30ms : public ILBCDecoderCore {
public:
    ILBCDecoderCore30ms();
    ~ILBCDecoderCore30ms() override;
    void SynthesizeFrame(float* out) override;
    void InterpolateLsfFromTables() override;
    void InterpolateLsf() override;
    bool IsValidStart(uint32_t start) const override { return start >= 1 && start < 6; }
};

std::unique_ptr<ILBCDecoderCore> CreateILBCDecoderCore(uint32_t mode);
uint32_t ILBCDecodeFrame(ILBCDecoderCore& core, float* out, const uint8_t* packet);
uint32_t UnpackILBCFrame(ILBCDecoderCore& core, const uint8_t* packet);
void RestoreFirstSubframeIndices(uint32_t* indices);
void DecodeResidual(ILBCDecoderCore& core, float* residual);
void DecoderSynthesisFilter(const float* a, float* x, uint32_t n);
void HighPassOutput(const float* in, uint32_t count, float* out, float* state);
