// The encoder's input pre-filter: a first-order Butterworth high-pass at
// 100 Hz followed, where the rate allows, by a first-order Butterworth
// low-pass at 6000 Hz, applied in place to each channel's input.
#pragma once

#include <cstdint>

class PreProcessor {
public:
    virtual ~PreProcessor() = default;
    // Filters count samples in place, sample k at samples[k * stride]; the
    // state carries from call to call.
    virtual void Process(float* samples, int32_t stride, int32_t count) = 0;
};

class ButterworthBandPass final : public PreProcessor {
public:
    // Designs the filter for the integer part of the sample rate.
    explicit ButterworthBandPass(double sampleRate);
    ~ButterworthBandPass() override;
    ButterworthBandPass(const ButterworthBandPass&) = delete;
    ButterworthBandPass& operator=(const ButterworthBandPass&) = delete;

    void Process(float* samples, int32_t stride, int32_t count) override;

    int32_t CoefficientCount() const { return mCoefficientCount; }
    const float* Coefficients() const { return mCoefficients; }
    int32_t StateCount() const { return mStateCount; }
    const float* State() const { return mState; }

private:
    float* mCoefficients;
    int32_t mCoefficientCount;
    float* mState;
    int32_t mStateCount;
};

// A Butterworth design of order n for corner f at rate fs by the bilinear
// transform with pre-warping: the recursion coefficients (n of them, y[k-1]
// first) and the gain that normalises the pass band (at z = 1 for the
// low-pass, z = -1 for the high-pass). Orders 1 to 8.
struct ButterworthDesign {
    int32_t order;
    double feedback[8];
    double gain;
};
ButterworthDesign DesignButterworth(int32_t order, double f, double fs, bool highPass);
