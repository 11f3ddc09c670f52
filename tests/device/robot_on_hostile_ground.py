#!/usr/bin/python3
"""Starts the shipped zuv-robot on hostile ground: settings files that cannot
be looked at, are huge or hold text that defeats a message, device paths that
name something other than the kind of port they are given for, the program's
own terminal as the serial line, a line that answers as something else, and
two programs on one line. Each case is a start-up, run without a display
(QT_QPA_PLATFORM=offscreen), and is judged by the program's exit code and
standard error, the time it took, the files it opened for writing (strace),
the state of the terminals it met, and the fake parallel port's log (it is
always preloaded, so that a program that falls back on the parallel port
never reaches a real one).

usage: robot_on_hostile_ground.py ZUV_ROBOT LIBFAKE_PARPORT [--device-nodes] [CASE...]

--device-nodes runs the cases on device nodes of the wrong kind (/dev/mem's,
/dev/port's) alone, and only they need a node made: as root, one is made;
otherwise, where /dev/mem and /dev/port are there, the node is theirs,
bound over a file in a user and mount namespace of the program's own, and
the program runs there without any privilege; where neither is possible,
the cases are skipped. Without it, every other case runs. The output ends
with "N passed, N failed, N skipped"; the exit code is 77 when every case
was skipped.
"""

import fcntl
import os
import re
import signal
import stat
import subprocess
import sys
import termios
import time

from panel_robot import Failure, Skipped, die_with_parent, run_cases, wait_for
from pty_peer import GREETING, PtyPeer

RUN_TIMEOUT = 300

# What the program may take to refuse, at most: it refuses at start-up, or
# after the 3 s a serial board has to answer. Only a hang goes past this.
REFUSAL_WITHIN = 8.0
IDENTIFICATION_TIMEOUT = 3.0

NOT_STARTING_FILE = "Il programma non parte finché il file non è corretto"
NOT_STARTING_PORT = "Il programma non parte senza la porta scelta nel file"
# Said once by a program started, as here, without a session bus: no fault
# of its port.
SCRIPTS_UNREACHABLE = "gli script non possono comandare il pannello"

# Root passes every permission check on files; the cases about folders the
# user may not enter take that power away from the program.
FILE_POWERS = "dac_override,dac_read_search"
# Root also opens a terminal line that another program holds in exclusive
# mode; the cases about a line used again take that power away.
EXCLUSIVE_LINE_POWER = "sys_admin"


def without_root_powers(powers):
    """The command prefix that starts a program without `powers` (capability
    names, comma-separated), as an ordinary user would be."""
    dropped = ",".join("-" + p for p in powers.split(","))
    return ["setpriv", f"--bounding-set={dropped}", f"--inh-caps={dropped}"]

WRITING = re.compile(r"\bO_(RDWR|WRONLY)\b")


class Program:
    """One zuv-robot without a display, on the case's own folders."""

    def __init__(self, ground, fake=None, terminal=None, powerless=False, as_user=False):
        """`powerless`: without root's powers over files; `as_user`: without
        root's power over a line held in exclusive mode."""
        self.ground = ground
        self.base = os.path.join(ground.work, f"robot{len(ground.started) + 1}")
        self.trace_path = self.base + ".strace"
        self.log_path = self.base + ".parport.log"
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": ground.work,
            "XDG_CONFIG_HOME": ground.home,
            "XDG_CONFIG_DIRS": ground.system,
            "XDG_RUNTIME_DIR": ground.runtime,
            "QT_QPA_PLATFORM": "offscreen",
            "LD_PRELOAD": ground.fake_parport,
            "ZUV_FAKE_PARPORT_LOG": self.log_path,
        }
        env.update({"ZUV_FAKE_PARPORT_" + k: v for k, v in (fake or {}).items()})
        command = ["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o",
                   self.trace_path, ground.robot]
        if ground.borrowed is not None:
            command = in_borrowed_node_namespace(*ground.borrowed) + command
        powers = [p for p, wanted in ((FILE_POWERS, powerless),
                                      (EXCLUSIVE_LINE_POWER, as_user)) if wanted]
        if powers and os.geteuid() == 0:
            command = without_root_powers(",".join(powers)) + command

        def prepare():
            die_with_parent()
            if terminal is not None:
                # The pseudo-terminal on standard input becomes the
                # program's controlling terminal, as a shell's would.
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        with open(self.base + ".stdout", "w") as out, open(self.base + ".stderr", "w") as err:
            self.process = subprocess.Popen(
                command, env=env, stdin=terminal if terminal is not None else subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True, preexec_fn=prepare)
        self.began = time.monotonic()
        ground.started.append(self)

    def stderr(self):
        with open(self.base + ".stderr", encoding="utf-8", errors="replace") as f:
            return f.read()

    def alive(self):
        return self.process.poll() is None

    def refused(self):
        """Waits for the refusal on standard error and for the program to end
        by itself with exit code 1 (no message box waits for an answer on a
        platform nobody sees); returns (how long the refusal took, standard
        error)."""
        def said():
            if "Il programma non parte" in self.stderr():
                return time.monotonic() - self.began
            if not self.alive():
                raise Failure(f"zuv-robot ended with {self.process.returncode} and said "
                              "nothing")
            return None

        try:
            took = wait_for("the refusal on standard error", said, timeout=REFUSAL_WITHIN)
        except Failure:
            raise Failure(f"no refusal within {REFUSAL_WITHIN:.0f} s: the program went on "
                          f"(standard error: {self.stderr()!r})")
        try:
            code = self.process.wait(timeout=REFUSAL_WITHIN)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs {REFUSAL_WITHIN:.0f} s after its refusal, "
                          f"waiting for something nobody can give it")
        if code != 1:
            raise Failure(f"exit code {code} after the refusal, not 1; stderr:\n{self.stderr()}")
        return took, self.stderr()

    def robot_pid(self):
        """zuv-robot's own process, under strace."""
        def child():
            try:
                with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                    return f.read().split()
            except FileNotFoundError:
                return None
        return int(wait_for("zuv-robot under strace", child)[0])

    def end(self):
        """Asks zuv-robot to stop, as kill does; its exit code (strace
        passes it on)."""
        if self.alive():
            os.kill(self.robot_pid(), signal.SIGTERM)
        try:
            return self.process.wait(timeout=REFUSAL_WITHIN)
        except subprocess.TimeoutExpired:
            raise Failure("zuv-robot did not end on SIGTERM")

    def stop(self):
        if self.alive():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def opened_for_writing(self, path):
        """The lines of the trace where `path` was opened for writing."""
        with open(self.trace_path, errors="replace") as f:
            return [line.strip() for line in f
                    if f'"{path}"' in line and WRITING.search(line)]

    def parport_log(self):
        try:
            with open(self.log_path) as f:
                return [line.rstrip("\n").split(" ", 1)[1] for line in f if line.strip()]
        except FileNotFoundError:
            return []


def expect_texts(stderr, texts, absent=()):
    for text in texts:
        if text not in stderr:
            raise Failure(f"standard error lacks {text!r}:\n{stderr}")
    for text in absent:
        if text in stderr:
            raise Failure(f"standard error says {text!r}:\n{stderr}")


def expect_never_opened(program, path):
    lines = program.opened_for_writing(path)
    if lines:
        raise Failure(f"{path} was opened for writing: {lines[0]}")


def expect_parport_untouched(program, log=()):
    if program.parport_log() != list(log):
        raise Failure(f"the fake parallel port's log: {program.parport_log()!r}, "
                      f"expected {list(log)!r}")


# The settings file --------------------------------------------------------

def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def a_file(text):
    return lambda g: write(g.conf, text.format(**g.names()))


def link_loop(g):
    os.symlink("zuv-robot.conf", g.conf)


def link_to_nothing(g):
    os.symlink(os.path.join(g.work, "gone.conf"), g.conf)


def folder_link_to_nothing(g):
    os.rmdir(g.folder)
    os.symlink(os.path.join(g.work, "gone"), g.folder)


def file_for_folder(g):
    os.rmdir(g.folder)
    write(g.folder, "[porta]\ntipo=gpio\n")


def closed_folder(which):
    def prepare(g):
        write(g.conf, "[porta]\ntipo=gpio\n")
        os.chmod(g.names()[which], 0)
    return prepare


def fifo(g):
    os.mkfifo(g.conf)


def sparse(size):
    def prepare(g):
        with open(g.conf, "wb") as f:
            f.truncate(size)
    return prepare


def one_folder_too_high(g):
    write(os.path.join(g.home, "zuv-robot.conf"), "[porta]\ntipo=gpio\n")


NO_CHIP = "[porta]\ntipo=gpio{comment}\ndispositivo={work}/no-chip{comment}\n"
SAYS_NO_CHIP = ["Impossibile aprire il chip GPIO «{work}/no-chip»", "(tipo=gpio)"]

SETTINGS_CASES = [
    # (name, how the ground is made, standard error must say, must not say,
    #  options: "powerless" (no root powers over files), "fake" (the fake
    #  port's environment), "log" (its log), "longest" (of standard error))
    # Only a file that does not exist is no file.
    ("settings: a symbolic link in a loop", link_loop,
     ["{conf}", "i collegamenti simbolici sul percorso del file girano in tondo",
      NOT_STARTING_FILE], [], {}),
    ("settings: a symbolic link to nothing", link_to_nothing,
     ["{conf}", "il collegamento simbolico {conf} porta a qualcosa che non c'è"], [], {}),
    ("settings: its folder a symbolic link to nothing", folder_link_to_nothing,
     ["{conf}", "il collegamento simbolico {folder} porta a qualcosa che non c'è"], [], {}),
    ("settings: a file where its folder should be", file_for_folder,
     ["{conf}", "{folder} sul percorso del file non è una cartella", NOT_STARTING_FILE],
     ["{conf} sul percorso"], {}),
    ("settings: zuv-robot folder the user may not enter", closed_folder("folder"),
     ["{conf}", "la cartella {folder} non si lascia attraversare", "chmod u+rx {folder}"],
     ["chmod 644"], {"powerless": True}),
    ("settings: XDG_CONFIG_HOME the user may not enter", closed_folder("home"),
     ["{conf}", "la cartella {home} non si lascia attraversare", "chmod u+rx {home}"],
     ["chmod 644"], {"powerless": True}),
    ("settings: a FIFO", fifo, ["{conf}", "il file non si può leggere"], [], {}),
    ("settings: /dev/zero", lambda g: os.symlink("/dev/zero", g.conf),
     ["{conf}", "il file non si può leggere"], [], {}),
    # No read without a bound.
    ("settings: 200 MB in one line", sparse(200 * 2**20),
     ["{conf}", "il file è di 209715200 byte", "al massimo 64 KiB"], [], {}),
    ("settings: a sparse 50 GB file", sparse(50 * 2**30),
     ["{conf}", "il file è di 53687091200 byte"], [], {}),
    ("settings: 1 MB of text in one line", a_file("x" * 2**20),
     ["{conf}", "il file è di 1048576 byte"], [], {}),
    ("settings: a long bad line within the bound", a_file("[porta]\n" + "x" * 60000),
     ["«" + "x" * 40 + "…» non è né una sezione"], [], {"longest": 1000}),
    # Text that would defeat the message.
    ("settings: NUL in a value", a_file("[porta]\ntipo=gp\0io\n"),
     ["«gp\\x00io» non esiste; valori validi: parallela, gpio, ftdi, seriale",
      NOT_STARTING_FILE], [], {}),
    ("settings: NUL in a key", a_file("[porta]\ntipo=gpio\nli\0nee=1\n"),
     ["chiave li\\x00nee: non esiste nella sezione [porta]; chiavi valide"], [], {}),
    ("settings: a byte order mark", a_file("\ufeff" + NO_CHIP.replace("{comment}", "")),
     SAYS_NO_CHIP, [], {}),
    ("settings: comments after #", a_file(NO_CHIP.replace("{comment}", " # the header")),
     SAYS_NO_CHIP, [], {}),
    ("settings: the type in capitals",
     a_file(NO_CHIP.replace("{comment}", "").replace("tipo=gpio", "TIPO=GPIO")),
     SAYS_NO_CHIP, [], {}),
    # Without a port, where the file is looked for; and the file one folder too high.
    ("settings: none, and no parallel port", lambda g: None,
     ["il dispositivo non esiste", "cerca il file di impostazioni in: {conf}, {system_conf}"],
     ["non viene letto"], {"fake": {"OPEN_ERROR": "ENOENT"},
                           "log": ["open /dev/parport0 O_RDWR|O_CLOEXEC failed ENOENT"]}),
    ("settings: the file one folder too high", one_folder_too_high,
     ["il dispositivo non esiste", "cerca il file di impostazioni in: {conf}",
      "Il file {home}/zuv-robot.conf non viene letto: spostalo in {conf}"], [],
     {"fake": {"OPEN_ERROR": "ENOENT"},
      "log": ["open /dev/parport0 O_RDWR|O_CLOEXEC failed ENOENT"]}),
]


def case_settings(ground, prepare, says, not_says, options):
    prepare(ground)
    program = Program(ground, fake=options.get("fake"), powerless=options.get("powerless"))
    _, stderr = program.refused()
    names = ground.names()
    expect_texts(stderr, [s.format(**names) for s in says], [s.format(**names) for s in not_says])
    if len(stderr) > options.get("longest", 4000):
        raise Failure(f"standard error holds {len(stderr)} characters")
    expect_parport_untouched(program, options.get("log", []))


# Device paths of the wrong kind --------------------------------------------

# The character devices whose numbers a case's node has, where the system
# has them: without root, the case borrows theirs.
SYSTEM_NODES = {(1, 1): "/dev/mem", (1, 4): "/dev/port"}


def in_borrowed_node_namespace(source, path):
    """The command prefix that starts a program in a user and mount
    namespace of its own where the system's device node `source` is bound
    over the file `path`, with the user's own id and no capability left: the
    node is the system's, its permissions too, and only the program sees it
    at `path`."""
    return ["unshare", "--user", "--map-current-user", "--keep-caps", "--mount", "--",
            "/bin/sh", "-c", 'mount --bind "$0" "$1" && shift && exec setpriv '
            '--inh-caps=-all --ambient-caps=-all --bounding-set=-all -- "$@"', source, path]


def can_borrow(source):
    """Why `source` cannot be bound in a namespace of the program's own, or
    None."""
    if not os.path.exists(source):
        return f"this system has no {source}"
    probe = subprocess.run(in_borrowed_node_namespace(source, "/dev/null") + ["true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return (f"a user and mount namespace cannot bind {source} here: "
                f"{probe.stderr.strip() or probe.returncode}")
    return None


def node(major, minor):
    def make(g):
        path = os.path.join(g.work, f"node-{major}-{minor}")
        try:
            os.mknod(path, 0o600 | 0o020000, os.makedev(major, minor))
            return path
        except PermissionError:
            pass
        source = SYSTEM_NODES[(major, minor)]
        why = can_borrow(source)
        if why is not None:
            raise Skipped(f"making a device node needs root, and without it {why}")
        found = os.stat(source)
        if not stat.S_ISCHR(found.st_mode) or found.st_rdev != os.makedev(major, minor):
            raise Skipped(f"{source} is not the character device {major}:{minor} here")
        write(path, "")
        g.borrowed = (source, path)
        return path
    return make


def regular_file(g):
    path = os.path.join(g.work, "a-file")
    write(path, "left alone\n")
    return path


def named_pipe(g):
    path = os.path.join(g.work, "a-fifo")
    os.mkfifo(path)
    return path


def folder(g):
    path = os.path.join(g.work, "a-folder")
    os.mkdir(path)
    return path


def existing(path):
    return lambda g: path


MEMORY = ["/dev/mem, la memoria del computer (numeri 1:1), che il programma non apre mai"]
PORTS = ["/dev/port, le porte di I/O del computer (numeri 1:4), che il programma non apre mai"]

DEVICE_CASES = [
    # (tipo, what dispositivo names, how it is made, what standard error must say)
    ("parallela", "/dev/zero", existing("/dev/zero"),
     ["non è una porta parallela ppdev: è un dispositivo a caratteri di un altro tipo (zero, "
      "numeri 1:5)"]),
    ("parallela", "/dev/null", existing("/dev/null"), ["(null, numeri 1:3)"]),
    ("parallela", "a regular file", regular_file, ["è un file normale, non un dispositivo"]),
    ("parallela", "a FIFO", named_pipe, ["è una pipe con nome (FIFO), non un dispositivo"]),
    ("parallela", "/dev/tty", existing("/dev/tty"), ["(tty, numeri 5:0)"]),
    ("parallela", "a node of /dev/mem", node(1, 1), MEMORY),
    ("parallela", "a node of /dev/port", node(1, 4), PORTS),
    ("seriale", "/dev/zero", existing("/dev/zero"),
     ["non è una porta seriale: è un dispositivo a caratteri di un altro tipo (zero"]),
    ("seriale", "a regular file", regular_file, ["è un file normale"]),
    ("seriale", "a FIFO", named_pipe, ["è una pipe con nome (FIFO)"]),
    ("seriale", "a folder", folder, ["è una cartella, non un dispositivo"]),
    ("seriale", "a node of /dev/mem", node(1, 1), MEMORY),
    ("seriale", "a node of /dev/port", node(1, 4), PORTS),
    ("gpio", "a node of /dev/mem", node(1, 1), MEMORY),
    ("gpio", "a node of /dev/port", node(1, 4), PORTS),
    ("gpio", "a regular file", regular_file, ["è un file normale"]),
]


def case_device(ground, kind, make, says):
    path = make(ground)
    write(ground.conf, f"[porta]\ntipo={kind}\ndispositivo={path}\n")
    before = open(path, "rb").read() if os.path.isfile(path) else None
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK) if path.endswith("fifo") else None
    program = Program(ground)
    try:
        _, stderr = program.refused()
    finally:
        heard = b""
        if reader is not None:
            try:
                heard = os.read(reader, 4096)
            except BlockingIOError:
                pass
            os.close(reader)
    expect_texts(stderr, [f"Impossibile aprire {path}" if kind != "gpio"
                          else f"Impossibile aprire il chip GPIO «{path}»"] + says +
                 [NOT_STARTING_PORT, f"(tipo={kind})"])
    expect_never_opened(program, path)
    if before is not None and open(path, "rb").read() != before:
        raise Failure(f"{path} was changed")
    if heard:
        raise Failure(f"the FIFO received {heard!r}")
    expect_parport_untouched(program)


# The serial line: the program's own terminal, a line that is not the board -

def controlling_terminal(ground, name):
    """The program started from a terminal, with a line typed ahead, and
    that same terminal as its serial line: refused before it is opened, and
    the terminal left exactly as it was."""
    master, slave = os.openpty()
    try:
        os.write(master, b"typed ahead\n")
        time.sleep(0.1)
        while True:  # the echo of what was typed
            try:
                fcntl.fcntl(master, fcntl.F_SETFL, os.O_NONBLOCK)
                os.read(master, 4096)
            except BlockingIOError:
                break
        device = "/dev/tty" if name == "/dev/tty" else os.ttyname(slave)
        write(ground.conf, f"[porta]\ntipo=seriale\ndispositivo={device}\n")
        settings = termios.tcgetattr(slave)
        program = Program(ground, terminal=slave)
        _, stderr = program.refused()
        expect_texts(stderr, [f"Impossibile aprire {device}, il ponte seriale",
                              "terminale", NOT_STARTING_PORT])
        expect_never_opened(program, device)
        expect("the terminal's settings", termios.tcgetattr(slave), settings)
        try:
            written = os.read(master, 4096)
        except BlockingIOError:
            written = b""
        expect("what reached the terminal", written, b"")
        fcntl.fcntl(slave, fcntl.F_SETFL, os.O_NONBLOCK)
        try:
            kept = os.read(slave, 4096)
        except BlockingIOError:
            kept = b""
        expect("the line typed ahead", kept, b"typed ahead\n")
    finally:
        os.close(master)
        os.close(slave)


def expect(what, actual, wanted):
    if actual != wanted:
        raise Failure(f"{what}:\n  expected {wanted!r}\n  got      {actual!r}")


def not_the_board(ground, answer, says):
    """A terminal that is not the bridge: the identification fails in its
    time, and the line gets back the settings it had."""
    peer = ground.peer(answer)
    before = peer.settings()
    write(ground.conf, f"[porta]\ntipo=seriale\ndispositivo={peer.path}\n")
    program = Program(ground)
    took, stderr = program.refused()
    if took < IDENTIFICATION_TIMEOUT:
        raise Failure(f"refused after {took:.1f} s, before the board's "
                      f"{IDENTIFICATION_TIMEOUT:.0f} s were over")
    expect_texts(stderr, [peer.path, says])
    if peer.identifies() == 0:
        raise Failure("the program never asked the line who it is")
    expect("the line's settings after the program", peer.settings(), before)


def crlf_identification(ground):
    """A board whose sketch ends its lines with \\r\\n, as println does."""
    peer = ground.peer(GREETING.replace(b"\n", b"\r\n"))
    write(ground.conf, f"[porta]\ntipo=seriale\ndispositivo={peer.path}\n")
    program = running(ground, peer)
    expect("exit code on SIGTERM", program.end(), 0)


def running(ground, peer, as_user=False):
    """A program that found the bridge on `peer` and runs."""
    program = Program(ground, as_user=as_user)
    wait_for("the identify frame", lambda: peer.identifies() > 0 or not program.alive())
    time.sleep(1.0)
    complaints = [line for line in program.stderr().splitlines()
                  if line.startswith("zuv-robot:") and SCRIPTS_UNREACHABLE not in line]
    if not program.alive() or complaints:
        raise Failure(f"the program did not start on the bridge: {program.stderr()!r}")
    return program


def two_programs(ground):
    """The second program on a line that one already drives is refused at
    start, before it sends anything; the first goes on."""
    peer = ground.peer(GREETING)
    write(ground.conf, f"[porta]\ntipo=seriale\ndispositivo={peer.path}\n")
    first = running(ground, peer)
    sent = len(peer.received())
    second = Program(ground)
    _, stderr = second.refused()
    expect_texts(stderr, [f"Impossibile aprire {peer.path}, il ponte seriale",
                          "è occupato da un altro programma", "un'altra copia di zuv-robot"])
    expect("what the second program sent", peer.received()[sent:], b"")
    if not first.alive():
        raise Failure("the first program ended")
    expect("the first program's exit code on SIGTERM", first.end(), 0)


def started_again(ground):
    """A program that ended leaves the line free: no exclusive mode stays on
    it, and the next start by an ordinary user finds the bridge."""
    peer = ground.peer(GREETING)
    write(ground.conf, f"[porta]\ntipo=seriale\ndispositivo={peer.path}\n")
    for start in ("first", "second"):
        program = running(ground, peer, as_user=True)
        if not peer.exclusive():
            raise Failure(f"the {start} program runs without holding the line exclusively")
        expect(f"the {start} program's exit code on SIGTERM", program.end(), 0)
        if peer.exclusive():
            raise Failure(f"the {start} program ended and left the line in exclusive mode")


def device_node_cases():
    return [(f"tipo={kind} on {what}", case_device, (kind, make, says))
            for kind, what, make, says in DEVICE_CASES if "node of" in what]


def all_cases():
    cases = [(name, case_settings, (prepare, says, not_says, options))
             for name, prepare, says, not_says, options in SETTINGS_CASES]
    cases += [(f"tipo={kind} on {what}", case_device, (kind, make, says))
              for kind, what, make, says in DEVICE_CASES if "node of" not in what]
    cases += [(f"seriale on the own terminal as {name}", controlling_terminal, (name,))
              for name in ("/dev/tty", "its own name")]
    cases += [("seriale on a terminal that says nothing", not_the_board,
               (None, "non ha risposto entro 3 secondi")),
              ("seriale on a terminal that answers OK", not_the_board,
               (b"OK\r\n", 'ha risposto "OK\\x0D"')),
              ("seriale: identification ended by CRLF", crlf_identification, ()),
              ("seriale: two programs on one line", two_programs, ()),
              ("seriale: started again after the first ended", started_again, ())]
    return cases


class Ground:
    """The folders of one case, made afresh for each."""

    def __init__(self, robot, fake_parport, workdir):
        self.robot = robot
        self.fake_parport = fake_parport
        self.workdir = workdir
        self.count = 0
        self.started = []
        self.peers = []
        self.borrowed = None
        self.fresh()

    def fresh(self):
        self.count += 1
        self.work = os.path.join(self.workdir, f"case{self.count}")
        self.home = os.path.join(self.work, "config")
        self.system = os.path.join(self.work, "xdg")
        self.runtime = os.path.join(self.work, "runtime")
        self.folder = os.path.join(self.home, "zuv-robot")
        self.conf = os.path.join(self.folder, "zuv-robot.conf")
        for path in (self.work, self.home, self.system, self.folder):
            os.mkdir(path)
        os.mkdir(self.runtime, 0o700)

    def names(self):
        return {"work": self.work, "home": self.home, "folder": self.folder, "conf": self.conf,
                "system_conf": os.path.join(self.system, "zuv-robot", "zuv-robot.conf")}

    def peer(self, answer):
        peer = PtyPeer(answer)
        self.peers.append(peer)
        return peer

    def end_programs(self):
        for program in self.started:
            program.stop()
        self.started = []
        for peer in self.peers:
            peer.close()
        self.peers = []
        for root, dirs, _ in os.walk(self.work):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
        self.borrowed = None
        self.fresh()

    def close(self):
        self.end_programs()


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    robot, fake_parport = (os.path.abspath(a) for a in argv[1:3])
    nodes = "--device-nodes" in argv[3:]
    wanted = [a for a in argv[3:] if a != "--device-nodes"]
    return run_cases(device_node_cases() if nodes else all_cases(),
                     lambda workdir: Ground(robot, fake_parport, workdir), wanted, RUN_TIMEOUT,
                     "sul terreno ostile", tools=("strace", "setpriv"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
