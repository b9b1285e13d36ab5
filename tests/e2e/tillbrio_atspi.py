#!/usr/bin/env python3
"""Tillbrio's screens as a screen reader finds them: the Linux program on X with
a private session bus and the AT-SPI registry, read through the AT-SPI client
library, as Orca reads it; and walked with the keyboard alone.

The configuration screen (roles, names, states; the button pressed through its
AT-SPI action; the validation message announced; the address typed through the
text interface), the browser screen over a server that answers 503 (the toolbar
buttons named by their tooltips; the error overlay announced), the settings
sheet and the address-reset dialog (opened on a focused button; Escape gives the
focus back to the gear); then a page of a working site: Tab from the last
toolbar button enters the page, Tab past its last element comes back to the
first toolbar button, F6 moves between the toolbar and the page.

Usage: tillbrio_atspi.py --program build/linux/bin/tillbrio --work <folder>
Runs itself again inside dbus-run-session; exits 77 (skipped) without it.
"""

import argparse
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from harness import Display, Processes, Tillbrio, profile_environment, wait_for, xdotool  # noqa: E402

TOOLBAR = ["Retour", "Accueil", "Imprimer la page", "Actualiser", "Configurer l’adresse"]
INVALID = "Collez le lien de connexion correspondant à cette application (HTTPS ou réseau local)."
SERVER_FAILING = "Le serveur est temporairement indisponible. Réessayez dans un instant."

PAGE = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Caisse</title></head><body>
<h1>Caisse</h1><a id="first" href="#un">Premier lien</a> <button id="last">Dernier bouton</button>
<script>
for (const type of ["focusin", "focusout"])
  document.addEventListener(type, e => fetch("/focus?" + type + "=" + (e.target.id || e.target.tagName)));
</script></body></html>"""


class Site:
    """A back office that answers 503 while |failing|, else a page with two
    focusable elements that reports its focus moves."""

    def __init__(self):
        self.failing = True
        self.focus_events = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/focus?"):
                    site.focus_events.append(self.path[len("/focus?"):])
                    body, status = b"", 204
                else:
                    body = ("<h1>Maintenance</h1>" if site.failing else PAGE).encode()
                    status = 503 if site.failing else 200
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = f"http://127.0.0.1:{self.server.server_address[1]}/boutiques/demo/connexion"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


class Reader:
    """The AT-SPI side: the application's tree, actions and the events that a
    screen reader hears."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.Atspi, self.GLib = Atspi, GLib
        Atspi.init()
        self.events = []
        self.listener = Atspi.EventListener.new(self._heard)
        for event in ("object:children-changed:add", "object:property-change:accessible-name",
                      "object:state-changed:focused"):
            self.listener.register(event)

    def _heard(self, event):
        try:
            # A child added is told by its parent: the child is what appeared.
            subject = event.any_data if event.type.startswith("object:children-changed") else event.source
            self.events.append((event.type, subject.get_role_name(), subject.get_name() or ""))
        except Exception:  # the object may be gone already
            pass

    def pump(self, seconds=0.2):
        deadline = time.monotonic() + seconds
        context = self.GLib.MainContext.default()
        while time.monotonic() < deadline:
            while context.iteration(False):
                pass
            time.sleep(0.01)

    def wait(self, condition, timeout, what):
        def polled():
            self.pump(0.05)
            return condition()
        return wait_for(polled, timeout, what)

    def application(self, pid):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app and (app.get_process_id() == pid or
                        any(app.get_child_at_index(j).get_name() == "Tillbrio" for j in range(app.get_child_count()))):
                return app
        return None

    def nodes(self, root):
        """Every visible node below |root|: (role, name, accessible)."""
        out = []
        stack = [root]
        while stack:
            node = stack.pop()
            try:
                states = node.get_state_set()
                # GTK 4.8 marks visible widgets VISIBLE and never SHOWING.
                if node is not root and not states.contains(self.Atspi.StateType.VISIBLE):
                    continue
                out.append((node.get_role_name(), node.get_name() or "", node))
                stack.extend(reversed([node.get_child_at_index(i) for i in range(node.get_child_count())]))
            except Exception:
                continue
        return out

    def find(self, root, role, name):
        for r, n, node in self.nodes(root):
            if r == role and n == name:
                return node
        return None

    def has_state(self, node, state):
        return node.get_state_set().contains(getattr(self.Atspi.StateType, state))

    def press(self, node):
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        action.do_action(names.index("click"))

    def focused_name(self, root):
        for role, name, node in self.nodes(root):
            if self.has_state(node, "FOCUSED") and role != "frame":
                return name
        return None

    def announced(self, text):
        """Whether an alert holding |text| appeared: GTK 4.8 tells it as a child
        added to its parent (GTK 4.8 sends no "showing" changes)."""
        return any(kind == "object:children-changed:add" and role == "alert" and text in name
                   for kind, role, name in self.events)


class Run:
    def __init__(self, program, work):
        self.program = program
        self.work = work
        self.processes = Processes()
        self.failures = []

    def check(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)

    def keys(self, *names):
        # Without a window manager nothing keeps the window focused for us.
        xdotool(self.display.name, "windowfocus", "--sync", self.app.window)
        xdotool(self.display.name, "key", "--delay", 80, *names)
        self.reader.pump(0.4)

    def run(self):
        self.display = Display(self.processes, self.work)
        self.site = Site()
        self.reader = Reader()
        shutil.rmtree(self.work / "home", ignore_errors=True)
        env = profile_environment(self.work, self.display.name)
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        log = open(self.work / "tillbrio.log", "ab")
        app = self.app = Tillbrio(self.program, env, log)
        try:
            app.wait_shown()
            xdotool(self.display.name, "windowfocus", app.window)
            tree = self.reader.wait(lambda: self.reader.application(app.process.pid), 30, "Tillbrio on the AT-SPI bus")
            self.configuration(tree)
            self.browser(tree, app)
            self.keyboard(tree, app)
            code = app.close()
            self.check(code == 0, f"closing the window: exit code {code}")
        finally:
            app.kill()
            self.site.stop()
            self.processes.stop_all()
        return not self.failures

    def configuration(self, tree):
        r = self.reader
        button = r.wait(lambda: r.find(tree, "push button", "Ouvrir mon espace"), 30, "the configuration screen")
        self.reader.events.clear()
        nodes = {(role, name) for role, name, _ in r.nodes(tree)}
        for expected in [("heading", "Tillbrio Administration"), ("label", "Votre commerce, simplement."),
                         ("label", "Adresse de votre espace")]:
            self.check(expected in nodes, f"configuration screen shows {expected}")
        field = r.find(tree, "text", "Adresse de votre espace")
        self.check(field is not None, "the address field is named by its label")
        self.check(r.has_state(button, "SENSITIVE") and r.has_state(button, "FOCUSABLE"), "the button can be pressed")

        r.press(button)
        r.wait(lambda: r.has_state(field, "INVALID"), 30, "the field marked invalid")
        self.check(r.announced(INVALID), "pressed through AT-SPI with an empty field: the message is announced")
        self.check(field.get_description() == INVALID, "the field's description is the message")

        field.get_editable_text_iface().set_text_contents(self.site.address)
        r.press(button)
        r.wait(lambda: r.find(tree, "push button", "Configurer l’adresse"), 30, "the browser screen")

    def browser(self, tree, app):
        r = self.reader
        toolbar = r.wait(lambda: r.find(tree, "tool bar", "Tillbrio Administration"), 30, "the toolbar")
        names = [toolbar.get_child_at_index(i).get_name() for i in range(toolbar.get_child_count())]
        roles = {toolbar.get_child_at_index(i).get_role_name() for i in range(toolbar.get_child_count())}
        self.check(names == TOOLBAR and roles == {"push button"}, f"the toolbar's buttons by their tooltips: {names}")
        alert = r.wait(lambda: r.find(tree, "alert", f"Retrouvons votre espace {SERVER_FAILING}"), 30,
                       "the error overlay")
        self.check(alert is not None and r.announced(SERVER_FAILING), "a 503 shows the overlay, announced as an alert")
        self.check(r.find(tree, "push button", "Réessayer") is not None, "the overlay's button is there")

        r.press(r.find(tree, "push button", "Configurer l’adresse"))
        sheet = r.wait(lambda: r.find(tree, "dialog", "Paramètres"), 30, "the settings sheet")
        self.check(r.find(tree, "tool bar", "Tillbrio Administration") is None,
                   "with the sheet open, the screen below is out of reach")
        r.press(r.find(sheet, "push button", "Adresse du serveur"))
        dialog = r.wait(lambda: r.find(tree, "dialog", "Adresse de votre espace"), 30, "the reset dialog")
        annuler = r.find(dialog, "push button", "Annuler")
        r.wait(lambda: r.has_state(annuler, "FOCUSED"), 30, "the dialog's first button focused")
        self.check(True, "the reset dialog opens with « Annuler » focused")
        self.keys("Escape")
        r.wait(lambda: r.find(tree, "dialog", "Adresse de votre espace") is None, 30, "the dialog closed")

    def keyboard(self, tree, app):
        r = self.reader
        # The focus goes round the toolbar and the overlay's buttons.
        seen = []
        for _ in range(8):
            self.keys("Tab")
            seen.append(r.focused_name(tree))
        self.check(seen == TOOLBAR + ["Réessayer", "Modifier l’adresse", "Retour"], f"Tab walks the screen: {seen}")
        self.keys("shift+Tab")
        self.check(r.focused_name(tree) == "Modifier l’adresse", "Shift+Tab walks back")

        # The site works again: the page takes its place in the walk.
        self.site.failing = False
        self.keys("shift+Tab", "Return")  # "Réessayer"
        r.wait(lambda: r.find(tree, "push button", "Réessayer") is None, 30, "the page back")
        time.sleep(1)
        self.keys("Tab")  # after the retry the focus went nowhere: Tab starts at the first control
        seen = [r.focused_name(tree)]
        for _ in range(4):
            self.keys("Tab")
            seen.append(r.focused_name(tree))
        self.check(seen == TOOLBAR, f"Tab walks the toolbar: {seen}")
        events = self.site.focus_events
        events.clear()
        self.keys("Tab")
        r.wait(lambda: "focusin=first" in events, 30, "the page's first element focused")
        self.check(True, "Tab from the last toolbar button enters the page at its first element")
        self.keys("Tab")
        r.wait(lambda: "focusin=last" in events, 30, "the page's last element focused")
        self.keys("Tab")
        r.wait(lambda: r.focused_name(tree) == "Retour", 30, "the focus back on the toolbar")
        self.check(True, "Tab past the page's last element returns to the first toolbar button")
        events.clear()
        self.keys("F6")
        r.wait(lambda: any(e.startswith("focusin=") for e in events), 30, "the page focused by F6")
        self.keys("F6")
        r.wait(lambda: r.focused_name(tree) == "Retour", 30, "the toolbar focused by F6")
        self.check(True, "F6 moves between the toolbar and the page")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--in-session", action="store_true")
    args = parser.parse_args()
    if not args.in_session:
        if not shutil.which("dbus-run-session"):
            print("skipped: no dbus-run-session")
            return 77
        # Debian's interpreter: the AT-SPI bindings are Debian's packages.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        return subprocess.call(["dbus-run-session", "--", python, __file__, "--program", str(args.program),
                                "--work", str(args.work), "--in-session"])
    args.work.mkdir(parents=True, exist_ok=True)
    # What a screen reader does when it starts: tell applications that one listens.
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"],
                   check=True, stdout=subprocess.DEVNULL)
    run = Run(args.program.resolve(), args.work.resolve())
    ok = run.run()
    if not ok:
        print("failed: " + "; ".join(run.failures))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
