#!/usr/bin/env python3
"""Whole-program figures of the Linux build, each beside its baseline (a
benchmark, not a test).

Start-up and memory, in rounds: in each round three programs start in turn on the
same X display, each with a warm profile (one start of each before the rounds is
not counted):
  - bare_gtk_window, a GTK 4 window of Tillbrio's size with one label: start to
    its first frame;
  - tillbrio, with the demo back office's sign-in page stored as its address:
    start to its first frame, start to the page's load event, memory after load;
  - chromium --app on the same page: start to the page's load event, memory
    after load (and its first frame, for information).
"Start" is the moment before the program is started. The first frame is the
program's first drawing that reaches the X server after its window is mapped, on
the server's clock (first_paint.py). Tillbrio sets GDK's OpenGL aside where GTK
draws with Cairo; the bare window is also timed once more that way (bare_nogl),
for the floor that this leaves.
The load event is the page's own clock at its "load" (the site's pilot script
reports it). Memory is read 2 s after the load event: the sum of the
proportional set sizes (PSS) of the program's whole process tree, and the
resident size (RSS) of its first process, the UI process.

The print path: in one Tillbrio signed in to the demo shop, a 65 536-byte
"print" to a virtual serial printer (a pty of this script's own), timed in the
page from the call of window.tillbrioPrinter.invoke to its promise resolved, and
to the last byte read at the far end of the pty by a thread that waits on it.

Tillbrio's runs write time marks (TILLBRIO_TRACE_MARKS); the median time of each
mark tells where the start-up and the print spend their time.

Every GTK program runs in the same environment, with GTK's Cairo renderer, as
chromium runs without GPU (--disable-gpu): the machines here have none.

Usage: program_bench.py --build build/linux --work <folder> [--runs 7] [--prints 20] [--parts starts,print]
                        [--json <file>]
Needs root (a private cupsd, a /dev link for the serial printer) and an X
display (its own Xvfb when DISPLAY is unset). Without chromium its figures are
left out.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import signal
import statistics
import subprocess
import select
import sys
import threading
import time
import tty

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
from e2e_site import Site  # noqa: E402
from first_paint import FirstPaint  # noqa: E402
from harness import Display, Printers, Processes, close_window, end_process, profile_environment, wait_for  # noqa: E402

SIGN_IN = "/boutiques/demo/connexion"
MEMORY_SETTLE = 2.0  # seconds after the load event


# --- Processes --------------------------------------------------------------------

def process_tree(root):
    """|root| and every process below it."""
    children = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        pid = int(text.split()[0])
        parent = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


# The graphics driver's files: Mesa's DRI driver (one file for every driver,
# linked with LLVM) and what it brings. WebKitGTK sets EGL up in the UI process
# when it makes its first settings object, whatever the renderer, and stops when
# there is no EGL display; on Mesa this maps these.
DRIVER_FILES = re.compile(r"/(libLLVM[^/]*|[^/]*_dri\.so|libz3\.so[^/]*|libEGL_mesa[^/]*|libglapi[^/]*|libGLESv2[^/]*)$")


def driver_rss(pid):
    """RSS in MiB of the graphics driver's files in |pid|."""
    total, counting = 0, False
    for line in pathlib.Path(f"/proc/{pid}/smaps").read_text().splitlines():
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            counting = len(fields) > 5 and DRIVER_FILES.search(fields[5]) is not None
        elif counting and fields[0] == "Rss:":
            total += int(fields[1])
    return total / 1024


def memory(root):
    """(PSS of the whole tree, RSS of |root|) in MiB, and each process's share."""
    total, processes = 0, []
    for pid in process_tree(root):
        try:
            pss = int(re.search(r"^Pss:\s+(\d+)", pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text(), re.M).group(1))
            name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
        except (OSError, AttributeError):
            continue  # gone meanwhile
        total += pss
        processes.append((name, pss / 1024))
    status = pathlib.Path(f"/proc/{root}/status").read_text()
    rss = int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1))
    return total / 1024, rss / 1024, processes


def windows_of(display, pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           env={**os.environ, "DISPLAY": display}, capture_output=True, text=True)
    return [int(w) for w in found.stdout.split()]


def close_program(display, process, timeout=20):
    """Closes the program's windows as a user would, then waits for it to end."""
    for window in windows_of(display, process.pid):
        close_window(display, window)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        end_process(process, 10)


class PtyPrinter:
    """A serial printer on a pty whose far end a thread reads as bytes arrive:
    the time of each ticket's last byte is taken when it is read, on the wall
    clock that the page's performance.timeOrigin also follows. Listed by the
    program as a Bluetooth port through the /dev link."""

    def __init__(self):
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self.link = next(f"/dev/rfcomm{n}" for n in range(40, 100) if not os.path.lexists(f"/dev/rfcomm{n}"))
        os.symlink(os.ttyname(self._slave), self.link)
        self._lock = threading.Condition()
        self._received, self._target, self._reached_at = 0, None, None
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def expect(self, count):
        """Starts counting a ticket of |count| bytes."""
        with self._lock:
            self._received, self._target, self._reached_at = 0, count, None

    def wait(self, timeout):
        """The wall-clock time (ms) at which the expected ticket's last byte was read."""
        with self._lock:
            if not self._lock.wait_for(lambda: self._reached_at is not None, timeout):
                raise TimeoutError(f"{self._target} bytes at the pty: {self._received} within {timeout} s")
            return self._reached_at

    def _read(self):
        while True:
            ready, _, _ = select.select([self._master, self._stop_read], [], [])
            if self._stop_read in ready:
                return
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                return
            now = time.time() * 1000
            with self._lock:
                self._received += len(chunk)
                if self._target is not None and self._reached_at is None and self._received >= self._target:
                    self._reached_at = now
                    self._lock.notify_all()

    def close(self):
        os.write(self._stop_write, b"x")
        self._thread.join(5)
        os.unlink(self.link)
        for fd in (self._master, self._slave, self._stop_read, self._stop_write):
            os.close(fd)


# --- One start ----------------------------------------------------------------------

class Start:
    """One start of a program: its figures in ms, MiB, and its time marks."""

    def __init__(self, bench, argv, env, wants_load, marks=None):
        self.first_frame = self.load_event = self.pss = self.rss = self.driver_rss = None
        self.processes, self.marks = [], {}
        if marks:
            marks.unlink(missing_ok=True)
            env = {**env, "TILLBRIO_TRACE_MARKS": str(marks)}
        mark = bench.site.event_count()
        bench.paint.forget()
        started, started_wall = time.monotonic(), time.time()
        process = subprocess.Popen(argv, env=env, stdout=bench.log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            self.first_frame = (bench.paint.after(started, 120) - started) * 1000
            if wants_load:
                _, event = bench.site.wait_load(SIGN_IN, after=mark, timeout=120)
                self.load_event = event["at"] - started_wall * 1000
                time.sleep(MEMORY_SETTLE)
                self.pss, self.rss, self.processes = memory(process.pid)
                self.driver_rss = driver_rss(process.pid)
            else:
                wait_for(lambda: windows_of(bench.display.name, process.pid), 60, "the window")
        finally:
            close_program(bench.display.name, process)
        if marks and marks.exists():
            for line in marks.read_text().splitlines():
                steady, _, name = line.split(" ", 2)
                self.marks.setdefault(name, (int(steady) / 1000) - started * 1000)


class Bench:
    def __init__(self, build, work, log):
        self.build, self.work, self.log = build, work, log
        self.processes = Processes()
        self.display = Display(self.processes, work)
        self.printers = Printers(self.processes, work)
        self.site = Site()
        self.paint = FirstPaint(self.display.name)
        # A fresh profile for this run, kept between its starts.
        shutil.rmtree(work / "home", ignore_errors=True)
        shutil.rmtree(work / "chromium-profile", ignore_errors=True)
        self.env = profile_environment(work, self.display.name, self.printers.cups_server)
        preferences = pathlib.Path(self.env["XDG_CONFIG_HOME"]) / "tillbrio"
        preferences.mkdir(parents=True, exist_ok=True)
        (preferences / "preferences.json").write_text(json.dumps({"tillbrio.administration.entry": self.site.address}))
        self.chromium = shutil.which("chromium")

    def stop(self):
        self.paint.close()
        self.site.stop()
        self.processes.stop_all()
        self.printers.stop()

    def bare(self):
        return Start(self, [str(self.build / "bin" / "bare_gtk_window")], self.env, wants_load=False)

    def bare_nogl(self):
        return Start(self, [str(self.build / "bin" / "bare_gtk_window")], {**self.env, "GDK_DEBUG": "gl-disable"},
                     wants_load=False)

    def tillbrio(self):
        return Start(self, [str(self.build / "bin" / "tillbrio")], self.env, wants_load=True,
                     marks=self.work / "marks.txt")

    def chromium_app(self):
        # As root chromium needs --no-sandbox; the rest keeps it quiet and the same
        # size as Tillbrio's window.
        return Start(self, [self.chromium, f"--app={self.site.address}", f"--user-data-dir={self.work / 'chromium-profile'}",
                            "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                            "--window-size=1440,900"], self.env, wants_load=True)

    def print_path(self, prints):
        """In-page times (ms) of |prints| tickets, and the marks of each."""
        marks = self.work / "print-marks.txt"
        marks.unlink(missing_ok=True)
        env = {**self.env, "TILLBRIO_TRACE_MARKS": str(marks)}
        mark = self.site.event_count()
        printer = PtyPrinter()
        process = subprocess.Popen([str(self.build / "bin" / "tillbrio")], env=env, stdout=self.log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        resolved, last_byte, breakdowns = [], [], []
        try:
            self.site.wait_load(SIGN_IN, after=mark, timeout=120)
            mark = self.site.event_count()
            self.site.send("document.getElementById('sign-in').click()")
            self.site.wait_load("/boutiques/demo/caisse", after=mark, timeout=60)
            device = json.dumps(f"serial:{printer.link}")
            script = ("(async () => { const bytes = new Array(65536).fill(0x41);"
                      " const start = performance.timeOrigin + performance.now();"
                      " const answer = await window.tillbrioPrinter.invoke({action: 'print', device: %s, bytes});"
                      " const end = performance.timeOrigin + performance.now();"
                      " return {start, end, answer}; })()" % device)
            for number in range(prints + 1):  # the first one warms up
                printer.expect(65536)
                before = marks.stat().st_size if marks.exists() else 0
                answer = self.site.run(script, timeout=120)
                if answer["answer"] != {"ok": True}:
                    raise RuntimeError(f"the print failed: {answer}")
                arrived = printer.wait(60)
                if number == 0:
                    continue
                resolved.append(answer["end"] - answer["start"])
                last_byte.append(arrived - answer["start"])
                breakdowns.append(print_breakdown(marks, before, answer["start"], answer["end"]))
        finally:
            close_program(self.display.name, process)
            printer.close()
        return resolved, last_byte, breakdowns


# --- Marks ----------------------------------------------------------------------------

# The stages of a print, each from one mark to the next ("call" and "resolved"
# are the page's own clock).
PRINT_STAGES = [
    ("page object, JSON.stringify, message to the UI process", "call", "page-message"),
    ("message text read", "page-message", "page-message-read"),
    ("JSON parse", "page-message-read", "page-message-parsed"),
    ("handler and origin check", "page-message-parsed", "page-call-admitted"),
    ("request validated and copied", "page-call-admitted", "print-validated"),
    ("channel: codec and messenger to the host", "print-validated", "host-call"),
    ("worker start", "host-call", "worker-running"),
    ("device found (discovery)", "worker-running", "device-found"),
    ("port opened and set", "device-found", "port-ready"),
    ("writes", "port-ready", "port-written"),
    ("drain", "port-written", "port-drained"),
    ("worker end and UI wake-up", "port-drained", "host-reply"),
    ("reply through channel and app", "host-reply", "page-reply"),
    ("reply to the page, JSON.parse, promise", "page-reply", "resolved"),
]


def print_breakdown(marks, offset, start, end):
    """The stages of one print in ms, from the marks written after byte |offset|."""
    with open(marks) as file:
        file.seek(offset)
        times = {}
        for line in file.read().splitlines():
            _, system, name = line.split(" ", 2)
            times.setdefault(name, int(system) / 1000)
    times["call"], times["resolved"] = start, end
    return {stage: times[b] - times[a] for stage, a, b in PRINT_STAGES if a in times and b in times}


# --- Main -----------------------------------------------------------------------------

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def summary(name, values, unit):
    values = sorted(v for v in values if v is not None)
    if values:
        print(f"{name}: median {statistics.median(values):.1f} {unit} ({', '.join(f'{v:.0f}' for v in values)})",
              flush=True)


def run(build, work, runs, prints, log, parts=("starts", "print")):
    bench = Bench(build, work, log)
    starts, resolved, last_byte, breakdowns = {}, [], [], []
    try:
        if "starts" in parts and not bench.chromium:
            print("chromium --app: not measured (not installed: apt-get install chromium)", flush=True)
        programs = {"bare": bench.bare, "bare_nogl": bench.bare_nogl, "tillbrio": bench.tillbrio}
        if bench.chromium:
            programs["chromium"] = bench.chromium_app
        if "starts" in parts:
            starts = {name: [] for name in programs}
            for round_number in range(runs + 1):
                for name, start in programs.items():
                    result = start()
                    if round_number > 0:  # round 0 warms the profiles and the file cache
                        starts[name].append(result)
        if "print" in parts:
            resolved, last_byte, breakdowns = bench.print_path(prints)
    finally:
        bench.stop()

    figures = {}
    for name, results in starts.items():
        figures[name] = {
            "first_frame_ms": median(r.first_frame for r in results),
            "load_event_ms": median(r.load_event for r in results),
            "pss_mib": median(r.pss for r in results),
            "rss_mib": median(r.rss for r in results),
            "driver_rss_mib": median(r.driver_rss for r in results),
            "runs": {"first_frame_ms": [r.first_frame for r in results], "load_event_ms": [r.load_event for r in results],
                     "pss_mib": [r.pss for r in results], "rss_mib": [r.rss for r in results]},
            "processes": results[-1].processes if results else [],
        }
        summary(f"{name}: start to first frame", [r.first_frame for r in results], "ms")
        summary(f"{name}: start to the load event", [r.load_event for r in results], "ms")
        summary(f"{name}: PSS of all processes after load", [r.pss for r in results], "MiB")
        summary(f"{name}: RSS of the UI process after load", [r.rss for r in results], "MiB")
        summary(f"{name}: of which the graphics driver's files", [r.driver_rss for r in results], "MiB")
    mark_names = []
    for r in starts.get("tillbrio", []):
        mark_names += [m for m in r.marks if m not in mark_names]
    if "tillbrio" in figures:
        figures["tillbrio"]["marks_ms"] = {m: median(r.marks.get(m) for r in starts["tillbrio"]) for m in mark_names}
    if "print" not in parts:
        return figures
    figures["print"] = {
        "resolved_ms": median(resolved), "last_byte_ms": median(last_byte),
        "runs": {"resolved_ms": resolved, "last_byte_ms": last_byte},
        "stages_ms": {stage: median(b.get(stage) for b in breakdowns) for stage, _, _ in PRINT_STAGES},
    }
    summary("print: page call to the promise resolved", resolved, "ms")
    summary("print: page call to the last byte at the pty", last_byte, "ms")
    for stage, ms in figures["print"]["stages_ms"].items():
        if ms is not None:
            print(f"  {ms:8.2f} ms  {stage}", flush=True)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=pathlib.Path, help="the Linux build folder (build/linux)")
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--prints", type=int, default=20)
    parser.add_argument("--json", type=pathlib.Path, help="write the figures here")
    parser.add_argument("--parts", default="starts,print",
                        help="what to measure, comma-separated: starts (start-up and memory), print")
    args = parser.parse_args()
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    with open(work / "programs.log", "ab") as log:
        figures = run(args.build.resolve(), work, args.runs, args.prints, log, tuple(args.parts.split(",")))
    if args.json:
        args.json.write_text(json.dumps(figures, indent=1))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
