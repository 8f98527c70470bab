#!/usr/bin/python3
"""The print service under chaos, as a till would meet it.

One virtual printer over TCP, one over a pseudo-terminal (linked to a fixed name), one service
with both as its printers, all on files in a temporary folder. Tills send keyed receipts, each
with its own key and product name, half to each printer, and repeat the same key with the same
body on any failure or lost connection until they get a final answer. Meanwhile a chaos thread
SIGKILLs the service and restarts it on the same files, SIGKILLs a printer and restarts it on
the same files and link name, and arms link faults in the printers' fault files.

At the end (tills done, faults off, everything up) what each till was finally told is held
against the printers' journals and against the service's record of the key (GET /receipts/KEY).
A measurement, not a test: it prints the counts and judges nothing (the exit status is 1 only
when a count that should be 0 is not, or the lane could not run).

    bench/service/chaos_lane.py BUILD_DIR [--tills 20] [--receipts 200] [--service-kills 10]
        [--printer-kills 4] [--faults 10] [--keep] [--seed N]

Final answers: 200 (printed); 400, 404, 409, 422 (refused: nothing printed); 503 `not_printed`
and `voided` (settled: nothing printed); 502 `outcome_unknown` (counted as unknown). Anything
else (503 `unreachable`, 504, 500, 202, a lost connection) is repeated with the same key.
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PRINTERS = ("kasa-tcp", "kasa-pty")
SERIALS = {"kasa-tcp": "FP300TEST01", "kasa-pty": "FP300TEST02"}
FAULT_KINDS = ("drop-replies", "corrupt-replies", "close-link")
NAME = re.compile(r"\bT\d{2}-\d{6}\b")


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def wait_line(path, pattern, proc, seconds=30):
    """The first line of the file at PATH holding PATTERN, or None once PROC ended or time ran
    out."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if pattern in line:
                        return line.strip()
        except FileNotFoundError:
            pass
        if proc.poll() is not None:
            return None
        time.sleep(0.02)
    return None


class Lane:
    def __init__(self, build, d, args):
        self.build, self.d, self.args = build, d, args
        self.lock = threading.Lock()
        self.port = None  # the service's current port; None while it is down
        self.service = None
        self.printers = {}  # id -> Popen
        self.tcp_port = None
        self.starts = {"service": 0, "kasa-tcp": 0, "kasa-pty": 0}
        self.kills = {"service": 0, "kasa-tcp": 0, "kasa-pty": 0}
        self.faults = {p: {k: 0 for k in FAULT_KINDS} for p in PRINTERS}
        self.broken = None  # why the lane had to stop
        self.completed = 0
        self.started = 0
        self.gate = 0  # receipts that may be begun before the chaos thread's next event
        self.answers = {}  # key -> final answer
        self.attempts = {}  # key -> attempts sent
        self.retry_reasons = {}
        self.fault_texts = 0
        os.makedirs(f"{d}/logs", exist_ok=True)
        self.pty_link = f"{d}/fp-pty"

    # -- printers -------------------------------------------------------------------------

    def printer_args(self, pid):
        b = [f"{self.build}/bin/virtual-printer", "--quiet", "--serial", SERIALS[pid],
             "--state", f"{self.d}/{pid}.state.json", "--journal", f"{self.d}/{pid}.journal.txt",
             "--fault-file", f"{self.d}/{pid}.faults"]
        if pid == "kasa-tcp":
            b += ["--listen", f"127.0.0.1:{self.tcp_port or 0}"]
        else:
            b += ["--no-tcp", "--pty-link", self.pty_link]
        return b

    def start_printer(self, pid):
        for attempt in range(20):
            self.starts[pid] += 1
            out = f"{self.d}/logs/{pid}-{self.starts[pid]:03d}.log"
            with open(out, "w") as f:
                p = subprocess.Popen(self.printer_args(pid), stdout=f, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=self.d)
            line = wait_line(out, "listening on" if pid == "kasa-tcp" else "serial link on", p)
            if line:
                if pid == "kasa-tcp" and self.tcp_port is None:
                    self.tcp_port = int(line.rsplit(":", 1)[1].split()[0])
                self.printers[pid] = p
                return True
            p.kill()
            p.wait()
            with open(out, encoding="utf-8", errors="replace") as f:
                text = f.read()
            # Exit code 2 is the printer refusing its files (lock, journal); anything else may
            # be the fixed port taken for a moment (the service takes ephemeral ports too).
            if p.returncode != 2 and attempt < 19:
                time.sleep(0.2)
                continue
            self.broken = f"{pid} did not start again (log {out}): {text.strip()[:600]}"
            return False
        self.broken = f"{pid} did not start again after 20 tries"
        return False

    def kill_printer(self, pid):
        p = self.printers[pid]
        os.kill(p.pid, signal.SIGKILL)
        p.wait()
        self.kills[pid] += 1

    def arm_fault(self, pid, text):
        # The printer re-reads the file before every request and starts its one-shot counts
        # again when the text changes: the counter makes each arming a new text.
        self.fault_texts += 1
        tmp = f"{self.d}/{pid}.faults.tmp"
        with open(tmp, "w") as f:
            f.write(f"# {self.fault_texts}\n{text}\n")
        os.replace(tmp, f"{self.d}/{pid}.faults")

    # -- the service ----------------------------------------------------------------------

    def write_settings(self):
        with open(f"{self.d}/service.ini", "w") as f:
            f.write("[SERVICE]\nLISTEN=127.0.0.1:0\n"
                    f"DATABASE={self.d}/service.db\nPRINTERS={','.join(PRINTERS)}\n\n"
                    f"[PRINTER kasa-tcp]\nLINK=tcp\nHOST=127.0.0.1\nPORT={self.tcp_port}\n"
                    f"SERINO={SERIALS['kasa-tcp']}\n\n"
                    f"[PRINTER kasa-pty]\nLINK=serial\nSERIALPORT={self.pty_link}\n"
                    f"BAUDRATE=9600\nSERINO={SERIALS['kasa-pty']}\n")

    def start_service(self):
        for attempt in range(5):
            self.starts["service"] += 1
            out = f"{self.d}/logs/service-{self.starts['service']:03d}.log"
            with open(out, "w") as f:
                p = subprocess.Popen([f"{self.build}/bin/nivra-fp300d", "--settings",
                                      f"{self.d}/service.ini"], stdout=f,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     cwd=self.d)
            line = wait_line(out, "listening on", p)
            if line:
                self.service = p
                with self.lock:
                    self.port = int(line.rsplit(":", 1)[1])
                return True
            p.kill()
            p.wait()
            time.sleep(0.2)
        with open(out, encoding="utf-8", errors="replace") as f:
            self.broken = f"the service did not start again (log {out}): {f.read()[:600]}"
        return False

    def kill_service(self):
        with self.lock:
            self.port = None
        os.kill(self.service.pid, signal.SIGKILL)
        self.service.wait()
        self.kills["service"] += 1

    def current_port(self):
        with self.lock:
            return self.port

    # -- tills ----------------------------------------------------------------------------

    def request(self, method, path, body=None, headers=None, timeout=40):
        port = self.current_port()
        if port is None:
            raise ConnectionError("service down")
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        try:
            h = {"Connection": "close"}
            h.update(headers or {})
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            data = r.read()
            try:
                doc = json.loads(data) if data else {}
            except ValueError:
                doc = {"raw": data.decode("utf-8", "replace")}
            return r.status, doc
        finally:
            c.close()

    def till(self, t, stop):
        rnd = random.Random(self.args.seed * 1000 + t)
        per_till = self.args.receipts // self.args.tills + (
            1 if t < self.args.receipts % self.args.tills else 0)
        for j in range(per_till):
            name = f"T{t:02d}-{j:06d}"
            key = f"chaos-{name}"
            pid = PRINTERS[(t + j) % 2]
            body = json.dumps({"lines": [{"name": name, "quantity": 1, "price": "1.00",
                                          "vat": 8}], "cash": "1.00"})
            headers = {"Content-Type": "application/json", "Idempotency-Key": key}
            # Tills do not run ahead of the chaos: a receipt begins only below the gate.
            while True:
                with self.lock:
                    if self.started < self.gate or stop.is_set():
                        self.started += 1
                        break
                time.sleep(0.005)
            deadline = time.monotonic() + self.args.receipt_seconds
            final = None
            n = 0
            while final is None:
                if stop.is_set() or time.monotonic() > deadline:
                    final = {"told": "gave_up"}
                    break
                n += 1
                try:
                    status, doc = self.request("POST", f"/printers/{pid}/receipt?wait=20", body,
                                               headers)
                except (OSError, http.client.HTTPException) as e:
                    why = "connection: " + type(e).__name__
                    status, doc = None, None
                if status == 200:
                    final = {"told": "printed", "document": doc.get("document"),
                             "replayed": None}
                elif status in (400, 404, 409, 422):
                    final = {"told": "refused", "status": status, "error": doc.get("error"),
                             "message": doc.get("message")}
                elif status == 502 and doc.get("error") == "outcome_unknown":
                    final = {"told": "unknown", "message": doc.get("message")}
                elif status == 503 and doc.get("error") in ("not_printed", "voided"):
                    final = {"told": "not_printed", "error": doc.get("error")}
                else:
                    if status is not None:
                        why = f"{status} {doc.get('error') or doc.get('state') or ''}".strip()
                    with self.lock:
                        self.retry_reasons[why] = self.retry_reasons.get(why, 0) + 1
                    time.sleep(rnd.uniform(0.02, 0.2))
            final["printer"] = pid
            final["name"] = name
            with self.lock:
                self.answers[key] = final
                self.attempts[key] = n
                self.completed += 1

    # -- chaos ----------------------------------------------------------------------------

    def chaos(self, stop):
        """Spreads each kind of event evenly over the receipts: the i-th of N happens once
        i/(N+1) of the receipts have their final answer, at a random moment after that. The
        gate lets the tills begin a few receipts past that point, so printing goes on around
        every event, but never runs far ahead of the next one."""
        a = self.args
        rnd = random.Random(a.seed)
        events = [(i / (a.service_kills + 1), "service", None)
                  for i in range(1, a.service_kills + 1)]
        for pid in PRINTERS:
            events += [(i / (a.printer_kills + 1) + rnd.uniform(-0.3, 0.3) / (a.printer_kills + 1),
                        "printer", pid) for i in range(1, a.printer_kills + 1)]
            events += [(i / (a.faults + 1) + rnd.uniform(-0.3, 0.3) / (a.faults + 1), "fault", pid)
                       for i in range(1, a.faults + 1)]
        events.sort(key=lambda e: e[0])
        slack = 2 * a.tills
        for at, kind, pid in events:
            with self.lock:
                self.gate = max(self.gate, int(at * a.receipts) + slack)
            while not stop.is_set():
                with self.lock:
                    done = self.completed / a.receipts
                if done >= at:
                    break
                time.sleep(0.01)
            if stop.is_set():
                return
            time.sleep(rnd.uniform(0, 0.3))
            if kind == "service":
                self.kill_service()
                if not self.start_service():
                    stop.set()
                    return
            elif kind == "printer":
                self.kill_printer(pid)
                # Sometimes at once (the link's own reopen finds it), sometimes down longer
                # than the link waits, so the lost answer reaches the service and is settled.
                time.sleep(rnd.choice((0, 0, 0.2, 1.5)))
                if not self.start_printer(pid):
                    stop.set()
                    return
            else:
                fault = rnd.choice(FAULT_KINDS)
                n = 1 if fault == "close-link" else rnd.choice((1, 2))
                self.arm_fault(pid, f"{fault} = {n}")
                self.faults[pid][fault] += 1
        with self.lock:
            self.gate = a.receipts

    # -- the check ------------------------------------------------------------------------


def read_journal(path):
    """Completed and voided documents: number -> set of product names, and the losses noted."""
    done, voided, open_docs = {}, {}, {}
    current = None
    losses = 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(">>> BELGE BAŞLADI NO:"):
                current = int(line.rsplit(":", 1)[1])
                open_docs[current] = set()
            elif line.startswith(">>> BELGE TAMAMLANDI NO:"):
                n = int(line.rsplit(":", 1)[1])
                done[n] = open_docs.pop(n, set())
                current = None
            elif line.startswith(">>> BELGE İPTAL NO:"):
                n = int(line.rsplit(":", 1)[1])
                voided[n] = open_docs.pop(n, set())
                current = None
            elif line.startswith(">>> GÜNLÜK KAYBI"):
                losses += 1
            elif current is not None:
                open_docs[current].update(NAME.findall(line))
    return done, voided, open_docs, losses


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--tills", type=int, default=20)
    ap.add_argument("--receipts", type=int, default=200, help="in all, over the tills")
    ap.add_argument("--service-kills", type=int, default=10)
    ap.add_argument("--printer-kills", type=int, default=4, help="of each printer")
    ap.add_argument("--faults", type=int, default=10, help="link faults armed on each printer")
    ap.add_argument("--receipt-seconds", type=float, default=600,
                    help="a till gives a receipt up after this long without a final answer")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ap.add_argument("--dir", help="work in this (new) folder instead of a temporary one")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    d = args.dir or tempfile.mkdtemp(prefix="chaos-lane-")
    os.makedirs(d, exist_ok=True)
    lane = Lane(build, d, args)
    t0 = time.monotonic()
    ok = False
    try:
        for pid in PRINTERS:
            lane.arm_fault(pid, "")
            if not lane.start_printer(pid):
                raise SystemExit(lane.broken)
        lane.write_settings()
        if not lane.start_service():
            raise SystemExit(lane.broken)
        log(f"folder {d}; printer tcp port {lane.tcp_port}, pty {lane.pty_link}, "
            f"service port {lane.port}")

        stop = threading.Event()
        tills = [threading.Thread(target=lane.till, args=(t, stop)) for t in range(args.tills)]
        chaos = threading.Thread(target=lane.chaos, args=(stop,))
        for t in tills:
            t.start()
        chaos.start()
        last = time.monotonic()
        while any(t.is_alive() for t in tills):
            time.sleep(0.2)
            if time.monotonic() - last > 15:
                last = time.monotonic()
                log(f"{lane.completed}/{args.receipts} answered; kills {lane.kills}")
        stop.set()
        chaos.join()
        tills_time = time.monotonic() - t0

        # Faults off, everything up.
        for pid in PRINTERS:
            lane.arm_fault(pid, "")
            if lane.printers[pid].poll() is not None and not lane.start_printer(pid):
                raise SystemExit(lane.broken)
        if lane.service.poll() is not None and not lane.start_service():
            raise SystemExit(lane.broken)

        records = {}
        for key in lane.answers:
            for _ in range(100):
                try:
                    status, doc = lane.request("GET", f"/receipts/{key}", timeout=30)
                    if status in (200, 404):
                        break
                except (OSError, http.client.HTTPException):
                    pass
                time.sleep(0.1)
            else:
                status, doc = None, {}
            records[key] = (status, doc)

        journals = {pid: read_journal(f"{d}/{pid}.journal.txt") for pid in PRINTERS}
        where = {}  # name -> [(printer, document)] of completed documents holding it
        voided_names = {}
        for pid, (done, voided, _, _) in journals.items():
            for n, names in done.items():
                for name in names:
                    where.setdefault(name, []).append((pid, n))
            for n, names in voided.items():
                for name in names:
                    voided_names.setdefault(name, []).append((pid, n))

        told = {}
        bad = {"printed twice": [], "told printed, not printed": [],
               "told not printed, printed": [], "unknown": [], "gave up": [],
               "document differs": [], "on the other printer": [],
               "record disagrees with the journal": []}
        for key, a in sorted(lane.answers.items()):
            told[a["told"]] = told.get(a["told"], 0) + 1
            hits = where.get(a["name"], [])
            printed = len(hits)
            if printed > 1:
                bad["printed twice"].append(key)
            if any(p != a["printer"] for p, _ in hits):
                bad["on the other printer"].append(key)
            if a["told"] == "printed":
                if printed == 0:
                    bad["told printed, not printed"].append(key)
                elif printed == 1 and hits[0][1] != a["document"]:
                    bad["document differs"].append(key)
            elif a["told"] in ("not_printed", "refused") and printed:
                bad["told not printed, printed"].append(key)
            elif a["told"] == "unknown":
                bad["unknown"].append(key)
            elif a["told"] == "gave_up":
                bad["gave up"].append(key)
            status, rec = records[key]
            state = rec.get("state") if status == 200 else status
            agrees = ((state == "done" and printed == 1
                       and (rec.get("result") or {}).get("document") == hits[0][1])
                      or (state in ("failed", 404) and printed == 0))
            if not agrees and state != "unknown":
                bad["record disagrees with the journal"].append(key)

        states = {}
        for status, rec in records.values():
            s = rec.get("state") if status == 200 else str(status)
            states[s] = states.get(s, 0) + 1
        attempts = sorted(lane.attempts.values())
        settled = sum(1 for s, r in records.values()
                      if s == 200 and (r.get("result") or {}).get("settled"))
        printed_docs = {pid: len(j[0]) for pid, j in journals.items()}
        voided_docs = {pid: len(j[1]) for pid, j in journals.items()}
        lane_docs = sum(len(v) for v in where.values())

        print()
        print(f"receipts: {len(lane.answers)} from {args.tills} tills "
              f"({sum(1 for a in lane.answers.values() if a['printer'] == 'kasa-tcp')} TCP, "
              f"{sum(1 for a in lane.answers.values() if a['printer'] == 'kasa-pty')} pty)")
        print(f"time: {tills_time:.1f} s until the last till had its answers")
        print(f"service kills: {lane.kills['service']}, printer kills: TCP "
              f"{lane.kills['kasa-tcp']}, pty {lane.kills['kasa-pty']}")
        for pid in PRINTERS:
            print(f"faults armed on {pid}: " + ", ".join(f"{k} {v}"
                                                        for k, v in lane.faults[pid].items()))
        print(f"final answers: {told}")
        print(f"attempts per receipt: median {attempts[len(attempts) // 2]}, "
              f"max {attempts[-1]}, total {sum(attempts)}")
        print(f"answers repeated: {dict(sorted(lane.retry_reasons.items()))}")
        again = sum(1 for s, r in records.values() if s == 200 and (r.get("attempts") or 0) > 1)
        print(f"records: {states}; settled from the counters and answered printed: {settled}; "
              f"sent to the printer again after a failed attempt: {again}")
        print(f"journals: completed documents {printed_docs}, voided {voided_docs}, "
              f"lane receipts in completed documents {lane_docs}, "
              f"names in voided documents {sum(len(v) for v in voided_names.values())}, "
              f"documents left open {[len(j[2]) for j in journals.values()]}, "
              f"journal losses noted {[j[3] for j in journals.values()]}")
        zero = True
        for what, keys in bad.items():
            print(f"{what}: {len(keys)}" + (f"  {keys[:20]}" if keys else ""))
            if keys and what != "gave up":
                zero = False
        for what in ("printed twice", "told printed, not printed", "told not printed, printed",
                     "unknown", "document differs", "record disagrees with the journal"):
            for key in bad[what][:10]:
                a = lane.answers[key]
                print(f"  {what}: {key} told {a} attempts {lane.attempts[key]}; "
                      f"journal {where.get(a['name'], [])} voided "
                      f"{voided_names.get(a['name'], [])}; record {json.dumps(records[key][1])}")
        told_not = [k for k, a in sorted(lane.answers.items())
                    if a["told"] in ("not_printed", "refused")]
        if told_not:
            print(f"told not printed (and not in the journal unless counted above): "
                  f"{[(k, lane.answers[k].get('error')) for k in told_not[:20]]}")
        ok = zero and not bad["gave up"] and lane.broken is None
        if lane.broken:
            print("lane stopped: " + lane.broken)
    finally:
        for p in [lane.service] + list(lane.printers.values()):
            if p is not None and p.poll() is None:
                os.kill(p.pid, signal.SIGTERM)
                try:
                    p.wait(15)
                except subprocess.TimeoutExpired:
                    os.kill(p.pid, signal.SIGKILL)
                    p.wait()
        if ok and not args.keep and not args.dir:
            shutil.rmtree(d, ignore_errors=True)
        else:
            print(f"kept: {d}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
