# The library, the tool and the writer are built as layers: one target per
# folder, its files listed, the layers it may include declared. A layer
# compiles with one include directory of its own in the build tree,
# layer_include/<layer>/, holding links to its folders and to those of its
# declared layers and nothing else: a header of any other layer is not found,
# however the include is spelled from a root. A build step per layer also
# fails on an include of an undeclared layer by a relative path, which the
# compiler would resolve beside the including file. Configuring fails when a
# file under src/, include/ or tools/ belongs to no layer.
#
# A layer with sources is an object library (the shared library and the test
# archive take every object, so no exported symbol is dropped), a static
# library, or an executable; a header-only layer is an interface library.

# ovira_layer(<name> TARGET <target> ROOT <dir> FILES <file>... [DEPENDS <layer>...]
#             [LINK <library>...] [STATIC | EXECUTABLE] [STRICT_WARNINGS])
# FILES are relative to ROOT, and a header is included by the path it is
# listed under. The first part of each path is a folder of the layer (or, for
# a file at the top of ROOT, the file itself): those are what the layer's
# include directory links to. DEPENDS names layers (by <name>) whose headers
# this one's files include, directly or through another layer's header; a
# dependency that is a static library is linked too. LINK adds libraries from
# outside the layers. STATIC makes a static library of a layer that is also
# linked outside the shared library. STRICT_WARNINGS adds the warnings a
# layer has been made clean of (ovira_strict_warnings).
#
# The layer's include directory is also the usage requirement of its target,
# for the tests, benchmarks and other consumers outside the layers; layers
# never take each other's usage requirements (a static dependency is linked
# with $<LINK_ONLY:...>).
function(ovira_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC;EXECUTABLE;STRICT_WARNINGS" "TARGET;ROOT" "FILES;DEPENDS;LINK")
  set(files)
  set(sources)
  set(entries)
  foreach(file IN LISTS arg_FILES)
    list(APPEND files ${arg_ROOT}/${file})
    if(file MATCHES "\\.(c|cpp)$")
      list(APPEND sources ${arg_ROOT}/${file})
    else()
      set_property(GLOBAL APPEND PROPERTY OVIRA_LAYER_HEADERS "${file}|${name}|${arg_ROOT}/${file}")
    endif()
    string(REGEX REPLACE "/.*$" "" entry "${file}")
    if(entry STREQUAL file AND file MATCHES "\\.(c|cpp)$")
      continue()
    endif()
    list(APPEND entries "${entry}|${arg_ROOT}/${entry}")
  endforeach()
  list(REMOVE_DUPLICATES entries)

  set(view_entries ${entries})
  set(dep_links)
  foreach(dep IN LISTS arg_DEPENDS)
    get_property(dep_target GLOBAL PROPERTY OVIRA_LAYER_TARGET_${dep})
    if(NOT dep_target)
      message(FATAL_ERROR "layer ${name} depends on ${dep}, which is not defined before it")
    endif()
    get_property(dep_entries GLOBAL PROPERTY OVIRA_LAYER_ENTRIES_${dep})
    list(APPEND view_entries ${dep_entries})
    get_target_property(dep_type ${dep_target} TYPE)
    if(dep_type STREQUAL "STATIC_LIBRARY")
      list(APPEND dep_links $<LINK_ONLY:${dep_target}>)
    endif()
  endforeach()
  set(view ${PROJECT_BINARY_DIR}/layer_include/${name})
  ovira_layer_view(${view} "${view_entries}")
  ovira_layer_prefix_maps(prefix_maps ${view} "${view_entries}")

  if(arg_EXECUTABLE)
    add_executable(${arg_TARGET} ${files})
    set(scope PRIVATE)
  elseif(sources AND arg_STATIC)
    add_library(${arg_TARGET} STATIC ${files})
    set(scope PUBLIC)
  elseif(sources)
    add_library(${arg_TARGET} OBJECT ${files})
    set_property(GLOBAL APPEND PROPERTY OVIRA_OBJECT_LAYERS ${arg_TARGET})
    set(scope PUBLIC)
  else()
    add_library(${arg_TARGET} INTERFACE ${files})
    set(scope INTERFACE)
  endif()
  target_include_directories(${arg_TARGET} ${scope} ${view})
  target_link_libraries(${arg_TARGET} ${scope} ${dep_links} ${arg_LINK})
  if(sources)
    target_compile_options(${arg_TARGET} PRIVATE ${prefix_maps})
    target_link_libraries(${arg_TARGET} PRIVATE ovira_warnings)
    if(arg_STRICT_WARNINGS)
      target_link_libraries(${arg_TARGET} PRIVATE ovira_strict_warnings)
    endif()
  endif()

  set_property(GLOBAL PROPERTY OVIRA_LAYER_TARGET_${name} ${arg_TARGET})
  set_property(GLOBAL PROPERTY OVIRA_LAYER_ENTRIES_${name} ${entries})
  set_property(GLOBAL PROPERTY OVIRA_LAYER_FILES_${name} ${files})
  set_property(GLOBAL PROPERTY OVIRA_LAYER_DEPENDS_${name} ${arg_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY OVIRA_LAYERS ${name})
  set_property(GLOBAL APPEND_STRING PROPERTY OVIRA_LISTED_FILES "${files};")
endfunction()

# ovira_layer_view(<dir> <name|path>...): <dir> made afresh with one symbolic
# link <name> -> <path> per entry. Two entries of one name fail.
function(ovira_layer_view dir entries)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(names)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 link_name)
    list(GET pair 1 path)
    if(link_name IN_LIST names)
      message(FATAL_ERROR "${dir}: two layers provide ${link_name}")
    endif()
    list(APPEND names ${link_name})
    file(CREATE_LINK ${path} ${dir}/${link_name} SYMBOLIC)
  endforeach()
endfunction()

# ovira_layer_prefix_maps(<variable> <dir> <name|path>...): the options that
# make debug information and coverage name a header reached through a link
# of <dir> by its file in the source tree. Each link is mapped in two forms:
# as the compiler is given it, and relative to the build directory, where
# ccache's base_dir puts it (Ninja compiles there).
function(ovira_layer_prefix_maps variable dir entries)
  file(RELATIVE_PATH relative_dir ${CMAKE_BINARY_DIR} ${dir})
  set(maps)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 link_name)
    list(GET pair 1 path)
    if(IS_DIRECTORY ${path})
      string(APPEND link_name "/")
      string(APPEND path "/")
    endif()
    list(APPEND maps -ffile-prefix-map=${dir}/${link_name}=${path} -ffile-prefix-map=${relative_dir}/${link_name}=${path})
  endforeach()
  set(${variable} ${maps} PARENT_SCOPE)
endfunction()

# After the last layer: the header map, one include check per layer, and
# the check that every file under the given folders is listed in a layer.
function(ovira_check_layers)
  get_property(headers GLOBAL PROPERTY OVIRA_LAYER_HEADERS)
  set(paths)
  foreach(header IN LISTS headers)
    string(REGEX REPLACE "\\|.*$" "" path "${header}")
    if(path IN_LIST paths)
      message(FATAL_ERROR "two layers list a header ${path}: an include of it would be ambiguous")
    endif()
    list(APPEND paths ${path})
  endforeach()
  set(map_file ${PROJECT_BINARY_DIR}/layer_checks/layer_headers.txt)
  list(JOIN headers "\n" map_text)
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${map_text}\n")

  get_property(listed GLOBAL PROPERTY OVIRA_LISTED_FILES)
  set(patterns)
  foreach(folder IN LISTS ARGN)
    list(APPEND patterns ${folder}/*.c ${folder}/*.cpp ${folder}/*.h ${folder}/*.hpp)
  endforeach()
  file(GLOB_RECURSE present CONFIGURE_DEPENDS ${patterns})
  foreach(file IN LISTS present)
    if(NOT file IN_LIST listed)
      message(FATAL_ERROR "${file} belongs to no layer: list it in the FILES of its folder's layer")
    endif()
  endforeach()

  get_property(layers GLOBAL PROPERTY OVIRA_LAYERS)
  foreach(name IN LISTS layers)
    get_property(target GLOBAL PROPERTY OVIRA_LAYER_TARGET_${name})
    get_property(files GLOBAL PROPERTY OVIRA_LAYER_FILES_${name})
    get_property(depends GLOBAL PROPERTY OVIRA_LAYER_DEPENDS_${name})
    set(stamp ${PROJECT_BINARY_DIR}/layer_checks/${name}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} "-DLAYER=${name}" "-DALLOWED=${depends}" "-DFILES=${files}" "-DMAP=${map_file}"
              -P ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${files} ${map_file} ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake
      COMMENT "Checking the includes of layer ${name}"
      VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${stamp})
    add_dependencies(${target} ${target}_includes)
  endforeach()
endfunction()
