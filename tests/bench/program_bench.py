#!/usr/bin/env python3
"""Start-up and bridge figures of the Linux program (a benchmark, not a test).

Five runs each, with a profile whose address is already stored:
  - process start to the first frame (the window is shown by the first frame's
    callback; seen by polling X every 50 ms),
  - process start to the site's load event (the sign-in page's "load", posted
    back to the site),
  - resident memory of the UI process once the page has loaded;
and the same for `chromium --app=URL` on the same page when chromium is installed.
Then the bridge round trip of a 65 536-byte "print" on the virtual serial
printer: from the page's call to the last byte at the pty, and to the page's
promise resolving.

Usage: startup_bench.py --program build/linux/bin/tillbrio --work <folder> [--runs 5]
Needs root (private cupsd, /dev link) and an X display (its own Xvfb otherwise).
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_site import Site  # noqa: E402
from harness import Display, Printers, Processes, Tillbrio, profile_environment, visible_windows, wait_for  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def summary(name, values, unit):
    values = sorted(values)
    print(f"{name}: median {statistics.median(values):.0f} {unit}, min {values[0]:.0f}, max {values[-1]:.0f}"
          f" ({', '.join(f'{v:.0f}' for v in values)})", flush=True)


def tillbrio_runs(program, env, site, runs, log):
    frame, load, rss = [], [], []
    for _ in range(runs):
        mark = site.event_count()
        app = Tillbrio(program, env, log)
        try:
            app.wait_shown(120)
            _, event = site.wait_load("/boutiques/demo/connexion", after=mark, timeout=120)
            frame.append((app.shown_at - app.started) * 1000)
            load.append((event["received"] - app.started) * 1000)
            rss.append(app.rss_kib() / 1024)
            app.close()
        finally:
            app.kill()
    return frame, load, rss


def chromium_runs(site, env, work, runs):
    chromium = shutil.which("chromium")
    if not chromium:
        return None
    frame, load, rss = [], [], []
    for run in range(runs):
        profile = work / f"chromium-{run}"
        shutil.rmtree(profile, ignore_errors=True)
        mark = site.event_count()
        started = time.monotonic()
        process = subprocess.Popen([chromium, f"--app={site.address}", f"--user-data-dir={profile}", "--no-sandbox",
                                    "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                                    "--window-size=1440,900"],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: visible_windows(env["DISPLAY"], "Connexion|127.0.0.1"), 120, "the chromium window")
            shown = time.monotonic()
            _, event = site.wait_load("/boutiques/demo/connexion", after=mark, timeout=120)
            frame.append((shown - started) * 1000)
            load.append((event["received"] - started) * 1000)
            rss.append(rss_kib(process.pid) / 1024)
        finally:
            process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    return frame, load, rss


def bridge_round_trip(program, env, site, printers, log, runs):
    mark = site.event_count()
    app = Tillbrio(program, env, log)
    trips = []
    try:
        app.wait_shown(120)
        site.wait_load("/boutiques/demo/connexion", after=mark, timeout=120)
        mark = site.event_count()
        site.send("document.getElementById('sign-in').click()")
        site.wait_load("/boutiques/demo/caisse", after=mark)
        device = json.dumps(f"serial:{printers.serial_link}")
        for _ in range(runs):
            printers.serial_out.write_bytes(b"")
            answer = site.run("(async () => { const bytes = new Array(65536).fill(0x41); const start = Date.now();"
                              " const answer = await window.tillbrioPrinter.invoke({action: 'print', device: %s, bytes});"
                              " return {start, end: Date.now(), answer}; })()" % device, timeout=120)
            assert answer["answer"] == {"ok": True}, answer
            wait_for(lambda: printers.serial_out.stat().st_size >= 65536, 60, "65 536 bytes at the pty")
            arrived = time.time() * 1000
            trips.append((arrived - answer["start"], answer["end"] - answer["start"]))
        app.close()
    finally:
        app.kill()
    return trips


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-chromium", action="store_true", help="leave out the chromium --app comparison")
    args = parser.parse_args()
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    processes = Processes()
    display = Display(processes, work)
    printers = Printers(processes, work)
    site = Site()
    log = open(work / "tillbrio.log", "ab")
    try:
        shutil.rmtree(work / "home", ignore_errors=True)
        env = profile_environment(work, display.name, printers.cups_server)
        preferences = pathlib.Path(env["XDG_CONFIG_HOME"]) / "tillbrio"
        preferences.mkdir(parents=True, exist_ok=True)
        (preferences / "preferences.json").write_text(json.dumps({"tillbrio.administration.entry": site.address}))

        frame, load, rss = tillbrio_runs(args.program.resolve(), env, site, args.runs, log)
        summary("tillbrio: start to first frame", frame, "ms")
        summary("tillbrio: start to the site's load event", load, "ms")
        summary("tillbrio: UI process RSS after load", rss, "MiB")

        trips = bridge_round_trip(args.program.resolve(), env, site, printers, log, args.runs)
        summary("bridge: 65 536-byte print, page call to last byte at the pty", [t[0] for t in trips], "ms")
        summary("bridge: 65 536-byte print, page call to the promise resolved", [t[1] for t in trips], "ms")
        chromium = None if args.no_chromium else chromium_runs(site, env, work, args.runs)
        if chromium is None:
            print("chromium --app: not measured (left out, or not installed: apt-get install chromium)")
        else:
            frame, load, rss = chromium
            summary("chromium --app: start to first window", frame, "ms")
            summary("chromium --app: start to the site's load event", load, "ms")
            summary("chromium --app: browser process RSS after load", rss, "MiB")

    finally:
        site.stop()
        processes.stop_all()
        printers.stop()


if __name__ == "__main__":
    main()
