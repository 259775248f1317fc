# The rules' hot paths and a whole headless match, as tinderbrisk-sim plays it.
add_executable(tinderbrisk_sim_bench
  "${CMAKE_CURRENT_LIST_DIR}/sim_bench.cpp"
  "${CMAKE_SOURCE_DIR}/tools/tinderbrisk-sim/HeadlessMatch.cpp")
target_include_directories(tinderbrisk_sim_bench PRIVATE "${CMAKE_SOURCE_DIR}/tools/tinderbrisk-sim")
target_link_libraries(tinderbrisk_sim_bench PRIVATE tinderbrisk_sim benchmark::benchmark)
