// The codelet table of the split-complex FFT: 176 slots, indexed by
// dspFftSplitCodeletSlot(direction, level, form, order).
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"

#define P(f) dspFftCodeletCast<DspFftSplitCodeletFn_f32>(&f)

// Orders 0 and 1 (both directions) of levels 0, 1, 2 and 4.
#define TVX_SHARED01_PLAIN P(dspFftSplitCodelet_f32_Order0_L0), P(dspFftSplitCodelet_f32_Order1_L0)
#define TVX_SHARED01_SCALED P(dspFftSplitCodeletScaled_f32_Order0_L0), P(dspFftSplitCodeletScaled_f32_Order1_L0)

// One level's two groups in one direction (Dir = Forward or Inverse); order
// 2 comes from level C2, orders 3 to 5 from level C35.
#define TVX_GROUPS(Dir, C2, C35)                                                                   \
    TVX_SHARED01_PLAIN, P(dspFftSplitCodelet##Dir##_f32_Order2_##C2),                              \
        P(dspFftSplitCodelet##Dir##_f32_Order3_##C35), P(dspFftSplitCodelet##Dir##_f32_Order4_##C35), \
        P(dspFftSplitCodelet##Dir##_f32_Order5_##C35), TVX_SHARED01_SCALED,                        \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order2_##C2),                                        \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order3_##C35),                                       \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order4_##C35),                                       \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order5_##C35)

#define TVX_GROUPS_L3(Dir)                                                                           \
    P(dspFftSplitCodelet_f32_Order0_L0), P(dspFftSplitCodelet_f32_Order1_L3),                        \
        P(dspFftSplitCodelet##Dir##_f32_Order2_L3), P(dspFftSplitCodelet##Dir##_f32_Order3_L3),      \
        P(dspFftSplitCodelet##Dir##_f32_Order4_L3), P(dspFftSplitCodelet##Dir##_f32_Order5_L3),      \
        P(dspFftSplitCodeletScaled_f32_Order0_L3), P(dspFftSplitCodeletScaled_f32_Order1_L3),        \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order2_L3), P(dspFftSplitCodelet##Dir##Scaled_f32_Order3_L3), \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order4_L3), P(dspFftSplitCodelet##Dir##Scaled_f32_Order5_L3)

// Levels 5 and 6 (seven orders per group): orders 0 to 2 from level 5 at
// both, orders 3 to 6 from the level (L).
#define TVX_GROUPS_WIDE(Dir, L)                                                                        \
    P(dspFftSplitCodelet_f32_Order0_L0), P(dspFftSplitCodelet_f32_Order1_L5),                          \
        P(dspFftSplitCodelet##Dir##_f32_Order2_L5), P(dspFftSplitCodelet##Dir##_f32_Order3_##L),       \
        P(dspFftSplitCodelet##Dir##_f32_Order4_##L), P(dspFftSplitCodelet##Dir##_f32_Order5_##L),      \
        P(dspFftSplitCodelet##Dir##_f32_Order6_##L), P(dspFftSplitCodeletScaled_f32_Order0_L5),        \
        P(dspFftSplitCodeletScaled_f32_Order1_L5), P(dspFftSplitCodelet##Dir##Scaled_f32_Order2_L5),   \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order3_##L), P(dspFftSplitCodelet##Dir##Scaled_f32_Order4_##L), \
        P(dspFftSplitCodelet##Dir##Scaled_f32_Order5_##L), P(dspFftSplitCodelet##Dir##Scaled_f32_Order6_##L)

#define TVX_HALF(Dir)                                                                               \
    TVX_GROUPS(Dir, L0, L0), TVX_GROUPS(Dir, L0, L1), TVX_GROUPS(Dir, L0, L2), TVX_GROUPS_L3(Dir),  \
        TVX_GROUPS(Dir, L0, L4), TVX_GROUPS_WIDE(Dir, L5), TVX_GROUPS_WIDE(Dir, L6)

const DspFftSplitCodeletFn_f32 kDspFftSplitCodeletTable_f32[kDspFftSplitCodeletSlots] = {TVX_HALF(Forward), TVX_HALF(Inverse)};

static_assert(dspFftSplitCodeletSlot(1, 6, 1, 6) == kDspFftSplitCodeletSlots - 1, "codelet table layout");
