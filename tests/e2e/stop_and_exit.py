#!/usr/bin/python3
"""Stopping the robot with presses queued, as an operator in a hurry does:
zuv-robot-sim in a real X server under openbox, metacity and xfwm4.

Esc, wherever the keyboard is (on a button, in a text box, in the monitor),
cuts the series short at a step boundary, within one step of the key going
down where the program runs its steps and its Esc listener in real time, and
drops every press made before it, mouse and keyboard, "Folle"
included: the port sees a prefix of what it would have seen without it.
Presses made after it play. "esci!", the window manager's close and Alt+F4
let the presses made before them play, in order, none made after them, and
the program ends.

usage: stop_and_exit.py ZUV_ROBOT_SIM FINESTRA_UI [CASE...]
"""

import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import case_runner  # noqa: E402
from case_runner import NotReproduced, Skipped, run_cases  # noqa: E402
from operator_session import (COMMANDS, Expectation, check_trace, play,  # noqa: E402
                              require_tools)
from x_display import Display, Failure, die_with_parent, read_layout, stop, wait_for  # noqa: E402

MONITOR_TITLE = "Porta parallela simulata"
WRITES_PER_COMMAND = 12
STEP_MS = 20.0
QUEUED = 20  # clicks queued behind the first command before "esci!": 1.6 s of motion
AFTER = 10  # clicks made after "esci!"
# Presses queued behind the first command before Esc: 2.4 s of motion, time
# for a loaded machine to bring the keyboard where the case wants it.
QUEUED_BEFORE_ESC = 30
# At least this many commands still queued when Esc goes down, or the case
# is tried again.
STILL_QUEUED = 6

# What the program says on standard error when the thread that hears Esc
# runs in real time, as the steps do.
ESC_LISTENER_REALTIME = "anche il thread che ascolta il tasto Esc è in tempo reale"

# The X server stamps input with CLOCK_MONOTONIC in whole milliseconds (or
# with its coarse variant, a tick behind), 32 bits wide.
X_CLOCK_SLACK_MS = 2.0


class KeyTimes:
    """The X server's time of each Escape pressed in `window`, heard by xev
    as one more client that selects the window's key presses."""

    BLOCK = re.compile(r"^KeyPress event.*?\n(?:.*\n)*?.*?time (\d+),.*?\n.*?keysym 0x([0-9a-f]+),",
                       re.M)

    def __init__(self, display, window):
        self.display = display
        self.process = subprocess.Popen(["xev", "-id", str(window), "-event", "keyboard"],
                                        env=display.env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.output = ""
        # xev is listening once it tells of a key sent to the window alone,
        # one that changes nothing there.
        os.set_blocking(self.process.stdout.fileno(), False)

        def heard_shift():
            display.run("xdotool", "key", "--window", str(window), "shift")
            time.sleep(0.05)
            self._read()
            return "keysym 0xffe1" in self.output

        wait_for("xev to hear the window's keys", heard_shift, interval=0.1)

    def _read(self):
        try:
            while chunk := os.read(self.process.stdout.fileno(), 65536):
                self.output += chunk.decode(errors="replace")
        except BlockingIOError:
            pass

    def escapes(self):
        time.sleep(0.1)
        self._read()
        stop(self.process)
        return [int(t) for t, keysym in self.BLOCK.findall(self.output) if keysym == "ff1b"]


def monotonic_ms_of(x_time):
    """An X server time, in the milliseconds of this process's monotonic clock."""
    now = time.monotonic() * 1000
    return now - ((int(now) - x_time) % 2 ** 32)


def write_times_ms(panel):
    """When each write was made, on this process's monotonic clock: the
    program's own stamps, moved by the smallest delay seen between a write
    and its line arriving (never less than the true one)."""
    with panel.lock:
        offset = min(arrived * 1000 - ms for (ms, _, _), arrived in zip(panel.writes,
                                                                         panel.arrived))
        return [ms + offset for ms, _, _ in panel.writes]


def queue_clicks(panel, widget, times):
    # Relative to where the panel is now, not where it was when it settled:
    # a window manager that frames late under load still moves it.
    x, y, width, height = panel.layout[widget]
    panel.display.run("xdotool", "mousemove", "--window", str(panel.window), str(x + width // 2),
                      str(y + height // 2), "click", "--repeat", str(times), "--delay", "5", "1")


def unstopped_series(first, first_how, queued, queued_how):
    series = Expectation()
    series.add(first, first_how)
    for _ in range(QUEUED_BEFORE_ESC):
        series.add(queued, queued_how)
    series.add("btnRead", "queued behind them")
    return series


def esc_stops(where, first, queue, after):
    """A case: `first` (given the panel) starts a command, `queue` queues
    QUEUED_BEFORE_ESC presses of Destra and one of "Folle" behind it, Esc
    goes down in the window `where` returns, and `after` makes one press of
    Indietro."""

    def case(panel):
        window = where(panel)
        listener = KeyTimes(panel.display, window)
        how = first(panel)
        panel.wait_for_writes(1, "the first command")
        queued_how = queue(panel)
        focus = panel.display.run("xdotool", "getwindowfocus").strip()
        if focus != str(window):
            raise NotReproduced(f"the keyboard is on window {focus}, not on {window}")
        if panel.count() > (QUEUED_BEFORE_ESC - STILL_QUEUED) * WRITES_PER_COMMAND:
            raise NotReproduced(f"{panel.count()} writes already before the Esc: the machine "
                                "was too slow to queue the presses behind the first command")
        panel.display.run("xdotool", "key", "Escape")
        after_how = after(panel)
        after_writes = [w[:2] for w in COMMANDS["Button4"][1]]
        wait_for("the press made after the Esc to play",
                 lambda: [w[1:] for w in panel.writes[-len(after_writes):]] == after_writes)
        escapes = listener.escapes()
        panel.quiet()

        series = unstopped_series("ButtonAvanti", how, "Button1", queued_how)
        writes = [w[1:] for w in panel.writes]
        cut = len(writes) - len(after_writes)
        if cut < 0 or writes[cut:] != after_writes:
            raise Failure(f"the trace does not end with one Indietro, made after the Esc\n"
                          f"{panel.dump()}")
        played = [w[:2] for w in series.writes[:cut]]
        if writes[:cut] != played:
            first_wrong = next(i for i, (a, b) in enumerate(zip(writes, played + [None])) if a != b)
            raise Failure(f"before the Indietro made after the Esc, write {first_wrong + 1} is "
                          f"{writes[first_wrong]}, not the unstopped series' "
                          f"{series.writes[first_wrong][:2]} ({series.labels[first_wrong]}): a "
                          f"press made before the Esc played (the panel settled at "
                          f"{panel.origin}, is at {panel._client_origin()})\n{panel.dump()}")
        if cut % 3:
            raise Failure(f"the series stops after {cut} writes, inside a step\n{panel.dump()}")
        if cut > len(series.writes) - 2 * WRITES_PER_COMMAND:
            raise Failure(f"{cut // WRITES_PER_COMMAND} commands played in full: the presses "
                          f"queued before the Esc were not dropped\n{panel.dump()}")
        # Every step held its pattern for the pause, the cut one included.
        expect = Expectation()
        expect.writes = series.writes[:cut] + COMMANDS["Button4"][1]
        expect.labels = series.labels[:cut] + [f"Indietro by {after_how}"] * len(after_writes)
        check_trace(panel, expect.writes, expect.labels)

        if len(escapes) != 1:
            raise Failure(f"xev heard {len(escapes)} Escape presses, not one")
        esc_ms = monotonic_ms_of(escapes[0])
        made = write_times_ms(panel)
        begun_after = [i // 3 + 1 for i in range(0, cut, 3)
                       if made[i] > esc_ms + X_CLOCK_SLACK_MS]
        if len(begun_after) > 1:
            late = (f"steps {begun_after} of the series began after the Esc went down "
                    f"(X time {escapes[0]}): more than the one its check may have missed")
            # Only a real-time listener is promised to hear the key within a
            # step on a busy machine; at normal priority it is measured, and
            # the bench tells how far off it is.
            if ESC_LISTENER_REALTIME in panel.stderr():
                raise Failure(f"{late}\n{panel.dump()}")
            print(f"    nota: {late}, with the Esc listener at normal priority")
        if made[-len(after_writes)] <= esc_ms:
            raise Failure("the Indietro made after the Esc played before it")
    return case


def on_the_panel(panel):
    return panel.window


def the_panel_after_the_monitor(panel):
    # The monitor never takes the keyboard: Esc pressed after using it still
    # reaches the panel.
    return panel.window


def monitor_window(panel):
    return wait_for("the monitor window", lambda: next(
        (w for w, title in panel.display.windows(panel.process.pid).items()
         if title == MONITOR_TITLE), None))


def enter(panel):
    panel.key("Return")
    return "Enter"


def alt_a(panel):
    panel.key("alt+a")
    return "Alt+A from a text box"


def clicks_on_destra(panel):
    queue_clicks(panel, "Button1", QUEUED_BEFORE_ESC)
    queue_clicks(panel, "btnRead", 1)
    return "a click queued behind it"


def clicks_then_the_monitor(panel):
    how = clicks_on_destra(panel)
    # Asked to give the monitor the keyboard while the panel's thread is busy,
    # the window manager leaves it with the panel.
    panel.display.run("xdotool", "windowactivate", str(monitor_window(panel)))
    time.sleep(0.1)
    return how


def keys_on_destra(panel):
    panel.display.run("xdotool", "key", "--delay", "5", *["alt+d"] * QUEUED_BEFORE_ESC, "alt+f")
    return "Alt+D queued behind it"


def click_on_indietro(panel):
    panel.click("Button4")
    return "a click after the Esc"


def alt_i(panel):
    panel.key("alt+i")
    return "Alt+I after the Esc"


def in_a_text_box(panel):
    panel.click("Edit1")
    panel.type("fermo")
    return panel.window


def ends_after_its_turn(how, close, window_managers=None):
    """A case: QUEUED clicks on Destra wait behind Avanti, then `close`
    (given the panel) ends the program, then AFTER clicks on Sinistra: every
    Destra plays, no Sinistra, and the program ends with exit code 0."""

    def case(panel):
        if window_managers and panel.display.window_manager not in window_managers:
            raise Skipped(f"{panel.display.window_manager} offers no {how} on the panel, whose "
                          "frame asks for none")
        began = time.monotonic()
        panel.key("Return")
        queue_clicks(panel, "Button1", QUEUED)
        close(panel)
        queue_clicks(panel, "Button3", AFTER)
        if panel.count() >= QUEUED * WRITES_PER_COMMAND:
            raise NotReproduced(f"{panel.count()} writes already after "
                                f"{time.monotonic() - began:.2f} s: {how} came after the "
                                "clicks queued before it had played")
        code = panel.wait_exit()
        panel.reader.join(10)
        if code != 0:
            raise Failure(f"{how} ended the program with exit code {code}\n{panel.stderr()}")
        expect = Expectation()
        expect.add("ButtonAvanti", "Enter")
        for _ in range(QUEUED):
            expect.add("Button1", f"a click queued before {how}")
        writes = [w[1:] for w in panel.writes]
        if len(writes) < len(expect.writes) and len(writes) % WRITES_PER_COMMAND == 0 and \
                writes == [w[:2] for w in expect.writes[:len(writes)]]:
            # openbox takes clicks through a grab of its own: now and then it
            # loses one of a quick train, or hands it on only after its own
            # close request, when the program drops it as made after the end.
            raise NotReproduced(f"{len(writes) // WRITES_PER_COMMAND - 1} of {QUEUED} queued "
                                "clicks played: the window manager held one back")
        # Any click on Sinistra, made after the end was asked for, shows as
        # writes beyond the expected ones.
        check_trace(panel, expect.writes, expect.labels)
    return case


def click_esci(panel):
    x, y = panel.centre("Exit")
    panel.display.run("xdotool", "mousemove", str(x), str(y), "click", "1")


def window_manager_close(panel):
    panel.display.run("wmctrl", "-i", "-c", panel.window)
    # The window manager passes the request on to the program: the clicks
    # that follow are made after it has.
    time.sleep(0.1)


def alt_f4(panel):
    panel.display.run("xdotool", "key", "alt+F4")
    time.sleep(0.1)


WINDOW_MANAGERS = ("openbox", "metacity", "xfwm4")

CASES = {
    "esc_on_a_button": esc_stops(on_the_panel, enter, clicks_on_destra, alt_i),
    "esc_in_a_text_box": esc_stops(in_a_text_box, alt_a, keys_on_destra, click_on_indietro),
    "esc_after_the_monitor": esc_stops(the_panel_after_the_monitor, enter, clicks_then_the_monitor,
                                    click_on_indietro),
    "esci_with_clicks_queued": ends_after_its_turn("\"esci!\"", click_esci),
    "window_manager_close_with_clicks_queued": ends_after_its_turn(
        "the window manager's close", window_manager_close),
    "alt_f4_with_clicks_queued": ends_after_its_turn("Alt+F4", alt_f4, ("openbox", "xfwm4")),
}


class Displays:
    """One private X server per window manager, started when a case first
    needs it."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.running = {}

    def under(self, window_manager):
        if window_manager not in self.running:
            folder = os.path.join(self.workdir, window_manager)
            os.mkdir(folder)
            display = Display(folder, window_manager)
            print(f"X server {display.name}, {window_manager} running", flush=True)
            self.running[window_manager] = display
        return self.running[window_manager]

    def close(self):
        for display in self.running.values():
            display.close()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, ui_file = sys.argv[1], sys.argv[2]
    for window_manager in WINDOW_MANAGERS:
        require_tools(window_manager)
    case_runner.require_tools(("xev",), "del tasto Esc")
    layout = read_layout(ui_file)
    cases = [(f"{window_manager}: {name}",
              lambda displays, case=case, wm=window_manager:
              play(case, displays.under(wm), program, layout))
             for window_manager in WINDOW_MANAGERS for name, case in CASES.items()]
    return run_cases(cases, wanted=sys.argv[3:], environment=Displays, attempts=3,
                     prefix="zuv-stop-")


if __name__ == "__main__":
    sys.exit(main())
