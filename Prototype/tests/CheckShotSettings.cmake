# Runs the game's -shot mode the way CI does, headless, with a home and data folder of its own:
#   cmake -DGAME=<path> -DWORK=<folder> -P CheckShotSettings.cmake
# The three pictures must appear, and the run must leave no settings file behind, though the
# scripted scene changes setup choices that a player's run would store.
if(NOT GAME OR NOT WORK)
  message(FATAL_ERROR "GAME and WORK must be set")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/data")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env HOME=${WORK}/home XDG_DATA_HOME=${WORK}/data SDL_VIDEODRIVER=offscreen
          SDL_AUDIODRIVER=dummy "${GAME}" -shot "${WORK}/shot.png"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "-shot exited ${rc}: ${err}")
endif()
foreach(picture shot-setup.png shot.png shot-fight.png)
  if(NOT EXISTS "${WORK}/${picture}")
    message(FATAL_ERROR "-shot made no ${picture}: ${err}")
  endif()
endforeach()
file(GLOB_RECURSE stored LIST_DIRECTORIES false "${WORK}/home/*" "${WORK}/data/*")
if(stored)
  message(FATAL_ERROR "-shot wrote into the player's folders: ${stored}")
endif()
file(REMOVE_RECURSE "${WORK}")
