#!/usr/bin/env bash
# Builds both Debian packages (scripts/package.sh) and checks them as an operator and a player would
# meet them: their metadata and contents, lintian, the desktop entry, the service's unit (systemd's own
# checks, offline: these machines run no systemd), and the installed programs run from a temporary
# root (dpkg -x): the server as its unit starts it, with the installed configuration, on a free loopback
# port, until SIGTERM; the game headless, finding its fonts. Exit status 0 when every check passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
scripts/package.sh
# The checkers, installed by name; systemd only for systemd-analyze.
tb_install_packages lintian systemd desktop-file-utils man-db curl strace

build="${TB_BUILD_DIR:-build}"
version="$(sed -n 's/^project(Tinderbrisk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
game_deb="$(ls "$build"/packages/tinderbrisk_*.deb)"
server_deb="$(ls "$build"/packages/tinderbrisk-server_*.deb)"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
# check NAME COMMAND...: runs the command, counts it, and shows its output when it fails.
check() {
  local name="$1"
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name"
    sed 's/^/        /' "$work/out"
  fi
}
field() { dpkg-deb -f "$1" "$2"; }
# fields DEB NAME=VALUE...: the control fields have these values.
fields() {
  local deb="$1" pair
  shift
  for pair in "$@"; do
    [ "$(field "$deb" "${pair%%=*}")" = "${pair#*=}" ] || { echo "${pair%%=*}: $(field "$deb" "${pair%%=*}")"; return 1; }
  done
}
contains() { grep -qF -- "$2" <<<"$1" || { echo "not in: $1"; return 1; }; }
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print substr($6, 3)}' | sort; }
# lists DEB PATH...: the package holds these files.
lists() {
  local deb="$1" listing path
  shift
  listing="$(files_of "$deb")"
  for path in "$@"; do
    grep -qxF -- "$path" <<<"$listing" || { echo "missing: $path"; return 1; }
  done
}
shared_files() { comm -12 <(files_of "$game_deb") <(files_of "$server_deb"); }
no_shared_files() { [ -z "$(shared_files)" ] || { shared_files; return 1; }; }
owned_by_root() {
  local deb
  for deb in "$@"; do
    if dpkg-deb -c "$deb" | awk '{print $2}' | grep -vx 'root/root'; then return 1; fi
  done
}

echo "== metadata"
dpkg-deb -I "$game_deb"
dpkg-deb -I "$server_deb"
check "game: name, version, section" \
  fields "$game_deb" Package=tinderbrisk "Version=$version-1" Section=games Architecture=amd64 Source=tinderbrisk
check "server: name, version, section" \
  fields "$server_deb" Package=tinderbrisk-server "Version=$version-1" Section=net Architecture=amd64 Source=tinderbrisk
game_depends="$(field "$game_deb" Depends)"
server_depends="$(field "$server_deb" Depends)"
# From the binaries (dpkg-shlibdeps), plus the fonts the game opens at run time.
for dep in libc6 libstdc++6 libsdl2-2.0-0 libsdl2-ttf-2.0-0 libsdl2-image-2.0-0 libssl3 fonts-dejavu-core; do
  check "game depends on $dep" contains "$game_depends" "$dep"
done
for dep in libc6 libstdc++6 libssl3 zlib1g libicu72 libsqlite3-0; do
  check "server depends on $dep" contains "$server_depends" "$dep"
done
check "server: the configuration is a conffile" bash -c "[ \"\$(dpkg-deb --ctrl-tarfile '$server_deb' | tar -xO ./conffiles)\" = /etc/tinderbrisk/server.conf ]"

echo "== contents"
files_of "$game_deb"
files_of "$server_deb" | grep -v '^usr/share/tinderbrisk/web/' || true
echo "usr/share/tinderbrisk/web/: $(files_of "$server_deb" | grep -c '^usr/share/tinderbrisk/web/') files"
check "game: programs, desktop entry, icons, manual pages, copyright" \
  lists "$game_deb" usr/games/tinderbrisk usr/games/tinderbrisk-sim usr/share/applications/tinderbrisk.desktop \
  usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/tinderbrisk.png \
  usr/share/man/man6/tinderbrisk.6.gz usr/share/man/man6/tinderbrisk-sim.6.gz \
  usr/share/doc/tinderbrisk/copyright usr/share/doc/tinderbrisk/changelog.Debian.gz
check "server: programs, page, unit, configuration, manual pages, copyright" \
  lists "$server_deb" usr/bin/tinderbrisk-server usr/bin/tinderbrisk-loadtest \
  usr/share/tinderbrisk/web/index.html usr/share/tinderbrisk/web/tinderbrisk.wasm \
  usr/share/tinderbrisk/prometheus/tinderbrisk-alerts.yml \
  usr/lib/systemd/system/tinderbrisk-server.service etc/tinderbrisk/server.conf \
  usr/share/man/man8/tinderbrisk-server.8.gz usr/share/man/man1/tinderbrisk-loadtest.1.gz \
  usr/share/doc/tinderbrisk-server/copyright usr/share/doc/tinderbrisk-server/changelog.Debian.gz
check "the packages share no file" no_shared_files
check "every file is root's" owned_by_root "$game_deb" "$server_deb"

echo "== lintian"
# Errors fail; the warnings that remain are printed (README.md, "Packages", says why each stays).
check "lintian: no errors" lintian --fail-on error --tag-display-limit 0 "$game_deb" "$server_deb"
cat "$work/out"

root="$work/root"
mkdir -p "$root"
dpkg -x "$game_deb" "$root"
dpkg -x "$server_deb" "$root"
unit="$root/usr/lib/systemd/system/tinderbrisk-server.service"

echo "== desktop entry and unit"
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/tinderbrisk.desktop"
desktop_names_installed_files() {
  local entry="$root/usr/share/applications/tinderbrisk.desktop" exec icon
  exec="$(sed -n 's/^Exec=//p' "$entry")"
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  [ -x "$root$exec" ] || { echo "Exec=$exec is not an installed program"; return 1; }
  [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || { echo "Icon=$icon is not an installed icon"; return 1; }
}
check "the menu entry starts the installed game with the installed icon" desktop_names_installed_files
check "icons are PNGs of their size" bash -c "for s in 16 32 48 64 128 256; do
    file=\"$root/usr/share/icons/hicolor/\${s}x\${s}/apps/tinderbrisk.png\"
    [ \"\$(head -c 8 \"\$file\" | od -An -tx1 | tr -d ' ')\" = 89504e470d0a1a0a ] || exit 1
    [ \"\$(od -An -N8 -j16 -tx1 \"\$file\" | tr -d ' ')\" = \"\$(printf '%08x%08x' \$s \$s)\" ] || exit 1
  done"
check "manual pages format cleanly" bash -c "for p in '$root'/usr/share/man/man*/*.gz; do
    out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l \"\$p\" 2>&1 >/dev/null); [ -z \"\$out\" ] || { echo \"\$p: \$out\"; exit 1; }
  done"
# verify resolves the unit's program and its manual page inside the installed root, which gets the
# system's targets the unit is ordered against; an unknown setting is only a message there, so any
# message fails the check too.
verify_unit() {
  local units="$root/usr/lib/systemd/system" target out
  for target in /lib/systemd/system/*.target; do
    [ -e "$units/${target##*/}" ] || cp "$target" "$units/"
  done
  out="$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" \
    /usr/lib/systemd/system/tinderbrisk-server.service 2>&1)" || { echo "$out"; return 1; }
  [ -z "$out" ] || { echo "$out"; return 1; }
}
check "systemd-analyze verify" verify_unit
check "systemd-analyze security: exposure at most 2.0" \
  systemd-analyze security --offline=yes --threshold=20 --root="$root" tinderbrisk-server.service
systemd-analyze security --offline=yes --root="$root" tinderbrisk-server.service 2>&1 | tail -1

echo "== the installed programs"
for program in games/tinderbrisk games/tinderbrisk-sim bin/tinderbrisk-server bin/tinderbrisk-loadtest; do
  check "${program#*/} --version" \
    bash -c "'$root/usr/$program' --version | grep -Eqx '${program#*/} $version( \([0-9a-z.+-]+\))?'"
done
# The game without a display: it must find the system's fonts to draw its screens.
check "the installed game draws its screens" \
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy HOME="$work/home" \
  timeout 120 "$root/usr/games/tinderbrisk" -shot "$work/shot.png"
check "three pictures" test -s "$work/shot.png" -a -s "$work/shot-setup.png" -a -s "$work/shot-fight.png"

# The server as the unit starts it: its ExecStart with the state folder and the options of the
# installed configuration, then the loopback port 0 so that it cannot collide with anything. It runs
# under strace, so that the system calls it makes can be held against the unit's filter, and as a user
# other than root, as the service does (SQLite, for one, changes the owner of its files only as root).
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
options="$(set -a; source "$root/etc/tinderbrisk/server.conf"; printf '%s' "$TINDERBRISK_SERVER_OPTIONS")"
state="$work/state"
service_uid=65534
mkdir -p "$state" "$work/run"
chmod 755 "$work"
chown "$service_uid:$service_uid" "$state" "$work/run"
command_line="${exec_start//\$\{STATE_DIRECTORY\}/$state}"
command_line="${command_line//\$TINDERBRISK_SERVER_OPTIONS/$options}"
echo "unit starts: $exec_start"
echo "with options: $options"
read -r -a argv <<<"$command_line"
[ "${argv[0]}" = /usr/bin/tinderbrisk-server ] || { echo "unexpected program ${argv[0]}" >&2; exit 1; }
argv[0]="$root/usr/bin/tinderbrisk-server"
strace -f -qq -o "$work/strace" setpriv --reuid="$service_uid" --regid="$service_uid" --clear-groups \
  "${argv[@]}" --listen 127.0.0.1:0 --port-file "$work/run/port" 2>"$work/server.log" &
tracer_pid=$!
for _ in $(seq 200); do
  [ -s "$work/run/port" ] && break
  kill -0 "$tracer_pid" 2>/dev/null || break
  sleep 0.1
done
server_pid="$(ps -o pid= --ppid "$tracer_pid" | tr -d ' ' || true)"
check "the installed server starts" test -s "$work/run/port" -a -n "$server_pid"
port="$(sed -n 1p "$work/run/port" 2>/dev/null || true)"
admin="$(sed -n 2p "$work/run/port" 2>/dev/null || true)"
check "it finds the installed page by itself" grep -qF "serving the browser game from $root/usr/share/tinderbrisk/web:" "$work/server.log"
check "/healthz on the game port" bash -c "[ \"\$(curl -sS --max-time 5 http://127.0.0.1:$port/healthz)\" = ok ]"
check "/healthz on the admin port" bash -c "[ \"\$(curl -sS --max-time 5 http://127.0.0.1:$admin/healthz)\" = ok ]"
check "GET / is the installed index.html" \
  bash -c "curl -sS --max-time 5 http://127.0.0.1:$port/ | cmp - '$root/usr/share/tinderbrisk/web/index.html'"
check "the game's code goes out as wasm" \
  bash -c "curl -sS --max-time 5 -o /dev/null -w '%{content_type}' http://127.0.0.1:$port/tinderbrisk.wasm | grep -qx application/wasm"
# One room of two players and two bots from the installed load tool, for a few seconds of play.
"$root/usr/bin/tinderbrisk-loadtest" --connect "127.0.0.1:$port" --rooms 1 --players 2 --bots 2 --warmup 0.5 \
  --duration 2 --ramp-timeout 30 >"$work/loadtest.log" 2>&1 || true
check "a match is played on it" grep -q "match started" "$work/server.log"
check "the rooms database is in the state folder" test -s "$state/rooms.db"
status=1
if [ -n "$server_pid" ]; then
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 150); do
    kill -0 "$tracer_pid" 2>/dev/null || break
    sleep 0.1
  done
  status=0
  wait "$tracer_pid" || status=$?
fi
server_pid=""
check "SIGTERM stops it cleanly (status 0)" test "$status" -eq 0
check "and removes its port file" test -n "$port" -a ! -e "$work/run/port"
echo "server log:"
sed 's/^/  /' "$work/server.log"

# Every system call it made passes the unit's SystemCallFilter= lines: inside the sets it allows, outside
# those it takes away (~); systemd would refuse any other with EPERM.
syscall_set() {
  local name
  for name in "$@"; do
    case "$name" in
      @*) systemd-analyze syscall-filter "$name" | awk 'NR > 1 && NF && $1 !~ /^#/ {print $1}' |
            while read -r member; do syscall_set "$member"; done ;;
      *) echo "$name" ;;
    esac
  done
}
filter_allows_calls() {
  local allowed denied calls refused
  allowed="$(syscall_set $(sed -n 's/^SystemCallFilter=\([^~]\)/\1/p' "$unit") | sort -u)"
  denied="$(syscall_set $(sed -n 's/^SystemCallFilter=~//p' "$unit") | sort -u)"
  # From the server's own start on: what setpriv did before it is not the service's.
  calls="$(awk -v exe="execve(\"$root/usr/bin/tinderbrisk-server\"" 'index($0, exe) { on = 1 }
    on && $2 ~ /^[a-z_0-9]+\(/ { sub(/\(.*/, "", $2); print $2 }' "$work/strace" | sort -u)"
  [ "$(wc -l <<<"$calls")" -gt 30 ] || { echo "too few calls traced: $calls"; return 1; }
  refused="$( (comm -23 <(echo "$calls") <(echo "$allowed"); comm -12 <(echo "$calls") <(echo "$denied")) | sort -u)"
  [ -z "$refused" ] || { echo "calls the unit's filter refuses: $refused"; return 1; }
  echo "$(wc -l <<<"$calls") distinct calls, all allowed"
}
check "the unit's system-call filter allows every call the server made" filter_allows_calls
cat "$work/out"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
