#!/usr/bin/env python3
"""End-to-end test of the Linux program: tillbrio itself on X, with a private
profile, a private cupsd queue, a virtual serial printer and the demo back office.

One Tillbrio run goes through the first configuration, the sign-in, the printers,
the site's confinement, the error overlay, the settings sheet and the address
reset; a second run checks that the site opens directly with the sign-in kept; a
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
        inner_height = self.site.run("innerHeight")
        x, y, w, h = self.window_geometry(app)
        toolbar_bottom = y + h - inner_height
        self.click(x + w - 4 - 24 - 52 * index_from_right, toolbar_bottom - 28)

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
            self.confinement(app)
            self.settings_sheet(app)
            self.error_overlay(app)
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
        # A request may have left for the other origin (WebKit does not tell an
        # inner frame's navigation from the page's before it starts), but the
        # page stays and nothing of the other origin is shown.
        self.check(not went and still == page_id and len(visible_windows(self.display.name, ".")) >= 1,
                   f"links and windows to the other origin go nowhere (other site hits {dict(site.other_hits)})")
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
        opened = wait_for(lambda: site.run("window.printerSettingsOpened || 0"), 10, "the page's settings function")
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
        x, y, w, h = self.window_geometry(app)
        inner_height = site.run("innerHeight")
        # "Réessayer": the overlay's filled button, centred in the web view's area.
        self.click(x + w / 2, y + (h - inner_height) + inner_height / 2 + 56)
        site.wait_load("/boutiques/demo/panne", after=mark)
        self.check("rétabli" in site.run("document.body.textContent"), "« Réessayer » found the site back")
        self.shot("10-recovered")

    def address_reset(self, app):
        site = self.site
        self.click_toolbar_button(app, 0)
        self.settle()
        x, y, w, h = self.window_geometry(app)
        self.click(x + w / 2, y + h - 16 - 28)  # "Adresse du serveur", the sheet's last row
        self.settle()
        self.shot("11-reset-dialog")
        self.keys("Tab", "Return")  # the dialog opens on "Annuler"; Tab reaches "Configurer"
        self.settle()
        self.shot("12-configuration-again")
        # The field still holds the old address: opening it again reaches the site.
        mark = site.event_count()
        self.focus(app)
        self.keys("Tab", "Tab", "Return")
        site.wait_load("/boutiques/demo/*", after=mark, timeout=60)
        self.check(True, "after the reset the field kept the old address")

    def restart(self, env, log):
        site = self.site
        mark = site.event_count()
        app = Tillbrio(self.program, env, log)
        try:
            app.wait_shown()
            _, event = site.wait_load("/boutiques/demo/*", after=mark, timeout=60)
            self.check(event["page"] == "/boutiques/demo/caisse",
                       f"a restart opens the site directly, still signed in ({event['page']})")
            self.shot("13-restart")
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
