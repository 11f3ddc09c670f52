#!/usr/bin/python3
"""What the operator sees after each way of pressing a button: zuv-robot-sim
in a real X server, pressed with the keyboard, with clicks queued behind a
running command, hovered, covered and uncovered; its pictures are read back
from the X server. Each of the ten buttons must look exactly as it did at
rest before anything was pressed, and the monitor must show the port's final
state soon after the last write.

usage: panel_pixels.py ZUV_ROBOT_SIM FINESTRA_UI [CASE...]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from operator_session import COMMANDS, Expectation, check_trace, main, monitor_window  # noqa: E402
from x_display import Failure, wait_for  # noqa: E402

BUTTONS = ["ButtonAvanti", "Button1", "Button3", "Button4", "Button5", "Button6", "Button7",
           "Button8", "btnRead", "Exit"]
# Where Tab goes, from &Avanti, which has the keyboard at start, round to it.
TAB_ORDER = ["ButtonAvanti", "Button1", "Button3", "Button4", "Button5", "Button6", "Button7",
             "Button8", "Exit", "Edit1", "Edit2", "ListBox1", "btnRead"]

# How soon after the port has gone quiet a change must be on screen.
PANEL_DRAWN_S = 0.1
MONITOR_DRAWN_S = 0.2

# A lit lamp's face on the monitor: a data line, STROBE. An unlit lamp is a
# much darker shade of the same colour.
LIT_LAMP_FACES = {(0xFF, 0x3B, 0x30), (0xFF, 0xB0, 0x20)}
# The timing diagram's background.
DIAGRAM_BACKGROUND = (0x11, 0x18, 0x20)
# The columns at the diagram's right edge, the present: wider than the plot's
# margin, narrower than the time a queued command's last pulse takes to
# scroll out of them.
PRESENT_COLUMNS = 14

class Picture:
    """A window's pixels as the X server has them, RGB, row by row."""

    def __init__(self, display, window):
        info = display.run("xwininfo", "-id", str(window))
        self.width = int(info.split("Width:")[1].split()[0])
        self.height = int(info.split("Height:")[1].split()[0])
        raw = display.run_bytes("import", "-window", str(window), "-depth", "8", "rgb:-")
        if len(raw) != self.width * self.height * 3:
            raise Failure(f"import gave {len(raw)} bytes for a {self.width}x{self.height} window")
        self.raw = raw

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.raw[at:at + 3])

    def region(self, x, y, width, height):
        rows = []
        for row in range(y, y + height):
            at = (row * self.width + x) * 3
            rows.append(self.raw[at:at + width * 3])
        return b"".join(rows)

    def save(self, path):
        with open(path, "wb") as f:
            f.write(f"P6 {self.width} {self.height} 255\n".encode() + self.raw)


def is_flat(pixels):
    return len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3))) == 1


class Looks:
    """Each button's picture at rest, hovered and held down, taken from a
    panel that nothing has been pressed on. At rest &Avanti has the keyboard;
    with `focus`, each control's picture with the focus and without it too,
    read at every stop of one round of Tab (which ends on &Avanti again)."""

    def __init__(self, panel, focus=False):
        self.panel = panel
        away(panel)
        shot = Picture(panel.display, panel.window)
        self.rest = {b: shot.region(*panel.layout[b]) for b in BUTTONS}
        for button, pixels in self.rest.items():
            if is_flat(pixels):
                raise Failure(f"{button} is one flat colour before anything was pressed")
        self.focused = {"ButtonAvanti": self.rest["ButtonAvanti"]}
        self.unfocused = dict(self.rest)
        if focus:
            self._round_of_tab(shot)

    def _round_of_tab(self, at_start):
        panel = self.panel
        for stop in TAB_ORDER[1:] + TAB_ORDER[:1]:
            panel.key("Tab")
            time.sleep(PANEL_DRAWN_S)
            shot = Picture(panel.display, panel.window)
            self.focused[stop] = shot.region(*panel.layout[stop])
            if stop == "Button1":
                self.unfocused["ButtonAvanti"] = shot.region(*panel.layout["ButtonAvanti"])
        for stop in TAB_ORDER:
            if stop not in self.unfocused:
                self.unfocused[stop] = at_start.region(*panel.layout[stop])
            if self.focused[stop] == self.unfocused[stop]:
                raise Failure(f"{stop} looks the same with the keyboard's focus as without it: "
                              "the operator cannot tell where Enter and Space go")
        if self.focused["ButtonAvanti"] != self.rest["ButtonAvanti"]:
            raise Failure("after a round of Tab, &Avanti does not look as it did at start")

    def with_focus_on(self, button):
        """Each button's picture at rest with the keyboard's focus on `button`."""
        return {b: self.focused[b] if b == button else self.unfocused[b] for b in BUTTONS}

    def take(self, button, hold):
        """The button's picture with the pointer on it, held down if `hold`;
        then the pointer leaves it without clicking."""
        panel = self.panel
        panel.point_at(button)
        if hold:
            panel.display.run("xdotool", "mousedown", "1")
        time.sleep(PANEL_DRAWN_S)
        pixels = Picture(panel.display, panel.window).region(*panel.layout[button])
        away(panel)
        if hold:
            panel.display.run("xdotool", "mouseup", "1")
        return pixels


def away(panel):
    """The pointer off the panel and the monitor, on the bare screen."""
    panel.display.run("xdotool", "mousemove", "2", "1000")
    time.sleep(0.05)


def compare_buttons(panel, looks, after, focus="ButtonAvanti"):
    """Every button against its picture at rest with the keyboard's focus on
    `focus` (where the last click left it). Saves the panel's picture when
    one differs."""
    shot = Picture(panel.display, panel.window)
    wanted = looks.rest if focus == "ButtonAvanti" else looks.with_focus_on(focus)
    wrong = []
    for button in BUTTONS:
        pixels = shot.region(*panel.layout[button])
        if is_flat(pixels):
            wrong.append(f"{button} is one flat colour")
        elif pixels != wanted[button]:
            wrong.append(f"{button} differs from its picture at rest"
                         f"{' with the focus' if button == focus else ''}")
    if wrong:
        path = os.path.join(panel.display.workdir, f"panel-{len(os.listdir(panel.display.workdir))}.ppm")
        shot.save(path)
        raise Failure(f"after {after}: " + "; ".join(wrong) + f" (picture: {path})")


def played(panel, expect, what, widgets, how):
    """Waits for the commands of `widgets` on top of `expect`, checks the
    whole trace, and waits for the drawing time once the last write is out."""
    total = 0
    for widget in widgets:
        total = expect.add(widget, how)
    panel.wait_for_writes(total, what, timeout=60)
    time.sleep(PANEL_DRAWN_S)


def settle(panel):
    """Lets the program draw its first picture, and takes the pointer away."""
    away(panel)
    time.sleep(0.3)


# ---- the cases -------------------------------------------------------------


def after_keys(*keys):
    def case(panel):
        settle(panel)
        looks = Looks(panel)
        expect = Expectation()
        for key in keys:
            panel.key(key)
            widget = "ButtonAvanti" if key in ("Return", "space") else {
                "alt+a": "ButtonAvanti", "alt+d": "Button1", "alt+s": "Button3",
                "alt+i": "Button4", "alt+f": "btnRead"}[key]
            played(panel, expect, key, [widget], key)
            compare_buttons(panel, looks, key)
        check_trace(panel, expect.writes, expect.labels)
    return case


def at_rest_after(what, press, widgets, how):
    """A case: `press` (given the panel) plays the commands of `widgets`, by
    clicks; afterwards every button looks as at rest, the keyboard's focus
    drawn on the last one clicked."""
    def case(panel):
        settle(panel)
        looks = Looks(panel, focus=widgets[-1] != "ButtonAvanti")
        expect = Expectation()
        press(panel)
        away(panel)
        played(panel, expect, what, widgets, how)
        compare_buttons(panel, looks, what, focus=widgets[-1])
        check_trace(panel, expect.writes, expect.labels)
    return case


def click_then_queued_click(panel):
    # Destra, and Sinistra clicked while Destra's command still runs.
    x1, y1 = panel.centre("Button1")
    x3, y3 = panel.centre("Button3")
    panel.display.run("xdotool", "mousemove", str(x1), str(y1), "click", "1", "sleep", "0.02",
                      "mousemove", str(x3), str(y3), "click", "1")


def thirty_clicks(panel):
    panel.point_at("ButtonAvanti")
    panel.display.run("xdotool", "click", "--repeat", "30", "--delay", "5", "1")


def case_hover_and_press_after_a_command(panel):
    # The operator's next move after a command: the pointer over a button
    # lights it up, the mouse button held on it shows it pressed.
    settle(panel)
    looks = Looks(panel, focus=True)
    hovered = looks.take("Button3", hold=False)
    pressed = looks.take("Button4", hold=True)
    if pressed == looks.focused["Button4"]:
        raise Failure("Indietro held down looks as at rest: the pressed look cannot be told")
    expect = Expectation()
    panel.click("Button1")
    away(panel)
    played(panel, expect, "Destra", ["Button1"], "click")
    compare_buttons(panel, looks, "Destra", focus="Button1")
    for button, want, hold in (("Button3", hovered, False), ("Button4", pressed, True)):
        if looks.take(button, hold) != want:
            raise Failure(f"after a command, {button} {'held down' if hold else 'under the pointer'}"
                          " does not look as it did before any command")
    check_trace(panel, expect.writes, expect.labels)


def case_focus_after_a_command(panel):
    # Tab after a command draws the focus on the next button, as before any.
    settle(panel)
    looks = Looks(panel)
    panel.key("Tab")
    time.sleep(PANEL_DRAWN_S)
    focused = Picture(panel.display, panel.window).region(*panel.layout["Button1"])
    if focused == looks.rest["Button1"]:
        raise Failure("Destra with the keyboard's focus looks as at rest: the focus cannot be told")
    panel.key("shift+Tab")
    expect = Expectation()
    panel.key("Return")
    played(panel, expect, "Enter", ["ButtonAvanti"], "Enter")
    panel.key("Tab")
    time.sleep(PANEL_DRAWN_S)
    if Picture(panel.display, panel.window).region(*panel.layout["Button1"]) != focused:
        raise Failure("after a command, Tab does not draw the focus on Destra as before")
    check_trace(panel, expect.writes, expect.labels)


def case_covered_and_uncovered(panel):
    settle(panel)
    looks = Looks(panel)
    expect = Expectation()
    panel.key("Return")
    played(panel, expect, "Enter", ["ButtonAvanti"], "Enter")
    monitor = monitor_window(panel)
    frame_before = panel.display.frame_rect(monitor)
    panel.display.run("xdotool", "windowmove", str(monitor), "279", "160")
    panel.display.run("xdotool", "windowraise", str(monitor))
    time.sleep(0.3)
    panel.display.run("xdotool", "windowmove", str(monitor), str(frame_before[0]),
                      str(frame_before[1]))
    panel.display.run("xdotool", "windowactivate", "--sync", panel.window)
    away(panel)
    time.sleep(0.3)
    compare_buttons(panel, looks, "Enter, then the panel covered and uncovered")
    check_trace(panel, expect.writes, expect.labels)


def lit_lamp_pixels(picture):
    return sum(1 for i in range(0, len(picture.raw), 3)
               if tuple(picture.raw[i:i + 3]) in LIT_LAMP_FACES)


def present_of_diagram(picture):
    """The columns at the timing diagram's right edge, found by its background."""
    xs, ys = [], []
    for y in range(0, picture.height, 2):
        row = picture.region(0, y, picture.width, 1)
        for x in range(0, picture.width, 2):
            if tuple(row[x * 3:x * 3 + 3]) == DIAGRAM_BACKGROUND:
                xs.append(x)
                ys.append(y)
    if not xs:
        raise Failure("no timing diagram on the monitor")
    right, top, bottom = max(xs) + 1, min(ys), max(ys) + 1
    return picture.region(right - PRESENT_COLUMNS, top, PRESENT_COLUMNS, bottom - top)


def case_monitor_current_after_a_long_series(panel):
    # Thirty commands queued behind one another, then Folle: the monitor
    # shows the lines off, as the port holds them, and the diagram's present
    # reads as it did at start.
    settle(panel)
    looks = Looks(panel)
    monitor = monitor_window(panel)
    at_start = Picture(panel.display, monitor)
    present = present_of_diagram(at_start)
    if lit_lamp_pixels(at_start):
        raise Failure("a lamp is lit before anything was written")
    expect = Expectation()
    panel.key("alt+a")
    played(panel, expect, "Alt+A", ["ButtonAvanti"], "Alt+A")
    time.sleep(MONITOR_DRAWN_S - PANEL_DRAWN_S)
    if not lit_lamp_pixels(Picture(panel.display, monitor)):
        raise Failure("after Alt+A the monitor shows no lamp lit (0x5A and STROBE are high)")
    panel.display.run("xdotool", "key", "--delay", "5", *(["alt+d"] * 30 + ["alt+a"] * 30),
                      "alt+f")
    played(panel, expect, "the long series, then Folle",
           ["Button1"] * 30 + ["ButtonAvanti"] * 30 + ["btnRead"], "a queued key")
    time.sleep(MONITOR_DRAWN_S - PANEL_DRAWN_S)
    shot = Picture(panel.display, monitor)
    lit = lit_lamp_pixels(shot)
    if lit or present_of_diagram(shot) != present:
        path = os.path.join(panel.display.workdir, "monitor-after-folle.ppm")
        shot.save(path)
        raise Failure(f"{MONITOR_DRAWN_S * 1000:.0f} ms after Folle the monitor still shows "
                      f"{'lit lamps' if lit else 'a line high at the present'} (picture: {path})")
    compare_buttons(panel, looks, "the long series and Folle")
    check_trace(panel, expect.writes, expect.labels)


def case_busy_cursor_while_presses_wait(panel):
    # While queued commands play, the pointer over the panel and the monitor
    # is the busy cursor; once they are over, each place has its own again.
    # The busy cursor may be animated: its pictures are told apart from the
    # others, never compared with each other.
    settle(panel)
    display = panel.display
    x, y, width, height = display.client_origin(monitor_window(panel))
    display.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2))
    time.sleep(PANEL_DRAWN_S)
    arrow = display.cursor_image()
    panel.point_at("ButtonAvanti")
    time.sleep(PANEL_DRAWN_S)
    up_arrow = display.cursor_image()
    if up_arrow == arrow:
        raise Failure("over Avanti the pointer is the plain arrow, not Avanti's own cursor")
    display.run("xdotool", "click", "--repeat", "15", "--delay", "5", "1")
    panel.wait_for_writes(12, "the first of fifteen clicks")
    if display.cursor_image() in (arrow, up_arrow):
        raise Failure("while the clicks wait their turn the pointer over Avanti is its own "
                      "cursor or the arrow, not the busy one")
    display.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2))
    time.sleep(PANEL_DRAWN_S)
    if panel.count() < 15 * 12 and display.cursor_image() in (arrow, up_arrow):
        raise Failure("over the monitor the pointer is its arrow while commands play")
    expect = Expectation()
    played(panel, expect, "fifteen clicks on Avanti", ["ButtonAvanti"] * 15, "click")
    panel.quiet()
    panel.point_at("ButtonAvanti")
    time.sleep(PANEL_DRAWN_S)
    if display.cursor_image() != up_arrow:
        raise Failure("once the commands are over, the pointer over Avanti is not its own cursor")
    check_trace(panel, expect.writes, expect.labels)


def case_esc_during_a_long_series_then_folle(panel):
    # Esc cuts thirty queued presses short; "Folle", pressed after it, plays
    # and the monitor shows the lines off; every button is drawn as at rest.
    settle(panel)
    looks = Looks(panel)
    monitor = monitor_window(panel)
    present = present_of_diagram(Picture(panel.display, monitor))
    panel.display.run("xdotool", "key", "--delay", "5", *(["alt+d"] * 30))
    panel.display.run("xdotool", "key", "Escape")
    panel.display.run("xdotool", "key", "alt+f")
    series = Expectation()
    for _ in range(30):
        series.add("Button1", "a queued key")
    release = [w[:2] for w in COMMANDS["btnRead"][1]]
    wait_for("Folle after the Esc", lambda: [w[1:] for w in panel.writes[-3:]] == release)
    panel.quiet()
    cut = panel.count() - len(release)
    if cut % 3 or cut >= len(series.writes) or \
            [w[1:] for w in panel.writes[:cut]] != [w[:2] for w in series.writes[:cut]]:
        raise Failure(f"the series is not cut short at a step boundary\n{panel.dump()}")
    time.sleep(MONITOR_DRAWN_S)
    shot = Picture(panel.display, monitor)
    path = os.path.join(panel.display.workdir, "monitor-after-esc.ppm")
    shot.save(path)
    if lit_lamp_pixels(shot) or present_of_diagram(shot) != present:
        raise Failure(f"after Esc and Folle the monitor does not show the lines off "
                      f"(picture: {path})")
    compare_buttons(panel, looks, "Esc and Folle")
    check_trace(panel, series.writes[:cut] + COMMANDS["btnRead"][1],
                series.labels[:cut] + ["Folle after the Esc"] * len(release))


CASES = {
    "enter": after_keys("Return"),
    "every_accelerator": after_keys("alt+a", "alt+d", "alt+s", "alt+i", "alt+f"),
    "space": after_keys("space"),
    "click_queued_behind_a_command": at_rest_after(
        "a click queued behind a command", click_then_queued_click, ["Button1", "Button3"],
        "click"),
    "double_click": at_rest_after("a double click on Sinistra",
                                  lambda panel: panel.click("Button3", times=2),
                                  ["Button3", "Button3"], "double click"),
    "thirty_queued_presses": at_rest_after("thirty queued presses on Avanti", thirty_clicks,
                                           ["ButtonAvanti"] * 30, "click"),
    "hover_and_press_after_a_command": case_hover_and_press_after_a_command,
    "focus_after_a_command": case_focus_after_a_command,
    "covered_and_uncovered": case_covered_and_uncovered,
    "monitor_current_after_a_long_series": case_monitor_current_after_a_long_series,
    "busy_cursor_while_presses_wait": case_busy_cursor_while_presses_wait,
    "esc_during_a_long_series_then_folle": case_esc_during_a_long_series_then_folle,
}

if __name__ == "__main__":
    # openbox takes every click on a window through a grab of its own, and
    # under a quick train of clicks it lets one in a few dozen trains go
    # astray before the program sees it (measured: none lost under metacity
    # or xfwm4 in 25 trains of 30 each, 3 of 25 trains short under openbox).
    # The window manager does not touch the pictures compared here.
    sys.exit(main(CASES, __doc__, window_manager="metacity"))
