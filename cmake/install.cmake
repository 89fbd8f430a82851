# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix (and the Debian packages of
# debian/ take apart): the library with its public headers, pkg-config file
# and CMake package, the programs with their manual pages and bash
# completion, and the sample configuration.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarn)
set(TARN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs find the library in ../lib, wherever the prefix is: tarn_cmd
# through its run path, tarn_station (which loads it at run time) by the
# path relative to itself. In a directory the loader searches anyway (/usr's
# lib, as in the Debian package) tarn_cmd needs no run path.
file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set_target_properties(tarn_cmd PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()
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

# Manual pages from their scdoc sources, where scdoc is installed (the
# Debian packages build-depend on it).
find_program(TARN_SCDOC scdoc)
if(TARN_SCDOC)
  set(pages "")
  foreach(program tarn_cmd tarn_station tarn_pack tarn_sim)
    set(source ${CMAKE_SOURCE_DIR}/docs/man/${program}.1.scd)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page} COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND ${TARN_SCDOC} < ${source} > ${page} DEPENDS ${source} VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# One completion script serves the four programs; bash-completion loads it
# by the name of the command.
foreach(program tarn_cmd tarn_station tarn_pack tarn_sim)
  install(FILES tools/completion/tarn.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()
