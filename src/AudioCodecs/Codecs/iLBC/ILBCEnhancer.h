// The pitch enhancer of the iLBC decoder: 640 samples of decoded residual,
// a pitch period per 80-sample block, and each new block replaced by a
// blend with its pitch-synchronous neighbours (three before, three after).
#pragma once

#include <cstdint>

class ILBCEnhancer {
public:
    explicit ILBCEnhancer(uint32_t samplesPerFrame, uint32_t blockOffset, uint32_t downsampleLength);
    virtual ~ILBCEnhancer() = default;
    ILBCEnhancer(const ILBCEnhancer&) = delete;
    ILBCEnhancer& operator=(const ILBCEnhancer&) = delete;

    // in: the frame's residual, already at the end of the history. Answers
    // the pitch lag for a later concealment.
    uint32_t EnhanceFrame(float* out, const float* in, uint32_t prevConcealed);
    virtual void EnhanceBlocks(float* out, const float* buf, const float* period, const float* plocs2) = 0;

    float* History() { return mBuffer; }
    const float* Periods() const { return mPeriod; }

protected:
    float mPeriod[8];
    float mGuardBefore[16] = {};
    float mBuffer[640] = {};
    float mGuardAfter[16] = {};
    uint32_t mBlockOffset;
    uint32_t mDownsampleLength;
    uint32_t mSamplesPerFrame;
};

class ILBCEnhancer20ms : public ILBCEnhancer {
public:
    ILBCEnhancer20ms() : ILBCEnhancer(160, 1, 280) {}
    void EnhanceBlocks(float* out, const float* buf, const float* period, const float* plocs2) override;
};

class ILBCEnhancer30ms : public ILBCEnhancer {
public:
    ILBCEnhancer30ms() : ILBCEnhancer(240, 0, 360) {}
    void EnhanceBlocks(float* out, const float* buf, const float* period, const float* plocs2) override;
};

void DownsampleBy2(const float* in, uint32_t length, const float* state, float* out);
float CorrelationCoefficient(const float* target, const float* regressor, uint32_t n);
uint32_t NearestLocation(const float* array, float x, uint32_t n);
uint32_t NearestBlockCentre(float x);
// corr: m values (4 or 5; a sixth is never read); up receives 4 x m values.
void UpsampleCorrelation(const float* corr, uint32_t m, float* up);
float RefineSegment(float* s, const float* data, uint32_t cs, float est, float weight);
void PitchSynchronousSurround(float* s, const float* data, uint32_t cs, const float* period, const float* plocs2);
void SmoothBlock(float* out, const float* s, const float* x);
void EnhanceBlock(float* out, const float* data, uint32_t cs, const float* period, const float* plocs2);
