# Runs the program with help and with command lines it must refuse, without a display:
#   cmake -DGAME=<path> -P CheckCommandLine.cmake
# -help and --help print the usage on standard output and exit 0; an unknown argument or an option
# without its value prints the usage on standard error and exits 2, starting nothing.
if(NOT GAME)
  message(FATAL_ERROR "GAME must be set")
endif()
set(env "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=SDL_VIDEODRIVER)
foreach(flag -help --help)
  execute_process(COMMAND ${env} "${GAME}" ${flag} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 20)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: tinderbrisk " OR NOT err STREQUAL "")
    message(FATAL_ERROR "${flag}: exit ${rc}, out '${out}', err '${err}'")
  endif()
endforeach()
foreach(line "-bogus" "-shot" "-server" "-replay" "-nettest;-server" "-shot;x.png;more")
  execute_process(COMMAND ${env} "${GAME}" ${line} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 20)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "^tinderbrisk: [^\n]+\nusage: tinderbrisk " OR NOT out STREQUAL "")
    message(FATAL_ERROR "'${line}': exit ${rc}, out '${out}', err '${err}'")
  endif()
endforeach()
