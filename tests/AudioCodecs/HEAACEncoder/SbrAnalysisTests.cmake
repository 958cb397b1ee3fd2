# The SBR encoder's analysis side: frequency tables, channel analysis, time
# grid, tonality and noise floor.
tvx_add_test(tvx_sbr_analysis_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SbrTablesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SbrGridTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SbrAnalysisTonalityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SbrAnalysisChannelTest.cpp
  LIBS tvx_codecs)
