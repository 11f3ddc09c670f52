#!/usr/bin/python3
"""The panel's frame under several window managers: what each one allows
(_NET_WM_ALLOWED_ACTIONS), what it draws at the ends of the title bar, that a
request to minimise or to shade (roll up) leaves the panel on screen, and that
the window manager's close request ends the program with exit code 0 and no
port write.

usage: title_bar.py ZUV_ROBOT_SIM
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import case_runner  # noqa: E402
from x_display import STEP_TIMEOUT, Display, Failure, stop, wait_for  # noqa: E402

WINDOW_TITLE = "ZUV Controllo Robot"

# Motif hints, as xprop prints them: functions and decorations given; move is
# the one function; border and title the only decorations.
MOTIF_HINTS = "0x3, 0x4, 0xa, 0x0, 0x0"

# What no window manager may allow a fixed window.
NEVER_ALLOWED = {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                 "_NET_WM_ACTION_MAXIMIZE_VERT"}

# Window manager -> (actions it must not publish besides those, the ends of
# the title bar that must be bare). openbox honours the Motif hints only for
# resizing and the title as a whole: it keeps its window-menu icon and its
# minimise and close buttons whatever a client asks, so nothing is asked of
# its drawing; the panel itself undoes a minimise there. xfwm4 keeps its shade
# button at the right end, for which the hints have no bit.
CASES = {
    "openbox": (set(), ()),
    "xfwm4": ({"_NET_WM_ACTION_MINIMIZE"}, ("left",)),
    "metacity": ({"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"}, ("left", "right")),
}

# How far into the title bar from each end a button would sit, in pixels.
END_WIDTH = 48
# Rows of a bare title bar may shade from top to bottom, never along a row.
ROW_TOLERANCE = 8


def require_tools():
    case_runner.require_tools(("Xvfb", "openbox", "xfwm4", "metacity", "dbus-daemon", "xdotool",
                               "xwininfo", "xprop", "wmctrl", "import"),
                              "della barra del titolo")


def property_atoms(display, window, name):
    text = display.run("xprop", "-id", str(window), name)
    return {a.strip() for a in text.partition("=")[2].split(",") if a.strip()}


def frame_extents(display, window):
    text = display.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
    return [int(v) for v in text.partition("=")[2].split(",")]


def screenshot(display):
    """The whole screen as (width, height, rgb bytes)."""
    ppm = subprocess.run(["import", "-window", "root", "-display", display.name, "-depth", "8", "ppm:-"],
                         capture_output=True, timeout=STEP_TIMEOUT, check=True).stdout
    fields, offset = [], 0
    while len(fields) < 4:  # magic, width, height, maximum; one space after each
        end = offset
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[offset:end])
        offset = end + 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise Failure(f"import gave an unexpected picture: {fields}")
    return int(fields[1]), int(fields[2]), ppm[offset:]


def bare(shot, left, right, top, bottom):
    """Whether every row of the rectangle is one colour: no glyph in it."""
    width, _, pixels = shot
    for y in range(top, bottom):
        row = [pixels[3 * (y * width + x):3 * (y * width + x) + 3] for x in range(left, right)]
        for channel in range(3):
            values = [p[channel] for p in row]
            if max(values) - min(values) > ROW_TOLERANCE:
                return False
    return True


def wm_state(display, window):
    text = display.run("xprop", "-id", str(window), "WM_STATE", check=False)
    return "Iconic" if "Iconic" in text else "Normal" if "Normal" in text else None


def run_case(program, window_manager, workdir):
    forbidden, bare_ends = CASES[window_manager]
    display = Display(workdir, window_manager)
    panel = None
    try:
        stdout_path = os.path.join(workdir, "stdout")
        with open(stdout_path, "w") as out, open(os.path.join(workdir, "stderr"), "w") as err:
            panel = subprocess.Popen([program], env=display.env(), stdout=out, stderr=err)
        window = wait_for("the panel's window", lambda: next(
            (w for w, t in display.windows(panel.pid).items() if t == WINDOW_TITLE), None))
        x, y, width, _ = display.settled_origin(window)

        hints = display.run("xprop", "-id", str(window), "_MOTIF_WM_HINTS")
        if hints.partition("=")[2].strip() != MOTIF_HINTS:
            raise Failure(f"the window's Motif hints are {hints.strip()}, not {MOTIF_HINTS}")
        allowed = property_atoms(display, window, "_NET_WM_ALLOWED_ACTIONS")
        wrong = allowed & (NEVER_ALLOWED | forbidden)
        if wrong:
            raise Failure(f"{window_manager} allows {sorted(wrong)}; it allows {sorted(allowed)}")

        _, _, title_height, _ = frame_extents(display, window)
        shot = screenshot(display)
        rows = (y - title_height + 3, y - 3)
        ends = {"left": (x + 2, x + END_WIDTH), "right": (x + width - END_WIDTH, x + width - 2)}
        for end in bare_ends:
            if not bare(shot, *ends[end], *rows):
                raise Failure(f"{window_manager} draws something at the {end} end of the title bar")

        # xdotool sends the ICCCM request to iconify, as a minimise button would.
        display.run("xdotool", "windowminimize", str(window))
        time.sleep(1.0)
        wait_for("the panel to be back on screen after a minimise",
                 lambda: wm_state(display, window) == "Normal" and
                 display.client_origin(window) is not None)

        # Rolled up to its title bar (xfwm4's shade button, openbox's wheel on
        # the title bar), the panel is rolled down again.
        display.run("wmctrl", "-i", "-r", hex(window), "-b", "add,shaded")
        time.sleep(1.0)
        wait_for("the panel to be rolled down again after a shade",
                 lambda: "SHADED" not in display.run("xprop", "-id", str(window),
                                                     "_NET_WM_STATE", check=False) and
                 display.client_origin(window) is not None)

        display.run("wmctrl", "-i", "-c", hex(window))
        try:
            code = panel.wait(timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the window manager's close request did not end the program")
        if code != 0:
            raise Failure(f"closed by {window_manager}, the program exited {code}")
        with open(stdout_path) as written:
            if written.read():
                raise Failure("the program wrote on the port when it was closed")
        print(f"{window_manager}: allows {', '.join(sorted(allowed))}")
    finally:
        stop(panel)
        display.close()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    require_tools()

    def under(workdir, window_manager):
        folder = os.path.join(workdir, window_manager)
        os.mkdir(folder)
        run_case(sys.argv[1], window_manager, folder)

    sys.exit(case_runner.run_cases(
        [(wm, lambda workdir, wm=wm: under(workdir, wm)) for wm in CASES], prefix="title-bar-"))


if __name__ == "__main__":
    main()
