# Compiles C sources as ISO C with no extension and no warning allowed, at
# each standard given, and one source as C++, checking syntax only.
#   cmake -DCC=<compiler> [-DCXX=<compiler>] -DSTANDARDS=<c99;c11>
#         -DINCLUDES=<dirs> -DSOURCES=<files> [-DCXX_SOURCE=<file>]
#         -P CheckStrictC.cmake
# CC and CXX are names looked up on PATH now or paths; a compiler that is
# not installed is skipped with a line saying so.
foreach(var CC STANDARDS INCLUDES SOURCES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckStrictC.cmake: ${var} is not set")
  endif()
endforeach()

find_program(strict_cc NAMES ${CC} NO_CACHE)
if(NOT strict_cc)
  message("strict C check skipped: ${CC} is not installed")
  return()
endif()

set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
set(warnings -pedantic -Wall -Wextra -Werror)

set(failed "")
set(count 0)
foreach(std IN LISTS STANDARDS)
  foreach(source IN LISTS SOURCES)
    execute_process(COMMAND ${strict_cc} -std=${std} ${warnings} -fsyntax-only ${include_flags} ${source}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    math(EXPR count "${count} + 1")
    if(NOT result EQUAL 0)
      message("${CC} -std=${std}: ${source}\n${output}")
      list(APPEND failed "-std=${std} ${source}")
    endif()
  endforeach()
endforeach()

# The same declarations as C++ sees them (the checks in the source hold in
# both languages).
if(DEFINED CXX AND DEFINED CXX_SOURCE)
  find_program(strict_cxx NAMES ${CXX} NO_CACHE)
  if(strict_cxx)
    execute_process(COMMAND ${strict_cxx} -std=c++11 ${warnings} -fsyntax-only -x c++ ${include_flags} ${CXX_SOURCE}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    math(EXPR count "${count} + 1")
    if(NOT result EQUAL 0)
      message("${CXX} -std=c++11: ${CXX_SOURCE}\n${output}")
      list(APPEND failed "C++ ${CXX_SOURCE}")
    endif()
  else()
    message("C++ part skipped: ${CXX} is not installed")
  endif()
endif()

list(LENGTH failed failures)
if(failures GREATER 0)
  list(JOIN failed "\n  " lines)
  message(FATAL_ERROR "${failures} of ${count} compiles failed:\n  ${lines}")
endif()
message("${count} compiles of ${CC} clean")
