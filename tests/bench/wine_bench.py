#!/usr/bin/env python3
"""Whole-program figures of the Windows build under Wine, each beside its
baseline (a benchmark, not a test).

Start-up, in rounds: in each round two programs start in turn on the same X
display (one start of each before the rounds is not counted):
  - bare_d2d_window.exe, a Win32 window of Tillbrio's size, style and place that
    clears itself with Direct2D;
  - tillbrio.exe with the stand-in WebView2 runtime and its page host, a stored
    address in its profile (so it opens its web view at once, as a shop's till
    does every morning).
Each is timed from the moment before it is started to the drawing that leaves
its window painted all over (first_paint.FirstPaint.painted), on the X server's
clock. Wine's figures are not a PC's; the ratio between the two programs, taken
in the same run, says what Tillbrio's own code adds.

The print path: in one tillbrio.exe on the Till page, a 65 536-byte "print" to
COM7 of the wine-devices fixture (a socat pty pair whose far end reads like a
printer), timed in the page host's document from the call of
window.tillbrioPrinter.invoke to its promise resolved: page object -> stand-in
-> backend -> app -> host -> COM port and back. The page's clock is Date.now(),
whole milliseconds. The program's marks tell where a print spends its time.

Usage: wine_bench.py --windows build/windows --work <folder> [--runs 7] [--prints 20]
                     [--parts starts,print] [--json <file>]
Needs WINEPREFIX with a running persistent wineserver (scripts/bench starts one),
node, and an X display (its own Xvfb when DISPLAY is unset). The print part
restarts the Wine server (the fixture declares its ports) and needs what the
fixture needs (cupsd, socat).
"""

import argparse
import json
import os
import pathlib
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent / "windows-e2e"))
sys.path.insert(0, str(HERE))
from first_paint import FirstPaint  # noqa: E402
from harness import Display, Processes, close_window, end_process, visible_windows, wait_for  # noqa: E402
from windows_e2e_test import ADDRESS, TILL, PageHost  # noqa: E402

WINE_RUN = ROOT / "scripts" / "wine-run"
WINE_DEVICES = ROOT / "host" / "printer" / "win" / "tests" / "wine-devices"
SITE = ROOT / "tests" / "windows-e2e" / "site.js"
PORT = "COM7"
TICKET = 65536
# The stages of a print under Wine, each from one of the program's marks to the
# next ("call" and "resolved" are the page's own clock; the marks' system clock
# is the same wall clock).
PRINT_STAGES = [
    ("page object, stand-in, backend, JSON parse", "call", "page-message-parsed"),
    ("handler and origin check", "page-message-parsed", "page-call-admitted"),
    ("request validated and copied", "page-call-admitted", "print-validated"),
    ("channel to the host", "print-validated", "host-call"),
    ("worker start", "host-call", "worker-running"),
    ("device found (discovery)", "worker-running", "device-found"),
    ("port opened, written and drained", "device-found", "worker-done"),
    ("worker end and UI wake-up", "worker-done", "host-reply"),
    ("reply through the app, backend, stand-in to the page's promise", "host-reply", "resolved"),
]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def windows_path(value):
    out = subprocess.run([str(WINE_RUN), "cmd", "/c", f"echo {value}"], capture_output=True, text=True)
    path = out.stdout.strip().splitlines()[-1]
    out = subprocess.run([str(WINE_RUN), "winepath", "-u", path], capture_output=True, text=True)
    return pathlib.Path(out.stdout.strip().splitlines()[-1])


class WineBench:
    def __init__(self, build, work, log):
        self.build, self.work, self.log = build, work, log
        self.processes = Processes()
        self.display = Display(self.processes, work)
        self.env = {**os.environ, "DISPLAY": self.display.name}
        self.paint = FirstPaint(self.display.name)
        self.folder = self.lay_out()
        # The stored address: tillbrio.exe opens its web view at once.
        profile = self.profile = windows_path("%LOCALAPPDATA%") / "Tillbrio"
        shutil.rmtree(profile, ignore_errors=True)
        (profile / "administration").mkdir(parents=True)
        (profile / "administration" / "preferences.json").write_text(
            json.dumps({"tillbrio.administration.entry": ADDRESS}))

    def lay_out(self):
        """tillbrio.exe's folder with the stand-in in the place of Microsoft's loader."""
        bin_folder, folder = self.build / "bin", self.work / "Tillbrio"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "data").mkdir(parents=True)
        shutil.copy2(bin_folder / "tillbrio.exe", folder)
        for dll in bin_folder.glob("*.dll"):
            shutil.copy2(dll, folder)
        shutil.copy2(bin_folder / "data" / "app.so", folder / "data")
        shutil.copytree(bin_folder / "data" / "fonts", folder / "data" / "fonts")
        shutil.copy2(self.build / "webview2-standin" / "WebView2Loader.dll", folder / "WebView2Loader.dll")
        return folder

    def stop(self):
        self.paint.close()
        self.processes.stop_all()
        # The prefix is the tests' too: no stored address is left behind.
        shutil.rmtree(self.profile, ignore_errors=True)

    def close(self, process, title):
        for window in visible_windows(self.display.name, title):
            close_window(self.display.name, window)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            end_process(process, 10)

    def start(self, argv, cwd, title, env=None, marks=None):
        """ms from the start of |argv| to its window painted all over, and the
        program's time marks in ms since the start (when |marks| is its file)."""
        env = env or self.env
        if marks:
            marks.unlink(missing_ok=True)
            env = {**env, "TILLBRIO_TRACE_MARKS": "Z:" + str(marks).replace("/", "\\")}
        self.paint.forget()
        started, started_wall = time.monotonic(), time.time()
        process = subprocess.Popen([str(WINE_RUN), *argv], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=self.log, stderr=self.log)
        try:
            painted = self.paint.painted(started, 120)
            wait_for(lambda: visible_windows(self.display.name, title), 60, f"the window {title}")
        finally:
            self.close(process, title)
        # The marks' system clock (Wine's is the Linux wall clock) against the
        # wall-clock start: Wine's steady clock need not be CLOCK_MONOTONIC.
        at = {}
        if marks and marks.exists():
            for line in marks.read_text().splitlines():
                _, system, name = line.split(" ", 2)
                at.setdefault(name, int(system) / 1000 - started_wall * 1000)
        return (painted - started) * 1000, at

    def bare(self):
        return self.start([str(self.build / "bin" / "bare_d2d_window.exe")], self.build / "bin", "^Direct2D$")[0]

    def tillbrio(self):
        port = free_port()
        host = PageHost(port, open(self.work / "page-host.log", "a"))
        try:
            painted, self.marks = self.start(["./tillbrio.exe"], self.folder, "^Tillbrio$",
                                             {**self.env, "TILLBRIO_WEBVIEW2_STANDIN_PORT": str(port)},
                                             self.work / "marks.txt")
            return painted
        finally:
            host.stop()

    def print_path(self, prints):
        """ms from the page's call to its promise resolved, for |prints| tickets,
        and the stages of each (ms)."""
        devices = self.work / "wine-devices"
        # On this display: the fixture restarts the Wine server, and the desktop
        # that its first programs open is the one tillbrio.exe joins.
        subprocess.run([str(WINE_DEVICES), "start", str(devices)], check=True, env=self.env, stdout=self.log,
                       stderr=self.log)
        port = free_port()
        host = PageHost(port, open(self.work / "page-host.log", "a"))
        marks = self.work / "print-marks.txt"
        marks.unlink(missing_ok=True)
        env = {**self.env, "TILLBRIO_WEBVIEW2_STANDIN_PORT": str(port),
               "CUPS_SERVER": str(devices / "cups" / "cups.sock"),
               "TILLBRIO_TRACE_MARKS": "Z:" + str(marks).replace("/", "\\")}
        process = subprocess.Popen([str(WINE_RUN), "./tillbrio.exe"], cwd=self.folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        times, breakdowns = [], []
        try:
            host.connected()
            host.wait_recorded(event="document", url=ADDRESS, timeout=120)
            host.do("click", url=TILL)
            host.wait_recorded(event="document", url=TILL, timeout=60)
            received = devices / "escpos-printer.out"
            script = ("(async () => { const bytes = new Array(%d).fill(0x41); const start = Date.now();"
                      " const answer = await window.tillbrioPrinter.invoke({action: 'print', device: 'serial:%s', bytes});"
                      " return {start, end: Date.now(), answer}; })()" % (TICKET, PORT))
            for number in range(prints + 1):  # the first one warms up
                before = received.stat().st_size
                offset = marks.stat().st_size if marks.exists() else 0
                result = host.page(script, timeout=120)
                if result["answer"] != {"ok": True}:
                    raise RuntimeError(f"the print failed: {result}")
                wait_for(lambda: received.stat().st_size - before >= TICKET, 30, "the ticket at the port's far end")
                if number > 0:
                    times.append(result["end"] - result["start"])
                    breakdowns.append(print_breakdown(marks, offset, result["start"], result["end"]))
        finally:
            self.close(process, "^Tillbrio$")
            host.stop()
            subprocess.run([str(WINE_DEVICES), "stop", str(devices)], env=self.env, stdout=self.log, stderr=self.log)
        return times, breakdowns


def print_breakdown(marks, offset, start, end):
    """The stages of one print in ms, from the marks written after byte |offset|."""
    times = {}
    if marks.exists():
        with open(marks) as file:
            file.seek(offset)
            for line in file.read().splitlines():
                _, system, name = line.split(" ", 2)
                times.setdefault(name, int(system) / 1000)
    times["call"], times["resolved"] = start, end
    return {stage: times[b] - times[a] for stage, a, b in PRINT_STAGES if a in times and b in times}


def summary(name, values, unit):
    if values:
        print(f"{name}: median {statistics.median(values):.1f} {unit} ({', '.join(f'{v:.0f}' for v in sorted(values))})",
              flush=True)


def run(build, work, runs, prints, log, parts=("starts", "print")):
    bench = WineBench(build, work, log)
    figures = {}
    try:
        if "starts" in parts:
            starts = {"bare": [], "tillbrio": []}
            programs = {"bare": bench.bare, "tillbrio": bench.tillbrio}
            marks = []
            for round_number in range(runs + 1):
                for name, start in programs.items():
                    ms = start()
                    if round_number > 0:  # round 0 warms Wine's and the system's file caches
                        starts[name].append(ms)
                        if name == "tillbrio":
                            marks.append(bench.marks)
            for name, values in starts.items():
                figures[name] = {"first_frame_ms": statistics.median(values), "runs": values}
                summary(f"under Wine, {name}: start to its window painted", values, "ms")
            names = []
            for at in marks:
                names += [m for m in at if m not in names]
            figures["tillbrio"]["marks_ms"] = {m: statistics.median(at[m] for at in marks if m in at) for m in names}
            for name, at in figures["tillbrio"]["marks_ms"].items():
                print(f"  {at:8.1f} ms  {name}", flush=True)
        if "print" in parts:
            times, breakdowns = bench.print_path(prints)
            stages = {}
            for stage, _, _ in PRINT_STAGES:
                values = [b[stage] for b in breakdowns if stage in b]
                if values:
                    stages[stage] = statistics.median(values)
            figures["print"] = {"resolved_ms": statistics.median(times), "runs": times, "stages_ms": stages}
            summary("under Wine, print to COM7: page call to the promise resolved", times, "ms")
            for stage, ms in stages.items():
                print(f"  {ms:8.1f} ms  {stage}", flush=True)
    finally:
        bench.stop()
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows", required=True, type=pathlib.Path, help="the Windows build folder (build/windows)")
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--prints", type=int, default=20)
    parser.add_argument("--json", type=pathlib.Path, help="write the figures here")
    parser.add_argument("--parts", default="starts,print",
                        help="what to measure, comma-separated: starts (start-up), print")
    args = parser.parse_args()
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    with open(work / "wine.log", "ab") as log:
        figures = run(args.windows.resolve(), work, args.runs, args.prints, log, tuple(args.parts.split(",")))
    if args.json:
        args.json.write_text(json.dumps(figures, indent=1))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
