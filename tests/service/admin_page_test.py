#!/usr/bin/python3
"""The admin page of nivra-fp300d in a real browser (headless Chromium through Selenium).

Starts the virtual printer and the service on free loopback ports, loads the page, presses its
buttons and checks both what the page shows and what the printer's journal holds.

    admin_page_test.py --printer BIN --service BIN [--screenshot PNG] [--phone-screenshot PNG]
                       [unittest options]
"""
import argparse
import glob
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
START_S = 30  # bounds, not measurements: a child that has not said where it listens is broken
PAGE_S = 30
TOKEN = "admin-page-test-token-7c1f"
# Markup in a key, shown as plain text. A key holds no '/' or blank (the service refuses them, so
# it can be looked up at /receipts/{key}), which leaves an element but no attribute to run: the
# name goes in a text cell all the same, and a bold tag would show.
HOSTILE_KEY = "<b>kasa&amp;1<img<svg>"
# Capitals whose dots and breves a tight line cuts off (İ would read I, Ğ would read G).
CAPITALS = "İĞŞÇÖÜ"
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True}
# The central database's password: the page may show the push's error, never this.
CENTRAL_PASSWORD = "gizli-Parola-7781"
PAGE_FILES = (("/", "text/html"), ("/admin.js", "text/javascript"), ("/admin.css", "text/css"),
              ("/favicon.svg", "image/svg+xml"))

# Each visible input (but the password's dots) and table cell made to hold CAPITALS; those whose
# text would be cut: the glyphs' ink (measured in the element's own font) outside its line box,
# the line taller than the element's content box, or the content overflowing the element.
CLIPPED_JS = """
const text = arguments[0];
const ctx = document.createElement("canvas").getContext("2d");
const out = [];
for (const e of document.querySelectorAll("input:not([type=password]), td, th")) {
  if (e.getClientRects().length === 0) continue;
  if (e.tagName === "INPUT") e.value = text; else e.textContent = text;
  const cs = getComputedStyle(e);
  ctx.font = [cs.fontStyle, cs.fontWeight, cs.fontSize, cs.fontFamily].join(" ");
  const m = ctx.measureText(text);
  const fontHeight = m.fontBoundingBoxAscent + m.fontBoundingBoxDescent;
  const line = cs.lineHeight === "normal" ? fontHeight : parseFloat(cs.lineHeight);
  const baseline = (line - fontHeight) / 2 + m.fontBoundingBoxAscent;
  const inkTop = baseline - m.actualBoundingBoxAscent;
  const inkBottom = baseline + m.actualBoundingBoxDescent;
  const content = e.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
  if (inkTop < -0.5 || inkBottom > line + 0.5 || content + 0.5 < line
      || e.scrollHeight > e.clientHeight)
    out.push({element: e.tagName + (e.className ? "." + e.className : ""), inkTop, inkBottom,
              line, content, scrollHeight: e.scrollHeight, clientHeight: e.clientHeight});
}
return out;
"""


class Child:
    """A program started by the test, stopped by its pid whatever happens."""

    live = []

    def __init__(self, args, pattern):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        Child.live.append(self)
        seen = b""
        deadline = time.monotonic() + START_S
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            seen += line
            m = re.search(pattern, line.decode("utf-8", "replace"))
            if m:
                self.port = int(m.group(1))
                return
        self.stop()
        raise RuntimeError("%s did not start: %s" % (args[0], seen.decode("utf-8", "replace")))

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait(20)
        self.proc.stdout.close()
        if self in Child.live:
            Child.live.remove(self)

    @staticmethod
    def stop_all():
        for c in list(Child.live):
            c.stop()


def free_port():
    """A loopback port nothing listens on: bound, read and closed again."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def central_settings(port, store="magaza-test", database="x", user="u"):
    """A [CENTRAL] section towards a PostgreSQL on a loopback port, pushing every second."""
    return {"HOST": "127.0.0.1", "PORT": port, "DATABASE": database, "USER": user,
            "PASSWORD": CENTRAL_PASSWORD, "STORE": store, "PUSHSECONDS": 1}


class Postgres:
    """A cluster of the test's own that takes password logins only, so the service's password
    really travels; stopped with pg_ctl (by its data folder's pid file) on every path."""

    USER = "nivra"

    def __init__(self):
        # The newest installed version: /usr/lib/postgresql/VERSION/bin/initdb.
        bins = [b for b in glob.glob("/usr/lib/postgresql/*/bin/initdb")
                if b.split("/")[-3].isdigit()]
        if not bins:
            raise unittest.SkipTest("PostgreSQL is not installed (scripts/setup installs it)")
        self.bin = os.path.dirname(max(bins, key=lambda b: int(b.split("/")[-3])))
        self.dir = tempfile.mkdtemp(prefix="nivra-admin-pg-")
        self.data = os.path.join(self.dir, "data")
        self.running = False
        self.port = free_port()
        os.chmod(self.dir, 0o700)
        pwfile = os.path.join(self.dir, "pw")
        with open(pwfile, "w", encoding="utf-8") as f:
            f.write(CENTRAL_PASSWORD + "\n")
        if os.geteuid() == 0:
            # initdb refuses root: the cluster belongs to the package's postgres account.
            pw = pwd.getpwnam("postgres")
            for path in (self.dir, pwfile):
                os.chown(path, pw.pw_uid, pw.pw_gid)
        try:
            self.run("initdb", "-D", self.data, "-U", self.USER, "--pwfile=" + pwfile,
                     "-A", "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync")
        except BaseException:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise
        os.remove(pwfile)

    def run(self, tool, *args):
        command = [os.path.join(self.bin, tool)] + list(args)
        if os.geteuid() == 0:
            command = ["runuser", "-u", "postgres", "--"] + command
        done = subprocess.run(command, cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (tool, done.stdout.decode("utf-8", "replace")))

    def start(self):
        self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w", "-t", "60",
                 "-o", "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off"
                 % (self.port, self.dir), "start")
        self.running = True

    def close(self):
        try:
            if self.running:
                self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "-t", "60", "stop")
                self.running = False
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


class Setup:
    """A virtual printer (with a fault file) and a service in front of it, in a folder; with
    `central`, the keys of a [CENTRAL] section."""

    def __init__(self, token=None, central=None):
        self.dir = tempfile.mkdtemp(prefix="nivra-admin-")
        self.faults = os.path.join(self.dir, "faults")
        self.set_faults("")
        self.token = token
        self.start_printer("printer", 0)
        self.settings = os.path.join(self.dir, "service.ini")
        with open(self.settings, "w", encoding="utf-8") as f:
            f.write("[SERVICE]\nLISTEN=127.0.0.1:0\nDATABASE=%s\nPRINTERS=kasa1\n"
                    % os.path.join(self.dir, "service.db"))
            if token:
                f.write("TOKEN=%s\n" % token)
            f.write("\n[PRINTER kasa1]\nSERINO=FP300TEST01\nLINK=tcp\nHOST=127.0.0.1\nPORT=%d\n"
                    % self.printer.port)
            if central:
                f.write("\n[CENTRAL]\n" + "".join("%s=%s\n" % kv for kv in central.items()))
        self.start_service()

    def start_printer(self, name, port):
        """A printer with its own state and journal named `name`, on `port` (0: any free one)."""
        self.journal = os.path.join(self.dir, name + ".journal")
        self.printer = Child([ARGS.printer, "--listen", "127.0.0.1:%d" % port, "--quiet",
                              "--state", os.path.join(self.dir, name + ".state"),
                              "--journal", self.journal, "--fault-file", self.faults],
                             r"listening on [^:]+:(\d+)")

    def start_service(self):
        self.service = Child([ARGS.service, "--settings", self.settings],
                             r"listening on http://[^ ]+:(\d+)")
        self.url = "http://127.0.0.1:%d" % self.service.port

    def close(self):
        self.service.stop()
        self.printer.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def set_faults(self, text):
        # Re-read by the printer before every request.
        with open(self.faults, "w", encoding="utf-8") as f:
            f.write(text)

    def wait_for_journal(self, text, count):
        """Waits (bounded) until the journal holds `text` `count` times."""
        deadline = time.monotonic() + START_S
        while time.monotonic() < deadline:
            try:
                with open(self.journal, encoding="utf-8") as f:
                    if f.read().count(text) >= count:
                        return True
            except FileNotFoundError:
                pass
            # A file has no readiness signal to wait on; a short bounded poll.
            time.sleep(0.005)
        return False

    def documents(self, title):
        """Completed documents in the journal whose text carries `title`."""
        try:
            with open(self.journal, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return 0
        return sum(1 for d in text.split(">>> BELGE BAŞLADI")
                   if ">>> BELGE TAMAMLANDI" in d and title in d)

    def api(self, method, path, body=None, key=None):
        headers = {"Content-Type": "application/json"}
        if key:
            headers["Idempotency-Key"] = key
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        data = json.dumps(body).encode() if body is not None else (b"" if method != "GET" else None)
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, json.loads(r.read() or b"{}"), r.headers
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}"), e.headers


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1280,1100", "--lang=tr-TR"):
        options.add_argument(a)
    return webdriver.Chrome(service=ChromeService("/usr/bin/chromedriver"), options=options)


class PageCase(unittest.TestCase):
    token = None

    @classmethod
    def central(cls):
        """The [CENTRAL] keys of the class's service; None: no such section."""
        return None

    @classmethod
    def setUpClass(cls):
        cls.setup = Setup(cls.token, cls.central())
        cls.addClassCleanup(cls.setup.close)
        cls.driver = browser()
        cls.addClassCleanup(cls.driver.quit)

    def load(self):
        self.driver.get(self.setup.url + "/")

    def wait(self, condition, what):
        try:
            return WebDriverWait(self.driver, PAGE_S).until(lambda d: condition(d))
        except TimeoutException:
            self.fail("the page never showed %s; it shows:\n%s"
                      % (what, self.driver.find_element(By.TAG_NAME, "body").text))

    def card(self):
        return self.wait(lambda d: d.find_element(By.CSS_SELECTOR, 'article[data-printer="kasa1"]'),
                         "the printer kasa1")

    def cell(self, name):
        return self.card().find_element(By.CSS_SELECTOR, "td." + name).text

    def press(self, caption, in_card=True):
        root = self.card() if in_card else self.driver
        buttons = [b for b in root.find_elements(By.TAG_NAME, "button") if b.text == caption]
        self.assertEqual(len(buttons), 1, "one button " + caption)
        self.wait(lambda d: buttons[0].is_enabled(), caption + " enabled")
        buttons[0].click()

    def result(self):
        """The shown outcome of the last command once none runs any more: (text, is error)."""
        box = self.card().find_element(By.CSS_SELECTOR, ".result")
        self.wait(lambda d: not d.find_element(By.ID, "busy").is_displayed()
                  and box.is_displayed(), "the command's outcome")
        return box.text, "error" in box.get_attribute("class").split()

    def clipped(self):
        """Inputs and cells that would cut CAPITALS, and how many were looked at."""
        looked = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('input:not([type=password]), td, th'))"
            ".filter((e) => e.getClientRects().length > 0).length")
        return self.driver.execute_script(CLIPPED_JS, CAPITALS), looked

    def open_everything(self):
        """The card with its departments and logo lines shown, and the receipts listed."""
        self.load()
        self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer reachable")
        self.press("Departmanlar")
        self.wait(lambda d: self.card().find_elements(By.CSS_SELECTOR, ".departments tbody tr"),
                  "the departments table")
        self.press("Logo")
        self.wait(lambda d: self.card().find_element(
            By.CSS_SELECTOR, "input.logo-line").get_attribute("value"), "the logo read")
        self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#receipts tbody tr"), "the receipts")

    def central_card(self):
        """What the central database's card shows, as a person reads it ("" where hidden)."""
        def shown(i):
            e = self.driver.find_element(By.ID, i)
            return e.text if e.is_displayed() else ""
        return {name: shown(i) for name, i in (
            ("state", "central-state"), ("store", "central-store"),
            ("backlog", "central-backlog"), ("lastPush", "central-last-push"),
            ("shipped", "central-shipped"), ("off", "central-off"),
            ("errorTitle", "central-error-title"), ("error", "central-error-text"),
            ("retry", "central-retry"))}

    def local_time(self, iso):
        """A UTC time from the service as the browser writes it in its own zone."""
        return self.driver.execute_script(
            "return new Date(arguments[0]).toLocaleString('tr-TR')", iso)

    def central_status(self):
        status, body, _ = self.setup.api("GET", "/central")
        self.assertEqual(status, 200, body)
        return body

    def clear_result(self):
        self.driver.execute_script(
            "document.querySelector('article .result').hidden = true;")


class AdminPage(PageCase):
    """One printer, no token: the buttons, what they print and what the page shows."""

    def test_page_is_served_with_a_policy_of_its_own_origin_only(self):
        for path, kind in PAGE_FILES:
            with self.subTest(path=path):
                with urllib.request.urlopen(self.setup.url + path, timeout=30) as r:
                    self.assertEqual(r.status, 200)
                    self.assertTrue(r.headers["Content-Type"].startswith(kind))
                    csp = r.headers["Content-Security-Policy"] or ""
                    self.assertIn("default-src 'self'", csp)
                    self.assertIn("script-src 'self'", csp)
                    self.assertNotIn("unsafe-inline", csp)
                    self.assertNotIn("*", csp)

    def test_page_files_hold_no_emoji_and_the_busy_mark_is_a_spinner(self):
        def emoji(c):
            o = ord(c)
            return (0x1F000 <= o <= 0x1FAFF or 0x2600 <= o <= 0x27BF or 0x2B00 <= o <= 0x2BFF
                    or 0x2300 <= o <= 0x23FF or o in (0xFE0F, 0x200D, 0x2122, 0x2139, 0x24C2))
        for path, _ in PAGE_FILES:
            with self.subTest(path=path):
                with urllib.request.urlopen(self.setup.url + path, timeout=30) as r:
                    text = r.read().decode("utf-8")
                self.assertEqual([c for c in text if emoji(c)], [])
        self.load()
        mark = self.driver.execute_script(
            "const s = getComputedStyle(document.getElementById('busy'), '::before');"
            "return [s.content, s.animationName, s.borderTopStyle];")
        self.assertEqual(mark, ['""', "spin", "solid"])

    def test_page_links_its_icon(self):
        self.load()
        href = self.driver.execute_script(
            "const l = document.querySelector('link[rel=icon]'); return l && l.href;")
        self.assertEqual(href, self.setup.url + "/favicon.svg")
        with urllib.request.urlopen(href, timeout=30) as r:
            self.assertIn(b"<svg", r.read())

    def test_turkish_capitals_are_drawn_whole_in_every_input_and_cell(self):
        sale = {"lines": [{"name": "ÇİĞKÖFTE", "quantity": 1, "price": 5, "vat": 8}]}
        self.assertEqual(self.setup.api("POST", "/printers/kasa1/receipt", sale, "harf-1")[0], 200)
        self.open_everything()
        clipped, looked = self.clipped()
        # The six logo lines, the status, departments, summary and receipts tables at least.
        self.assertGreater(looked, 30)
        self.assertEqual(clipped, [])

    def test_central_card_says_shipping_is_off_without_a_central_section(self):
        self.assertFalse(self.central_status()["enabled"])
        self.load()
        self.wait(lambda d: self.central_card()["state"] == "Kapalı", "shipping off")
        card = self.central_card()
        self.assertIn("[CENTRAL]", card["off"])
        # Nothing that belongs to a configured push: no store, no backlog, no error.
        self.assertEqual({k: v for k, v in card.items() if k not in ("state", "off")},
                         dict.fromkeys(("store", "backlog", "lastPush", "shipped", "errorTitle",
                                        "error", "retry"), ""))

    def test_status_shows_what_the_printer_says(self):
        self.load()
        _, status, _ = self.setup.api("GET", "/printers/kasa1")
        self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer reachable")
        for name, want in (("link", status["link"]), ("serial", "FP300TEST01"),
                           ("open-document", "Yok"), ("last-document", str(status["lastDocument"])),
                           ("z", str(status["z"]))):
            with self.subTest(cell=name):
                self.assertEqual(self.cell(name), want)

    def test_x_report_pressed_once_prints_once_and_refreshes_the_status(self):
        self.load()
        self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer reachable")
        before = self.setup.documents("X RAPORU")
        last = int(self.cell("last-document"))
        self.press("X Raporu")
        text, is_error = self.result()
        self.assertFalse(is_error, text)
        self.assertIn("X Raporu alındı", text)
        self.assertEqual(self.setup.documents("X RAPORU"), before + 1)
        self.wait(lambda d: self.cell("last-document") == str(last + 1), "the new last document")

    def test_z_report_asks_first(self):
        self.load()
        self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer reachable")
        for accept, printed in ((False, 0), (True, 1)):
            with self.subTest(accept=accept):
                before = self.setup.documents("Z RAPORU")
                self.clear_result()
                self.press("Z Raporu")
                alert = self.wait(lambda d: d.switch_to.alert, "the confirmation")
                self.assertIn("mali günü kapatır", alert.text)
                if accept:
                    alert.accept()
                    text, is_error = self.result()
                    self.assertFalse(is_error, text)
                    self.assertIn("Z Raporu alındı", text)
                else:
                    alert.dismiss()
                    # An X report after it: the printer's queue is in order, so a Z report sent
                    # on the dismissal would be in the journal by the time the X report is.
                    self.press("X Raporu")
                    self.assertIn("X Raporu alındı", self.result()[0])
                self.assertEqual(self.setup.documents("Z RAPORU"), before + printed)

    def test_refused_command_shows_the_printers_reason_and_prints_nothing(self):
        cases = (
            ("X Raporu", "PrintXReport", "X RAPORU", "Kağıt bitti"),
            ("Z Raporu", "PrintZReport", "Z RAPORU", "Mali bellek dolu"),
        )
        self.load()
        self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer reachable")
        try:
            for caption, command, title, reason in cases:
                with self.subTest(caption=caption):
                    self.setup.set_faults("error = %s 21 %s\n" % (command, reason))
                    before = self.setup.documents(title)
                    self.clear_result()
                    self.press(caption)
                    if caption == "Z Raporu":
                        self.wait(lambda d: d.switch_to.alert, "the confirmation").accept()
                    text, is_error = self.result()
                    self.assertTrue(is_error, text)
                    self.assertIn(reason, text)
                    self.assertEqual(self.setup.documents(title), before)
        finally:
            self.setup.set_faults("")

    def test_departments_show_as_a_table(self):
        _, answer, _ = self.setup.api("GET", "/printers/kasa1/departments")
        defined = [d for d in answer["departments"] if d["defined"]]
        self.assertTrue(defined, answer)
        self.load()
        self.press("Departmanlar")
        rows = self.wait(lambda d: self.card().find_elements(By.CSS_SELECTOR, ".departments tbody tr"),
                         "the departments table")
        self.assertEqual(len(rows), len(defined))
        for row, d in zip(rows, defined):
            cells = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
            self.assertEqual(cells, [str(d["number"]), d["name"], str(d["vatNumber"]),
                                     str(d.get("vat", "—")), d["price"]])
            self.assertNotIn("|", "".join(cells))

    def test_logo_lines_are_read_edited_and_written(self):
        _, logo, _ = self.setup.api("GET", "/printers/kasa1/logo")
        self.load()
        self.press("Logo")
        inputs = self.card().find_elements(By.CSS_SELECTOR, "input.logo-line")
        self.assertEqual(len(inputs), 6)
        self.wait(lambda d: inputs[0].get_attribute("value") == logo["lines"][0], "the logo read")
        self.assertEqual([i.get_attribute("value") for i in inputs],
                         (logo["lines"] + [""] * 6)[:6])
        inputs[1].clear()
        inputs[1].send_keys("ŞUBE 7 <b>ÇARŞI</b>")
        self.clear_result()
        self.press("Sakla")
        text, is_error = self.result()
        self.assertFalse(is_error, text)
        _, after, _ = self.setup.api("GET", "/printers/kasa1/logo")
        self.assertEqual(after["lines"][1], "ŞUBE 7 <b>ÇARŞI</b>")
        self.assertEqual(after["lines"][0], logo["lines"][0])

    def test_receipts_newest_first_with_outcome_and_reason_as_plain_text(self):
        sale = {"lines": [{"name": "EKMEK", "quantity": 2, "price": 7.5, "vat": 8}]}
        status, done, _ = self.setup.api("POST", "/printers/kasa1/receipt", sale, HOSTILE_KEY)
        self.assertEqual(status, 200, done)
        self.setup.set_faults("error = PrintJSONDocumentDeptOnly 21 Kağıt bitti\n")
        try:
            status, failed, _ = self.setup.api("POST", "/printers/kasa1/receipt", sale, "fis-ret")
        finally:
            self.setup.set_faults("")
        self.assertEqual(status, 422, failed)
        self.load()
        rows = self.wait(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#receipts tbody tr")) >= 2
                         and d.find_elements(By.CSS_SELECTOR, "#receipts tbody tr"), "the receipts")
        cells = [[c.text for c in r.find_elements(By.TAG_NAME, "td")] for r in rows]
        # Newest first: the refused one, then the printed one.
        self.assertEqual(cells[0][1:4], ["fis-ret", "kasa1", "—"])
        self.assertTrue(cells[0][5].startswith("Başarısız"), cells[0])
        self.assertIn("Kağıt bitti", cells[0][5])
        self.assertEqual(cells[1][1:5], [HOSTILE_KEY, "kasa1", str(done["document"]), done["total"]])
        self.assertEqual(cells[1][5], "Tamam")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#receipts img"), [])
        self.assertIsNone(self.driver.execute_script("return window.pwned"))
        self.assertFalse(self.driver.find_element(By.ID, "unknown-warning").is_displayed())


class PhoneWidth(PageCase):
    """At 390 px the whole page fits the screen: nothing to scroll sideways."""

    def test_page_fits_a_phone_without_sideways_scrolling(self):
        s = self.setup
        sale = {"lines": [{"name": "EKMEK", "quantity": 2, "price": 7.5, "vat": 8}]}
        # A long key, as a till may send: one word the cell must break.
        self.assertEqual(s.api("POST", "/printers/kasa1/receipt", sale, "magaza-7-" + "x" * 60)[0],
                         200)
        s.set_faults("error = PrintJSONDocumentDeptOnly 21 Kağıt bitti\n")
        try:
            self.assertEqual(s.api("POST", "/printers/kasa1/receipt", sale, "fis-ret")[0], 422)
        finally:
            s.set_faults("")
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        try:
            self.open_everything()
            self.wait(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#receipts tbody tr")) >= 2,
                      "both receipts")
            self.wait(lambda d: d.find_element(By.CSS_SELECTOR, "#sum-chart rect.bar"),
                      "the summary chart")
            width = self.driver.execute_script(
                "return [window.innerWidth, document.documentElement.clientWidth,"
                " document.documentElement.scrollWidth]")
            self.assertEqual(width[0], 390, width)
            self.assertLessEqual(width[2], width[0], width)
            self.assertLessEqual(width[2], width[1], width)
            # The printer's card and every receipt's Toplam and Sonuç on the screen.
            edges = self.driver.execute_script("""
                const box = (e) => { const r = e.getBoundingClientRect();
                                     return [r.left, r.right, r.width]; };
                return {card: box(document.querySelector('article.printer')),
                        cells: Array.from(document.querySelectorAll('#receipts tbody tr'),
                                          (tr) => [box(tr.children[4]), box(tr.children[5]),
                                                   getComputedStyle(tr.children[4], '::before').content,
                                                   getComputedStyle(tr.children[5], '::before').content])};""")
            right = width[1] + 0.5
            self.assertGreaterEqual(edges["card"][0], 0, edges)
            self.assertLessEqual(edges["card"][1], right, edges)
            self.assertEqual(len(edges["cells"]), 2)
            for total, outcome, total_text, outcome_text in edges["cells"]:
                for box in (total, outcome):
                    self.assertGreater(box[2], 0, edges)
                    self.assertGreaterEqual(box[0], 0, edges)
                    self.assertLessEqual(box[1], right, edges)
                # Stacked, each value under its column's name.
                self.assertEqual([total_text, outcome_text], ['"Toplam"', '"Sonuç"'])
            clipped, looked = self.clipped()
            self.assertGreater(looked, 30)
            self.assertEqual(clipped, [])
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def same_words(text):
    """PostgreSQL's message with its line breaks and tabs as a browser lays them out."""
    return " ".join(text.split())


class CentralUnreachable(PageCase):
    """[CENTRAL] names a loopback port where nothing listens: records wait and the card says
    why, with when it tries again, and never the password."""

    @classmethod
    def central(cls):
        return central_settings(free_port())

    def print_receipts(self, *keys):
        sale = {"lines": [{"name": "EKMEK", "quantity": 2, "price": 7.5, "vat": 8}]}
        for key in keys:
            self.assertEqual(self.setup.api("POST", "/printers/kasa1/receipt", sale, key)[0], 200)

    def expected_card(self):
        """The card the API's status of this moment makes (None until the push has failed)."""
        c = self.central_status()
        if not c["lastError"] or not c["backlog"]:
            return None
        return {"state": "Açık, gönderilemiyor", "store": "magaza-test", "backlog": str(c["backlog"]),
                "lastPush": "Henüz yok", "shipped": "0", "off": "",
                "errorTitle": "Merkeze gönderilemedi (%s)" % self.local_time(c["lastErrorAt"]),
                "error": same_words(c["lastError"]),
                "retry": "Yeniden denenecek: %s. Kayıtlar bu hizmette bekler; bağlantı gelince "
                         "gönderilir." % self.local_time(c["nextAttempt"])}

    def test_card_shows_store_backlog_and_error_but_never_the_password(self):
        self.print_receipts("merkez-1", "merkez-2")
        self.load()
        seen = {}

        def matches(d):
            want = self.expected_card()
            got = self.central_card()
            got["error"] = same_words(got["error"])
            seen.update(want=want, got=got)
            return want is not None and got == want

        # The retry time moves with every failed attempt: the card must catch up with the API
        # between two of them.
        try:
            WebDriverWait(self.driver, PAGE_S).until(matches)
        except TimeoutException:
            self.fail("the card never matched the API:\n%r\n%r" % (seen.get("want"), seen.get("got")))
        self.assertGreater(int(seen["got"]["backlog"]), 0)
        self.assertTrue(self.driver.find_element(By.ID, "central-error").is_displayed())
        self.assertNotEqual(
            self.driver.find_element(By.ID, "central-error").value_of_css_property("background-color"),
            "rgba(0, 0, 0, 0)")
        self.assertNotIn(CENTRAL_PASSWORD, self.driver.page_source)
        self.assertNotIn(CENTRAL_PASSWORD, self.driver.find_element(By.TAG_NAME, "body").text)
        for path in ("/central", "/health"):
            with urllib.request.urlopen(self.setup.url + path, timeout=30) as r:
                self.assertNotIn(CENTRAL_PASSWORD, r.read().decode("utf-8"), path)

    def test_card_with_its_error_fits_a_phone(self):
        self.print_receipts("telefon-1")
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        try:
            self.load()
            self.wait(lambda d: self.central_card()["error"], "the push's error")
            width = self.driver.execute_script(
                "return [document.documentElement.clientWidth,"
                " document.documentElement.scrollWidth]")
            self.assertLessEqual(width[1], width[0], width)
            edges = self.driver.execute_script("""
                return ['central-section', 'central-error', 'central-error-text'].map((id) => {
                  const r = document.getElementById(id).getBoundingClientRect();
                  return [id, r.left, r.right, r.width]; });""")
            for name, left, right, w in edges:
                self.assertGreater(w, 0, name)
                self.assertGreaterEqual(left, 0, name)
                self.assertLessEqual(right, width[0] + 0.5, name)
            clipped, _ = self.clipped()
            self.assertEqual(clipped, [])
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


class CentralLive(PageCase):
    """A real PostgreSQL that comes up after the first failures: the warning goes, the backlog
    empties and the last push shows in the browser's time."""

    @classmethod
    def central(cls):
        cls.postgres = Postgres()
        cls.addClassCleanup(cls.postgres.close)
        return central_settings(cls.postgres.port, store="magaza-canli", database="postgres",
                                user=Postgres.USER)

    def test_warning_clears_and_the_last_push_shows_once_the_centre_answers(self):
        sale = {"lines": [{"name": "SU", "quantity": 1, "price": 5, "vat": 8}]}
        self.assertEqual(self.setup.api("POST", "/printers/kasa1/receipt", sale, "canli-1")[0], 200)
        self.load()
        self.wait(lambda d: self.central_card()["error"], "the push's error while the centre is down")
        self.postgres.start()
        seen = {}

        def shipped(d):
            c = self.central_status()
            if c["backlog"] or not c["lastPush"] or c["lastError"]:
                return False
            want = {"state": "Açık", "store": "magaza-canli", "backlog": "0",
                    "lastPush": self.local_time(c["lastPush"]), "shipped": str(c["shipped"]),
                    "off": "", "errorTitle": "", "error": "", "retry": ""}
            seen.update(want=want, got=self.central_card())
            return seen["got"] == want

        try:
            # Bounded by the service's back-off after the failures (doubling from a second).
            WebDriverWait(self.driver, 90).until(shipped)
        except TimeoutException:
            self.fail("the card never showed the push:\n%r\n%r\n%s" % (
                seen.get("want"), seen.get("got"), self.central_status()))
        self.assertGreater(int(seen["got"]["shipped"]), 0)
        self.assertFalse(self.driver.find_element(By.ID, "central-error").is_displayed())
        self.assertNotIn(CENTRAL_PASSWORD, self.driver.page_source)


def tr_money(text):
    """'1234.50' as the page shows money: '1.234,50 TL'."""
    whole, cents = ("%.2f" % float(text)).split(".")
    return "{:,}".format(int(whole)).replace(",", ".") + "," + cents + " TL"


class SummaryCard(PageCase):
    """The day at a glance: the figures and the chart of sales by hour, of receipts printed here."""

    def test_summary_figures_and_chart_follow_the_receipts_printed(self):
        s = self.setup
        sales = [
            ({"lines": [{"name": "EKMEK", "quantity": 2, "price": 7.5, "vat": 8},
                        {"name": "DETERJAN", "quantity": 1, "price": "120.00", "vat": 18}],
              "cash": 200}, "ozet-1"),
            ({"lines": [{"name": "SU", "quantity": 3, "price": "2.35", "vat": 1}], "card": 7.05},
             "ozet-2"),
            ({"lines": [{"name": "KALEM", "quantity": 4, "price": 10, "vat": 18}],
              "cash": 30, "card": 10}, "ozet-3"),
        ]
        answers = []
        for sale, key in sales:
            status, body, _ = s.api("POST", "/printers/kasa1/receipt", sale, key)
            self.assertEqual(status, 200, body)
            answers.append(body)
        by_hour = {}
        for a in answers:
            hour = int(a["printedAt"][11:13])
            by_hour[hour] = by_hour.get(hour, 0) + round(float(a["total"]) * 100)
        self.load()
        self.wait(lambda d: d.find_element(By.ID, "sum-receipts").text == "3", "three receipts")
        figures = {i: self.driver.find_element(By.ID, i).text
                   for i in ("sum-total", "sum-cash", "sum-card", "sum-voided", "sum-unknown")}
        self.assertEqual(figures, {"sum-total": tr_money("182.05"), "sum-cash": tr_money("165.00"),
                                   "sum-card": tr_money("17.05"), "sum-voided": "0",
                                   "sum-unknown": "0"})
        vat = [[c.text for c in r.find_elements(By.TAG_NAME, "td")]
               for r in self.driver.find_elements(By.CSS_SELECTOR, "#sum-vat tbody tr")]
        self.assertEqual(vat, [["%1", tr_money("7.05")], ["%8", tr_money("15.00")],
                               ["%18", tr_money("160.00")]])
        bars = self.driver.execute_script("""
            return Array.from(document.querySelectorAll('#sum-chart svg rect.bar'), (r) => ({
              hour: Number(r.dataset.hour), total: r.dataset.total,
              receipts: Number(r.dataset.receipts), height: Number(r.getAttribute('height')),
              drawn: r.getBoundingClientRect().height}));""")
        self.assertEqual([b["hour"] for b in bars], list(range(24)))
        self.assertEqual({b["hour"]: round(float(b["total"]) * 100) for b in bars if b["receipts"]},
                         by_hour)
        self.assertEqual(sum(b["receipts"] for b in bars), 3)
        tallest = max(b["height"] for b in bars)
        most = max(by_hour.values())
        self.assertGreater(tallest, 0)
        for b in bars:
            with self.subTest(hour=b["hour"]):
                want = by_hour.get(b["hour"], 0) / most
                self.assertAlmostEqual(b["height"] / tallest, want, places=2)
                self.assertEqual(b["drawn"] > 0, want > 0)


class ServiceGone(PageCase):
    """The service stops: the page says so in Turkish, not in the browser's English."""

    def test_network_failure_is_told_in_turkish(self):
        self.load()
        self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer reachable")
        self.setup.service.stop()
        self.press("X Raporu")
        text, is_error = self.result()
        self.assertTrue(is_error, text)
        self.assertIn("Hizmete ulaşılamıyor", text)
        message = self.wait(lambda d: d.find_element(By.ID, "message").text, "the page's message")
        self.assertIn("Hizmete ulaşılamıyor", message)
        for english in ("Failed", "fetch", "NetworkError", "TypeError"):
            self.assertNotIn(english, text + message)


class UnknownOutcome(PageCase):
    """A receipt whose outcome the printer cannot tell stands out in the list."""

    def test_unknown_receipt_stands_out(self):
        s = self.setup
        sale = {"lines": [{"name": "BELIRSIZ", "quantity": 1, "price": 5, "vat": 8}]}
        self.assertEqual(s.api("POST", "/printers/kasa1/x-report", key="x-once")[0], 200)
        s.set_faults("line-delay-ms = 200\n")
        status, body, _ = s.api("POST", "/printers/kasa1/receipt?wait=0", sale, "belirsiz-1")
        self.assertEqual(status, 202, body)
        self.assertTrue(s.wait_for_journal(">>> BELGE BAŞLADI", 2), "the receipt never began")
        # Killed while printing, and the printer comes back with other counters (another roll
        # of state): nothing tells whether the receipt printed.
        s.service.stop()
        port = s.printer.port
        s.printer.stop()
        s.set_faults("")
        s.start_printer("replaced", port)
        s.start_service()
        self.load()
        row = self.wait(lambda d: d.find_element(By.CSS_SELECTOR, "#receipts tbody tr"), "the receipt")
        cells = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
        self.assertEqual(cells[1:3], ["belirsiz-1", "kasa1"])
        self.assertTrue(cells[5].startswith("Bilinmiyor"), cells)
        self.assertIn("yazdırılmış olabilir", cells[5])
        self.assertIn("unknown", row.get_attribute("class").split())
        self.assertNotEqual(row.value_of_css_property("background-color"), "rgba(0, 0, 0, 0)")
        warning = self.driver.find_element(By.ID, "unknown-warning")
        self.assertTrue(warning.is_displayed())
        self.assertIn("1 fişin sonucu bilinmiyor", warning.text)


class TokenPage(PageCase):
    """A service with a token: the page asks for it once and keeps it for the session."""

    token = TOKEN

    def test_page_asks_for_the_token_and_keeps_it(self):
        self.load()
        form = self.wait(lambda d: d.find_element(By.ID, "login").is_displayed()
                         and d.find_element(By.ID, "login"), "the token form")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "article.printer"), [])
        for typed, admitted in (("yanlis-belirtec", False), (TOKEN, True)):
            with self.subTest(token=typed):
                field = self.driver.find_element(By.ID, "token")
                field.send_keys(typed)
                self.press("Giriş", in_card=False)
                if admitted:
                    self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer")
                    self.assertFalse(form.is_displayed())
                else:
                    self.wait(lambda d: d.find_element(By.ID, "login-message").text,
                              "why the token was refused")
                    self.assertIn("belirteç", self.driver.find_element(By.ID, "login-message").text)
        # Kept for the browser session: a reload asks no more.
        self.load()
        self.wait(lambda d: self.cell("reachable") == "Erişilebilir", "the printer after a reload")
        self.assertFalse(self.driver.find_element(By.ID, "login").is_displayed())
        self.assertEqual(self.driver.execute_script(
            "return sessionStorage.getItem('nivra-fp300d-token')"), TOKEN)


def screenshot(path, phone_path=None):
    """The page as a person sees it, after some work, for the service's documentation: at 1366 px
    wide and, with `phone_path`, at a phone's 390 px. Its central database is down, so the card
    shows its warning."""
    setup = Setup(central=central_settings(free_port(), store="magaza-07"))
    driver = browser()
    try:
        sale = {"lines": [{"name": "EKMEK", "quantity": 2, "price": 7.5, "vat": 8},
                          {"name": "DETERJAN", "quantity": 1, "price": "120.00", "vat": 18}],
                "cash": 200}
        for key in ("till3-000815", "till3-000816"):
            setup.api("POST", "/printers/kasa1/receipt", sale, key)
        setup.set_faults("error = PrintJSONDocumentDeptOnly 21 Kağıt bitti\n")
        setup.api("POST", "/printers/kasa1/receipt", sale, "till3-000817")
        setup.set_faults("")
        case = PageCase()
        case.driver, case.setup = driver, setup
        case.load()
        case.press("X Raporu")
        case.result()
        case.press("Departmanlar")
        case.wait(lambda d: d.find_elements(By.CSS_SELECTOR, ".departments tbody tr"), "departments")
        case.press("Logo")
        case.wait(lambda d: d.find_element(By.CSS_SELECTOR, "input.logo-line").get_attribute("value"),
                  "the logo")
        case.wait(lambda d: case.central_card()["error"], "the central database's warning")
        for name, metrics in ((path, {"width": 1366, "height": 900, "deviceScaleFactor": 1,
                                      "mobile": False}), (phone_path, PHONE)):
            if not name:
                continue
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   dict(metrics, height=height))
            driver.save_screenshot(name)
    finally:
        driver.quit()
        setup.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--printer", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--phone-screenshot")
    ARGS, rest = parser.parse_known_args()
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(tool):
            sys.exit("%s is missing: run scripts/setup" % tool)
    try:
        if ARGS.screenshot or ARGS.phone_screenshot:
            screenshot(ARGS.screenshot, ARGS.phone_screenshot)
            return 0
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        Child.stop_all()


if __name__ == "__main__":
    sys.exit(main())
