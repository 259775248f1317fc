# The toolkit on the headless platform: what a screen's worth of labels and buttons costs per frame
# before any backend draws it.
if(TARGET tinderbrisk_gui)
  add_executable(bench_gui "${CMAKE_CURRENT_LIST_DIR}/gui.cpp")
  target_link_libraries(bench_gui PRIVATE tinderbrisk_gui benchmark::benchmark benchmark::benchmark_main)
endif()
