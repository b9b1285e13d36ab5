#!/usr/bin/env python3
"""The Debian package on this machine, as a shop installs and uses it: apt installs
it; the desktop entry starts the installed program the way a desktop's menu does
(GLib's launcher); the window is known as the entry's and carries its icon, and
shows the configuration screen, alike to its golden image; the address typed there is
stored in the user's XDG folders; closing the window exits with 0; a purge leaves
nothing of the package in /usr and keeps the user's stored address and web profile.
Then, as an IT department deploys it: the answers to the package's debconf questions
are preseeded (the shop's address, its lock, the start at sign-in) before apt
installs it; the machine's policy and autostart entry are written; the program opens
the preseeded address although the user has one of their own stored; a purge removes
the machine's files and the debconf answers.

Usage: package_install_test.py --package tillbrio_<version>_amd64.deb --golden configuration.png --work <folder>
Exits 77 (skipped) when not run as root: installing a package needs it.
"""

import argparse
import ctypes
import hashlib
import http.server
import json
import threading
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import (Display, Processes, close_window, profile_environment, wait_for, wait_still,  # noqa: E402
                     xdotool)

PROGRAM = "/usr/lib/tillbrio/tillbrio"
DESKTOP_ENTRY = "/usr/share/applications/tillbrio.desktop"
# Nobody listens on port 9: the browser screen that follows shows its error.
ADDRESS = "http://127.0.0.1:9/boutiques/demo/connexion"
# The golden images' size; the configuration screen lays out for any window size.
GOLDEN_SIZE = (480, 640)
# As the golden tests allow: 0.5 % of the pixels may differ by more than 24 levels.
GOLDEN_FUZZ = "9.4%"
GOLDEN_SHARE = 0.005
APT = ["apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=600"]
PR_SET_CHILD_SUBREAPER = 36


class Checks:
    def __init__(self):
        self.failures = []
        self.started = time.monotonic()
        self.step_started = self.started

    def check(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)

    def step(self, name):
        now = time.monotonic()
        print(f"---- {name} ({now - self.step_started:.1f} s)", flush=True)
        self.step_started = now


class RecordingSite:
    """A shop's site on the loopback interface that notes every path asked of it."""

    def __init__(self):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the standard library's name)
                paths.append(self.path)
                body = b"<!doctype html><title>Boutique</title><p>Boutique"
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = f"http://127.0.0.1:{self.server.server_address[1]}/boutiques/preseed/connexion"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def preseed(answers):
    lines = "".join(f"tillbrio {question} {kind} {value}\n" for question, kind, value in answers)
    return run(["debconf-set-selections"], input=lines).returncode == 0


def debconf_answers():
    return run(["debconf-show", "tillbrio"]).stdout.strip()


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def package_installed():
    status = run(["dpkg-query", "-W", "-f=${Status}", "tillbrio"]).stdout
    return status.endswith(" installed")


def apt(*args):
    env = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}
    result = run(APT + list(args), env=env)
    if result.returncode != 0:
        print(result.stdout + result.stderr, flush=True)
    return result.returncode == 0


def usr_paths():
    return set(run(["find", "/usr", "-xdev"]).stdout.splitlines())


def owned_by_a_package(paths):
    """The paths that an installed package holds (installed meanwhile by others)."""
    if not paths:
        return set()
    listed = run(["dpkg-query", "-S", *sorted(paths)]).stdout
    return {line.split(": ", 1)[1] for line in listed.splitlines() if ": " in line}


def file_digests(folder):
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def window_icon(display, window, work):
    """The largest picture of the window's _NET_WM_ICON, drawn over black, as a
    PNG file; None when the window has no icon. GTK 4 writes the pixels with
    their colour already multiplied by their alpha, which the property's
    definition does not: both readings are returned, the premultiplied first."""
    out = run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
              env={**os.environ, "DISPLAY": display}).stdout
    if "=" not in out:
        return None
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    pictures = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        pictures.append((width, height, values[2:2 + width * height]))
        values = values[2 + width * height:]
    width, height, pixels = max(pictures, key=lambda p: p[0])
    premultiplied, straight = bytearray(), bytearray()
    for argb in pixels:
        rgb = bytes(((argb >> 16) & 255, (argb >> 8) & 255, argb & 255))
        premultiplied += rgb
        straight += rgb + bytes(((argb >> 24) & 255,))
    readings = []
    for name, data, layout in (("premultiplied", premultiplied, "rgb"), ("straight", straight, "rgba")):
        png = work / f"window-icon-{width}-{name}.png"
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", f"{layout}:-",
                        "-background", "black", "-flatten", str(png)], input=bytes(data), check=True)
        readings.append(png)
    return readings


def differing_pixels(a, b, fuzz):
    # compare writes the count on stderr, and exits 1 when the pictures differ.
    result = run(["compare", "-metric", "AE", "-fuzz", fuzz, str(a), str(b), "null:"])
    try:
        return int(float(result.stderr.split()[0]))
    except (IndexError, ValueError):
        raise RuntimeError(f"compare failed: {result.stderr}")


def wait_exit(pid, timeout):
    """Waits for |pid|, a child of ours; returns its exit code, or None on time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    return None


def reap_orphans(timeout=10):
    """The web engine's processes end with the program; as the subreaper of the
    launch, this process collects them. Kills, by id, any that outlive the wait."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid:
            continue
        if time.monotonic() > deadline:
            for child in children_of(os.getpid()):
                os.kill(child, 9)
            deadline = float("inf")
        time.sleep(0.05)


def program_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe").removesuffix(" (deleted)")
    except OSError:
        return None


def children_of(parent):
    children = []
    for status in pathlib.Path("/proc").glob("[0-9]*/status"):
        try:
            fields = dict(line.split(":\t", 1) for line in status.read_text().splitlines() if ":\t" in line)
        except OSError:
            continue
        if fields.get("PPid", "").strip() == str(parent):
            children.append(int(status.parent.name))
    return children


class InstalledProgram:
    """The installed Tillbrio, started from its desktop entry."""

    def __init__(self, checks, display, env, work, golden):
        self.checks, self.display, self.env, self.work, self.golden = checks, display, env, work, golden
        self.pid = None
        self.window = None

    def start(self):
        # GLib's launcher starts the program and exits; the program becomes our
        # child as it is orphaned, so that its exit code can be read.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
        # The program inherits the launcher's output: a file, not a pipe that
        # would stay open as long as the program runs.
        with open(self.work / "program.log", "wb") as log:
            launched = subprocess.run(["gio", "launch", DESKTOP_ENTRY], env=self.env, stdout=log,
                                      stderr=subprocess.STDOUT, timeout=60)
        self.checks.check(launched.returncode == 0, "the desktop entry launches")

        # The program is the child of ours that runs the installed file; its
        # window is the one of that process (others may share the display).
        def launched_program():
            try:
                ended, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                ended = 0
            if ended:
                raise RuntimeError(f"the program ended with {os.waitstatus_to_exitcode(status)} before showing a window")
            return next((c for c in children_of(os.getpid()) if program_of(c) == PROGRAM), None)
        self.pid = wait_for(launched_program, 60, f"a process of {PROGRAM}")

        def shown():
            launched_program()
            found = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", "^Tillbrio$"],
                        env={**os.environ, "DISPLAY": self.display}).stdout.split()
            return int(found[0]) if found else None
        self.window = wait_for(shown, 60, "the Tillbrio window")

    def check_desktop_identity(self):
        """A desktop knows the window as the entry's by its class: the dock then
        shows the entry's name and icon for it."""
        entry = dict(line.split("=", 1) for line in pathlib.Path(DESKTOP_ENTRY).read_text().splitlines()
                     if "=" in line)
        out = run(["xprop", "-id", str(self.window), "WM_CLASS"], env={**os.environ, "DISPLAY": self.display}).stdout
        classes = [part.strip().strip('"') for part in out.split("=", 1)[-1].split(",")]
        self.checks.check(entry.get("StartupWMClass") in classes,
                          f"the window's class {classes} is the desktop entry's {entry.get('StartupWMClass')}")

    def check_icon(self):
        readings = window_icon(self.display, self.window, self.work)
        self.checks.check(readings is not None, "the window carries an icon")
        if readings:
            size = int(run(["identify", "-format", "%w", str(readings[0])]).stdout)
            installed = pathlib.Path(f"/usr/share/icons/hicolor/{size}x{size}/apps/tillbrio.png")
            same = False
            if installed.exists():
                reference = self.work / f"installed-icon-{size}.png"
                subprocess.run(["convert", str(installed), "-background", "black", "-flatten", str(reference)],
                               check=True)
                same = any(differing_pixels(reading, reference, "3%") == 0 for reading in readings)
            self.checks.check(same, f"the window's {size}x{size} icon is the installed tillbrio icon")

    def check_configuration_screen(self):
        width, height = GOLDEN_SIZE
        xdotool(self.display, "windowsize", self.window, width, height)

        def resized():
            out = run(["xdotool", "getwindowgeometry", "--shell", str(self.window)],
                      env={**os.environ, "DISPLAY": self.display}).stdout
            values = dict(line.split("=", 1) for line in out.split())
            return (int(values["WIDTH"]), int(values["HEIGHT"])) == GOLDEN_SIZE
        wait_for(resized, 10, "the window at the golden image's size")
        # The pointer away from the window, so that no control is drawn hovered.
        screen_width, screen_height = map(int, run(["xdotool", "getdisplaygeometry"],
                                                   env={**os.environ, "DISPLAY": self.display}).stdout.split())
        xdotool(self.display, "mousemove", "--sync", screen_width - 1, screen_height - 1)
        # The loading screen (a spinner) comes first, while the web runtime is
        # found; the configuration screen follows it.
        shot = self.work / "configuration.png"
        deadline = time.monotonic() + 20
        while True:
            wait_still(self.display, window=self.window)
            subprocess.run(["import", "-window", str(self.window), str(shot)],
                           env={**os.environ, "DISPLAY": self.display}, check=True)
            differing = differing_pixels(shot, self.golden, GOLDEN_FUZZ)
            if differing <= GOLDEN_SHARE * width * height or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.checks.check(differing <= GOLDEN_SHARE * width * height,
                          f"the configuration screen matches its golden image ({differing} pixels differ; {shot})")

    def store_address(self, preferences):
        """Types the address and opens the site, as a shopkeeper does the first time."""
        xdotool(self.display, "mousemove", "--window", self.window, 100, 100)
        xdotool(self.display, "windowfocus", self.window)
        xdotool(self.display, "key", "--delay", 60, "Tab")
        xdotool(self.display, "type", "--delay", 20, ADDRESS)
        xdotool(self.display, "key", "--delay", 60, "Tab", "Return")
        try:
            wait_for(lambda: preferences.exists() and ADDRESS in preferences.read_text(), 20, "the stored address")
            self.checks.check(True, f"the address is stored in {preferences}")
        except TimeoutError:
            self.checks.check(False, f"the address is stored in {preferences}")

    def kill(self):
        """Ends the program if a failed check left it running: the one process
        whose id the window gave, or else the children of ours that run it."""
        pids = [self.pid] if self.pid else [c for c in children_of(os.getpid()) if program_of(c) == PROGRAM]
        for pid in pids:
            if program_of(pid) == PROGRAM:
                os.kill(pid, 9)
                wait_exit(pid, 10)
        reap_orphans()

    def close(self):
        close_window(self.display, self.window)
        code = wait_exit(self.pid, 30)
        if code is None:
            os.kill(self.pid, 9)
            wait_exit(self.pid, 10)
        self.pid = None
        self.checks.check(code == 0, f"closing the window exits with 0 (got {code})")
        reap_orphans()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True, type=pathlib.Path)
    parser.add_argument("--golden", required=True, type=pathlib.Path)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return 77

    work = args.work.resolve()
    subprocess.run(["rm", "-rf", str(work)], check=True)
    work.mkdir(parents=True)
    checks = Checks()
    if package_installed():
        print("tillbrio was installed: it is purged first, so that the package under test is the one installed")
        if not apt("purge", "tillbrio"):
            print("FAIL the installed tillbrio cannot be purged")
            return 1
    before = usr_paths()
    checks.step("the machine's /usr listed")

    processes = Processes()
    profile_files = None
    program = None
    try:
        checks.check(apt("install", str(args.package.resolve())), f"apt installs {args.package.name}")
        checks.check(package_installed(), "the package is installed")
        checks.step("installed")
        if not package_installed():
            return 1

        display = Display(processes, work).name
        env = profile_environment(work, display)
        program = InstalledProgram(checks, display, env, work, args.golden.resolve())
        program.start()
        checks.step("started from the desktop entry")
        program.check_desktop_identity()
        program.check_icon()
        program.check_configuration_screen()
        checks.step("icon and configuration screen compared")
        preferences = pathlib.Path(env["XDG_CONFIG_HOME"]) / "tillbrio" / "preferences.json"
        program.store_address(preferences)
        program.close()
        checks.step("address stored, window closed")

        web_profile = pathlib.Path(env["XDG_DATA_HOME"]) / "Tillbrio" / "administration" / "WebView"
        checks.check(web_profile.is_dir(), f"the web profile is in {web_profile}")
        user_folders = [preferences.parent, web_profile]
        profile_files = {str(folder): file_digests(folder) for folder in user_folders}
    finally:
        if program:
            program.kill()
        purged = apt("purge", "tillbrio")
        processes.stop_all()
    checks.check(purged and not package_installed(), "apt purges the package")
    checks.step("purged")

    after = usr_paths()
    left = after - before
    left -= owned_by_a_package(left)
    checks.check(not left, f"nothing is left in /usr ({sorted(left)[:10]})")
    named = [p for p in after if "tillbrio" in p.lower()]
    checks.check(not named, f"no path in /usr names tillbrio ({named[:10]})")
    if profile_files is not None:
        kept = {folder: file_digests(pathlib.Path(folder)) for folder in profile_files}
        checks.check(kept == profile_files and all(kept.values()),
                     "the stored address and the web profile are kept as they were")
    checks.step("/usr and the user's folders checked")

    # A preseeded install, as an IT department makes it.
    policy_file = pathlib.Path("/etc/tillbrio/policies.json")
    autostart = pathlib.Path("/etc/xdg/autostart/tillbrio.desktop")
    site = RecordingSite()
    processes = Processes()
    program = None
    try:
        checks.check(preseed([("tillbrio/shop-address", "string", site.address),
                              ("tillbrio/lock-address", "boolean", "true"),
                              ("tillbrio/autostart", "boolean", "true")]), "the debconf answers are preseeded")
        checks.check(apt("install", str(args.package.resolve())), "apt installs the package with the answers")
        try:
            policy = json.loads(policy_file.read_text())
        except (OSError, ValueError) as error:
            policy = str(error)
        checks.check(policy == {"ShopAddress": site.address, "LockAddress": True},
                     f"the machine's policy holds the address and the lock ({policy})")
        checks.check(autostart.is_file() and "Exec=tillbrio" in autostart.read_text(),
                     f"the start at sign-in is in {autostart}")
        if package_installed():
            display = Display(processes, work).name
            env = profile_environment(work, display)
            program = InstalledProgram(checks, display, env, work, args.golden.resolve())
            program.start()
            try:
                wait_for(lambda: "/boutiques/preseed/connexion" in site.paths, 60, "the preseeded site asked for")
                checks.check(True, "the program opens the preseeded address over the user's own")
            except TimeoutError:
                checks.check(False, f"the program opens the preseeded address over the user's own ({site.paths})")
            program.close()
        checks.step("preseeded install started")
    finally:
        if program:
            program.kill()
        purged = apt("purge", "tillbrio")
        processes.stop_all()
        site.stop()
    checks.check(purged and not package_installed(), "apt purges the preseeded package")
    checks.check(not policy_file.exists() and not policy_file.parent.exists(), "the purge removes /etc/tillbrio")
    checks.check(not autostart.exists(), "the purge removes the start at sign-in")
    checks.check(not debconf_answers(), f"the purge removes the debconf answers ({debconf_answers()})")
    checks.step("preseeded package purged")
    print(f"total {time.monotonic() - checks.started:.1f} s")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
