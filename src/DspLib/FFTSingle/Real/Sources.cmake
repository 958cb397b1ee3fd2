# Single-precision real FFT: records and allocators, the codelet tables, and
# one copy per level group of the transforms, recombination and codelets,
# with the radix kernels and large drivers of levels 2 to 6 on interleaved
# points.
target_sources(tvx_dsp PRIVATE
  Real/DspFftRealSpec.cpp
  Real/DspFftRealCodeletTable.cpp)
tvx_level_sources(tvx_dsp 0 Real/DspFftReal_L0.cpp)
tvx_level_sources(tvx_dsp 1 Real/DspFftReal_L1.cpp Real/DspFftLargeDriver_L1.cpp)
tvx_level_sources(tvx_dsp 2 Real/DspFftReal_L3.cpp Complex/DspFftComplex_L3.cpp)
tvx_level_sources(tvx_dsp 4 Real/DspFftReal_L4.cpp Complex/DspFftComplex_L4.cpp)
tvx_level_sources(tvx_dsp 5 Real/DspFftReal_L5.cpp Complex/DspFftComplex_L5.cpp)
tvx_level_sources(tvx_dsp 6 Real/DspFftReal_L6.cpp Complex/DspFftComplex_L6.cpp)
