#!/usr/bin/env bash
# Compares what two builds send and write, byte for byte: the current tree and a commit (by default the
# parent of HEAD). Run it by hand before a change to the rules, the wire or the server; see --help.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
usage: tools/compare-builds.sh [options] [COMMIT]

Builds COMMIT (default HEAD^) in Release beside the tree, from `git archive` into a temporary folder,
and compares it with the current tree's build:
  1. server matches: tinderbrisk-compare-driver (this tree's) plays the same scripted matches against a
     tinderbrisk-server of each build, on loopback, and compares every message each client received
     (room codes, seat tokens, replay ids and a rejoiner's time left normalised);
  2. runner matches: `tinderbrisk-sim match --json --record FILE` of each build, bots 1 to 7, kits 0 to 2,
     a fifth of them with --max-ticks, output and record compared byte for byte.
Exit 0 when all agree, 1 on any difference (the match and the first differing message or bytes are
printed) or when a side produced nothing, 2 on bad options or a failed build, 3 when the machine was too
slow for the server matches to stay off the plan clock (try fewer jobs).

options:
  --base-build DIR     the build of COMMIT: used as it is when it holds server/tinderbrisk-server and
                       tools/tinderbrisk-sim and was made by this script from COMMIT, or says nothing
                       of its commit; else COMMIT is built there (sources in DIR/source) and kept
  --tree-build DIR     the current tree's build (default: build); configured when it has no cache,
                       and the three programs it needs are brought up to date
  --no-build           use the tree's build as it is
  --server-matches N   scripted server matches (default 280)
  --runner-matches N   runner matches (default 12000)
  --plan-scale F       the servers' plan times, scaled (default 0.3)
  -j N                 matches at once (default: the number of cores; server matches twice that,
                       since they mostly wait)
  --build-jobs N       compile jobs for a build (default 3)
  --self-test          a few seconds: the tree's build against itself must agree, and against
                       stand-ins that play other seeds must be caught; needs no COMMIT
  -h, --help           this text
EOF
}

commit="HEAD^"
base_build=""
tree_build="$root/build"
no_build=0
server_matches=280
runner_matches=12000
plan_scale=0.3
jobs="$(nproc)"
build_jobs=3
self_test=0
while [ $# -gt 0 ]; do
  case "$1" in
    --base-build) base_build="$2"; shift 2 ;;
    --tree-build) tree_build="$2"; shift 2 ;;
    --no-build) no_build=1; shift ;;
    --server-matches) server_matches="$2"; shift 2 ;;
    --runner-matches) runner_matches="$2"; shift 2 ;;
    --plan-scale) plan_scale="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    --build-jobs) build_jobs="$2"; shift 2 ;;
    --self-test) self_test=1; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "compare: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) commit="$1"; shift ;;
  esac
done
for n in "$server_matches" "$runner_matches" "$jobs" "$build_jobs"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "compare: '$n' is not a number" >&2; exit 2; }
done
[ "$jobs" -ge 1 ] || jobs=1

work="$(mktemp -d "${TMPDIR:-/tmp}/tinderbrisk-compare-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# ---- builds ----

configure_release() { # SRC DIR
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DTB_CLIENT=OFF \
    -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF -DTB_LOADTEST=OFF > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; echo "compare: configuring $1 failed" >&2; exit 2; }
}

build_targets() { # DIR TARGETS...
  local dir="$1"; shift
  local t
  for t in "$@"; do
    cmake --build "$dir" -j "$build_jobs" --target "$t" > "$work/build.log" 2>&1 ||
      { tail -40 "$work/build.log" >&2; echo "compare: building $t in $dir failed" >&2; exit 2; }
  done
}

has_programs() { [ -x "$1/server/tinderbrisk-server" ] && [ -x "$1/tools/tinderbrisk-sim" ]; }

prepare_tree() {
  if [ "$no_build" = 0 ]; then
    [ -f "$tree_build/CMakeCache.txt" ] || configure_release "$root" "$tree_build"
    build_targets "$tree_build" tinderbrisk-server tinderbrisk-sim tinderbrisk-compare-driver
  fi
  tree_build="$(cd "$tree_build" && pwd)"
  has_programs "$tree_build" && [ -x "$tree_build/tools/tinderbrisk-compare-driver" ] ||
    { echo "compare: $tree_build lacks the server, the runner or the driver" >&2; exit 2; }
}

prepare_base() {
  local want
  want="$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}")" || want=""
  if [ -n "$base_build" ] && has_programs "$base_build"; then
    local stamp="$base_build/compare-commit"
    if [ ! -f "$stamp" ]; then
      base_build="$(cd "$base_build" && pwd)"
      echo "compare: base build $base_build as it is (it does not say which commit it is)"
      return
    fi
    if [ "$(cat "$stamp")" = "$want" ]; then
      base_build="$(cd "$base_build" && pwd)"
      echo "compare: base build $base_build of $(cut -c1-12 "$stamp") as it is"
      return
    fi
    echo "compare: $base_build holds $(cut -c1-12 "$stamp"), not $commit: building it again"
  fi
  [ -n "$want" ] || { echo "compare: '$commit' names no commit" >&2; exit 2; }
  [ -n "$base_build" ] || base_build="$work/base-build"
  mkdir -p "$base_build"
  base_build="$(cd "$base_build" && pwd)"
  # The sources go inside the build folder, always at the same place, so that the build can be made
  # again there from another commit; they take the time of extraction (tar -m), not their commit's, which
  # can be older than the objects of the commit built there before.
  local src="$base_build/source"
  rm -rf "$src" "$base_build/compare-commit"
  mkdir -p "$src"
  git -C "$root" archive "$want" | tar -x -m -C "$src"
  echo "compare: building $(git -C "$root" rev-parse --short "$want") in $base_build"
  configure_release "$src" "$base_build"
  build_targets "$base_build" tinderbrisk-server tinderbrisk-sim
  echo "$want" > "$base_build/compare-commit"
}

# ---- runner matches ----

# The options of runner match i: seeds small and large, bots 1..7, kits 0..2, every fifth with a tick limit.
runner_args() {
  local i="$1"
  local seed=$((i * 2654435761 % 4294967296 + 1))
  [ $((i % 10)) = 9 ] && seed="1844674407370955$((1000 + i % 600))"
  local args="--seed $seed --bots $((1 + i % 7)) --kit $(((i / 7) % 3))"
  [ $((i % 5)) = 4 ] && args+=" --max-ticks $((1 + (i * 37) % 300))"
  echo "$args"
}

# Runner matches FROM..TO-1 with both programs; prints "ok N" for the count that agreed, and a report
# for each that did not.
runner_chunk() {
  local a="$1" b="$2" from="$3" to="$4" dir
  dir="$(mktemp -d "$work/runner-XXXXXX")"
  local i ok=0
  for ((i = from; i < to; i++)); do
    local args ea=0 eb=0
    rm -f "$dir"/*
    args="$(runner_args "$i")"
    # shellcheck disable=SC2086
    "$a" match $args --json --record "$dir/a.rec" > "$dir/a.json" 2> "$dir/a.err" || ea=$?
    # shellcheck disable=SC2086
    "$b" match $args --json --record "$dir/b.rec" > "$dir/b.json" 2> "$dir/b.err" || eb=$?
    local why=""
    if [ ! -s "$dir/a.json" ] || [ ! -s "$dir/b.json" ] || [ ! -s "$dir/a.rec" ] || [ ! -s "$dir/b.rec" ]; then
      why="a side wrote no output or no record (exit $ea / $eb)"
    elif [ "$ea" != "$eb" ]; then
      why="exit $ea against $eb"
    elif ! cmp -s "$dir/a.json" "$dir/b.json"; then
      why="--json output $(cmp "$dir/a.json" "$dir/b.json" 2>&1 | sed -n "1s/.* differ: /differs at /p")"$'\n'"$(first_lines "$dir/a.json" "$dir/b.json")"
    elif ! cmp -s "$dir/a.rec" "$dir/b.rec"; then
      why="record $(cmp "$dir/a.rec" "$dir/b.rec" 2>&1 | sed -n "1s/.* differ: /differs at /p")"$'\n'"$(first_lines "$dir/a.rec" "$dir/b.rec")"
    fi
    if [ -n "$why" ]; then
      echo "compare: runner match $i (tinderbrisk-sim match $args) differs: $why"
    else
      ok=$((ok + 1))
    fi
  done
  rm -rf "$dir"
  echo "ok $ok"
}

# The bytes around the first place where two files differ (a --json output is a single long line).
first_lines() {
  local n from
  n="$(cmp "$1" "$2" 2>/dev/null | sed -n 's/.* byte \([0-9]*\),.*/\1/p')"
  [ -n "$n" ] || n=1
  from=$((n > 120 ? n - 120 : 1))
  echo "  A: $(tail -c +"$from" "$1" | head -c 360 | tr '\n' '|')"
  echo "  B: $(tail -c +"$from" "$2" | head -c 360 | tr '\n' '|')"
}

compare_runners() { # A B COUNT -> sets runner_ok, prints differences
  local a="$1" b="$2" count="$3" chunk=100 starts=()
  local s
  for ((s = 0; s < count; s += chunk)); do starts+=("$s"); done
  export -f runner_chunk runner_args first_lines
  export work
  local out="$work/runner.out"
  printf '%s\n' "${starts[@]}" |
    xargs -P "$jobs" -I{} bash -c 'to=$(({} + '"$chunk"')); [ $to -gt '"$count"' ] && to='"$count"';
                                   runner_chunk "$0" "$1" {} $to' "$a" "$b" > "$out"
  grep -v '^ok ' "$out" | head -60 || true
  runner_ok="$(awk '/^ok /{n += $2} END {print n + 0}' "$out")"
}

# ---- server matches ----

compare_servers() { # A B MATCHES -> sets server_summary; returns the driver's status
  local status=0
  "$tree_build/tools/tinderbrisk-compare-driver" --server-a "$1" --server-b "$2" --matches "$3" \
    --plan-scale "$plan_scale" -j $((jobs * 2)) > "$work/server.out" || status=$?
  head -n -1 "$work/server.out" | head -80
  server_summary="$(tail -1 "$work/server.out" | sed "s/^compare: //")"
  return "$status"
}

seconds_since() { echo $(($(date +%s) - $1)); }

# ---- the self-test ----

self_test() {
  prepare_tree
  local server="$tree_build/server/tinderbrisk-server" sim="$tree_build/tools/tinderbrisk-sim"
  # Stand-ins for a build that differs: the same server on another seed (every message of a match
  # differs) and at other plan times (only the states' plan times do), the same runner on other seeds.
  printf '#!/bin/sh\nexec "%s" "$@" --match-seed 4242\n' "$server" > "$work/other-server"
  printf '#!/bin/sh\nexec "%s" "$@" --plan-scale 0.29\n' "$server" > "$work/other-clock"
  cat > "$work/other-sim" <<EOF
#!/usr/bin/env bash
args=("\$@")
for i in "\${!args[@]}"; do [ "\${args[\$i]}" = --seed ] && args[\$((i + 1))]=\$((args[i + 1] + 1)); done
exec "$sim" "\${args[@]}"
EOF
  chmod +x "$work/other-server" "$work/other-clock" "$work/other-sim"
  local failed=0 status
  compare_servers "$server" "$server" 6 > /dev/null && status=0 || status=$?
  [ "$status" = 0 ] || { echo "self-test: a build against itself differs: $server_summary"; failed=1; }
  compare_servers "$server" "$work/other-server" 3 > /dev/null && status=0 || status=$?
  [ "$status" = 1 ] || { echo "self-test: another seed went unnoticed (exit $status)"; failed=1; }
  grep -q '^  differs: seat 0, ' "$work/server.out" ||
    { echo "self-test: the difference was not shown"; failed=1; }
  compare_servers "$server" "$work/other-clock" 2 > /dev/null && status=0 || status=$?
  [ "$status" = 1 ] && grep -q '^  differs: seat 0, message 2, ' "$work/server.out" ||
    { echo "self-test: other plan times went unnoticed (exit $status)"; failed=1; }
  compare_runners "$sim" "$sim" 60 > /dev/null
  [ "$runner_ok" = 60 ] || { echo "self-test: runner matches of a build against itself differ"; failed=1; }
  compare_runners "$sim" "$work/other-sim" 20 > "$work/runner-diff.out"
  [ "$runner_ok" = 0 ] && grep -q '^compare: runner match 0 .* differs: ' "$work/runner-diff.out" ||
    { echo "self-test: runner matches of other seeds went unnoticed ($runner_ok agreed)"; failed=1; }
  [ "$failed" = 0 ] && echo "self-test: a build agrees with itself; other seeds and plan times are caught"
  return "$failed"
}

# ---- main ----

if [ "$self_test" = 1 ]; then
  self_test
  exit $?
fi

prepare_tree
prepare_base
echo "compare: $base_build (A) against $tree_build (B)"
status=0
started=$(date +%s)
compare_servers "$base_build/server/tinderbrisk-server" "$tree_build/server/tinderbrisk-server" "$server_matches" ||
  status=$?
server_seconds=$(seconds_since "$started")
echo "compare: server: $server_summary"
started=$(date +%s)
compare_runners "$base_build/tools/tinderbrisk-sim" "$tree_build/tools/tinderbrisk-sim" "$runner_matches"
runner_seconds=$(seconds_since "$started")
echo "compare: runner: $runner_ok of $runner_matches matches identical (${runner_seconds} s at -j $jobs)"
[ "$runner_ok" = "$runner_matches" ] || status=1
if [ "$status" = 0 ]; then
  messages="$(sed -n 's/.* server matches, \([0-9]*\) messages.*/\1/p' <<< "$server_summary")"
  echo "compare: $server_matches server matches, $messages messages, and $runner_matches runner matches identical" \
    "(${server_seconds} s + ${runner_seconds} s)"
fi
exit "$status"
