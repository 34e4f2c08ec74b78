# Debian packages, one per install component, built with CPack's DEB
# generator (`make packages`). Configure with the prefix /usr so that
# GNUInstallDirs gives Debian's multiarch library directory:
#   cmake -S . -B build-packages -DCMAKE_INSTALL_PREFIX=/usr -DOVIRA_DEBIAN_PACKAGES=ON
#   cmake --build build-packages && (cd build-packages && cpack -G DEB)
# Dependencies on other packages come from dpkg-shlibdeps; those between our
# own packages from the component dependencies. The stand-in's package
# provides and conflicts with the solver's package name, so that exactly one
# solver library is installed and the library's dependency is met by either.
set(OVIRA_PACKAGE_MAINTAINER "OVIRA maintainers <maintainers@ovira-project.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(OVIRA_SOLVER_PACKAGE libovira-local-zone1)

# Policy wants a copyright file and a changelog in each package's doc
# directory.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()

# ovira_deb_component(component package section architecture synopsis description)
function(ovira_deb_component component package section architecture synopsis description)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE ${architecture} PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${synopsis}\n${description}" PARENT_SCOPE)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

ovira_deb_component(runtime libovira-final-recompute1 libs amd64
  "OVIRA final recompute backend (shared library)"
  "Reads a synthetic or real atomic database (atdb.fits), lowers it into the
solver program and runs one fixed-state, zero-thickness computation through
the package's local-zone solver library. This package holds the shared
library libovira_final_recompute.so.1.")
ovira_deb_component(dev libovira-final-recompute-dev libdevel amd64
  "OVIRA final recompute backend (development files)"
  "The C interface and C++ API headers, the development link, a CMake package
(find_package(ovira_final_recompute)) and a pkg-config file.")
ovira_deb_component(tool ovira-atdb science amd64
  "inspect, lower and run atomic databases of the OVIRA backend"
  "The command-line tool ovira-atdb: reads parameters files, finds, describes,
checks and compares atomic databases, lowers them and runs one fixed-state
computation. With man page and bash completion.")
ovira_deb_component(python python3-ovira-bridge python all
  "Python host of the OVIRA final recompute backend"
  "The ovira_bridge package: loads libovira_final_recompute with ctypes, fills
its records and runs one fixed-state computation per call.")
ovira_deb_component(standin ovira-local-zone-standin science amd64
  "stand-in local-zone solver for the OVIRA backend, with an example"
  "A stand-in for the package's local-zone solver library with the same
interface and invented physics, for trying and testing the backend without
the package. It lives in a private directory that only ovira-atdb and the
Python host look into. Also the synthetic example database.")
ovira_deb_component(doc ovira-doc doc all
  "user's guide of the OVIRA final recompute backend"
  "Installing, calling the library from C, C++ and Python, the outputs, the
parameters file, the database format and the solver library.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ${OVIRA_SOLVER_PACKAGE})
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
# The host runs on plain lists; NumPy gives arrays, and the grid runner
# needs NumPy, pandas, xarray and the netCDF-4 writer behind its files.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy, python3-pandas, python3-xarray, python3-h5netcdf")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-matplotlib, python3-dask, python3-distributed")
set(CPACK_DEBIAN_STANDIN_PACKAGE_PROVIDES ${OVIRA_SOLVER_PACKAGE})
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONFLICTS ${OVIRA_SOLVER_PACKAGE})
# The shlibs file for the library (the stand-in's private copy is left out
# of the loader's cache and of shlibs below); ldconfig runs by trigger, as
# Debian's own library packages have it. CPack would add a postinst and a
# postrm that call ldconfig themselves, unless the control files name their
# own: naming them without creating them leaves both out (CPack adds only
# the control files that exist, with a "missing file" warning for each).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers
    ${PROJECT_BINARY_DIR}/debian/runtime/no-maintainer-scripts/postinst
    ${PROJECT_BINARY_DIR}/debian/runtime/no-maintainer-scripts/postrm)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool python standin doc)
set(CPACK_PACKAGE_NAME ovira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_SOURCE ovira)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OVIRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, met by the component dependencies above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/local_zone_standin)
# Stripped binaries, their debug symbols split into -dbgsym packages (by
# build id, under /usr/lib/debug).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
