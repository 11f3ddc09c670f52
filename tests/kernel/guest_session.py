#!/usr/bin/python3
"""The operator inside the emulated PC: runs the shipped zuv-robot on the
guest's real /dev/parportN in a private X server with a window manager, and
presses its buttons through the window as a person would. It sees nothing of
the port; the host reads what reached the port from QEMU's trace. Between the
steps it prints markers ("@@zuv WHAT") on the serial console and waits until
the UART has sent them, so that each marker falls in the trace exactly between
the writes before it and the writes after it.

usage: guest_session.py ZUV_ROBOT FINESTRA_UI

The plan, /run/zuv/plan.json (left there by the initramfs), is a list of
phases, each {"phase": NAME, "options": PARPORT_PC_OPTIONS, "buttons": [...],
"sharing": N}: load the drivers with those options, press the buttons of
one panel in that order ("Exit", "esci!", last), then, unless N is 0, press
two panels at once (Avanti N times on the first, a click on the second
halfway) and end them by the window manager's close and by SIGTERM, and
unload the drivers.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import termios
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import x_display  # noqa: E402
from x_display import Display, Failure, die_with_parent, read_layout, wait_for  # noqa: E402

MAIN_TITLE = "ZUV Controllo Robot"

# What the initramfs leaves for the session: busybox, the port drivers, the plan.
KIT = "/run/zuv"
PORT_MODULES = ["parport", "parport_pc", "ppdev"]

# The panel is idle again when its main thread has waited for X events this
# long without a break; a step pause is a sleep, not a wait for events.
IDLE = 0.5
# System calls the Qt event loop waits in, by machine (x86-64: poll, ppoll;
# arm64: ppoll).
EVENT_WAITS = {"x86_64": {"7", "271"}, "aarch64": {"73"}}[os.uname().machine]
# Slow for a person, quick for an emulated CPU: the shortest time a press is
# given before the panel may count as idle again.
PRESS_SETTLE = 0.8


class Console:
    def __init__(self, device="/dev/ttyS0"):
        self.fd = os.open(device, os.O_WRONLY | os.O_NOCTTY)

    def mark(self, what):
        os.write(self.fd, f"@@zuv {what}\n".encode())
        # Back only when the UART has taken every byte, so no port write of
        # what follows can come before the marker in QEMU's trace.
        termios.tcdrain(self.fd)


def waiting_in(pid):
    """Where a process's threads wait, for a start that never ends: each
    thread's system call (its number and first argument) and kernel
    function."""
    found = []
    try:
        for task in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
            with open(f"/proc/{pid}/task/{task}/syscall") as f:
                call = f.read().split()[:3]
            with open(f"/proc/{pid}/task/{task}/wchan") as f:
                found.append(f"{task}: {' '.join(call)} {f.read()}")
        with open(f"/proc/{pid}/stat") as f:
            found.append("utime " + f.read().rsplit(")", 1)[1].split()[11])
    except OSError as e:
        found.append(str(e))
    return "; ".join(found)


class Panel:
    def __init__(self, display, robot, layout, workdir, number, env=None):
        self.display = display
        self.layout = layout
        self.output = open(os.path.join(workdir, f"zuv-robot-{number}.log"), "w")
        runtime = os.path.join(workdir, f"runtime-{number}")
        os.mkdir(runtime, 0o700)
        self.process = subprocess.Popen([robot],
                                        env=display.env(XDG_RUNTIME_DIR=runtime, **(env or {})),
                                        stdout=self.output, stderr=subprocess.STDOUT,
                                        preexec_fn=die_with_parent)
        self.window = None
        self.origin = None

    def wait_for_window(self):
        def found():
            if self.process.poll() is not None:
                raise Failure(f"zuv-robot ended ({self.process.returncode}) before its window "
                              f"showed: {self.log()}")
            for window, title in self.display.windows(self.process.pid).items():
                if title == MAIN_TITLE:
                    return window
            return None

        try:
            self.window = wait_for(f"the window {MAIN_TITLE!r}", found)
        except Failure as e:
            tree = self.display.run("xwininfo", "-root", "-tree", check=False)
            named = [line.strip() for line in tree.splitlines() if '"' in line]
            mine = [line.split()[0] for line in named if f'"{MAIN_TITLE}"' in line]
            states = [self.display.run("xwininfo", "-id", w, check=False).count("IsViewable")
                      for w in mine]
            pids = [self.display.run("xprop", "-id", w, "_NET_WM_PID", check=False).strip()
                    for w in mine]
            wm = self.display.wm
            raise Failure(f"{e}; zuv-robot waits in {waiting_in(self.process.pid)}; the "
                          f"windows: {named}; viewable {states}, {pids}; the window manager "
                          f"{'ended ' + str(wm.returncode) if wm.poll() is not None else ''}"
                          f" waits in {waiting_in(wm.pid)}") from None
        self.origin = self.display.settled_origin(self.window)[:2]

    def centre(self, button):
        x, y, width, height = self.layout[button]
        return self.origin[0] + x + width // 2, self.origin[1] + y + height // 2

    def main_thread_call(self):
        try:
            with open(f"/proc/{self.process.pid}/syscall") as f:
                return f.read().split(" ", 1)[0]
        except OSError:
            return None

    def wait_until_idle(self):
        """Back once the panel has played what it was asked: its main thread
        waits for X events and has done nothing else for IDLE seconds."""
        state = {"since": None}

        def idle():
            if self.process.poll() is not None:
                return True
            now = time.monotonic()
            if self.main_thread_call() not in EVENT_WAITS:
                state["since"] = None
                return False
            if state["since"] is None:
                state["since"] = now
            return now - state["since"] >= IDLE

        wait_for("zuv-robot to finish the command", idle, interval=0.02)

    def log(self):
        self.output.flush()
        with open(self.output.name) as f:
            return f.read()

    def wait_for_exit(self):
        code = self.process.wait(timeout=x_display.STEP_TIMEOUT)
        if code != 0:
            raise Failure(f"zuv-robot exited {code}: {self.log()}")


def press(console, panel, button):
    console.mark(f"press {button}")
    panel.display.click(*panel.centre(button))
    time.sleep(PRESS_SETTLE)
    panel.wait_until_idle()


def busybox(*command):
    result = subprocess.run([f"{KIT}/busybox", *command], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} exited {result.returncode}: {result.stderr.strip()}")


def load_drivers(console, options):
    console.mark("loading")
    busybox("insmod", f"{KIT}/parport.ko")
    busybox("insmod", f"{KIT}/parport_pc.ko", *options.split())
    busybox("insmod", f"{KIT}/ppdev.ko")
    console.mark("modules-loaded")
    console.mark("ports " + " ".join(port_bases()))


def unload_drivers(console):
    console.mark("unloading")
    for module in reversed(PORT_MODULES):
        busybox("rmmod", module)
    console.mark("unloaded")


def buttons(console, display, robot, layout, workdir, names, number):
    panel = Panel(display, robot, layout, workdir, number)
    panel.wait_for_window()
    for button in names:
        press(console, panel, button)
    panel.wait_for_exit()
    console.mark("ended esci!")


def sharing(console, display, robot, layout, workdir, number, repeat):
    first = Panel(display, robot, layout, workdir, number)
    first.wait_for_window()
    second = Panel(display, robot, layout, workdir, number + 1)
    second.wait_for_window()
    # The second opens 32 pixels down and right of the first, over most of
    # it: moved aside, neither covers the other's buttons.
    display.run("xdotool", "windowmove", "--sync", str(second.window), "660", "100")
    second.origin = display.settled_origin(second.window)[:2]
    # One xdotool for all the presses: the first panel, focused on Avanti,
    # gets a train of Spaces, and the second panel's click comes in the middle
    # of it, so the second command plays while the first panel's train still
    # does. (Quick clicks would not do for the train: X makes double clicks of
    # them.) Qt asks for the focus for a window clicked while another has it,
    # so some of the Spaces after the click may reach the second panel: the
    # check takes any split of the commands between the two.
    #
    # The pointer's first visit to a button makes the panel load the button's
    # cursor from the cursor theme, through the guest's 9p root in an emulated
    # CPU: that took the second panel up to a second, longer than the first
    # panel's train, so its command played after the train and the sharing
    # went untested. The pointer rests on the button before the test, and the
    # train is long enough for what is left.
    x2, y2 = second.centre("ButtonAvanti")
    display.run("xdotool", "mousemove", str(x2), str(y2))
    time.sleep(PRESS_SETTLE)
    second.wait_until_idle()
    display.activate(first.window)
    console.mark("press both ButtonAvanti")
    half = ["space"] * (repeat // 2)
    # Keys 40 ms apart: Qt takes a release and a press with the same time
    # stamp for the keyboard's auto-repeat, which a button ignores.
    display.run("xdotool", "key", "--delay", "40", *half, "click", "1",
                "key", "--delay", "40", *["space"] * (repeat - len(half)))
    time.sleep(PRESS_SETTLE)
    first.wait_until_idle()
    second.wait_until_idle()
    console.mark("ending both")
    # The window manager's close (WM_DELETE_WINDOW, as the title bar's button)
    # for one, SIGTERM for the other.
    display.run("wmctrl", "-i", "-c", hex(first.window))
    first.wait_for_exit()
    second.process.send_signal(signal.SIGTERM)
    second.wait_for_exit()
    console.mark("ended both")


def port_bases():
    """Each parport the kernel found, as "parportN=BASE" (BASE in decimal)."""
    bases = []
    for number in range(8):
        try:
            with open(f"/proc/sys/dev/parport/parport{number}/base-addr") as f:
                bases.append(f"parport{number}={f.read().split()[0]}")
        except OSError:
            pass
    return bases


def report_failure(console, workdir, error):
    """Tells the host what stopped the session, with the logs of the
    programs it ran; the session's exit code."""
    console.mark(f"failure {type(error).__name__}: " + str(error).replace("\n", " | "))
    for name in sorted(os.listdir(workdir)):
        if name.endswith(".log"):
            with open(os.path.join(workdir, name)) as f:
                print(f"--- {name}\n{f.read()}", flush=True)
    traceback.print_exc()
    return 1


def main(argv):
    robot, ui_file = argv[1:3]
    with open(f"{KIT}/plan.json") as f:
        plan = json.load(f)
    console = Console()
    workdir = tempfile.mkdtemp(prefix="zuv-kernel-")
    display = None
    try:
        layout = read_layout(ui_file)
        display = Display(workdir)
        console.mark("display-ready")
        panels = 0
        for phase in plan:
            console.mark(f"phase {phase['phase']}")
            load_drivers(console, phase["options"])
            panels += 1
            buttons(console, display, robot, layout, workdir, phase["buttons"], panels)
            if phase.get("sharing"):
                sharing(console, display, robot, layout, workdir, panels + 1,
                        phase["sharing"])
                panels += 2
            unload_drivers(console)
        console.mark("session-done")
        return 0
    except Exception as e:  # whatever stops the session, the host must hear of it
        return report_failure(console, workdir, e)
    finally:
        if display is not None:
            display.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
