#!/usr/bin/env bash
# The C++ sources as Debian's clang-format writes them with the project's .clang-format: prints each file
# that differs and exits 1. `scripts/check-format.sh --fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format > /dev/null; then
  echo "check-format: clang-format is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.cpp' '*.cc')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
differ=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" > /dev/null 2>&1; then differ+=("$f"); fi
done
if [ "${#differ[@]}" -gt 0 ]; then
  printf 'check-format: differs from .clang-format: %s\n' "${differ[@]}" >&2
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format writes them"
