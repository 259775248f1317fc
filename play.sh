#!/usr/bin/env bash
# Builds the game and the game server in Release into build-release/ and starts the game together with a
# game server of its own on this machine (loopback, a free port), so that "PLAY ONLINE" works at once.
# Arguments go to tinderbrisk, except these:
#   ./play.sh                    the game and a local server, which stops when the game exits
#   ./play.sh --join-local       a second game on this machine, on the server the first ./play.sh started
#   ./play.sh --no-server        the game alone (online play then uses its default server)
#   ./play.sh -server ws://127.0.0.1:8080/ws   the game on that server; no local one is started
#   ./play.sh --web [PORT]       the browser game: builds it into build-web/, serves it on loopback and
#                                prints the address to open; runs until Ctrl-C (no display needed)
set -euo pipefail
cd "$(dirname "$0")"

server_mode=local
game_args=()
web=0
web_port=0
for a in "$@"; do
  case "$a" in
    --join-local) server_mode=join ;;
    --no-server) server_mode=none ;;
    --web) web=1 ;;
    *)
      if [ "$web" = 1 ] && [[ "$a" =~ ^[0-9]+$ ]] && [ "$a" -le 65535 ]; then web_port=$a
      else game_args+=("$a"); fi
      ;;
  esac
done

if [ "$web" = 1 ]; then
  if [ ${#game_args[@]} -gt 0 ] || [ "$server_mode" != local ]; then
    echo "play.sh: --web takes only a port (./play.sh --web or ./play.sh --web 7420)." >&2
    exit 2
  fi
  source scripts/deps.sh
  tb_install_deps
  source scripts/web.sh
  # The page (the game, its fonts, index.html) in build-web/web, and the server that serves it.
  tb_web_configure
  cmake --build build-web -j "$(tb_jobs)" --target tinderbrisk tb_web_page
  if [ ! -f build-release/CMakeCache.txt ]; then
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF
  fi
  cmake --build build-release -j "$(tb_jobs)" --target tinderbrisk-server
  port_file=build-release/web-server.port
  rm -f "$port_file"
  # Rooms in memory only, as for the local server above: nothing kept in the user's folder.
  # A stop is at once (no drain): the game that used it is gone.
  build-release/server/tinderbrisk-server --listen "127.0.0.1:$web_port" --web-root build-web/web \
    --port-file "$port_file" --log-level info --data none --drain-seconds 0 &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  port=
  for _ in $(seq 100); do
    port=$(head -n 1 "$port_file" 2>/dev/null || true)
    if [[ "$port" =~ ^[0-9]+$ ]]; then break; fi
    port=
    if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "play.sh: the game server did not start (is port $web_port taken?)." >&2
    exit 1
  fi
  echo
  echo "play.sh: the browser game is at  http://127.0.0.1:$port/"
  echo "play.sh: open it in two tabs (or windows) to play each other; Ctrl-C stops the server."
  echo "play.sh: it listens on loopback only; README.md says how to host friends on other machines."
  wait "$server_pid"
  exit $?
fi
for a in ${game_args[@]+"${game_args[@]}"}; do
  if [ "$a" = "-server" ]; then server_mode=none; fi  # an address given by hand wins
done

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
targets=(tinderbrisk)
if [ "$server_mode" = local ]; then targets+=(tinderbrisk-server); fi
cmake --build build-release -j "$(tb_jobs)" --target "${targets[@]}"

# Where the first ./play.sh tells later ones about its server.
url_file=build-release/local-server.url
pid_file=build-release/local-server.pid
server_log=build-release/local-server.log
port_file=build-release/local-server.port

server_args=()
case "$server_mode" in
  join)
    if [ ! -f "$url_file" ] || [ ! -f "$pid_file" ] || ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then
      echo "play.sh: no local game server is running; start one with ./play.sh first." >&2
      exit 1
    fi
    server_args=(-server "$(cat "$url_file")")
    ;;
  local)
    # The server writes its port to the port file once it listens (whole, by a rename); its first line counts.
    rm -f "$port_file"
    # This session's server keeps its rooms in memory: it ends with the game.
    build-release/server/tinderbrisk-server --listen 127.0.0.1:0 --port-file "$port_file" --log-level info --data none \
      --drain-seconds 0 2>"$server_log" &
    server_pid=$!
    stop_server() {
      kill "$server_pid" 2>/dev/null || true
      wait "$server_pid" 2>/dev/null || true
      if [ -f "$pid_file" ] && [ "$(cat "$pid_file")" = "$server_pid" ]; then rm -f "$url_file" "$pid_file"; fi
    }
    trap stop_server EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    url=
    for _ in $(seq 100); do
      port=$(head -n 1 "$port_file" 2>/dev/null || true)
      if [[ "$port" =~ ^[0-9]+$ ]]; then
        url="ws://127.0.0.1:$port/ws"
        break
      fi
      if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
      sleep 0.1
    done
    if [ -z "$url" ]; then
      echo "play.sh: the local game server did not start; its log ($server_log) says:" >&2
      cat "$server_log" >&2
      exit 1
    fi
    echo "$server_pid" >"$pid_file"
    echo "$url" >"$url_file"
    echo "play.sh: local game server at $url (log: $server_log)."
    echo "play.sh: a second player on this machine: ./play.sh --join-local"
    server_args=(-server "$url")
    ;;
esac

status=0
build-release/Prototype/tinderbrisk ${server_args[@]+"${server_args[@]}"} ${game_args[@]+"${game_args[@]}"} || status=$?
exit "$status"
