# tinderbrisk-loadtest: rooms of WebSocket players against tinderbrisk-server. Beast stays in Players.cpp;
# what the tests reach (the state scanner, the figures and their merging) is a library without it.
if(TARGET tinderbrisk_net)
  find_package(Boost 1.81 CONFIG REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  set(TB_LOADTEST_DIR "${CMAKE_CURRENT_LIST_DIR}/tinderbrisk-loadtest")
  add_library(tinderbrisk_loadtest_core STATIC
    "${TB_LOADTEST_DIR}/StateScan.cpp"
    "${TB_LOADTEST_DIR}/Figures.cpp"
    "${TB_LOADTEST_DIR}/Summary.cpp")
  target_include_directories(tinderbrisk_loadtest_core PUBLIC "${TB_LOADTEST_DIR}")
  target_link_libraries(tinderbrisk_loadtest_core PUBLIC tinderbrisk_net PRIVATE nlohmann_json::nlohmann_json)

  add_executable(tinderbrisk-loadtest
    "${TB_LOADTEST_DIR}/main.cpp"
    "${TB_LOADTEST_DIR}/TcpInfo.cpp"
    "${TB_LOADTEST_DIR}/Players.cpp")
  target_link_libraries(tinderbrisk-loadtest PRIVATE tinderbrisk_loadtest_core tinderbrisk_server_process Boost::headers
                                                     Threads::Threads)

  if(TB_BUILD_TESTS)
    add_executable(loadtest_core_test "${TB_LOADTEST_DIR}/tests/loadtest_core_test.cpp")
    target_link_libraries(loadtest_core_test PRIVATE tinderbrisk_loadtest_core nlohmann_json::nlohmann_json
                                                     GTest::gtest_main)
    gtest_discover_tests(loadtest_core_test DISCOVERY_TIMEOUT 60)
  endif()

  # A tiny run as a smoke test: two rooms for a few seconds at each pace (the human pace with its plan
  # times sped up). The full runs are by hand (see server/README.md).
  if(TB_BUILD_TESTS AND TARGET tinderbrisk-server)
    add_test(NAME ServerLoadtestSmoke
             COMMAND tinderbrisk-loadtest --server $<TARGET_FILE:tinderbrisk-server> --rooms 2 --players 2
                     --bots 2 --warmup 0.5 --duration 2 --ramp-timeout 20)
    set_tests_properties(ServerLoadtestSmoke PROPERTIES TIMEOUT 60)
    add_test(NAME ServerLoadtestSmokeHumanPace
             COMMAND tinderbrisk-loadtest --server $<TARGET_FILE:tinderbrisk-server> --rooms 2 --players 2
                     --bots 2 --pace human --plan-scale 0.1 --source-addresses 2 --warmup 0.5 --duration 3
                     --ramp-timeout 20)
    set_tests_properties(ServerLoadtestSmokeHumanPace PROPERTIES TIMEOUT 60)
  endif()
endif()
