// Members of the real-FFT codelet tables. Orders 0 and 1 have one member for
// both directions; from order 2 the forward and inverse members differ.
// Each level file defines the members it owns (see DspFftRealCodeletTable.cpp).
#pragma once

#include "DspLib/FFTSingle/Real/DspFftReal.h"

#define TVX_RCN_CAT(a, b, c) a##b##c
#define TVX_RCN(stem, o, L) TVX_RCN_CAT(stem##o, _, L)
#define TVX_RCN_DECLARE01(o, L)                                                             \
    void TVX_RCN(dspFftRealCodelet_f32_Order, o, L)(const float*, float*);                  \
    void TVX_RCN(dspFftRealCodeletScaled_f32_Order, o, L)(const float*, float*, float);     \
    void TVX_RCN(dspFftCodelet_c32_Order, o, L)(const float*, float*);                      \
    void TVX_RCN(dspFftCodeletScaled_c32_Order, o, L)(const float*, float*, float);
#define TVX_RCN_DECLARE(o, L)                                                                     \
    void TVX_RCN(dspFftRealCodeletForward_f32_Order, o, L)(const float*, float*);                 \
    void TVX_RCN(dspFftRealCodeletInverse_f32_Order, o, L)(const float*, float*);                 \
    void TVX_RCN(dspFftRealCodeletForwardScaled_f32_Order, o, L)(const float*, float*, float);    \
    void TVX_RCN(dspFftRealCodeletInverseScaled_f32_Order, o, L)(const float*, float*, float);    \
    void TVX_RCN(dspFftCodeletForward_c32_Order, o, L)(const float*, float*);                     \
    void TVX_RCN(dspFftCodeletInverse_c32_Order, o, L)(const float*, float*);                     \
    void TVX_RCN(dspFftCodeletForwardScaled_c32_Order, o, L)(const float*, float*, float);        \
    void TVX_RCN(dspFftCodeletInverseScaled_c32_Order, o, L)(const float*, float*, float);
#define TVX_RCN_DECLARE_LEVEL(L) \
    TVX_RCN_DECLARE01(0, L) TVX_RCN_DECLARE01(1, L) TVX_RCN_DECLARE(2, L) TVX_RCN_DECLARE(3, L) \
    TVX_RCN_DECLARE(4, L) TVX_RCN_DECLARE(5, L) TVX_RCN_DECLARE(6, L)

extern "C" {
TVX_RCN_DECLARE_LEVEL(L0)
TVX_RCN_DECLARE_LEVEL(L1)
TVX_RCN_DECLARE_LEVEL(L3)
TVX_RCN_DECLARE_LEVEL(L4)
TVX_RCN_DECLARE_LEVEL(L5)
TVX_RCN_DECLARE_LEVEL(L6)
}  // extern "C"
