# The browser build (Emscripten): the rules, the wire layer, the toolkit, the platforms that need no
# window system and the client, from the same sources as the desktop build. Included from the top
# CMakeLists.txt when the toolchain is Emscripten. The server, the tools and the benchmarks are not
# built here; the tests run under node through CMAKE_CROSSCOMPILING_EMULATOR.
set(TB_WEB ON)
set(TB_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)

# Exceptions are off by default in this toolchain; the rules throw their argument errors, and the
# tests expect them. WebAssembly's own exceptions (every current browser has them) rather than the
# JavaScript-based ones, which route every call that may throw through JavaScript: a solo match's
# rules run about a quarter faster. One stack setting for every program: the game's recursion is
# shallow, but the path searches and gtest want more than a few KB.
add_compile_options(-fwasm-exceptions)
# The software renderer's four-pixels-at-a-time paths, as wasm SIMD (every current browser has it).
add_compile_options(-msimd128 -msse2)
add_link_options(-fwasm-exceptions -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=4194304)

# No threads: the page is single-threaded (threads would need cross-origin isolation headers).
if(NOT TARGET Threads::Threads)
  add_library(Threads::Threads INTERFACE IMPORTED)
endif()

# Headers taken from the host (nlohmann/json, stb) come through a folder of their own, so that the
# host's system include folder, built for another libc, never reaches this build.
set(TB_WEB_INCLUDE "${CMAKE_BINARY_DIR}/web-include")
file(MAKE_DIRECTORY "${TB_WEB_INCLUDE}")
foreach(header_dir nlohmann stb)
  if(NOT EXISTS "/usr/include/${header_dir}")
    message(FATAL_ERROR "/usr/include/${header_dir} is missing: run ./test.sh, which installs the packages")
  endif()
  file(CREATE_LINK "/usr/include/${header_dir}" "${TB_WEB_INCLUDE}/${header_dir}" SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${TB_WEB_INCLUDE}")
add_library(tb_web_stb INTERFACE)
target_include_directories(tb_web_stb SYSTEM INTERFACE "${TB_WEB_INCLUDE}")

# The page's fonts: DejaVu Sans and DejaVu Sans Bold cut down to the characters every build draws
# (Latin-1, Latin Extended-A and B, Greek, Cyrillic; Text::InCharacterSet) and their box (.notdef),
# without hinting, which stb_truetype does not use.
find_program(TB_PYFTSUBSET pyftsubset REQUIRED)
set(TB_WEB_FONTS "${CMAKE_BINARY_DIR}/web-fonts")
set(TB_WEB_FONT_RANGES "U+0020-007E,U+00A0-024F,U+0370-03FF,U+0400-04FF,U+2026,U+2039-203A")
set(tb_web_font_files "")
foreach(font DejaVuSans DejaVuSans-Bold)
  add_custom_command(
    OUTPUT "${TB_WEB_FONTS}/${font}.ttf"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TB_WEB_FONTS}"
    COMMAND "${TB_PYFTSUBSET}" "${TB_FONT_SOURCE_DIR}/${font}.ttf" "--unicodes=${TB_WEB_FONT_RANGES}"
            "--output-file=${TB_WEB_FONTS}/${font}.ttf" --no-hinting --desubroutinize --layout-features=kern --notdef-outline
            --drop-tables+=FFTM
    DEPENDS "${TB_FONT_SOURCE_DIR}/${font}.ttf"
    COMMENT "Cutting ${font} down to the page's characters"
    VERBATIM)
  list(APPEND tb_web_font_files "${TB_WEB_FONTS}/${font}.ttf")
endforeach()
add_custom_target(tb_web_fonts DEPENDS ${tb_web_font_files})
set(TB_WEB_FONT_FILES ${tb_web_font_files})

if(TB_BUILD_TESTS)
  # GoogleTest from the sources Debian ships with libgtest-dev, built with this toolchain.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # A test program must end with its own exit status under node, not with the event loop. Test
  # programs skip the size optimisations of the final link (a third of the link time, the same code).
  target_link_options(gtest INTERFACE -sEXIT_RUNTIME=1 -O1)
  include(GoogleTest)
  enable_testing()
endif()
