# Install rules, by component (`cmake --install build --component NAME`; the
# Debian packages are cut along the same lines):
#   runtime  the library with its versioned soname
#   dev      the public headers, the development link, a CMake package
#            config and a pkg-config file
#   tool     ovira-atdb with its man page and bash completion
#   python   the Python host with its pip metadata
#   standin  the stand-in solver library and the example
#   doc      the user's guide
# The stand-in never takes the solver's public place: it goes to a private
# directory under the library directory, which the tool (by its run path)
# and the Python host (by an explicit search after the library's own) look
# into. The library itself loads the solver by soname only, so the package's
# solver, wherever the loader finds it, is the one that runs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OVIRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovira_final_recompute)

# The stand-in's directory below the library directory is the Python host's
# fact (it looks there beside any library it loads); read from it here.
file(STRINGS ${PROJECT_SOURCE_DIR}/python/ovira_bridge/_library.py standin_line
     REGEX "^STANDIN_SUBDIR = \"[^\"]+\"$")
string(REGEX REPLACE "^STANDIN_SUBDIR = \"([^\"]+)\"$" "\\1" OVIRA_STANDIN_SUBDIR "${standin_line}")
if(NOT OVIRA_STANDIN_SUBDIR)
  message(FATAL_ERROR "python/ovira_bridge/_library.py does not define STANDIN_SUBDIR")
endif()
set(OVIRA_STANDIN_DIR ${CMAKE_INSTALL_LIBDIR}/${OVIRA_STANDIN_SUBDIR})

# The files the build makes and the install copies, as COMPONENT|PATH. The
# install checks them before its first copy, for the components it installs,
# so that an install from a partly built tree (`make demo` builds only what
# the demo runs) stops naming what is missing and leaves the prefix as it was.
set(OVIRA_BUILT_FILES_CHECK ${PROJECT_BINARY_DIR}/install_built_files.cmake)
install(SCRIPT ${OVIRA_BUILT_FILES_CHECK} ALL_COMPONENTS)
set(ovira_built_files "runtime|$<TARGET_FILE:ovira_final_recompute>" "tool|$<TARGET_FILE:ovira-atdb>")
if(NOT OVIRA_EXTERNAL_LOCAL_ZONE)
  list(APPEND ovira_built_files "standin|$<TARGET_FILE:ovira_local_zone>")
endif()

# The include directory comes from the target's INSTALL_INTERFACE alone.
install(TARGETS ovira_final_recompute ovira_final_recompute_cxx_api EXPORT ovira_final_recompute_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
if(NOT OVIRA_EXTERNAL_LOCAL_ZONE)
  # The linker resolves the library's libovira_local_zone.so.1 from the
  # installed stand-in's directory, which is on no search path: without it a
  # consumer's link warns that the solver library is not found.
  target_link_options(ovira_final_recompute INTERFACE
                      $<INSTALL_INTERFACE:LINKER:-rpath-link,$<INSTALL_PREFIX>/${OVIRA_STANDIN_DIR}>)
  # The soname file only: nothing is meant to link against the stand-in.
  install(TARGETS ovira_local_zone LIBRARY DESTINATION ${OVIRA_STANDIN_DIR} COMPONENT standin NAMELINK_SKIP)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ovira DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT ovira_final_recompute_targets NAMESPACE ovira::
        FILE ovira_final_recompute-targets.cmake DESTINATION ${OVIRA_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ovira_final_recompute-config.cmake.in
                              ${PROJECT_BINARY_DIR}/ovira_final_recompute-config.cmake
                              INSTALL_DESTINATION ${OVIRA_CMAKE_DIR} PATH_VARS OVIRA_STANDIN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ovira_final_recompute-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ovira_final_recompute-config.cmake
              ${PROJECT_BINARY_DIR}/ovira_final_recompute-config-version.cmake
        DESTINATION ${OVIRA_CMAKE_DIR} COMPONENT dev)

# The .pc file locates the prefix from its own place, so an installed tree
# can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH OVIRA_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ovira_final_recompute.pc.in
               ${PROJECT_BINARY_DIR}/ovira_final_recompute.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ovira_final_recompute.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# A path from one install directory to another. Relative directories are
# taken under a common root, so the result holds for any --prefix.
function(ovira_relative_dir out from to)
  foreach(dir from to)
    if(IS_ABSOLUTE "${${dir}}")
      set(${dir}_abs "${${dir}}")
    else()
      set(${dir}_abs "/root/${${dir}}")
    endif()
  endforeach()
  file(RELATIVE_PATH relative "${from_abs}" "${to_abs}")
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# The tool finds the library through its run path. It names the solver library itself, so that its
# run path applies to it: the library's directory first (a solver installed
# beside the library), then the stand-in's; LD_LIBRARY_PATH goes before both,
# the loader's cache and system directories after.
ovira_relative_dir(OVIRA_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
ovira_relative_dir(OVIRA_BIN_TO_STANDIN ${CMAKE_INSTALL_BINDIR} ${OVIRA_STANDIN_DIR})
set_target_properties(ovira-atdb PROPERTIES INSTALL_RPATH "$ORIGIN/${OVIRA_BIN_TO_LIB};$ORIGIN/${OVIRA_BIN_TO_STANDIN}")
install(TARGETS ovira-atdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
# The bundled example, one rule for the tool and the Python package: the
# examples directory installed with them, found from where the program lies;
# else the examples/ of the tree it comes from (the tool's source checkout
# seen from its build tree; the package's own examples/, a link in a
# checkout and a copy in a pip install).
set(OVIRA_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/ovira/examples)
ovira_relative_dir(OVIRA_BIN_TO_EXAMPLES ${CMAKE_INSTALL_BINDIR} ${OVIRA_EXAMPLES_DIR})
file(RELATIVE_PATH OVIRA_BUILD_TOOL_TO_EXAMPLES ${PROJECT_BINARY_DIR}/tools ${PROJECT_SOURCE_DIR}/examples)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/tools/commands/database_choice.cpp TARGET_DIRECTORY ovira-atdb
             APPEND PROPERTY COMPILE_DEFINITIONS OVIRA_INSTALLED_EXAMPLES="${OVIRA_BIN_TO_EXAMPLES}"
                                                 OVIRA_CHECKOUT_EXAMPLES="${OVIRA_BUILD_TOOL_TO_EXAMPLES}")
install(FILES ${PROJECT_SOURCE_DIR}/examples/atdb.fits ${PROJECT_SOURCE_DIR}/examples/params.json
              ${PROJECT_SOURCE_DIR}/examples/README.md
        DESTINATION ${OVIRA_EXAMPLES_DIR} COMPONENT standin)
# Run as `python3 .../temperature_grid.py`: examples, not a command.
install(FILES ${PROJECT_SOURCE_DIR}/examples/temperature_grid.py ${PROJECT_SOURCE_DIR}/examples/grid.py
        DESTINATION ${OVIRA_EXAMPLES_DIR} COMPONENT standin)
# The guide's complete C host, to copy and build against the installed tree.
install(FILES ${PROJECT_SOURCE_DIR}/tests/install/consumer.c DESTINATION ${OVIRA_EXAMPLES_DIR} COMPONENT standin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ovira COMPONENT doc)

# The Python package, with the place of the library and of the example
# relative to it.
set(OVIRA_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
    "Directory (relative to the prefix, or absolute) of the installed ovira_bridge package")
set(OVIRA_PYTHON_PACKAGE_DIR ${OVIRA_PYTHON_INSTALL_DIR}/ovira_bridge)
ovira_relative_dir(OVIRA_PY_TO_LIB ${OVIRA_PYTHON_PACKAGE_DIR} ${CMAKE_INSTALL_LIBDIR})
ovira_relative_dir(OVIRA_PY_TO_EXAMPLES ${OVIRA_PYTHON_PACKAGE_DIR} ${OVIRA_EXAMPLES_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/python/_install_paths.py
     "# Written by the install rules: where the library and the example lie,\n"
     "# relative to this package.\n"
     "LIBRARY_DIR = \"${OVIRA_PY_TO_LIB}\"\n"
     "EXAMPLES_DIR = \"${OVIRA_PY_TO_EXAMPLES}\"\n")
# The package data of a pip install (examples/) is the example's, which the
# standin component installs.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/ovira_bridge/ DESTINATION ${OVIRA_PYTHON_PACKAGE_DIR} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE PATTERN "examples" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/_install_paths.py DESTINATION ${OVIRA_PYTHON_PACKAGE_DIR}
        COMPONENT python)
include(${CMAKE_CURRENT_LIST_DIR}/python_metadata.cmake)

# The man page, generated from the tool's help (needs help2man).
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_page ${PROJECT_BINARY_DIR}/man/ovira-atdb.1)
  set(man_sections ${PROJECT_BINARY_DIR}/man/ovira-atdb.sections)
  add_custom_command(
    OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:ovira-atdb> -DOUTPUT=${man_sections}
            -P ${PROJECT_SOURCE_DIR}/cmake/man_page_sections.cmake
    COMMAND ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
            "--name=inspect, lower and run atomic databases of the OVIRA final recompute backend"
            --include=${man_sections} --output=${man_page} $<TARGET_FILE:ovira-atdb>
    DEPENDS ovira-atdb ${PROJECT_SOURCE_DIR}/cmake/man_page_sections.cmake
    COMMENT "Generating the ovira-atdb man page"
    VERBATIM)
  if(OVIRA_DEBIAN_PACKAGES)
    # Debian ships manual pages compressed, without a time stamp.
    add_custom_command(OUTPUT ${man_page}.gz COMMAND gzip -9nkf ${man_page} DEPENDS ${man_page} VERBATIM)
    string(APPEND man_page .gz)
  endif()
  add_custom_target(ovira-atdb-man ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  list(APPEND ovira_built_files "tool|${man_page}")
else()
  message(STATUS "help2man not found: the ovira-atdb man page is not built (Debian package help2man)")
endif()

# Bash completion where bash-completion looks for it, under this prefix.
pkg_get_variable(BASH_COMPLETION_DIR bash-completion completionsdir)
pkg_get_variable(BASH_COMPLETION_PREFIX bash-completion prefix)
set(completion_dir share/bash-completion/completions)
if(BASH_COMPLETION_DIR AND BASH_COMPLETION_PREFIX)
  string(FIND "${BASH_COMPLETION_DIR}" "${BASH_COMPLETION_PREFIX}/" at)
  if(at EQUAL 0)
    string(LENGTH "${BASH_COMPLETION_PREFIX}/" skip)
    string(SUBSTRING "${BASH_COMPLETION_DIR}" ${skip} -1 completion_dir)
  endif()
endif()
set(OVIRA_BASH_COMPLETION_DIR ${completion_dir} CACHE STRING
    "Directory (relative to the prefix, or absolute) of the bash completion of ovira-atdb")
install(FILES ${PROJECT_SOURCE_DIR}/completion/ovira-atdb.bash DESTINATION ${OVIRA_BASH_COMPLETION_DIR}
        RENAME ovira-atdb COMPONENT tool)

string(CONCAT built_files_check "set(built_files \"${ovira_built_files}\")\n"
                                "set(build_dir \"${PROJECT_BINARY_DIR}\")\n"
                                "include(\"${PROJECT_SOURCE_DIR}/cmake/check_built_files.cmake\")\n")
file(GENERATE OUTPUT ${OVIRA_BUILT_FILES_CHECK} CONTENT "${built_files_check}")
