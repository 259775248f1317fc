# The rules' hot paths and a whole headless match, as tinderbrisk-sim plays it.
add_executable(tinderbrisk_sim_bench "${CMAKE_CURRENT_LIST_DIR}/sim_bench.cpp")
target_link_libraries(tinderbrisk_sim_bench PRIVATE tinderbrisk_match_runner benchmark::benchmark)
