#!/usr/bin/python3
"""The service under a connection flood, as an attacker on the till's machine would make it:
1,000 idle connections and 8 peers sending 32 MB headers, with the service's descriptor limit at
1,024 (systemd's default). Meanwhile a till sends receipts; the lane prints how long each took and
the service's resident memory at its peak. A measurement, not a test: it judges nothing.

    bench/service/connections_lane.py BUILD_DIR
"""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

IDLE = int(os.environ.get("LANE_IDLE", 1000))
HEADER_PEERS = int(os.environ.get("LANE_PEERS", 8))
HEADER_BYTES = 32 * 1024 * 1024
RECEIPTS = int(os.environ.get("LANE_RECEIPTS", 40))


def start(args, pattern, cwd, limit=None):
    def lower_limit():
        if limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    p = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, preexec_fn=lower_limit)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = p.stdout.readline()
        if pattern in line:
            return p, line
    p.kill()
    raise SystemExit("did not start: " + " ".join(args))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def receipt(port, n):
    body = json.dumps({"lines": [{"name": f"URUN-{n}", "quantity": 1, "price": 1, "vat": 8}]})
    req = (f"POST /printers/kasa/receipt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           f"Content-Type: application/json\r\nIdempotency-Key: lane-{n}\r\n"
           f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
    t = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(req)
    answer = b""
    # Until the whole answer is in: its header, then Content-Length bytes.
    while True:
        d = s.recv(65536)
        if not d:
            break
        answer += d
        head, sep, rest = answer.partition(b"\r\n\r\n")
        if sep:
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(rest) >= length:
                break
    s.close()
    return time.monotonic() - t, answer.split(b" ", 2)[1] if answer else b"none"


def header_peer(port, stop, counts):
    chunk = b"X-Pad: " + b"a" * 65536 + b"\r\n"
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            sent = 0
            while sent < HEADER_BYTES and not stop.is_set():
                s.sendall(chunk)
                sent += len(chunk)
            counts["header_bytes"] += sent
        except OSError:
            counts["cut"] += 1  # the service closed it (431), as it should
        finally:
            try:
                s.close()
            except Exception:
                pass


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    with tempfile.TemporaryDirectory() as d:
        printer, line = start([f"{build}/bin/virtual-printer", "--listen", "127.0.0.1:0", "--quiet"],
                              "listening", d)
        pport = int(line.rsplit(":", 1)[1].split()[0])
        with open(f"{d}/svc.ini", "w") as f:
            f.write(f"[SERVICE]\nLISTEN=127.0.0.1:0\nPRINTERS=kasa\n[PRINTER kasa]\nLINK=tcp\n"
                    f"HOST=127.0.0.1\nPORT={pport}\nSERINO=FP300TEST01\n")
        service, line = start([f"{build}/bin/nivra-fp300d", "--settings", f"{d}/svc.ini"],
                              "listening on", d, limit=1024)
        port = int(line.rsplit(":", 1)[1])
        try:
            base = [receipt(port, 10_000 + i)[0] for i in range(10)]
            idle = []
            for _ in range(IDLE):
                try:
                    idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
                except OSError:
                    break
            stop = threading.Event()
            counts = {"header_bytes": 0, "cut": 0}
            peers = [threading.Thread(target=header_peer, args=(port, stop, counts), daemon=True)
                     for _ in range(HEADER_PEERS)]
            for t in peers:
                t.start()
            peak = rss_kib(service.pid)
            times, statuses = [], {}
            for i in range(RECEIPTS):
                took, status = receipt(port, i)
                times.append(took)
                statuses[status] = statuses.get(status, 0) + 1
                peak = max(peak, rss_kib(service.pid))
                time.sleep(0.05)
            stop.set()
            for t in peers:
                t.join(10)
            for s in idle:
                s.close()
            times.sort()
            print(f"idle connections opened: {len(idle)}, header peers cut off: {counts['cut']}")
            print(f"receipts: {statuses}")
            print(f"before the flood: median {sorted(base)[len(base)//2]*1000:.1f} ms")
            print(f"during: median {times[len(times)//2]*1000:.1f} ms, "
                  f"max {times[-1]*1000:.1f} ms")
            print(f"service peak resident memory: {peak/1024:.1f} MB")
        finally:
            for p in (service, printer):
                os.kill(p.pid, signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.kill(p.pid, signal.SIGKILL)


if __name__ == "__main__":
    main()
