#!/usr/bin/python3
"""The shipped zuv-robot on the Linux kernel's own parallel-port drivers
(parport, parport_pc, ppdev from Debian's kernel package) in a PC emulated by
QEMU, pressed through its window inside the guest. QEMU logs every I/O write
that reaches a parallel-port register, with its host time, among the markers
the guest prints on its serial console; the cases below read that log.

usage: robot_on_kernel_parport.py ZUV_ROBOT FINESTRA_UI CACHE

CACHE is the cache folder (scripts/cache-folder); its kernels/ keeps the
downloaded kernel package between runs. The output ends with "N passed,
N failed".
"""

import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulated_pc import Failure, Kernel, boot, release_codename  # noqa: E402
from case_runner import run_cases  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_SESSION = os.path.join(HERE, "guest_session.py")

DATA, CONTROL = 0x378, 0x37A
STEP_PAUSE = 0.020
# The control value a ppdev client starts with, which its first claim writes:
# INIT and SELECT set, STROBE clear.
INITIAL_CONTROL = 0x0C

# Tools this test runs on the host, and the tools the guest runs from the
# host's tree, with the Debian package of each.
HOST_TOOLS = {"qemu-system-x86_64": "qemu-system-x86", "cpio": "cpio",
              "dpkg-deb": "dpkg", "apt-get": "apt"}
GUEST_TOOLS = {"Xvfb": "xvfb", "openbox": "openbox", "xdotool": "xdotool",
               "xwininfo": "x11-utils", "xprop": "x11-utils", "wmctrl": "wmctrl"}

# Each button in the order the guest presses it, with the writes the program
# itself makes: (register, value) as given to PPWDATA and PPWCONTROL.
def motion(*patterns):
    writes = []
    for pattern in patterns:
        writes += [(CONTROL, 0x00), (CONTROL, 0x01), (DATA, pattern)]
    return writes


PROGRAM_WRITES = {
    "ButtonAvanti": motion(0x99, 0xA5, 0x66, 0x5A),
    "Button4": motion(0x99, 0x5A, 0x66, 0xA5),
    "Button1": motion(0x99, 0x55, 0x66, 0xAA),
    "Button3": motion(0x99, 0xAA, 0x66, 0x55),
    "Button8": motion(0x09, 0x05, 0x06, 0x0A),
    "Button7": motion(0x09, 0x0A, 0x06, 0x05),
    "Button5": motion(0x90, 0xA0, 0x60, 0x50),
    "Button6": motion(0x90, 0x50, 0x60, 0xA0),
    "btnRead": [(CONTROL, 0x01), (DATA, 0x00), (CONTROL, 0x00)],
    "Exit": [],
}
MOTION_BUTTONS = [b for b, w in PROGRAM_WRITES.items() if len(w) == 12]

# The parallel ports on the emulated ISA bus, in order: a second port sits
# first, at 0x278, so the robot's port is not always the first one found.
BUS_PORTS = [0x278, 0x378]

# How many Spaces the first of two panels is given while the second is
# clicked once, halfway: some two seconds of commands.
SHARING_REPEAT = 20

# The phases of the boot: how parport_pc is loaded, which buttons one panel
# presses, the golden file of the bus per button, and the kernel's port
# numbering that the phase is there to show (base in decimal).
PHASES = [
    # Told where the port is and to use no interrupt, as the README
    # recommends for the robot; here two panels also share the port.
    {"phase": "irq-none", "options": "io=0x378 irq=none", "buttons": list(PROGRAM_WRITES),
     "sharing": True, "golden": "bus-irq-none.txt", "ports": "parport0=888"},
    # The default: the ports found by ACPI, each with its interrupt.
    {"phase": "acpi", "options": "", "buttons": list(PROGRAM_WRITES),
     "golden": "bus-acpi.txt", "ports": "parport0=888 parport1=632"},
    # Both ports, 0x278 first: the robot's port is /dev/parport1.
    {"phase": "two-ports", "options": "io=0x278,0x378 irq=none,none",
     "buttons": ["ButtonAvanti", "btnRead", "Exit"], "golden": "bus-irq-none.txt",
     "ports": "parport0=632 parport1=888"},
]

# The whole boot, should the guest hang in a way no step's timeout catches.
BOOT_TIMEOUT = 420


def read_golden(path):
    """{button: [(register, value, is_claim)]} from a golden file."""
    sequences, button = {}, None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                button = line[1:-1]
                sequences[button] = []
                continue
            fields = line.split()
            if button is None or len(fields) not in (2, 3) or fields[2:] not in ([], ["claim"]):
                raise Failure(f"{path}:{number}: not a write line: {line!r}")
            sequences[button].append((int(fields[0], 16), int(fields[1], 16),
                                      fields[2:] == ["claim"]))
    return sequences


def format_writes(writes):
    return [f"{address:#05X} {value:#04X}".replace("0X", "0x") for address, value in writes]


def expect_writes(what, actual, wanted):
    actual, wanted = format_writes(actual), format_writes(wanted)
    if actual == wanted:
        return
    lines = [f"{what}:"]
    for index in range(max(len(actual), len(wanted))):
        got = actual[index] if index < len(actual) else "<nothing>"
        want = wanted[index] if index < len(wanted) else "<nothing>"
        lines.append(f"  {index + 1:3} {'  ' if got == want else '!='} "
                     f"expected {want:12} got {got}")
    raise Failure("\n".join(lines))


def claimed_writes(program, first_claim, irq_bit):
    """What one program's writes look like on the bus when each is made on a
    claim of its own: PPCLAIM writes the control value this client last left
    (`first_claim` before its first write) twice, then the write follows."""
    units, saved = [], first_claim
    for address, value in program:
        if address == CONTROL:
            value = (value & 0x0F) | irq_bit
        units.append(((CONTROL, saved), (CONTROL, saved), (address, value)))
        if address == CONTROL:
            saved = value
    return units


def interleaving_switches(first, second, bus):
    """How often the bus goes over from one program to the other if `bus` is
    the units of `first` and `second`, each whole and in its own order,
    interleaved; None if it is not."""
    if len(bus) % 3 or len(bus) // 3 != len(first) + len(second):
        return None
    triples = [tuple(bus[k:k + 3]) for k in range(0, len(bus), 3)]
    # least[(i, j, last)]: the fewest switches with i units of first and j of
    # second on the bus, the last one from program `last`.
    least = {(0, 0, None): 0}
    for k, triple in enumerate(triples):
        step = {}
        for (i, j, last), switches in least.items():
            for which, units, taken in ((0, first, i), (1, second, j)):
                if taken < len(units) and units[taken] == triple:
                    key = (i + (which == 0), j + (which == 1), which)
                    cost = switches + (last is not None and last != which)
                    step[key] = min(cost, step.get(key, cost))
        least = step
    ends = list(least.values())
    return min(ends) if ends else None


class Run:
    """One phase of the boot, with its golden file."""

    def __init__(self, settings, result, golden):
        self.settings, self.boot, self.golden = settings, result, golden
        self.mode = settings["phase"]
        self.buttons = settings["buttons"]


def case_golden(run):
    """Each button's writes on the bus are exactly the golden file's."""
    for button in run.buttons:
        actual = [(a, v) for _, a, v in segment(run.boot, f"press {button}")]
        expect_writes(f"{button} with {run.mode}", actual,
                      [(a, v) for a, v, _ in run.golden[button]])


def segment(result, mark):
    """The writes after the marker `mark` and before the next marker."""
    marks = result.marks()
    if mark not in marks:
        raise Failure(f"the guest never printed {mark!r}; it printed {marks}; console:\n"
                      f"{result.console[-3000:]}")
    following = marks[marks.index(mark) + 1] if marks.index(mark) + 1 < len(marks) else None
    return result.writes_between(mark, following)


def case_golden_matches_program(run):
    """The golden file is the program's own writes as the driver passes them
    on, each after its claim: PPWCONTROL keeps the four line bits and adds
    the interrupt enable when the port has an interrupt; a claim writes back
    twice the control value the program last left, INIT|SELECT (0x0C, with
    the interrupt enable 0x1C) before its first write."""
    irq_bit = 0x00 if "irq=none" in run.settings["options"] else 0x10
    saved = INITIAL_CONTROL | irq_bit
    for button in run.buttons:
        units = claimed_writes(PROGRAM_WRITES[button], saved, irq_bit)
        wanted = [write for unit in units for write in unit]
        expect_writes(f"golden {button} ({run.mode})",
                      [(a, v) for a, v, _ in run.golden[button]], wanted)
        claims = [claim for unit in units for claim in (True, True, False)]
        if [claim for _, _, claim in run.golden[button]] != claims:
            raise Failure(f"golden {button} ({run.mode}): the claim marks are misplaced")
        for address, value in PROGRAM_WRITES[button]:
            if address == CONTROL:
                saved = (value & 0x0F) | irq_bit


def case_silence_outside_presses(run):
    """From the end of module loading on, the port sees writes only while a
    button's command plays: nothing at start, nothing after "esci!", the
    window manager's close or SIGTERM, nothing when the drivers are unloaded."""
    marks = run.boot.marks()
    start = marks.index("modules-loaded")
    for index in range(start, len(marks)):
        mark = marks[index]
        if mark.startswith("press "):
            continue
        following = marks[index + 1] if index + 1 < len(marks) else None
        writes = run.boot.writes_between(mark, following)
        if writes:
            raise Failure(f"{len(writes)} writes between {mark!r} and {following!r}: "
                          f"{format_writes([w[1:] for w in writes])}")


def case_step_pauses(run):
    """After every data write of a motion command the bus is quiet for at
    least the step pause, by QEMU's host clock."""
    writes = run.boot.writes_between("modules-loaded", None)
    shortest = None
    for button in (b for b in run.buttons if b in MOTION_BUTTONS):
        for when, address, value in segment(run.boot, f"press {button}"):
            if address != DATA:
                continue
            later = [w for w in writes if w[0] > when]
            if not later:
                continue
            gap = later[0][0] - when
            shortest = gap if shortest is None else min(shortest, gap)
            if gap < STEP_PAUSE:
                raise Failure(f"{button}: {value:#04x} at 0x378 was followed after "
                              f"{gap * 1000:.1f} ms, less than the step pause")
    print(f"      shortest pause after a data write: {shortest * 1000:.1f} ms")


def case_only_data_and_control(run):
    """While the program runs, no write reaches any parallel-port register but
    0x378 and 0x37A: no status, EPP or ECP register, and nothing at 0x278."""
    for when, address, value in run.boot.writes_between("modules-loaded", None):
        if address not in (DATA, CONTROL):
            raise Failure(f"{value:#04x} written to {address:#x} while the program ran")


def case_robot_port(run):
    """The kernel numbered the ports as this phase means to show."""
    ports = [m for m in run.boot.marks() if m.startswith("ports ")]
    wanted = run.settings["ports"]
    if ports != [f"ports {wanted}"]:
        raise Failure(f"the guest's ports are {ports}, not {wanted!r}")


def case_two_instances(run):
    """Two panels at once, the first given Avanti SHARING_REPEAT times in a
    row, the second clicked once meanwhile: every command either panel plays reaches
    the port whole, and the bus is the two programs interleaved write by
    write, each write with its own claim, so neither holds the port for longer
    than one write. (How many of the first panel's key presses X delivers as
    presses, and to which panel once the second is clicked, is X's and the
    window manager's business; the counts are reported.)"""
    bus = [(a, v) for _, a, v in segment(run.boot, "press both ButtonAvanti")]
    irq_bit = 0x00 if "irq=none" in run.settings["options"] else 0x10
    first_claim = INITIAL_CONTROL | irq_bit
    # Each command is its writes on claims of their own; the second panel
    # plays at least the click's.
    command = len(claimed_writes(PROGRAM_WRITES["ButtonAvanti"], first_claim, irq_bit)) * 3
    commands = len(bus) // command if len(bus) % command == 0 else 0
    for second_played in range(1, commands):
        played = commands - second_played
        first = claimed_writes(PROGRAM_WRITES["ButtonAvanti"] * played, first_claim, irq_bit)
        second = claimed_writes(PROGRAM_WRITES["ButtonAvanti"] * second_played, first_claim,
                                irq_bit)
        switches = interleaving_switches(first, second, bus)
        if switches is not None:
            break
    else:
        raise Failure("the two panels' writes are not their commands interleaved write by "
                      "write, each on its own claim:\n  " + "\n  ".join(format_writes(bus)))
    if switches < 2:
        raise Failure("the second panel's command did not play while the first panel's "
                      "ran, so the sharing was not put to the test")
    print(f"      the first panel played Avanti {played} times, the second {second_played}; "
          f"the bus went over from one panel to the other {switches} times", flush=True)


CASES = [case_robot_port, case_golden_matches_program, case_golden,
         case_silence_outside_presses, case_step_pauses, case_only_data_and_control]


def write_observed(run, path):
    with open(path, "w") as f:
        for button in run.buttons:
            f.write(f"[{button}]\n")
            for line in format_writes([w[1:] for w in segment(run.boot, f"press {button}")]):
                f.write(line + "\n")


def missing_tools():
    missing = [f"{tool} ({package})" for tool, package in {**HOST_TOOLS, **GUEST_TOOLS}.items()
               if shutil.which(tool) is None]
    if not os.path.isfile("/bin/busybox"):
        missing.append("/bin/busybox (busybox-static)")
    return missing


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    robot, ui_file, cache = (os.path.abspath(a) for a in argv[1:4])
    cache = os.path.join(cache, "kernels", f"{release_codename() or 'debian'}-amd64")
    missing = missing_tools()
    if missing:
        print("Mancano " + ", ".join(missing) + ": la prova sul kernel non può partire. "
              "Installarli con scripts/install-deps all.", flush=True)
        return 1

    began = time.monotonic()
    cases = [(f"{settings['phase']}: {case.__name__[len('case_'):]}",
              lambda guest, settings=settings, case=case: case(guest.run(settings)))
             for settings in PHASES
             for case in CASES + ([case_two_instances] if settings.get("sharing") else [])]
    code = run_cases(cases, environment=lambda workdir: BootedGuest(robot, ui_file, cache, workdir),
                     prefix="zuv-kernel-")
    print(f"wall time {time.monotonic() - began:.0f} s", flush=True)
    return code


class BootedGuest:
    """One boot of the guest through every phase; each phase's run is read
    from the boot once, when its first case asks for it."""

    def __init__(self, robot, ui_file, cache, workdir):
        kernel = Kernel(cache)
        print(f"kernel {kernel.release} from {cache}", flush=True)
        session = (f"/usr/bin/env PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp "
                   f"ZUV_X_STEP_TIMEOUT=60 PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 {GUEST_SESSION} "
                   f"{robot} {ui_file}")
        plan = json.dumps([{k: p[k] for k in ("phase", "options", "buttons")} |
                           {"sharing": SHARING_REPEAT if p.get("sharing") else 0}
                           for p in PHASES])
        self.result = boot(kernel, workdir, BUS_PORTS, session, plan, BOOT_TIMEOUT,
                           host_paths=[GUEST_SESSION, robot, ui_file])
        print(f"boot: {self.result.wall:.1f} s", flush=True)
        self.failure_marks = [m for m in self.result.marks() if m.startswith("failure ")]
        self.workdir = workdir
        self.runs = {}

    def run(self, settings):
        name = settings["phase"]
        if self.failure_marks:
            raise Failure(f"the guest session failed: {self.failure_marks[0]}\n"
                          f"{self.result.console[-4000:]}")
        if name not in self.runs:
            try:
                run = Run(settings, self.result.phase(name),
                          read_golden(os.path.join(HERE, "data", settings["golden"])))
                write_observed(run, os.path.join(self.workdir, f"observed-{name}.txt"))
                self.runs[name] = run
            except Failure as error:
                self.runs[name] = error
        if isinstance(self.runs[name], Failure):
            raise Failure(f"phase {name}: {self.runs[name]}")
        return self.runs[name]

    def close(self):
        pass


if __name__ == "__main__":
    sys.exit(main(sys.argv))
