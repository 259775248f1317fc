# The load tool's command line seen from outside: cmake -DTOOL=<path> -P CheckCli.cmake. A refused
# command line prints one exact line and the usage on standard error and exits 2; --help prints the
# usage on standard output and exits 0. (The parser's every case is in tests/loadtest_options_test.cpp.)
if(NOT TOOL)
  message(FATAL_ERROR "TOOL not set")
endif()

execute_process(COMMAND "${TOOL}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE usage ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT usage MATCHES "^usage: tinderbrisk-loadtest " OR NOT err STREQUAL "")
  message(FATAL_ERROR "--help exited ${rc}: ${err}")
endif()

# arguments (- for none)|the line on standard error
set(cases
  "--rooms 0|bad value for --rooms: '0'"
  "--bogus|unknown option '--bogus'"
  "--resume-timeout|option --resume-timeout needs a value"
  "--merge|--merge needs at least one file"
  "-|give exactly one of --server and --connect")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 line)
  list(GET parts 1 says)
  if(line STREQUAL "-")
    set(line "")
  endif()
  separate_arguments(args UNIX_COMMAND "${line}")
  execute_process(COMMAND "${TOOL}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err STREQUAL "tinderbrisk-loadtest: ${says}\n${usage}" OR NOT out STREQUAL "")
    message(FATAL_ERROR "'${line}' exited ${rc} (expected 2 and '${says}' with the usage): ${err}")
  endif()
endforeach()
