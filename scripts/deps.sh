# Sourced by ./test.sh, ./play.sh and scripts/package.sh: installs the Debian packages the build needs when
# they are missing.
TB_PACKAGES=(cmake g++ pkg-config libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core libsdl2-image-dev
  libboost1.81-dev libssl-dev libicu-dev nlohmann-json3-dev libgtest-dev libbenchmark-dev xvfb xauth zlib1g-dev
  emscripten libstb-dev fonttools chromium firefox-esr webkit2gtk-driver libhiredis-dev redis-server haproxy
  libsqlite3-dev clang-format prometheus libqrcodegencpp-dev zbar-tools)
# The browser test's driver comes from npm; a node that brings its own npm needs no package for it.
command -v npm >/dev/null 2>&1 || TB_PACKAGES+=(npm)

tb_install_deps() {
  tb_install_packages "${TB_PACKAGES[@]}"
}

# Installs the named Debian packages that are missing (as root, or through sudo).
tb_install_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
      sudo=(sudo)
    else
      echo "error: these Debian packages are missing and I cannot install them (not root, no sudo):" >&2
      echo "  ${missing[*]}" >&2
      echo "Install them with: sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
      return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q || return 1
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" || return 1
}

tb_jobs() {
  nproc 2>/dev/null || echo 2
}

# TB_WERROR=1 in the environment (CI sets it) makes every build these scripts configure fail on a compiler
# warning; without it they are configured without. tb_werror_arg is the cmake argument for it;
# tb_needs_configure DIR says whether DIR is not configured yet or was configured the other way.
tb_werror_arg() {
  if [ "${TB_WERROR:-0}" = 1 ]; then echo "-DTB_WERROR=ON"; else echo "-DTB_WERROR=OFF"; fi
}
tb_needs_configure() {
  local want=OFF
  [ "${TB_WERROR:-0}" = 1 ] && want=ON
  [ ! -f "$1/CMakeCache.txt" ] || ! grep -q "^TB_WERROR:BOOL=$want\$" "$1/CMakeCache.txt"
}
