# The SBR frame driver: header policy, element set-up, failures.
tvx_add_test(tvx_sbr_driver_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SbrDriverTest.cpp
  LIBS tvx_codecs)
