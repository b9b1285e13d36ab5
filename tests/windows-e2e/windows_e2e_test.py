#!/usr/bin/env python3
"""End-to-end test of the Windows program under Wine, with the stand-in WebView2
runtime: the counterpart of tests/e2e/tillbrio_e2e.py.

    windows_e2e_test.py --bin <build bin> --standin <WebView2Loader.dll of the stand-in>
                        --devices <wine-devices folder> --work <folder> [--shots <folder>]

tillbrio.exe runs from a copy of the build's folder with the real data\\app.so and
the stand-in in the place of Microsoft's WebView2Loader.dll. The stand-in listens
on a loopback port; the page host (tests/webview2-standin/page_host.js, in node)
connects to it and runs each document's scripts for real, so that a page's
window.tillbrioPrinter.invoke travels page object -> postMessage -> backend ->
app -> host -> printer and back. The test plays the user with xdotool on the
window, the site through the stand-in's commands ("the page at X loads with
status S", "the user clicks a link to Y", ...), and the page through the page
host. Printers are those of the wine-devices fixture: a private cupsd queue
behind Wine's spooler and a COM port behind a socat pty pair.

Every process started here ends before the script returns, by its own id.
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import capture, close_window, screenshot, visible_windows, wait_for, wait_still, xdotool  # noqa: E402

WINE_RUN = ROOT / "scripts" / "wine-run"
PAGE_HOST = ROOT / "tests" / "webview2-standin" / "page_host.js"
SITE = pathlib.Path(__file__).resolve().parent / "site.js"

SHOP = "http://127.0.0.1:8080"
ADDRESS = SHOP + "/boutiques/demo/connexion"
TILL = SHOP + "/boutiques/demo/caisse"
OTHER = "http://127.0.0.1:8081"
QUEUE, PORT = "Ticket_80mm", "COM7"
# What reaches COM7, whose printer also answers status questions (see wine-devices).
PORT_OUTPUT = "escpos-printer.out"
SETTINGS_FAILED = "Ouvrez les parametres Bluetooth de Windows."
BRAND = "#149B7B"


def ticket_bytes(size):
    head = b"\x1b@\x1bt\x10Caisse \xc9picerie\r\n\x1a\x00"
    return head + bytes(((i % 251) ^ (i // 251)) & 0xFF for i in range(size - len(head)))


class PageHost:
    """The node page host of one run of the program, and what it reports."""

    def __init__(self, port, log):
        self.process = subprocess.Popen(["node", str(PAGE_HOST), "--port", str(port), "--site", str(SITE)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True)
        self.replies = {}
        self.lines = []
        self.changed = threading.Condition()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            with self.changed:
                if "reply" in message:
                    self.replies[message["reply"]] = message
                elif "record" in message:
                    pass  # read whole with "records" when needed
                else:
                    self.lines.append(message)
                self.changed.notify_all()

    def _ask(self, message, timeout):
        with self.changed:
            self.next_id += 1
            ident = self.next_id
        self.process.stdin.write(json.dumps({"id": ident, **message}) + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        with self.changed:
            while ident not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no answer to {message} within {timeout} s")
                self.changed.wait(left)
            return self.replies.pop(ident)

    def connected(self, timeout=120):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not any("connected" in line for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("the page host never reached the stand-in")
                self.changed.wait(left)
            return self.lines[-1].get("connected")

    def do(self, what, timeout=30, **fields):
        """A command for the stand-in runtime."""
        return self._ask({"do": what, **fields}, timeout)

    def page(self, js, doc=None, timeout=60):
        """Evaluates |js| in the page shown (a promise is awaited)."""
        answer = self._ask({"page": js, **({"doc": doc} if doc else {})}, timeout)
        if "error" in answer:
            raise RuntimeError(f"page script failed: {answer['error']}")
        return answer["value"]

    def recorded(self, **fields):
        """The runtime's records with these fields, from the start of the run."""
        records = self.do("records")["records"]
        return [r for r in records if all(r.get(k) == v for k, v in fields.items())]

    def wait_recorded(self, count=1, timeout=30, **fields):
        def enough():
            found = self.recorded(**fields)
            return found if len(found) >= count else None
        return wait_for(enough, timeout, f"{count} records {fields}")

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Run:
    def __init__(self, options):
        self.options = options
        self.work = options.work
        self.shots = options.shots or (self.work / "screenshots")
        self.shots.mkdir(parents=True, exist_ok=True)
        self.display = os.environ["DISPLAY"]
        self.failures = []
        self.program = None
        self.host = None

    def check(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition

    # --- the program ------------------------------------------------------------

    def lay_out(self):
        folder = self.work / "Tillbrio"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "data").mkdir(parents=True)
        shutil.copy2(self.options.bin / "tillbrio.exe", folder)
        for dll in self.options.bin.glob("*.dll"):
            shutil.copy2(dll, folder)
        shutil.copy2(self.options.bin / "data" / "app.so", folder / "data")
        shutil.copytree(self.options.bin / "data" / "fonts", folder / "data" / "fonts")
        shutil.copy2(self.options.standin, folder / "WebView2Loader.dll")
        return folder

    def local_app_data(self):
        out = subprocess.run([str(WINE_RUN), "cmd", "/c", "echo %LOCALAPPDATA%"], capture_output=True, text=True)
        windows_path = out.stdout.strip().splitlines()[-1]
        out = subprocess.run([str(WINE_RUN), "winepath", "-u", windows_path], capture_output=True, text=True)
        return pathlib.Path(out.stdout.strip().splitlines()[-1])

    def start(self, port):
        log = open(self.work / "program.log", "ab")
        env = dict(os.environ, TILLBRIO_WEBVIEW2_STANDIN_PORT=str(port))
        self.program = subprocess.Popen([str(WINE_RUN), "./tillbrio.exe"], cwd=self.folder, env=env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.host = PageHost(port, open(self.work / "page-host.log", "a"))
        self.check(self.host.connected(), "the page host reached the stand-in inside tillbrio.exe")

        def shown():
            if self.program.poll() is not None:
                raise RuntimeError(f"tillbrio.exe ended with {self.program.returncode}")
            windows = visible_windows(self.display)
            return windows[0] if windows else None
        self.window = wait_for(shown, 120, "the Tillbrio window")

    def close(self):
        close_window(self.display, self.window)
        try:
            code = self.program.wait(60)
        except subprocess.TimeoutExpired:
            self.program.kill()
            self.program.wait()
            code = None
        self.host.stop()
        return code

    # --- the screen ---------------------------------------------------------------

    def settle(self, timeout=10):
        try:
            self.wait_still(timeout)
        except TimeoutError:
            pass  # a picture is for people, not a verdict

    def shot(self, name):
        # Taken once what it shows was waited for; a still screen lets a
        # transition that is still under way end first.
        self.settle()
        screenshot(self.display, self.shots / f"windows-{name}.png")
        # Only the window: the rest of the screen is empty.
        x, y, w, h = self.geometry()
        subprocess.run(["convert", str(self.shots / f"windows-{name}.png"), "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                        str(self.shots / f"windows-{name}.png")], check=False)

    def geometry(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(self.window)],
                             env={**os.environ, "DISPLAY": self.display}, capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def web_area(self):
        """The web view's rectangle on the screen: the stand-in's page window."""
        left, top, right, bottom = self.host.do("state")["state"]["screen"]
        return left, top, right, bottom

    def click(self, x, y):
        xdotool(self.display, "mousemove", "--sync", int(x), int(y))
        xdotool(self.display, "click", 1)

    def keys(self, *names):
        xdotool(self.display, "key", "--delay", 80, *names)

    def focus(self):
        x, y, w, h = self.geometry()
        xdotool(self.display, "mousemove", x + 20, y + h - 20)
        xdotool(self.display, "windowfocus", "--sync", self.window)

    def capture(self):
        """The screen at a quarter of its size, as the waits below compare it."""
        return capture(self.display)

    def wait_still(self, timeout=10):
        """Waits until the screen stops changing: two captures in a row alike."""
        wait_still(self.display, timeout)

    def changed_and_still(self, before, timeout=15):
        """Waits until the screen is no longer |before| (an input's effect has
        begun) and then stops changing (its transition has ended)."""
        wait_for(lambda: self.capture() != before, timeout, "the screen to change")
        self.wait_still(timeout)

    def brand_pixels(self, area):
        left, top, right, bottom = area
        grab = self.work / "area.png"
        subprocess.run(["import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                        str(grab)], env={**os.environ, "DISPLAY": self.display}, check=True)
        out = subprocess.run(["convert", str(grab), "-fuzz", "8%", "-fill", "black", "+opaque", BRAND, "-fill",
                              "white", "-opaque", BRAND, "-format", "%[fx:round(mean*w*h)]", "info:"],
                             capture_output=True, text=True).stdout
        return int(out or 0)

    def overlay_shown(self, area, shown=True):
        """The error overlay (its brand-coloured cloud) over the web view's area."""
        try:
            wait_for(lambda: (self.brand_pixels(area) > 200) == shown, 15, "the overlay")
            return True
        except TimeoutError:
            return False

    def toolbar_button(self, index_from_right):
        left, top, right, bottom = self.web_area()
        self.click(right - 4 - 24 - 52 * index_from_right, top - 28)

    def sheet_row(self, index_from_bottom):
        left, top, right, bottom = self.web_area()
        self.click((left + right) / 2, bottom - 16 - 28 - 56 * index_from_bottom)

    # --- the scenario -------------------------------------------------------------

    def run(self):
        self.folder = self.lay_out()
        profile = self.local_app_data() / "Tillbrio"
        shutil.rmtree(profile, ignore_errors=True)
        port = 47000 + os.getpid() % 2000
        self.start(port)
        try:
            self.configure(profile)
            self.page_calls()
            self.confinement()
            self.errors()
            self.settings_sheet()
            self.address_reset()
            code = self.close()
            self.check(code == 0, f"closing the window: exit code {code}")
            self.start(port + 1)
            self.restart()
            code = self.close()
            self.check(code == 0, f"closing the restarted window: exit code {code}")
        finally:
            if self.program and self.program.poll() is None:
                self.program.kill()
                self.program.wait()
            elif self.program and sys.exc_info()[0] is not None:
                # A step that waited in vain: for a program that had already ended?
                print(f"tillbrio.exe had ended with {self.program.returncode}", flush=True)
            if self.host:
                self.host.stop()
        return not self.failures

    def configure(self, profile):
        host = self.host
        environment = host.wait_recorded(call="CreateCoreWebView2EnvironmentWithOptions", timeout=60)[0]
        self.check(environment["userDataFolder"].endswith("\\Tillbrio\\administration\\WebView"),
                   f"the environment's profile is under LOCALAPPDATA: {environment['userDataFolder']}")
        # The configuration screen itself, drawn and still: a web view would have
        # been asked for before its first frame.
        self.wait_still(30)
        self.check(not host.recorded(event="web-view-created"), "no stored address: the configuration screen")
        # What the runtime holds before any web view: the app's environment,
        # which it keeps for the whole run, and nothing else.
        self.before_web_view = host.do("live")["kinds"]
        kinds = [k.rsplit(" ", 1) for k in self.before_web_view.split("; ") if k]
        self.check(len(kinds) == 1 and "Environment" in kinds[0][0] and kinds[0][1] == "1",
                   f"before any web view only the app's environment lives: {self.before_web_view}")
        self.shot("01-configuration")
        self.focus()
        self.keys("Tab")
        xdotool(self.display, "type", "--delay", 40, ADDRESS)
        self.shot("02-address-typed")
        self.keys("Tab", "Return")
        host.wait_recorded(event="document", url=ADDRESS, timeout=60)
        preferences = profile / "administration" / "preferences.json"
        stored = json.loads(preferences.read_text(encoding="utf-8")) if preferences.exists() else {}
        self.check(ADDRESS in json.dumps(stored), f"the address is stored in {preferences}: {stored}")
        first = host.recorded(event="document", url=ADDRESS)[0]
        self.check(first["scripts"] == [1], f"the first page runs the document script: {first['scripts']}")
        self.shot("03-browser")

    def page_calls(self):
        host = self.host
        host.do("click", url=TILL)
        host.wait_recorded(event="document", url=TILL)
        answer = host.page("window.tillbrioPrinter.invoke({action: 'list'})")
        ids = [device["id"] for device in answer.get("devices", [])]
        self.check(answer.get("ok") is True and f"printer:{QUEUE}" in ids and f"serial:{PORT}" in ids,
                   f"list through the page object: {answer}")

        ticket = ticket_bytes(3000)
        devices = self.options.devices
        folder = devices / "cups" / "out" / QUEUE
        before = set(folder.glob("job-*")) if folder.is_dir() else set()
        port_out = devices / PORT_OUTPUT
        port_before = port_out.stat().st_size
        for device in (f"printer:{QUEUE}", f"serial:{PORT}"):
            answer = host.page("window.tillbrioPrinter.invoke({action: 'print', device: %s, bytes: %s})"
                               % (json.dumps(device), json.dumps(list(ticket))))
            self.check(answer == {"ok": True}, f"print on {device}: {answer}")
        jobs = wait_for(lambda: {p for p in folder.glob("job-*") if p.suffix != ".title"} - before, 30, "the job")
        self.check(len(jobs) == 1 and next(iter(jobs)).read_bytes() == ticket, "the queue's job holds the ticket")
        received = wait_for(lambda: len(port_out.read_bytes()) - port_before >= len(ticket)
                            and port_out.read_bytes()[port_before:], 30, "the bytes at the port")
        self.check(received == ticket, "the COM port's far end received the ticket")
        answer = host.page("window.tillbrioPrinter.invoke({action: 'settings'})")
        self.check(answer == {"ok": False, "error": SETTINGS_FAILED}, f"settings: {answer}")

    def confinement(self):
        host = self.host
        shown = lambda: host.do("state")["state"]["url"]  # noqa: E731
        host.do("click", url=OTHER + "/ailleurs")
        host.wait_recorded(event="navigation-cancelled", url=OTHER + "/ailleurs")
        host.do("serve", url=SHOP + "/boutiques/demo/sortie", redirect=OTHER + "/redirige")
        host.do("click", url=SHOP + "/boutiques/demo/sortie")
        host.wait_recorded(event="navigation-cancelled", url=OTHER + "/redirige")
        host.do("open", url=OTHER + "/fenetre")
        opened = host.wait_recorded(event="new-window", url=OTHER + "/fenetre")[0]
        # The app answers new windows in the order they come: once the next
        # one's page is loaded, whatever the first could have started has been
        # recorded before it.
        same = TILL + "?fenetre=1"
        host.do("open", url=same)
        host.wait_recorded(event="document", url=same)
        records = host.do("records")["records"]
        after = records[records.index(opened) + 1:]
        until = next(i for i, r in enumerate(after) if r.get("event") == "new-window" and r.get("url") == same)
        started = [r["url"] for r in after[:until] if r.get("event") == "navigation-started"]
        self.check(not opened["runtimeWindow"] and not started
                   and not host.recorded(event="navigation-started", url=OTHER + "/fenetre"),
                   f"a cross-origin link, redirect and window.open go nowhere (started meanwhile: {started})")
        self.check(shown() == same and not host.recorded(event="new-window", url=same)[0]["runtimeWindow"],
                   "window.open of a page of the site loads it in place")
        host.do("frame", url=OTHER + "/cadre")
        frame = host.wait_recorded(event="document", url=OTHER + "/cadre")[0]
        report = wait_for(lambda: (host.page("window.frameReport", doc=frame["doc"]) or {}).get("answer"), 15,
                          "the frame's answer")
        self.check(host.page("window.frameReport.sawBridge", doc=frame["doc"]) is False and "tillbrioReply" in report
                   and report.get("ok") is False,
                   f"the other origin's frame loads and cannot print: {report}")
        host.do("click", url=TILL)
        host.wait_recorded(count=2, event="document", url=TILL)

    def errors(self):
        host = self.host
        area = self.web_area()
        for name, path, response in (("503", "/boutiques/demo/panne", {"status": 503}),
                                     ("refused", "/boutiques/demo/ferme", {"refuse": True})):
            url = SHOP + path
            host.do("serve", url=url, **response)
            host.do("click", url=url)
            host.wait_recorded(event="navigation-completed", timeout=30,
                               **({"status": 503} if name == "503" else {"error": 12}))
            self.check(self.overlay_shown(area), f"{name}: the overlay shows")
            self.shot(f"04-overlay-{name}")
            host.do("serve", url=url, status=200)
            loads = len(host.recorded(event="document", url=url))
            left, top, right, bottom = area
            self.click((left + right) / 2, top + (bottom - top) / 2 + 56)  # "Réessayer"
            host.wait_recorded(count=loads + 1, event="document", url=url)
            self.check(self.overlay_shown(area, shown=False), f"{name}: « Réessayer » reloads the page")

    def settings_sheet(self):
        host = self.host
        till = len(host.recorded(event="document", url=TILL))
        host.do("click", url=TILL)
        host.wait_recorded(count=till + 1, event="document", url=TILL)
        before = self.capture()
        self.toolbar_button(0)  # "Configurer l’adresse"
        self.changed_and_still(before)
        self.shot("05-settings-sheet")
        self.sheet_row(1)  # "Imprimantes et tickets"
        opened = wait_for(lambda: host.page("window.printerSettingsOpened || 0"), 15, "the page's settings function")
        self.check(opened == 1, f"the sheet called window.tillbrioOpenPrinterSettings once ({opened})")

        host.do("click", url=ADDRESS)
        host.wait_recorded(count=2, event="document", url=ADDRESS)
        runs = len(host.recorded(call="ExecuteScript"))
        before = self.capture()
        self.toolbar_button(0)
        self.changed_and_still(before)
        before = self.capture()
        self.sheet_row(1)
        result = host.wait_recorded(count=runs + 1, call="ExecuteScript")[-1]
        # The sheet closes and the message comes once the test's answer is in:
        # what the app does with the answer is done by then.
        self.changed_and_still(before)
        self.shot("06-sign-in-first")
        self.check(len(host.recorded(call="ExecuteScript")) == runs + 1
                   and "tillbrioOpenPrinterSettings === 'function'" in result["text"],
                   "without the site's function only the test runs, and the message shows")

    def address_reset(self):
        host = self.host
        before = self.capture()
        self.toolbar_button(0)
        self.changed_and_still(before)
        before = self.capture()
        self.sheet_row(0)  # "Adresse du serveur"
        self.changed_and_still(before)
        self.shot("07-reset-dialog")
        self.focus()
        self.keys("Tab", "Return")  # the dialog opens on "Annuler"; Tab reaches "Configurer"
        host.wait_recorded(call="Close", timeout=30)
        # Everything that the web view held of the runtime is let go: the live
        # objects are back to what they were before the first web view (the
        # app's environment, kept for the next address).
        live = lambda: host.do("live")["kinds"]  # noqa: E731
        try:
            wait_for(lambda: live() == self.before_web_view, 15, "the runtime's objects released")
        except TimeoutError:
            pass
        held = live()
        self.check(held == self.before_web_view,
                   f"after the address reset no object of the web view is held: {held}")
        self.shot("08-configuration-again")

    def restart(self):
        host = self.host
        event = host.wait_recorded(event="document", url=ADDRESS, timeout=60)[0]
        self.check(event["scripts"] == [1], "a restart opens the stored address directly")
        self.shot("09-restart")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--standin", type=pathlib.Path, required=True)
    parser.add_argument("--devices", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--shots", type=pathlib.Path)
    options = parser.parse_args()
    if not (options.devices / PORT_OUTPUT).exists():
        print(f"no devices in {options.devices}: run through CTest, whose fixture starts them")
        return 1
    if not os.environ.get("DISPLAY"):
        print("no X display: Wine cannot create the window")
        return 1
    options.work.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    run = Run(options)
    ok = run.run()
    print(f"screenshots: {run.shots}; {time.monotonic() - started:.0f} s")
    if not ok:
        print("failed: " + "; ".join(run.failures))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
