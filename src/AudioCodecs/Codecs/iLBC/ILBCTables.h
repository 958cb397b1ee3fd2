// The constant tables of the iLBC bitstream (8000 Hz speech in frames of
// 20 or 30 ms): LSF codebook and mean, analysis windows, quantiser levels,
// gains, filters and the bit allocation of each frame mode.
#pragma once

#include <cstdint>

constexpr unsigned kILBCOrder = 10;

// LSF codebook: split 1 (64 x 3 floats), split 2 (128 x 3), split 3 (128 x 4).
extern const float kILBCLsfCodebook[1088];
constexpr unsigned kILBCSplitOffset[3] = {0, 192, 576};
constexpr unsigned kILBCSplitDim[3] = {3, 3, 4};
constexpr unsigned kILBCSplitSize[3] = {64, 128, 128};
constexpr unsigned kILBCSplitFirstLsf[3] = {0, 3, 6};

constexpr float kILBCLsfMean[10] = {0.281738f, 0.445801f, 0.663330f, 0.962524f, 1.251831f,
                                    1.533081f, 1.850586f, 2.137817f, 2.481445f, 2.777344f};
constexpr float kILBCLsfWeights20ms[4] = {0.75f, 0.5f, 0.25f, 0.0f};
constexpr float kILBCLsfWeights30ms[6] = {0.5f, 1.0f, 2.0f / 3.0f, 1.0f / 3.0f, 0.0f, 0.0f};

// LPC analysis: symmetric (Hann) and asymmetric windows of 240 points, lag window.
extern const float kILBCLpcWindow[240];
extern const float kILBCLpcAsymmetricWindow[240];
constexpr float kILBCLpcLagWindow[11] = {1.000100f, 0.998890f, 0.995569f, 0.990057f, 0.982392f, 0.972623f,
                                         0.960816f, 0.947047f, 0.931405f, 0.913989f, 0.894909f};

// Start state: 3-bit levels and the 64 log10 scale levels.
constexpr float kILBCStateLevels[8] = {-3.719849f, -2.177490f, -1.130005f, -0.309692f,
                                       0.444214f,  1.329712f,  2.436279f,  3.983887f};
extern const float kILBCStateScaleLog[64];

// Codebook gains of the three stages.
constexpr float kILBCGain3[8] = {-1.000000f, -0.659973f, -0.330017f, 0.000000f,
                                 0.250000f,  0.500000f,  0.750000f,  1.00000f};
constexpr float kILBCGain4[16] = {-1.049988f, -0.900024f, -0.750000f, -0.599976f, -0.450012f, -0.299988f,
                                  -0.150024f, 0.000000f,  0.150024f,  0.299988f,  0.450012f,  0.599976f,
                                  0.750000f,  0.900024f,  1.049988f,  1.200012f};
constexpr float kILBCGain5[32] = {0.037476f, 0.075012f, 0.112488f, 0.150024f, 0.187500f, 0.224976f, 0.262512f,
                                  0.299988f, 0.337524f, 0.375000f, 0.412476f, 0.450012f, 0.487488f, 0.525024f,
                                  0.562500f, 0.599976f, 0.637512f, 0.674988f, 0.712524f, 0.750000f, 0.787476f,
                                  0.825012f, 0.862488f, 0.900024f, 0.937500f, 0.974976f, 1.012512f, 1.049988f,
                                  1.087524f, 1.125000f, 1.162476f, 1.200012f};

// Codebook expansion filter.
constexpr float kILBCCodebookFilter[8] = {-0.034180f, 0.108887f, -0.184326f, 0.806152f,
                                          0.713379f,  -0.144043f, 0.083740f, -0.033691f};

// Codebook search: highest index of the first section per search block and stage.
constexpr unsigned kILBCSearchRange[5][3] = {{58, 58, 58}, {108, 44, 44}, {108, 108, 108}, {108, 108, 108},
                                             {108, 108, 108}};

// Enhancer: fractional-delay filters of 4 phases x 7 taps, 2:1 low-pass.
constexpr float kILBCPolyphase[28] = {0.000000f,  0.000000f,  0.000000f, 1.000000f,  0.000000f,  0.000000f,
                                      0.000000f,  0.015625f,  -0.076904f, 0.288330f, 0.862061f,  -0.106445f,
                                      0.018799f,  -0.015625f, 0.023682f, -0.124268f, 0.601563f,  0.601563f,
                                      -0.124268f, 0.023682f,  -0.023682f, 0.018799f, -0.106445f, 0.862061f,
                                      0.288330f,  -0.076904f, 0.015625f, -0.018799f};
constexpr float kILBCDownsampleFilter[7] = {-0.06665f, 0.125f, 0.31665f, 0.414063f, 0.31665f, 0.125f, -0.06665f};

// Bit allocation of one frame mode: bits of each field in classes 0, 1, 2.
struct ILBCBitAllocation {
    uint8_t mLsf[6][5];
    uint8_t mStart[5];
    uint8_t mStateFirst[5];
    uint8_t mScale[5];
    uint8_t mState[5];
    uint8_t mExtensionIndex[3][5];
    uint8_t mExtensionGain[3][5];
    uint8_t mIndex[6][3][5];
    uint8_t mGain[6][3][5];
};
extern const ILBCBitAllocation kILBCBits20ms;
extern const ILBCBitAllocation kILBCBits30ms;
