# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix, and the Debian package that
# cpack makes of it: the library with its public headers, pkg-config file
# and CMake package, the programs and the sample configuration.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarn)
set(TARN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs find the library in ../lib, wherever the prefix is: tarn_cmd
# through its run path, tarn_station (which loads it at run time) by the
# path relative to itself.
file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(tarn_cmd PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
target_compile_definitions(tarn_json_family PRIVATE
                           TARN_CORE_INSTALLED="${bin_to_lib}/$<TARGET_SONAME_FILE_NAME:tarn_core>")

install(TARGETS tarn_core EXPORT tarnTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn)
install(FILES tarn_core/api/tarn_api.h tarn_core/api/tarn_progress.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn)
install(TARGETS tarn_cmd tarn_station tarn_pack tarn_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY config/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tarn/config)

file(RELATIVE_PATH TARN_PC_TO_PREFIX /prefix/${TARN_PKGCONFIG_DIR} /prefix)
configure_file(cmake/tarn_core.pc.in tarn_core.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tarn_core.pc DESTINATION ${TARN_PKGCONFIG_DIR})

install(EXPORT tarnTargets NAMESPACE tarn:: DESTINATION ${TARN_CMAKE_DIR})
configure_package_config_file(cmake/tarnConfig.cmake.in tarnConfig.cmake INSTALL_DESTINATION ${TARN_CMAKE_DIR})
write_basic_package_version_file(tarnConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tarnConfig.cmake ${CMAKE_BINARY_DIR}/tarnConfigVersion.cmake
        DESTINATION ${TARN_CMAKE_DIR})

# cpack -G DEB (in the build directory): one package, tarn_<version>_<arch>.deb,
# its dependencies read from the programs and the library by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VENDOR tarn)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware burning for devices on serial ports: library, console, station, tools")
set(CPACK_PACKAGE_CONTACT "tarn developers <tarn@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
include(CPack)
