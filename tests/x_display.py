"""A private X server with a window manager on it, for the tests that drive
the real programs in a real window (tests/e2e, tests/device), and the helpers
those tests share."""

import ctypes
import os
import re
import resource
import shutil
import signal
import subprocess
import time
import xml.etree.ElementTree as ElementTree

from case_runner import Failure  # noqa: F401  (the harnesses take it from here too)

# How long one thing on the X side or in a program may take before it counts
# as a hang. Generous, because CI shares two cores with the compiler; longer
# still in an emulated CPU, which sets ZUV_X_STEP_TIMEOUT.
STEP_TIMEOUT = float(os.environ.get("ZUV_X_STEP_TIMEOUT", "10"))

OPENBOX_RC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openbox-rc.xml")

# The window managers a test can ask for: the command line and the
# environment it needs on top of the display's (which carries the display's
# own session bus, where xfwm4 asks xfconfd for its settings). Each keeps its
# settings in memory or in the test's own folder, never in the caller's home,
# and the GTK ones start no accessibility bus on the session bus (NO_AT_BRIDGE).
WINDOW_MANAGERS = {
    "openbox": (["openbox", "--sm-disable", "--config-file", OPENBOX_RC], {}),
    "xfwm4": (["xfwm4", "--compositor=off", "--sm-client-disable"], {"NO_AT_BRIDGE": "1"}),
    "metacity": (["metacity", "--sm-disable"], {"GSETTINGS_BACKEND": "memory",
                                                 "NO_AT_BRIDGE": "1"}),
}


def die_with_parent():
    # A CTest timeout kills the test script outright; nothing it started may
    # outlive it. No core files either: a crash shows as a signal exit.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def wait_for(what, condition, timeout=STEP_TIMEOUT, interval=0.05):
    """Polls `condition` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def stop(process, timeout=5):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_session_bus(env):
    """A private session bus, started with `env` less any session bus the
    caller has: the process and its address."""
    env = {k: v for k, v in env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
        env=env, pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        address = announced.readline().strip()
    if not address:
        stop(process)
        raise Failure("dbus-daemon ended before it announced its address")
    return process, address


def read_layout(ui_file):
    """Each widget's rectangle inside the client area, as the form stores it."""
    layout = {}
    for widget in ElementTree.parse(ui_file).getroot().iter("widget"):
        rect = widget.find("./property[@name='geometry']/rect")
        if rect is not None:
            layout[widget.get("name")] = tuple(int(rect.find(k).text)
                                               for k in ("x", "y", "width", "height"))
    return layout


class CursorImage(ctypes.Structure):
    """XFixesCursorImage, as <X11/extensions/Xfixes.h> lays it out."""
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class Display:
    """A private X server on a free display, with a window manager on it
    (openbox unless told otherwise: a key of WINDOW_MANAGERS); its screen is
    `screen` pixels ("WIDTHxHEIGHT"). With `dpi`, the desktop's font
    density (Xft.dpi) is set before the window manager starts, as a desktop
    with large fonts has it: Qt and the window managers read it from there."""

    def __init__(self, workdir, window_manager="openbox", screen="1280x1024", dpi=None):
        self.workdir = workdir
        self.server = self.wm = self.bus = None
        self.bus_address = None
        read_end, write_end = os.pipe()
        # -displayfd: the server picks a free display itself, so parallel runs
        # never collide with each other or with someone's desktop.
        with open(os.path.join(workdir, "xvfb.log"), "w") as log:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=log,
                preexec_fn=die_with_parent)
        os.close(write_end)
        os.set_blocking(read_end, False)
        announced = b""

        def read_number():
            nonlocal announced
            if self.server.poll() is not None:
                raise Failure("Xvfb ended before it announced a display; see xvfb.log")
            try:
                announced += os.read(read_end, 16)
            except BlockingIOError:
                pass
            return announced.endswith(b"\n")

        try:
            wait_for("Xvfb to announce its display", read_number)
        finally:
            os.close(read_end)
        self.name = ":" + announced.decode().strip()
        # Every program on this display gets a session bus of its own: the
        # panel owns a name there, and one on the caller's bus would move a
        # robot that the caller's own panel drives, or meet a parallel
        # test's panel.
        # A system with no dbus-daemon (the emulated machines' guests) gives
        # its programs no bus; a test that needs one requires the tool.
        if shutil.which("dbus-daemon"):
            self.bus_address = self._start_session_bus()
        if dpi is not None:
            self.run_input(f"Xft.dpi: {dpi}\n", "xrdb", "-merge")

        command, extra_env = WINDOW_MANAGERS[window_manager]
        self.window_manager = window_manager
        # openbox claims the screen before it has finished starting; a window
        # mapped in between was seen never to be managed nor shown (under
        # the emulated arm64 machine). It runs its --startup command once
        # it has started: that is when it is ready.
        started = os.path.join(workdir, window_manager + ".started")
        if window_manager == "openbox":
            command = command + ["--startup", f"touch {started}"]
        with open(os.path.join(workdir, window_manager + ".log"), "w") as log:
            self.wm = subprocess.Popen(
                command, env=self.env(XDG_CONFIG_HOME=workdir, HOME=workdir, **extra_env),
                stdout=subprocess.DEVNULL, stderr=log, preexec_fn=die_with_parent)
        # A window mapped before the manager runs would not be framed nor
        # focused the way the tests expect.
        wait_for(f"{window_manager} to manage the screen",
                 lambda: self.wm.poll() is None and "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False) and
                 (window_manager != "openbox" or os.path.exists(started)))

    def _start_session_bus(self):
        """A private session bus, so that nothing reaches the caller's."""
        # What the bus starts (xfconfd) keeps its settings in the test's
        # folder, not in the caller's home.
        self.bus, address = start_session_bus(
            self.env(HOME=self.workdir, XDG_CONFIG_HOME=self.workdir))
        return address

    def env(self, **extra):
        """The environment of a program on this display, without anything of
        the caller's that would send it elsewhere or change how it runs: its
        session bus is the display's own (none before that has started)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD",
                            "DBUS_SESSION_BUS_ADDRESS")
               and not k.startswith("ZUV_FAKE_PARPORT_")}
        env["DISPLAY"] = self.name
        if self.bus_address is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update(extra)
        return env

    def run(self, *command, check=True, full=False):
        """Runs an X tool on this display; its standard output, or the whole
        result with full=True."""
        try:
            result = subprocess.run(command, env=self.env(), capture_output=True, text=True,
                                    timeout=STEP_TIMEOUT, preexec_fn=die_with_parent)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(command)} hung for {STEP_TIMEOUT:.0f} s")
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(command)} exited {result.returncode}: "
                          f"{result.stderr.strip()}")
        return result if full else result.stdout

    def run_input(self, text, *command):
        """Runs an X tool on this display with `text` on its standard input."""
        try:
            result = subprocess.run(command, env=self.env(), input=text, capture_output=True,
                                    text=True, timeout=STEP_TIMEOUT, preexec_fn=die_with_parent)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(command)} hung for {STEP_TIMEOUT:.0f} s")
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)} exited {result.returncode}: "
                          f"{result.stderr.strip()}")
        return result.stdout

    def run_bytes(self, *command):
        """Runs an X tool on this display; its standard output as bytes."""
        try:
            result = subprocess.run(command, env=self.env(), capture_output=True,
                                    timeout=STEP_TIMEOUT, preexec_fn=die_with_parent)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(command)} hung for {STEP_TIMEOUT:.0f} s")
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)} exited {result.returncode}: "
                          f"{result.stderr.decode(errors='replace').strip()}")
        return result.stdout

    def windows(self, pid):
        """The mapped windows of a process, as {id: title}."""
        # --all: xdotool's default is any one of the conditions.
        ids = self.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                       "--name", "", check=False).split()
        titles = {}
        for window in ids:
            # A window may go between the search and this; it is then left out.
            name = self.run("xdotool", "getwindowname", window, check=False, full=True)
            if name.returncode == 0:
                titles[int(window)] = name.stdout.rstrip("\n")
        return titles

    def client_origin(self, window):
        """Where the window's client area starts on the screen, and its size.
        xwininfo's absolute position is the client's own; xdotool's
        getwindowgeometry adds the frame's offset a second time under a
        reparenting window manager."""
        info = self.run("xwininfo", "-id", str(window))
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(\S+)", info, re.M))
        if fields.get("Map State") != "IsViewable":
            return None
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def frame_rect(self, window):
        """The window's outer rectangle with the window manager's frame, as
        (x, y, width, height), or None while it has no frame yet."""
        client = self.client_origin(window)
        extents = re.findall(r"\d+", self.run("xprop", "-id", str(window),
                                              "_NET_FRAME_EXTENTS", check=False))
        if client is None or len(extents) != 4:
            return None
        left, right, top, bottom = map(int, extents)
        x, y, width, height = client
        return (x - left, y - top, width + left + right, height + top + bottom)

    def settled_origin(self, window):
        """The client origin once the window manager has framed and placed the
        window: the same answer twice in a row."""
        last = [None]

        def stable():
            now = self.client_origin(window)
            same = now is not None and now == last[0]
            last[0] = now
            return now if same else None

        return wait_for(f"window {window} to settle", stable, interval=0.1)

    def activate(self, window):
        self.run("xdotool", "windowactivate", "--sync", str(window))

    def click(self, x, y):
        # No --sync: xdotool waits for the pointer to move, forever when it is
        # already there. The server plays the motion before the click anyway.
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def key(self, keys):
        self.run("xdotool", "key", "--clearmodifiers", keys)

    def cursor_image(self):
        """The pointer's picture as the X server draws it now, read through
        XFixes (screenshots leave it out): (width, height, ARGB bytes)."""
        x11 = ctypes.CDLL("libX11.so.6")
        xfixes = ctypes.CDLL("libXfixes.so.3")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XFree.argtypes = [ctypes.c_void_p]
        xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int)]
        xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
        xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise Failure(f"cannot open {self.name} to read the cursor")
        try:
            major, minor = ctypes.c_int(6), ctypes.c_int(0)
            if not xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor)):
                raise Failure(f"{self.name} has no XFixes extension")
            image = xfixes.XFixesGetCursorImage(display)
            if not image:
                raise Failure(f"{self.name} gave no cursor image")
            width, height = image.contents.width, image.contents.height
            # One 32-bit ARGB value in each C long.
            pixels = b"".join(image.contents.pixels[i].to_bytes(8, "little")[:4]
                              for i in range(width * height))
            x11.XFree(image)
            return width, height, pixels
        finally:
            x11.XCloseDisplay(display)

    def close(self):
        for process in (self.wm, self.bus, self.server):
            stop(process)


class ExistingDisplay(Display):
    """An X server that a program under test started itself (zuv-robot-remoto's
    Xvnc), reached with its authority file: the same tools as on a private
    one, and nothing to stop at the end."""

    def __init__(self, name, xauthority):
        self.workdir = None
        self.server = self.wm = self.bus = None
        self.bus_address = None
        self.window_manager = None
        self.name = name
        self.xauthority = xauthority

    def env(self, **extra):
        return super().env(XAUTHORITY=self.xauthority, **extra)
