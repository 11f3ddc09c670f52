#!/usr/bin/python3
"""Runs the shipped zuv-robot on the serial bridge, as a settings file chooses
it, inside a private X server: the build's bridge firmware runs on a simulated
ATmega328P (tests/simulated_bridge) behind a pseudo-terminal, and the states
the robot's lines settle in, read from the board's pin changes, are what the
cases compare with the panel's golden file.

usage: robot_on_simulated_bridge.py ZUV_ROBOT FINESTRA_UI SIMULATED_BRIDGE
           FIRMWARE_ELF BOARD_PIN_STATES PANEL_PINS [CASE...]

Each case starts a fresh board, as if just powered up, and a fresh program.
The output ends with "N passed, N failed".
"""

import os
import signal
import subprocess
import sys
import time

from panel_robot import (BOX_TITLE, Display, Failure, Robot, Session, answer_box_and_go_on,
                         die_with_parent, expect, expect_log, expect_stderr, refused_start,
                         run_cases, wait_for)
from pty_peer import IDENTIFY, PtyPeer

RUN_TIMEOUT = 150

# Each caption of the golden file: the button's name in Finestra.ui and its
# accelerator, if its caption has one.
BUTTONS = {
    "Folle": ("btnRead", "alt+f"),
    "Avanti": ("ButtonAvanti", "alt+a"),
    "Indietro": ("Button4", "alt+i"),
    "Destra": ("Button1", "alt+d"),
    "Sinistra": ("Button3", "alt+s"),
    "Cingolo Sinistro Avanti": ("Button8", None),
    "Cingolo Sinistro Indietro": ("Button7", None),
    "Cingolo Destro Avanti": ("Button5", None),
    "Cingolo Destro Indietro": ("Button6", None),
    "esci!": ("Exit", None),
}
EXIT_CAPTION = "esci!"

# What the bridge has to answer in before the program gives up: the
# bootloader's wait after the reset that opening the device causes.
IDENTIFICATION_TIMEOUT = 3.0
# How long one frame may take to leave the computer before the write fails.
WRITE_TIMEOUT = 1.0
# Beyond that, the program has this long to show its message (Xvfb, openbox
# and a loaded machine included): "a few seconds", not a benchmark.
BOX_LATENESS = 5.0


def read_golden(path):
    """[(caption, [settled state, ...]), ...] in the order of the file."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            caption, _, states = line.partition(":")
            rows.append((caption, states.split()))
    if [caption for caption, _ in rows] != list(BUTTONS):
        raise Failure(f"{path} does not list the ten buttons in the order this test knows: "
                      f"{[caption for caption, _ in rows]!r}")
    return rows


class SimulatedBoard:
    """simulated_bridge as a child process: the firmware on simavr, its line
    at a symbolic link in the run's folder."""

    count = 0

    def __init__(self, session, *options, link=None):
        SimulatedBoard.count += 1
        base = os.path.join(session.workdir, f"board{SimulatedBoard.count}")
        self.log_path = base + ".pins.log"
        self.link = link or base + ".tty"
        self.states_tool = session.states_tool
        with open(base + ".stderr", "w") as stderr:
            self.process = subprocess.Popen(
                [session.simulated_bridge, session.firmware, self.log_path, "--link", self.link,
                 *options],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, text=True,
                preexec_fn=die_with_parent)
        # Its first line is the pseudo-terminal's path, once the link is made.
        self.pty = self.process.stdout.readline().strip()
        if not self.pty or not os.path.islink(self.link):
            self.stop()
            raise Failure(f"simulated_bridge did not give its terminal; see {base}.stderr")

    def states(self):
        """The states the lines settled in since power-up."""
        return subprocess.run([self.states_tool, self.log_path], check=True,
                              capture_output=True, text=True).stdout.split()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class BridgeRobot(Robot):
    """zuv-robot with a settings file naming `device` as the serial bridge;
    its log is the board's settled line states."""

    def __init__(self, session, device):
        session.write_settings(f"[porta]\ntipo=seriale\ndispositivo={device}\n")
        super().__init__(session)

    def log(self):
        return self.session.board.states() if self.session.board else []


def started(session):
    robot = BridgeRobot(session, session.board.link)
    robot.wait_for_main_window()
    # The board answered its identification and not a line moved.
    robot.wait_for_log(0)
    expect_log(robot, [])
    return robot


def press(robot, caption, how):
    name, accelerator = BUTTONS[caption]
    if how == "accelerator" and accelerator:
        robot.keys(accelerator)
    else:
        robot.click(name)


def case_panel_session(session, how, ending):
    """The ten buttons in the golden file's order, from power-up; the last,
    esci!, or the signal instead of it, must leave every line as it was."""
    session.board = SimulatedBoard(session)
    robot = started(session)
    wanted = []
    for caption, states in session.golden:
        wanted += states
        if caption != EXIT_CAPTION:
            press(robot, caption, how)
            robot.wait_for_log(len(wanted))
            expect_log(robot, wanted)
            if not robot.alive():
                raise Failure(f"zuv-robot ended ({robot.process.returncode}) after {caption}")
            continue
        if ending == "esci!":
            press(robot, caption, how)
        else:
            robot.process.send_signal(signal.SIGTERM)
        expect(f"exit code after {ending}", robot.wait_for_exit(), 0)
        robot.wait_for_log(len(wanted))
        expect_log(robot, wanted)


def case_unplugged_and_back(session):
    """The board goes away under a running panel: the press that finds it
    gone shows the error and the panel stays; once the board is back, the
    next press opens it again and plays the whole command."""
    session.board = SimulatedBoard(session)
    robot = started(session)
    link = session.board.link
    session.board.stop()
    press(robot, "Avanti", "click")
    answer_box_and_go_on(robot)
    expect_stderr(robot, [link, "non riuscita; controlla il cavo USB e ripeti il comando"])
    session.board = SimulatedBoard(session, link=link)
    caption, states = session.golden[0]
    press(robot, caption, "click")
    robot.wait_for_log(len(states))
    expect_log(robot, states)


NOT_STARTING = "Il programma non parte senza la porta scelta nel file"


def case_silent_board(session):
    # The firmware runs and hears the questions, but nothing comes back.
    session.board = SimulatedBoard(session, "--silent")
    began = time.monotonic()
    robot = BridgeRobot(session, session.board.link)
    robot.wait_for_window(BOX_TITLE)
    waited = time.monotonic() - began
    if not IDENTIFICATION_TIMEOUT <= waited < IDENTIFICATION_TIMEOUT + BOX_LATENESS:
        raise Failure(f"the message came {waited:.1f} s after the start, not within "
                      f"{IDENTIFICATION_TIMEOUT:.0f} to "
                      f"{IDENTIFICATION_TIMEOUT + BOX_LATENESS:.0f} s")
    refused_start(robot)
    expect_stderr(robot, [f"Il dispositivo {session.board.link} non ha risposto entro 3 secondi",
                          "avrdude", NOT_STARTING, "(tipo=seriale)"])
    expect_log(robot, [])


def case_absent_device(session):
    device = os.path.join(session.workdir, "ttyACM-scollegato")
    robot = BridgeRobot(session, device)
    refused_start(robot)
    expect_stderr(robot, [f"Impossibile aprire {device}, il ponte seriale (Arduino) del robot",
                          "il dispositivo non esiste", "collega la scheda con il cavo USB",
                          NOT_STARTING, "(tipo=seriale)"])


class PeerRobot(Robot):
    """zuv-robot on a pseudo-terminal whose far end a small peer plays
    (tests/device/pty_peer.py); its log is the frames the peer received."""

    def __init__(self, session, display_env=None):
        session.peer = PtyPeer()
        session.write_settings(f"[porta]\ntipo=seriale\ndispositivo={session.peer.path}\n")
        super().__init__(session, display_env=display_env)

    def log(self):
        return self.session.peer.frames_after(0)


def stuck_board(session):
    """A panel on a board that has stopped reading, with the kernel's buffer
    towards it full."""
    robot = PeerRobot(session)
    robot.wait_for_main_window()
    session.peer.stop_reading()
    return robot


def case_board_stops_reading(session):
    """The press that finds the board no longer reading fails in bounded
    time with the usual box, the panel stays, and once the board reads
    again the next press opens the line again and plays its command."""
    robot = stuck_board(session)
    began = time.monotonic()
    press(robot, "Avanti", "click")
    robot.wait_for_window(BOX_TITLE)
    waited = time.monotonic() - began
    if waited < WRITE_TIMEOUT:
        raise Failure(f"the write gave up after {waited:.2f} s, before its "
                      f"{WRITE_TIMEOUT:.0f} s were over")
    answer_box_and_go_on(robot)
    expect_stderr(robot, [session.peer.path, "non ha preso i dati entro 1000 ms",
                          "il dispositivo verrà riaperto"])
    peer = session.peer
    # Closed, the line is free again: left in exclusive mode, it would refuse
    # the reopening below to anyone but root.
    if peer.exclusive():
        raise Failure("the program closed the line and left it in exclusive mode")
    peer.resume_reading()
    asked, sent = peer.identifies(), len(peer.received())
    press(robot, "Folle", "click")
    release = ["82 00 01 4c", "81 00 00 58", "82 00 00 45"]
    identify = IDENTIFY.hex(" ")

    def played():
        frames = [f for f in peer.frames_after(sent) if f != identify]
        return frames if len(frames) >= len(release) else None

    expect("the frames of Folle after the line was opened again",
           wait_for("the frames of Folle", played), release)
    if peer.identifies() <= asked:
        raise Failure("the line was not opened again: no new identify frame")


def case_stop_while_stuck(session):
    """SIGTERM while a write waits for a board that does not read: the
    program ends, in order, at once."""
    robot = stuck_board(session)
    press(robot, "Avanti", "click")
    time.sleep(0.3)
    robot.process.send_signal(signal.SIGTERM)
    expect("exit code after SIGTERM", robot.wait_for_exit(), 0)


def case_display_gone(session):
    """The X server goes away under a running panel: Qt ends the program
    with exit(), past whatever owns the line; the line is given back all
    the same, or no ordinary user's program could open it again."""
    folder = os.path.join(session.workdir, "display-gone")
    os.makedirs(folder, exist_ok=True)
    display = Display(folder)
    try:
        robot = PeerRobot(session, display_env=display.env())
        wait_for("the line held by the program",
                 lambda: session.peer.exclusive() or not robot.alive())
        if not robot.alive():
            raise Failure(f"zuv-robot ended ({robot.process.returncode}) before its X server "
                          f"went away; stderr:\n{robot.stderr()}")
    finally:
        display.close()
    code = robot.wait_for_exit()
    if session.peer.exclusive():
        raise Failure(f"zuv-robot ended with {code} when its X server went away and left the "
                      f"line in exclusive mode")


def all_cases():
    return [
        ("ten buttons clicked, then esci!", case_panel_session, ("click", "esci!")),
        ("ten buttons by accelerator where they have one, then SIGTERM", case_panel_session,
         ("accelerator", "SIGTERM")),
        ("board unplugged while running, then back", case_unplugged_and_back, ()),
        ("start-up fault: a board that never answers", case_silent_board, ()),
        ("start-up fault: no such device", case_absent_device, ()),
        ("a board that stops reading: the write gives up in time", case_board_stops_reading,
         ()),
        ("a board that stops reading: SIGTERM ends the program", case_stop_while_stuck, ()),
        ("the X server goes away: the line is given back", case_display_gone, ()),
    ]


class BridgeSession(Session):
    def __init__(self, robot, ui_file, simulated_bridge, firmware, states_tool, golden, workdir):
        super().__init__(robot, ui_file, workdir)
        self.simulated_bridge = simulated_bridge
        self.firmware = firmware
        self.states_tool = states_tool
        self.golden = read_golden(golden)
        self.board = None
        self.peer = None

    def end_programs(self):
        super().end_programs()
        if self.peer:
            self.peer.close()
            self.peer = None
        # The board last, so that the program never sees it unplugged.
        if self.board:
            self.board.stop()
            self.board = None


def main(argv):
    if len(argv) < 7:
        sys.exit(__doc__)
    paths = [os.path.abspath(a) for a in argv[1:7]]
    robot, ui_file = paths[:2]
    return run_cases(all_cases(), lambda workdir: BridgeSession(robot, ui_file, *paths[2:],
                                                                workdir),
                     argv[7:], RUN_TIMEOUT, "sul ponte seriale simulato")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
