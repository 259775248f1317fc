#!/usr/bin/env bash
# Builds the game in Release into build-release/ and starts it. Arguments go to tinderbrisk
# (for example: ./play.sh -server ws://127.0.0.1:8080/ws).
set -euo pipefail
cd "$(dirname "$0")"

# The game opens a window: say so plainly instead of failing inside SDL when there is no display.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
  echo "play.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the game window cannot open." >&2
  echo "Run it from a desktop session, or under a virtual display: xvfb-run ./play.sh" >&2
  exit 1
fi

source scripts/deps.sh
tb_install_deps

if [ ! -f build-release/CMakeCache.txt ]; then
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF
fi
cmake --build build-release -j "$(tb_jobs)" --target tinderbrisk
exec build-release/Prototype/tinderbrisk "$@"
