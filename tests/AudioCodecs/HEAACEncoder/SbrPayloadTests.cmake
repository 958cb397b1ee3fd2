# The SBR encoder's coding side: payload writer, envelope and noise coding.
tvx_add_test(tvx_sbr_payload_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SbrPayloadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SbrEnvelopeTest.cpp
  LIBS tvx_codecs)
