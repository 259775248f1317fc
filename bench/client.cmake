# The client's match screen: one repaint pass on the recording platform, and a whole SDL frame
# (meant to run under xvfb-run; without a display it reports the SDL case as skipped).
if(TARGET tinderbrisk_client)
  add_executable(tinderbrisk_client_bench "${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp")
  target_include_directories(tinderbrisk_client_bench PRIVATE "${CMAKE_SOURCE_DIR}/Prototype/tests")
  target_link_libraries(tinderbrisk_client_bench PRIVATE tinderbrisk_client benchmark::benchmark)
  if(TARGET tinderbrisk_sdl)
    target_link_libraries(tinderbrisk_client_bench PRIVATE tinderbrisk_sdl)
    target_compile_definitions(tinderbrisk_client_bench PRIVATE TB_BENCH_SDL=1)
  endif()
endif()
