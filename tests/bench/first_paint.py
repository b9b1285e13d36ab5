"""When a program's first frame reaches the X server, on the server's own clock.

A newly shown window is reported drawn twice: when the server maps it (clears it
to its background, before the program has drawn anything) and when the
program's first frame arrives. The first frame is the second drawing: with GTK 4
the content comes some 60 to 110 ms after the map, and the time marks of
Tillbrio's own first paint fall between the two.

The X DAMAGE extension reports every drawing into a window; a report on the root
window covers all its children. The report carries the server's time of the
drawing in milliseconds of CLOCK_MONOTONIC (the X server's GetTimeInMillis), the
clock of Python's time.monotonic(), so the figure does not depend on when this
process gets round to reading it: a busy machine delays the reader, not the time
read.

Each drawing request gets a report of its own (the "raw rectangles" level), so
nothing depends on when this process reads or clears anything: a report that
waits in the queue still carries its drawing's time. One drawing on the screen
(the server clearing a mapped window, a frame of the program) may take several
requests; reports less than DRAWING_GAP_MS apart are one drawing.
"""

import ctypes
import select
import time

_x11 = ctypes.CDLL("libX11.so.6")
_damage = ctypes.CDLL("libXdamage.so.1")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_damage.XDamageCreate.restype = ctypes.c_ulong
_damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
_damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]

_REPORT_RAW_RECTANGLES = 0  # one report for every drawing request, whatever was reported before
DRAWING_GAP_MS = 4  # the requests of one drawing reach the server within a few ms; a map and a frame, 60+ ms apart


class _Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class _DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", _Rectangle), ("geometry", _Rectangle)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", _DamageNotify), ("pad", ctypes.c_long * 24)]


_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF
# Points of a window, as fractions of its width and height, that a frame must have
# painted: a grid over the client area, inside the title bar and borders.
_GRID = [(x / 10, y / 10) for x in (0.5, 3, 5, 7, 9.5) for y in (0.5, 3, 5, 7, 9.5)]


class FirstPaint:
    """Watches the whole screen of |display| (":N") for drawing."""

    def __init__(self, display):
        self._display = _x11.XOpenDisplay(display.encode())
        if not self._display:
            raise RuntimeError(f"cannot open display {display}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not _damage.XDamageQueryExtension(self._display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError(f"display {display} has no DAMAGE extension")
        self._notify = event_base.value
        self._damage = _damage.XDamageCreate(self._display, _x11.XDefaultRootWindow(self._display), _REPORT_RAW_RECTANGLES)
        _x11.XSync(self._display, 0)

    def close(self):
        _damage.XDamageDestroy(self._display, self._damage)
        _x11.XCloseDisplay(self._display)

    def _events(self):
        event = _Event()
        while _x11.XPending(self._display):
            _x11.XNextEvent(self._display, ctypes.byref(event))
            if event.type == self._notify:
                yield event.damage.timestamp

    def forget(self):
        """Drops the reports of what was drawn so far; call before starting the program."""
        _x11.XSync(self._display, 0)
        for _ in self._events():
            pass

    def _events_with_area(self):
        event = _Event()
        while _x11.XPending(self._display):
            _x11.XNextEvent(self._display, ctypes.byref(event))
            if event.type == self._notify:
                area = event.damage.area
                yield event.damage.timestamp, (area.x, area.y, area.width, area.height)

    def _pixel(self, x, y):
        image = _x11.XGetImage(self._display, _x11.XDefaultRootWindow(self._display), x, y, 1, 1, _ALL_PLANES,
                               _Z_PIXMAP)
        if not image:
            return None
        value = _x11.XGetPixel(image, 0, 0) & 0xFFFFFF
        _x11.XDestroyImage(image)  # the library's function of the header's macro
        return value

    def painted(self, start, timeout):
        """The monotonic time (seconds) of the drawing after |start| that leaves
        the first window drawn after |start| painted all over: no point of a
        grid across its client area still black, the colour of a window that
        Wine has mapped and not drawn yet (the screen around is black too).

        For a Wine program, counting drawings says little: Wine maps the window
        with whatever the program has drawn by then (Tillbrio's toolbar is in
        the map's own drawing), a child window is cleared on its own, and a
        Direct2D window's map, its first present and its content are three
        drawings. What both a bare window and Tillbrio show once their first
        frame is on the screen is a client area without unpainted holes, so that
        is what is timed, the same way for both. The screen is read after each
        burst of reports, so a late reader only merges drawings that came
        before it read, and the time is that of the last of them."""
        start_ms = int(start * 1000)
        deadline = time.monotonic() + timeout
        connection = _x11.XConnectionNumber(self._display)
        window, last = None, None
        while time.monotonic() < deadline:
            for stamp, area in self._events_with_area():
                since = (stamp - start_ms) & 0xFFFFFFFF
                if since >= 0x80000000:
                    continue  # drawn before the start
                if window is None:
                    window = area  # the first drawing after the start: the window's map
                last = since
            if last is not None and window is not None:
                x, y, width, height = window
                points = [(x + int(width * fx), y + int(height * fy)) for fx, fy in _GRID]
                if all(self._pixel(px, py) not in (0, None) for px, py in points):
                    return (start_ms + last) / 1000
                last = None
            select.select([connection], [], [], 0.01)
        raise TimeoutError(f"the window was not painted all over within {timeout} s")

    def after(self, start, timeout, drawing=2):
        """The monotonic time (seconds) of the |drawing|th drawing on the screen
        after |start| (a time.monotonic() value; the second is a new window's
        first frame), waiting at most |timeout| seconds."""
        start_ms = int(start * 1000)
        deadline = time.monotonic() + timeout
        connection = _x11.XConnectionNumber(self._display)
        seen, last = 0, None
        while time.monotonic() < deadline:
            for stamp in self._events():
                # The server's time is 32 bits of milliseconds: compare modulo 2**32.
                since = (stamp - start_ms) & 0xFFFFFFFF
                if since >= 0x80000000:
                    continue  # drawn before the start
                if last is None or since - last >= DRAWING_GAP_MS:
                    seen += 1
                    if seen == drawing:
                        return (start_ms + since) / 1000
                last = since
            select.select([connection], [], [], 0.02)
        raise TimeoutError(f"not drawn {drawing} times within {timeout} s")
