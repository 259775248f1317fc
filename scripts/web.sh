# Sourced by ./test.sh (and ./play.sh --web): the browser build in build-web/, with Debian's Emscripten.
# NODE_PATH points at Debian's shared node modules, where the toolchain's acorn lives; node runs the
# tests without its experimental fetch, which the toolchain's generated loader trips over.

# The cmake arguments, the job count: scripts/deps.sh, sourced here when the caller has not.
declare -F tb_werror_arg >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

tb_web_env() {
  export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
}

# The page's npm packages (the QR encoder it loads, the browser test's driver) from web/package-lock.json;
# their install scripts are not run (one would fetch a browser of its own).
tb_web_modules() {
  if [ ! -d web/node_modules/nayuki-qr-code-generator ] || [ ! -d web/node_modules/puppeteer-core ] ||
     [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --ignore-scripts --no-audit --no-fund)
  fi
}

tb_web_configure() {
  tb_web_env
  tb_web_modules
  if tb_needs_configure build-web; then
    emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2" "$(tb_werror_arg)" \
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

# The page in Debian's headless Chromium (the browser binary, not its launcher script) against the
# real server of build/, which serves build-web/web, with a desktop player of build/ in one of its
# rooms. The driver comes from web/package-lock.json (tb_web_modules).
tb_web_browser_test() {
  tb_web_env
  tb_web_modules
  node web/tests/browser_test.mjs --server build/server/tinderbrisk-server --web-root build-web/web \
    --peer build/Prototype/tinderbrisk-online-peer --chromium /usr/lib/chromium/chromium --shots build-web/browser-shots
  # The page in Chromium, Firefox ESR and WebKitGTK (on an Xvfb display of its own), and as an
  # installed, offline app.
  node web/tests/engines_test.mjs --server build/server/tinderbrisk-server --web-root build-web/web \
    --peer build/Prototype/tinderbrisk-online-peer --chromium /usr/lib/chromium/chromium \
    --firefox /usr/lib/firefox-esr/firefox-esr --minibrowser "$(tb_minibrowser)"
}

# WebKitGTK's MiniBrowser, under the library folder of the machine's architecture.
tb_minibrowser() {
  local found
  found="$(ls -d /usr/lib/*/webkit2gtk-4.1/MiniBrowser 2>/dev/null | head -n 1)"
  echo "${found:-/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser}"
}
