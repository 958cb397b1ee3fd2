# Shared build helpers of the Tonivex project.

# Warnings and floating-point rules for every target. -ffp-contract=off keeps
# the compiler from fusing multiply-adds where the algorithms round twice.
add_compile_options(-Wall -Wextra -Wno-multichar -ffp-contract=off -fno-strict-aliasing)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-class-memaccess>)
endif()

if(WIN32)
  # The math constants (M_PI) under a strict C++ standard, no min/max macros
  # from <windows.h>, and the Windows 10 interfaces.
  add_compile_definitions(_USE_MATH_DEFINES NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  # GCC for Windows does not align the stack to 32 bytes for AVX spills but
  # still moves them with aligned instructions; the assembler turns every
  # aligned vector move into its unaligned form, which is as fast on
  # aligned data.
  add_compile_options(-Wa,-muse-unaligned-vector-move)
endif()

if(TVX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # C programs over the C++ library need the C++ part of the UBSan runtime.
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>")
  else()
    # GCC's -fsanitize=undefined leaves out the check that a floating value
    # converted to an integer lies within the integer's range.
    add_compile_options(-fsanitize=float-cast-overflow)
    add_link_options(-fsanitize=float-cast-overflow)
  endif()
endif()
# The fuzz build (clang): every library carries libFuzzer's coverage
# instrumentation, so that the fuzz targets see the paths inside the library
# and not only in their entry. Clang's -fsanitize=undefined already holds
# float-cast-overflow (GCC's leaves it out); the function-type check and the
# implicit-conversion checks stay off (see docs/fuzzing.md).
if(TVX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT TVX_SANITIZE)
    message(FATAL_ERROR "TVX_FUZZ needs clang and TVX_SANITIZE")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link -fsanitize=float-cast-overflow)
  # The DSP dispatch tables call each level's kernel through the table's one
  # pointer type (the same calling convention); clang's function-type check
  # would stop every such call.
  add_compile_options(-fno-sanitize=function)
  add_link_options(-fno-sanitize=function)
endif()
if(TVX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Windows modules carry string-table resources made by the resource compiler.
if(WIN32)
  enable_language(RC)
endif()

set(TVX_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/include)
set(TVX_DEF_FILE ${PROJECT_SOURCE_DIR}/include/Tonivex/Tonivex.def)
# The module definitions of the two platform libraries the library imports.
set(TVX_PELLAN_DEF_FILE ${PROJECT_SOURCE_DIR}/platform/pellan/include/Pellan/Pellan.def)
set(TVX_VANTOR_DEF_FILE ${PROJECT_SOURCE_DIR}/platform/vantor/include/vantor/vantor.def)

# Compiler flags of the seven DSP code paths (index = CPU level).
set(TVX_LEVEL_FLAGS_L0 "")
set(TVX_LEVEL_FLAGS_L1 "-msse3")
set(TVX_LEVEL_FLAGS_L2 "-mssse3")
set(TVX_LEVEL_FLAGS_L3 "-mssse3;-mmovbe")
set(TVX_LEVEL_FLAGS_L4 "-msse4.1;-msse4.2")
set(TVX_LEVEL_FLAGS_L5 "-mavx")
set(TVX_LEVEL_FLAGS_L6 "-mavx2;-mfma;-mbmi;-mbmi2")

# tvx_add_library(<name> SOURCES ... [DEPS ...])
# Adds an internal static library of one subsystem and registers it so that
# libTonivex links it whole.
function(tvx_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${TVX_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/src ${ARG_PUBLIC_INCLUDES})
  target_compile_definitions(${name} PRIVATE TVX_BUILDING_LIBRARY=1)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TVX_INTERNAL_LIBRARIES ${name})
endfunction()

# tvx_level_sources(<target> <level 0-6> files...)
# Adds sources compiled with the flags of one CPU level. Call it from the
# directory that defines the target (source properties are per directory).
# In the fuzz build these kernels keep their edge coverage but not
# libFuzzer's comparison tracing: their comparisons are of loop counters,
# lengths and sample arithmetic, which no input byte sets directly, and
# tracing them is a large part of a signal-processing input's time.
function(tvx_level_sources target level)
  target_sources(${target} PRIVATE ${ARGN})
  set(options ${TVX_LEVEL_FLAGS_L${level}})
  if(TVX_FUZZ)
    list(APPEND options -fno-sanitize-coverage=trace-cmp)
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

# tvx_skip_tests_on_windows(<reason>)
# Ends a test directory's CMakeLists.txt in the Windows build: its tests need
# a library with no Windows build in the distribution (the reason names it).
macro(tvx_skip_tests_on_windows reason)
  if(WIN32)
    message(STATUS "Windows build: the tests of ${CMAKE_CURRENT_SOURCE_DIR} are left out (${reason})")
    return()
  endif()
endmacro()

# tvx_add_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable; its cases are discovered at test time.
function(tvx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # A ThreadSanitizer build runs only the tests labelled tsan: the others
  # still get their target (so that callers may add to it) but are neither
  # built by default nor registered.
  set(skip_test FALSE)
  if(TVX_TSAN AND NOT "tsan" IN_LIST ARG_LABELS)
    set(skip_test TRUE)
  endif()
  # The Windows build leaves out the tests listed in tests/CMakeLists.txt
  # (those over Linux-only oracles or the stand-ins of other systems).
  if(WIN32 AND name IN_LIST TVX_WINDOWS_SKIPPED_TESTS)
    set(skip_test TRUE)
  endif()
  if(skip_test)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tvx_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src ${TVX_INCLUDE_DIR})
  if(WIN32)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows/include)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/windows/TestShims.h)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows/CorrectFma.cpp)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/Tonivex/RoundHalfAway.cpp)
  endif()
  target_compile_definitions(${name} PRIVATE TVX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TVX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # Builds without the codecs over system libraries (AMR, GSM, QDesign):
  # their registry rows answer as not available.
  if(NOT TVX_SYSTEM_CODECS)
    target_compile_definitions(${name} PRIVATE TVX_NO_SYSTEM_CODECS=1)
  endif()
  # gtest_discover_tests flattens its properties, so each executable carries
  # one label: the one it is given, else "unit".
  set(labels unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 labels)
  endif()
  if(skip_test)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# Runs one test of a program once more with the German interface language:
# LC_ALL, from which the Windows stand-in and Wine both take it (the test
# checks TVX_EXPECT_UI_LANGUAGE).
function(tvx_add_german_test_run name program filter)
  if(TVX_TSAN)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${program} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS "unit"
    ENVIRONMENT "LC_ALL=de_DE.UTF-8;TVX_EXPECT_UI_LANGUAGE=1031;TVX_UI_LANGUAGE=")
endfunction()

find_package(Threads REQUIRED)

# Shared libraries of the project (libTonivex, libPellan, libvantor) land in
# one directory of the build tree, so that programs run from the build find
# them beside each other, as they will be installed.
set(TVX_SHARED_LIBRARY_DIR ${CMAKE_BINARY_DIR}/lib)
# On Windows every program and DLL of the build lands in one directory, since
# Windows looks for a program's DLLs beside it.
set(TVX_RUNTIME_DIR ${CMAKE_BINARY_DIR}/bin)
if(WIN32)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${TVX_RUNTIME_DIR})
  # The compiler's runtime DLLs (C++, GCC support, POSIX threads) go beside
  # the programs too, so that the process holds one of each.
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE tvx_runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${tvx_runtime_dll}")
      message(FATAL_ERROR "the compiler's ${dll} was not found")
    endif()
    file(COPY ${tvx_runtime_dll} DESTINATION ${TVX_RUNTIME_DIR})
  endforeach()
endif()

# tvx_shared_library_exports(<target> DEF <file.def> NODE <version node>)
# Makes <target> a versioned shared library that exports exactly the names
# listed under EXPORTS in its module definition file: the Linux linker gets a
# version script derived from the .def (cmake/MakeVersionScript.cmake), where
# a Windows linker would take the .def itself. The library gets the project's
# version as VERSION, its major number as SOVERSION (the SONAME), and a
# run path that finds its sibling libraries where it is installed.
function(tvx_shared_library_exports target)
  cmake_parse_arguments(ARG "" "DEF;NODE" "" ${ARGN})
  if(WIN32)
    # The module definition is the linker's own input on Windows; the DLL
    # lands beside the programs (Windows finds DLLs there) with its import
    # library.
    target_sources(${target} PRIVATE ${ARG_DEF})
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib"
      RUNTIME_OUTPUT_DIRECTORY ${TVX_RUNTIME_DIR})
    return()
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  add_custom_command(
    OUTPUT ${map}
    COMMAND ${CMAKE_COMMAND} -DDEF_FILE=${ARG_DEF} -DOUT_FILE=${map} -DNODE=${ARG_NODE}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeVersionScript.cmake
    DEPENDS ${ARG_DEF} ${PROJECT_SOURCE_DIR}/cmake/MakeVersionScript.cmake
    COMMENT "Deriving the linker version script of ${target} from its module definition")
  add_custom_target(${target}_version_script DEPENDS ${map})
  add_dependencies(${target} ${target}_version_script)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  # Clang links its sanitizer runtimes into executables only; a shared
  # library of a clang sanitizer build takes them from there.
  if(NOT (TVX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY ${TVX_SHARED_LIBRARY_DIR}
    INSTALL_RPATH "$ORIGIN")
endfunction()
