"""What the end-to-end tests and the benchmarks of the Linux program share:
a private profile, the printers (a private cupsd queue and a virtual serial
printer), an X display, and Tillbrio itself, started and closed as a user would.

Every process started here is stopped here, by its own process id.
"""

import ctypes
import os
import pathlib
import shutil
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
PRIVATE_CUPSD = ROOT / "tests" / "services" / "private-cupsd"
SERIAL_FAR_END = ROOT / "tests" / "services" / "serial-far-end"


def wait_for(condition, timeout, what):
    """Polls |condition| until it returns a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what}: not within {timeout} s")
        time.sleep(0.05)


def end_process(process, grace):
    """Asks |process| to end (SIGTERM) and kills it after |grace| seconds."""
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Processes:
    """Processes started for a test, stopped in the reverse order."""

    def __init__(self):
        self._started = []

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self._started.append(process)
        return process

    def stop_all(self):
        while self._started:
            process = self._started.pop()
            if process.poll() is None:
                end_process(process, 5)


class Display:
    """The caller's X display, or an Xvfb of our own when there is none."""

    def __init__(self, processes, work):
        self.name = os.environ.get("DISPLAY")
        if self.name:
            return
        for number in range(141, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.name = f":{number}"
        processes.start(["Xvfb", self.name, "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"],
                        stdout=subprocess.DEVNULL, stderr=open(work / "xvfb.log", "w"))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 20, "Xvfb")


class Printers:
    """A private cupsd with one raw queue, and a pty linked as a Bluetooth serial
    port whose bytes socat appends to a file. Needs root (cupsd, /dev)."""

    QUEUE = "Caisse_E2E"

    def __init__(self, processes, work):
        self.cups_dir = work / "cups"
        # A Unix socket path must fit in 107 bytes.
        if len(str(self.cups_dir)) > 90:
            self.cups_dir = pathlib.Path(subprocess.check_output(["mktemp", "-d", "/tmp/tillbrio-e2e.XXXXXX"], text=True).strip())
        subprocess.run([PRIVATE_CUPSD, "stop", self.cups_dir], check=True)
        shutil.rmtree(self.cups_dir / "out", ignore_errors=True)
        out = subprocess.run([PRIVATE_CUPSD, "start", self.cups_dir], check=True, capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        self.cups_server = values["CUPS_SERVER"]
        subprocess.run([PRIVATE_CUPSD, "add-queue", self.cups_dir, self.QUEUE], check=True)
        self.queue_out = self.cups_dir / "out" / self.QUEUE

        # A Bluetooth port name nobody uses: discovery lists it like a real one.
        self.serial_link = next(f"/dev/rfcomm{n}" for n in range(40, 100) if not os.path.lexists(f"/dev/rfcomm{n}"))
        self.serial_out = work / "serial-printer.bin"
        self.serial_out.write_bytes(b"")
        processes.start(["socat", "-u", f"pty,raw,echo=0,link={self.serial_link}",
                         f"open:{self.serial_out},creat,append"])
        wait_for(lambda: os.path.exists(self.serial_link), 10, "the virtual serial port")
        # Holds the port open between tickets: when the last holder closes a pty,
        # socat reads an end of file and would stop.
        processes.start(["sleep", "infinity"], stdin=open(self.serial_link, "rb+", buffering=0))

        # An ESC/POS printer on a second Bluetooth port: it answers the status
        # questions as escpos-printer.status says, and prints what it receives
        # into escpos-printer.paper while it is online, keeping it meanwhile.
        self.escpos_link = next(f"/dev/rfcomm{n}" for n in range(40, 100)
                                if not os.path.lexists(f"/dev/rfcomm{n}") and f"/dev/rfcomm{n}" != self.serial_link)
        far = work / "escpos-far"
        self.escpos_status = work / "escpos-printer.status"
        self.escpos_paper = work / "escpos-printer.paper"
        self.set_escpos_printer("12 12 12 12")
        self.escpos_paper.write_bytes(b"")
        processes.start(["socat", f"pty,raw,echo=0,link={self.escpos_link}", f"pty,raw,echo=0,link={far}"])
        wait_for(lambda: os.path.exists(self.escpos_link) and os.path.exists(far), 10, "the ESC/POS printer's port")
        processes.start([str(SERIAL_FAR_END), self.escpos_link, str(far), str(work / "escpos-printer.out"),
                         str(work / "escpos-printer.line"), str(self.escpos_status), str(self.escpos_paper)])

    def set_escpos_printer(self, answers):
        """What the ESC/POS printer answers from now on, e.g. "1A 32 12 72" for paper out."""
        part = self.escpos_status.with_suffix(".part")
        part.write_text(answers + "\n")
        os.replace(part, self.escpos_status)

    def jobs(self):
        if not self.queue_out.is_dir():
            return []
        return sorted(p for p in self.queue_out.glob("job-*") if not p.name.endswith(".title"))

    def stop(self):
        subprocess.run([PRIVATE_CUPSD, "stop", self.cups_dir], check=False)


def profile_environment(work, display, cups_server=None):
    """A private HOME and XDG folders under |work|: nothing lands in the real ones."""
    env = dict(os.environ)
    home = work / "home"
    folders = {"HOME": home, "XDG_CONFIG_HOME": home / ".config", "XDG_DATA_HOME": home / ".local" / "share",
               "XDG_CACHE_HOME": home / ".cache", "XDG_RUNTIME_DIR": work / "runtime"}
    for name, folder in folders.items():
        folder.mkdir(parents=True, exist_ok=True)
        env[name] = str(folder)
    os.chmod(folders["XDG_RUNTIME_DIR"], 0o700)
    env["DISPLAY"] = display
    env.setdefault("GSK_RENDERER", "cairo")
    # No session bus: nothing of the desktop's leaks in, and no portal is asked.
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if cups_server:
        env["CUPS_SERVER"] = cups_server
    return env


def visible_windows(display, name="^Tillbrio$"):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           env={**os.environ, "DISPLAY": display}, capture_output=True, text=True)
    return [int(w) for w in found.stdout.split()]


def screenshot(display, path):
    subprocess.run(["import", "-window", "root", str(path)], env={**os.environ, "DISPLAY": display}, check=True)


def capture(display, window="root"):
    """The screen, or |window| only, at a quarter of its size: raw pixels to
    compare, never empty."""
    # (import knows -resize, not -scale: with an option it refuses it prints
    # nothing, and two empty captures would always be alike.)
    picture = subprocess.run(["import", "-window", str(window), "-resize", "25%", "rgb:-"],
                             env={**os.environ, "DISPLAY": display}, capture_output=True).stdout
    if not picture:
        raise RuntimeError(f"no screen capture of window {window} on {display}")
    return picture


def wait_still(display, timeout=10, window="root"):
    """Waits until the screen, or |window| only, stops changing (animations
    ended): two captures in a row alike."""
    previous = None

    def still():
        nonlocal previous
        picture = capture(display, window)
        same = picture == previous
        previous = picture
        return same
    wait_for(still, timeout, "a still screen")


def xdotool(display, *args):
    subprocess.run(["xdotool", *map(str, args)], env={**os.environ, "DISPLAY": display}, check=True)


def close_window(display, window):
    """Asks |window| to close as a window manager's close button does: a
    WM_DELETE_WINDOW client message, which GTK turns into close-request."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


class Tillbrio:
    """One run of build/<preset>/bin/tillbrio."""

    def __init__(self, program, env, log):
        self.display = env["DISPLAY"]
        self.started = time.monotonic()
        self.process = subprocess.Popen([str(program)], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.window = None
        self.shown_at = None

    def wait_shown(self, timeout=60):
        def shown():
            if self.process.poll() is not None:
                raise RuntimeError(f"tillbrio ended with {self.process.returncode} before showing its window")
            windows = visible_windows(self.display)
            return windows[0] if windows else None
        self.window = wait_for(shown, timeout, "the Tillbrio window")
        self.shown_at = time.monotonic()
        return self.window

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close(self, timeout=30):
        """Closes the window; returns the exit code."""
        close_window(self.display, self.window)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
