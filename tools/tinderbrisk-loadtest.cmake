# tinderbrisk-loadtest: rooms of WebSocket players against tinderbrisk-server. Beast stays in Players.cpp.
if(TARGET tinderbrisk_net)
  find_package(Boost 1.81 CONFIG REQUIRED)
  set(TB_LOADTEST_DIR "${CMAKE_CURRENT_LIST_DIR}/tinderbrisk-loadtest")
  add_executable(tinderbrisk-loadtest
    "${TB_LOADTEST_DIR}/main.cpp"
    "${TB_LOADTEST_DIR}/Figures.cpp"
    "${TB_LOADTEST_DIR}/Players.cpp")
  target_link_libraries(tinderbrisk-loadtest PRIVATE tinderbrisk_net tinderbrisk_server_process Boost::headers Threads::Threads)

  # A tiny run as a smoke test: two rooms for a few seconds. The full run is by hand (see server/README.md).
  if(TB_BUILD_TESTS AND TARGET tinderbrisk-server)
    add_test(NAME ServerLoadtestSmoke
             COMMAND tinderbrisk-loadtest --server $<TARGET_FILE:tinderbrisk-server> --rooms 2 --players 2
                     --bots 2 --warmup 0.5 --duration 2 --ramp-timeout 20)
    set_tests_properties(ServerLoadtestSmoke PROPERTIES TIMEOUT 60)
  endif()
endif()
