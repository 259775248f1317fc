# tinderbrisk-sim: headless matches and the bot arena. Depends on the rules library alone.
set(TB_SIM_TOOL_DIR "${CMAKE_CURRENT_LIST_DIR}/tinderbrisk-sim")
add_executable(tinderbrisk-sim
  "${TB_SIM_TOOL_DIR}/main.cpp"
  "${TB_SIM_TOOL_DIR}/Cli.cpp"
  "${TB_SIM_TOOL_DIR}/HeadlessMatch.cpp"
  "${TB_SIM_TOOL_DIR}/MatchReport.cpp"
  "${TB_SIM_TOOL_DIR}/Arena.cpp")
target_link_libraries(tinderbrisk-sim PRIVATE tinderbrisk_sim Threads::Threads)

if(TB_BUILD_TESTS)
  add_test(NAME tinderbrisk_sim_cli
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:tinderbrisk-sim> -P "${TB_SIM_TOOL_DIR}/CheckCli.cmake")
  set_tests_properties(tinderbrisk_sim_cli PROPERTIES TIMEOUT 120)
endif()
