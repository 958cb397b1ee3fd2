# FIR state, filtering and kernels: one copy per level group, each built with
# its level's flags (the copy of levels 2 and 3 with the level-2 flags).
# Its presence lets Core/DspDispatchFir.cpp join tvx_dsp.
tvx_level_sources(tvx_dsp 0 ${CMAKE_CURRENT_LIST_DIR}/DspFir_L0.cpp)
tvx_level_sources(tvx_dsp 1 ${CMAKE_CURRENT_LIST_DIR}/DspFir_L1.cpp)
tvx_level_sources(tvx_dsp 2 ${CMAKE_CURRENT_LIST_DIR}/DspFir_L3.cpp)
tvx_level_sources(tvx_dsp 4 ${CMAKE_CURRENT_LIST_DIR}/DspFir_L4.cpp)
tvx_level_sources(tvx_dsp 5 ${CMAKE_CURRENT_LIST_DIR}/DspFir_L5.cpp)
tvx_level_sources(tvx_dsp 6 ${CMAKE_CURRENT_LIST_DIR}/DspFir_L6.cpp)
