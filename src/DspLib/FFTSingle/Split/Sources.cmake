# Single-precision split-complex FFT: specifications, codelets and the
# entry points, cores and kernels of levels 0 and 1, and the level-2 kernels.
target_sources(tvx_dsp PRIVATE
  Split/DspFftSplitSpec.cpp
  Split/DspFftSplitDispatch.cpp
  Split/DspFftSplitCodeletTable.cpp)
tvx_level_sources(tvx_dsp 0
  Split/DspFftSplitCodelets_L0.cpp
  Split/DspFftSplitCore_L0.cpp
  Split/DspFftColumnKernel_f64_L0.cpp
  Complex/DspFftComplexEngine_L0.cpp)
tvx_level_sources(tvx_dsp 1
  Split/DspFftSplitCodelets_L1.cpp
  Split/DspFftSplitCore_L1.cpp
  Complex/DspFftBitRev_L1.cpp
  Complex/DspFftRadix8Interleaved_L1.cpp)
tvx_level_sources(tvx_dsp 2 Split/DspFftSplitCodelets_L2.cpp Split/DspFftSplitKernels_L2.cpp)
tvx_level_sources(tvx_dsp 3 Split/DspFftSplitCodelets_L3.cpp)
tvx_level_sources(tvx_dsp 4 Split/DspFftSplitCodelets_L4.cpp)
