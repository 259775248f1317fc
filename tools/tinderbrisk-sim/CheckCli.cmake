# Runs the built tool the way a user would: cmake -DTOOL=<path> -P CheckCli.cmake
if(NOT TOOL)
  message(FATAL_ERROR "TOOL not set")
endif()

execute_process(COMMAND "${TOOL}" match --seed 1 --json RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "match --seed 1 --json exited ${rc}: ${err}")
endif()
foreach(key terrain zone units chests ground log final winner ticks)
  string(JSON type ERROR_VARIABLE jerr TYPE "${out}" ${key})
  if(jerr)
    message(FATAL_ERROR "key '${key}' missing: ${jerr}")
  endif()
endforeach()
string(JSON terrain GET "${out}" terrain)
string(LENGTH "${terrain}" len)
if(NOT len EQUAL 2304)
  message(FATAL_ERROR "terrain has ${len} cells, expected 48 x 48")
endif()
string(JSON units LENGTH "${out}" units)
if(NOT units EQUAL 31)
  message(FATAL_ERROR "expected 6 heroes and 25 monsters, got ${units} units")
endif()
string(JSON ticks GET "${out}" ticks)
string(JSON logs LENGTH "${out}" log)
if(ticks LESS 1 OR logs LESS 1)
  message(FATAL_ERROR "the match did not run: ${ticks} ticks, ${logs} log lines")
endif()

# The same seed plays the same match.
execute_process(COMMAND "${TOOL}" match --seed 1 --json RESULT_VARIABLE rc2 OUTPUT_VARIABLE out2)
if(NOT out STREQUAL out2)
  message(FATAL_ERROR "two runs of seed 1 differ")
endif()

foreach(bad "match" "match --seed" "match --seed x" "match --seed 1 --bots 8" "match --seed 1 --bots 0"
            "match --seed 1 --kit 3" "match --seed 1 --max-ticks -4" "match --seed 1 --wat"
            "match --seed 1 --threads 2" "arena" "arena --matches 0" "arena --matches 2 --json" "frobnicate" ""
            "match --seed 1 --record" "match --seed 1 --record --json" "match --seed 1 --verify"
            "arena --matches 2 --record r" "replay" "replay --json" "replay r --wat" "replay r --json --json"
            "replay r --seed 1" "match --seed 1 --you expert" "arena --matches 2 --bot-level idle"
            "arena --matches 2 --bot-level" "replay r --bot-level hard")
  separate_arguments(bad_args UNIX_COMMAND "${bad}")
  execute_process(COMMAND "${TOOL}" ${bad_args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "'${bad}' exited ${rc}, expected 2")
  endif()
  if(NOT err MATCHES "^tinderbrisk-sim: [^\n]+\nusage: ")
    message(FATAL_ERROR "'${bad}' did not print one error line and the usage: ${err}")
  endif()
endforeach()

execute_process(COMMAND "${TOOL}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: ")
  message(FATAL_ERROR "--help exited ${rc}: ${out}")
endif()

execute_process(COMMAND "${TOOL}" arena --matches 3 --threads 2 --bots 3 RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Warrior" OR NOT out MATCHES "Matches per second")
  message(FATAL_ERROR "arena exited ${rc}: ${out}")
endif()

# The smoke test of the hard bots: a hundred matches against an idle "You", its row of its own.
execute_process(COMMAND "${TOOL}" arena --matches 100 --threads 2 --you idle --bot-level hard
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\n100 matches|^100 matches" OR NOT out MATCHES "\nYou +idle +all +100 +[0-9.]+%"
   OR NOT out MATCHES "\nBots +hard +all +500 ")
  message(FATAL_ERROR "the hard arena exited ${rc}: ${out}")
endif()

# Records. A match writes one as it plays; a replay prints exactly what the match printed and checks
# the digest: 1 when the record does not end as it says, 2 when the file cannot be read.
if(NOT WORK)
  set(WORK "${CMAKE_CURRENT_BINARY_DIR}/tinderbrisk-sim-records")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_tool)
  execute_process(COMMAND "${TOOL}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${TOOL}" match --seed 1 --json RESULT_VARIABLE rc OUTPUT_VARIABLE match_json)
foreach(args "--seed;1" "--seed;5;--bots;7;--kit;ranger" "--seed;18446744073709551615;--bots;1;--max-ticks;30")
  string(REPLACE ";" "_" tag "${args}")
  set(rec "${WORK}/m${tag}.rec")
  run_tool(match ${args} --json --record "${rec}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "match ${args} --record exited ${rc}: ${err}")
  endif()
  set(played "${out}")
  file(SIZE "${rec}" size)
  message(STATUS "record of match ${args}: ${size} bytes")
  if(size GREATER 65536 OR size LESS 200)
    message(FATAL_ERROR "the record of match ${args} has ${size} bytes")
  endif()
  run_tool(replay "${rec}" --json)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL played)
    message(FATAL_ERROR "replay --json of match ${args} exited ${rc} or printed another match: ${err}")
  endif()
  run_tool(replay "${rec}" --verify --json)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL played OR NOT err MATCHES "verified, [0-9]+ ticks, digest [0-9a-f]+")
    message(FATAL_ERROR "replay --verify of match ${args} exited ${rc}: ${err}")
  endif()
endforeach()
# Recording changes nothing in what a match prints.
run_tool(match --seed 1 --json --record "${WORK}/again.rec")
if(NOT out STREQUAL match_json)
  message(FATAL_ERROR "match --record printed another match than match alone")
endif()
run_tool(match --seed 2 --kit scout --record "${WORK}/text.rec")
set(played "${out}")
run_tool(replay "${WORK}/text.rec")
if(NOT rc EQUAL 0 OR NOT out STREQUAL played OR NOT out MATCHES "Winner: ")
  message(FATAL_ERROR "replay of a text match exited ${rc} or printed another text: ${err}")
endif()

file(READ "${WORK}/text.rec" good)
string(REGEX REPLACE "digest=[0-9a-f]+" "digest=0000000000000000" tampered "${good}")
file(WRITE "${WORK}/tampered.rec" "${tampered}")
string(REGEX REPLACE "winner=[0-9]+" "winner=-" nowinner "${good}")
file(WRITE "${WORK}/nowinner.rec" "${nowinner}")
string(LENGTH "${good}" len)
math(EXPR cut "${len} - 5")
string(SUBSTRING "${good}" 0 ${cut} torn)
file(WRITE "${WORK}/torn.rec" "${torn}")
string(REPLACE "rules 1\n" "rules 99\n" otherrules "${good}")
file(WRITE "${WORK}/otherrules.rec" "${otherrules}")
file(WRITE "${WORK}/garbage.rec" "{\"this\": \"is not a record\"}\n")
file(WRITE "${WORK}/empty.rec" "")

# file, options (- for none), exit code, what stderr says
set(cases
  "tampered.rec|-|1|digest mismatch: the record has 0000000000000000"
  "nowinner.rec|--json|1|the record's winner"
  "torn.rec|-|0|the last line was torn"
  "torn.rec|--verify|1|no result to check"
  "otherrules.rec|-|2|rules version 99"
  "garbage.rec|--json|2|not a match record"
  "empty.rec|-|2|the record is empty"
  "missing.rec|-|2|cannot read .*missing.rec"
  ".|-|2|cannot read")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 opts)
  list(GET parts 2 want)
  list(GET parts 3 says)
  if(opts STREQUAL "-")
    set(opts "")
  endif()
  run_tool(replay "${WORK}/${file}" ${opts})
  if(NOT rc EQUAL want OR NOT err MATCHES "(^|\n)tinderbrisk-sim: [^\n]*${says}")
    message(FATAL_ERROR "replay ${file} ${opts} exited ${rc} (expected ${want}): ${err}")
  endif()
endforeach()
