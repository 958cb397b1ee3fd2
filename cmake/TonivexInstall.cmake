# What `cmake --install` puts under the prefix: the three shared libraries
# (on Linux with their SONAMEs and versions; on Windows DLLs with import
# libraries), the public headers, the CMake package
# (find_package(Tonivex) -> Tonivex::Tonivex), pkg-config files and tvconvert.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TVX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tonivex)

install(TARGETS Tonivex Pellan vantor EXPORT TonivexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/Tonivex
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/pellan/include/Pellan
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# vantor.h is the C interface; the C++ object base stays inside.
install(FILES ${PROJECT_SOURCE_DIR}/platform/vantor/include/vantor/vantor.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor)

install(EXPORT TonivexTargets NAMESPACE Tonivex:: DESTINATION ${TVX_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/TonivexConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/TonivexConfig.cmake
  INSTALL_DESTINATION ${TVX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/TonivexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/TonivexConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/package/TonivexConfigVersion.cmake
  DESTINATION ${TVX_INSTALL_CMAKEDIR})

# pkg-config files that find the prefix from their own place, so that an
# installation can be moved or unpacked anywhere.
file(RELATIVE_PATH TVX_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(pc tonivex pellan vantor)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# tvconvert as an installed program; it finds the libraries beside its bin.
if(TARGET tvconvert)
  file(RELATIVE_PATH tvx_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(tvconvert PROPERTIES INSTALL_RPATH "$ORIGIN/${tvx_bin_to_lib}")
  install(TARGETS tvconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
