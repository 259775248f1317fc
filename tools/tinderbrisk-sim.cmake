# The match runner: one headless solo match, played by the bots. A library of its own, because the
# tool below and the benchmarks both play it.
add_library(tinderbrisk_match_runner STATIC "${CMAKE_CURRENT_LIST_DIR}/match-runner/HeadlessMatch.cpp")
target_include_directories(tinderbrisk_match_runner PUBLIC "${CMAKE_CURRENT_LIST_DIR}/match-runner")
target_link_libraries(tinderbrisk_match_runner PUBLIC tinderbrisk_sim)

# tinderbrisk-sim: headless matches and the bot arena. Depends on the rules library alone.
set(TB_SIM_TOOL_DIR "${CMAKE_CURRENT_LIST_DIR}/tinderbrisk-sim")
add_executable(tinderbrisk-sim
  "${TB_SIM_TOOL_DIR}/main.cpp"
  "${TB_SIM_TOOL_DIR}/Cli.cpp"
  "${TB_SIM_TOOL_DIR}/MatchReport.cpp"
  "${TB_SIM_TOOL_DIR}/Arena.cpp")
target_link_libraries(tinderbrisk-sim PRIVATE tinderbrisk_match_runner Threads::Threads)

if(TB_BUILD_TESTS)
  add_test(NAME tinderbrisk_sim_cli
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:tinderbrisk-sim> -P "${TB_SIM_TOOL_DIR}/CheckCli.cmake")
  set_tests_properties(tinderbrisk_sim_cli PROPERTIES TIMEOUT 120)
endif()
