# Tests of the online client and the command-line modes (test prefixes Online and Startup), on the headless
# platform against the real tinderbrisk-server, a scripted WebSocket peer and a TCP relay, all on loopback.
# Included from Prototype/CMakeLists.txt.
find_package(OpenSSL REQUIRED)

# The loopback helpers: plain sockets, SHA-1 for the upgrade; no Beast, so they build in a moment.
add_library(tb_online_test_support STATIC tests/online_support.cpp tests/online_support.h)
target_include_directories(tb_online_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries(tb_online_test_support PUBLIC tinderbrisk_server_process OpenSSL::Crypto Threads::Threads)

add_executable(online_tests
  tests/online_client_test.cpp
  tests/online_match_test.cpp
  tests/online_startup_test.cpp
  tests/online_access.h)
target_link_libraries(online_tests PRIVATE tinderbrisk_client tb_online_test_support GTest::gtest_main)
gtest_discover_tests(online_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The command-line modes on the real SDL platform without a display.
if(TB_HAVE_SDL AND TARGET SDL2::SDL2 AND TB_CLIENT_SDL2_IMAGE_FOUND)
  add_executable(online_sdl_tests tests/online_shot_sdl_test.cpp)
  target_link_libraries(online_sdl_tests PRIVATE tinderbrisk_client tinderbrisk_sdl tb_online_test_support SDL2::SDL2
                        PkgConfig::TB_CLIENT_SDL2_IMAGE GTest::gtest_main)
  gtest_discover_tests(online_sdl_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# The server program is defined in a directory configured after this one: its path and the build order
# are settled once the whole tree is known.
function(_tb_online_tests_find_server)
  if(TARGET tinderbrisk-server)
    target_compile_definitions(tb_online_test_support PRIVATE TB_SERVER_BINARY="$<TARGET_FILE:tinderbrisk-server>")
    add_dependencies(online_tests tinderbrisk-server)
    if(TARGET online_sdl_tests)
      add_dependencies(online_sdl_tests tinderbrisk-server)
    endif()
  else()
    target_compile_definitions(tb_online_test_support PRIVATE TB_SERVER_BINARY="")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _tb_online_tests_find_server)
