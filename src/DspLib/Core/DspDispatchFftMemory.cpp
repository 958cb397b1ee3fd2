// Dispatch stubs and rows of the library's aligned allocation and release.
// The variants live with the real and packed-complex FFT engine
// (DspLib/FFTSingle/Real); until it exists this file is only compiled.

#include "DspLib/DspLib.h"

typedef uint8_t* (*DspMallocFn)(int32_t);
typedef void (*DspFreeFn)(void*);

extern "C" {
uint8_t* dspMalloc_u8_L0(int32_t);
uint8_t* dspMalloc_u8_L3(int32_t);
uint8_t* dspMalloc_u8_L5(int32_t);
void dspFree_L0(void*);
void dspFree_L3(void*);
void dspFree_L5(void*);
}

const DspMallocFn kDspRowMalloc_u8[kDspLevelCount] = {dspMalloc_u8_L0, dspMalloc_u8_L0, dspMalloc_u8_L3,
                                                      dspMalloc_u8_L3, dspMalloc_u8_L0, dspMalloc_u8_L5,
                                                      dspMalloc_u8_L5};
const DspFreeFn kDspRowFree[kDspLevelCount] = {dspFree_L0, dspFree_L0, dspFree_L3, dspFree_L3,
                                               dspFree_L0, dspFree_L5, dspFree_L5};

#define TVX_LEVEL_INDEX() static_cast<int64_t>(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED))

extern "C" {

uint8_t* dspMalloc_u8(int32_t size) { return kDspRowMalloc_u8[TVX_LEVEL_INDEX()](size); }
void dspFree(void* p) { kDspRowFree[TVX_LEVEL_INDEX()](p); }

}  // extern "C"
