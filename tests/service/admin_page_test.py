#!/usr/bin/python3
"""The admin page of nivra-fp300d in a real browser (headless Chromium through Selenium).

Starts the virtual printer and the service on free loopback ports, loads the page, presses its
buttons and checks both what the page shows and what the printer's journal holds.

    admin_page_test.py --printer BIN --service BIN [--screenshot PNG] [unittest options]
"""
import argparse
import json
import os
import re
import shutil
import signal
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


class Setup:
    """A virtual printer (with a fault file) and a service in front of it, in a folder."""

    def __init__(self, token=None):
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
    def setUpClass(cls):
        cls.setup = Setup(cls.token)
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

    def clear_result(self):
        self.driver.execute_script(
            "document.querySelector('article .result').hidden = true;")


class AdminPage(PageCase):
    """One printer, no token: the buttons, what they print and what the page shows."""

    def test_page_is_served_with_a_policy_of_its_own_origin_only(self):
        for path, kind in (("/", "text/html"), ("/admin.js", "text/javascript"),
                           ("/admin.css", "text/css")):
            with self.subTest(path=path):
                with urllib.request.urlopen(self.setup.url + path, timeout=30) as r:
                    self.assertEqual(r.status, 200)
                    self.assertTrue(r.headers["Content-Type"].startswith(kind))
                    csp = r.headers["Content-Security-Policy"] or ""
                    self.assertIn("default-src 'self'", csp)
                    self.assertIn("script-src 'self'", csp)
                    self.assertNotIn("unsafe-inline", csp)
                    self.assertNotIn("*", csp)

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


def screenshot(path):
    """The page as a person sees it, after some work, for the service's documentation."""
    setup = Setup()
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
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": height, "deviceScaleFactor": 1, "mobile": False})
        driver.save_screenshot(path)
    finally:
        driver.quit()
        setup.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--printer", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(tool):
            sys.exit("%s is missing: run scripts/setup" % tool)
    try:
        if ARGS.screenshot:
            screenshot(ARGS.screenshot)
            return 0
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        Child.stop_all()


if __name__ == "__main__":
    sys.exit(main())
