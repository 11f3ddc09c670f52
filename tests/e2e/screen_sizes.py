#!/usr/bin/python3
"""zuv-robot-sim on screens of every size it is meant for, from a Raspberry
Pi's 800x480 touch display up, at the default font and with large desktop
fonts (Xft.dpi 144 and 192), under openbox, metacity and xfwm4: each case its
own X server.

The panel opens at (279,160) wherever its frame fits there, and is moved no
further than it takes to be on screen otherwise; on a screen shorter than the
panel it stands at the top and its photograph, never its controls, gives up
rows. The monitor opens on the screen and covers none of the panel's labels
and buttons. Read back from the screen's pixels: every button is drawn, as in
every other case of the same font size, and uncovering the screen (the
monitor withdrawn) changes none of them. On the monitor, the timing diagram's
time labels stand apart.

usage: screen_sizes.py ZUV_ROBOT_SIM FINESTRA_UI [CASE...]
       a case is named WINDOW_MANAGER-SCREEN-DPI, e.g. xfwm4-800x480-192;
       a part of a name picks every case that has it (openbox, 800x480, -192)
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import case_runner  # noqa: E402
from x_display import Display, Failure, die_with_parent, read_layout, stop, wait_for  # noqa: E402

PANEL_TITLE = "ZUV Controllo Robot"
MONITOR_TITLE = "Porta parallela simulata"

# Where the panel was designed to open, frame included, and its client area.
DESIGNED_CORNER = (279, 160)
CLIENT = (610, 516)
PICTURE = "FotoSfondo"

BUTTONS = ["ButtonAvanti", "Button1", "Button3", "Button4", "Button5", "Button6", "Button7",
           "Button8", "btnRead", "Exit"]
LABELS = ["Label3", "Label4"]

WINDOW_MANAGERS = ["openbox", "metacity", "xfwm4"]
SCREENS = ["800x480", "1024x600", "1280x720", "1280x1024"]
DPIS = [96, 144, 192]
# Where the monitor has room beside the panel for all of it, it covers no
# pixel of the panel's frame.
ROOMY = {("1280x720", 96), ("1280x1024", 96), ("1920x1080", 96)}

# The timing diagram's and the floor view's backgrounds.
DIAGRAM_BACKGROUND = (0x11, 0x18, 0x20)
FLOOR = (0x1b, 0x24, 0x30)


def cases():
    """(name, window manager, screen, dpi), every combination, and larger
    screens."""
    table = [(f"{wm}-{screen}-{dpi}", wm, screen, dpi)
             for wm in WINDOW_MANAGERS for screen in SCREENS for dpi in DPIS]
    # Roomy enough for the floor and the diagram side by side, which leaves
    # the diagram narrowest.
    table += [(f"openbox-1920x1080-{dpi}", "openbox", "1920x1080", dpi) for dpi in DPIS]
    return table


class Screen:
    """The whole screen's pixels, RGB."""

    def __init__(self, display):
        ppm = display.run_bytes("import", "-window", "root", "-depth", "8", "ppm:-")
        fields, offset = [], 0
        while len(fields) < 4:  # magic, width, height, maximum; one space after each
            end = offset
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[offset:end])
            offset = end + 1
        self.width, self.height = int(fields[1]), int(fields[2])
        self.raw = ppm[offset:]
        self.ppm = ppm

    def region(self, x, y, width, height):
        return b"".join(self.raw[((row * self.width) + x) * 3:((row * self.width) + x + width) * 3]
                        for row in range(y, y + height))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.ppm)


def intersection(a, b):
    x0, y0 = max(a[0], b[0]), max(a[1], b[1])
    x1, y1 = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (x0, y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else None


def inside(rect, width, height):
    x, y, w, h = rect
    return x >= 0 and y >= 0 and x + w <= width and y + h <= height


def expected_fit(extents, width, height):
    """Where the panel's frame belongs and how many rows of the photograph
    are cut: at the designed corner if the frame fits there, else moved just
    onto the screen; rows of the photograph given up only as far as the frame
    is taller than the screen."""
    left, right, top, bottom = extents
    frame_width = CLIENT[0] + left + right
    frame_height = CLIENT[1] + top + bottom
    cut = max(0, frame_height - height)
    frame_height -= cut
    x = max(0, min(DESIGNED_CORNER[0], width - frame_width))
    y = max(0, min(DESIGNED_CORNER[1], height - frame_height))
    return (x, y), cut


class Session:
    """zuv-robot-sim on a display of its own, both its windows framed."""

    def __init__(self, workdir, program, window_manager, screen, dpi):
        self.display = Display(workdir, window_manager, screen, dpi=None if dpi == 96 else dpi)
        self.process = None
        try:
            with open(os.path.join(workdir, "stderr"), "w") as err:
                self.process = subprocess.Popen(
                    [program], env=self.display.env(HOME=workdir, XDG_CONFIG_HOME=workdir),
                    stdout=subprocess.DEVNULL, stderr=err, preexec_fn=die_with_parent)
            self.panel, self.monitor = wait_for("the panel and the monitor on screen",
                                                self._both_windows)
            last = [None]

            def settled():
                now = (self.display.frame_rect(self.panel), self.display.frame_rect(self.monitor),
                       self.display.client_origin(self.panel))
                same = None not in now and now == last[0]
                last[0] = now
                return now if same else None

            self.panel_frame, self.monitor_frame, self.panel_client = wait_for(
                "both frames to settle", settled, interval=0.1)
        except BaseException:
            self.close()
            raise

    def _both_windows(self):
        titles = {title: window for window, title in self.display.windows(self.process.pid).items()}
        if PANEL_TITLE in titles and MONITOR_TITLE in titles:
            return titles[PANEL_TITLE], titles[MONITOR_TITLE]
        return None

    def extents(self, window):
        text = self.display.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
        return tuple(int(v) for v in text.partition("=")[2].split(","))

    def close(self):
        stop(self.process)
        self.display.close()


def check_panel_fit(session, layout, width, height):
    """The panel's place and size against the rule; the controls' rectangles
    on the screen."""
    problems = []
    (x, y), cut = expected_fit(session.extents(session.panel), width, height)
    if session.panel_frame[:2] != (x, y):
        problems.append(f"the panel's frame is at {session.panel_frame[:2]}, not at {(x, y)}")
    client_size = session.panel_client[2:]
    if client_size != (CLIENT[0], CLIENT[1] - cut):
        problems.append(f"the panel's client area is {client_size}, not "
                        f"{(CLIENT[0], CLIENT[1] - cut)} ({cut} rows of the photograph cut)")
    if not inside(session.panel_frame, width, height):
        problems.append(f"the panel's frame {session.panel_frame} leaves the screen")
    px, py = session.panel_client[:2]
    controls = {name: (px + bx, py + by - cut, bw, bh)
                for name, (bx, by, bw, bh) in layout.items() if name in BUTTONS + LABELS}
    return problems, controls


def check_monitor(session, controls, width, height, roomy):
    problems = []
    frame = session.monitor_frame
    if not inside(frame, width, height):
        problems.append(f"the monitor's frame {frame} leaves the screen")
    for name, rect in controls.items():
        if intersection(rect, frame):
            problems.append(f"the monitor covers the panel's {name} at {rect}")
    if roomy and intersection(frame, session.panel_frame):
        problems.append(f"the monitor's frame {frame} covers part of the panel's "
                        f"{session.panel_frame} though it has room beside it")
    return problems


def check_buttons_drawn(session, controls, looks, dpi, workdir):
    """Each control's pixels as the screen shows it: not one flat colour, the
    same once the monitor is withdrawn (nothing covered it), and the same as
    in every other case at this font size."""
    shown = Screen(session.display)
    session.display.run("xdotool", "windowunmap", "--sync", str(session.monitor))
    time.sleep(0.2)
    bare = Screen(session.display)
    problems = []
    for name, rect in controls.items():
        pixels = shown.region(*rect)
        if len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3))) == 1:
            problems.append(f"{name} is one flat colour")
        elif pixels != bare.region(*rect):
            problems.append(f"{name} changes once the monitor is withdrawn: it was covered")
        elif looks.setdefault((dpi, name), pixels) != pixels:
            problems.append(f"{name} does not look as in the other cases at Xft.dpi {dpi}")
    if problems:
        shown.save(os.path.join(workdir, "screen.ppm"))
        bare.save(os.path.join(workdir, "screen-without-monitor.ppm"))
    return problems


class Window:
    """One window's pixels, RGB, as the X server has them."""

    def __init__(self, display, window):
        x, y, self.width, self.height = display.client_origin(window)
        self.raw = display.run_bytes("import", "-window", str(window), "-depth", "8", "rgb:-")
        if len(self.raw) != self.width * self.height * 3:
            raise Failure(f"import gave {len(self.raw)} bytes for {self.width}x{self.height}")

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.raw[at:at + 3])

    def box_of(self, colour):
        """The smallest rectangle holding every pixel of `colour`, or None."""
        xs, ys = [], []
        for y in range(self.height):
            row = self.raw[y * self.width * 3:(y + 1) * self.width * 3]
            at = row.find(bytes(colour))
            while at != -1:
                if at % 3 == 0:
                    xs.append(at // 3)
                    ys.append(y)
                at = row.find(bytes(colour), at + 1)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def save(self, path):
        with open(path, "wb") as f:
            f.write(f"P6 {self.width} {self.height} 255\n".encode() + self.raw)


def is_label(pixel):
    """The time labels are grey; the diagram's background, grid and traces
    are dark or coloured."""
    r, g, b = pixel
    return max(r, g, b) - min(r, g, b) < 16 and min(r, g, b) > 0x48


def scroll_to_the_bottom(session):
    """Scrolls the monitor to its end, with the wheel over its right edge
    (over the scroll bar, or the margin beside the views, which do not take
    the wheel)."""
    x, y, width, height = session.display.client_origin(session.monitor)
    session.display.run("xdotool", "mousemove", str(x + width - 2), str(y + height // 2),
                        "click", "--repeat", "40", "--delay", "5", "5")
    session.display.run("xdotool", "mousemove", "0", "0")
    time.sleep(0.15)


def runs(columns, join):
    """Sorted columns as [start, end) runs, gaps up to `join` columns joined."""
    found = []
    for x in sorted(columns):
        if found and x - found[-1][1] <= join:
            found[-1][1] = x + 1
        else:
            found.append([x, x + 1])
    return found


def is_amber(pixel):
    """STROBE's colour, and its blends with the dark background."""
    r, g, b = pixel
    return r > 60 and r > g > b and r - b > 40


def check_time_labels(session, workdir):
    """The timing diagram's time labels, read from the monitor's pixels at
    the end of its scrolling. Measured against the line name "STROBE",
    written in the same font at the diagram's left: labels stand apart by
    a quarter of its width at least (the fix keeps two digits between
    them; a space inside "-1,5 s" is much narrower), and none is wider than
    most of it ("-1,5 s", the widest, is about two thirds as wide; two
    labels run together are wider than it)."""
    scroll_to_the_bottom(session)
    shot = Window(session.display, session.monitor)
    box = shot.box_of(DIAGRAM_BACKGROUND)
    if box is None:
        shot.save(os.path.join(workdir, "monitor.ppm"))
        return [f"no timing diagram on the monitor, even scrolled to its end (picture in "
                f"{workdir})"]
    left, top, right, bottom = box
    labels, amber = set(), set()
    for y in range(top, bottom):
        for x in range(left, right):
            pixel = shot.pixel(x, y)
            if is_label(pixel):
                labels.add(x)
            elif is_amber(pixel):
                amber.add(x)
    if not labels or not amber:
        shot.save(os.path.join(workdir, "monitor.ppm"))
        return [f"the timing diagram shows no time label or no STROBE (picture in {workdir})"]
    # The name stands 10 pixels clear of its trace.
    name = runs(amber, 6)[0]
    strobe = name[1] - name[0]
    found = runs(labels, strobe // 4)
    wide = [run for run in found if run[1] - run[0] > 0.85 * strobe]
    if wide:
        shot.save(os.path.join(workdir, "monitor.ppm"))
        return [f"time labels run together on the monitor at columns {wide} (\"STROBE\" is "
                f"{strobe} wide; picture in {workdir})"]
    return []


def check_scale_bar(session, workdir):
    """Zoomed in as far as the wheel goes, the floor view's scale bar and its
    label (drawn in the lid's arrow colour, bright on the dark floor) keep
    clear of the view's right edge. Where the monitor opens too small to
    show the whole view, nothing is checked here."""
    shot = Window(session.display, session.monitor)
    box = shot.box_of(FLOOR)
    if box is None:
        return []
    left, top, right, bottom = box
    # Whole when its box's frame shows on both sides, not the edge of the
    # scrolled area or the window.
    middle = (top + bottom) // 2
    if (left < 3 or right + 3 > shot.width or bottom + 3 > shot.height or
            shot.pixel(left - 3, middle) != shot.pixel(right + 2, middle)):
        return []
    x, y = session.display.client_origin(session.monitor)[:2]
    session.display.run("xdotool", "mousemove", str(x + (left + right) // 2),
                        str(y + (top + bottom) // 2), "click", "--repeat", "40", "--delay", "5",
                        "4", "mousemove", "0", "0")
    time.sleep(0.15)
    shot = Window(session.display, session.monitor)
    bright = [x for y in range(max(top, bottom - 40), bottom) for x in range(left, right)
              if min(shot.pixel(x, y)) > 0xb0]
    if not bright or max(bright) >= right - 3:
        shot.save(os.path.join(workdir, "monitor.ppm"))
        return [f"zoomed in, the floor view's scale bar {'is gone' if not bright else 'runs to its edge'}"
                f" (picture in {workdir})"]
    return []


def run_case(workdir, program, layout, looks, window_manager, screen, dpi):
    width, height = map(int, screen.split("x"))
    session = Session(workdir, program, window_manager, screen, dpi)
    try:
        print(f"  panel frame {session.panel_frame}, client {session.panel_client}, monitor "
              f"frame {session.monitor_frame}", flush=True)
        problems, controls = check_panel_fit(session, layout, width, height)
        problems += check_monitor(session, controls, width, height, (screen, dpi) in ROOMY)
        problems += check_scale_bar(session, workdir)
        problems += check_time_labels(session, workdir)
        problems += check_buttons_drawn(session, controls, looks, dpi, workdir)
        if problems:
            raise Failure("; ".join(problems) + f" (pictures in {workdir})")
    finally:
        session.close()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    case_runner.require_tools(("Xvfb", "xrdb", "dbus-daemon", "xdotool", "xwininfo", "xprop",
                               "import", *WINDOW_MANAGERS), "delle dimensioni dello schermo")
    program, ui_file, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    layout = read_layout(ui_file)
    looks = {}

    def case(workdir, name, window_manager, screen, dpi):
        folder = os.path.join(workdir, name)
        os.mkdir(folder)
        run_case(folder, program, layout, looks, window_manager, screen, dpi)

    return case_runner.run_cases(
        [(name, lambda workdir, n=name, w=wm, s=screen, d=dpi: case(workdir, n, w, s, d))
         for name, wm, screen, dpi in cases()], wanted=wanted, prefix="zuv-screens-")


if __name__ == "__main__":
    sys.exit(main())
