#!/usr/bin/python3
"""The shipped zuv-robot-sim in a private X server, started the ways the
system may or may not let it run its steps at a real-time priority, judged by
the one line it says on standard error, by the scheduling of its threads as
/proc shows it, and by what its main thread runs at while a click plays:

  fallback   an ordinary user with RLIMIT_RTPRIO 0 and no rtkit (no system
             bus, then a system bus without rtkit): normal priority, one line,
             no error, the command plays
  privilege  root with CAP_SYS_NICE: real-time, lent while a command plays
  limit      an ordinary user whose RLIMIT_RTPRIO is 1 (a limits.d group)
  rtkit      an ordinary user through Debian's rtkit-daemon, with polkit, on
             a private system bus; a user polkit does not allow gets the
             normal priority and one line

A case that cannot be set up here is skipped with the reason; the exit code is
77 when every case asked for was skipped.

usage: robot_realtime.py ZUV_ROBOT_SIM FINESTRA_UI [CASE...]
"""

import os
import pwd
import re
import resource
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from case_runner import Failure, Skipped, require_tools, run_cases  # noqa: E402
from x_display import Display, die_with_parent, read_layout, stop, wait_for  # noqa: E402

PANEL_TITLE = "ZUV Controllo Robot"
LENDER_NAME = "zuv-tempo-reale"
ESC_LISTENER_NAME = "zuv-tasto-esc"
# What the panel says once when it has no session bus to answer scripts on.
SCRIPTS_UNREACHABLE = "gli script non possono comandare il pannello"
SCHED_OTHER, SCHED_RR = 0, 2
# The kernel's "priority" field (stat field 18) of a thread lent real-time
# priority 1, and of an ordinary one at nice 0.
LENT_PRIORITY, ORDINARY_PRIORITY = -2, 20

POLKITD = "/usr/lib/polkit-1/polkitd"
RTKIT_DAEMON = "/usr/libexec/rtkit-daemon"
RTKIT_ACTION = "org.freedesktop.RealtimeKit1.acquire-real-time"

# The system bus of a Debian system, with a socket of its own: Debian's
# default policy (system.conf) and the services' own files in system.d,
# rtkit's and polkit's among them. No service is started on demand.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
"""

# What an administrator would write to let one user have real-time
# scheduling from rtkit outside a desktop session (polkit grants it to the
# active local session only).
POLKIT_RULE = """polkit.addRule(function(action, subject) {{
    if (action.id == "{action}" && subject.user == "{user}")
        return polkit.Result.YES;
}});
"""


def thread_scheduling(pid, tid):
    """(command name, priority field, policy) of a thread, from its stat."""
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[15]), int(fields[38])


def threads(pid):
    return {tid: thread_scheduling(pid, tid) for tid in map(int, os.listdir(f"/proc/{pid}/task"))}


class User:
    """Who the program runs as: root as it is, or an ordinary account
    (nobody, daemon) with no capability left."""

    def __init__(self, name=None):
        self.entry = pwd.getpwnam(name) if name else None

    def prepare(self, rtprio):
        def prepare():
            die_with_parent()
            resource.setrlimit(resource.RLIMIT_RTPRIO, (rtprio, rtprio))
            if self.entry is not None:
                os.setgroups([])
                os.setgid(self.entry.pw_gid)
                os.setuid(self.entry.pw_uid)
        return prepare

    def own(self, path):
        if self.entry is not None:
            os.chown(path, self.entry.pw_uid, self.entry.pw_gid)


class Program:
    """One zuv-robot-sim on the display, as `user`, with RLIMIT_RTPRIO
    `rtprio` and `system_bus` as its D-Bus system bus address."""

    count = 0

    def __init__(self, run, user, rtprio, system_bus):
        Program.count += 1
        self.run = run
        base = os.path.join(run.workdir, f"sim{Program.count}")
        home = base + ".home"
        os.mkdir(home, 0o700)
        user.own(home)
        self.stderr_path = base + ".stderr"
        self.stdout_path = base + ".stdout"
        env = run.display.env(HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home,
                              DBUS_SYSTEM_BUS_ADDRESS=system_bus)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
            self.process = subprocess.Popen([run.program], env=env, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err,
                                            preexec_fn=user.prepare(rtprio))
        self.window = None

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def writes(self):
        with open(self.stdout_path) as f:
            return [line.split()[1:] for line in f if line.strip()]

    def wait_for_panel(self):
        def found():
            if self.process.poll() is not None:
                raise Failure(f"zuv-robot-sim ended with {self.process.returncode}; "
                              f"stderr:\n{self.stderr()}")
            return next((w for w, name in self.run.display.windows(self.pid).items()
                         if name == PANEL_TITLE), None)

        self.window = wait_for("the panel", found)
        self.origin = self.run.display.settled_origin(self.window)[:2]

    def scheduling_line(self):
        """The one line about the steps' scheduling, once said."""
        def said():
            lines = [line for line in self.stderr().splitlines()
                     if line.startswith(("Passi in tempo reale", "Passi a priorità normale"))]
            return lines
        lines = wait_for("the line about the steps' scheduling", said)
        time.sleep(0.3)  # a second one would be a fault
        lines = said()
        if len(lines) != 1:
            raise Failure(f"the scheduling is said {len(lines)} times:\n{self.stderr()}")
        # Nothing else about it: no error, no word from Qt's D-Bus module.
        # The line that says scripts cannot reach the panel (it runs without
        # a session bus here) is about the session bus, not the system's.
        others = [line for line in self.stderr().splitlines() if line != lines[0] and
                  SCRIPTS_UNREACHABLE not in line and
                  re.search(r"errore|impossibile|d-?bus|rtkit|realtime|tempo reale|sched", line,
                            re.I)]
        if others:
            raise Failure(f"standard error says more about it: {others}")
        return lines[0]

    def thread(self, wanted):
        """The (priority, policy) of the thread named `wanted`."""
        for name, priority, policy in threads(self.pid).values():
            if name == wanted:
                return priority, policy
        raise Failure(f"no thread named {wanted} in {threads(self.pid)}")

    def lender(self):
        return self.thread(LENDER_NAME)

    def esc_listener(self):
        return self.thread(ESC_LISTENER_NAME)

    def expect_realtime(self):
        """The lender and the Esc listener hold SCHED_RR priority 1, and the
        line says so for both."""
        for name, scheduling in ((LENDER_NAME, self.lender()),
                                 (ESC_LISTENER_NAME, self.esc_listener())):
            if scheduling != (LENT_PRIORITY, SCHED_RR):
                raise Failure(f"{name} runs at {scheduling}, not SCHED_RR priority 1")
        expect_in("the line", self.scheduling_line(),
                  "; anche il thread che ascolta il tasto Esc è in tempo reale.")

    def expect_ordinary(self):
        for name, scheduling in ((LENDER_NAME, self.lender()),
                                 (ESC_LISTENER_NAME, self.esc_listener())):
            if scheduling[1] != SCHED_OTHER:
                raise Failure(f"{name} is real-time with nothing that allowed it")

    def click_forward(self):
        """Clicks "&Avanti", watching the main thread's priority from before
        the click until the command's twelve writes are out; the priorities
        seen, in order, the last one after the command."""
        x, y, width, height = self.run.layout["ButtonAvanti"]
        before = len(self.writes())
        seen = []
        watching = threading.Event()
        watching.set()

        def watch():
            while watching.is_set():
                seen.append(thread_scheduling(self.pid, self.pid)[1])
                time.sleep(0.001)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            self.run.display.click(self.origin[0] + x + width // 2,
                                   self.origin[1] + y + height // 2)
            wait_for("the command's twelve writes", lambda: len(self.writes()) >= before + 12)
            time.sleep(0.2)
        finally:
            watching.clear()
            watcher.join()
        if len(self.writes()) != before + 12:
            raise Failure(f"the click gave {len(self.writes()) - before} writes, not 12")
        return seen

    def end(self):
        self.process.terminate()
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("zuv-robot-sim did not end on SIGTERM")
        if code != 0:
            raise Failure(f"zuv-robot-sim ended with {code}; stderr:\n{self.stderr()}")


def expect_in(what, text, wanted):
    if wanted not in text:
        raise Failure(f"{what} {text!r} does not say {wanted!r}")


def expect_lent_while_playing(program):
    seen = program.click_forward()
    if LENT_PRIORITY not in seen:
        raise Failure(f"the main thread never ran at the lent priority while the command "
                      f"played: {seen}")
    if seen[-1] != ORDINARY_PRIORITY or thread_scheduling(program.pid, program.pid)[2] != SCHED_OTHER:
        raise Failure(f"the main thread kept the lent priority after the command: {seen}")


def expect_ordinary_while_playing(program):
    seen = program.click_forward()
    if set(seen) != {ORDINARY_PRIORITY}:
        raise Failure(f"the main thread ran at {sorted(set(seen))}, not only at "
                      f"{ORDINARY_PRIORITY}, with no real-time priority to lend")


def ordinary_user():
    if os.geteuid() != 0:
        return User()
    return User("nobody")


def case_fallback(run):
    user = ordinary_user()
    if os.geteuid() != 0 and resource.getrlimit(resource.RLIMIT_RTPRIO)[0] > 0:
        raise Skipped("this user's RLIMIT_RTPRIO is not 0 and cannot be raised back")
    with SystemBus(run.workdir, "fallback") as bus:
        for address, why in ((f"unix:path={run.workdir}/no-bus", "non c'è un bus di sistema D-Bus"),
                             (bus.address, "rtkit non c'è sul bus di sistema")):
            program = Program(run, user, 0, address)
            program.wait_for_panel()
            line = program.scheduling_line()
            expect_in("the line", line, "Passi a priorità normale: il limite RLIMIT_RTPRIO "
                      "dell'utente è 0 e " + why)
            program.expect_ordinary()
            expect_ordinary_while_playing(program)
            program.end()


def case_privilege(run):
    if os.geteuid() != 0:
        raise Skipped("needs root: the program is to run with CAP_SYS_NICE")
    program = Program(run, User(), 0, f"unix:path={run.workdir}/no-bus")
    program.wait_for_panel()
    expect_in("the line", program.scheduling_line(),
              "Passi in tempo reale: sì, SCHED_RR con priorità 1 mentre un comando è in corso, "
              "concessa dal privilegio CAP_SYS_NICE del processo")
    program.expect_realtime()
    if thread_scheduling(program.pid, program.pid)[1:] != (ORDINARY_PRIORITY, SCHED_OTHER):
        raise Failure("the main thread is not an ordinary one between commands")
    expect_lent_while_playing(program)
    program.end()


def case_limit(run):
    hard = resource.getrlimit(resource.RLIMIT_RTPRIO)[1]
    if hard < 1 and not can_raise_rtprio():
        raise Skipped("RLIMIT_RTPRIO's hard limit is 0 here and this process cannot raise it "
                      "(no CAP_SYS_RESOURCE, as in a container)")
    program = Program(run, ordinary_user(), 1, f"unix:path={run.workdir}/no-bus")
    program.wait_for_panel()
    expect_in("the line", program.scheduling_line(),
              "concessa dal limite RLIMIT_RTPRIO dell'utente (1)")
    program.expect_realtime()
    expect_lent_while_playing(program)
    program.end()


def can_raise_rtprio():
    result = subprocess.run(["prlimit", "--rtprio=1:1", "true"], capture_output=True)
    return result.returncode == 0


def can_make_mount_namespace():
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr.strip()


def case_rtkit(run):
    if os.geteuid() != 0:
        raise Skipped("needs root: rtkit-daemon and polkitd run on a private system bus")
    # polkitd gets the test's rule in a mount namespace of its own; inside a
    # chroot entered through a user namespace there is none to be had.
    possible, why = can_make_mount_namespace()
    if not possible:
        raise Skipped(f"polkitd cannot have a mount namespace of its own here ({why})")
    with SystemBus(run.workdir, "rtkit") as bus:
        bus.start_polkit(POLKIT_RULE.format(action=RTKIT_ACTION, user="nobody"))
        rtkit = bus.start_rtkit()
        program = Program(run, User("nobody"), 0, bus.address)
        program.wait_for_panel()
        expect_in("the line", program.scheduling_line(),
                  "concessa da rtkit sul bus di sistema")
        program.expect_realtime()
        for wanted in (LENDER_NAME, ESC_LISTENER_NAME):
            tid = next(tid for tid, (name, _, _) in threads(program.pid).items() if name == wanted)
            wait_for(f"rtkit's word on {wanted}", lambda tid=tid: f"Successfully made thread "
                     f"{tid} of process {program.pid}" in rtkit.log())
        # Two commands, one permission per thread: rtkit is asked once for each.
        expect_lent_while_playing(program)
        expect_lent_while_playing(program)
        asked = rtkit.log().count(f"of process {program.pid} ")
        if asked != 2:
            raise Failure(f"rtkit was asked {asked} times by one program with two threads to "
                          f"make real-time:\n{rtkit.log()}")
        program.end()

        # A user polkit does not allow: the same panel at normal priority.
        refused = Program(run, User("daemon"), 0, bus.address)
        refused.wait_for_panel()
        expect_in("the line", refused.scheduling_line(),
                  "Passi a priorità normale: il limite RLIMIT_RTPRIO dell'utente è 0 e rtkit "
                  "non lo concede")
        refused.expect_ordinary()
        expect_ordinary_while_playing(refused)
        refused.end()


class Daemon:
    """A daemon whose standard error is read as it comes (rtkit limits its own
    file sizes to nothing: its log cannot go to a file)."""

    def __init__(self, command, env):
        self.lines = []
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=die_with_parent)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def log(self):
        return "".join(self.lines)

    def close(self):
        stop(self.process)


class SystemBus:
    """A private D-Bus system bus in `workdir`, with polkitd and rtkit-daemon
    on it when asked; the programs under test are pointed at it."""

    def __init__(self, workdir, name):
        self.folder = os.path.join(workdir, name + "-bus")
        os.mkdir(self.folder)
        os.chmod(self.folder, 0o755)
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=os.path.join(self.folder, "socket")))
        read_end, write_end = os.pipe()
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork",
                                     f"--print-address={write_end}"], pass_fds=[write_end],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    preexec_fn=die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            self.address = announced.readline().strip()
        if not self.address:
            raise Failure("the private system bus did not start")
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.daemons = []

    def start_polkit(self, rule):
        """polkitd with the system's rules and `rule`, which only it sees:
        its rules folder is this bus's, in a mount namespace of its own."""
        rules = os.path.join(self.folder, "polkit-rules")
        os.mkdir(rules)
        with open(os.path.join(rules, "50-zuv-robot-test.rules"), "w") as f:
            f.write(rule)
        for name in os.listdir("/etc/polkit-1/rules.d"):
            shutil.copy(os.path.join("/etc/polkit-1/rules.d", name), rules)
        os.chmod(rules, 0o755)
        polkit = Daemon(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                         f'mount --bind "$0" /etc/polkit-1/rules.d && exec {POLKITD}', rules],
                        self.env)
        self.daemons.append(polkit)
        self._wait_for_name("org.freedesktop.PolicyKit1", polkit)

    def start_rtkit(self):
        # Its own resource limits stay off: RLIMIT_NPROC would count every
        # process of the rtkit user, the machine's own rtkit-daemon's included.
        rtkit = Daemon([RTKIT_DAEMON, "--stderr", "--no-limit-resources"], self.env)
        self.daemons.append(rtkit)
        self._wait_for_name("org.freedesktop.RealtimeKit1", rtkit)
        return rtkit

    def _wait_for_name(self, name, daemon):
        def owned():
            if daemon.process.poll() is not None:
                raise Failure(f"{name}'s daemon ended:\n{daemon.log()}")
            result = subprocess.run(["dbus-send", f"--bus={self.address}", "--print-reply",
                                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                                    capture_output=True, text=True)
            return "boolean true" in result.stdout
        wait_for(f"{name} on the private system bus", owned)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for daemon in reversed(self.daemons):
            daemon.close()
        stop(self.bus)


class Run:
    def __init__(self, workdir, program, layout):
        # The programs run as other users, who must reach the sockets here.
        os.chmod(workdir, 0o755)
        self.workdir = workdir
        self.program = program
        self.layout = layout
        self.display = Display(workdir)

    def close(self):
        self.display.close()


CASES = {"fallback": case_fallback, "privilege": case_privilege, "limit": case_limit,
         "rtkit": case_rtkit}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, ui_file = sys.argv[1], sys.argv[2]
    chosen = sys.argv[3:] or list(CASES)
    require_tools(("Xvfb", "openbox", "xdotool", "xwininfo", "dbus-daemon", "dbus-send",
                   "unshare", "prlimit"), "del tempo reale")
    layout = read_layout(ui_file)
    return run_cases([(name, CASES[name]) for name in chosen],
                     environment=lambda workdir: Run(workdir, program, layout), prefix="zuv-realtime-")


if __name__ == "__main__":
    sys.exit(main())
