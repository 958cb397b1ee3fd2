# HE-AAC streams through the converter and ExtAudioFile into ADTS, M4A and
# MPEG-4 files, read by ffmpeg, ffprobe and faad.
if(TARGET tvx_mp4)
  tvx_add_test(tvx_heaac_end_to_end_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/HEAACEndToEndTest.cpp
    LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,tvx_mp4>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,tvx_codecs>")
endif()
