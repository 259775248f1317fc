# Runs every program with --version: cmake -DPROGRAMS=name=path;... -DVERSION=x.y.z [-DCOMMIT=id] -P ...
# Each must print "<name> <version>", and " (<commit>)" after it when the build knows its commit.
if(NOT PROGRAMS OR NOT VERSION)
  message(FATAL_ERROR "PROGRAMS and VERSION must be set")
endif()
set(expected_suffix "")
if(COMMIT)
  set(expected_suffix " (${COMMIT})")
endif()
foreach(entry ${PROGRAMS})
  string(REGEX REPLACE "=.*" "" name "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  # No display and no audio: the game must answer before it starts SDL.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY "${path}" --version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} --version exited ${rc}: ${err}")
  endif()
  if(NOT out STREQUAL "${name} ${VERSION}${expected_suffix}\n")
    message(FATAL_ERROR "${name} --version printed '${out}', expected '${name} ${VERSION}${expected_suffix}'")
  endif()
  message(STATUS "${out}")
endforeach()
