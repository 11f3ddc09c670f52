#!/usr/bin/python3
"""The shipped arm64 zuv-robot on the Linux kernel's own GPIO code: Debian's
arm64 kernel (its built-in PL061 driver and GPIO character device) on QEMU's
arm64 `virt` machine, whose PL061 controller has eight lines. The program
runs in a root made of Debian's arm64 packages, in a private X server, and is
pressed through its window; QEMU's trace gives every line's level and every
write to the controller's data and direction registers, in order, among the
markers the guest prints on its console. The cases below read that trace.

For each Debian release the arm64 program can be built for (trixie:
libgpiod 2, the program `make arm64` builds; bookworm: libgpiod 1.6, the one
`make arm64-program RELEASE=bookworm` builds), the program, cross-built in
that release's arm64 chroot, is booted on that release's kernel, in a root
of that release's packages. `make test-all` builds both first; a program
not built is a skipped case.

usage: robot_on_kernel_gpio.py SOURCE_DIR BUILD_DIR CACHE [RELEASE...]

CACHE is the cache folder (scripts/cache-folder): the chroots the programs
were built in, and in arm64/RELEASE the packages, roots and kernels kept
between runs. The output ends with "N passed, N failed".
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "device"))
import debian_arm64  # noqa: E402
from emulated_pc import (SHARE_MODULES, Boot, ConsoleMarks, Failure, Kernel,  # noqa: E402
                         build_initramfs, cache_key, power_on, replace_others)
from case_runner import Skipped, run_cases  # noqa: E402
from panel_robot import MOTIONS, RELEASE_BUTTON  # noqa: E402

RELEASES = ["bookworm", "trixie"]
LIBGPIOD = {"bookworm": "libgpiod 1.6", "trixie": "libgpiod 2"}

# The controller's label, as the kernel's PL061 driver names it on `virt`.
CHIP_LABEL = "9030000.pl061"
LINES = list(range(8))
# The line QEMU wires to a power-off key, which gpio_keys takes.
KEY_LINE = 3
STEP_PAUSE = 0.020
SETTINGS = "[porta]\ntipo=gpio\ndispositivo={chip}\nlinee=" + ",".join(map(str, LINES)) + "\n"
BUTTONS = list(MOTIONS) + [RELEASE_BUTTON, "Exit"]
# "free" comes first: the lines' levels are counted from the controller's
# reset, all 0.
PHASES = [
    # The lines free, the chip named by its label: every button.
    {"phase": "free", "modules": [], "settings": SETTINGS.format(chip=CHIP_LABEL),
     "buttons": BUTTONS},
    # gpio_keys holds line 3: the program must not start.
    {"phase": "held", "modules": ["gpio_keys"], "settings": SETTINGS.format(chip="gpiochip0"),
     "buttons": [], "refused": True},
]

# Debian's arm64 packages the guest's root is made of, besides the libraries
# the program itself needs (found from the program): env, the C.UTF-8
# locale (libc-bin, which Qt wants) and Python for the
# session, the X server, window manager and X tools it drives the panel
# with, Qt's X platform plugin, the panel's font, a shell for Xvfb's
# keyboard compiler, and busybox for the initramfs and the modules.
GUEST_PACKAGES = ["coreutils", "libc-bin", "python3", "xvfb", "openbox", "xdotool", "x11-utils", "wmctrl",
                  "dash", "qt6-qpa-plugins", "fonts-wine", "busybox-static"]
HOST_TOOLS = {"qemu-system-aarch64": "qemu-system-arm", "cpio": "cpio", "dpkg-deb": "dpkg",
              "apt-get": "apt", "readelf": "binutils"}
# Each release's arm64 program under the build folder, and the make command
# that puts it there.
PROGRAMS = {"trixie": ("arm64/app/zuv-robot", "make arm64"),
            "bookworm": ("bookworm-arm64/app/zuv-robot", "make arm64-program RELEASE=bookworm")}

BOOT_TIMEOUT = 600
KIT = "/run/zuv"


# The program and the guest's root ---------------------------------------

def arm64_program(build, cache, release):
    """The arm64 zuv-robot of `release` and the chroot it was built in."""
    path, command = PROGRAMS[release]
    program = os.path.join(build, path)
    chroot = os.path.join(cache, "chroots", f"{release}-arm64")
    if not os.path.isfile(program) or not os.path.isdir(chroot):
        raise Skipped(f"the arm64 program for Debian {release} is not built: {command} "
                      f"builds it (make test-all does)")
    return program, chroot


def library_packages(program, chroot):
    """The arm64 packages of the chroot the program was built in that hold
    the libraries it is linked with."""
    result = subprocess.run(["readelf", "-d", program], capture_output=True, text=True)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)
    if result.returncode != 0 or not needed:
        raise Failure(f"readelf -d {program} gives no libraries: {result.stderr.strip()}")
    info = os.path.join(chroot, "var", "lib", "dpkg", "info")
    owners = {}
    for name in sorted(os.listdir(info)):
        if not name.endswith(":arm64.list"):
            continue
        with open(os.path.join(info, name)) as f:
            for line in f:
                base = line.rstrip("\n").rsplit("/", 1)[-1]
                if base in needed:
                    owners.setdefault(base, name[:-len(":arm64.list")])
    missing = [n for n in needed if n not in owners]
    if missing:
        raise Failure(f"no arm64 package of {chroot} holds {', '.join(missing)}")
    return sorted(set(owners.values()))


def guest_root(apt, folder, packages):
    """The guest's root, under a key made of the packages asked and the
    code that unpacks them: made again only when that changes."""
    name = "root-" + cache_key(*sorted(packages), debian_arm64.__file__)
    root = os.path.join(folder, name)
    if os.path.isdir(root):
        return root
    started = time.monotonic()
    debs = apt.download(sorted(packages))
    debian_arm64.unpack(debs, root)
    replace_others(folder, "root-", name)
    print(f"  {apt.release}: guest root of {len(debs)} packages made in "
          f"{time.monotonic() - started:.0f} s", flush=True)
    return root


# The boot and its trace ---------------------------------------------------

# QEMU's trace lines, "PID@SECONDS.MICROS:EVENT ARGS".
TRACE_LINE = re.compile(r"^\d+@(\d+\.\d+):(\w+) (.*)$")
LEVEL = re.compile(r"setting output (\d+) to (\d+)")
WRITE = re.compile(r"offset 0x([0-9a-f]+) value 0x([0-9a-f]+)")
# The controller's direction register; below it, GPIODATA, each write's
# address bits 9..2 a mask of the lines it sets.
GPIODIR = 0x400
REGISTERS = re.compile(r"GPIODIR 0x([0-9a-f]+) GPIODATA 0x([0-9a-f]+)")
UART = re.compile(r"addr 0x0*([0-9a-f]+) value 0x([0-9a-f]+)")
# The PL011's data register, where the console's bytes go.
UART_DATA = 0x0


def read_trace(path):
    """("write", seconds, "data", mask, value) for each write to GPIODATA,
    ("write", seconds, "register", offset, value) for each write to another
    register, ("write", seconds, "level", line, level) for each line that
    changes, ("write", seconds, "registers", GPIODIR, GPIODATA) for the
    controller's state after each write, ("mark", seconds, text) for each
    console marker."""
    events = []
    marks = ConsoleMarks(events)
    with open(path, errors="replace") as f:
        for line in f:
            found = TRACE_LINE.match(line)
            if not found:
                continue
            seconds, event, args = float(found.group(1)), found.group(2), found.group(3)
            if event == "pl011_write":
                uart = UART.search(args)
                if not uart or int(uart.group(1), 16) != UART_DATA:
                    continue
                marks.byte(seconds, int(uart.group(2), 16) & 0xFF)
            elif event == "pl061_write":
                write = WRITE.search(args)
                offset, value = int(write.group(1), 16), int(write.group(2), 16)
                if offset < GPIODIR:
                    events.append(("write", seconds, "data", (offset >> 2) & 0xFF, value))
                else:
                    events.append(("write", seconds, "register", offset, value))
            elif event == "pl061_set_output":
                level = LEVEL.search(args)
                events.append(("write", seconds, "level", int(level.group(1)),
                               int(level.group(2))))
            elif event == "pl061_update":
                registers = REGISTERS.search(args)
                events.append(("write", seconds, "registers", int(registers.group(1), 16),
                               int(registers.group(2), 16)))
    return events


def boot(kernel, root, workdir, session, plan, kit):
    busybox = os.path.join(root, "usr", "bin", "busybox")
    initramfs = build_initramfs(kernel, workdir, session, plan, session_modules=["gpio_keys"],
                                busybox=busybox, console="ttyAMA0", kit=kit)
    trace = os.path.join(workdir, "trace.log")
    console = os.path.join(workdir, "console.log")
    command = [
        "qemu-system-aarch64", "-machine", "virt,accel=tcg", "-cpu", "cortex-a57",
        "-m", "1024", "-smp", "2", "-display", "none", "-nodefaults", "-no-reboot",
        "-net", "none", "-kernel", kernel.vmlinuz, "-initrd", initramfs,
        "-append", "console=ttyAMA0 quiet loglevel=3 panic=-1 rdinit=/init",
        "-chardev", f"file,id=console,path={console}", "-serial", "chardev:console",
        "-virtfs", f"local,path={root},mount_tag=host,security_model=none,readonly=on,"
                   f"multidevs=remap",
        "-trace", "pl061_write", "-trace", "pl061_set_output", "-trace", "pl061_update",
        "-trace", "pl011_write",
        "-msg", "timestamp=on", "-D", trace,
    ]
    console_text, wall = power_on(command, BOOT_TIMEOUT, workdir, console)
    return Boot(read_trace(trace), console_text, wall)


# What the trace shows -----------------------------------------------------

def levels_at(events, upto):
    """The eight lines' levels, as a byte, after the events before `upto`."""
    state = 0
    for event in events[:upto]:
        if event[0] == "write" and event[2] == "level" and event[3] < 8:
            state = (state & ~(1 << event[3])) | (event[4] << event[3])
    return state


def sets_in(run, mark, following):
    """The sets of the lines after `mark` and before `following`. The kernel
    writes a set line by line, in the order of the lines' offsets, so a write
    to a line below the one before starts the next set, however long the
    emulated CPU took in between. For each set: (its first write, its last,
    the lines written in order, the lines' levels once it is done, the most
    lines at their new level while it was under way)."""
    events = run.events
    start = next(i for i, e in enumerate(events) if e[0] == "mark" and e[2] == mark)
    end = next((i for i in range(start + 1, len(events))
                if events[i][0] == "mark" and events[i][2] == following), len(events))
    state = levels_at(events, start)
    groups, current = [], None
    for event in events[start + 1:end]:
        if event[0] != "write":
            continue
        if event[2] == "data":
            line = (event[3] & -event[3]).bit_length() - 1
            if current is None or line < current["lines"][-1]:
                current = {"first": event[1], "before": state, "changes": [], "lines": []}
                groups.append(current)
            if current["lines"][-1:] != [line]:
                current["lines"].append(line)
        if current is None:
            raise Failure(f"after {mark!r}, a write before any write of the lines: {event}")
        current["last"] = event[1]
        if event[2] == "level" and event[3] < 8:
            state = (state & ~(1 << event[3])) | (event[4] << event[3])
            current["changes"].append(state)
        current["after"] = state
    result = []
    for group in groups:
        moved = group["before"] ^ group["after"]
        partial = [bin((s ^ group["before"]) & moved).count("1") for s in group["changes"][:-1]]
        result.append((group["first"], group["last"], group["lines"], group["after"],
                       max(partial, default=0)))
    return result


def hexes(values):
    return "[" + ", ".join(f"{v:#04x}" for v in values) + "]"


class Run:
    def __init__(self, release, boot_result, phase):
        self.release, self.phase = release, phase
        self.boot = boot_result.phase(phase)
        self.events = self.boot.events
        self.marks = self.boot.marks()

    def following(self, mark):
        index = self.marks.index(mark)
        return self.marks[index + 1] if index + 1 < len(self.marks) else None

    def writes(self, first, last):
        return self.boot.writes_between(first, last)


def case_patterns(run):
    """After each button, the lines settle on the program's patterns, one
    after another, and nothing else: each motion's four steps, 0x00 for
    "Folle", nothing for "esci!"."""
    for button in BUTTONS:
        mark = f"press {button}"
        settled = [s[3] for s in sets_in(run, mark, run.following(mark))]
        wanted = MOTIONS.get(button, [0x00] if button == RELEASE_BUTTON else [])
        if settled != wanted:
            raise Failure(f"{button}: the lines settled on {hexes(settled)}, "
                          f"not on {hexes(wanted)}")


def case_silence_at_start_and_exit(run):
    """Nothing reaches the controller while the program starts, nor after
    "esci!" until the program has ended: the lines stay outputs at the last
    pattern, "Folle"'s 0x00."""
    for first, last in (("launch", f"press {BUTTONS[0]}"), ("press Exit", "unloaded")):
        writes = run.writes(first, last)
        if writes:
            raise Failure(f"{len(writes)} writes to the controller between {first!r} and "
                          f"{last!r}: {writes[:6]}")
    end = next(i for i, e in enumerate(run.events) if e[0] == "mark" and e[2] == "unloaded")
    if levels_at(run.events, end) != 0x00:
        raise Failure(f"the lines are at {levels_at(run.events, end):#04x} after the program "
                      f"ended, not at Folle's 0x00")


def mark_time(run, mark):
    return next(e[1] for e in run.events if e[0] == "mark" and e[2] == mark)


def case_settled_at_markers(run):
    """At the marker after each button (the next press, or the end), the
    lines are at the button's last pattern."""
    for button in BUTTONS:
        following = run.following(f"press {button}")
        wanted = MOTIONS.get(button, [0x00] if button == RELEASE_BUTTON else [None])[-1]
        if wanted is None:
            continue
        index = next(i for i, e in enumerate(run.events) if e[0] == "mark" and e[2] == following)
        if levels_at(run.events, index) != wanted:
            raise Failure(f"{button}: the lines are at {levels_at(run.events, index):#04x} at "
                          f"{following!r}, not at {wanted:#04x}")
    print(f"      the program's start {mark_time(run, 'started') - mark_time(run, 'launch'):.1f} s,"
          f" the ten buttons {mark_time(run, 'ended esci!') - mark_time(run, 'started'):.1f} s "
          f"(host clock)", flush=True)


def case_outputs_at_first_write(run):
    """The lines are inputs until the first button; the first write makes
    all eight outputs, with the first pattern, and then they stay outputs."""
    first = f"press {BUTTONS[0]}"
    start = run.events.index(next(e for e in run.events if e[0] == "mark" and e[2] == first))
    before = [e for e in run.boot.events[:start] if e[0] == "write" and e[2] == "registers"]
    if before and before[-1][3] & 0xFF:
        raise Failure(f"GPIODIR is {before[-1][3]:#04x} before the first write")
    registers = [e for e in run.writes(first, "press Exit") if e[1] == "registers"]
    directions = [e[2] for e in registers]
    if not directions or directions[-1] != 0xFF:
        raise Failure(f"GPIODIR never became 0xff during {BUTTONS[0]}: {directions}")
    reached = directions.index(0xFF)
    if any(d != 0xFF for d in directions[reached:]):
        raise Failure(f"a line turned back into an input while the program ran: {directions}")
    levels = [e for e in run.writes(first, "press Exit") if e[1] == "level"]
    if levels and levels[0][0] < registers[0][0]:
        raise Failure("a line changed before any line was made an output")


def case_step_pauses(run):
    """After each step of a motion the lines stay as they are for at least
    the step pause, by QEMU's host clock."""
    shortest = None
    for button in MOTIONS:
        mark = f"press {button}"
        sets = sets_in(run, mark, run.following(mark))
        for (_, last, _, pattern, _), (first, _, _, _, _) in zip(sets, sets[1:]):
            gap = first - last
            shortest = gap if shortest is None else min(shortest, gap)
            if gap < STEP_PAUSE:
                raise Failure(f"{button}: {pattern:#04x} was followed after {gap * 1000:.1f} ms, "
                              f"less than the step pause")
    print(f"      shortest step: {shortest * 1000:.1f} ms", flush=True)


def case_in_between(run):
    """The kernel hands one set of the eight lines to the controller line by
    line, lines 0 to 7, every line each time; in between two patterns the
    lines show some of each. Reports how many lines showed the new pattern
    before the others, and for how long (the emulated CPU's time, not a
    real board's)."""
    widest = longest = 0
    for button in list(MOTIONS) + [RELEASE_BUTTON]:
        mark = f"press {button}"
        for first, last, lines, _, partial in sets_in(run, mark, run.following(mark)):
            if lines != LINES:
                raise Failure(f"{button}: a set reached the lines in the order {lines}")
            widest, longest = max(widest, partial), max(longest, last - first)
    print(f"      in between two patterns: up to {widest} lines at the new one, "
          f"for up to {longest * 1e3:.1f} ms", flush=True)


def case_held_line(run):
    """With gpio_keys holding line 3, the program does not start: its
    message names the line and its user, and nothing is driven."""
    refused = [m for m in run.marks if m.startswith("refused ")]
    if not refused:
        raise Failure(f"the program did not refuse to start: {run.marks}")
    message = refused[0]
    for wanted in (f"la linea {KEY_LINE} (chiave linee)", "è già usata da"):
        if wanted not in message:
            raise Failure(f"the message lacks {wanted!r}: {message}")
    used_by = re.search(r"è già usata da «([^»]+)»", message)
    if not used_by:
        raise Failure(f"the message does not name the line's user: {message}")
    if "ended refused 1" not in run.marks:
        raise Failure(f"the program did not end with 1: {run.marks}")
    writes = run.writes("launch", "unloading")
    if writes:
        raise Failure(f"{len(writes)} writes while the refused program ran: {writes[:6]}")
    print(f"      the line's user: «{used_by.group(1)}»", flush=True)


CASES = {"free": [case_patterns, case_settled_at_markers, case_silence_at_start_and_exit,
                  case_outputs_at_first_write, case_step_pauses, case_in_between],
         "held": [case_held_line]}


# The run ------------------------------------------------------------------

def missing_tools():
    return [f"{tool} ({package})" for tool, package in HOST_TOOLS.items()
            if shutil.which(tool) is None]


def kit_files(program, source):
    """What the guest's session needs from the host, and where in /run/zuv."""
    return [(program, "zuv-robot"), (os.path.join(source, "ui", "Finestra.ui"), "Finestra.ui"),
            (os.path.join(TESTS, "x_display.py"), "tests/x_display.py"),
            (os.path.join(TESTS, "case_runner.py"), "tests/case_runner.py"),
            (os.path.join(TESTS, "openbox-rc.xml"), "tests/openbox-rc.xml"),
            (os.path.join(HERE, "guest_session.py"), "tests/kernel/guest_session.py"),
            (os.path.join(HERE, "guest_gpio_session.py"), "tests/kernel/guest_gpio_session.py")]


def run_release(source, build, cache, release, workdir):
    began = time.monotonic()
    program, chroot = arm64_program(build, cache, release)
    folder = os.path.join(cache, "arm64", release)
    apt = debian_arm64.Apt(os.path.join(folder, "apt"), release)
    kernel = Kernel(os.path.join(folder, "kernels"), SHARE_MODULES + ["gpio_keys"],
                    packages=[debian_arm64.kernel_package(apt)], download=apt.download_one)
    root = guest_root(apt, os.path.join(folder, "guest-roots"),
                      GUEST_PACKAGES + library_packages(program, chroot))
    prepared = time.monotonic() - began
    libraries = ":".join(f"{d}/aarch64-linux-gnu" for d in ("/usr/lib", "/lib"))
    session = (f"/usr/bin/env PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp "
               f"LANG=C.UTF-8 LD_LIBRARY_PATH={libraries} QT_XCB_GL_INTEGRATION=none "
               f"ZUV_X_STEP_TIMEOUT=240 /usr/bin/python3 "
               f"{KIT}/tests/kernel/guest_gpio_session.py {KIT}/zuv-robot {KIT}/Finestra.ui "
               f"/dev/ttyAMA0")
    result = boot(kernel, root, workdir, session, json.dumps(PHASES),
                  kit_files(program, source))
    print(f"  {release}: kernel {kernel.release}, {LIBGPIOD[release]}; ready in {prepared:.0f} s, "
          f"boot {result.wall:.1f} s", flush=True)
    return result


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    source, build, cache = (os.path.abspath(a) for a in argv[1:4])
    releases = argv[4:] or RELEASES
    missing = missing_tools()
    if missing:
        print("Mancano " + ", ".join(missing) + ": la prova GPIO sul kernel arm64 non può "
              "partire. Installarli con scripts/install-deps all.", flush=True)
        return 1

    began = time.monotonic()
    cases = [(f"{release} {phase['phase']}: {case.__name__[len('case_'):]}",
              lambda guests, release=release, phase=phase["phase"], case=case:
              case(guests.run(release, phase)))
             for release in releases for phase in PHASES for case in CASES[phase["phase"]]]
    code = run_cases(cases, environment=lambda workdir: Guests(source, build, cache, workdir),
                     prefix="zuv-gpio-")
    print(f"wall time {time.monotonic() - began:.0f} s", flush=True)
    return code


class Guests:
    """Each release's guest, booted once, when the first of its cases asks."""

    def __init__(self, source, build, cache, workdir):
        self.source, self.build, self.cache, self.workdir = source, build, cache, workdir
        self.boots = {}

    def run(self, release, phase):
        if release not in self.boots:
            try:
                folder = os.path.join(self.workdir, release)
                os.mkdir(folder)
                result = run_release(self.source, self.build, self.cache, release, folder)
                failures = [m for m in result.marks() if m.startswith("failure ")]
                if failures or "session-done" not in result.marks():
                    raise Failure(f"the guest session failed: {failures[:1]}\n"
                                  f"{result.console[-4000:]}")
                self.boots[release] = result
            except (Failure, Skipped) as outcome:
                self.boots[release] = outcome
        if isinstance(self.boots[release], Skipped):
            raise Skipped(f"{release}: {self.boots[release]}")
        if isinstance(self.boots[release], Failure):
            raise Failure(f"{release}: {self.boots[release]}")
        return Run(release, self.boots[release], phase)

    def close(self):
        pass


if __name__ == "__main__":
    sys.exit(main(sys.argv))
