#!/usr/bin/env python3
"""Three tinderbrisk-server processes behind HAProxy on one Redis, all on loopback.

Starts redis-server, three servers (--redis) and HAProxy (mode http, option forwardfor, the servers
naming it with --trusted-proxy) on free loopback ports, then:

  1. a room created through the balancer is joined from every process (relayed to its owner), the
     failed-join limit counts across the processes, and a relay without the secret is refused; a create
     on a fourth process at its --max-rooms is made on another one, and a room whose lease another
     process took is closed where it was;
  2. rooms of the load tool's players play through the balancer; Redis is stopped for 5 s in the
     middle of their matches (every room keeps playing, /healthz fails meanwhile), one process is
     killed with SIGKILL, another stopped with SIGTERM; every room must play again with all its seats
     without a resolved tick lost or played twice;
  3. every room then takes a join from every process still running, and every record in Redis
     replays (finished ones to their digest).

Exit status 0 when all holds, 1 otherwise, 77 (skipped) when redis-server or haproxy is missing.

  server/tests/cluster_test.py --server BIN --loadtest BIN --sim BIN [--rooms 60]
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
PROXY_SOURCE = "127.0.0.2"  # the balancer's address towards the servers, named with --trusted-proxy
PROBE_SOURCE = "127.0.0.3"  # the test's own probes, apart from the load tool's players
MISS_SOURCE = "127.0.0.4"  # the probe of the failed-join limit, which it leaves blocked for a minute


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if check():
                return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def http_get(port, path, timeout=2.0):
    """(status, body); status 0 when nothing answered."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    except OSError:
        return 0, ""


# ---- a small WebSocket client ----

class Ws:
    def __init__(self, port, path="/ws", headers=None, timeout=5.0, source=PROBE_SOURCE):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
        key = base64.b64encode(os.urandom(16)).decode()
        extra = "".join("%s: %s\r\n" % kv for kv in (headers or {}).items())
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n"
                           % (path, port, key, extra)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            head += chunk
        self.status = int(head.split(b" ", 2)[1])
        self.buf = head.split(b"\r\n\r\n", 1)[1]

    def send(self, obj):
        payload = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(payload)
        header = bytes([0x81, 0x80 | n]) if n < 126 else bytes([0x81, 0x80 | 126]) + n.to_bytes(2, "big")
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk

    def recv(self):
        """The next text message as a dict; None on a close frame."""
        while True:
            self._need(2)
            opcode, n, at = self.buf[0] & 0x0F, self.buf[1] & 0x7F, 2
            if n == 126:
                self._need(4)
                n, at = int.from_bytes(self.buf[2:4], "big"), 4
            elif n == 127:
                self._need(10)
                n, at = int.from_bytes(self.buf[2:10], "big"), 10
            self._need(at + n)
            payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
            if opcode == 0x8:
                return None
            if opcode == 0x1:
                return json.loads(payload)

    def first(self, kinds, timeout=5.0):
        """The first message whose type is one of kinds (None if the connection closed first)."""
        self.sock.settimeout(timeout)
        while True:
            m = self.recv()
            if m is None or m.get("t") in kinds:
                return m

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


# ---- the processes ----

class Cluster:
    def __init__(self, args, tmp):
        self.args, self.tmp = args, tmp
        self.procs = {}
        self.redis_port = free_port()
        self.front_port = free_port()
        self.secret = os.path.join(tmp, "secret")
        with open(os.open(self.secret, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(base64.b64encode(os.urandom(32)).decode() + "\n")
        self.nodes = {}  # name -> (game port, admin port)

    def spawn(self, name, argv):
        log = open(os.path.join(self.tmp, name + ".log"), "w")
        self.procs[name] = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def start(self):
        self.spawn("redis", ["redis-server", "--port", str(self.redis_port), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no", "--protected-mode", "yes"])
        wait_for("redis", lambda: socket.create_connection(("127.0.0.1", self.redis_port), 0.2).close() or True, 10)
        for name in ("n1", "n2", "n3"):
            self.spawn_node(name)
        for name in ("n1", "n2", "n3"):
            self.nodes[name] = self.node_ports(name)
        cfg = os.path.join(self.tmp, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write(haproxy_config(self.front_port, self.nodes, PROXY_SOURCE))
        self.spawn("haproxy", ["haproxy", "-db", "-f", cfg])
        wait_for("every node healthy through the registry", self.all_healthy, 20)
        wait_for("the balancer", lambda: http_get(self.front_port, "/healthz")[0] == 200, 20)

    def spawn_node(self, name, *extra):
        port_file = os.path.join(self.tmp, name + ".port")
        self.spawn(name, [self.args.server, "--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0",
                          "--port-file", port_file, "--web-root", "", "--threads", "2",
                          "--redis", "redis://127.0.0.1:%d/0" % self.redis_port, "--node-id", name,
                          "--cluster-secret-file", self.secret, "--trusted-proxy", PROXY_SOURCE,
                          # Every player of the load tool comes from one address.
                          "--max-connections-per-address", "0", "--max-rooms-per-address", "0",
                          "--max-creates-per-minute", "0", *extra])

    def node_ports(self, name):
        port_file = os.path.join(self.tmp, name + ".port")
        wait_for(name + "'s port file", lambda: len(open(port_file).read().split()) == 2, 20)
        game, admin = (int(x) for x in open(port_file).read().split())
        return game, admin

    def all_healthy(self):
        return all(http_get(admin, "/healthz")[0] == 200 for _, admin in self.nodes.values())

    def running(self):
        return [n for n in self.nodes if self.procs[n].poll() is None]

    def redis(self, *command):
        out = subprocess.run(["redis-cli", "-p", str(self.redis_port), "--raw", *command], capture_output=True,
                             text=True, timeout=10)
        return out.stdout

    def metric(self, name, metric):
        status, body = http_get(self.nodes[name][1], "/metrics")
        for line in body.splitlines():
            if line.startswith(metric + " "):
                return float(line.split()[1])
        return 0.0

    def stop_all(self):
        for name, p in self.procs.items():
            if p.poll() is None:
                p.send_signal(signal.SIGCONT if name == "redis" else signal.SIGTERM)
                if name == "redis":
                    p.terminate()
        for p in self.procs.values():
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def haproxy_config(front_port, nodes, source):
    # The same shape as the one in server/README.md: the WebSocket upgrade in mode http, the players'
    # addresses in X-Forwarded-For, health from each node's admin port.
    lines = [
        "global",
        "    maxconn 4000",
        "defaults",
        "    mode http",
        "    option forwardfor",
        "    option redispatch",
        "    retries 3",
        "    timeout connect 2s",
        "    timeout client 60s",
        "    timeout server 60s",
        "    timeout tunnel 1h",
        "frontend game",
        "    bind 127.0.0.1:%d" % front_port,
        "    default_backend nodes",
        "backend nodes",
        "    balance roundrobin",
        "    option httpchk GET /healthz",
        "    source %s" % source,
    ]
    for name, (game, admin) in nodes.items():
        lines.append("    server %s 127.0.0.1:%d check port %d inter 500ms fall 2 rise 2" % (name, game, admin))
    return "\n".join(lines) + "\n"


# ---- the checks ----

class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            self.items.append(what)


def join_probe(port, code, name="Probe", source=PROBE_SOURCE):
    """Joins code on the node at port: the lobby's code, or the error text."""
    ws = Ws(port, "/ws?room=" + code, source=source)
    try:
        ws.send({"t": "join", "code": code, "name": name, "kit": 0})
        m = ws.first(("lobby", "error"))
        if m is None:
            return "closed"
        if m["t"] == "error":
            return m.get("error", "")
        ws.send({"t": "leave"})
        return m.get("lobby", {}).get("code", "")
    finally:
        ws.close()


def first_checks(c, fail):
    ws = Ws(c.front_port)
    ws.send({"t": "create", "name": "Host", "kit": 0})
    lobby = ws.first(("lobby",))
    code = lobby["lobby"]["code"]
    owner = c.redis("GET", "tb:{%s}:owner" % code).split()[0]
    fail.check(owner in c.nodes, "a room created through the balancer is in the directory (%s on %s)" % (code, owner))
    for name, (game, _) in c.nodes.items():
        fail.check(join_probe(game, code, "J" + name) == code, "its join works from %s" % name)
    relayed = sum(c.metric(n, "tinderbrisk_cluster_relayed_connections_total") for n in c.nodes)
    fail.check(relayed >= 2, "joins on the other processes went through their relays (%d)" % relayed)
    ws.close()

    # Failed joins count across the processes: ten misses spread over them, then the eleventh is refused.
    nodes = list(c.nodes.values())
    answers = [join_probe(nodes[i % 3][0], "ZZZZ", source=MISS_SOURCE) for i in range(11)]
    fail.check(all(a.startswith("No room") for a in answers[:10]) and answers[10].startswith("Too many"),
               "the failed-join limit counts across the processes (%s)" % answers[10])

    # Through the balancer the limits see the players' addresses (X-Forwarded-For from a trusted proxy):
    # one address blocked is not everyone blocked.
    through = [join_probe(c.front_port, "ZZZZ", source="127.0.0.5") for _ in range(11)]
    other = join_probe(c.front_port, "ZZZZ", source="127.0.0.6")
    fail.check(through[10].startswith("Too many") and other.startswith("No room"),
               "behind the balancer the failed-join limit counts each player's own address (%s / %s)"
               % (through[10], other))

    # A relay must prove the secret.
    bad = Ws(nodes[0][0], "/ws?room=" + code, {"X-Tinderbrisk-Relay": "v1 n9 10.0.0.1 %d ab cd" % int(time.time() * 1000)})
    fail.check(bad.status == 403, "a relay without the secret is refused (%d)" % bad.status)
    bad.close()
    relay_proof_checks(c, fail, code)


def relay_proof(c, node, for_address, client, target):
    """A proof as a node signs it, made here with the cluster's secret."""
    secret = open(c.secret).read().split("\n")[0]
    stamp, nonce = str(int(time.time() * 1000)), os.urandom(16).hex()
    message = "tinderbrisk-relay v2\n" + "".join(p + "\n" for p in (node, for_address, client, stamp, nonce, target))
    mac = hmac.new(secret.encode(), message.encode(), hashlib.sha256).hexdigest()
    return "v2 %s %s %s %s %s %s" % (node, for_address, client, stamp, nonce, mac)


def relay_status(port, target, proof):
    ws = Ws(port, target, {"X-Tinderbrisk-Relay": proof})
    ws.close()
    return ws.status


def relay_proof_checks(c, fail, code):
    # A proof seen on the wire buys one connection, at the node it names, within the player's own budget.
    target = "/ws?room=" + code
    # Each node is reached at its listening address (no --advertise here).
    address = {n: "127.0.0.1:%d" % c.nodes[n][0] for n in ("n1", "n2")}
    n1 = c.nodes["n1"][0]
    proof = relay_proof(c, "n2", address["n1"], "198.51.100.7", target)
    statuses = [relay_status(n1, target, proof) for _ in range(40)]
    fail.check(statuses[0] == 101 and set(statuses[1:]) == {403},
               "a relay proof is taken once, replays are refused (%s)" % sorted(set(statuses)))
    other = relay_status(n1, target, relay_proof(c, "n2", address["n2"], "198.51.100.7", target))
    fail.check(other == 403, "a relay proof for another node is refused (%d)" % other)
    c.spawn_node("n5", "--max-connections-per-address", "1")
    n5 = c.node_ports("n5")[0]
    n5_address = "127.0.0.1:%d" % n5
    wait_for("n5 healthy", lambda: http_get(c.node_ports("n5")[1], "/healthz")[0] == 200, 20)
    held = Ws(n5, "/ws", {"X-Tinderbrisk-Relay": relay_proof(c, "n2", n5_address, "198.51.100.8", "/ws")})
    second = relay_status(n5, "/ws", relay_proof(c, "n2", n5_address, "198.51.100.8", "/ws"))
    another = relay_status(n5, "/ws", relay_proof(c, "n2", n5_address, "198.51.100.9", "/ws"))
    fail.check(held.status == 101 and second == 503 and another == 101,
               "relayed connections count against the player's own address (%d, %d, %d)"
               % (held.status, second, another))
    held.close()
    c.procs["n5"].send_signal(signal.SIGTERM)
    c.procs["n5"].wait(timeout=10)


def closed_within(ws, seconds):
    """True when the server closes the connection within seconds (whatever it sent before)."""
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if ws.first(("never",), timeout=max(0.05, end - time.monotonic())) is None:
                return True
    except (ConnectionError, OSError):
        return not isinstance(sys.exc_info()[1], socket.timeout)
    return False


def placement_checks(c, fail):
    # A process at its --max-rooms makes a create on the registered process with the fewest rooms.
    c.spawn_node("n4", "--max-rooms", "1")
    n4 = c.node_ports("n4")
    wait_for("n4 in the registry", lambda: http_get(n4[1], "/healthz")[0] == 200 and
             c.redis("ZSCORE", "tb:nodes", "n4").strip() != "", 20)
    first, second = Ws(n4[0]), Ws(n4[0])
    try:
        first.send({"t": "create", "name": "Full", "kit": 0})
        here = first.first(("lobby",))["lobby"]["code"]
        second.send({"t": "create", "name": "Placed", "kit": 0})
        placed = second.first(("lobby", "error"))
        code = placed.get("lobby", {}).get("code", "")
        owner_here = c.redis("GET", "tb:{%s}:owner" % here).split()[:1]
        owner = c.redis("GET", "tb:{%s}:owner" % code).split()[:1] if code else []
        fail.check(owner_here == ["n4"] and owner and owner[0] in c.nodes,
                   "a create on a process at its --max-rooms is made on another one (%s on %s, then %s on %s)"
                   % (here, owner_here, code or placed, owner))
    finally:
        first.close()
        second.close()
    c.procs["n4"].send_signal(signal.SIGTERM)
    c.procs["n4"].wait(timeout=10)

    # A room whose lease another process holds now (Redis was away longer than a lease, say) is closed
    # where it was, and its players go to find it where it is.
    game = c.nodes["n1"][0]
    ws = Ws(game, source="127.0.0.7")
    try:
        ws.send({"t": "create", "name": "Held", "kit": 0})
        code = ws.first(("lobby",))["lobby"]["code"]
        c.redis("SET", "tb:{%s}:owner" % code, "n2 127.0.0.1:%d" % c.nodes["n2"][0], "PX", "5000")
        fail.check(closed_within(ws, 4.0), "a room whose lease another process took is closed here (%s)" % code)
        log = open(os.path.join(c.tmp, "n1.log")).read()
        lobby = c.redis("EXISTS", "tb:{%s}:lobby" % code).strip()
        answer = join_probe(game, code, source="127.0.0.7")
        # What Redis keeps of the room is the lease holder's: the closed copy leaves it, and the
        # directory sends the join to n2, which takes the room up from it.
        taken = "%s room taken over" % code in open(os.path.join(c.tmp, "n2.log")).read()
        fail.check("%s the room's lease is held by another node now" % code in log and lobby == "1" and
                   answer == code and taken,
                   "and its players find it where its lease is (Redis keeps it: %s; the join: %s; taken up "
                   "on n2: %s)" % (lobby, answer, taken))
    finally:
        ws.close()
        c.redis("DEL", "tb:{%s}:owner" % code, "tb:{%s}:lobby" % code, "tb:{%s}:record" % code)


def wait_healthz(c, names, want, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if all((http_get(c.nodes[n][1], "/healthz", 1.0)[0] == 200) == want for n in names):
            return True
        time.sleep(0.1)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--loadtest", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--rooms", type=int, default=60)
    ap.add_argument("--no-failover", dest="failover", action="store_false",
                    help="leave out the SIGKILL and SIGTERM and the records (rooms on one process only)")
    args = ap.parse_args()
    missing = [p for p in ("redis-server", "redis-cli", "haproxy") if not shutil.which(p)]
    if missing:
        print("skipped: %s not installed (Debian: redis-server haproxy; ./test.sh installs them)" % " ".join(missing))
        return SKIP

    fail = Failures()
    tmp = tempfile.mkdtemp(prefix="tb-cluster-")
    c = Cluster(args, tmp)
    try:
        c.start()
        first_checks(c, fail)
        placement_checks(c, fail)
        run_load(c, args, fail)
    except Exception as e:  # noqa: BLE001 - any failure ends the test with its logs
        fail.check(False, "the test ran to its end (%s: %s)" % (type(e).__name__, e))
    finally:
        c.stop_all()
    if fail.items:
        for name in ("n1", "n2", "n3", "haproxy", "load"):
            path = os.path.join(tmp, name + ".log")
            if os.path.exists(path):
                text = open(path).read()
                print("---- %s (last 3000 bytes) ----\n%s" % (name, text[-3000:]))
        print("%d check(s) failed; logs in %s" % (len(fail.items), tmp))
        return 1
    shutil.rmtree(tmp, ignore_errors=True)
    return 0


def run_load(c, args, fail):
    load_log = os.path.join(c.tmp, "load.log")
    metrics = []
    for _, admin in c.nodes.values():
        metrics += ["--metrics-from", "127.0.0.1:%d" % admin]
    load = subprocess.Popen([args.loadtest, "--connect", "127.0.0.1:%d" % c.front_port, "--rooms", str(args.rooms),
                             "--players", "4", "--bots", "2", "--client-threads", "2", "--rejoin", "--warmup", "0",
                             "--duration", "40" if args.failover else "12", "--ramp-timeout", "30",
                             "--outage-log", os.path.join(c.tmp, "outages.txt"), *metrics],
                            stdout=open(load_log, "w"), stderr=subprocess.STDOUT)
    wait_for("every room playing", lambda: "rooms playing after" in open(load_log).read(), 40)
    time.sleep(2)
    rooms = {n: c.metric(n, "tinderbrisk_rooms") for n in c.nodes}
    print("rooms per process: %s" % rooms, flush=True)
    fail.check(sum(rooms.values()) >= args.rooms and min(rooms.values()) > 0,
               "the balancer spread the rooms over every process")

    # Redis away for 5 s: the rooms keep playing, /healthz says not ready.
    ticks = sum(c.metric(n, "tinderbrisk_ticks_resolved_total") for n in c.nodes)
    c.procs["redis"].send_signal(signal.SIGSTOP)
    unhealthy = wait_healthz(c, list(c.nodes), False, 4.5)
    time.sleep(max(0.0, 5.0 - 4.5))
    ticks_during = sum(c.metric(n, "tinderbrisk_ticks_resolved_total") for n in c.nodes) - ticks
    c.procs["redis"].send_signal(signal.SIGCONT)
    fail.check(unhealthy, "/healthz fails on every process while Redis is unreachable")
    # Up to one command time-out (2 s) of it goes by before the writes are kept for later.
    fail.check(ticks_during > 2 * args.rooms, "rooms kept playing while Redis was stopped (%d ticks)" % ticks_during)
    fail.check(wait_healthz(c, list(c.nodes), True, 10), "/healthz is ok again once Redis is back")
    time.sleep(2)
    if not args.failover:
        load.wait(timeout=120)
        out = open(load_log).read()
        print(out[-1500:], flush=True)
        line = next((l for l in out.splitlines() if l.startswith("outages ")), "")
        fail.check(line.startswith("outages 0 "), "no room lost a connection (%s)" % line)
        check_joins(c, args, fail, "owner")
        return

    # Kill the process with the most rooms in the middle of their matches, then stop another one.
    victim = max(c.nodes, key=lambda n: c.metric(n, "tinderbrisk_rooms"))
    owned = owners(c)
    killed_at = time.time()
    c.procs[victim].send_signal(signal.SIGKILL)
    print("killed %s" % victim, flush=True)
    time.sleep(15)
    stopped = next(n for n in c.nodes if n != victim)
    owned_after = owners(c)
    started = time.monotonic()
    stopped_at = time.time()
    c.procs[stopped].send_signal(signal.SIGTERM)
    code = c.procs[stopped].wait(timeout=10)
    print("stopped %s in %.2f s (exit %d)" % (stopped, time.monotonic() - started, code), flush=True)
    fail.check(code == 0, "a SIGTERM stops a process cleanly")
    load.wait(timeout=120)
    out = open(load_log).read()
    print(out[-1500:], flush=True)
    line = next((l for l in out.splitlines() if l.startswith("outages ")), "")
    fields = line.split()
    vals = {fields[i]: fields[i + 1] for i in range(0, len(fields) - 1, 2)} if fields else {}
    fail.check(bool(line), "the load tool reported its outages")
    if line:
        fail.check(int(vals["still-down"]) == 0, "every room plays again with all its seats (%s)" % line)
        fail.check(int(vals["went-back"]) == 0, "no room went back to a tick it had already resolved")
    # From each signal to its rooms playing again (every outage that began within a second of it).
    # The rooms the process owned, by their players' outages that began with the signal.
    outages = [(float(a), float(b), code) for a, b, code in
               (l.split() for l in open(os.path.join(c.tmp, "outages.txt")) if l.strip())]
    for name, at, node, before, median_limit, max_limit in (("SIGKILL", killed_at, victim, owned, 8.0, 12.0),
                                                            ("SIGTERM", stopped_at, stopped, owned_after, 3.0, 3.0)):
        took = sorted(d for start, d, code in outages if at - 0.2 <= start <= at + 1.0 and before.get(code) == node)
        if not took:
            fail.check(False, "rooms had an outage after the %s" % name)
            continue
        median, worst = took[len(took) // 2], took[-1]
        print("figure: %s of %s to its rooms playing again, %d rooms: median %.2f s, max %.2f s"
              % (name, node, len(took), median, worst))
        fail.check(median <= median_limit and worst <= max_limit,
                   "after the %s every room plays again within %.0f s (median within %.0f s)"
                   % (name, max_limit, median_limit))
    check_records(c, args, fail)


def owners(c):
    """Room code -> the node that owns it, from the directory."""
    out = {}
    for key in c.redis("--scan", "--pattern", "tb:{*}:owner").split():
        value = c.redis("GET", key).split()
        if value:
            out[key.split("{")[1].split("}")[0]] = value[0]
    return out


def check_joins(c, args, fail, kind):
    alive = c.running()
    codes = [k.split("{")[1].split("}")[0] for k in c.redis("--scan", "--pattern", "tb:{*}:" + kind).split()]
    fail.check(len(codes) >= args.rooms, "every room is in Redis (%d)" % len(codes))
    bad = [(code, n, r) for code in codes for n in alive for r in [join_probe(c.nodes[n][0], code)] if r != code]
    fail.check(codes and not bad, "a join for every room works from every process still running %s" % bad[:3])


def check_records(c, args, fail):
    check_joins(c, args, fail, "lobby")
    alive = c.running()
    replays = c.redis("--scan", "--pattern", "tb:replay:*").split()
    broken = []
    for key in replays:
        # As the players get it: from any process, at /replays/ID.
        status, text = http_get(c.nodes[alive[0]][0], "/replays/" + key.split("{")[1].rstrip("}"))
        if status != 200:
            broken.append((key, "GET /replays answered %d" % status))
            continue
        path = os.path.join(c.tmp, "replay.txt")
        with open(path, "w") as f:
            f.write(text)
        r = subprocess.run([args.sim, "replay", path, "--verify"], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            broken.append((key, r.stdout[-200:] + r.stderr[-200:]))
    fail.check(len(replays) > 0 and not broken,
               "every finished match equals a replay of its record (%d records) %s" % (len(replays), broken[:2]))


if __name__ == "__main__":
    sys.exit(main())
