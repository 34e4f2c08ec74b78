# cmake -DTOOL=<ovira-atdb> -DOUTPUT=<file> -P man_page_sections.cmake
# Writes a help2man include file: the OPTIONS section in place of the one
# help2man would make (it runs the subcommand listing into paragraphs), one
# COMMANDS subsection per subcommand with its --help text kept as laid out,
# then the environment, examples and the files the tool uses.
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

# The top-level options, one .TP each: a line "  NAMES  text" starts one,
# deeper-indented lines continue its text.
string(REGEX REPLACE ".*\nOptions:\n" "" options "${top}")
string(REGEX REPLACE "\n\n.*" "" options "${options}")
roff_text("${options}" options)
string(REGEX REPLACE "(^|\n)  (-[^ ]+(, ?[^ ]+)*)  +" "\\1.TP\n.B \\2\n" options "${options}")
string(REGEX REPLACE "\n +" "\n" options "${options}")
set(content "[=OPTIONS]\n${options}\n")

string(APPEND content "[COMMANDS]\n")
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
.B OVIRA_ATOMIC_DB, OVIRA_ATDB_FITS
an atdb.fits named outright; it must exist (see \\fBresolve\\fR).
.TP
.B OVIRA_DATA, TOLMEN, OVIRA_HOME
directories searched for atdb.fits (\\fI$OVIRA_DATA/\\fR, \\fI$TOLMEN/refdata/\\fR, \\fI$OVIRA_HOME/data/\\fR) and coheat.dat.
.TP
.B OVIRA_COHEAT
a coheat.dat named outright.
.TP
.B OVIRA_THREADS
threads of the lowering when \\fB--threads\\fR is not given (default: all cores); the result does not depend on it.
.TP
.B LD_LIBRARY_PATH
searched for the solver library libovira_local_zone.so.1 before the tool's own run path; \\fBinfo\\fR says which one was loaded.
[EXAMPLES]
.nf
ovira-atdb info
ovira-atdb params share/ovira/examples/params.json
ovira-atdb resolve share/ovira/examples/params.json
ovira-atdb lower share/ovira/examples/atdb.fits --params share/ovira/examples/params.json --json > dump.json
ovira-atdb run --params share/ovira/examples/params.json --temperature 5e4
ovira-atdb check share/ovira/examples/atdb.fits
ovira-atdb synth --out big.fits --records 4000000 --layout varlen
.fi
.PP
The paths are under the installation prefix (\\fI/usr\\fR for the Debian packages).
[FILES]
.TP
.I share/ovira/examples/atdb.fits, share/ovira/examples/params.json
the bundled synthetic example under the installation prefix; used when no other database is found.
.TP
.I lib/.../ovira/standin/libovira_local_zone.so.1
the bundled stand-in solver, in a private directory below the library directory (Debian package ovira-local-zone-standin): the tool looks there after LD_LIBRARY_PATH and the library directory; the library itself never does.
[SEE ALSO]
The user's guide: share/doc/ovira/README.md under the installation prefix (docs/ of the source tree).
")
file(WRITE ${OUTPUT} "${content}")
