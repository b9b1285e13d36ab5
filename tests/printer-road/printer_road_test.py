#!/usr/bin/env python3
"""The printer road of the Windows program, end to end under Wine.

    printer_road_test.py --bin <build bin> --app <road_app.so> --devices <dir> --work <dir>

Copies tillbrio.exe and its DLLs into a work folder with road_app.so as
data\\app.so, and runs it under Wine (on the caller's X display) against the
devices that the wine-devices fixture started in <dir>: Wine's spooler in front
of a private cupsd, and COM ports in front of socat pty pairs. The application
calls "list", "print" and "settings" on the channel "tillbrio/printer" as the
real one does, through the host window, the bridge's worker thread and the
result message, and reports what it got; this script checks the replies, and
that the ticket's bytes arrived unchanged at the cupsd queue's output and at the
far end of the COM port. A second run prints to a port that takes no more data:
with the window open the print ends in the port's write time-out; when the
window is closed while such a print runs, the program must exit with 0 and the
application must never get that print's reply.

Every process started here ends before the script returns: the program exits by
itself or is killed by its process id when it overstays its time.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = ROOT / "scripts" / "wine-run"

NOT_INSTALLED = "Cette imprimante n\u2019est plus installee sur cet appareil."
SETTINGS_FAILED = "Ouvrez les parametres Bluetooth de Windows."
BUSY = "Une operation imprimante est deja en cours."
SERIAL_INTERRUPTED = "Envoi interrompu. Verifiez le ticket avant de reessayer pour eviter une reimpression."


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print(f"FAILED: {what}", flush=True)
        return condition


def wait_for(condition, timeout):
    """Polls |condition| until it returns a true value, which it returns, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def ticket_bytes(size):
    """A receipt as a printer gets it: ESC/POS commands, then every byte value in
    an order where a dropped, repeated or translated byte (CR LF, ^Z, NUL) shows."""
    head = b"\x1b@\x1bt\x10Caisse \xc9picerie\r\n\x1a\x00"
    body = bytes(((i % 251) ^ (i // 251)) & 0xFF for i in range(size - len(head)))
    return head + body


def run_program(work, arguments, timeout=90):
    """Runs tillbrio.exe in |work|; returns its exit code, or None if it had to be killed."""
    process = subprocess.Popen([str(WINE_RUN), "./tillbrio.exe", *arguments], cwd=work,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def read_report(work):
    """The report's lines as (key, value) pairs, in the order written."""
    path = work / "report.txt"
    if not path.exists():
        return []
    pairs = []
    for line in path.read_text(encoding="utf-8").splitlines():
        key, _, value = line.partition("=")
        pairs.append((key, value))
    return pairs


def lookup(report, key):
    values = [value for k, value in report if k == key]
    return values[0] if values else None


def queue_jobs(devices, queue):
    folder = devices / "cups" / "out" / queue
    return {path for path in folder.glob("job-*") if path.suffix != ".title"} if folder.is_dir() else set()


def road(work, devices, checks):
    """List, print to a queue and to a port, settings, and two refused devices."""
    ticket = ticket_bytes(5000)  # more than four pieces of 1 024 bytes on the port
    (work / "ticket.bin").write_bytes(ticket)
    queue, port = "Ticket_80mm", "COM7"
    jobs_before = queue_jobs(devices, queue)
    # COM7's printer answers status questions; what reaches it is copied here.
    port_output = devices / "escpos-printer.out"
    port_before = port_output.stat().st_size

    steps = ["list", f"print printer:{queue}", f"print serial:{port}", "settings",
             "print printer:Inconnue", "print serial:COM99", "close"]
    code = run_program(work, ["report.txt", "ticket.bin", *steps])
    report = read_report(work)
    print("report:", *(f"  {k}={v}" for k, v in report), sep="\n", flush=True)
    checks.expect(code == 0, f"road: exit code {code}, expected 0")
    checks.expect(lookup(report, "visible") == "yes", "road: the host window was never shown")

    checks.expect(lookup(report, "list") == "ok", "road: list did not succeed")
    devices_listed = [value for key, value in report if key == "device"]
    for record in (f"id:printer:{queue} | name:{queue} (imprimante Windows) | transport:windows",
                   f"id:serial:{port} | name:{port} (port Bluetooth / serie) | transport:windows"):
        checks.expect(record in devices_listed, f"road: list lacks '{record}'")

    checks.expect(lookup(report, f"print printer:{queue}") == "ok null", "road: print to the queue did not succeed")
    checks.expect(lookup(report, f"print serial:{port}") == "ok null", "road: print to the port did not succeed")
    # Wine has no handler for the settings address: the shell refuses it, and
    # the host says so; no page and no dialog appears.
    checks.expect(lookup(report, "settings") == f"error settings {SETTINGS_FAILED}",
                  f"road: settings answered {lookup(report, 'settings')!r}")
    checks.expect(lookup(report, "settings windows") == "0", "road: settings opened a window")
    for device in ("printer:Inconnue", "serial:COM99"):
        checks.expect(lookup(report, f"print {device}") == f"error printer {NOT_INSTALLED}",
                      f"road: print to {device} answered {lookup(report, f'print {device}')!r}")
    checks.expect(report[-1:] == [("shutdown", "yes")], "road: the application was not shut down last")

    new_jobs = wait_for(lambda: queue_jobs(devices, queue) - jobs_before, 30)
    if checks.expect(new_jobs is not None and len(new_jobs) == 1, f"road: {len(new_jobs or ())} new jobs in {queue}"):
        checks.expect(next(iter(new_jobs)).read_bytes() == ticket, "road: the queue's job differs from the ticket")

    def port_received():
        data = port_output.read_bytes()[port_before:]
        return data if len(data) >= len(ticket) else None

    received = wait_for(port_received, 30) or port_output.read_bytes()[port_before:]
    checks.expect(received == ticket, f"road: {len(received)} bytes at the port's far end differ from the ticket")


def set_escpos_printer(devices, answers):
    """What COM7's printer answers from now on, e.g. "1A 32 12 72" for paper out."""
    part = devices / "escpos-printer.status.part"
    part.write_text(answers + "\n")
    os.replace(part, devices / "escpos-printer.status")


def confirmed_ticket(work, devices, checks):
    """Paper out: the printer's state says so before the ticket, and the confirmed
    ticket answers "queued" with the reason and waits in the printer; paper
    loaded: it comes out once, and the state reads ready."""
    ticket = ticket_bytes(3000)
    (work / "ticket.bin").write_bytes(ticket)
    paper = devices / "escpos-printer.paper"
    paper_before = paper.stat().st_size
    set_escpos_printer(devices, "1A 32 12 72")
    process = subprocess.Popen([str(WINE_RUN), "./tillbrio.exe", "report.txt", "ticket.bin", "status serial:COM7",
                                "confirm serial:COM7", "pause 4000", "status serial:COM7", "close"],
                               cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        answered = wait_for(lambda: lookup(read_report(work), "confirm serial:COM7 outcome"), 60)
        checks.expect(answered == "queued", f"confirmed: the ticket without paper answered {answered!r}")
        # The printer keeps the ticket while it has no paper.
        time.sleep(0.5)
        checks.expect(paper.stat().st_size == paper_before, "confirmed: something came out without paper")
        set_escpos_printer(devices, "12 12 12 12")
        code = process.wait(90)
    except subprocess.TimeoutExpired:
        code = None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        set_escpos_printer(devices, "12 12 12 12")
    report = read_report(work)
    print("report:", *(f"  {k}={v}" for k, v in report), sep="\n", flush=True)
    checks.expect(code == 0, f"confirmed: exit code {code}, expected 0")
    statuses = [value for key, value in report if key == "status serial:COM7 text"]
    checks.expect(statuses[:1] == ["Papier epuise."], f"confirmed: the state before the ticket read {statuses[:1]!r}")
    checks.expect("Papier epuise." in (lookup(report, "confirm serial:COM7 text") or ""),
                  f"confirmed: the queued ticket's text lacks the reason: {lookup(report, 'confirm serial:COM7 text')!r}")
    checks.expect(statuses[1:] == ["Imprimante prete."], f"confirmed: the state after the paper read {statuses[1:]!r}")
    printed = wait_for(lambda: len(paper.read_bytes()) - paper_before >= len(ticket), 30)
    # Long enough for a second copy to show, were one on its way.
    time.sleep(1)
    checks.expect(printed and paper.read_bytes()[paper_before:] == ticket,
                  f"confirmed: {len(paper.read_bytes()) - paper_before} bytes on paper, expected the ticket once")


def stalled_port(work, checks):
    """Prints to a port that takes no more data: once to the end, and once more
    while the window is closed."""
    # More than the pty pair buffers (about 40 KB): the worker ends up waiting in
    # a write whose time-out is 5 s. The first print shows where that ends when
    # the window stays; the second is still waiting when the window closes.
    (work / "ticket.bin").write_bytes(ticket_bytes(65536))
    steps = ["print serial:COM9", "send serial:COM9", "pause 1500", "settings", "close"]
    code = run_program(work, ["report.txt", "ticket.bin", *steps])
    report = read_report(work)
    print("report:", *(f"  {k}={v}" for k, v in report), sep="\n", flush=True)
    checks.expect(lookup(report, "print serial:COM9") == f"error printer {SERIAL_INTERRUPTED}",
                  f"stalled: the print answered {lookup(report, 'print serial:COM9')!r}")
    checks.expect(code == 0, f"close: exit code {code}, expected 0" if code is not None else "close: the program hung")
    # The print was still running when the window was asked to close.
    checks.expect(lookup(report, "settings") == f"error busy {BUSY}",
                  f"close: settings during the print answered {lookup(report, 'settings')!r}")
    checks.expect(lookup(report, "close") == "posted", "close: the window was never asked to close")
    checks.expect(lookup(report, "send serial:COM9") is None,
                  f"close: the print's reply reached the application: {lookup(report, 'send serial:COM9')!r}")
    checks.expect(report[-1:] == [("shutdown", "yes")], "close: the application was not shut down last")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--app", type=pathlib.Path, required=True)
    parser.add_argument("--devices", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    options = parser.parse_args()

    if not (options.devices / "escpos-printer.out").exists():
        print(f"no devices in {options.devices}: run through CTest, whose fixture starts them")
        return 1
    if not os.environ.get("DISPLAY"):
        print("no X display: Wine cannot create the window")
        return 1

    work = options.work
    shutil.rmtree(work, ignore_errors=True)
    (work / "data").mkdir(parents=True)
    shutil.copy2(options.bin / "tillbrio.exe", work)
    for dll in options.bin.glob("*.dll"):
        shutil.copy2(dll, work)
    shutil.copytree(options.bin / "data" / "fonts", work / "data" / "fonts")
    shutil.copy2(options.app, work / "data" / "app.so")

    checks = Checks()
    road(work, options.devices, checks)
    confirmed_ticket(work, options.devices, checks)
    stalled_port(work, checks)
    if checks.failures:
        print(f"{len(checks.failures)} checks failed")
        return 1
    print("all printer road checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
