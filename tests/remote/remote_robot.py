"""What the remote test and the remote bench share: the shipped
zuv-robot-remoto with zuv-robot-sim, in a home of its own (its password, its
settings, its runtime folder), its port writes read from the simulator's
trace; and Debian's chromium on noVNC's page, driven by
browser/novnc_browser.mjs."""

import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "device"))
from case_runner import Failure  # noqa: E402
from panel_robot import MAIN_TITLE, press_writes  # noqa: E402,F401
from x_display import STEP_TIMEOUT, ExistingDisplay, die_with_parent, read_layout, wait_for  # noqa: E402,F401

PASSWORD = "zuv-password-lunga"
TRACE_LINE = re.compile(r"^(\d+\.\d{3}) 0x37([8A]) 0x([0-9A-F]{2})$")
ADDRESS_LINE = re.compile(r"^\s+(https://\S+)$", re.M)
# A browser and a TLS handshake on two shared cores, during a build.
BROWSER_TIMEOUT = max(STEP_TIMEOUT * 3, 30)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Launcher:
    """zuv-robot-remoto --simulatore in the folder `home`, with the password
    set by `zuv-robot-remoto --imposta-password` (its file's mode then made
    `mode`) unless password is None, or with `password_file` (bytes) as the
    file when it is given, and `settings` appended to a [remoto] section that
    names a free port (or `port`)."""

    def __init__(self, program, home, password=PASSWORD, mode=0o600, settings="",
                 arguments=("--simulatore",), env_extra=None, password_file=None, port=None,
                 start=True):
        self.home = home
        self.config = os.path.join(home, "config", "zuv-robot")
        self.runtime = os.path.join(home, "run")
        os.makedirs(self.config, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.password_file = os.path.join(self.config, "remoto.passwd")
        self.port = port or free_port()
        with open(os.path.join(self.config, "zuv-robot.conf"), "w") as conf:
            conf.write(f"[remoto]\nporta={self.port}\n{settings}")
        self.env = {"PATH": os.environ["PATH"], "HOME": home,
                    "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_CONFIG_DIRS": os.path.join(home, "none"),
                    "XDG_RUNTIME_DIR": self.runtime, "LANG": "C.UTF-8", **(env_extra or {})}
        self.program, self.arguments = program, arguments
        if password_file is not None:
            with open(self.password_file, "wb") as written:
                written.write(password_file)
            os.chmod(self.password_file, mode)
        elif password is not None:
            set_password(program, self.env, password)
            os.chmod(self.password_file, mode)
        self.stderr_path = os.path.join(home, "launcher.stderr")
        self.writes = []  # (seconds on the simulator's clock, register, value)
        self.arrived = []  # time.monotonic() of each write's line
        self.arrived_wall = []  # time.time() of the same, for other processes' clocks
        self.lock = threading.Condition()
        self.process = None
        if start:
            self.start()

    def start(self):
        with open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen(
                [self.program, *self.arguments], env=self.env, stdout=subprocess.PIPE,
                stderr=stderr, text=True, preexec_fn=die_with_parent)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            match = TRACE_LINE.match(line.rstrip("\n"))
            if match:
                with self.lock:
                    self.writes.append((float(match[1]), "data" if match[2] == "8" else
                                        "control", int(match[3], 16)))
                    self.arrived.append(time.monotonic())
                    self.arrived_wall.append(time.time())
                    self.lock.notify_all()

    def stderr(self):
        with open(self.stderr_path, errors="replace") as text:
            return text.read()

    def wait_ready(self):
        """The address it printed, once everything listens."""
        def printed():
            if self.process.poll() is not None:
                raise Failure(f"zuv-robot-remoto ended ({self.process.returncode}): "
                              f"{self.stderr()[-1500:]}")
            return ADDRESS_LINE.search(self.stderr())
        return wait_for("zuv-robot-remoto to print the address", printed,
                        timeout=BROWSER_TIMEOUT)[1]

    def wait_exit(self, timeout=BROWSER_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"zuv-robot-remoto did not end in {timeout} s: {self.stderr()[-800:]}")

    def descendants(self):
        """The launcher and every process under it."""
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as stat:
                        parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    pass
        family, grew = {self.process.pid}, True
        while grew:
            grew = False
            for pid, parent in parents.items():
                if parent in family and pid not in family:
                    family.add(pid)
                    grew = True
        return family

    def display(self, panel="zuv-robot-sim"):
        """Xvnc's display, with the cookie the launcher made for the panel."""
        folders = [f for f in os.listdir(self.runtime) if f.startswith("zuv-robot-remoto-")]
        if len(folders) != 1:
            raise Failure(f"expected one runtime folder of zuv-robot-remoto, found {folders}")
        for pid in self.descendants():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    argv = cmdline.read().split(b"\0")
            except OSError:
                continue
            if os.path.basename(argv[0]) == panel.encode():
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    env = dict(v.split(b"=", 1) for v in environ.read().split(b"\0") if b"=" in v)
                return ExistingDisplay(env[b"DISPLAY"].decode(), env[b"XAUTHORITY"].decode())
        raise Failure(f"{panel} is not running under zuv-robot-remoto")

    def count(self):
        with self.lock:
            return len(self.writes)

    def wait_for_writes(self, total, what, timeout=STEP_TIMEOUT):
        with self.lock:
            if not self.lock.wait_for(lambda: len(self.writes) >= total, timeout):
                raise Failure(f"{what}: {len(self.writes)} writes of {total} after {timeout} s")

    def quiet(self, seconds=0.6):
        """Waits until no write has come for `seconds`; the writes so far."""
        while True:
            with self.lock:
                last = self.arrived[-1] if self.arrived else 0
            if time.monotonic() - last >= seconds:
                with self.lock:
                    return [(register, value) for _, register, value in self.writes]
            time.sleep(0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def set_password(program, env, password):
    """zuv-robot-remoto --imposta-password, the password on standard input."""
    result = subprocess.run([program, "--imposta-password"], input=password + "\n", env=env,
                            capture_output=True, text=True, timeout=STEP_TIMEOUT,
                            start_new_session=True)
    if result.returncode != 0:
        raise Failure(f"--imposta-password failed ({result.returncode}): {result.stderr}")


class Browser:
    """Debian's chromium on noVNC's page, through playwright-core from the
    build folder (ZUV_NODE_MODULES)."""

    def __init__(self, workdir, node_modules):
        self.log = open(os.path.join(workdir, f"browser-{time.monotonic_ns()}.log"), "w")
        # A process group of its own: a lost connection is the whole browser
        # killed at once.
        self.process = subprocess.Popen(
            ["node", os.path.join(HERE, "browser", "novnc_browser.mjs")],
            env=dict(os.environ, ZUV_NODE_MODULES=os.path.abspath(node_modules), ZUV_BROWSER_TMP=workdir),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True,
            start_new_session=True)

    def ask(self, timeout=BROWSER_TIMEOUT, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            raise Failure(f"the browser gave no answer to {command} in {timeout} s "
                          f"(see {self.log.name})")
        answer = json.loads(line)
        if "error" in answer:
            raise Failure(f"the browser failed at {command}: {answer['error']}")
        return answer

    def open(self, address, password=PASSWORD):
        return self.ask(open=address, password=password)

    def kill(self):
        """The browser gone at once, as a closed laptop or a dropped network."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=STEP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.kill()
        self.kill_group()
        self.log.close()

    def kill_group(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def panel_rect(display):
    """The panel's client area on Xvnc's screen: x, y, width, height."""
    window = int(wait_for("the panel's window on Xvnc", lambda: display.run(
        "xdotool", "search", "--onlyvisible", "--name", f"^{MAIN_TITLE}$",
        check=False).split()[:1] or None)[0])
    return wait_for("the panel to be viewable", lambda: display.client_origin(window))


def button_point(launcher, layout, button):
    """Where `button` of the panel is in the remote screen's pixels."""
    x, y, _, _ = panel_rect(launcher.display())
    bx, by, width, height = layout[button]
    return [x + bx + width // 2, y + by + height // 2]
