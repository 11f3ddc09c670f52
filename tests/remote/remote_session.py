#!/usr/bin/env python3
"""zuv-robot-remoto as shipped, with zuv-robot-sim, all on the loopback: what
it refuses, what it exposes (the listening sockets, the RFB handshake behind
websockify's TLS), and a real browser (Debian's chromium on noVNC's page)
driving the panel, checked against the simulator's trace; a browser killed
while a key or the mouse button is held.

Usage: remote_session.py ZUV_ROBOT_REMOTO FINESTRA_UI NODE_MODULES FAKE_PARPORT [CASE ...]"""

import base64
import hashlib
import os
import socket
import ssl
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_robot import (BROWSER_TIMEOUT, PASSWORD, Browser, Failure, Launcher,  # noqa: E402
                          button_point, panel_rect, press_writes, read_layout, wait_for)

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import case_runner  # noqa: E402

# A motion command lasts 80 ms; this is several of them.
SETTLE = 1.0


class Session:
    """One launcher with a password, shared by the cases that need it running."""

    def __init__(self, workdir, program, layout, node_modules, fake_parport):
        self.workdir, self.program, self.fake_parport = workdir, program, fake_parport
        self.layout, self.node_modules = layout, node_modules
        self.launcher = Launcher(program, os.path.join(workdir, "shared"))
        self.address = self.launcher.wait_ready()
        self.browsers = []

    def browser(self):
        browser = Browser(self.workdir, self.node_modules)
        self.browsers.append(browser)
        return browser

    def new_writes(self, before):
        return self.launcher.quiet()[before:]

    def close(self):
        for browser in self.browsers:
            browser.close()
        self.launcher.stop()


# --- refusals: a launcher of their own -------------------------------------

def refused_start(session, name, password, mode, expected):
    launcher = Launcher(session.program, os.path.join(session.workdir, name),
                        password=password, mode=mode)
    code = launcher.wait_exit()
    text = launcher.stderr()
    if code != 1:
        raise Failure(f"exit code {code}, not 1: {text[-600:]}")
    for words in expected:
        if words not in text:
            raise Failure(f"the refusal does not say {words!r}: {text!r}")
    if "Xvnc" in text or "WebSocket" in text:
        raise Failure(f"something was started before the refusal: {text!r}")


REFUSALS = [
    ("no password file", None, 0o600, ["nessuna password", "vncpasswd", "remoto.passwd"]),
    ("password file readable by others", PASSWORD, 0o644, ["permessi 0644", "chmod 600"]),
]


# --- what the network sees --------------------------------------------------

def listening_sockets(pids):
    """(address, port) of every TCP socket in LISTEN that one of `pids` holds."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            pass
    found = []
    for table, size in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 16)):
        with open(table) as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if fields[3] != "0A" or fields[9] not in inodes:
                    continue
                address, port = fields[1].split(":")
                raw = bytes.fromhex(address)
                # The kernel prints each 32-bit word in host (little-endian) order.
                raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                family = socket.AF_INET if size == 4 else socket.AF_INET6
                found.append((socket.inet_ntop(family, raw), int(port, 16)))
    return found


def case_listens_on_loopback_only(session):
    launcher = session.launcher
    found = listening_sockets(launcher.descendants())
    if not found:
        raise Failure("no listening socket found for the launcher's processes")
    outside = [s for s in found if not (s[0].startswith("127.") or s[0] == "::1")]
    if outside:
        raise Failure(f"listening beyond the loopback: {outside} (all: {found})")
    if found != [("127.0.0.1", launcher.port)]:
        raise Failure(f"expected websockify alone on 127.0.0.1:{launcher.port}, found {found}")
    # The door speaks TLS only: plain HTTP gets no page.
    with socket.create_connection(("127.0.0.1", launcher.port), timeout=BROWSER_TIMEOUT) as plain:
        plain.sendall(b"GET /vnc.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
        try:
            reply = plain.recv(200)
        except (ConnectionResetError, socket.timeout):
            reply = b""
    if reply.startswith(b"HTTP/"):
        raise Failure(f"plain HTTP was answered: {reply!r}")


def websocket_rfb_greeting(port):
    """Over TLS and a WebSocket, as noVNC does: the certificate's SHA-256 and
    the RFB version and security types the server offers."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=BROWSER_TIMEOUT)
    with context.wrap_socket(raw, server_hostname="localhost") as tls:
        fingerprint = hashlib.sha256(tls.getpeercert(binary_form=True)).hexdigest()
        key = base64.b64encode(os.urandom(16)).decode()
        tls.sendall((f"GET /websockify HTTP/1.1\r\nHost: localhost:{port}\r\n"
                     "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                     f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                     "Sec-WebSocket-Protocol: binary\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = tls.recv(1)
            if not chunk:
                raise Failure(f"websockify closed during the WebSocket handshake: {reply!r}")
            reply += chunk
        if not reply.startswith(b"HTTP/1.1 101"):
            raise Failure(f"no WebSocket upgrade: {reply!r}")
        pending = b""

        def receive(size):
            nonlocal pending
            while len(pending) < size:
                head = tls.recv(2)
                length = head[1] & 0x7F
                if length == 126:
                    length = struct.unpack(">H", tls.recv(2))[0]
                payload = b""
                while len(payload) < length:
                    payload += tls.recv(length - len(payload))
                pending += payload
            data, pending = pending[:size], pending[size:]
            return data

        def send(data):
            mask = os.urandom(4)
            tls.sendall(bytes([0x82, 0x80 | len(data)]) + mask +
                        bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

        version = receive(12)
        send(version)
        count = receive(1)[0]
        return fingerprint, version, list(receive(count)) if count else []


def case_handshake_offers_no_none(session):
    launcher = session.launcher
    fingerprint, version, types = websocket_rfb_greeting(launcher.port)
    if not version.startswith(b"RFB 003."):
        raise Failure(f"not an RFB server behind websockify: {version!r}")
    if not types or 1 in types:
        raise Failure(f"security types offered: {types} (1 is None: no authentication)")
    if types != [2]:
        raise Failure(f"expected VNC password authentication (2) alone, offered {types}")
    printed = launcher.stderr().replace(":", "").lower()
    if fingerprint not in printed:
        raise Failure(f"the certificate served ({fingerprint}) is not the one whose "
                      "fingerprint the launcher printed")


def case_listens_where_remoto_says(session):
    """indirizzo= reaches websockify: another loopback address, so that the
    test opens nothing to the network."""
    launcher = Launcher(session.program, os.path.join(session.workdir, "indirizzo"),
                        settings="indirizzo=127.0.0.2\n")
    try:
        address = launcher.wait_ready()
        if f"https://127.0.0.2:{launcher.port}/" not in address:
            raise Failure(f"the printed address is {address}")
        found = listening_sockets(launcher.descendants())
        if found != [("127.0.0.2", launcher.port)]:
            raise Failure(f"expected websockify alone on 127.0.0.2:{launcher.port}, found {found}")
    finally:
        launcher.stop()


def case_robot_panel_whole_on_screen(session):
    """zuv-robot itself (on the fake ppdev device): its panel opens where it
    was designed, and Xvnc's screen shows all of it."""
    launcher = Launcher(session.program, os.path.join(session.workdir, "robot"), arguments=(),
                        settings="[porta]\ntipo=parallela\n",
                        env_extra={"LD_PRELOAD": session.fake_parport})
    try:
        launcher.wait_ready()
        display = launcher.display("zuv-robot")
        x, y, width, height = panel_rect(display)
        screen = display.run("xwininfo", "-root")
        screen_width = int(screen.split("Width: ")[1].split()[0])
        screen_height = int(screen.split("Height: ")[1].split()[0])
        if (width, height) != (610, 516) or x < 0 or y < 0 or x + width > screen_width \
                or y + height > screen_height:
            raise Failure(f"the panel is at {x},{y} {width}x{height} on a "
                          f"{screen_width}x{screen_height} screen")
    finally:
        launcher.stop()


# --- the browser -------------------------------------------------------------

def case_wrong_password_writes_nothing(session):
    before = session.launcher.count()
    browser = session.browser()
    outcome = browser.open(session.address, password="sbagliat")
    if outcome["ok"]:
        raise Failure("noVNC connected with a wrong password")
    if "auth" not in outcome["status"].lower():
        raise Failure(f"noVNC's status does not tell an authentication failure: {outcome}")
    # What the operator would try next on the page goes nowhere.
    browser.ask(press="Alt+a")
    time.sleep(SETTLE)
    written = session.new_writes(before)
    if written:
        raise Failure(f"writes after a refused password: {written}")
    browser.close()


def case_click_avanti_then_alt_i(session):
    before = session.launcher.count()
    browser = session.browser()
    outcome = browser.open(session.address)
    if not outcome["ok"]:
        raise Failure(f"noVNC did not connect with the password: {outcome}")
    browser.ask(click=button_point(session.launcher, session.layout, "ButtonAvanti"))
    session.launcher.wait_for_writes(before + 12, "Avanti clicked in the browser")
    browser.ask(press="Alt+i")
    expected = press_writes("ButtonAvanti") + press_writes("Button4")
    session.launcher.wait_for_writes(before + len(expected), "Alt+I pressed in the browser")
    written = session.new_writes(before)
    if written != expected:
        raise Failure(f"the trace is not one Avanti then one Indietro:\n{written}\n"
                      f"expected:\n{expected}")
    # The README's picture of the panel in a browser (scripts/screenshots).
    screenshot = os.environ.get("ZUV_REMOTE_SCREENSHOT")
    if screenshot:
        browser.ask(screenshot=screenshot)
    browser.close()


def case_two_viewers_share_the_panel(session):
    """Two browsers at once: both stay connected, and their presses queue
    like any other, in the order they were made."""
    first, second = session.browser(), session.browser()
    for browser in (first, second):
        if not browser.open(session.address)["ok"]:
            raise Failure("a second viewer could not connect beside the first")
    before = session.launcher.count()
    first.ask(click=button_point(session.launcher, session.layout, "ButtonAvanti"))
    second.ask(click=button_point(session.launcher, session.layout, "Button4"))
    first.ask(click=button_point(session.launcher, session.layout, "Button1"))
    expected = press_writes("ButtonAvanti") + press_writes("Button4") + press_writes("Button1")
    session.launcher.wait_for_writes(before + len(expected), "three presses from two viewers")
    written = session.new_writes(before)
    if written != expected:
        raise Failure(f"two viewers' presses played\n{written}\nexpected:\n{expected}")
    first.close()
    second.close()


def case_extra_keys_esc_stops_a_queued_series(session):
    """noVNC's extra-keys Esc, pressed while clicks wait behind a command:
    the series stops at a step boundary, the clicks made before it do not
    play, the click made after it does."""
    browser = session.browser()
    if not browser.open(session.address)["ok"]:
        raise Failure("noVNC did not connect with the password")
    browser.ask(extra_keys=True)
    before = session.launcher.count()
    queued = 30  # 2.4 s of motion: time for a slow browser to queue them all
    browser.ask(click=button_point(session.launcher, session.layout, "ButtonAvanti"))
    browser.ask(clicks=button_point(session.launcher, session.layout, "Button1"), times=queued)
    at_esc = session.launcher.count() - before
    browser.ask(extra_key="esc")
    browser.ask(click=button_point(session.launcher, session.layout, "Button4"))
    after = press_writes("Button4")
    wait_for("Indietro, clicked after the Esc, to play", lambda: [
        (register, value) for _, register, value in session.launcher.writes[-len(after):]]
        == after, timeout=BROWSER_TIMEOUT)
    written = session.new_writes(before)
    series = press_writes("ButtonAvanti") + press_writes("Button1") * queued
    if at_esc > len(series) // 2:
        raise Failure(f"{at_esc} writes before the Esc: the browser was too slow to queue "
                      "the clicks behind the first command")
    cut = len(written) - len(after)
    if written[cut:] != after or written[:cut] != series[:cut] or cut % 3 or \
            cut > len(series) - 24:
        raise Failure(f"after Esc from noVNC's extra keys the writes are\n{written}\nnot a "
                      f"prefix of the {queued + 1} commands cut at a step, then Indietro")
    browser.close()


def lost_while_held(session, hold, *expected):
    """The browser killed while `hold` keeps a key or the mouse button down:
    the writes are one of `expected` (one command at most), and the next
    operator's click plays one command, no more."""
    browser = session.browser()
    if not browser.open(session.address)["ok"]:
        raise Failure("noVNC did not connect with the password")
    before = session.launcher.count()
    hold(browser, session, before)
    browser.kill()
    time.sleep(SETTLE)
    written = session.new_writes(before)
    if written not in expected:
        raise Failure(f"after the browser was killed, the writes are\n{written}\n"
                      f"expected one of:\n{expected}\nzuv-robot-remoto said:\n"
                      f"{session.launcher.stderr()[-2000:]}")
    if session.launcher.process.poll() is not None:
        raise Failure("zuv-robot-remoto ended when the browser went away")
    before = session.launcher.count()
    other = session.browser()
    if not other.open(session.address)["ok"]:
        raise Failure("noVNC could not connect again after a lost connection")
    other.ask(click=button_point(session.launcher, session.layout, "ButtonAvanti"))
    session.launcher.wait_for_writes(before + 12, "Avanti clicked by the next operator")
    written = session.new_writes(before)
    if written != press_writes("ButtonAvanti"):
        raise Failure(f"the next operator's click played\n{written}")
    other.close()


def hold_keys(browser, session, before):
    # The keyboard reaches the panel once it has been clicked, as with any
    # window: on its photograph, which does nothing.
    browser.ask(click=button_point(session.launcher, session.layout, "FotoSfondo"))
    browser.ask(down="Alt")
    browser.ask(down="a")
    session.launcher.wait_for_writes(before + 1, "the held Alt+A to start its command")


def hold_mouse(browser, session, _before):
    # A button plays when it is let go, on the button: held, nothing yet.
    browser.ask(mousedown=button_point(session.launcher, session.layout, "ButtonAvanti"))
    time.sleep(SETTLE)


def main(argv):
    case_runner.require_tools(("Xvnc", "websockify", "vncpasswd", "node", "chromium", "xdotool",
                               "xwininfo"), "di zuv-robot-remoto")
    program, ui_file, node_modules, fake_parport = argv[1:5]
    if not os.path.isdir(os.path.join(node_modules, "playwright-core")):
        sys.exit(f"Manca playwright-core in {node_modules}: la prova di zuv-robot-remoto non "
                 "può partire. Installarlo con scripts/install-deps (npm ci).")
    layout = read_layout(ui_file)
    cases = [(f"refused: {name}", lambda s, n=name, p=password, m=mode, e=expected:
              refused_start(s, n.replace(" ", "-"), p, m, e))
             for name, password, mode, expected in REFUSALS]
    cases += [
        ("listens on the loopback only, TLS only", case_listens_on_loopback_only),
        ("RFB handshake behind TLS offers no None", case_handshake_offers_no_none),
        ("[remoto] indirizzo= is where it listens", case_listens_where_remoto_says),
        ("zuv-robot's panel whole on Xvnc's screen", case_robot_panel_whole_on_screen),
        ("wrong password refused, nothing written", case_wrong_password_writes_nothing),
        ("browser clicks Avanti then presses Alt+I", case_click_avanti_then_alt_i),
        ("two viewers share the panel, presses queue", case_two_viewers_share_the_panel),
        ("noVNC's extra-keys Esc stops a queued series",
         case_extra_keys_esc_stops_a_queued_series),
        ("browser killed while Alt+A is held",
         lambda s: lost_while_held(s, hold_keys, press_writes("ButtonAvanti"))),
        # Nothing (TigerVNC 1.12: the launcher lets go off the buttons), or
        # the held button's one command (1.15: the same let-go ends as its
        # click), never a second one.
        ("browser killed while the mouse holds Avanti down",
         lambda s: lost_while_held(s, hold_mouse, [], press_writes("ButtonAvanti"))),
    ]
    return case_runner.run_cases(
        cases, wanted=argv[5:], run_timeout=420, prefix="zuv-remote-",
        environment=lambda workdir: Session(workdir, program, layout, node_modules,
                                            fake_parport))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
