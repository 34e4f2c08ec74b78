# cmake -DTOOL=<ovira-atdb> -DOUTPUT=<file> -P man_page_sections.cmake
# Writes a help2man include file: one COMMANDS subsection per subcommand
# with its --help text, then the environment and the files the tool reads.
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${top}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" names "${listing}")

# roff: backslashes and leading dots or quotes stand for themselves.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(content "[COMMANDS]\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  execute_process(COMMAND ${TOOL} ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${name} --help failed")
  endif()
  string(REGEX REPLACE "Usage: [^ ]*/" "Usage: " help "${help}")
  roff_text("${help}" help)
  string(APPEND content ".SS ${name}\n.nf\n${help}.fi\n")
endforeach()
string(APPEND content "[ENVIRONMENT]
.TP
.B OVIRA_ATOMIC_DB, OVIRA_ATDB_FITS, OVIRA_DATA, TOLMEN, OVIRA_HOME, OVIRA_COHEAT
places searched for atdb.fits and coheat.dat when no database is named (see \\fBresolve\\fR).
[FILES]
.TP
.I share/ovira/examples/atdb.fits, share/ovira/examples/params.json
the bundled synthetic example under the installation prefix; used when no other database is found.
[SEE ALSO]
The user's guide: share/doc/ovira/README.md under the installation prefix (docs/ of the source tree).
")
file(WRITE ${OUTPUT} "${content}")
