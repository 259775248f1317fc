# The version every program reports: the project's (project() in the top CMakeLists.txt, the one place
# it is set) and the commit the build was configured from, which a source tarball has none of.
set(TB_COMMIT "")
if(EXISTS "${CMAKE_SOURCE_DIR}/.git")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --abbrev=12
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                    OUTPUT_VARIABLE TB_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE _tb_git_rc)
    if(NOT _tb_git_rc EQUAL 0 OR NOT TB_COMMIT MATCHES "^[A-Za-z0-9._+-]+$")
      set(TB_COMMIT "")
    endif()
  endif()
endif()

# Included as "generated/TinderbriskVersion.h", like every project header by its folder.
set(TB_VERSION_DIR "${CMAKE_BINARY_DIR}/generated-include")
configure_file("${CMAKE_CURRENT_LIST_DIR}/TinderbriskVersion.h.in" "${TB_VERSION_DIR}/generated/TinderbriskVersion.h" @ONLY)
add_library(tinderbrisk_version INTERFACE)
target_include_directories(tinderbrisk_version INTERFACE "${TB_VERSION_DIR}")
