#!/usr/bin/env bash
# How cluster processes scale: one process on a core of its own fed by the load tool at the plain pace,
# then three processes on three cores, each fed by a tool process of its own connected to it directly;
# every process writes its records to one redis-server on a further core. Not part of ./test.sh.
#
#   server/tests/cluster_scaling.sh [BUILD_DIR] [ROOMS_PER_PROCESS] [SECONDS]
#
# Cores: the tools on 2-10, Redis on 11, the processes on 12, 13 and 14 (so at least 15 are needed).
set -euo pipefail
build=${1:-build}; rooms=${2:-300}; seconds=${3:-30}
if [ "$(nproc --all)" -lt 15 ]; then echo "not measured: this layout needs 15 cores"; exit 77; fi
out=$(mktemp -d -t tb-scaling-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
rp=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
taskset -c 11 redis-server --port "$rp" --bind 127.0.0.1 --save "" --appendonly no --loglevel warning \
    > "$out/redis.log" 2>&1 &
rpid=$!
for _ in $(seq 50); do redis-cli -p "$rp" ping 2>/dev/null | grep -q PONG && break; sleep 0.1; done
head -c 32 /dev/urandom | base64 > "$out/secret"
chmod 600 "$out/secret"
declare -A pid
start_node() { # name core
  rm -f "$out/$1.port"
  taskset -c "$2" "$build/server/tinderbrisk-server" --listen 127.0.0.1:0 --threads 1 --max-connections 20000 \
      --max-handshakes 0 --max-connections-per-address 0 --max-rooms-per-address 0 --max-creates-per-minute 0 \
      --log-level warn --web-root "" --port-file "$out/$1.port" --redis "redis://127.0.0.1:$rp/0" --node-id "$1" \
      --cluster-secret-file "$out/secret" > "$out/$1.log" 2>&1 &
  pid[$1]=$!
  for _ in $(seq 100); do [ -s "$out/$1.port" ] && break; sleep 0.1; done
}
tool() { # name cores threads log
  taskset -c "$2" "$build/tools/tinderbrisk-loadtest" --connect "127.0.0.1:$(head -1 "$out/$1.port")" \
      --pid "${pid[$1]}" --rooms "$rooms" --client-threads "$3" --warmup 10 --ramp-timeout 60 \
      --duration "$seconds" --seed $RANDOM > "$4" 2>&1
}
ticks() { awk '/ticks resolved per second/ {print $NF}' "$1"; }

start_node n1 12
tool n1 2-7 6 "$out/one.log"
kill "${pid[n1]}"; wait "${pid[n1]}" || true
redis-cli -p "$rp" flushall > /dev/null

start_node n1 12; start_node n2 13; start_node n3 14
tool n1 2-4 3 "$out/n1.tool.log" & a=$!
tool n2 5-7 3 "$out/n2.tool.log" & b=$!
tool n3 8-10 3 "$out/n3.tool.log" & c=$!
wait $a $b $c
kill "${pid[n1]}" "${pid[n2]}" "${pid[n3]}"; wait "${pid[n1]}" "${pid[n2]}" "${pid[n3]}" || true
kill $rpid; wait $rpid || true
grep -h "tool-limited" "$out"/*.log || true
one=$(ticks "$out/one.log"); x=$(ticks "$out/n1.tool.log"); y=$(ticks "$out/n2.tool.log"); z=$(ticks "$out/n3.tool.log")
python3 -c "o,t=$one,$x+$y+$z; print('one process %d ticks/s; three %d + %d + %d = %d: %.2fx, scaling %.3f' % (o,$x,$y,$z,t,t/o,t/(3*o)))"
echo "logs in $out"
