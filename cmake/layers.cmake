# The library is built as layers: one target per folder of src/, its files
# listed, the layers it may include declared. A layer with sources is an
# object library (the shared library and the test archive take every object,
# so no exported symbol is dropped); a header-only layer is an interface
# library. Every layer gets a build step that fails when one of its files
# includes a header of a layer it does not declare, and configuring fails
# when a file under src/ belongs to no layer.

# ovira_layer(<name> TARGET <target> ROOT <dir> FILES <file>... [DEPENDS <layer>...]
#             [LINK <library>...] [STATIC] [STRICT_WARNINGS])
# FILES are relative to ROOT, which is the include root of the layer's
# headers: a header is included by the path it is listed under. DEPENDS
# names layers (by <name>) whose headers this one includes; LINK adds
# libraries from outside the project. STATIC makes a static library of a
# layer that is also linked outside this library. STRICT_WARNINGS adds the
# warnings a layer has been made clean of (ovira_strict_warnings).
function(ovira_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC;STRICT_WARNINGS" "TARGET;ROOT" "FILES;DEPENDS;LINK")
  set(files)
  set(sources)
  foreach(file IN LISTS arg_FILES)
    list(APPEND files ${arg_ROOT}/${file})
    if(file MATCHES "\\.(c|cpp)$")
      list(APPEND sources ${arg_ROOT}/${file})
    else()
      set_property(GLOBAL APPEND PROPERTY OVIRA_LAYER_HEADERS "${file}|${name}")
    endif()
  endforeach()
  set(dep_targets)
  foreach(dep IN LISTS arg_DEPENDS)
    get_property(dep_target GLOBAL PROPERTY OVIRA_LAYER_TARGET_${dep})
    if(NOT dep_target)
      message(FATAL_ERROR "layer ${name} depends on ${dep}, which is not defined before it")
    endif()
    list(APPEND dep_targets ${dep_target})
  endforeach()

  if(sources)
    if(arg_STATIC)
      add_library(${arg_TARGET} STATIC ${files})
    else()
      add_library(${arg_TARGET} OBJECT ${files})
      set_property(GLOBAL APPEND PROPERTY OVIRA_OBJECT_LAYERS ${arg_TARGET})
    endif()
    target_include_directories(${arg_TARGET} PUBLIC ${arg_ROOT})
    target_link_libraries(${arg_TARGET} PUBLIC ${dep_targets} ${arg_LINK})
    target_link_libraries(${arg_TARGET} PRIVATE ovira_warnings)
    if(arg_STRICT_WARNINGS)
      target_link_libraries(${arg_TARGET} PRIVATE ovira_strict_warnings)
    endif()
  else()
    add_library(${arg_TARGET} INTERFACE ${files})
    target_include_directories(${arg_TARGET} INTERFACE ${arg_ROOT})
    target_link_libraries(${arg_TARGET} INTERFACE ${dep_targets} ${arg_LINK})
  endif()

  set_property(GLOBAL PROPERTY OVIRA_LAYER_TARGET_${name} ${arg_TARGET})
  set_property(GLOBAL PROPERTY OVIRA_LAYER_FILES_${name} ${files})
  set_property(GLOBAL PROPERTY OVIRA_LAYER_DEPENDS_${name} ${arg_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY OVIRA_LAYERS ${name})
  set_property(GLOBAL APPEND_STRING PROPERTY OVIRA_LISTED_FILES "${files};")
endfunction()

# After the last layer: the header map, one include check per layer, and
# the check that every file under the given folders is listed in a layer.
function(ovira_check_layers)
  get_property(headers GLOBAL PROPERTY OVIRA_LAYER_HEADERS)
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/layer_headers.txt)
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
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer_checks/${name}.stamp)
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
