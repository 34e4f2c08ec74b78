# pip's view of the installed Python package: a .dist-info directory beside
# it (core metadata from python/pyproject.toml), so that `pip show
# ovira-bridge` finds it and `pip uninstall` removes exactly the files RECORD
# lists. A tree that dpkg manages leaves RECORD out (OVIRA_PYTHON_RECORD=OFF):
# pip then refuses to remove what the package manager owns.
option(OVIRA_PYTHON_RECORD "List the installed Python files in RECORD, for pip uninstall" ON)

# One `key = "value"` line of pyproject.toml's [project] table.
function(ovira_pyproject_value key out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/python/pyproject.toml line REGEX "^${key} = \"[^\"]*\"$")
  string(REGEX REPLACE "^${key} = \"([^\"]*)\"$" "\\1" value "${line}")
  if(value STREQUAL "")
    message(FATAL_ERROR "python/pyproject.toml has no ${key}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

ovira_pyproject_value(name python_name)
# The package's version is the project's; the Python module states it for
# installs that do not go through CMake (pip), and must agree.
file(STRINGS ${PROJECT_SOURCE_DIR}/python/ovira_bridge/__init__.py module_version REGEX "^__version__ = ")
if(NOT module_version STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/ovira_bridge/__init__.py says ${module_version}; the project's version is ${PROJECT_VERSION}")
endif()
set(python_version ${PROJECT_VERSION})
ovira_pyproject_value(description python_summary)
ovira_pyproject_value(requires-python python_requires)
set(dist_info ${python_name}-${python_version}.dist-info)
set(dist_info_build ${PROJECT_BINARY_DIR}/python/${dist_info})

file(WRITE ${dist_info_build}/METADATA
     "Metadata-Version: 2.1\nName: ${python_name}\nVersion: ${python_version}\n"
     "Summary: ${python_summary}\nRequires-Python: ${python_requires}\n")
file(WRITE ${dist_info_build}/INSTALLER "cmake\n")
file(WRITE ${dist_info_build}/top_level.txt "ovira_bridge\n")
set(dist_info_files METADATA INSTALLER top_level.txt)

if(OVIRA_PYTHON_RECORD)
  # Paths relative to the site directory; pip also removes each module's
  # cached bytecode. Hashes are optional in RECORD and left empty.
  file(GLOB package_files RELATIVE ${PROJECT_SOURCE_DIR}/python CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/python/ovira_bridge/*.py)
  list(APPEND package_files ovira_bridge/_install_paths.py ovira_bridge/py.typed)
  list(TRANSFORM dist_info_files PREPEND ${dist_info}/ OUTPUT_VARIABLE record_entries)
  list(APPEND record_entries ${package_files} ${dist_info}/RECORD)
  list(SORT record_entries)
  list(JOIN record_entries ",,\n" record)
  file(WRITE ${dist_info_build}/RECORD "${record},,\n")
  list(APPEND dist_info_files RECORD)
endif()

list(TRANSFORM dist_info_files PREPEND ${dist_info_build}/)
install(FILES ${dist_info_files} DESTINATION ${OVIRA_PYTHON_INSTALL_DIR}/${dist_info} COMPONENT python)
