# Run by the install script before it copies anything. `built_files` lists
# COMPONENT|PATH entries, `build_dir` is the build tree; CMAKE_INSTALL_COMPONENT
# names the component being installed (empty: all of them). Stops the
# install when a file of an installed component has not been built.
set(missing "")
foreach(entry IN LISTS built_files)
  string(FIND "${entry}" "|" separator)
  string(SUBSTRING "${entry}" 0 ${separator} component)
  math(EXPR path_start "${separator} + 1")
  string(SUBSTRING "${entry}" ${path_start} -1 path)
  if((NOT CMAKE_INSTALL_COMPONENT OR CMAKE_INSTALL_COMPONENT STREQUAL component) AND NOT EXISTS "${path}")
    list(APPEND missing "${path}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing_text)
  message(FATAL_ERROR "cannot install: ${missing_text} not built; build them with `cmake --build ${build_dir}`, "
                      "then install again (nothing was installed)")
endif()
