# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TVX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TVX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TVX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TVX_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TVX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under Wine.
# Tests run under Wine (Debian installs its loader outside PATH).
find_program(TVX_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TVX_WINE64})
# pkg-config looks only among the target's libraries, so that no Linux
# library is taken for a Windows one.
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
