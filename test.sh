#!/usr/bin/env bash
# Builds everything into build/ and runs every test. Exit status is the tests'.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
tb_install_deps

build_type="${TB_BUILD_TYPE:-Release}"
if tb_needs_configure build; then
  # -O2 without debug info keeps the build of the network code short on small machines.
  cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_FLAGS_RELEASE="-O2" "$(tb_werror_arg)"
fi
cmake --build build -j "$(tb_jobs)"
(cd build && ctest --output-on-failure -j "$(tb_jobs)" --timeout 300 "$@")

# The same rules, wire layer, toolkit and client built for the browser: the page in a real browser
# against the server of build/, then their tests under node.
# TB_SKIP_WEB=1 leaves it out while iterating on the desktop build.
if [ "${TB_SKIP_WEB:-0}" != 1 ]; then
  source scripts/web.sh
  tb_web_build
  tb_web_browser_test
  tb_web_test
fi
