#!/usr/bin/env bash
# Every project header is included by its path from the top folder ("server/Room.h",
# "sim/Runtime/World.h"), so an include says which layer it comes from, and each layer reaches only the
# layers below it. Prints each offending line and exits 1; run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."

# What a folder's sources may include, by path prefix; the most specific folder listed first wins.
allowed_for() {
  case "$1" in
    sim/Runtime/Net/*) echo "sim/Runtime/" ;;
    sim/Runtime/*) echo "sim/Runtime/ !sim/Runtime/Net/" ;;
    sim/*) echo "sim/" ;;
    Prototype/Platform/*) echo "Prototype/Platform/" ;;
    Prototype/Gui/*) echo "Prototype/Gui/ Prototype/Platform/" ;;
    Prototype/Net/*) echo "Prototype/Net/" ;;
    Prototype/tests/*) echo "Prototype/ sim/ server/testsupport/ generated/" ;;
    Prototype/*) echo "Prototype/ sim/ generated/" ;;
    server/*) echo "server/ sim/ cli/ generated/" ;;
    tools/*) echo "tools/ sim/ server/testsupport/ cli/ generated/" ;;
    bench/*) echo "bench/ Prototype/ tools/ sim/" ;;
    packaging/*) echo "Prototype/" ;;
    # The command-line option tables every program shares: standard library only, below every layer
    # that has a program (the server may not reach into tools/, nor the tools into server/).
    cli/*) echo "" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  rules="$(allowed_for "$file")"
  while IFS=: read -r line text; do
    path="${text#*\"}"
    path="${path%%\"*}"
    if [[ "$path" != generated/* && ! -f "$path" ]]; then
      echo "$file:$line: \"$path\" is not a path from the top folder" >&2
      status=1
      continue
    fi
    ok=0
    for rule in $rules; do
      if [[ "$rule" == !* ]]; then
        [[ "$path" == "${rule#!}"* ]] && { ok=0; break; }
      elif [[ "$path" == "$rule"* ]]; then
        ok=1
      fi
    done
    if [ "$ok" != 1 ]; then
      echo "$file:$line: \"$path\" is outside what this folder may use ($rules)" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  # The game sits on top of the client: the parts it owns (the match view, the online session, the
  # replay viewer, the fits) never reach back up to it; only its own files and the programs include it.
  if [[ "$file" == Prototype/* && "$file" != Prototype/PrototypeGame* && "$file" != Prototype/main.cpp \
        && "$file" != Prototype/WebMain.cpp && "$file" != Prototype/tests/* ]] \
     && grep -q '^#include "Prototype/PrototypeGame.h"' "$file"; then
    echo "$file: includes the game, which sits above it" >&2
    status=1
  fi
  # SDL stays behind the platform seam.
  if [[ "$file" == Prototype/* && "$file" != Prototype/Platform/* && "$file" != Prototype/tests/Sdl* \
        && "$file" != Prototype/tests/online_shot_sdl_test.cpp ]] && grep -qE '^#include <SDL' "$file"; then
    echo "$file: includes SDL outside Prototype/Platform" >&2
    status=1
  fi
done < <(git ls-files '*.h' '*.hpp' '*.cpp' '*.cc' '*.inc')
[ "$status" = 0 ] && echo "includes: every project include names its folder and its layer allows it"
exit "$status"
