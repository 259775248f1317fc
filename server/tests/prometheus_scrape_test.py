#!/usr/bin/env python3
"""A real Prometheus scrapes a running tinderbrisk-server, with the alert rules loaded.

Starts the server (with a data file) and Prometheus on free loopback ports, Prometheus scraping the
server's admin port every second with packaging/prometheus/tinderbrisk-alerts.yml as its rules, then
checks that the target is up, that the store's gauge and the descriptor gauges arrive, and that every
rule evaluates without an error. Exit status 0 when all holds, 1 otherwise (Prometheus missing is a
failure: ./test.sh installs it).

  server/tests/prometheus_scrape_test.py --server BIN --rules packaging/prometheus/tinderbrisk-alerts.yml
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get_json(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=2.0) as r:
        return json.loads(r.read().decode())


def query(port, expr):
    """The value of an instant query's single sample, or None."""
    try:
        answer = get_json(port, "/api/v1/query?query=" + urllib.parse.quote(expr))
    except (OSError, ValueError):
        return None
    result = answer.get("data", {}).get("result", [])
    return float(result[0]["value"][1]) if len(result) == 1 else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--rules", required=True)
    args = ap.parse_args()
    prometheus = shutil.which("prometheus")
    if not prometheus:
        print("prometheus is not installed (Debian: prometheus; ./test.sh installs it)")
        print("0 passed, 1 failed")
        return 1
    tmp = tempfile.mkdtemp(prefix="tb-prometheus-")
    procs = []
    checks = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        checks.append(ok)

    try:
        port_file = os.path.join(tmp, "port")
        server_log = open(os.path.join(tmp, "server.log"), "w")
        procs.append(subprocess.Popen([args.server, "--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0",
                                       "--port-file", port_file, "--web-root", "", "--threads", "1",
                                       "--data", os.path.join(tmp, "rooms.db")],
                                      stdout=server_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        until = time.monotonic() + 15
        while time.monotonic() < until and not (os.path.exists(port_file) and len(open(port_file).read().split()) == 2):
            time.sleep(0.05)
        admin = int(open(port_file).read().split()[1])
        web = free_port()
        config = os.path.join(tmp, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - %s\n"
                    "scrape_configs:\n  - job_name: tinderbrisk\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % (os.path.abspath(args.rules), admin))
        prom_log = open(os.path.join(tmp, "prometheus.log"), "w")
        procs.append(subprocess.Popen([prometheus, "--config.file=" + config,
                                       "--storage.tsdb.path=" + os.path.join(tmp, "data"),
                                       "--web.listen-address=127.0.0.1:%d" % web],
                                      stdout=prom_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        until = time.monotonic() + 45
        up = healthy = None
        while time.monotonic() < until and (up != 1 or healthy != 1):
            up = query(web, 'up{job="tinderbrisk"}')
            healthy = query(web, 'tinderbrisk_store_healthy{job="tinderbrisk"}')
            time.sleep(0.25)
        check(up == 1, "Prometheus scrapes the admin port (up %s)" % up)
        check(healthy == 1, "the data file's health arrives (tinderbrisk_store_healthy %s)" % healthy)
        fds, cap = query(web, "tinderbrisk_process_open_fds"), query(web, "tinderbrisk_process_max_fds")
        check(fds is not None and cap is not None and 0 < fds < cap,
              "the descriptor gauges arrive (%s of %s)" % (fds, cap))
        # Every rule evaluated at least once, none with an error.
        rules = []
        until = time.monotonic() + 15
        while time.monotonic() < until:
            groups = get_json(web, "/api/v1/rules").get("data", {}).get("groups", [])
            rules = [r for g in groups for r in g.get("rules", [])]
            if rules and all(r.get("health") == "ok" for r in rules):
                break
            time.sleep(0.25)
        check(len(rules) == 5 and all(r.get("health") == "ok" for r in rules),
              "the alert rules load and evaluate (%s)" % [(r.get("name"), r.get("health")) for r in rules])
        firing = [r.get("name") for r in rules if r.get("state") == "firing"]
        check(not firing, "none fires on a healthy server (%s)" % firing)
    except Exception as e:  # noqa: BLE001 - any failure ends the test with its logs
        check(False, "the test ran to its end (%s: %s)" % (type(e).__name__, e))
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    failed = checks.count(False)
    if failed:
        for name in ("server", "prometheus"):
            path = os.path.join(tmp, name + ".log")
            if os.path.exists(path):
                print("---- %s (last 3000 bytes) ----\n%s" % (name, open(path).read()[-3000:]))
    shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (checks.count(True), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
