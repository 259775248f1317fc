#!/usr/bin/env bash
# No source file over 900 lines and no function over 100 lines in server/, tools/, sim/, Prototype/ and
# web/ (tests left out): a long file or function is where the next change gets lost. A function runs from
# the line of its opening brace to the line of its closing one, both counted; only definitions at
# namespace or class scope count as functions, so a lambda counts toward the function around it.
#
#   scripts/check-lengths.sh [--list | --all] [FILE...]
#
# Exits 1 when anything is over, printing how much is; --list names every offender (file:line, what,
# how long), --all every function found as well. With FILEs, only those are checked. Functions are
# found in the C++ sources by matching braces, with strings, character literals, raw strings, comments
# and preprocessor lines skipped; the other sources (the page, its scripts) have their lines counted.
set -euo pipefail
cd "$(dirname "$0")/.."

MaxFileLines=900
MaxFunctionLines=100

list=0
all=0
files=()
for arg in "$@"; do
  case "$arg" in
    --list) list=1 ;;
    --all) list=1 all=1 ;;
    -h | --help)
      sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "check-lengths: unknown option $arg (try --help)" >&2
      exit 2
      ;;
    *) files+=("$arg") ;;
  esac
done
if [ "${#files[@]}" = 0 ]; then
  while IFS= read -r f; do files+=("$f"); done < <(
    git ls-files 'server/*' 'tools/*' 'sim/*' 'Prototype/*' 'web/*' |
      grep -E '\.(cpp|cc|h|hpp|inc|js|mjs|html)$' | grep -vE '(^|/)tests/' || true
  )
fi

offenders="$(mktemp)"
trap 'rm -f "$offenders"' EXIT

cpp=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  lines="$(wc -l <"$f")"
  [ "$lines" -gt "$MaxFileLines" ] && echo "file $f: $lines lines (at most $MaxFileLines)" >>"$offenders"
  case "$f" in *.cpp | *.cc | *.h | *.hpp | *.inc) cpp+=("$f") ;; esac
done

if [ "${#cpp[@]}" -gt 0 ]; then
  awk -v max="$MaxFunctionLines" -v all="$all" -v q="'" '
    function reset_text() { text = "" }
    # The kind of block a "{" at namespace or class scope opens, from the text since the last ; { or }.
    function classify(t,    s, n, i, c, depth, pend, rest) {
      s = t
      gsub(/\[\[[^]]*\]\]/, " ", s)
      sub(/^[ \t]+/, "", s)
      sub(/^(public|private|protected)[ \t]*:[ \t]*/, "", s)
      # A template head: drop the balanced <...>.
      if (s ~ /^template[ \t]*</) {
        n = length(s); depth = 0
        for (i = index(s, "<"); i <= n; i++) {
          c = substr(s, i, 1)
          if (c == "<") depth++
          else if (c == ">" && --depth == 0) break
        }
        s = substr(s, i + 1)
        sub(/^[ \t]+/, "", s)
      }
      if (s ~ /^(inline[ \t]+)?namespace([^A-Za-z0-9_]|$)/ || s ~ /^extern[ \t]*""/) return "scope"
      if (s ~ /^(typedef[ \t]+)?(class|struct|union)([^A-Za-z0-9_]|$)/ && index(s, "(") == 0) return "scope"
      if (s ~ /^(typedef[ \t]+)?enum([^A-Za-z0-9_]|$)/) return "other"
      # The parameter list: the first "(" and its match; an "=" before it is an initializer.
      n = length(s); depth = 0; pend = 0
      for (i = 1; i <= n; i++) {
        c = substr(s, i, 1)
        if (c == "(") depth++
        else if (c == ")" && --depth == 0) { pend = i; break }
        else if (c == "=" && depth == 0 && substr(s, 1, i) !~ /operator[ \t]*[^A-Za-z0-9_ \t]*$/ \
                 && substr(s, i + 1, 1) != "=" && substr(s, i - 1, 1) !~ /[=!<>]/) return "other"
      }
      if (!pend) return "other"
      rest = substr(s, pend + 1)
      gsub(/::/, "", rest)
      # A member initializer in braces (": _a(a), _b{b} {"): the body is the brace after it.
      if (index(rest, ":") && s ~ /[A-Za-z0-9_>][ \t]*$/ && rest !~ /->/) return "init"
      return "function"
    }
    function name_of(t,    s, n, parts) {
      s = t
      sub(/\(.*/, "", s)
      sub(/[ \t]+$/, "", s)
      n = split(s, parts, /[ \t]+/)
      if (!n) return "?"
      sub(/^[*&]+/, "", parts[n])
      return parts[n]
    }
    function open_brace(    kind) {
      if (sp == 0 || kinds[sp] == "scope") {
        kind = classify(text)
        if (kind == "function") { starts[sp + 1] = FNR; names[sp + 1] = name_of(text) }
      } else {
        kind = "inner"
      }
      kinds[++sp] = kind
      if (kind != "init") reset_text()
    }
    function close_brace(    kind) {
      if (sp == 0) return
      kind = kinds[sp]
      if (kind == "function" && FNR - starts[sp] + 1 > max)
        printf "function %s:%d: %s is %d lines (at most %d)\n", FILENAME, starts[sp], names[sp], \
               FNR - starts[sp] + 1, max
      else if (kind == "function" && all)
        printf "within %s:%d: %s is %d lines\n", FILENAME, starts[sp], names[sp], FNR - starts[sp] + 1
      sp--
      if (kind == "init") text = text "{}"
      else if (sp == 0 || kinds[sp] == "scope") reset_text()
    }
    FNR == 1 { sp = 0; state = ""; reset_text() }
    {
      line = $0
      # Preprocessor lines (and their continuations) hold no function braces.
      if (state == "" && (cont || line ~ /^[ \t]*#/)) { cont = (line ~ /\\$/); next }
      n = length(line); prev = ""; tokdigit = 0
      for (i = 1; i <= n; i++) {
        c = substr(line, i, 1)
        if (state == "block") {
          if (c == "*" && substr(line, i + 1, 1) == "/") { state = ""; i++ }
          continue
        }
        if (state == "raw") {
          if (c == ")" && substr(line, i + 1, length(rawend)) == rawend) { state = ""; i += length(rawend) }
          continue
        }
        if (state == "str" || state == "chr") {
          if (c == "\\") { i++; continue }
          if ((state == "str" && c == "\"") || (state == "chr" && c == q)) { state = ""; text = text "\"\"" }
          continue
        }
        if (c == "/" && substr(line, i + 1, 1) == "/") break
        if (c == "/" && substr(line, i + 1, 1) == "*") { state = "block"; i++; continue }
        if (c == "\"") {
          if (prev == "R" && substr(line, 1, i - 1) ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/) {
            j = index(substr(line, i + 1), "(")
            rawend = substr(line, i + 1, j - 1) "\""
            state = "raw"; i += j; text = text "\"\""
            continue
          }
          state = "str"; continue
        }
        if (c == q) {
          if (tokdigit) continue # a digit separator inside a number
          state = "chr"; continue
        }
        if (c ~ /[A-Za-z0-9_]/) { if (prev !~ /[A-Za-z0-9_.]/) tokdigit = (c ~ /[0-9]/) }
        else tokdigit = 0
        prev = c
        if (c == "{") { open_brace(); continue }
        if (c == "}") { close_brace(); continue }
        if (c == ";") { if (sp == 0 || kinds[sp] == "scope") reset_text(); continue }
        if (sp == 0 || kinds[sp] == "scope") text = text c
      }
      if (sp == 0 || kinds[sp] == "scope") text = text " "
    }
  ' "${cpp[@]}" >>"$offenders"
fi

files_over="$(grep -c '^file ' "$offenders" || true)"
functions_over="$(grep -c '^function ' "$offenders" || true)"
if [ "$list" = 1 ]; then
  sed 's/^file //; s/^function //; s/^within //' "$offenders"
fi
if [ "$files_over" = 0 ] && [ "$functions_over" = 0 ]; then
  echo "lengths: no file over $MaxFileLines lines and no function over $MaxFunctionLines lines"
  exit 0
fi
echo "lengths: $files_over file(s) over $MaxFileLines lines, $functions_over function(s) over" \
  "$MaxFunctionLines lines$([ "$list" = 1 ] || echo ' (--list names them)')" >&2
exit 1
