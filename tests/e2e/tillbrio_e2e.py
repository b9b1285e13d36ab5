#!/usr/bin/env python3
"""End-to-end test of the Linux program: tillbrio itself on X, with a private
profile, a private cupsd queue, a virtual serial printer and the demo back office.

One Tillbrio run goes through the first configuration, the sign-in, the printers,
the site's confinement, the error overlay (a server error, then a server that
cannot be reached), the settings sheet and the address reset; a second run starts
with the server gone, then checks that the site opens with the sign-in kept; a
run without the app checks exit code 1. Screenshots of every screen are kept in
the artefacts folder.

Usage: tillbrio_e2e.py --program build/linux/bin/tillbrio --work <folder>
Exits 77 (skipped) when not run as root: cupsd and /dev need it.
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_site import Site  # noqa: E402
from harness import (Display, Printers, Processes, Tillbrio, profile_environment, screenshot,  # noqa: E402
                     visible_windows, wait_for, wait_still, xdotool)

BUSY = "Une operation imprimante est deja en cours."


class Run:
    def __init__(self, program, work):
        self.program = program
        self.work = work
        self.shots = work / "screenshots"
        self.shots.mkdir(parents=True, exist_ok=True)
        self.processes = Processes()
        self.printers = None
        self.site = None
        self.failures = []

    def check(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)

    def shot(self, name):
        # The frame that follows an input is drawn within a few frames; a screenshot
        # is an artefact for people, not a verdict.
        screenshot(self.display.name, self.shots / f"{name}.png")

    def settle(self, timeout=10):
        wait_still(self.display.name, timeout)

    # --- input, as a user gives it --------------------------------------------

    def focus(self, app):
        xdotool(self.display.name, "mousemove", "--window", app.window, 200, 200)
        xdotool(self.display.name, "windowfocus", app.window)

    def keys(self, *names):
        xdotool(self.display.name, "key", "--delay", 60, *names)

    def click(self, x, y):
        """A mouse click at (x, y) of the screen."""
        xdotool(self.display.name, "mousemove", "--sync", int(x), int(y))
        xdotool(self.display.name, "click", 1)

    def window_geometry(self, app):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(app.window)],
                             env={**os.environ, "DISPLAY": self.display.name}, capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click_element(self, app, element_id):
        """Clicks the page's element |element_id| with the mouse, so that the page
        sees a user gesture. The web view fills the window's width and reaches its
        bottom edge; its top is where the page's inner height starts."""
        box = self.site.run(f"(() => {{ const r = document.getElementById('{element_id}').getBoundingClientRect();"
                            " return [r.left, r.top, r.width, r.height, innerWidth, innerHeight]; })()")
        left, top, width, height, inner_width, inner_height = box
        x, y, w, h = self.window_geometry(app)
        self.click(x + (w - inner_width) + left + width / 2, y + (h - inner_height) + top + height / 2)

    def click_toolbar_button(self, app, index_from_right):
        """The browser screen's toolbar, 56 pixels high just above the web view:
        48-pixel icon buttons from its right end, 4 pixels apart."""
        inner_height = self.inner_height()
        x, y, w, h = self.window_geometry(app)
        toolbar_bottom = y + h - inner_height
        self.click(x + w - 4 - 24 - 52 * index_from_right, toolbar_bottom - 28)

    def inner_height(self):
        """The web view's height, asked of the page once; the window keeps its size."""
        if not getattr(self, "_inner_height", None):
            self._inner_height = self.site.run("innerHeight")
        return self._inner_height

    def click_retry(self, app):
        """"Réessayer": the overlay's filled button, centred in the web view's area."""
        x, y, w, h = self.window_geometry(app)
        inner_height = self.inner_height()
        self.click(x + w / 2, y + (h - inner_height) + inner_height / 2 + 56)

    def overlay_shown(self, app):
        """Whether the web view's area shows the error overlay: mostly the screen
        background, with the crossed-out cloud in the brand colour. WebKit's own
        error page has neither."""
        x, y, w, h = self.window_geometry(app)
        inner_height = self.inner_height()
        histogram = subprocess.run(
            ["import", "-window", "root", "-crop", f"{w}x{inner_height}+{x}+{y + h - inner_height}", "+repage",
             "-depth", "8", "-format", "%c", "histogram:info:-"],
            env={**os.environ, "DISPLAY": self.display.name}, capture_output=True, text=True).stdout
        counts = {}
        for line in histogram.splitlines():
            count, _, rest = line.strip().partition(":")
            for colour in ("#149B7B", "#F4F7F8"):
                if colour in rest.upper():
                    counts[colour] = counts.get(colour, 0) + int(count)
        return counts.get("#149B7B", 0) > 500 and counts.get("#F4F7F8", 0) > w * inner_height // 2

    def overlay_stays(self, app, what):
        """The overlay comes, and is still there a moment later: no page of the
        web view's own replaced it."""
        try:
            wait_for(lambda: self.overlay_shown(app), 60, "the error overlay")
        except TimeoutError:
            self.check(False, f"{what}: the error overlay shows")
            return
        time.sleep(2)
        self.check(self.overlay_shown(app), f"{what}: the error overlay shows and stays")

    # --- the scenario ---------------------------------------------------------

    def run(self):
        self.display = Display(self.processes, self.work)
        self.printers = Printers(self.processes, self.work)
        self.site = Site()
        shutil.rmtree(self.work / "home", ignore_errors=True)
        env = profile_environment(self.work, self.display.name, self.printers.cups_server)
        log = open(self.work / "tillbrio.log", "ab")
        try:
            self.no_app(env, log)
            self.first_run(env, log)
            self.restart(env, log)
        finally:
            self.site.stop()
            self.processes.stop_all()
            self.printers.stop()
        return not self.failures

    def no_app(self, env, log):
        """Without data/app.so: exit code 1 and no window, ever."""
        folder = self.work / "no-app"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        shutil.copy2(self.program, folder / "tillbrio")
        process = subprocess.Popen([str(folder / "tillbrio")], env=env, stdout=log, stderr=subprocess.STDOUT)
        seen = []
        while process.poll() is None:
            seen += visible_windows(self.display.name)
            time.sleep(0.02)
        self.check(process.returncode == 1 and not seen, f"without the app: exit code {process.returncode}, windows {seen}")

    def first_run(self, env, log):
        site = self.site
        app = Tillbrio(self.program, env, log)
        try:
            app.wait_shown()
            # The first frame may be the loading screen; the configuration follows.
            self.settle()
            self.shot("01-configuration")
            self.focus(app)
            # Tab reaches the address field first, then the button.
            self.keys("Tab")
            xdotool(self.display.name, "type", "--delay", 20, site.address)
            self.shot("02-address-typed")
            self.keys("Tab", "Return")
            site.wait_load("/boutiques/demo/connexion", timeout=60)
            self.check(True, "the address was typed and the site opened")
            self.shot("03-sign-in")

            mark = site.event_count()
            site.send("document.getElementById('sign-in').click()")
            _, till = site.wait_load("/boutiques/demo/caisse", after=mark)
            self.check(till["bridge"] == "object", "signed in; the till page has window.tillbrioPrinter")
            self.shot("04-till")

            self.printers_and_tickets(app)
            self.confirmed_ticket(app)
            self.confinement(app)
            self.settings_sheet(app)
            self.error_overlay(app)
            self.unreachable(app)
            self.address_reset(app)
            self.busy(app)
            code = app.close()
            self.check(code == 0, f"closing the window: exit code {code}")
        finally:
            app.kill()

    def printers_and_tickets(self, app):
        site, printers = self.site, self.printers
        answer = site.run("(async () => { await document.getElementById('list').onclick();"
                          " return window.lastAnswers.at(-1).value; })()")
        ids = [device["id"] for device in answer.get("devices", [])]
        cups_id = f"printer:{printers.QUEUE}"
        serial_id = f"serial:{printers.serial_link}"
        self.check(answer.get("ok") is True and cups_id in ids and serial_id in ids, f"list: {json.dumps(answer)}")
        self.shot("05-devices")

        ticket = bytes(site.run("window.sampleTicket()"))
        print_on = ("(async () => { const select = document.getElementById('devices'); select.value = %s;"
                    " await document.getElementById('print').onclick(); return window.lastAnswers.at(-1).value; })()")
        answer = site.run(print_on % json.dumps(cups_id), timeout=60)
        self.check(answer == {"ok": True}, f"print on the CUPS queue: {answer}")
        jobs = wait_for(lambda: printers.jobs(), 30, "the CUPS job")
        self.check(jobs[0].read_bytes() == ticket, f"the CUPS job holds the ticket's {len(ticket)} bytes")

        answer = site.run(print_on % json.dumps(serial_id), timeout=60)
        self.check(answer == {"ok": True}, f"print on the serial printer: {answer}")
        got = wait_for(lambda: printers.serial_out.stat().st_size >= len(ticket) and printers.serial_out.read_bytes(),
                       30, "the bytes at the serial printer")
        self.check(got == ticket, f"the serial printer received the ticket's {len(ticket)} bytes")
        self.shot("06-printed")
        self.cups_id, self.ticket = cups_id, ticket

    def confirmed_ticket(self, app):
        """The till shows the printer's state before a confirmed ticket and what became
        of it after: with the paper out it waits in the printer ("queued", with the
        reason); once paper is loaded it comes out, once."""
        site, printers, ticket = self.site, self.printers, self.ticket
        escpos_id = f"serial:{printers.escpos_link}"
        printers.set_escpos_printer("1A 32 12 72")
        answer = site.run("window.printConfirmed(%s)" % json.dumps(escpos_id), timeout=60)
        self.check(answer.get("ok") is True and answer.get("outcome") == "queued"
                   and answer.get("status", {}).get("paper") == "out", f"paper out: the ticket is queued: {answer}")
        state = site.run("document.getElementById('printer-state').textContent")
        outcome = site.run("document.getElementById('print-outcome').textContent")
        self.check("Papier epuise." in state, f"the till showed the state before the ticket: {state!r}")
        self.check(outcome.startswith("en attente") and "Papier epuise." in outcome,
                   f"the till shows the ticket waiting, with the reason: {outcome!r}")
        self.shot("06b-confirmed-queued")
        time.sleep(0.5)
        self.check(printers.escpos_paper.read_bytes() == b"", "nothing came out without paper")

        printers.set_escpos_printer("12 12 12 12")
        wait_for(lambda: len(printers.escpos_paper.read_bytes()) >= len(ticket), 30, "the ticket on paper")
        # Long enough for a second copy to show, were one on its way.
        time.sleep(1)
        self.check(printers.escpos_paper.read_bytes() == ticket, "paper loaded: the ticket came out once")
        state = site.run("(async () => { await window.showPrinterState(%s);"
                         " return document.getElementById('printer-state').textContent; })()" % json.dumps(escpos_id),
                         timeout=60)
        self.check(state == "Imprimante prete.", f"the till shows the printer ready again: {state!r}")
        self.shot("06c-printer-ready")

    def busy(self, app):
        """A second print sent while the first runs is answered "busy"; the first prints."""
        site, printers, cups_id, ticket = self.site, self.printers, self.cups_id, self.ticket
        before = len(printers.jobs())
        try:
            # Each answer waits 30 s at most, so that a call left unanswered shows as such.
            both = site.run("(async () => { const request = {action: 'print', device: %s, bytes: window.sampleTicket()};"
                            " const answer = call => Promise.race([call, new Promise(resolve =>"
                            " setTimeout(() => resolve('no answer'), 30000))]);"
                            " return await Promise.all([answer(window.tillbrioPrinter.invoke(request)),"
                            " answer(window.tillbrioPrinter.invoke(request))]); })()" % json.dumps(cups_id), timeout=60)
            self.check(sorted(map(json.dumps, both)) == sorted([json.dumps({"ok": True}),
                                                                  json.dumps({"ok": False, "error": BUSY})]),
                       f"two prints at once: one prints, one is busy: {both}")
            jobs = wait_for(lambda: len(printers.jobs()) > before and printers.jobs(), 30, "the next CUPS job")
            self.check(len(jobs) == before + 1 and jobs[-1].read_bytes() == ticket, "exactly one more job, with the ticket")
        except TimeoutError as error:
            self.check(False, f"two prints at once: {error} (did Tillbrio end? exit code {app.process.poll()})")

    def confinement(self, app):
        site = self.site
        # The till page's inner frame of the other origin loads as the site asks
        # (the policy confines the top-level page only), and cannot print: the
        # page object is the top-level page's alone.
        reports = wait_for(lambda: site.run("window.frameReports"), 30, "the foreign frame's report")
        frame = reports[0].get("frame", {})
        self.check(site.other_hits["/cadre"] >= 1 and frame.get("sawBridge") is False,
                   f"the other origin's frame loads and sees no printer bridge: {frame}")

        page_id = site.run("location.pathname")
        windows = len(visible_windows(self.display.name, "."))
        other_hits = dict(site.other_hits)
        mark = site.event_count()
        for element in ("other-origin", "other-window"):
            self.click_element(app, element)
        site.run("window.open('http://127.0.0.1:%d/ailleurs'); true" % site.other_port)
        try:
            wait_for(lambda: site.event_count() > mark, 3, "a page load")
            went = True
        except TimeoutError:
            went = False
        still = site.run("location.pathname")
        # The page stays, no window opens, and no request reaches the other origin.
        windows_after = len(visible_windows(self.display.name, "."))
        self.check(not went and still == page_id and windows_after == windows and dict(site.other_hits) == other_hits,
                   f"links and windows to the other origin go nowhere (windows {windows} then {windows_after},"
                   f" other site hits {other_hits} then {dict(site.other_hits)})")
        self.shot("07-after-foreign-links")

    def settings_sheet(self, app):
        site = self.site
        self.click_toolbar_button(app, 0)  # "Configurer l’adresse" opens the settings sheet
        self.settle()
        self.shot("08-settings-sheet")
        x, y, w, h = self.window_geometry(app)
        # The sheet's rows are 56 pixels high above a 16-pixel margin at the bottom
        # edge: "Imprimantes et tickets" is the second row from the bottom.
        self.click(x + w / 2, y + h - 16 - 56 - 28)
        wait_for(lambda: site.run("window.printerSettingsOpened || 0"), 10, "the page's settings function")
        # Read again once the screen is still: a second call would have come by then.
        wait_still(self.display.name)
        opened = site.run("window.printerSettingsOpened || 0")
        self.check(opened == 1, f"the settings sheet called window.tillbrioOpenPrinterSettings once ({opened})")

    def error_overlay(self, app):
        site = self.site
        mark = site.event_count()
        site.send("location.href = '/boutiques/demo/panne'")
        site.wait_load("/boutiques/demo/panne", after=mark)
        self.settle()
        self.shot("09-error-overlay")
        site.outage = False
        mark = site.event_count()
        self.click_retry(app)
        site.wait_load("/boutiques/demo/panne", after=mark)
        self.check("rétabli" in site.run("document.body.textContent"), "« Réessayer » found the site back")
        self.shot("10-recovered")

    def unreachable(self, app):
        """The server cannot be reached, on a link, on "Actualiser" and on
        "Accueil": the overlay shows each time until a page loads again."""
        site = self.site
        self.inner_height()
        # The server goes first; the page follows its link once it finds the
        # server gone, so that the link cannot load before.
        site.run("window.offlineWatch = setInterval(() => fetch('/e2e/ping', {cache: 'no-store'}).catch(() => {"
                 " clearInterval(window.offlineWatch); location.href = '/boutiques/demo/caisse'; }), 100); true")
        site.go_offline()
        self.overlay_stays(app, "a link with the server gone")
        self.shot("11-unreachable-link")
        self.click_toolbar_button(app, 1)  # "Actualiser"
        self.overlay_stays(app, "« Actualiser » with the server gone")
        self.click_toolbar_button(app, 3)  # "Accueil"
        self.overlay_stays(app, "« Accueil » with the server gone")
        self.shot("12-unreachable-home")
        site.go_online()
        mark = site.event_count()
        self.click_retry(app)
        site.wait_load("/boutiques/demo/*", after=mark)
        self.check(not self.overlay_shown(app), "« Réessayer » with the server back loads the site")

    def address_reset(self, app):
        site = self.site
        self.click_toolbar_button(app, 0)
        self.settle()
        x, y, w, h = self.window_geometry(app)
        self.click(x + w / 2, y + h - 16 - 28)  # "Adresse du serveur", the sheet's last row
        self.settle()
        self.shot("13-reset-dialog")
        self.keys("Tab", "Return")  # the dialog opens on "Annuler"; Tab reaches "Configurer"
        self.settle()
        self.shot("14-configuration-again")
        # The configuration screen came: the site's page went with the web view.
        try:
            wait_for(lambda: site.page_gone(), 15, "the site's page to go")
            gone = True
        except TimeoutError:
            gone = False
        self.check(gone, "the reset shows the configuration screen, without the site's page")
        # The field still holds the old address: opening it again reaches the site.
        mark = site.event_count()
        self.focus(app)
        self.keys("Tab", "Tab", "Return")
        site.wait_load("/boutiques/demo/*", after=mark, timeout=60)
        self.check(True, "after the reset the field kept the old address")

    def restart(self, env, log):
        """A restart with the server gone shows the overlay; once the server is
        back, "Réessayer" opens the site, still signed in."""
        site = self.site
        site.go_offline()
        app = Tillbrio(self.program, env, log)
        try:
            app.wait_shown()
            self.overlay_stays(app, "a start with the server gone")
            self.shot("15-start-unreachable")
            site.go_online()
            mark = site.event_count()
            self.click_retry(app)
            _, event = site.wait_load("/boutiques/demo/*", after=mark, timeout=60)
            self.check(event["page"] == "/boutiques/demo/caisse",
                       f"a restart opens the site directly, still signed in ({event['page']})")
            self.shot("16-restart")
            code = app.close()
            self.check(code == 0, f"closing the restarted window: exit code {code}")
        finally:
            app.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: needs root for the private cupsd and the serial port link")
        return 77
    args.work.mkdir(parents=True, exist_ok=True)
    run = Run(args.program.resolve(), args.work.resolve())
    ok = run.run()
    print(f"screenshots: {run.shots}")
    if not ok:
        print("failed: " + "; ".join(run.failures))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
