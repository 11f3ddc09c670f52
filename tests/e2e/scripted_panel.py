#!/usr/bin/python3
"""Drives zuv-robot-sim from scripts, as a teacher's script or another
program would, while it runs in a real X server: through zuv-robot-comando,
busctl and D-Bus calls of this test's own on the display's private session
bus, beside the operator's clicks and keys. What the program wrote on the
port is read back from its standard output and compared, write by write,
with what the same series clicked writes; the stop, "esci!", a flood of
calls, a second copy, a missing bus and a stranger are tried on it.

usage: scripted_panel.py ZUV_ROBOT_SIM ZUV_ROBOT_COMANDO FINESTRA_UI [CASE...]
"""

import os
import re
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import case_runner  # noqa: E402
from case_runner import NotReproduced, Skipped, run_cases  # noqa: E402
from operator_session import (COMMANDS, PAUSE_MS,  # noqa: E402
                              WINDOW_TITLE, Expectation, Panel, check_trace, monitor_window,
                              require_tools)
from stop_and_exit import (ESC_LISTENER_REALTIME, X_CLOCK_SLACK_MS, KeyTimes,  # noqa: E402
                           click_esci, monotonic_ms_of, write_times_ms)
from x_display import (STEP_TIMEOUT, Display, Failure, die_with_parent,  # noqa: E402
                       read_layout, stop, wait_for)

try:
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except (ImportError, ValueError):
    sys.exit("Manca python3-gi (Gio): la prova dei comandi dal bus non può partire. "
             "Installarlo con scripts/install-deps.")

BUS_NAME, BUS_PATH, BUS_INTERFACE = "it.zuv.Robot", "/it/zuv/Robot", "it.zuv.Robot1"
STOPPED = "it.zuv.Robot1.Errore.Fermato"
QUEUE_FULL = "it.zuv.Robot1.Errore.CodaPiena"
CLOSED = "it.zuv.Robot1.Errore.Chiuso"
NOT_ALLOWED = "it.zuv.Robot1.Errore.NonPermesso"
# What a call gets when no panel is there to answer it.
NO_PANEL = ("org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NoReply",
            "org.freedesktop.DBus.Error.NameHasNoOwner", "org.freedesktop.DBus.Error.Disconnected")
# How many commands may wait, as the interface documents it.
QUEUE_LIMIT = 100

# Each word of zuv-robot-comando: the bus method it calls and the panel's
# button whose press it stands for (a key of COMMANDS, whose writes are
# written out by hand).
WORDS = {
    "avanti": ("Avanti", "ButtonAvanti"),
    "indietro": ("Indietro", "Button4"),
    "destra": ("Destra", "Button1"),
    "sinistra": ("Sinistra", "Button3"),
    "cingolo-sinistro-avanti": ("CingoloSinistroAvanti", "Button8"),
    "cingolo-sinistro-indietro": ("CingoloSinistroIndietro", "Button7"),
    "cingolo-destro-avanti": ("CingoloDestroAvanti", "Button5"),
    "cingolo-destro-indietro": ("CingoloDestroIndietro", "Button6"),
    "folle": ("Folle", "btnRead"),
}
METHOD = {word: method for word, (method, _) in WORDS.items()}
BUTTON = {word: button for word, (_, button) in WORDS.items()}

# Every command once, the motion ones first, the motors freed at the end.
SERIES = ["avanti", "avanti", "destra", "sinistra", "indietro", "cingolo-sinistro-avanti",
          "cingolo-sinistro-indietro", "cingolo-destro-avanti", "cingolo-destro-indietro",
          "folle"]

WRITES_PER_COMMAND = 12
COMMAND_MS = 4 * PAUSE_MS
# The panel's lines on standard error.
SCRIPTS_UNREACHABLE = "gli script non possono comandare il pannello"
NAME_TAKEN = "già di un'altra copia del pannello"
NOT_LOCAL = "non è un socket locale"

# A bus that lets every user of the computer in: the panel must still
# answer no one but its own user.
OPEN_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# nobody: a user of the computer who is not the panel's.
STRANGER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

# One call made by another user through Gio: prints the outcome's name.
STRANGER_CALL = """
import sys
from gi.repository import Gio, GLib
try:
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    bus.call_sync("it.zuv.Robot", "/it/zuv/Robot", "it.zuv.Robot1", sys.argv[2], None, None,
                  Gio.DBusCallFlags.NONE, 10000, None)
    print("ok")
except GLib.Error as error:
    print(Gio.DBusError.get_remote_error(error) or "refused: " + error.message)
"""


class Calls:
    """A connection of this test's own to a session bus, and the calls made
    on it to the panel: each sent at once, its answer kept by its number."""

    def __init__(self, address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.context = GLib.MainContext.default()
        self.outcomes = {}  # number -> "ok" or the error's name
        self.answered_at = {}  # number -> time.monotonic() of the answer
        self.sent = 0

    def send(self, method):
        """Sends one call without waiting; its number."""
        number = self.sent
        self.sent += 1

        def answered(bus, result, _):
            try:
                bus.call_finish(result)
                outcome = "ok"
            except GLib.Error as error:
                outcome = Gio.DBusError.get_remote_error(error) or error.message
            self.outcomes[number] = outcome
            self.answered_at[number] = time.monotonic()

        self.bus.call(BUS_NAME, BUS_PATH, BUS_INTERFACE, method, None, None,
                      Gio.DBusCallFlags.NONE, 300000, None, answered, None)
        return number

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def wait(self, numbers, timeout=STEP_TIMEOUT):
        """The outcomes of the calls `numbers`, once all have answered."""
        numbers = list(numbers)

        def all_in():
            self.pump()
            return all(n in self.outcomes for n in numbers)

        wait_for(f"the answers to {len(numbers)} calls", all_in, timeout=timeout, interval=0.01)
        return [self.outcomes[n] for n in numbers]

    def waiting(self):
        """ComandiInAttesa, read on this connection: its answer comes after
        the panel has taken in every call sent before it."""
        reply = self.bus.call_sync(BUS_NAME, BUS_PATH, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (BUS_INTERFACE, "ComandiInAttesa")),
                                   None, Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()[0]

    def last_write(self):
        reply = self.bus.call_sync(BUS_NAME, BUS_PATH, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (BUS_INTERFACE, "UltimaScrittura")),
                                   None, Gio.DBusCallFlags.NONE, 10000, None)
        return tuple(reply.unpack()[0])

    def owner_of_the_name(self):
        """Whether any program has it.zuv.Robot on this bus."""
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner",
                                   GLib.Variant("(s)", (BUS_NAME,)), None,
                                   Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()[0]

    def close(self):
        self.pump()
        if not self.bus.is_closed():
            self.bus.close_sync(None)


class Run:
    """What every case gets: the private X server (its own session bus
    with it), the programs and the panel's layout."""

    def __init__(self, workdir, program, tool, layout):
        self.workdir = workdir
        self.program, self.tool, self.layout = program, tool, layout
        self.display = Display(workdir)
        print(f"X server {self.display.name}, openbox and a session bus running", flush=True)
        self.panels = []
        self.others = []  # buses and listeners a case started

    def panel(self, name="zuv-robot-sim", wait=True, **setup):
        panel = Panel(self.display, self.program, self.layout, name=name, **setup)
        self.panels.append(panel)
        if wait:
            panel.wait_for_window()
        return panel

    def env(self, **extra):
        """The environment of a script on this display; None drops a variable."""
        env = self.display.env(HOME=self.workdir, XDG_CONFIG_HOME=self.workdir)
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def comando(self, *arguments, env=None, input=None, prefix=()):
        """zuv-robot-comando run to its end."""
        try:
            return subprocess.run([*prefix, self.tool, *arguments], env=env or self.env(),
                                  input=input, capture_output=True, text=True,
                                  stdin=None if input is not None else subprocess.DEVNULL,
                                  timeout=120, preexec_fn=die_with_parent)
        except subprocess.TimeoutExpired:
            raise Failure(f"zuv-robot-comando {' '.join(arguments)} did not end within 120 s")

    def comando_started(self, *arguments, env=None):
        """zuv-robot-comando running beside the case."""
        return subprocess.Popen([self.tool, *arguments], env=env or self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent)

    def session_bus(self, config):
        """Another private session bus, set up by the dbus-daemon
        configuration `config`; its address."""
        path = os.path.join(self.workdir, "bus.conf")
        with open(path, "w") as f:
            f.write(config)
        read_end, write_end = os.pipe()
        process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={path}", "--nofork", f"--print-address={write_end}"],
            env=self.env(), pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.others.append(process)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            address = announced.readline().strip()
        if not address:
            raise Failure(f"dbus-daemon with {path} announced no address")
        return address

    def end_case(self):
        for panel in self.panels:
            panel.close()
        self.panels = []
        for other in self.others:
            if hasattr(other, "close") and not hasattr(other, "poll"):
                other.close()
            else:
                stop(other)
        self.others = []

    def close(self):
        self.end_case()
        self.display.close()


def expected(words, how):
    expect = Expectation()
    for word in words:
        expect.add(BUTTON[word], how)
    return expect


def data_pairs(panel, start=0):
    with panel.lock:
        return [w[1:] for w in panel.writes[start:]]


def check_segment(panel, start, words, how):
    """The writes from the `start`th on are those of `words`, in order,
    each step held for the pause."""
    expect = expected(words, how)
    check_trace(panel, expect.writes, expect.labels, start)


def expect_code(result, code, what):
    if result.returncode != code:
        raise Failure(f"{what}: zuv-robot-comando exited {result.returncode}, expected {code}\n"
                      f"stdout: {result.stdout}\nstderr: {result.stderr}")


def expect_nothing_written(panel, since, what):
    panel.quiet()
    if panel.count() != since:
        raise Failure(f"{what} wrote on the port\n{panel.dump()}")


def stderr_count(panel, text):
    return panel.stderr().count(text)


def rss_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure(f"/proc/{pid}/status has no {field}")


# ---- the same writes as a click -------------------------------------------


def click_series(panel, words):
    start = panel.count()
    expect = Expectation()
    for word in words:
        panel.click(BUTTON[word])
        panel.wait_for_writes(start + expect.add(BUTTON[word], "click"), f"a click for {word}")
    return start


def by_words(run, panel, words):
    expect_code(run.comando(*words), 0, "the series as words")


def by_file(run, panel, words):
    path = os.path.join(run.workdir, "serie.txt")
    with open(path, "w") as f:
        f.write("# the series, one command a line\n\n" +
                "".join(f"  {word}   # step {i + 1}\n" for i, word in enumerate(words)))
    expect_code(run.comando("-f", path), 0, "the series from a file")


def by_calls_at_once(run, panel, words):
    # Every call on its way before the first has played: they wait in the
    # panel's queue and must come out in the order sent.
    calls = Calls(run.display.bus_address)
    try:
        numbers = [calls.send(METHOD[word]) for word in words]
        outcomes = calls.wait(numbers, timeout=STEP_TIMEOUT + len(words) * 0.1)
    finally:
        calls.close()
    if outcomes != ["ok"] * len(words):
        raise Failure(f"the calls sent at once answered {outcomes}")


def by_busctl(run, panel, words):
    # As the README shows it: busctl on the user's bus, one call at a time.
    for word in words:
        result = subprocess.run(["busctl", "--user", "call", BUS_NAME, BUS_PATH, BUS_INTERFACE,
                                 METHOD[word]], env=run.env(), capture_output=True, text=True,
                                timeout=30, preexec_fn=die_with_parent)
        if result.returncode != 0:
            raise Failure(f"busctl --user call {METHOD[word]} exited {result.returncode}: "
                          f"{result.stderr.strip()}")


def scripted_like_clicked(way):
    """A case: SERIES clicked, then the same series scripted `way`: both
    write exactly the series' patterns, with every pause, and the two traces
    are equal write for write."""
    def case(run):
        panel = run.panel()
        click_series(panel, SERIES)
        check_segment(panel, 0, SERIES, "clicked")
        scripted_from = panel.count()
        way(run, panel, SERIES)
        panel.wait_for_writes(2 * scripted_from, f"the series {way.__name__.replace('_', ' ')}")
        check_segment(panel, scripted_from, SERIES, way.__name__.replace("_", " "))
        clicked, scripted = data_pairs(panel)[:scripted_from], data_pairs(panel, scripted_from)
        if clicked != scripted:
            raise Failure(f"the scripted trace differs from the clicked one\n{panel.dump()}")
        # What the panel tells scripts of the port: its last write, Folle's.
        calls = Calls(run.display.bus_address)
        try:
            last = calls.last_write()
        finally:
            calls.close()
        if last != (0x37A, 0x00):
            raise Failure(f"UltimaScrittura is {last}, expected (890, 0) after Folle")
    return case


def case_last_write_before_any(run):
    # Before the first write the property says so with (0, 0), and the
    # queue is empty.
    run.panel()
    calls = Calls(run.display.bus_address)
    try:
        found = (calls.last_write(), calls.waiting())
    finally:
        calls.close()
    if found != ((0, 0), 0):
        raise Failure(f"a panel that wrote nothing says UltimaScrittura {found[0]}, "
                      f"ComandiInAttesa {found[1]}")


# ---- calls and clicks in arrival order -------------------------------------

# The panel is made busy by QUEUED commands first, a click each or a call
# each; the inputs after it come while they play: two seconds of motion,
# time for a loaded machine to make four inputs.
QUEUED = 24


def busy_with(kind):
    def start(run, panel, calls):
        if kind == "click":
            x, y, width, height = panel.layout["ButtonAvanti"]
            panel.display.run("xdotool", "mousemove", "--window", str(panel.window),
                              str(x + width // 2), str(y + height // 2), "click", "--repeat",
                              str(QUEUED), "--delay", "5", "1")
        else:
            for _ in range(QUEUED):
                calls.send("Avanti")
        panel.wait_for_writes(1, "the first queued command")
    start.kind = kind
    return start


def click_on(panel, word):
    # Relative to where the window is now, in one xdotool run.
    x, y, width, height = panel.layout[BUTTON[word]]
    panel.display.run("xdotool", "mousemove", "--window", str(panel.window), str(x + width // 2),
                      str(y + height // 2), "click", "1")


def interleaved(busy, inputs):
    """A case: `busy` queues QUEUED Avanti, then each (kind, word) of
    `inputs` goes in, a click or a call, one after the other: the trace must
    be the Avanti, then the inputs in the order they were made."""
    def case(run):
        panel = run.panel()
        calls = Calls(run.display.bus_address)
        run.others.append(calls)
        busy(run, panel, calls)
        numbers = []
        for kind, word in inputs:
            if kind == "click":
                # Once xdotool has ended, the server has stamped the click.
                click_on(panel, word)
            else:
                numbers.append(calls.send(METHOD[word]))
                # The answer to this comes once the panel has stamped the call.
                calls.waiting()
            # X stamps input in whole milliseconds: a few tens of them
            # apart, no two inputs can tie.
            time.sleep(0.03)
        if panel.count() >= (QUEUED - 1) * WRITES_PER_COMMAND:
            raise NotReproduced(f"{panel.count()} writes already: the queued commands had "
                                "played before the inputs were all made")
        words = ["avanti"] * QUEUED + [word for _, word in inputs]
        try:
            panel.wait_for_writes(len(expected(words, "").writes), "the inputs",
                                  timeout=STEP_TIMEOUT + 2)
        except Failure:
            panel.quiet()
            played = len(data_pairs(panel)) // WRITES_PER_COMMAND - len(inputs)
            short = ["avanti"] * played + [word for _, word in inputs]
            if busy.kind == "click" and 0 < played < QUEUED and data_pairs(panel) == \
                    [w[:2] for w in expected(short, "").writes]:
                # openbox takes clicks through a grab of its own and now and
                # then loses one of a quick train; the inputs that follow are
                # what this case is about.
                raise NotReproduced(f"{played} of {QUEUED} queued clicks played: the window "
                                    "manager held one back")
            raise
        outcomes = calls.wait(numbers)
        if any(o != "ok" for o in outcomes):
            raise Failure(f"calls answered {outcomes}")
        check_segment(panel, 0, words, f"{QUEUED} Avanti by {busy.kind}, then " +
                      ", ".join(f"{kind} {word}" for kind, word in inputs))
    return case


# ---- the stop -------------------------------------------------------------

LONG_SCRIPT = 40


def stop_by_escape(run, panel):
    listener = KeyTimes(panel.display, panel.window)
    panel.display.run("xdotool", "key", "Escape")
    escapes = listener.escapes()
    if len(escapes) != 1:
        raise Failure(f"xev heard {len(escapes)} Escape presses, not one")
    return monotonic_ms_of(escapes[0]), panel.stderr().count(ESC_LISTENER_REALTIME) > 0


def stop_by_ferma(run, panel):
    result = run.comando("ferma")
    # Ferma answers once the stop is made: nothing after this may begin,
    # but the step that was checked against the stop just before it.
    answered = time.monotonic() * 1000
    expect_code(result, 0, "ferma")
    return answered, True


def stop_cuts_a_script(stop_how):
    """A case: a script of LONG_SCRIPT Avanti runs; once it writes, the stop
    comes: the script ends with exit code 1 and "fermato", the trace is a
    prefix of the script's writes cut at a step's end, at most one step
    begins after the stop, nothing more plays, and the next script plays."""
    def case(run):
        panel = run.panel()
        script = run.comando_started(*["avanti"] * LONG_SCRIPT)
        run.others.append(script)
        panel.wait_for_writes(2 * WRITES_PER_COMMAND, "the script's first commands")
        stopped_at, strict = stop_how(run, panel)
        try:
            out, err = script.communicate(timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the script was still running after the stop")
        if script.returncode != 1 or "fermato" not in err:
            raise Failure(f"the stopped script exited {script.returncode} saying {err!r}, "
                          "expected 1 and \"fermato\"")
        panel.quiet()
        cut = panel.count()
        whole = expected(["avanti"] * LONG_SCRIPT, "the script")
        if data_pairs(panel) != [w[:2] for w in whole.writes[:cut]]:
            raise Failure(f"the stopped trace is not a prefix of the script's (the script said "
                          f"{err.strip()!r}): a command began after the stop\n{panel.dump()}")
        if cut % 3:
            raise Failure(f"the script stops after {cut} writes, inside a step\n{panel.dump()}")
        if cut >= len(whole.writes) - WRITES_PER_COMMAND:
            raise Failure(f"{cut // WRITES_PER_COMMAND} of {LONG_SCRIPT} commands played: the "
                          f"stop dropped nothing\n{panel.dump()}")
        check_trace(panel, whole.writes[:cut], whole.labels[:cut])
        made = write_times_ms(panel)
        begun_after = [i // 3 + 1 for i in range(0, cut, 3)
                       if made[i] > stopped_at + X_CLOCK_SLACK_MS]
        if len(begun_after) > 1:
            late = (f"steps {begun_after} began after the stop: more than the one its check "
                    "may have missed")
            if strict:
                raise Failure(f"{late}\n{panel.dump()}")
            print(f"    nota: {late}, with the Esc listener at normal priority")
        # The stop is over: the next script plays in full.
        expect_code(run.comando("destra", "folle"), 0, "a script after the stop")
        panel.wait_for_writes(cut + WRITES_PER_COMMAND + 3, "the script after the stop")
        check_segment(panel, cut, ["destra", "folle"], "the script after the stop")
    return case


def case_stop_drops_clicks_and_calls(run):
    # Clicks and calls queued together: one Ferma drops both, and writes no
    # byte of its own (no 0x00 on the data lines: nobody asked for Folle),
    # and tells each call it dropped.
    panel = run.panel()
    calls = Calls(run.display.bus_address)
    run.others.append(calls)
    busy_with("click")(run, panel, calls)
    numbers = [calls.send("Destra") for _ in range(QUEUED)]
    calls.waiting()
    if panel.count() >= (QUEUED - 3) * WRITES_PER_COMMAND:
        raise NotReproduced("the clicked commands had played before the calls were made")
    ferma = calls.send("Ferma")
    if calls.wait([ferma]) != ["ok"]:
        raise Failure(f"Ferma answered {calls.outcomes[ferma]}")
    outcomes = calls.wait(numbers)
    if set(outcomes) != {STOPPED}:
        raise Failure(f"the calls queued before Ferma answered {outcomes}, expected "
                      f"{STOPPED} for every one")
    panel.quiet()
    cut = panel.count()
    whole = expected(["avanti"] * QUEUED, "a queued click")
    # A prefix of the clicked commands' writes: no Destra, and nothing of
    # the stop's own.
    if data_pairs(panel) != [w[:2] for w in whole.writes[:cut]] or cut % 3:
        raise Failure(f"the trace is not the clicked commands cut at a step\n{panel.dump()}")
    if cut == len(whole.writes):
        raise Failure(f"every clicked command played in full: Ferma dropped none of them\n"
                      f"{panel.dump()}")


# ---- "esci!" --------------------------------------------------------------


def case_calls_after_esci(run):
    panel = run.panel()
    panel.click("Exit")
    code = panel.wait_exit()
    if code != 0:
        raise Failure(f"\"esci!\" ended the program with exit code {code}")
    result = run.comando("avanti")
    if result.returncode == 0:
        raise Failure("a script after \"esci!\" was told it played")
    panel.reader.join(STEP_TIMEOUT)
    if panel.count():
        raise Failure(f"\"esci!\" or a call after it wrote on the port\n{panel.dump()}")


def case_calls_waiting_at_esci(run):
    # Calls that came before "esci!" play, in order, before the program
    # ends; those made after it are refused; nothing is written after them.
    panel = run.panel()
    calls = Calls(run.display.bus_address)
    run.others.append(calls)
    before = [calls.send("Avanti") for _ in range(QUEUED)]
    waiting = calls.waiting()
    if waiting < QUEUED - 2:
        raise NotReproduced(f"only {waiting} calls were waiting when \"esci!\" was to be clicked")
    time.sleep(0.03)
    click_esci(panel)
    time.sleep(0.03)
    after = []
    for _ in range(4):
        after.append(calls.send("Indietro"))
        time.sleep(0.01)
    code = panel.wait_exit(timeout=STEP_TIMEOUT + QUEUED * COMMAND_MS / 1000)
    panel.reader.join(STEP_TIMEOUT)
    if code != 0:
        raise Failure(f"\"esci!\" ended the program with exit code {code}")
    got_before = calls.wait(before)
    got_after = calls.wait(after)
    if got_before != ["ok"] * QUEUED:
        raise Failure(f"calls made before \"esci!\" answered {got_before}")
    refused = [o for o in got_after if o != CLOSED and o not in NO_PANEL]
    if refused:
        raise Failure(f"calls made after \"esci!\" answered {got_after}")
    check_segment(panel, 0, ["avanti"] * QUEUED, "calls before \"esci!\"")


def case_script_cut_by_esci(run):
    # The tool keeps a few calls on their way: "esci!" clicked while it
    # plays ends it with an error, and the commands it was told played are
    # exactly the ones on the port, whole.
    panel = run.panel()
    script = run.comando_started(*["avanti"] * 20)
    run.others.append(script)
    panel.wait_for_writes(WRITES_PER_COMMAND, "the script's first command")
    click_esci(panel)
    code = panel.wait_exit(timeout=STEP_TIMEOUT + 20 * COMMAND_MS / 1000)
    panel.reader.join(STEP_TIMEOUT)
    try:
        _, err = script.communicate(timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the script was still running after the panel had ended")
    if code != 0:
        raise Failure(f"\"esci!\" ended the program with exit code {code}")
    if script.returncode not in (1, 3):
        raise Failure(f"the script cut by \"esci!\" exited {script.returncode}: {err!r}")
    failed = re.search(r"\(comando (\d+) di 20\)", err)
    if not failed:
        raise Failure(f"the script does not say which command did not play: {err!r}")
    played = int(failed[1]) - 1
    if played >= 20:
        raise Failure(f"every command played although \"esci!\" came: {err!r}")
    check_segment(panel, 0, ["avanti"] * played, f"the {played} commands the script was told "
                  "played")


# ---- a flood of calls ------------------------------------------------------

FLOOD = 10000
# How much the panel's resident memory may grow under the flood. Calls come
# in faster than the panel takes them in (some 3,000 to 6,000 a second
# here), and those read but not yet handled cost about 0.4 KB each: 12 MB
# for 30,000 at once, 4 MB at most for 10,000 even were every one read
# before the first was handled. A second flood on the same panel adds
# little or nothing (the memory is used again). Twice that worst case: a
# cost of 0.4 KB or more kept for each call would go past it.
FLOOD_RSS_GROWTH_KB = 8 * 1024


def case_flood_is_bounded(run):
    """Ten thousand calls at once, and a click on "Folle" half way: the
    queue takes QUEUE_LIMIT and what frees up while the robot plays, refuses
    the others, and the click plays in its turn among them; the panel's
    memory grows by less than FLOOD_RSS_GROWTH_KB."""
    panel = run.panel()
    calls = Calls(run.display.bus_address)
    run.others.append(calls)
    # Qt's D-Bus code warmed up by one call, so that what is measured is
    # what the flood costs.
    if calls.wait([calls.send("Folle")]) != ["ok"]:
        raise Failure("the first call did not play")
    panel.wait_for_writes(3, "the first Folle")
    first_writes = panel.count()
    before_kb = rss_kb(panel.process.pid)
    peak = [before_kb]
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            peak[0] = max(peak[0], rss_kb(panel.process.pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    began = time.monotonic()
    first_half = [calls.send("Avanti") for _ in range(FLOOD // 2)]
    waiting_mid = calls.waiting()
    # The click half way: each call of the first half was stamped before it
    # (the property's answer says the panel had taken them all in).
    time.sleep(0.03)
    panel.click("btnRead")
    time.sleep(0.03)
    second_half = [calls.send("Avanti") for _ in range(FLOOD - FLOOD // 2)]
    waiting_end = calls.waiting()

    # Every call has been taken in, accepted or refused, by now.
    flood_s = time.monotonic() - began
    outcomes = calls.wait(first_half + second_half,
                          timeout=60 + 2 * QUEUE_LIMIT * COMMAND_MS / 1000)
    sampling.set()
    sampler.join()
    refused = sum(1 for o in outcomes if o == QUEUE_FULL)
    accepted = {"first": sum(1 for n in first_half if calls.outcomes[n] == "ok"),
                "second": sum(1 for n in second_half if calls.outcomes[n] == "ok")}
    others = sorted({o for o in outcomes if o not in ("ok", QUEUE_FULL)})
    total_ok = accepted["first"] + accepted["second"]
    print(f"    {FLOOD} calls: {total_ok} accepted ({accepted['first']} before the click, "
          f"{accepted['second']} after it), {refused} refused with CodaPiena, taken in within "
          f"{flood_s:.2f} s; ComandiInAttesa {waiting_mid} and {waiting_end}; resident memory "
          f"{before_kb / 1024:.1f} MB before, peak {peak[0] / 1024:.1f} MB "
          f"(+{(peak[0] - before_kb) / 1024:.2f} MB), VmHWM "
          f"{rss_kb(panel.process.pid, 'VmHWM') / 1024:.1f} MB", flush=True)
    if others:
        raise Failure(f"calls answered {others}, neither played nor {QUEUE_FULL}")
    if max(waiting_mid, waiting_end) > QUEUE_LIMIT:
        raise Failure(f"{max(waiting_mid, waiting_end)} calls waiting, more than {QUEUE_LIMIT}")
    if total_ok < QUEUE_LIMIT:
        raise Failure(f"only {total_ok} calls accepted: the queue holds {QUEUE_LIMIT}")
    # Beyond the queue, only what the robot played meanwhile frees a
    # place: one command each 80 ms, and the one playing.
    freed = int(flood_s * 1000 / COMMAND_MS) + 2
    if total_ok > QUEUE_LIMIT + freed:
        raise Failure(f"{total_ok} calls accepted in {flood_s:.2f} s: more than the "
                      f"{QUEUE_LIMIT} the queue holds and the {freed} played meanwhile")
    words = ["avanti"] * accepted["first"] + ["folle"] + ["avanti"] * accepted["second"]
    panel.wait_for_writes(first_writes + len(expected(words, "").writes), "the flood's commands")
    check_segment(panel, first_writes, words, "the accepted calls, the click among them")
    growth_kb = peak[0] - before_kb
    if growth_kb > FLOOD_RSS_GROWTH_KB:
        raise Failure(f"resident memory grew by {growth_kb / 1024:.1f} MB under the flood, more "
                      f"than {FLOOD_RSS_GROWTH_KB / 1024:.0f} MB")


def case_tool_when_the_queue_is_full(run):
    # The queue kept full by calls of this test's own, one every few
    # milliseconds, while the script starts: its call is refused, it says
    # why and ends with exit code 1, and none of its commands plays.
    panel = run.panel()
    calls = Calls(run.display.bus_address)
    run.others.append(calls)
    for _ in range(QUEUE_LIMIT + 5):
        calls.send("Destra")
    if calls.waiting() < QUEUE_LIMIT - 1:
        raise NotReproduced("the queue did not fill")
    script = run.comando_started("sinistra")
    run.others.append(script)
    deadline = time.monotonic() + STEP_TIMEOUT
    while script.poll() is None and time.monotonic() < deadline:
        calls.send("Destra")
        calls.pump()
        time.sleep(0.002)
    calls.wait([calls.send("Ferma")])
    out, err = script.communicate(timeout=STEP_TIMEOUT)
    if script.returncode == 0:
        # On a loaded machine a command ended between two of ours, and the
        # script's call took its place and played before the Ferma.
        raise NotReproduced("the script's call found a place freed by a command that ended")
    if script.returncode != 1:
        raise Failure(f"a script with the queue full exited {script.returncode}: {err!r}")
    if "fermato" in err:
        raise NotReproduced("the script's call found a place freed by a command that ended")
    if "100 comandi in attesa" not in err:
        raise Failure(f"the refusal does not say why: {err!r}")
    panel.quiet()
    destra = [w[:2] for w in COMMANDS["Button1"][1]]
    got = data_pairs(panel)
    if got != (destra * (len(got) // WRITES_PER_COMMAND + 1))[:len(got)] or len(got) % 3:
        raise Failure(f"the refused script or the stop wrote on the port\n{panel.dump()}")


# ---- a second copy, no bus ------------------------------------------------


def case_second_copy(run):
    first = run.panel(name="first")
    second = run.panel(name="second", wait=False)
    wait_for("the second copy's window", lambda: WINDOW_TITLE in
             run.display.windows(second.process.pid).values())
    wait_for("the second copy's word on standard error",
             lambda: stderr_count(second, NAME_TAKEN) > 0)
    if stderr_count(second, SCRIPTS_UNREACHABLE) != 1:
        raise Failure(f"the second copy says it {stderr_count(second, SCRIPTS_UNREACHABLE)} "
                      f"times:\n{second.stderr()}")
    if SCRIPTS_UNREACHABLE in first.stderr():
        raise Failure(f"the first copy says scripts cannot reach it:\n{first.stderr()}")
    expect_code(run.comando("avanti", "folle"), 0, "a script beside two copies")
    first.wait_for_writes(15, "the script on the first copy")
    check_segment(first, 0, ["avanti", "folle"], "a script beside two copies")
    expect_nothing_written(second, 0, "a script, on the second copy,")
    if not second.alive():
        raise Failure(f"the second copy ended ({second.process.returncode})")


def runtime_folder(run, name):
    folder = os.path.join(run.workdir, name)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return folder


def no_bus_at_all(run):
    return {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": runtime_folder(run, "run-empty")}


def runtime_bus_of_another_user(run):
    if os.geteuid() != 0:
        raise Skipped("only root can give the runtime folder's bus socket to another user")
    folder = runtime_folder(run, "run-theirs")
    path = os.path.join(folder, "bus")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(path)
    listener.listen()
    run.others.append(listener)
    os.chown(path, 65534, 65534)
    return {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": folder}


def runtime_bus_not_a_socket(run):
    folder = runtime_folder(run, "run-file")
    with open(os.path.join(folder, "bus"), "w"):
        pass
    return {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": folder}


# A session bus on a TCP port of the loopback, which anyone who reaches the
# port may join (a bus reached through the network authenticates no better).
TCP_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>tcp:host=127.0.0.1,bind=127.0.0.1,port=0</listen>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def on_tcp(run):
    # Qt's own parts (its accessibility bridge) join the bus all the same;
    # the panel's name must not be there.
    run.tcp_bus = run.session_bus(TCP_BUS_CONFIG)
    return {"DBUS_SESSION_BUS_ADDRESS": run.tcp_bus}


def on_unix_then_tcp(run):
    run.tcp_bus = run.session_bus(TCP_BUS_CONFIG)
    return {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={run.workdir}/none;{run.tcp_bus}"}


def on_autolaunch(run):
    # autolaunch: would look for a bus through the X server, or start one.
    return {"DBUS_SESSION_BUS_ADDRESS": "autolaunch:"}


def on_a_bus_that_is_gone(run):
    return {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime_folder(run, 'run-gone')}/bus"}


def unreachable(setup, says):
    """A case: a panel started where `setup` leaves it no usable session
    bus: it says so once on standard error (with `says`), runs, and plays
    clicks; a script in the same environment finds no panel (exit code 3);
    and on a TCP bus it was given, its name is nowhere."""
    def case(run):
        run.tcp_bus = None
        env = setup(run)
        panel = run.panel(env=env)
        expect = Expectation()
        for widget in ("ButtonAvanti", "btnRead"):
            panel.click(widget)
            panel.wait_for_writes(expect.add(widget, "click"), f"a click on {widget}")
        check_trace(panel, expect.writes, expect.labels)
        said = stderr_count(panel, SCRIPTS_UNREACHABLE)
        if said != 1 or says not in panel.stderr():
            raise Failure(f"standard error says {said} times that scripts cannot reach the "
                          f"panel, expected once with {says!r}:\n{panel.stderr()}")
        result = run.comando("avanti", env=run.env(**env))
        expect_code(result, 3, "a script without a usable bus")
        expect_nothing_written(panel, len(expect.writes), "a script without a bus")
        if run.tcp_bus is not None:
            calls = Calls(run.tcp_bus)
            try:
                if calls.owner_of_the_name():
                    raise Failure(f"the panel answers scripts on the TCP bus {run.tcp_bus}")
            finally:
                calls.close()
    return case


def case_bus_in_the_runtime_folder(run):
    # Without DBUS_SESSION_BUS_ADDRESS the bus is the runtime folder's
    # "bus" socket, as systemd's user session has it.
    folder = runtime_folder(run, "run-bus")
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork",
                            f"--address=unix:path={folder}/bus",
                            f"--print-address={write_end}"],
                           env=run.env(DBUS_SESSION_BUS_ADDRESS=None), pass_fds=[write_end],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           preexec_fn=die_with_parent)
    run.others.append(bus)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        if not announced.readline().strip():
            raise Failure("dbus-daemon on the runtime folder announced no address")
    env = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": folder}
    panel = run.panel(env=env)
    if SCRIPTS_UNREACHABLE in panel.stderr():
        raise Failure(f"the panel did not find the runtime folder's bus:\n{panel.stderr()}")
    expect_code(run.comando("sinistra", env=run.env(**env)), 0, "a script on the runtime bus")
    panel.wait_for_writes(WRITES_PER_COMMAND, "the script")
    check_segment(panel, 0, ["sinistra"], "a script on the runtime folder's bus")
    # The display's own bus has no panel on it.
    expect_code(run.comando("sinistra"), 3, "a script on a bus without a panel")


# ---- a stranger ------------------------------------------------------------


def stranger_call(run, address, method):
    """`method` called by nobody (uid 65534) on the bus at `address`: "ok",
    the error's name, or "refused: ..." when the bus turned the caller away."""
    result = subprocess.run([*STRANGER, "/usr/bin/python3", "-c", STRANGER_CALL, address, method],
                            env={"PATH": os.environ["PATH"], "HOME": "/", "LANG": "C.UTF-8"},
                            capture_output=True, text=True, timeout=30,
                            preexec_fn=die_with_parent)
    if result.returncode != 0:
        raise Failure(f"the stranger's call could not be made: {result.stderr.strip()}")
    return result.stdout.strip()


def as_root_only():
    if os.geteuid() != 0:
        raise Skipped("another user's calls can only be made as root (setpriv)")


def case_stranger_on_the_session_bus(run):
    # The display's bus is the test's user's: another user is turned away
    # by the bus itself, with busctl, the tool or Gio alike.
    as_root_only()
    panel = run.panel()
    address = run.display.bus_address
    for method in ("Avanti", "Ferma"):
        said = stranger_call(run, address, method)
        if not said.startswith("refused:"):
            raise Failure(f"a stranger's {method} on the user's bus was answered {said!r}, "
                          "not turned away by the bus")
    busctl = subprocess.run([*STRANGER, "busctl", f"--address={address}", "call", BUS_NAME,
                             BUS_PATH, BUS_INTERFACE, "Avanti"], capture_output=True, text=True,
                            env={"PATH": os.environ["PATH"]}, timeout=30,
                            preexec_fn=die_with_parent)
    if busctl.returncode == 0:
        raise Failure("a stranger's busctl call went through")
    tool = run.comando("avanti", prefix=STRANGER,
                       env={"PATH": os.environ["PATH"], "DBUS_SESSION_BUS_ADDRESS": address,
                            "HOME": "/", "LANG": "C.UTF-8"})
    if tool.returncode == 0:
        raise Failure("a stranger's zuv-robot-comando was told it played")
    expect_nothing_written(panel, 0, "a stranger's calls")


def case_stranger_on_an_open_bus(run):
    # A bus that lets everyone in: the panel itself turns the stranger
    # away, and the stranger's Ferma does not stop the user's commands.
    as_root_only()
    address = run.session_bus(OPEN_BUS_CONFIG)
    panel = run.panel(env={"DBUS_SESSION_BUS_ADDRESS": address})
    if SCRIPTS_UNREACHABLE in panel.stderr():
        raise Failure(f"the panel is not on the open bus:\n{panel.stderr()}")
    calls = Calls(address)
    run.others.append(calls)
    numbers = [calls.send("Avanti") for _ in range(4)]
    calls.waiting()
    for method in ("Ferma", "Avanti", "Folle"):
        said = stranger_call(run, address, method)
        if said != NOT_ALLOWED:
            raise Failure(f"a stranger's {method} was answered {said!r}, expected {NOT_ALLOWED}")
    if calls.wait(numbers) != ["ok"] * 4:
        raise Failure(f"the user's calls answered {[calls.outcomes[n] for n in numbers]} "
                      "after a stranger's Ferma")
    check_segment(panel, 0, ["avanti"] * 4, "the user's calls, a stranger's among them")
    tool = run.comando("destra", prefix=STRANGER,
                       env={"PATH": os.environ["PATH"], "DBUS_SESSION_BUS_ADDRESS": address,
                            "HOME": "/", "LANG": "C.UTF-8"})
    expect_code(tool, 1, "a stranger's zuv-robot-comando")
    expect_nothing_written(panel, 4 * WRITES_PER_COMMAND, "a stranger's calls")


# ---- the tool's exit codes -------------------------------------------------


def a_file(name, text, mode=0o644):
    def make(run):
        path = os.path.join(run.workdir, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        os.chmod(path, mode)
        return path
    return make


NOTHING_PLAYED = "Nulla è stato eseguito"

# (name, arguments (a callable gets the run), standard input, exit code,
# the words played, what standard error must say)
TOOL_CASES = [
    ("words", ["avanti", "destra"], None, 0, ["avanti", "destra"], ""),
    ("words as the captions spell them", ["Avanti", "FOLLE"], None, 0, ["avanti", "folle"], ""),
    ("file with comments and blank lines",
     lambda run: ["-f", a_file("quadrato.txt", "# un passo e una curva\n\navanti\n"
                                               "  destra   # gira\n\n# fine\nfolle\n")(run)],
     None, 0, ["avanti", "destra", "folle"], ""),
    ("file with Windows line ends",
     lambda run: ["-f", a_file("crlf.txt", "avanti\r\nsinistra\r\n")(run)], None, 0,
     ["avanti", "sinistra"], ""),
    ("standard input with -f -", ["-f", "-"], "indietro\n# commento\nfolle\n", 0,
     ["indietro", "folle"], ""),
    ("standard input without arguments", [], "cingolo-destro-avanti\n", 0,
     ["cingolo-destro-avanti"], ""),
    ("empty file", lambda run: ["-f", a_file("vuoto.txt", "# niente\n\n")(run)], None, 0, [], ""),
    ("help", ["--help"], None, 0, [], ""),
    ("wrong word", ["avanti", "avantii"], None, 2, [],
     ("«avantii» (argomento 2) non è un comando", NOTHING_PLAYED)),
    ("wrong word in a file", lambda run: ["-f", a_file("errato.txt", "avanti\nsu\n")(run)], None,
     2, [], ("«su»", "riga 2", NOTHING_PLAYED)),
    ("two words on a line", lambda run: ["-f", a_file("due.txt", "avanti destra\n")(run)], None,
     2, [], ("uno per riga", NOTHING_PLAYED)),
    ("missing file", ["-f", "/nonexistent/serie.txt"], None, 2, [],
     ("non riesco a leggere /nonexistent/serie.txt", NOTHING_PLAYED)),
    ("a folder for a file", lambda run: ["-f", run.workdir], None, 2, [],
     ("non riesco a leggere", NOTHING_PLAYED)),
    ("-f without a file", ["-f"], None, 2, [], "-f vuole un solo FILE"),
    ("-f with words beside", lambda run: ["-f", a_file("x.txt", "avanti\n")(run), "destra"], None,
     2, [], "-f vuole un solo FILE"),
]


def case_tool_exit_codes(run):
    panel = run.panel()
    failures = []
    for name, arguments, stdin, code, words, says in TOOL_CASES:
        start = panel.count()
        args = arguments(run) if callable(arguments) else arguments
        result = run.comando(*args, input=stdin)
        try:
            expect_code(result, code, name)
            for text in (says,) if isinstance(says, str) else says:
                if text not in result.stderr:
                    raise Failure(f"{name}: standard error lacks {text!r}: {result.stderr!r}")
            if name == "help" and "Uso: zuv-robot-comando" not in result.stdout:
                raise Failure(f"--help prints {result.stdout!r}")
            panel.wait_for_writes(start + len(expected(words, "").writes), name)
            check_segment(panel, start, words, name)
        except Failure as error:
            failures.append(str(error))
    if failures:
        raise Failure("\n".join(failures))


def case_tool_without_a_panel(run):
    # No panel on the bus, no bus at all, a bus the tool must not use.
    for name, env in (("a bus without a panel", {}),
                      ("no bus", no_bus_at_all(run)),
                      ("a TCP bus", {"DBUS_SESSION_BUS_ADDRESS": "tcp:host=127.0.0.1,port=9"})):
        result = run.comando("avanti", env=run.env(**env))
        expect_code(result, 3, name)
        if "zuv-robot-comando:" not in result.stderr:
            raise Failure(f"{name}: standard error says {result.stderr!r}")


# ---- a square, shown ---------------------------------------------------------

# Forward 80 commands (22 cm), then right 37 (90 degrees: each command
# turns the robot by 2 x 0.276 cm over the 13 cm between the tracks).
SIDE, TURN = 80, 37
TRAIL = (0xF0, 0xD0, 0x40)
FLOOR = (0x1B, 0x24, 0x30)


def floor_view(display, window):
    """The floor view in the monitor's picture: its rectangle in the window
    (the one area of the floor's colour), the bounding box of the trail's
    pixels inside it, their count, and the raw picture."""
    info = display.run("xwininfo", "-id", str(window))
    width = int(re.search(r"Width:\s+(\d+)", info)[1])
    raw = display.run_bytes("import", "-window", str(window), "-depth", "8", "rgb:-")

    def near(at, colour, slack):
        return all(abs(raw[at + k] - colour[k]) <= slack for k in range(3))

    def box(points):
        xs, ys = [p % width for p in points], [p // width for p in points]
        return (min(xs), min(ys), max(xs), max(ys)) if points else None

    pixels = range(0, len(raw), 3)
    floor = box([at // 3 for at in pixels if near(at, FLOOR, 0)])
    trail = [at // 3 for at in pixels if near(at, TRAIL, 12)]
    if floor is not None:
        trail = [p for p in trail if floor[0] <= p % width <= floor[2] and
                 floor[1] <= p // width <= floor[3]]
    return floor, box(trail), len(trail), raw


def case_square_in_the_floor_view(run):
    """A square driven from a script file, as the README shows it: the
    floor view draws its trail, as wide as it is tall and hollow. With
    ZUV_SCREENSHOT_DIR set, the floor view is saved there as
    scripted-square.png."""
    panel = run.panel()
    monitor = monitor_window(panel)
    words = (["avanti"] * SIDE + ["destra"] * TURN) * 4 + ["folle"]
    path = a_file("quadrato.txt", "# un quadrato di 22 cm\n" + "".join(
        "avanti\n" * SIDE + "destra   # curva\n" * TURN for _ in range(4)) + "folle\n")(run)
    expect_code(run.comando("-f", path), 0, "the square")
    panel.wait_for_writes(len(expected(words, "").writes), "the square")
    check_segment(panel, 0, words, "the square")
    last = [None]

    def drawn():
        # The monitor repaints once the port is quiet: the same picture twice.
        now = floor_view(run.display, monitor)
        same = now[1] is not None and last[0] is not None and now[3] == last[0][3]
        last[0] = now
        return now if same else None

    floor, trail, count, _ = wait_for("the floor view to show the square", drawn, interval=0.3)
    width, height = trail[2] - trail[0] + 1, trail[3] - trail[1] + 1
    if not (0.8 < width / height < 1.25) or width < 40:
        raise Failure(f"the trail spans {width}x{height} pixels: not a square")
    # A square's outline, not a filled area: far fewer pixels than its box.
    if count > width * height / 3:
        raise Failure(f"{count} trail pixels in a {width}x{height} box: not an outline")
    folder = os.environ.get("ZUV_SCREENSHOT_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, "scripted-square.png")
        crop = f"{floor[2] - floor[0] + 1}x{floor[3] - floor[1] + 1}+{floor[0]}+{floor[1]}"
        run.display.run("import", "-window", str(monitor), "-crop", crop, "+repage", target)
        print(f"    screenshot: {target}", flush=True)


CASES = {
    "scripted_like_clicked_words": scripted_like_clicked(by_words),
    "scripted_like_clicked_file": scripted_like_clicked(by_file),
    "scripted_like_clicked_calls_at_once": scripted_like_clicked(by_calls_at_once),
    "scripted_like_clicked_busctl": scripted_like_clicked(by_busctl),
    "last_write_before_any": case_last_write_before_any,
    "clicks_then_calls_in_arrival_order": interleaved(
        busy_with("click"), [("click", "destra"), ("call", "sinistra"), ("click", "indietro"),
                             ("call", "cingolo-destro-avanti")]),
    "calls_then_clicks_in_arrival_order": interleaved(
        busy_with("call"), [("call", "cingolo-sinistro-avanti"), ("click", "destra"),
                            ("call", "indietro"), ("click", "folle")]),
    "escape_stops_a_script": stop_cuts_a_script(stop_by_escape),
    "ferma_stops_a_script": stop_cuts_a_script(stop_by_ferma),
    "stop_drops_clicks_and_calls": case_stop_drops_clicks_and_calls,
    "calls_after_esci": case_calls_after_esci,
    "calls_waiting_at_esci": case_calls_waiting_at_esci,
    "script_cut_by_esci": case_script_cut_by_esci,
    "flood_is_bounded": case_flood_is_bounded,
    "tool_when_the_queue_is_full": case_tool_when_the_queue_is_full,
    "second_copy": case_second_copy,
    "no_session_bus": unreachable(no_bus_at_all, "non c'è un bus di sessione"),
    "runtime_bus_not_a_socket": unreachable(runtime_bus_not_a_socket,
                                            "non c'è un bus di sessione"),
    "runtime_bus_of_another_user": unreachable(runtime_bus_of_another_user,
                                               "non c'è un bus di sessione"),
    "bus_gone": unreachable(on_a_bus_that_is_gone, "non risponde"),
    "tcp_bus_refused": unreachable(on_tcp, NOT_LOCAL),
    "unix_then_tcp_bus_refused": unreachable(on_unix_then_tcp, NOT_LOCAL),
    "autolaunch_bus_refused": unreachable(on_autolaunch, NOT_LOCAL),
    "bus_in_the_runtime_folder": case_bus_in_the_runtime_folder,
    "stranger_on_the_session_bus": case_stranger_on_the_session_bus,
    "stranger_on_an_open_bus": case_stranger_on_an_open_bus,
    "tool_exit_codes": case_tool_exit_codes,
    "tool_without_a_panel": case_tool_without_a_panel,
    "square_in_the_floor_view": case_square_in_the_floor_view,
}


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    program, tool, ui_file = sys.argv[1], sys.argv[2], sys.argv[3]
    chosen = sys.argv[4:] or list(CASES)
    unknown = [c for c in chosen if c not in CASES]
    if unknown:
        sys.exit(f"casi sconosciuti: {', '.join(unknown)}; quelli noti: {', '.join(CASES)}")
    require_tools()
    case_runner.require_tools(("xev", "busctl", "dbus-daemon", "setpriv"), "dei comandi dal bus")
    layout = read_layout(ui_file)

    def case_in(name):
        def case(run):
            try:
                CASES[name](run)
            except Failure as error:
                told = "".join(f"\n       {p.stderr_path}:\n{p.stderr()}" for p in run.panels
                               if p.stderr())
                if told:
                    raise Failure(f"{error}\n       program's stderr:{told}") from error
                raise
        return case

    return run_cases([(name, case_in(name)) for name in chosen],
                     environment=lambda workdir: Run(workdir, program, tool, layout),
                     after_each=lambda run: run.end_case(), attempts=3, prefix="zuv-scripted-")


if __name__ == "__main__":
    sys.exit(main())
