# The HE-AAC encoder object: rate answers and whole streams through the
# independent decoders.
tvx_add_test(tvx_heaac_encoder_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HEAACEncoderTest.cpp
  LIBS tvx_codecs)
