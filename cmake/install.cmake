# Install rules: the library with its versioned soname, the stand-in solver
# library (unless an external one is used), the public headers, a CMake
# package config and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OVIRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovira_final_recompute)

install(TARGETS ovira_final_recompute EXPORT ovira_final_recompute_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT OVIRA_EXTERNAL_LOCAL_ZONE)
  install(TARGETS ovira_local_zone EXPORT ovira_final_recompute_targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ovira DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT ovira_final_recompute_targets NAMESPACE ovira::
        FILE ovira_final_recompute-targets.cmake DESTINATION ${OVIRA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ovira_final_recompute-config.cmake.in
                              ${PROJECT_BINARY_DIR}/ovira_final_recompute-config.cmake
                              INSTALL_DESTINATION ${OVIRA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ovira_final_recompute-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ovira_final_recompute-config.cmake
              ${PROJECT_BINARY_DIR}/ovira_final_recompute-config-version.cmake
        DESTINATION ${OVIRA_CMAKE_DIR})

# The .pc file locates the prefix from its own place, so an installed tree
# can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH OVIRA_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ovira_final_recompute.pc.in
               ${PROJECT_BINARY_DIR}/ovira_final_recompute.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ovira_final_recompute.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
