#!/usr/bin/env python3
"""Runs every benchmark of the project and prints one table: each figure, its
baseline and the ratio, with the machine's load average beside it.

  - the whole-program figures of the Linux build (program_bench.py): start-up to
    the first frame beside a bare GTK 4 window, start-up to the site's load event
    and memory beside chromium --app, the print path beside its 5 ms target;
  - every Google Benchmark program of the benchmark build (*_bench), with the
    ESC/POS status and confirmed print on a pty against their targets;
  - the Windows device discovery, timed under Wine;
  - the Windows program under Wine (wine_bench.py): start-up to its window
    painted beside a bare Win32 window that clears itself with Direct2D, and the
    stand-in road of a 65 536-byte print to a COM port.
Figures without a baseline of their own are compared with the previous run,
kept in <work>/results.json.

scripts/bench builds what this needs and runs it.
"""

import argparse
import datetime
import json
import os
import pathlib
import platform
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
import program_bench  # noqa: E402
import wine_bench  # noqa: E402

# The targets, as ratios to the baseline.
FIRST_FRAME_TARGET = 1.25
WINE_START_TARGET = 1.25
LOAD_EVENT_TARGET = 0.85
PSS_TARGET = 0.80
UI_RSS_LIMIT_MIB = 120
PRINT_TARGET_MS = 5
# Targets of single Google Benchmark figures, by the start of their name: a
# status from a printer on a pty that answers, one from a silent printer (its
# bound: the first question's wait), a confirmed 64 KiB print from its last byte.
MICRO_TARGETS = {
    "serial_status_bench: BM_StatusOfAPrinterThatAnswers": ("target", 300),
    "serial_status_bench: BM_StatusOfASilentPrinter": ("bound of one question + 5%", 525),
    "serial_status_bench: BM_ConfirmedPrintFromItsLastByteToTheAnswer": ("target", 50),
}


def google_benchmarks(folder):
    """{name: (median CPU time, unit)} of every *_bench program in |folder|."""
    figures = {}
    for program in sorted(folder.glob("*_bench")):
        out = subprocess.run([str(program), "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True)
        for entry in json.loads(out.stdout)["benchmarks"]:
            if entry.get("aggregate_name") == "median":
                # A benchmark that waits for a device is timed on the wall clock.
                wall = entry["run_name"].endswith(("/real_time", "/manual_time"))
                figures[f"{program.name}: {entry['run_name']}"] = (entry["real_time" if wall else "cpu_time"],
                                                                   entry["time_unit"])
    return figures


def wine_discovery(windows_build):
    """{name: (µs, "us")} of the Windows discovery under Wine."""
    program = windows_build / "bin" / "discovery_bench.exe"
    out = subprocess.run([str(ROOT / "scripts" / "wine-run"), str(program)], capture_output=True, text=True,
                         check=True).stdout
    found = re.search(r"median ([\d.]+) us", out)
    if not found:
        raise RuntimeError(f"discovery_bench said: {out}")
    return {"discovery under Wine, 500 printers + 50 ports: median": (float(found.group(1)), "us")}


def machine():
    cpu = re.search(r"^model name\s*:\s*(.*)$", pathlib.Path("/proc/cpuinfo").read_text(), re.M)
    memory = re.search(r"^MemTotal:\s+(\d+)", pathlib.Path("/proc/meminfo").read_text(), re.M)

    def version(package):
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
        return out.stdout.strip() or "-"
    debian = pathlib.Path("/etc/debian_version").read_text().strip() if pathlib.Path("/etc/debian_version").exists() else "?"
    return (f"{cpu.group(1).strip() if cpu else platform.processor()}, {os.cpu_count()} cores, "
            f"{int(memory.group(1)) / 1024 / 1024:.0f} GiB; Debian {debian}, Linux {platform.release()}; "
            f"GTK {version('libgtk-4-1')}, WebKitGTK {version('libwebkitgtk-6.0-4')}, chromium {version('chromium')}")


def fmt(value, unit):
    if value is None:
        return "-"
    return f"{value:.1f} {unit}" if value < 100 else f"{value:.0f} {unit}"


def rows(current, previous):
    """(figure, value, baseline label, baseline value, unit, target ratio or None, part)."""
    programs = current.get("programs")
    table = []

    def tagged(part, start):
        for index in range(start, len(table)):
            table[index] = table[index] + (part,)
    if programs:
        t, bare, chromium, printing = programs["tillbrio"], programs["bare"], programs.get("chromium"), programs["print"]
        table.append(("start → first frame", t["first_frame_ms"], "bare GTK 4 window", bare["first_frame_ms"], "ms",
                      FIRST_FRAME_TARGET))
        if chromium:
            table.append(("start → the site's load event", t["load_event_ms"], "chromium --app, warm profile",
                          chromium["load_event_ms"], "ms", LOAD_EVENT_TARGET))
            table.append(("PSS of all processes after load", t["pss_mib"], "chromium --app, all processes",
                          chromium["pss_mib"], "MiB", PSS_TARGET))
        table.append(("UI process RSS after load", t["rss_mib"], "limit", UI_RSS_LIMIT_MIB, "MiB", 1.0))
        if t.get("driver_rss_mib") is not None:
            # What WebKit's EGL set-up maps in the UI process (Mesa's driver and
            # LLVM): the rest is what a UI process without them would hold.
            table.append(("(UI process RSS without the graphics driver's files)", t["rss_mib"] - t["driver_rss_mib"],
                          "limit", UI_RSS_LIMIT_MIB, "MiB", None))
        if programs.get("bare_nogl"):
            table.append(("(start → first frame)", t["first_frame_ms"], "bare window, GDK_DEBUG=gl-disable",
                          programs["bare_nogl"]["first_frame_ms"], "ms", None))
        if chromium:
            table.append(("(chromium --app: start → first frame)", chromium["first_frame_ms"], "previous run",
                          previous.get("chromium first frame"), "ms", None))
            table.append(("(chromium --app: browser process RSS after load)", chromium["rss_mib"], "previous run",
                          previous.get("chromium rss"), "MiB", None))
        table.append(("65 536-byte print: page call → promise resolved (pty)", printing["resolved_ms"],
                      "target", PRINT_TARGET_MS, "ms", 1.0))
        table.append(("65 536-byte print: page call → last byte at the pty", printing["last_byte_ms"], "previous run",
                      previous.get("print last byte"), "ms", None))
    tagged("programs", 0)
    wine, first = current.get("wine"), len(table)
    if wine:
        # Wine's figures, not a PC's: what counts is the ratio in the same run.
        if wine.get("tillbrio"):
            table.append(("under Wine: start → window painted (stand-in runtime)", wine["tillbrio"]["first_frame_ms"],
                          "bare Win32 window, Direct2D clear", wine["bare"]["first_frame_ms"], "ms", WINE_START_TARGET))
        if wine.get("print"):
            table.append(("under Wine: 65 536-byte print to COM7, page call → promise resolved",
                          wine["print"]["resolved_ms"], "previous run", previous.get("wine print"), "ms", None))
    tagged("wine", first)
    first = len(table)
    for name, (value, unit) in current.get("micro", {}).items():
        target = next((t for prefix, t in MICRO_TARGETS.items() if name.startswith(prefix)), None)
        if target and unit == "ms":
            table.append((name, value, target[0], target[1], unit, 1.0))
        else:
            table.append((name, value, "previous run", (previous.get("micro", {}).get(name) or [None])[0], unit, None))
    tagged("micro", first)
    return table


def flat_previous(results):
    """The previous run's figures that later runs compare with."""
    flat = {"micro": results.get("micro", {})}
    if results.get("wine", {}).get("print"):
        flat["wine print"] = results["wine"]["print"]["resolved_ms"]
    programs = results.get("programs")
    if programs:
        flat["print last byte"] = programs["print"]["last_byte_ms"]
        if programs.get("chromium"):
            flat["chromium first frame"] = programs["chromium"]["first_frame_ms"]
            flat["chromium rss"] = programs["chromium"]["rss_mib"]
    return flat


def print_table(results, previous):
    print()
    print(f"Machine: {results['machine']}")
    print(f"Load average (1, 5, 15 min): {' '.join(f'{x:.2f}' for x in results['load_before'])} before, "
          f"{' '.join(f'{x:.2f}' for x in results['load_after'])} after; run of {results['date']}, "
          f"{results.get('runs', '-')} starts of each program, {results.get('prints', '-')} prints")
    for part, load in results.get("load_by_part", {}).items():
        print(f"  load average (1, 5, 15 min) as the {part} part began: {' '.join(f'{x:.2f}' for x in load)}")
    table = rows(results, flat_previous(previous))
    # Each figure with the 1-minute load average as its part began: a ratio
    # taken at a load of 5 does not compare with one taken at 1.
    header = ("figure", "Tillbrio", "baseline", "", "ratio", "load", "target")
    lines = []
    loads = results.get("load_by_part", {})
    for figure, value, label, base, unit, target, part in table:
        ratio = value / base if value is not None and base else None
        verdict = ""
        if target is not None and ratio is not None:
            verdict = f"≤ {target:.2f} {'holds' if ratio <= target else 'MISSED'}"
        load = f"{loads[part][0]:.2f}" if part in loads else "-"
        lines.append((figure, fmt(value, unit), label, fmt(base, unit), f"{ratio:.2f}" if ratio else "-", load, verdict))
    widths = [max(len(str(row[i])) for row in [header] + lines) for i in range(len(header))]
    for row in [header] + lines:
        print(" | ".join(str(cell).ljust(widths[i]) for i, cell in enumerate(row)).rstrip())

    programs = results.get("programs")
    if programs:
        print()
        print("Where Tillbrio's start-up spends its time (median ms since the start, marks of the program):")
        for name, at in programs["tillbrio"]["marks_ms"].items():
            if at is not None:
                print(f"  {at:8.1f}  {name}")
        print("Where a 65 536-byte print spends its time (median ms):")
        for stage, ms in programs["print"]["stages_ms"].items():
            if ms is not None:
                print(f"  {ms:8.2f}  {stage}")
        print("Memory after load by process (MiB of PSS, last run):")
        for name in ("tillbrio", "chromium"):
            if programs.get(name):
                parts = {}
                for process, pss in programs[name]["processes"]:
                    parts[process] = parts.get(process, 0) + pss
                print(f"  {name}: " + ", ".join(f"{p} {v:.0f}" for p, v in sorted(parts.items(), key=lambda x: -x[1])))


def print_wine_marks(results):
    wine = results.get("wine") or {}
    marks = (wine.get("tillbrio") or {}).get("marks_ms")
    if marks:
        print("Where tillbrio.exe's start-up under Wine spends its time (median ms since the start, marks of the program):")
        for name, at in marks.items():
            print(f"  {at:8.1f}  {name}")
    stages = (wine.get("print") or {}).get("stages_ms")
    if stages:
        print("Where a 65 536-byte print to COM7 under Wine spends its time (median ms, whole ms at the page):")
        for stage, ms in stages.items():
            print(f"  {ms:8.1f}  {stage}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", type=pathlib.Path, default=ROOT / "build" / "linux")
    parser.add_argument("--bench", type=pathlib.Path, default=ROOT / "build" / "linux-bench")
    parser.add_argument("--windows", type=pathlib.Path, default=ROOT / "build" / "windows")
    parser.add_argument("--work", type=pathlib.Path, default=ROOT / "build" / "bench")
    parser.add_argument("--runs", type=int, default=7, help="starts of each program (after one to warm up)")
    parser.add_argument("--prints", type=int, default=20)
    parser.add_argument("--only", choices=["programs", "micro", "wine"], help="run one part and print the table")
    args = parser.parse_args()
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    stored = work / "results.json"
    previous = json.loads(stored.read_text()) if stored.exists() else {}

    results = {"date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "machine": machine(),
               "load_before": os.getloadavg(), "runs": args.runs, "prints": args.prints}
    if args.only:
        # One part measured again: the other keeps the figures of the last run.
        results.update({part: previous[part] for part in ("micro", "programs", "wine") if part in previous})
    # Each part's load average, those kept from the last run with theirs.
    results["load_by_part"] = {part: load for part, load in previous.get("load_by_part", {}).items()
                               if args.only and part != args.only and part in results}
    if args.only in (None, "micro"):
        results["load_by_part"]["micro"] = os.getloadavg()
        results["micro"] = google_benchmarks(args.bench.resolve() / "bin")
        results["micro"].update(wine_discovery(args.windows.resolve()))
    if args.only in (None, "programs"):
        results["load_by_part"]["programs"] = os.getloadavg()
        (work / "programs").mkdir(exist_ok=True)
        with open(work / "programs.log", "ab") as log:
            results["programs"] = program_bench.run(args.linux.resolve(), work / "programs", args.runs, args.prints, log)
    if args.only in (None, "wine"):
        results["load_by_part"]["wine"] = os.getloadavg()
        (work / "wine").mkdir(exist_ok=True)
        with open(work / "wine.log", "ab") as log:
            results["wine"] = wine_bench.run(args.windows.resolve(), work / "wine", args.runs, args.prints, log)
    results["load_after"] = os.getloadavg()

    print_table(results, previous)
    print_wine_marks(results)
    if previous:
        (work / "results.previous.json").write_text(json.dumps(previous, indent=1))
    stored.write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
