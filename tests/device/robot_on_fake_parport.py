#!/usr/bin/python3
"""Runs the shipped zuv-robot on the preloaded fake ppdev device inside a
private X server and drives it as an operator would: the pointer clicks the
buttons where they are on screen, the keyboard uses the accelerators, the
window manager closes the window. The fake device logs every open, ioctl and
close the program makes, and that log is what the cases compare.

usage: robot_on_fake_parport.py ZUV_ROBOT LIBFAKE_PARPORT FINESTRA_UI [CASE...]

Each case starts a fresh program. The output ends with "N passed, N failed".
"""

import os
import signal
import subprocess
import sys

from panel_robot import (BOX_TITLE, MAIN_TITLE, STEP_TIMEOUT, Failure, Robot, Session,
                         die_with_parent, expect, expect_dialog, expect_log, refused_start,
                         run_cases, wait_for)

# The whole run, should a step hang in a way no single timeout catches.
RUN_TIMEOUT = 200

DEVICE = "/dev/parport0"


def writes_of(register, value):
    """What one write of the program looks like on ppdev: the port is held
    only for that write."""
    return ["PPCLAIM", f"{register} {value}", "PPRELEASE"]


def motion(*patterns):
    # Each step pulses STROBE low then high, then puts the phases out.
    lines = []
    for pattern in patterns:
        lines += writes_of("PPWCONTROL", "0x00")
        lines += writes_of("PPWCONTROL", "0x01")
        lines += writes_of("PPWDATA", pattern)
    return lines


FORWARD = motion("0x99", "0xA5", "0x66", "0x5A")
RELEASE = (writes_of("PPWCONTROL", "0x01") + writes_of("PPWDATA", "0x00") +
           writes_of("PPWCONTROL", "0x00"))

# Button name in Finestra.ui -> (its accelerator, the ioctls of one press).
BUTTONS = {
    "ButtonAvanti": ("alt+a", FORWARD),
    "btnRead": ("alt+f", RELEASE),
}


def expected_until_failure(lines, rule):
    """The ioctls of a command whose `rule` ("KIND:N:ERRNO", counted from the
    open) fails: the program stops at the failing write, after releasing the
    port if it got it, and writes nothing more of that command."""
    kind, nth, error = rule.split(":")
    out, seen = [], {}
    for line in lines:
        name = line.split()[0]
        seen[name] = seen.get(name, 0) + 1
        if name != kind or seen[name] != int(nth):
            out.append(line)
            continue
        out.append(line + " failed " + error)
        # A write that failed still gives the port back; a refused claim
        # has nothing to give back.
        if name in ("PPWDATA", "PPWCONTROL"):
            out.append("PPRELEASE")
        return out
    raise ValueError(f"{rule} never fires in a press of {len(lines)} ioctls")


class ParportRobot(Robot):
    """One zuv-robot process on the fake ppdev device, with its own device log."""

    def __init__(self, session, display_env=None, closed=(), **fake):
        def env(base):
            self.log_path = base + ".parport.log"
            extra = {"LD_PRELOAD": session.fake_parport, "ZUV_FAKE_PARPORT_LOG": self.log_path}
            extra.update({"ZUV_FAKE_PARPORT_" + k: v for k, v in fake.items()})
            return extra

        super().__init__(session, env, display_env, closed)

    def log(self):
        """The device log, each line without its descriptor number."""
        try:
            with open(self.log_path) as f:
                return [line.rstrip("\n").split(" ", 1)[1] for line in f if line.strip()]
        except FileNotFoundError:
            return []


OPENED = [f"open {DEVICE} O_RDWR|O_CLOEXEC"]


def started(session, **fake):
    robot = ParportRobot(session, **fake)
    robot.wait_for_main_window()
    # Nothing may reach the port before the operator asks: the log holds the
    # open and stays that way.
    robot.wait_for_log(1)
    expect_log(robot, OPENED)
    return robot


# Case 1 --------------------------------------------------------------------

PRESSES = [
    # (button, how it is pressed)
    ("ButtonAvanti", "click"),
    ("btnRead", "click"),
    ("ButtonAvanti", "accelerator"),
    ("btnRead", "accelerator"),
    # The focus starts on the forward button.
    ("ButtonAvanti", "space"),
]


def case_press(session, button, how):
    robot = started(session)
    accelerator, lines = BUTTONS[button]
    if how == "click":
        robot.click(button)
    elif how == "accelerator":
        robot.keys(accelerator)
    else:
        robot.keys("space")
    robot.wait_for_log(1 + len(lines))
    expect_log(robot, OPENED + lines)
    if not robot.alive():
        raise Failure(f"zuv-robot ended ({robot.process.returncode}) after a press")


# Case 2 --------------------------------------------------------------------

# The ways an operator ends the panel; each must write nothing on the way out.
def exit_button(robot):
    robot.click("Exit")


def alt_f4(robot):
    robot.keys("alt+F4")


def wm_close(robot):
    # The window manager's close: WM_DELETE_WINDOW, as the title bar's button.
    robot.display.run("wmctrl", "-i", "-c", hex(robot.window))


def sigterm(robot):
    robot.process.send_signal(signal.SIGTERM)


def sigint(robot):
    robot.process.send_signal(signal.SIGINT)


def sighup(robot):
    # The terminal the program was started from is closed.
    robot.process.send_signal(signal.SIGHUP)


def sigquit(robot):
    robot.process.send_signal(signal.SIGQUIT)


ENDINGS = [exit_button, alt_f4, wm_close, sigterm, sigint, sighup, sigquit]


def case_end(session, ending):
    robot = started(session)
    robot.click("ButtonAvanti")
    robot.wait_for_log(1 + len(FORWARD))
    ending(robot)
    code = robot.wait_for_exit()
    expect(f"exit code after {ending.__name__}", code, 0)
    expect_log(robot, OPENED + FORWARD + ["close"])


# Case 3 --------------------------------------------------------------------

NOT_STARTING = "Il programma non parte senza la porta parallela"

FAULTS = [
    # (what the fake does, the device the message must name, what it must say)
    ({"OPEN_ERROR": "ENOENT"}, DEVICE,
     ["il dispositivo non esiste", "sudo modprobe parport_pc ppdev"]),
    ({"OPEN_ERROR": "ENODEV"}, DEVICE,
     ["il dispositivo non esiste", "sudo modprobe parport_pc ppdev"]),
    ({"OPEN_ERROR": "EACCES"}, DEVICE,
     ["non ha il permesso", "gruppo lp", "sudo adduser $USER lp"]),
    ({"OPEN_ERROR": "EBUSY"}, DEVICE,
     ["la porta è occupata", "chiudi il programma"]),
    # Without /proc the program cannot look for the port at 0x378 and falls
    # back on the first one.
    ({"OPEN_ERROR": "ENOENT", "PROC": "unreadable"}, DEVICE,
     ["il dispositivo non esiste", "sudo modprobe parport_pc ppdev"]),
    # With /proc readable the device named is the one at 0x378, not parport0.
    ({"OPEN_ERROR": "EACCES", "PROC": "0:632,1:888"}, "/dev/parport1",
     ["non ha il permesso", "gruppo lp"]),
    # The only port there is, at another base (a PCI Express card), is the robot's.
    ({"OPEN_ERROR": "EACCES", "PROC": "1:57344"}, "/dev/parport1",
     ["non ha il permesso", "gruppo lp"]),
]


def case_fault(session, fake, device, advice):
    robot = ParportRobot(session, **fake)
    refused_start(robot)
    stderr = robot.stderr()
    opening = f"Impossibile aprire {device}, la porta parallela del robot"
    for text in [opening, NOT_STARTING] + advice:
        if text not in stderr:
            raise Failure(f"standard error lacks {text!r}:\n{stderr}")
    # Only the refused open: the program touches nothing else on the way out.
    expect_log(robot, [f"open {device} O_RDWR|O_CLOEXEC failed {fake['OPEN_ERROR']}"])


def case_fault_port_found_without_proc(session):
    # The same fallback when the open works: the panel runs on parport0.
    robot = started(session, PROC="unreadable")
    robot.click("btnRead")
    robot.wait_for_log(1 + len(RELEASE))
    expect_log(robot, OPENED + RELEASE)


def case_port_from_settings(session):
    # A settings file names another port (a PCI Express card, say): that one
    # is opened, whatever /proc says.
    session.write_settings("[porta]\ntipo=parallela\ndispositivo=/dev/parport2\n")
    robot = ParportRobot(session)
    robot.wait_for_main_window()
    opened = ["open /dev/parport2 O_RDWR|O_CLOEXEC"]
    robot.wait_for_log(1)
    expect_log(robot, opened)
    robot.click("btnRead")
    robot.wait_for_log(1 + len(RELEASE))
    expect_log(robot, opened + RELEASE)


def case_several_ports_none_at_0x378(session):
    # No guess: the program names the ports it found and how to pick one.
    robot = ParportRobot(session, PROC="0:632,1:956")
    box = robot.wait_for_window(BOX_TITLE)
    if MAIN_TITLE in robot.titles_seen:
        raise Failure("the panel appeared although the robot's port is not known")
    robot.display.activate(box)
    robot.display.key("Return")
    expect("exit code when the port is ambiguous", robot.wait_for_exit(), 1)
    stderr = robot.stderr()
    for text in ["/dev/parport0 (indirizzo 0x278)", "/dev/parport1 (indirizzo 0x3BC)",
                 "dispositivo=/dev/parportN", NOT_STARTING]:
        if text not in stderr:
            raise Failure(f"standard error lacks {text!r}:\n{stderr}")
    expect_log(robot, [])


NO_DISPLAYS = [
    # (how the display is missing, what standard error must say)
    ("unset", "nessun display grafico"),
    ("unreachable", "nessun display raggiungibile"),
    ("platform", 'il modulo grafico "bogus" chiesto da QT_QPA_PLATFORM non si può caricare'),
]


def case_no_display(session, how, reason):
    env = session.display.env()
    del env["DISPLAY"]
    if how == "unreachable":
        # A display number that no server holds (no lock file, no socket).
        number = next(n for n in range(5000, 6000)
                      if not os.path.exists(f"/tmp/.X{n}-lock")
                      and not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        env["DISPLAY"] = f":{number}"
    if how == "platform":
        env["DISPLAY"] = session.display.name
        env["QT_QPA_PLATFORM"] = "bogus"
    robot = ParportRobot(session, display_env=env)
    code = robot.wait_for_exit()
    stderr = robot.stderr()
    if code < 0:
        raise Failure(f"zuv-robot died of signal {-code} without a display; stderr:\n{stderr}")
    expect("exit code without a display", code, 1)
    for text in ["Impossibile aprire la finestra", reason, "sessione grafica"]:
        if text not in stderr:
            raise Failure(f"standard error lacks {text!r}:\n{stderr}")
    # Nothing to show the panel on, so the port is left alone.
    expect_log(robot, [])


# Case 4 --------------------------------------------------------------------

MIDWAY_FAILURES = [
    # (button, the fake's rule)
    ("ButtonAvanti", "PPWDATA:2:EIO"),
    ("ButtonAvanti", "PPWCONTROL:4:EIO"),
    ("ButtonAvanti", "PPCLAIM:7:EBUSY"),
    ("ButtonAvanti", "PPRELEASE:5:EIO"),
    ("btnRead", "PPWDATA:1:EIO"),
]

ERROR_TEXT = {
    "PPWDATA": "non riuscita (PPWDATA)",
    "PPWCONTROL": "non riuscita (PPWCONTROL)",
    "PPCLAIM": "Impossibile prendere la porta parallela",
    "PPRELEASE": "Impossibile rilasciare la porta parallela",
}


def case_midway_failure(session, button, rule):
    robot = started(session, FAIL=rule)
    lines = BUTTONS[button][1]
    broken = expected_until_failure(lines, rule)
    robot.click(button)
    box = robot.wait_for_window(BOX_TITLE)
    expect("the message box's title",
           robot.display.run("xdotool", "getwindowname", str(box)).rstrip("\n"), BOX_TITLE)
    expect_dialog(robot, box)
    # While the box is up, and after it, the rest of the command stays unplayed.
    robot.wait_for_log(1 + len(broken))
    expect_log(robot, OPENED + broken)
    stderr = robot.stderr()
    kind = rule.split(":")[0]
    for text in [f"{BOX_TITLE}: ", ERROR_TEXT[kind], DEVICE, "ripeti il comando"]:
        if text not in stderr:
            raise Failure(f"standard error lacks {text!r}:\n{stderr}")
    robot.display.activate(box)
    robot.display.key("Return")
    wait_for("the message box to go", lambda: box not in robot.windows())
    if not robot.alive():
        raise Failure(f"zuv-robot ended ({robot.process.returncode}) after the error")
    # The next press plays the whole command: the rule fired once and is spent.
    robot.click(button)
    robot.wait_for_log(1 + len(broken) + len(lines))
    expect_log(robot, OPENED + broken + lines)
    windows = robot.windows()
    if windows != {robot.window: MAIN_TITLE}:
        raise Failure(f"windows after the second press: {windows!r}")


def case_failure_with_stderr_closed(session):
    # Started with standard error closed, the error text of a failed write
    # must not go into the X connection: the box appears and the panel lives.
    robot = started(session, closed=(2,), FAIL="PPWDATA:1:EIO")
    robot.click("ButtonAvanti")
    box = robot.wait_for_window(BOX_TITLE)
    robot.display.activate(box)
    robot.display.key("Return")
    wait_for("the message box to go", lambda: box not in robot.windows())
    robot.click("btnRead")
    robot.wait_for_log(1 + len(expected_until_failure(FORWARD, "PPWDATA:1:EIO")) + len(RELEASE))
    robot.process.send_signal(signal.SIGTERM)
    expect("exit code after SIGTERM", robot.wait_for_exit(), 0)


def case_endless_interruptions(session):
    # Every claim is interrupted: the write gives up after a bounded number of
    # attempts, and SIGTERM ends the program in order, box or not.
    robot = started(session, FAIL="PPCLAIM:*:EINTR")
    robot.click("ButtonAvanti")
    wait_for("the first interrupted claims", lambda: len(robot.log()) > 1)
    robot.process.send_signal(signal.SIGTERM)
    expect("exit code after SIGTERM", robot.wait_for_exit(), 0)
    log = robot.log()
    if log[-1] != "close" or not all(line == "PPCLAIM failed EINTR" for line in log[1:-1]):
        raise Failure(f"unexpected device log: {log[:3]} ... {log[-3:]}")
    if len(log) - 2 > 100:
        raise Failure(f"the claim was tried {len(log) - 2} times, more than 100")


# Case 5 --------------------------------------------------------------------

def case_two_instances(session):
    # The port is held only for each write, so two panels share it. Each
    # keeps its own log: the fake's lines carry the descriptor, not the process.
    first = started(session)
    second = started(session)
    # The second opens a title bar's height down and right of the first,
    # over most of it: moved aside, neither covers the other's buttons.
    second.moved_to(660, 100)
    if first.origin == second.origin:
        raise Failure("the second panel would not move off the first")
    # Both presses go in before either command is done, so the two run
    # at the same time, each on its own claims.
    first.click("ButtonAvanti")
    second.click("ButtonAvanti")
    for robot in (first, second):
        robot.wait_for_log(1 + len(FORWARD))
        expect_log(robot, OPENED + FORWARD)
        if not robot.alive():
            raise Failure(f"a panel ended ({robot.process.returncode})")


# Case 6 --------------------------------------------------------------------

# zuv-robot-comando's words and what each writes, as the buttons do.
SCRIPTED = {
    "avanti": FORWARD,
    "indietro": motion("0x99", "0x5A", "0x66", "0xA5"),
    "destra": motion("0x99", "0x55", "0x66", "0xAA"),
    "sinistra": motion("0x99", "0xAA", "0x66", "0x55"),
    "cingolo-sinistro-avanti": motion("0x09", "0x05", "0x06", "0x0A"),
    "cingolo-sinistro-indietro": motion("0x09", "0x0A", "0x06", "0x05"),
    "cingolo-destro-avanti": motion("0x90", "0xA0", "0x60", "0x50"),
    "cingolo-destro-indietro": motion("0x90", "0x50", "0x60", "0xA0"),
    "folle": RELEASE,
}


def case_scripted(session):
    # A script on the display's private session bus, every command once and
    # Avanti twice: the device sees each command's claims and writes, in
    # the script's order, and nothing else.
    robot = started(session)
    words = ["avanti", *SCRIPTED, "avanti"]
    # zuv-robot-comando is installed beside zuv-robot, and built beside it.
    tool = os.path.join(os.path.dirname(session.robot), "zuv-robot-comando")
    env = session.display.env(DBUS_SESSION_BUS_ADDRESS=session.display.bus_address)
    try:
        result = subprocess.run([tool, *words], env=env, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=STEP_TIMEOUT + 10,
                                preexec_fn=die_with_parent)
    except subprocess.TimeoutExpired:
        raise Failure("zuv-robot-comando did not end")
    expect(f"exit code of zuv-robot-comando (stderr {result.stderr.strip()!r})",
           result.returncode, 0)
    lines = [line for word in words for line in SCRIPTED[word]]
    robot.wait_for_log(1 + len(lines))
    expect_log(robot, OPENED + lines)


def all_cases():
    cases = []
    for button, how in PRESSES:
        cases.append((f"press {button} by {how}", case_press, (button, how)))
    for ending in ENDINGS:
        cases.append((f"end by {ending.__name__}", case_end, (ending,)))
    for fake, device, advice in FAULTS:
        label = ",".join(f"{k}={v}" for k, v in fake.items())
        cases.append((f"start-up fault {label}", case_fault, (fake, device, advice)))
    cases.append(("parport0 without /proc", case_fault_port_found_without_proc, ()))
    cases.append(("port named in the settings file", case_port_from_settings, ()))
    cases.append(("several ports, none at 0x378", case_several_ports_none_at_0x378, ()))
    cases.append(("failed write with stderr closed", case_failure_with_stderr_closed, ()))
    cases.append(("endless EINTR then SIGTERM", case_endless_interruptions, ()))
    for how, reason in NO_DISPLAYS:
        cases.append((f"no display ({how})", case_no_display, (how, reason)))
    for button, rule in MIDWAY_FAILURES:
        cases.append((f"failure {rule} in {button}", case_midway_failure, (button, rule)))
    cases.append(("two instances", case_two_instances, ()))
    cases.append(("commands from a script", case_scripted, ()))
    return cases


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    robot, fake_parport, ui_file = (os.path.abspath(a) for a in argv[1:4])
    return run_cases(all_cases(),
                     lambda workdir: Session(robot, ui_file, workdir, fake_parport=fake_parport),
                     argv[4:], RUN_TIMEOUT, "sul dispositivo finto")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
