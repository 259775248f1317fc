# Sourced by ./test.sh (and ./play.sh --web): the browser build in build-web/, with Debian's Emscripten.
# NODE_PATH points at Debian's shared node modules, where the toolchain's acorn lives; node runs the
# tests without its experimental fetch, which the toolchain's generated loader trips over.
tb_web_env() {
  export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
}

tb_web_configure() {
  tb_web_env
  if [ ! -f build-web/CMakeCache.txt ]; then
    emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2" \
      "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch"
  fi
}

tb_web_build() {
  tb_web_configure
  cmake --build build-web -j "$(tb_jobs)"
}

tb_web_test() {
  tb_web_build
  (cd build-web && ctest --output-on-failure -j "$(tb_jobs)" --timeout 300)
}
