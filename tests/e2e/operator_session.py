#!/usr/bin/python3
"""Drives zuv-robot-sim in a real X server the way an operator does: the
pointer goes to each button's place on screen and clicks, the keyboard types,
the window manager closes the window. What the program wrote on the port is
read back from its standard output and compared write by write.

usage: operator_session.py ZUV_ROBOT_SIM FINESTRA_UI [CASE...]
"""

import os
import re
import resource
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import case_runner  # noqa: E402
from case_runner import NotReproduced, run_cases  # noqa: E402
from x_display import (STEP_TIMEOUT, Display, Failure, die_with_parent,  # noqa: E402
                       read_layout, stop, wait_for)

WINDOW_TITLE = "ZUV Controllo Robot"
MONITOR_TITLE = "Porta parallela simulata"
CLIENT_SIZE = (610, 516)
FRAME_ORIGIN = (279, 160)

# Silence long enough to say that nothing more is coming: a motion command
# writes at least every 20 ms, so 400 ms without a line is well past any step.
QUIET = 0.4
PAUSE_MS = 20.0
# The trace prints milliseconds with three decimals; two rounded stamps may
# each be off by half a microsecond.
STAMP_ROUNDING_MS = 0.001

CONTROL, DATA = "0x37A", "0x378"


def motion(*pattern):
    """The writes of one motion command: each step strobes the control
    register, puts the phase pattern on the data lines, then holds it."""
    writes = []
    for value in pattern:
        writes += [(CONTROL, "0x00", False), (CONTROL, "0x01", False), (DATA, value, True)]
    return writes


# Release drops the strobe after clearing the phases, with no pause anywhere.
RELEASE = [(CONTROL, "0x01", False), (DATA, "0x00", False), (CONTROL, "0x00", False)]

# Button name in Finestra.ui -> (what it is called on screen, its writes).
COMMANDS = {
    "ButtonAvanti": ("&Avanti", motion("0x99", "0xA5", "0x66", "0x5A")),
    "Button1": ("&Destra", motion("0x99", "0x55", "0x66", "0xAA")),
    "Button3": ("&Sinistra", motion("0x99", "0xAA", "0x66", "0x55")),
    "Button4": ("&Indietro", motion("0x99", "0x5A", "0x66", "0xA5")),
    "Button5": ("Avanti, cingolo destro", motion("0x90", "0xA0", "0x60", "0x50")),
    "Button6": ("Indietro, cingolo destro", motion("0x90", "0x50", "0x60", "0xA0")),
    "Button7": ("Indietro, cingolo sinistro", motion("0x09", "0x0A", "0x06", "0x05")),
    "Button8": ("Avanti, cingolo sinistro", motion("0x09", "0x05", "0x06", "0x0A")),
    "btnRead": ("&Folle", RELEASE),
}

# Standard output on a pipe whose reader has already gone.
CLOSED_PIPE = "closed pipe"
# The title of the simulator's message boxes: the executable's name.
BOX_TITLE = "zuv-robot-sim"
FORWARD_DATA = ["0x99", "0xA5", "0x66", "0x5A"]

TRACE_LINE = re.compile(r"^(\d+\.\d{3}) (0x37[8A]) (0x[0-9A-F]{2})$")


def require_tools(window_manager="openbox"):
    case_runner.require_tools(("Xvfb", window_manager, "xdotool", "xwininfo", "xprop", "wmctrl",
                               "vcd2fst", "xset", "import"), "della finestra")


class Panel:
    """One running zuv-robot-sim, its window and everything it wrote."""

    def __init__(self, display, program, layout, arguments=(), stdout=subprocess.PIPE,
                 read_lines=None, closed=(), file_size_limit=None, env=None,
                 name="zuv-robot-sim"):
        """`stdout` is where standard output goes (a pipe this object reads, by
        default); `read_lines` makes the reader go away after that many lines;
        `closed` are descriptors the program starts without; `file_size_limit`
        is the largest file it may write, in bytes, as on a full disk; `name`
        names its standard error's file, one for each program on a display;
        a variable that `env` gives as None is left out."""
        self.display = display
        self.layout = layout
        self.writes = []  # (ms, port, value) in the order printed
        self.arrived = []  # when each write was read, on this test's monotonic clock
        self.bad_lines = []
        self.read_lines = read_lines
        self.lock = threading.Condition()
        self.stderr_path = os.path.join(display.workdir, name + ".stderr")

        def prepare():
            die_with_parent()
            for fd in closed:
                os.close(fd)
            if file_size_limit is not None:
                # Past the limit a write fails with EFBIG, as on a full disk,
                # instead of killing the writer.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        ours = None
        if stdout == CLOSED_PIPE:
            read_end, stdout = os.pipe()
            os.close(read_end)
            ours = stdout
        elif isinstance(stdout, str):
            stdout = ours = os.open(stdout, os.O_WRONLY)
        with open(self.stderr_path, "w") as stderr:
            # Qt keeps its settings under HOME: the test's own folder, not the user's.
            environment = display.env(XDG_CONFIG_HOME=display.workdir, HOME=display.workdir,
                                      **(env or {}))
            environment = {k: v for k, v in environment.items() if v is not None}
            # Under a file size limit (a full disk) standard error reaches its
            # file through the test, so that the limit meant for the program's
            # files never cuts what the program says.
            self.process = subprocess.Popen([program, *arguments], env=environment,
                                            stdout=stdout,
                                            stderr=stderr if file_size_limit is None
                                            else subprocess.PIPE,
                                            text=True, preexec_fn=prepare)
        if ours is not None:
            os.close(ours)
        if self.process.stderr is not None:
            threading.Thread(target=self._copy_stderr, daemon=True).start()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.window = None
        self.origin = None

    def wait_for_window(self):
        self.window = self._find_window()
        self._settle()
        self.origin = self._client_origin()

    def _copy_stderr(self):
        with open(self.stderr_path, "a") as copy:
            for line in self.process.stderr:
                copy.write(line)
                copy.flush()

    def _read(self):
        if self.process.stdout is None:
            return
        for line in self.process.stdout:
            if self.read_lines is not None and len(self.writes) >= self.read_lines:
                self.process.stdout.close()  # the reader goes away, like head -n
                return
            match = TRACE_LINE.match(line.rstrip("\n"))
            with self.lock:
                if match:
                    self.writes.append((float(match[1]), match[2], match[3]))
                    self.arrived.append(time.monotonic())
                else:
                    self.bad_lines.append(line)
                self.lock.notify_all()

    def _find_window(self):
        # Exact title: the program opens other windows beside this one.
        try:
            out = self.display.run("xdotool", "search", "--sync", "--onlyvisible", "--name",
                                   f"^{WINDOW_TITLE}$", check=False)
        except Failure:
            state = ("still running" if self.alive()
                     else f"ended with exit code {self.process.returncode}")
            raise Failure(f"no window titled {WINDOW_TITLE!r} within {STEP_TIMEOUT} s; the "
                          f"program is {state}; its stderr:\n{self.stderr()}")
        ids = out.split()
        if len(ids) != 1:
            raise Failure(f"expected one window titled {WINDOW_TITLE!r}, xdotool found {ids}")
        return ids[0]

    def _settle(self):
        # Wait until every window the program opens at start is up, so none of
        # them can take the focus after this point; then make sure the operator
        # window has it, as the operator would by picking it.
        last, stable_since = None, time.monotonic()
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() - stable_since < 0.25:
            shown = self.display.run("xdotool", "search", "--onlyvisible", "--pid",
                                     str(self.process.pid), check=False).split()
            if shown != last:
                last, stable_since = shown, time.monotonic()
            if time.monotonic() > deadline:
                raise Failure(f"the program's windows kept changing: {shown}")
            time.sleep(0.03)
        if not self._focused():
            self.display.run("xdotool", "windowactivate", "--sync", self.window)
        wait_for(f"window {self.window} to have the keyboard focus", self._focused,
                 interval=0.02)

    def _focused(self):
        active = self.display.run("xdotool", "getactivewindow", check=False).strip()
        focus = self.display.run("xdotool", "getwindowfocus", check=False).strip()
        return active == self.window and focus == self.window

    def _client_origin(self):
        # xwininfo's absolute position is the client area's; xdotool's
        # getwindowgeometry adds the frame once more under a reparenting manager.
        info = self.display.run("xwininfo", "-id", self.window)
        x = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
        y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
        if not (x and y):
            raise Failure(f"xwininfo gave no position for {self.window}:\n{info}")
        return int(x[1]), int(y[1])

    def centre(self, widget):
        x, y, width, height = self.layout[widget]
        return self.origin[0] + x + width // 2, self.origin[1] + y + height // 2

    def point_at(self, widget):
        x, y = self.centre(widget)
        self.display.run("xdotool", "mousemove", str(x), str(y))
        # The pointer must be over this program's window, not over anything
        # that happened to open on top of it.
        under = re.search(r"WINDOW=(\d+)",
                          self.display.run("xdotool", "getmouselocation", "--shell"))
        tree = self.display.run("xwininfo", "-tree", "-id", under[1], check=False) if under else ""
        if not under or (under[1] != self.window and
                         f"{int(self.window):#x} \"{WINDOW_TITLE}\"" not in tree):
            raise Failure(f"at ({x},{y}), the centre of {widget}, the pointer is over "
                          f"window {under[1] if under else '?'}, not the operator window")
        return x, y

    def click(self, widget, times=1):
        self.point_at(widget)
        self.display.run("xdotool", "click", "--repeat", str(times), "--delay", "10", "1")

    def key(self, *keys):
        self.display.run("xdotool", "key", "--delay", "20", *keys)

    def type(self, text):
        self.display.run("xdotool", "type", "--delay", "15", text)

    def count(self):
        with self.lock:
            return len(self.writes)

    def wait_for_writes(self, total, what, timeout=STEP_TIMEOUT):
        with self.lock:
            if not self.lock.wait_for(lambda: len(self.writes) >= total or self.bad_lines,
                                      timeout):
                raise Failure(f"{what}: expected {total} writes in all, got "
                              f"{len(self.writes)} within {timeout} s\n{self.dump()}")

    def quiet(self):
        """Lets any stray write arrive before the trace is judged."""
        before = -1
        while before != self.count():
            before = self.count()
            time.sleep(QUIET)

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=STEP_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program was still running {timeout} s later")

    def dump(self):
        lines = [f"  {ms:10.3f} {port} {value}" for ms, port, value in self.writes]
        return "trace so far:\n" + ("\n".join(lines) if lines else "  (nothing)")

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()

    def close(self):
        stop(self.process)
        self.reader.join(3)


def check_trace(panel, expected, labels, start=0):
    """Compares every write from the `start`th on, in order, with what the
    commands should have written, and checks that each step's pattern was
    held for the pause before anything else went out."""
    panel.quiet()
    got = panel.writes[start:]
    if panel.bad_lines:
        raise Failure(f"lines that are not port writes: {panel.bad_lines[:5]}")
    for i, (want, label) in enumerate(zip(expected, labels)):
        if i >= len(got):
            raise Failure(f"write {i + 1} ({label}) missing: expected {want[0]} {want[1]}, "
                          f"the trace ends after {len(got)}\n{panel.dump()}")
        if got[i][1:] != want[:2]:
            raise Failure(f"write {i + 1} ({label}): expected {want[0]} {want[1]}, got "
                          f"{got[i][1]} {got[i][2]}\n{panel.dump()}")
    if len(got) > len(expected):
        raise Failure(f"{len(got) - len(expected)} writes more than expected, the first "
                      f"{got[len(expected)][1]} {got[len(expected)][2]}\n{panel.dump()}")
    for i, (want, label) in enumerate(zip(expected, labels)):
        if want[2] and i + 1 < len(got):
            held = got[i + 1][0] - got[i][0]
            if held < PAUSE_MS - STAMP_ROUNDING_MS:
                raise Failure(f"write {i + 1} ({label}): pattern {want[1]} held {held:.3f} ms, "
                              f"less than the {PAUSE_MS:.0f} ms step\n{panel.dump()}")


class Expectation:
    """What the trace should be, built up command by command."""

    def __init__(self):
        self.writes, self.labels = [], []

    def add(self, widget, how):
        name, writes = COMMANDS[widget]
        self.writes += writes
        self.labels += [f"{name} by {how}"] * len(writes)
        return len(self.writes)


# ---- the cases -------------------------------------------------------------


def case_window_as_shown(panel):
    info = panel.display.run("xwininfo", "-id", panel.window)
    size = (int(re.search(r"Width:\s+(\d+)", info)[1]),
            int(re.search(r"Height:\s+(\d+)", info)[1]))
    if size != CLIENT_SIZE:
        raise Failure(f"client area {size[0]}x{size[1]}, expected "
                      f"{CLIENT_SIZE[0]}x{CLIENT_SIZE[1]}")
    props = panel.display.run("xprop", "-id", panel.window, "WM_NAME", "_NET_WM_NAME",
                              "WM_NORMAL_HINTS", "_NET_FRAME_EXTENTS")
    for prop in ("WM_NAME", "_NET_WM_NAME"):
        value = re.search(rf"^{prop}\(\w+\) = \"(.*)\"$", props, re.M)
        if not value or value[1] != WINDOW_TITLE:
            raise Failure(f"{prop} is {value[1] if value else 'unset'!r}, "
                          f"expected {WINDOW_TITLE!r}")
    # A fixed-size window tells the manager so, or the operator could stretch it.
    for bound in ("minimum", "maximum"):
        if f"program specified {bound} size: 610 by 516" not in props:
            raise Failure(f"WM_NORMAL_HINTS lacks the {bound} size 610x516:\n{props}")
    extents = re.search(r"_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)", props)
    if not extents:
        raise Failure(f"the window manager gave no frame extents:\n{props}")
    frame = (panel.origin[0] - int(extents[1]), panel.origin[1] - int(extents[3]))
    if frame != FRAME_ORIGIN:
        raise Failure(f"the window's outer corner is at {frame}, expected {FRAME_ORIGIN}")
    if panel.count():
        raise Failure(f"the program wrote on the port before any command\n{panel.dump()}")


def case_every_button_then_exit(panel):
    expect = Expectation()
    for widget in COMMANDS:
        panel.click(widget)
        panel.wait_for_writes(expect.add(widget, "click"), f"click on {widget}")
    check_trace(panel, expect.writes, expect.labels)
    before = panel.count()
    panel.click("Exit")
    code = panel.wait_exit()
    if code != 0:
        raise Failure(f"esci! ended the program with exit code {code}, expected 0")
    if panel.count() != before:
        raise Failure(f"esci! wrote on the port on the way out\n{panel.dump()}")


def case_clicks_queued_behind_a_command(panel):
    expect = Expectation()
    panel.point_at("Button1")
    # Three clicks as fast as a hand makes them, pressed 5 ms, 10 ms apart:
    # all of them reach the server long before the first command's 80 ms are
    # over, and wait in the queue while it runs.
    click = ["mousedown", "1", "sleep", "0.005", "mouseup", "1"]
    sent = time.monotonic()
    panel.display.run("xdotool", *click, "sleep", "0.01", *click, "sleep", "0.01", *click)
    sent = time.monotonic() - sent
    with panel.lock:
        first_done = len(panel.writes) >= 12
    if first_done:
        raise NotReproduced(f"the clicks took {sent * 1000:.0f} ms to send, so the first "
                            "command had ended before the others arrived")
    # The release behind them shows that the last step's pattern was held too.
    panel.click("btnRead")
    for _ in range(3):
        expect.add("Button1", "quick click")
    total = expect.add("btnRead", "click after the quick ones")
    panel.wait_for_writes(total, "three quick clicks on &Destra, then &Folle")
    check_trace(panel, expect.writes, expect.labels)
    held = sum(1 for w in expect.writes if w[2])
    if held != 12:
        raise Failure(f"counted {held} held patterns, expected 12")


def case_accelerators(panel):
    expect = Expectation()
    for keys, widget in (("alt+f", "btnRead"), ("alt+a", "ButtonAvanti"), ("alt+d", "Button1"),
                         ("alt+s", "Button3"), ("alt+i", "Button4")):
        panel.key(keys)
        panel.wait_for_writes(expect.add(widget, keys), keys)
    check_trace(panel, expect.writes, expect.labels)


def case_keyboard_on_the_focused_button(panel):
    expect = Expectation()
    panel.key("Return")  # the first thing the operator does: &Avanti has the focus
    panel.wait_for_writes(expect.add("ButtonAvanti", "Enter at start"), "Enter at start")
    check_trace(panel, expect.writes, expect.labels)
    panel.key("Escape")
    panel.quiet()
    if not panel.alive():
        raise Failure("Escape closed the program")
    check_trace(panel, expect.writes, expect.labels)
    panel.key("space")
    panel.wait_for_writes(expect.add("ButtonAvanti", "Space"), "Space")
    check_trace(panel, expect.writes, expect.labels)


def case_typing_in_the_edit_boxes(panel):
    # Letters that are also accelerators, Enter that would click the focused
    # button: none of it may reach the motors while a text box has the focus.
    panel.click("Edit1")
    panel.type("avanti destra 42")
    panel.key("Return")
    panel.click("Edit2")
    panel.type("folle sinistra indietro")
    panel.key("Return", "space")
    panel.quiet()
    if panel.count():
        raise Failure(f"typing in the text boxes wrote on the port\n{panel.dump()}")
    # The keyboard did reach the window: an accelerator still works from there.
    expect = Expectation()
    panel.key("alt+f")
    panel.wait_for_writes(expect.add("btnRead", "alt+f from a text box"), "alt+f")
    check_trace(panel, expect.writes, expect.labels)


def case_held_keys_play_once(panel):
    # A key held down with the keyboard repeating it, as a desktop does, 30
    # times a second after half a second: each repeat would be an 80 ms
    # command, so they would pile up and drive the robot long after the key
    # is let go. Held, a key plays its command once, like a held button.
    panel.display.run("xset", "r", "rate", "500", "30")
    expect = Expectation()
    for keys in ("alt+a", "Return", "space", "alt+i"):
        widget = "Button4" if keys == "alt+i" else "ButtonAvanti"
        panel.display.run("xdotool", "keydown", keys)
        time.sleep(1.5)
        panel.display.run("xdotool", "keyup", keys)
        released = time.monotonic()
        panel.wait_for_writes(expect.add(widget, f"{keys} held 1.5 s"), f"{keys} held")
        panel.quiet()
        check_trace(panel, expect.writes, expect.labels)
        with panel.lock:
            last = panel.arrived[-1]
        after = last - released
        if after > 0:
            raise Failure(f"{keys}: the port was written {after * 1000:.0f} ms after the key "
                          f"was let go\n{panel.dump()}")


def monitor_window(panel):
    return wait_for("the monitor window", lambda: next(
        (w for w, title in panel.display.windows(panel.process.pid).items()
         if title == MONITOR_TITLE), None))


def case_monitor_leaves_the_keyboard_to_the_panel(panel):
    # A click on the monitor (on "Ricentra" or anywhere in it) does not take
    # the keyboard from the panel: Enter still presses &Avanti.
    x, y, width, height = panel.display.client_origin(monitor_window(panel))
    expect = Expectation()
    for at in ((x + width // 2, y + height // 2), (x + 8, y + 8)):
        panel.display.click(*at)
        time.sleep(0.2)
        focus = panel.display.run("xdotool", "getwindowfocus").strip()
        if focus != panel.window:
            raise Failure(f"after a click on the monitor at {at} the keyboard is with window "
                          f"{focus}, not with the panel")
        panel.key("Return")
        panel.wait_for_writes(expect.add("ButtonAvanti", "Enter after a click on the monitor"),
                              "Enter after a click on the monitor")
    check_trace(panel, expect.writes, expect.labels)


def highlighted_pixels(panel, widget):
    """Pixels in the selection's colour (a blue) inside `widget`'s rectangle,
    within its frame (which the focus colours blue too)."""
    x, y, width, height = panel.layout[widget]
    raw = panel.display.run_bytes("import", "-window", panel.window, "-crop",
                                  f"{width - 8}x{height - 8}+{x + 4}+{y + 4}", "-depth", "8",
                                  "rgb:-")
    return sum(1 for i in range(0, len(raw), 3) if raw[i + 2] > raw[i] + 60)


def case_held_accelerator_in_a_text_box(panel):
    # Alt+A held with a text box focused: &Avanti once, and no "aaaa" in the
    # box (everything in it, selected, would show in the selection's colour).
    panel.display.run("xset", "r", "rate", "500", "30")
    panel.click("Edit1")
    panel.display.run("xdotool", "keydown", "alt+a")
    time.sleep(1.5)
    panel.display.run("xdotool", "keyup", "alt+a")
    expect = Expectation()
    panel.wait_for_writes(expect.add("ButtonAvanti", "Alt+A held in a text box"), "Alt+A held")
    check_trace(panel, expect.writes, expect.labels)
    panel.key("ctrl+a")
    time.sleep(0.2)
    if highlighted_pixels(panel, "Edit1"):
        raise Failure("Alt+A held in the text box typed into it")
    # The check can see text: typed, it shows.
    panel.type("a")
    panel.key("ctrl+a")
    time.sleep(0.2)
    if not highlighted_pixels(panel, "Edit1"):
        raise Failure("a letter typed and selected in the text box does not show")


def case_second_copy_beside_the_first(display, program, layout):
    # A second copy opens a title bar's height down and right of the first,
    # which keeps its place.
    first = Panel(display, program, layout)
    second = None
    try:
        first.wait_for_window()
        second = Panel(display, program, layout)
        window = wait_for("the second panel", lambda: next(
            (w for w, t in display.windows(second.process.pid).items() if t == WINDOW_TITLE),
            None))
        display.settled_origin(window)
        corners = (display.frame_rect(int(first.window))[:2], display.frame_rect(window)[:2])
        if corners != (FRAME_ORIGIN, (FRAME_ORIGIN[0] + 32, FRAME_ORIGIN[1] + 32)):
            raise Failure(f"the two panels' frames stand at {corners}, expected "
                          f"{FRAME_ORIGIN} and 32 pixels down and right of it")
    finally:
        for panel in (second, first):
            if panel is not None:
                panel.close()


case_second_copy_beside_the_first.standalone = True


def ends_cleanly(how, close):
    def case(panel):
        close(panel)
        code = panel.wait_exit()
        if code != 0:
            raise Failure(f"{how} ended the program with exit code {code}, expected 0\n"
                          f"stderr:\n{panel.stderr()}")
        panel.reader.join(STEP_TIMEOUT)
        if panel.count():
            raise Failure(f"{how} wrote on the port\n{panel.dump()}")
    return case


def vcd_data_values(path):
    """The data register's values in a dump, in order, from its 8-bit vector
    (the identifier is read from the header, not assumed), and the dump's
    last timestamp."""
    with open(path) as f:
        text = f.read()
    ident = re.search(r"\$var reg 8 (\S+) data \[7:0\] \$end", text)
    if not ident or "$enddefinitions" not in text:
        raise Failure(f"{path} has no complete VCD header:\n{text[:400]}")
    body = text.split("$enddefinitions $end", 1)[1]
    values = [f"0x{int(bits, 2):02X}" for bits, who in re.findall(r"^b([01]{8}) (\S+)$", body, re.M)
              if who == ident.group(1)]
    stamps = [int(t) for t in re.findall(r"^#(\d+)$", body, re.M)]
    return values, (stamps[-1] if stamps else None)


def vcd_survives(how, end):
    """A dump is readable after each command while the program runs, and
    complete once it has ended, however it ended."""
    def case(panel, vcd_path):
        forward = [v for port, v, _ in motion("0x99", "0xA5", "0x66", "0x5A") if port == DATA]
        panel.click("ButtonAvanti")
        panel.wait_for_writes(12, "Avanti")
        panel.quiet()
        values, _ = vcd_data_values(vcd_path)
        if values[1:] != forward:  # the first value is the dump's starting state
            raise Failure(f"after one command the dump holds data {values}, expected "
                          f"{forward} after the initial value")
        panel.click("btnRead")
        panel.wait_for_writes(15, "Folle")
        end(panel)
        code = panel.wait_exit()
        if code != 0:
            raise Failure(f"{how} ended the program with exit code {code}\n{panel.stderr()}")
        values, last_stamp = vcd_data_values(vcd_path)
        if values[1:] != forward + ["0x00"]:
            raise Failure(f"after {how} the dump holds data {values}")
        last_write_us = round(panel.writes[-1][0] * 1000)
        if last_stamp is None or last_stamp <= last_write_us:
            raise Failure(f"after {how} the dump ends at #{last_stamp}, not after the last "
                          f"write at {last_write_us} us: the last values have no length")
        converted = vcd_path + ".fst"
        panel.display.run("vcd2fst", vcd_path, converted, check=False)
        if not os.path.exists(converted) or os.path.getsize(converted) == 0:
            raise Failure(f"GTKWave's vcd2fst could not read the dump left after {how}")
    case.program_arguments = lambda workdir: ["--vcd", os.path.join(workdir, "port.vcd")]
    return case


# ---- the program against an unkind environment ----------------------------


def with_setup(case, **setup):
    """Starts the case's program with Panel's keyword arguments `setup`; a
    callable value is called with the test's folder. --vcd goes to port.vcd
    there unless the arguments say otherwise."""
    def program_setup(workdir):
        values = {k: (v(workdir) if callable(v) else v) for k, v in setup.items()}
        values.setdefault("arguments", ["--vcd", os.path.join(workdir, "port.vcd")])
        return values
    case.program_setup = program_setup
    return case


def vcd_of(panel):
    return os.path.join(panel.display.workdir, "port.vcd")


def vcd_values_now(path):
    try:
        return vcd_data_values(path)[0][1:]
    except (Failure, FileNotFoundError):
        return []


def wait_for_vcd(panel, count, what):
    return wait_for(f"{count} data values in the dump after {what}",
                    lambda: len(vcd_values_now(vcd_of(panel))) >= count)


def boxes(panel):
    return [w for w, title in panel.display.windows(panel.process.pid).items()
            if title == BOX_TITLE]


def dismiss_box(panel):
    box = wait_for("the message box", lambda: boxes(panel))[0]
    panel.display.activate(box)
    panel.display.key("Return")
    wait_for("the message box to go", lambda: box not in boxes(panel))


def ends_with_zero(panel, how="SIGTERM", send=True):
    """Sends SIGTERM unless told the program is ending already, and expects
    exit code 0."""
    if send:
        panel.process.terminate()
    code = panel.wait_exit()
    if code != 0:
        raise Failure(f"{how} ended the program with exit code {code}\n{panel.stderr()}")
    panel.reader.join(STEP_TIMEOUT)


def closed_at_start(fds):
    # Started with descriptors closed, the X connection must not take their
    # numbers: the trace written to "standard output" would go into it.
    def case(panel):
        panel.key("Return")
        wait_for_vcd(panel, 4, "Enter")
        panel.key("alt+f")
        wait_for_vcd(panel, 5, "Alt+F")
        if not panel.alive():
            raise Failure(f"the program ended ({panel.process.returncode})")
        ends_with_zero(panel)
        values = vcd_values_now(vcd_of(panel))
        if values != FORWARD_DATA + ["0x00"]:
            raise Failure(f"the dump holds data {values}")
    return with_setup(case, closed=fds)


def signal_mid_command(signo):
    # The command that is running plays to its end; the program then ends in
    # order (SIGPIPE: carries on), and the dump has its closing timestamp.
    def case(panel):
        expect = Expectation()
        expect.add("ButtonAvanti", "Enter")
        panel.key("Return")
        panel.wait_for_writes(4, "the first step")
        panel.process.send_signal(signo)
        if signo == signal.SIGPIPE:
            panel.wait_for_writes(12, "the command")
            panel.quiet()
            if not panel.alive():
                raise Failure(f"SIGPIPE ended the program ({panel.process.returncode})")
            panel.process.terminate()
        ends_with_zero(panel, signal.Signals(signo).name if signo != signal.SIGPIPE
                       else "SIGTERM after SIGPIPE", send=False)
        check_trace(panel, expect.writes, expect.labels)
        values, last_stamp = vcd_data_values(vcd_of(panel))
        if values[1:] != FORWARD_DATA:
            raise Failure(f"the dump holds data {values}")
        last_write_us = round(panel.writes[-1][0] * 1000)
        if last_stamp is None or last_stamp <= last_write_us:
            raise Failure(f"the dump ends at #{last_stamp}, not after the last write "
                          f"at {last_write_us} us")
    return with_setup(case)


def case_stop_with_presses_queued(panel):
    # Thirty presses queue behind the first command; SIGTERM ends the program
    # once the command running when it came is over.
    panel.point_at("ButtonAvanti")
    panel.display.run("xdotool", "click", "--repeat", "30", "--delay", "5", "1")
    panel.wait_for_writes(12, "the first command")
    at_signal = panel.count()
    if at_signal >= 30 * 12 - 24:
        raise NotReproduced("the presses had nearly all been played before the signal")
    ends_with_zero(panel)
    total = panel.count()
    # The command running at the signal, and one that may have begun between
    # reading the trace and the signal's arrival.
    allowed = (at_signal // 12 + 2) * 12
    if total > allowed or total % 12:
        raise Failure(f"{total} writes in all, {at_signal} when SIGTERM was sent: at most "
                      f"{allowed}, whole commands only\n{panel.dump()}")


STDOUT_TRACE_BROKEN = "impossibile scrivere la traccia della porta simulata sullo standard output"


def broken_stdout(**setup):
    # The trace on standard output is a convenience: when it breaks, standard
    # error says so once, no box appears, and every command plays in full.
    def case(panel):
        for n in range(1, 4):
            panel.click("ButtonAvanti")
            wait_for_vcd(panel, 4 * n, f"press {n}")
            panel.quiet()
        values = vcd_values_now(vcd_of(panel))
        if values != FORWARD_DATA * 3:
            raise Failure(f"the dump holds data {values}, expected three whole commands")
        if boxes(panel):
            raise Failure(f"a message box appeared:\n{panel.stderr()}")
        said = panel.stderr().count(STDOUT_TRACE_BROKEN)
        if said != 1:
            raise Failure(f"standard error tells of the broken trace {said} times, not once:\n"
                          f"{panel.stderr()}")
        ends_with_zero(panel)
    return with_setup(case, **setup)


VCD_STOPPED = "Il tracciato VCD"


def vcd_failure(when, vcd=None, file_size_limit=None):
    # The dump fails at start or part way: reported once (a box and standard
    # error), stopped, left a valid dump of whole commands, and every command
    # still plays in full on the port.
    def case(panel):
        path = vcd or vcd_of(panel)
        shown = 0
        if when == "start":
            dismiss_box(panel)
            shown += 1
        panel.wait_for_window()
        expect = Expectation()
        for n in range(1, 6):
            panel.click("ButtonAvanti")
            panel.wait_for_writes(expect.add("ButtonAvanti", f"click {n}"), f"click {n}")
            panel.quiet()
            if boxes(panel):
                dismiss_box(panel)
                shown += 1
        check_trace(panel, expect.writes, expect.labels)
        if shown != 1:
            raise Failure(f"the failure was shown in {shown} message boxes, not one")
        said = panel.stderr().count(VCD_STOPPED)
        if said != 1:
            raise Failure(f"standard error tells of the dump {said} times:\n{panel.stderr()}")
        ends_with_zero(panel)
        if path == "/dev/full":
            return
        if when == "start":
            if os.path.exists(path):
                raise Failure(f"an empty dump was left behind: {os.path.getsize(path)} bytes")
            return
        with open(path) as f:
            text = f.read()
        if not text.endswith("\n"):
            raise Failure(f"the dump ends in a cut line: {text[-60:]!r}")
        values = vcd_values_now(path)
        whole = len(values) // 4
        if not values or values != FORWARD_DATA * whole or whole >= 5:
            raise Failure(f"the dump holds data {values}, not a few whole commands")
        converted = path + ".fst"
        panel.display.run("vcd2fst", path, converted, check=False)
        if not os.path.exists(converted) or os.path.getsize(converted) == 0:
            raise Failure("GTKWave's vcd2fst could not read the dump left behind")
    setup = {"file_size_limit": file_size_limit}
    if vcd:
        setup["arguments"] = ["--vcd", vcd]
    case.own_start = when == "start"
    return with_setup(case, **setup)


def case_vcd_path_bytes_as_given(panel):
    panel.key("Return")
    panel.wait_for_writes(12, "Enter")
    ends_with_zero(panel)
    workdir = panel.display.workdir.encode()
    path = os.path.join(workdir, b"porta-\xe8\xff.vcd")
    others = [n for n in os.listdir(workdir) if n.startswith(b"porta-")]
    if others != [os.path.basename(path)]:
        raise Failure(f"files made for the dump: {others}, expected {[os.path.basename(path)]}")
    values, _ = vcd_data_values(path)
    if values[1:] != FORWARD_DATA:
        raise Failure(f"the dump holds data {values}")


with_setup(case_vcd_path_bytes_as_given,
           arguments=lambda w: [b"--vcd", os.path.join(w.encode(), b"porta-\xe8\xff.vcd")])


def scaled(variable, value):
    # The environment may ask every Qt program to scale; the panel keeps its
    # pixel size and place.
    def case(panel):
        case_window_as_shown(panel)
    return with_setup(case, env={variable: value}, arguments=[])


def without_display(arguments, code, wanted, unwanted=("Unknown", "Missing", "Usage")):
    """Options are read before anything graphical exists."""
    def case(display, program, layout):
        env = {k: v for k, v in display.env().items() if k != "DISPLAY"}
        result = subprocess.run([program, *arguments], env=env, capture_output=True, text=True,
                                timeout=STEP_TIMEOUT, preexec_fn=die_with_parent)
        if result.returncode != code:
            raise Failure(f"{' '.join(arguments)} without a display: exit code "
                          f"{result.returncode}, expected {code}\n{result.stderr}")
        output = result.stdout + result.stderr
        for text in wanted:
            if text not in output:
                raise Failure(f"{' '.join(arguments)}: the output lacks {text!r}:\n{output}")
        for text in unwanted:
            if text in output:
                raise Failure(f"{' '.join(arguments)}: the output has {text!r}:\n{output}")
    case.standalone = True
    return case


def case_x_server_goes_away(display, program, layout):
    # Qt ends the program when its X server dies; the dump still closes.
    workdir = os.path.join(display.workdir, "lost-display")
    os.mkdir(workdir)
    own = Display(workdir)
    panel = None
    try:
        vcd = os.path.join(workdir, "port.vcd")
        panel = Panel(own, program, layout, ["--vcd", vcd])
        panel.wait_for_window()
        panel.key("Return")
        panel.wait_for_writes(12, "Enter")
        panel.quiet()
        own.server.kill()
        code = panel.wait_exit()
        if code != 1:
            raise Failure(f"exit code {code} once the X server went, expected 1")
        values, last_stamp = vcd_data_values(vcd)
        last_write_us = round(panel.writes[-1][0] * 1000)
        if values[1:] != FORWARD_DATA or last_stamp is None or last_stamp <= last_write_us:
            raise Failure(f"the dump holds {values} and ends at #{last_stamp}, the last write "
                          f"was at {last_write_us} us")
    finally:
        if panel is not None:
            panel.close()
        own.close()


case_x_server_goes_away.standalone = True



CASES = {
    "window_as_shown": case_window_as_shown,
    "every_button_then_exit": case_every_button_then_exit,
    "clicks_queued_behind_a_command": case_clicks_queued_behind_a_command,
    "accelerators": case_accelerators,
    "keyboard_on_the_focused_button": case_keyboard_on_the_focused_button,
    "typing_in_the_edit_boxes": case_typing_in_the_edit_boxes,
    "held_keys_play_once": case_held_keys_play_once,
    "held_accelerator_in_a_text_box": case_held_accelerator_in_a_text_box,
    "monitor_leaves_the_keyboard_to_the_panel": case_monitor_leaves_the_keyboard_to_the_panel,
    "second_copy_beside_the_first": case_second_copy_beside_the_first,
    "exit_button": ends_cleanly("esci!", lambda p: p.click("Exit")),
    "window_manager_close": ends_cleanly(
        "the window manager's close", lambda p: p.display.run("wmctrl", "-i", "-c", p.window, check=False)),
    "alt_f4": ends_cleanly("Alt+F4", lambda p: p.key("alt+F4")),
    "vcd_after_exit_button": vcd_survives("esci!", lambda p: p.click("Exit")),
    "vcd_after_window_manager_close": vcd_survives(
        "the window manager's close", lambda p: p.display.run("wmctrl", "-i", "-c", p.window, check=False)),
    "vcd_after_sigint": vcd_survives("SIGINT", lambda p: p.process.send_signal(signal.SIGINT)),
    "vcd_after_sigterm": vcd_survives("SIGTERM", lambda p: p.process.terminate()),
    "stdout_closed_at_start": closed_at_start((1,)),
    "stdout_and_stderr_closed_at_start": closed_at_start((1, 2)),
    "all_standard_descriptors_closed_at_start": closed_at_start((0, 1, 2)),
    "sigint_mid_command": signal_mid_command(signal.SIGINT),
    "sigterm_mid_command": signal_mid_command(signal.SIGTERM),
    "sighup_mid_command": signal_mid_command(signal.SIGHUP),
    "sigquit_mid_command": signal_mid_command(signal.SIGQUIT),
    "sigpipe_mid_command": signal_mid_command(signal.SIGPIPE),
    "stop_with_presses_queued": case_stop_with_presses_queued,
    "stdout_reader_leaves": broken_stdout(read_lines=3),
    "stdout_reader_gone_at_start": broken_stdout(stdout=CLOSED_PIPE),
    "stdout_on_a_full_device": broken_stdout(stdout="/dev/full"),
    "vcd_on_a_full_device": vcd_failure("start", vcd="/dev/full"),
    "vcd_disk_full_at_start": vcd_failure("start", file_size_limit=200),
    "vcd_disk_fills_mid_run": vcd_failure("mid-run", file_size_limit=1300),
    "vcd_path_bytes_as_given": case_vcd_path_bytes_as_given,
    "qt_scale_factor_ignored": scaled("QT_SCALE_FACTOR", "2"),
    "qt_screen_scale_factors_ignored": scaled("QT_SCREEN_SCALE_FACTORS", "2"),
    "help_without_display": without_display(["--help"], 0, ["Uso: zuv-robot-sim", "--vcd FILE",
                                                            "Mostra questo aiuto ed esce"]),
    "version_without_display": without_display(["--version"], 0, ["zuv-robot-sim "]),
    "unknown_option_in_italian": without_display(["--vcx"], 2, ["opzione sconosciuta \"--vcx\"",
                                                                "Opzioni valide"]),
    "missing_vcd_file_in_italian": without_display(["--vcd"], 2, ["manca il FILE dopo --vcd"]),
    "x_server_goes_away": case_x_server_goes_away,
}


def play(case, display, program, layout):
    """One case on a fresh program; the program's standard error joins a failure."""
    if getattr(case, "standalone", False):
        case(display, program, layout)
        return
    panel = None
    try:
        extra = getattr(case, "program_arguments", None)
        setup = getattr(case, "program_setup", None)
        arguments = extra(display.workdir) if extra else []
        if setup:
            panel = Panel(display, program, layout, **setup(display.workdir))
        else:
            panel = Panel(display, program, layout, arguments)
        if not getattr(case, "own_start", False):
            panel.wait_for_window()
        if extra:
            case(panel, arguments[1])
        else:
            case(panel)
    except Failure as error:
        if panel is not None and panel.stderr():
            raise Failure(f"{error}\n       program's stderr:\n{panel.stderr()}") from error
        raise
    finally:
        if panel is not None:
            panel.close()


def main(cases=CASES, usage=__doc__, window_manager="openbox"):
    """Runs the cases named on the command line, or all of `cases`, each on a
    fresh zuv-robot-sim in one private X server with `window_manager`."""
    if len(sys.argv) < 3:
        sys.exit(usage)
    program, ui_file, chosen = sys.argv[1], sys.argv[2], sys.argv[3:] or list(cases)
    unknown = [c for c in chosen if c not in cases]
    if unknown:
        sys.exit(f"casi sconosciuti: {', '.join(unknown)}; quelli noti: {', '.join(cases)}")
    require_tools(window_manager)
    layout = read_layout(ui_file)

    def display_with_window_manager(workdir):
        display = Display(workdir, window_manager)
        print(f"X server {display.name}, {window_manager} running", flush=True)
        return display

    return run_cases([(name, lambda display, case=cases[name]: play(case, display, program, layout))
                      for name in chosen],
                     environment=display_with_window_manager, attempts=3, prefix="zuv-e2e-")


if __name__ == "__main__":
    sys.exit(main())
