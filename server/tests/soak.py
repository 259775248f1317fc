#!/usr/bin/env python3
"""Soak of tinderbrisk-server against one hostile address.

Starts the server on loopback and runs four attacks from 127.0.0.1, one after the other, each at full
speed for --seconds (default 60):

  rooms       connect, "create", drop the connection, again and again
  handshakes  hold as many handshakes open as the server lets it, each trickling a byte a second
  idle        hold as many connections open as possible, WebSockets that answer pings and never play
  admin       hold as many half-sent requests to the admin port as possible, each renewed every 0.2 s

Meanwhile a player from 127.0.0.2 connects, creates a room and must see its lobby within 1 s in every
one of --tries tries (default 20), and GET /healthz on the admin port must answer within 100 ms. Prints
the figures of each attack and exits 1 when a try failed. Not part of ./test.sh: it takes minutes.

  server/tests/soak.py [--server build/server/tinderbrisk-server] [--seconds 60] [--tries 20]
"""

import argparse
import base64
import json
import multiprocessing
import os
import re
import resource
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ATTACKER = "127.0.0.1"
PLAYER = "127.0.0.2"


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


# ---- a small WebSocket client ----

def ws_open(port, source, timeout=2.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        head += chunk
    status = head.split(b"\r\n", 1)[0]
    if b" 101 " not in status:
        s.close()
        raise ConnectionError(status.decode(errors="replace"))
    rest = head.split(b"\r\n\r\n", 1)[1]
    return s, rest


def ws_frame(opcode, payload):
    mask = os.urandom(4)
    n = len(payload)
    if n < 126:
        header = bytes([0x80 | opcode, 0x80 | n])
    elif n < 65536:
        header = bytes([0x80 | opcode, 0x80 | 126]) + n.to_bytes(2, "big")
    else:
        header = bytes([0x80 | opcode, 0x80 | 127]) + n.to_bytes(8, "big")
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class Frames:
    """Reads frames from a socket, answering pings."""

    def __init__(self, sock, buffered=b""):
        self.sock = sock
        self.buf = buffered

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk

    def next(self):
        self._need(2)
        opcode = self.buf[0] & 0x0F
        n = self.buf[1] & 0x7F
        at = 2
        if n == 126:
            self._need(4)
            n = int.from_bytes(self.buf[2:4], "big")
            at = 4
        elif n == 127:
            self._need(10)
            n = int.from_bytes(self.buf[2:10], "big")
            at = 10
        self._need(at + n)
        payload = self.buf[at:at + n]
        self.buf = self.buf[at + n:]
        if opcode == 0x9:
            self.sock.sendall(ws_frame(0xA, payload))
        return opcode, payload


# ---- the player and the monitor ----

def player_try(port):
    """Seconds from connecting to the first lobby of a new room, or None."""
    start = time.monotonic()
    try:
        s, rest = ws_open(port, PLAYER, timeout=1.0)
        s.sendall(ws_frame(0x1, json.dumps({"t": "create", "name": "Probe", "kit": 0}).encode()))
        frames = Frames(s, rest)
        while time.monotonic() - start < 1.0:
            opcode, payload = frames.next()
            if opcode == 0x1 and b'"t":"lobby"' in payload:
                took = time.monotonic() - start
                s.close()
                return took
            if opcode == 0x8:
                break
        s.close()
    except (OSError, ConnectionError):
        pass
    return None


def healthz(admin_port):
    """(seconds, status) of GET /healthz on the admin port; status 0 when it did not answer in 1 s."""
    start = time.monotonic()
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/healthz" % admin_port, timeout=1.0) as r:
            return time.monotonic() - start, r.status
    except urllib.error.HTTPError as e:
        return time.monotonic() - start, e.code
    except OSError:
        return time.monotonic() - start, 0


def metrics(admin_port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % admin_port, timeout=2.0) as r:
            text = r.read().decode()
    except OSError:
        return {}
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, _, value = line.rpartition(" ")
            try:
                out[name] = float(value)
            except ValueError:
                pass
    return out


# ---- the attacks (each runs in processes of its own until the deadline) ----

def attack_rooms(port, deadline, counts):
    create = ws_frame(0x1, b'{"t":"create","name":"Flood","kit":0}')
    while time.time() < deadline:
        try:
            s, _ = ws_open(port, ATTACKER, timeout=2.0)
            s.sendall(create)
            s.close()
            counts["ok"] += 1
        except (OSError, ConnectionError):
            counts["refused"] += 1


def hold_open(port, deadline, counts, trickle, target=3000):
    """Keeps up to target connections open, reopening every one the server closes, at full speed."""
    request = (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    poller = selectors.DefaultSelector()
    held = {}  # socket -> bytes of the request sent so far
    last_trickle = time.time()

    def drop(s):
        held.pop(s, None)
        try:
            poller.unregister(s)
        except (KeyError, ValueError):
            pass
        s.close()
        counts["closed"] += 1

    while time.time() < deadline:
        opened = 0
        while len(held) < target and opened < 64:
            try:
                s = socket.socket()
                s.bind((ATTACKER, 0))
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", port))
            except OSError:
                counts["refused"] += 1
                break
            held[s] = 0
            poller.register(s, selectors.EVENT_READ)
            counts["opened"] += 1
            opened += 1
            if not trickle:
                try:
                    s.send(request)  # a whole handshake (once connected), then nothing
                    held[s] = len(request)
                except OSError:
                    pass
        for key, _ in poller.select(timeout=0.01):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                drop(s)
            elif not trickle and b"\x89" in data[:1]:
                try:
                    s.send(ws_frame(0xA, b""))  # answer pings, as a live client would
                except OSError:
                    drop(s)
        now = time.time()
        if now - last_trickle >= 1.0:
            last_trickle = now
            for s in list(held):
                sent = held[s]
                try:
                    if trickle and sent < len(request) - 1:
                        s.send(request[sent:sent + 1])
                        held[s] = sent + 1
                    elif not trickle and sent == 0:
                        s.send(request)
                        held[s] = len(request)
                except BlockingIOError:
                    pass
                except OSError:
                    drop(s)
    for s in list(held):
        s.close()


def attack_handshakes(port, deadline, counts):
    hold_open(port, deadline, counts, trickle=True)


def attack_idle(port, deadline, counts):
    hold_open(port, deadline, counts, trickle=False)


def attack_admin(admin, deadline, counts, target=256):
    """Holds as many half-sent requests to the admin port as it can, a header byte each every 0.2 s."""
    head = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
    held = []
    last = 0.0
    while time.time() < deadline:
        while len(held) < target:
            try:
                s = socket.create_connection(("127.0.0.1", admin), timeout=1.0, source_address=(ATTACKER, 0))
                s.sendall(head)
                s.setblocking(False)
            except OSError:
                counts["refused"] += 1
                break
            held.append(s)
            counts["opened"] += 1
        if time.time() - last >= 0.2:
            last = time.time()
            for s in list(held):
                try:
                    if s.recv(1, socket.MSG_PEEK) == b"":
                        raise OSError("closed")
                except BlockingIOError:
                    pass
                except OSError:
                    held.remove(s)
                    s.close()
                    counts["closed"] += 1
                    continue
                try:
                    s.send(b"a")
                except OSError:
                    pass
        time.sleep(0.01)
    for s in held:
        s.close()


def run_attacker(name, port, admin, deadline, queue):
    raise_descriptor_limit()
    counts = {"ok": 0, "refused": 0, "opened": 0, "closed": 0}
    if name == "admin":
        attack_admin(admin, deadline, counts)
    else:
        {"rooms": attack_rooms, "handshakes": attack_handshakes, "idle": attack_idle}[name](port, deadline, counts)
    queue.put(counts)


# ---- the server ----

def start_server(binary, extra):
    folder = tempfile.mkdtemp(prefix="tinderbrisk-soak-")
    log_path = os.path.join(folder, "log")
    log = open(log_path, "w")
    proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--log-level", "warn", "--threads", "4",
                             "--data", "none"] + extra,
                            stderr=log, stdout=subprocess.DEVNULL)
    port = admin = None
    until = time.time() + 10
    while time.time() < until and (port is None or admin is None):
        text = open(log_path).read()
        m = re.search(r"listening on ws://127\.0\.0\.1:(\d+)/ws", text)
        a = re.search(r"admin on http://127\.0\.0\.1:(\d+)", text)
        port = int(m.group(1)) if m else None
        admin = int(a.group(1)) if a else None
        time.sleep(0.05)
    if port is None or admin is None:
        proc.kill()
        sys.exit("the server did not start:\n" + open(log_path).read())
    return proc, port, admin, log_path


def rss_mib(pid):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def soak(binary, name, seconds, tries, processes):
    proc, port, admin, log_path = start_server(binary, [])
    queue = multiprocessing.Queue()
    deadline = time.time() + seconds
    workers = [multiprocessing.Process(target=run_attacker, args=(name, port, admin, deadline, queue))
               for _ in range(processes)]
    for w in workers:
        w.start()
    time.sleep(min(5.0, seconds / 10))  # let the attack reach full strength first
    lobby, health, health_codes = [], [], []
    peak = {}
    spacing = (deadline - time.time() - 1) / tries
    for i in range(tries):
        at = time.time()
        lobby.append(player_try(port))
        took, code = healthz(admin)
        health.append(took)
        health_codes.append(code)
        for k, v in metrics(admin).items():
            peak[k] = max(peak.get(k, 0), v)
        time.sleep(max(0.0, at + spacing - time.time()))
    counts = {"ok": 0, "refused": 0, "opened": 0, "closed": 0}
    for w in workers:
        w.join(seconds + 30)
        part = queue.get(timeout=30)
        for k in counts:
            counts[k] += part[k]
    final = metrics(admin)
    memory = rss_mib(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        status = proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        status = "killed"
    log = open(log_path).read()

    good = [t for t in lobby if t is not None and t < 1.0]
    fast_health = [t for t, c in zip(health, health_codes) if c in (200, 503) and t < 0.1]
    print("== %s: %d s from %s with %d processes" % (name, seconds, ATTACKER, processes))
    print("  attacker: %s" % counts)
    print("  player from %s reached its lobby within 1 s: %d of %d (median %.1f ms, slowest %.1f ms)" % (
        PLAYER, len(good), tries, 1000 * statistics.median([t for t in lobby if t is not None] or [0]),
        1000 * max([t for t in lobby if t is not None] or [0])))
    ordered = sorted(health)
    print("  admin /healthz within 100 ms: %d of %d (p50 %.1f ms, p99 %.1f ms, slowest %.1f ms; answers %s)" % (
        len(fast_health), tries, 1000 * ordered[len(ordered) // 2], 1000 * ordered[len(ordered) * 99 // 100],
        1000 * max(health), sorted(set(health_codes))))
    keys = ["tinderbrisk_rooms", "tinderbrisk_connections", "tinderbrisk_handshakes"]
    print("  peak during the attack: " + ", ".join("%s %d" % (k.replace("tinderbrisk_", ""), peak.get(k, 0))
                                                 for k in keys))
    refusals = {k[len('tinderbrisk_refusals_total{cause="'):-2]: int(v) for k, v in final.items()
                if k.startswith("tinderbrisk_refusals_total") and v > 0}
    print("  refusals by cause: %s" % refusals)
    print("  rooms created %d, connections accepted %d, server memory %.0f MiB, exit status %s, log lines %d" % (
        final.get("tinderbrisk_rooms_created_total", 0), final.get("tinderbrisk_connections_accepted_total", 0),
        memory, status, log.count("\n")))
    return len(good) == tries and len(fast_health) == tries and status == 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "server", "tinderbrisk-server")
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--server", default=default)
    p.add_argument("--seconds", type=int, default=60)
    p.add_argument("--tries", type=int, default=20)
    p.add_argument("--processes", type=int, default=4, help="attacker processes")
    p.add_argument("--attacks", default="rooms,handshakes,idle,admin")
    args = p.parse_args()
    limit = raise_descriptor_limit()
    print("descriptor limit of this process: %d" % limit)
    ok = True
    for name in args.attacks.split(","):
        ok = soak(args.server, name, args.seconds, args.tries, args.processes) and ok
    print("PASS" if ok else "FAIL")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
