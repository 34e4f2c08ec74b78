# cmake -DPROBE=<file> -DINCLUDE=<"path" or <path>> -DEXPECT=<accepted|refused>
#       (-DCOMPILE_COMMANDS=<file> -DTARGET=<target> | -DLAYER=<name> -DALLOWED=<layers> -DMAP=<file> -DCHECK=<script>)
#       -P undeclared_include.cmake
# Writes PROBE holding the one include line and hands it to what guards the
# layers. With COMPILE_COMMANDS: the compiler, with the exact command of a
# source of TARGET (include directories, definitions, options), checking the
# syntax only. With CHECK: the include check of the build, as a file of
# LAYER. A relative INCLUDE ("../..." or any path without a root) is taken
# from the probe's folder. Fails when the outcome is not EXPECT, or when a
# refusal does not name the included header.
cmake_minimum_required(VERSION 3.25)
get_filename_component(probe_dir ${PROBE} DIRECTORY)
file(MAKE_DIRECTORY ${probe_dir})
file(WRITE ${PROBE} "#include ${INCLUDE}\n")
string(REGEX REPLACE "^[\"<](.*)[\">]$" "\\1" header "${INCLUDE}")

if(COMPILE_COMMANDS)
  file(READ ${COMPILE_COMMANDS} commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  set(command "")
  foreach(i RANGE ${last})
    string(JSON candidate GET "${commands}" ${i} command)
    if(candidate MATCHES " -o [^ ]*/${TARGET}\\.dir/")
      set(command "${candidate}")
      string(JSON directory GET "${commands}" ${i} directory)
      break()
    endif()
  endforeach()
  if(command STREQUAL "")
    message(FATAL_ERROR "${COMPILE_COMMANDS} has no source of ${TARGET}")
  endif()
  separate_arguments(arguments UNIX_COMMAND "${command}")
  set(probe_command)
  set(skip_next FALSE)
  foreach(argument IN LISTS arguments)
    if(skip_next)
      set(skip_next FALSE)
    elseif(argument MATCHES "^-(o|c|MT|MF|MQ)$")
      set(skip_next TRUE)
    elseif(NOT argument MATCHES "^-M(D|MD)$")
      list(APPEND probe_command "${argument}")
    endif()
  endforeach()
  execute_process(COMMAND ${probe_command} -fsyntax-only ${PROBE} WORKING_DIRECTORY ${directory}
                  RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_VARIABLE report)
  set(refusal "${header}: No such file or directory|'${header}' file not found")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} "-DLAYER=${LAYER}" "-DALLOWED=${ALLOWED}" "-DFILES=${PROBE}" "-DMAP=${MAP}"
                          -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_VARIABLE report)
  set(refusal "includes ${INCLUDE} of layer [a-z_]+, which layer ${LAYER} does not declare")
endif()

string(REPLACE "." "\\." refusal "${refusal}")
# CMake wraps the lines of a failing script's message.
string(REGEX REPLACE "[ \t\r\n]+" " " flat_report "${report}")
if(EXPECT STREQUAL "accepted" AND NOT status EQUAL 0)
  message(FATAL_ERROR "#include ${INCLUDE} was refused:\n${report}")
elseif(EXPECT STREQUAL "refused" AND status EQUAL 0)
  message(FATAL_ERROR "#include ${INCLUDE} was accepted")
elseif(EXPECT STREQUAL "refused" AND NOT flat_report MATCHES "${refusal}")
  message(FATAL_ERROR "#include ${INCLUDE} was refused for another reason:\n${report}")
endif()
message(STATUS "#include ${INCLUDE}: ${EXPECT}\n${report}")
