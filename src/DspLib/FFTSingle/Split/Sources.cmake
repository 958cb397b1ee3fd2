# Single-precision split-complex FFT: spec records, codelets and the
# entry points, cores and kernels of levels 0 and 1, and each higher level's
# kernels, column phase, large-order driver and entries.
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
tvx_level_sources(tvx_dsp 2 Split/DspFftSplitCodelets_L2.cpp Split/DspFftSplitLevel_L2.cpp)
tvx_level_sources(tvx_dsp 3 Split/DspFftSplitCodelets_L3.cpp Split/DspFftSplitLevel_L3.cpp)
tvx_level_sources(tvx_dsp 4 Split/DspFftSplitCodelets_L4.cpp Split/DspFftSplitLevel_L4.cpp)
tvx_level_sources(tvx_dsp 5 Split/DspFftSplitCodelets_L5.cpp Split/DspFftSplitLevel_L5.cpp)
tvx_level_sources(tvx_dsp 6 Split/DspFftSplitCodelets_L6.cpp Split/DspFftSplitLevel_L6.cpp)
