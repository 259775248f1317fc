#!/usr/bin/env bash
# Builds the Debian packages tinderbrisk (the game) and tinderbrisk-server (the server, the browser game
# it serves, its service) into build/packages/ with CPack. It builds what is not built yet as ./test.sh
# does: the programs in build/ (configured to install under /usr) and the page in build-web/.
# TB_BUILD_DIR names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
tb_install_deps
# dpkg-shlibdeps, which finds the packages of the libraries the programs link.
tb_install_packages dpkg-dev

build="${TB_BUILD_DIR:-build}"
if tb_needs_configure "$build"; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${TB_BUILD_TYPE:-Release}" -DCMAKE_CXX_FLAGS_RELEASE="-O2" "$(tb_werror_arg)"
fi
# The service and its configuration name /usr/bin and /etc, so the packages install under /usr; the
# prefix changes no compiled file.
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DTB_WEB_BUILD_DIR="$PWD/build-web/web" >/dev/null
cmake --build "$build" -j "$(tb_jobs)"

source scripts/web.sh
tb_web_configure
cmake --build build-web -j "$(tb_jobs)" --target tinderbrisk tb_web_page
if [ ! -f build-web/web/index.html ] || [ ! -f build-web/web/tinderbrisk.wasm ]; then
  echo "error: the browser build is missing from build-web/web" >&2
  exit 1
fi

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/packages/*.deb
