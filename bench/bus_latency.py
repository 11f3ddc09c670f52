#!/usr/bin/python3
"""Call to first port write, beside a click's: zuv-robot-sim in a private X
server with openbox and a session bus of its own. A call: it.zuv.Robot1's
Folle sent through Gio from this process, the time taken just before it is
handed to the connection. A click: the mouse let go on "&Folle" through
XTest, the time taken just before the release is sent (the button acts when
let go). Both run to the moment the trace line of the command's first write
(0x37A 0x01) reaches this process, on its monotonic clock; they take turns,
so that both meet the same load on the machine, and the panel is idle before
each (Folle has no pause). Prints what it measured, nothing more.

Usage: bus_latency.py ZUV_ROBOT_SIM FINESTRA_UI [SAMPLES]"""

import ctypes
import os
import statistics
import sys
import shutil
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.dont_write_bytecode = True
from operator_session import Panel  # noqa: E402
from x_display import Display, Failure, read_layout  # noqa: E402

try:
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except (ImportError, ValueError):
    sys.exit("bus_latency: manca python3-gi (Gio); installarlo con scripts/install-deps.")

FIRST_WRITE = ("0x37A", "0x01")
WRITES = 3  # Folle's
IDLE_S = 0.05  # between two commands, as between two presses of a hand


class XTestPointer:
    """The mouse, through XTest on the private X server."""

    def __init__(self, name):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(name.encode())
        if not self.display:
            sys.exit(f"bus_latency: impossibile aprire il display {name}")

    def click(self, x, y):
        """Presses at (x, y), and lets go; when the release was sent."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XSync(self.display, 0)
        sent = time.monotonic()
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)
        return sent

    def close(self):
        self.x11.XCloseDisplay(self.display)


class Caller:
    """A connection of this process's own to the display's session bus."""

    def __init__(self, address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.answers = []

    def call(self):
        """Sends Folle; when it was sent."""
        def answered(bus, result, _):
            try:
                bus.call_finish(result)
                self.answers.append(("ok", time.monotonic()))
            except GLib.Error as error:
                self.answers.append((Gio.DBusError.get_remote_error(error) or error.message,
                                     time.monotonic()))

        sent = time.monotonic()
        self.bus.call("it.zuv.Robot", "/it/zuv/Robot", "it.zuv.Robot1", "Folle", None, None,
                      Gio.DBusCallFlags.NONE, 10000, None, answered, None)
        return sent

    def answer(self):
        """The last call's answer, once it is in: its outcome and when."""
        deadline = time.monotonic() + 10
        context = GLib.MainContext.default()
        while not self.answers:
            if time.monotonic() > deadline:
                raise Failure("la chiamata non ha avuto risposta entro 10 s")
            context.iteration(False)
            time.sleep(0.0005)
        return self.answers.pop()


def first_write_after(panel, count, sent):
    """Milliseconds from `sent` to the arrival of write number `count` + 1,
    which must be Folle's first, once the command's three are in."""
    panel.wait_for_writes(count + WRITES, "Folle")
    with panel.lock:
        write, arrived = panel.writes[count], panel.arrived[count]
    if write[1:] != FIRST_WRITE:
        raise Failure(f"la prima scrittura è {write[1]} {write[2]}, non 0x37A 0x01: il comando "
                      "non è arrivato a Folle")
    return (arrived - sent) * 1000


def summary(name, ms):
    ordered = sorted(ms)
    p90 = ordered[min(len(ordered) - 1, round(0.9 * (len(ordered) - 1)))]
    return (f"{name:<34} n={len(ms):<3} min {ordered[0]:7.3f}  median "
            f"{statistics.median(ordered):7.3f}  p90 {p90:7.3f}  max {ordered[-1]:7.3f} ms")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    program, ui_file = sys.argv[1], sys.argv[2]
    samples = int(sys.argv[3]) if len(sys.argv) == 4 else 50
    workdir = tempfile.mkdtemp(prefix="zuv-bench-bus-")
    display = panel = pointer = caller = None
    load_before = os.getloadavg()
    try:
        display = Display(workdir)
        panel = Panel(display, program, read_layout(ui_file))
        panel.wait_for_window()
        x, y = panel.centre("btnRead")
        pointer = XTestPointer(display.name)
        caller = Caller(display.bus_address)
        print(f"zuv-robot-sim on X display {display.name} (Xvfb + openbox), its own session bus; "
              f"{os.cpu_count()} CPU, load {load_before[0]:.2f} {load_before[1]:.2f} "
              f"{load_before[2]:.2f}", flush=True)
        # One of each first, not counted: the first call and the first
        # click pay for what is done once (Qt's D-Bus types, the cursor).
        calls, clicks, round_trip = [], [], []
        for turn in range(samples + 1):
            for way in ("call", "click"):
                count = panel.count()
                sent = caller.call() if way == "call" else pointer.click(x, y)
                ms = first_write_after(panel, count, sent)
                if way == "call":
                    outcome, answered = caller.answer()
                    if outcome != "ok":
                        raise Failure(f"Folle ha risposto {outcome}")
                if turn > 0:
                    (calls if way == "call" else clicks).append(ms)
                    if way == "call":
                        round_trip.append((answered - sent) * 1000)
                time.sleep(IDLE_S)
        load_after = os.getloadavg()
        print(summary("call to first port write", calls))
        print(summary("click to first port write", clicks))
        print(summary("call to its answer (all 3 writes)", round_trip))
        print(f"load at the end {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}")
        return 0
    except Failure as error:
        print(f"bus_latency: {error}", file=sys.stderr)
        return 1
    finally:
        for thing in (caller and caller.bus, pointer, panel, display):
            if thing is None:
                continue
            if isinstance(thing, Gio.DBusConnection):
                thing.close_sync(None)
            else:
                thing.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
