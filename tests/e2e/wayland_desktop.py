#!/usr/bin/python3
"""zuv-robot-sim on a Wayland desktop: a private weston compositor (headless)
with Xwayland, as a GNOME or Plasma session has. With both DISPLAY and
WAYLAND_DISPLAY set the panel must go to the X server, where its place, size
and frame hints are honoured; with Wayland alone it must still run. In a
weston with a keyboard (in a window of a private X server), the keys typed
at start reach the panel, on Xwayland and on Wayland alone.

usage: wayland_desktop.py ZUV_ROBOT_SIM
"""

import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import case_runner  # noqa: E402
from x_display import (STEP_TIMEOUT, Display, Failure, die_with_parent,  # noqa: E402
                       start_session_bus, stop, wait_for)

WINDOW_TITLE = "ZUV Controllo Robot"
CLIENT_SIZE = "610x516"
SOCKET = "wayland-zuv-test"


class Weston:
    """A headless weston on a socket of its own in a private runtime folder,
    with Xwayland on whatever X display number is free. With `outer` (an X
    display), weston runs in a window there instead, and takes its keyboard
    and pointer from it: a seat, as a desktop has, which a headless weston
    lacks."""

    def __init__(self, workdir, outer=None):
        self.workdir = workdir
        self.outer = outer
        self.runtime = os.path.join(workdir, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.log_path = os.path.join(workdir, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        # The desktop's session bus is its own, never the caller's.
        self.bus, self.bus_address = start_session_bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if outer is not None:
            env["DISPLAY"] = outer.name
        kind = "headless" if outer is None else "x11"
        # Weston 10 (Debian 12) names its backend by the module's file,
        # later ones (Debian 13) by a word; the wrong one ends weston at once.
        for backend in (kind, f"{kind}-backend.so"):
            with open(self.log_path, "w") as log:
                self.process = subprocess.Popen(
                    ["weston", f"--backend={backend}", f"--socket={SOCKET}", "--xwayland",
                     "--idle-time=0", "--width=1280", "--height=1024"],
                    env=env, stdout=log, stderr=log, preexec_fn=die_with_parent)
            try:
                self.x_display = wait_for("weston to announce its Xwayland display",
                                          self._announced)
                return
            except Failure:
                stop(self.process)
                if backend != kind:
                    raise

    def _announced(self):
        if self.process.poll() is not None:
            raise Failure(f"weston ended at start; its log:\n{self.log()}")
        found = re.search(r"listening on display (:\d+)", self.log())
        return found and os.path.exists(os.path.join(self.runtime, SOCKET)) and found[1]

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def env(self, x11=True):
        env = {k: v for k, v in os.environ.items()
               if k not in ("QT_QPA_PLATFORM", "DISPLAY", "LD_PRELOAD")}
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=SOCKET,
                   DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        if x11:
            env["DISPLAY"] = self.x_display
        return env

    def close(self):
        stop(self.process)
        stop(self.bus)
        if self.outer is not None:
            self.outer.close()


class Program:
    """zuv-robot-sim started in `env`, with what it writes counted."""

    def __init__(self, program, env, workdir):
        self.stderr_path = os.path.join(workdir, "program.stderr")
        env = dict(env, HOME=workdir, XDG_CONFIG_HOME=workdir)
        with open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE,
                                            stderr=stderr, text=True, preexec_fn=die_with_parent)
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.process.stdout),
                                       daemon=True)
        self.reader.start()

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def ends_cleanly(self, expect_writes=0):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the program was still running after SIGTERM")
        if code != 0:
            raise Failure(f"SIGTERM ended the program with exit code {code}:\n{self.stderr()}")
        self.reader.join(STEP_TIMEOUT)
        if len(self.lines) != expect_writes:
            raise Failure(f"the program wrote {len(self.lines)} times on the port, expected "
                          f"{expect_writes}: {self.lines[:3]}")

    def close(self):
        stop(self.process)


def x_run(env, *command):
    try:
        return subprocess.run(command, env=env, capture_output=True, text=True,
                              timeout=STEP_TIMEOUT, preexec_fn=die_with_parent)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(command)} found nothing within {STEP_TIMEOUT:.0f} s")


def case_xwayland_before_wayland(weston, program, workdir):
    env = weston.env()
    panel = Program(program, env, workdir)
    try:
        try:
            windows = x_run(env, "xdotool", "search", "--sync", "--name",
                            f"^{WINDOW_TITLE}$").stdout.split()
        except Failure:
            windows = []
        if len(windows) != 1:
            raise Failure(f"no X11 window {WINDOW_TITLE!r} on Xwayland ({weston.x_display}): the "
                          f"panel went to Wayland\n{panel.stderr()}")
        info = x_run(env, "xwininfo", "-id", windows[0]).stdout
        size = "x".join(re.search(rf"{k}:\s+(\d+)", info)[1] for k in ("Width", "Height"))
        if size != CLIENT_SIZE:
            raise Failure(f"the panel's window on Xwayland is {size}, not {CLIENT_SIZE}")
        panel.ends_cleanly()
    finally:
        panel.close()


def case_wayland_alone(weston, program, workdir):
    # No X server: the panel runs on Wayland, stays up, and ends in order.
    panel = Program(program, weston.env(x11=False), workdir)
    try:
        time.sleep(3)
        if panel.process.poll() is not None:
            raise Failure(f"on Wayland alone the program ended ({panel.process.returncode}):\n"
                          f"{panel.stderr()}")
        panel.ends_cleanly()
    finally:
        panel.close()


def keyboard_on_the_panel_at_start(x11):
    """A case: weston in a window of an X server of its own, with a seat;
    the keys typed there, with nothing clicked, reach the panel (weston
    gives the keyboard to the window it maps last, the monitor unless the
    monitor is mapped first). On Xwayland (`x11`) the panel must be the
    window with the X input focus too."""
    def case(weston, program, workdir):
        folder = os.path.join(workdir, "keyboard-x11" if x11 else "keyboard-wayland")
        os.mkdir(folder)
        nested = Weston(folder, outer=Display(folder, screen="1400x1100"))
        panel = None
        try:
            env = nested.env(x11=x11)
            panel = Program(program, env, folder)
            if x11:
                window = x_run(env, "xdotool", "search", "--sync", "--name",
                               f"^{WINDOW_TITLE}$").stdout.split()
                if len(window) != 1:
                    raise Failure(f"no X11 window {WINDOW_TITLE!r} on Xwayland\n{panel.stderr()}")
                wait_for("the monitor and the panel to be mapped", lambda: len(x_run(
                    env, "xdotool", "search", "--onlyvisible", "--pid",
                    str(panel.process.pid)).stdout.split()) >= 2)
            # Mapped, framed and given the keyboard by weston.
            time.sleep(2)
            if x11:
                focus = x_run(env, "xdotool", "getwindowfocus").stdout.strip()
                if focus != window[0]:
                    raise Failure(f"the X input focus is on window {focus}, not on the panel "
                                  f"{window[0]}")
            nested.outer.key("Return")
            wait_for("Enter to press Avanti", lambda: len(panel.lines) >= 12)
            time.sleep(0.5)
            if len(panel.lines) != 12:
                raise Failure(f"Enter at start wrote {len(panel.lines)} times, not Avanti's 12")
            panel.ends_cleanly(expect_writes=12)
        finally:
            if panel is not None:
                panel.close()
            nested.close()
    return case


CASES = {
    "xwayland_before_wayland": case_xwayland_before_wayland,
    "wayland_alone": case_wayland_alone,
    "keyboard_on_the_panel_at_start_xwayland": keyboard_on_the_panel_at_start(x11=True),
    "keyboard_on_the_panel_at_start_wayland": keyboard_on_the_panel_at_start(x11=False),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    case_runner.require_tools(("weston", "Xwayland", "Xvfb", "openbox", "xdotool", "xwininfo"),
                              "sotto Wayland")
    return case_runner.run_cases(
        [(name, lambda weston, case=case: case(weston, sys.argv[1], weston.workdir))
         for name, case in CASES.items()],
        environment=Weston, prefix="zuv-wayland-")


if __name__ == "__main__":
    sys.exit(main())
