#!/usr/bin/env python3
"""zuv-robot-remoto as shipped, with zuv-robot-sim, all on the loopback: what
it refuses before anything starts, what it exposes (the listening sockets,
the RFB opening behind the door's TLS, the page's files), a real browser
(Debian's chromium on noVNC's page) driving the panel, checked against the
simulator's trace; a browser killed while a key or the mouse button is
held; and the door attacked: by strangers on other loopback addresses and a
second local user (wrong passwords, other sites' pages, floods of half-open
connections, a viewer lost holding a button), and by stops that hang.

Usage: remote_session.py ZUV_ROBOT_REMOTO FINESTRA_UI NODE_MODULES FAKE_PARPORT [CASE ...]"""

import base64
import hashlib
import os
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_robot import (BROWSER_TIMEOUT, PASSWORD, Browser, Failure, Launcher,  # noqa: E402
                          button_point, panel_rect, press_writes, read_layout, wait_for)
from raw_viewer import RawViewer, http_get, still_open, tcp_from  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import case_runner  # noqa: E402
from case_runner import NotReproduced, Skipped  # noqa: E402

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


# --- refusals: a launcher of their own, nothing started or announced -------

# What `printf '\\n' | vncpasswd -f` writes: the empty password under VNC's
# fixed DES key, the file earlier versions took.
VNCPASSWD_EMPTY = bytes.fromhex("5ab2cdc0badcaf13")


def scrypt_record(password):
    """A password file's line as --imposta-password writes it, made here."""
    salt = os.urandom(16)
    key = hashlib.scrypt(password.encode(), salt=salt, n=16384, r=8, p=1, dklen=32)
    return (f"zuv-robot-remoto scrypt 16384 8 1 {base64.b64encode(salt).decode()} "
            f"{base64.b64encode(key).decode()}\n").encode()


def openssl_pair(folder, name):
    """A self-signed certificate and its key made by the openssl command."""
    certificate = os.path.join(folder, name + "-cert.pem")
    key = os.path.join(folder, name + "-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-keyout", key, "-out", certificate], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return certificate, key


def refused_start(session, name, expected, prepare=None, **launcher):
    """A launcher that must refuse to start: exit code 1, a message with
    each of `expected`, and nothing started, listening or announced first.
    `prepare(home)` readies its files and returns more settings, or raises
    Skipped."""
    home = os.path.join(session.workdir, name)
    os.makedirs(home)
    if prepare is not None:
        launcher["settings"] = launcher.get("settings", "") + (prepare(home) or "")
    launcher = Launcher(session.program, home, **launcher)
    code = launcher.wait_exit()
    text = launcher.stderr()
    if code != 1:
        raise Failure(f"exit code {code}, not 1: {text[-600:]}")
    for words in expected:
        if words not in text:
            raise Failure(f"the refusal does not say {words!r}: {text!r}")
    if "Xvnc" in text or "https://" in text or "WebSocket" in text:
        raise Failure(f"something was started or announced before the refusal: {text!r}")
    left = os.listdir(launcher.runtime)
    if left:
        raise Failure(f"the refused start left {left} in the runtime folder")


def port_taken(_home):
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    port_taken.kept.append(taken)  # open until the run ends
    return taken.getsockname()[1]


port_taken.kept = []


def privileged_port(_home):
    with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as start:
        first = int(start.read())
    if os.geteuid() == 0 or first <= 80:
        raise Skipped("port 80 is open to this user here (root, or "
                      f"ip_unprivileged_port_start={first})")
    return 80


def own_pair(name, change):
    """certificato= and chiave= naming a pair made by openssl, `change`d."""
    def prepare(home):
        certificate, key = openssl_pair(home, name)
        certificate, key = change(home, certificate, key)
        return f"certificato={certificate}\nchiave={key}\n"
    return prepare


def key_mode(mode):
    def change(_home, certificate, key):
        os.chmod(key, mode)
        return certificate, key
    return change


def other_key(home, certificate, _key):
    return certificate, openssl_pair(home, "other")[1]


def folder_as_certificate(home, _certificate, key):
    folder = os.path.join(home, "folder.pem")
    os.mkdir(folder)
    return folder, key


def someone_elses_key(_home, certificate, key):
    if os.geteuid() != 0:
        raise Skipped("only root can give a key to another user")
    os.chown(key, 65534, 65534)
    return certificate, key


def sparse_password_file(size):
    def prepare(home):
        folder = os.path.join(home, "config", "zuv-robot")
        os.makedirs(folder)
        path = os.path.join(folder, "remoto.passwd")
        with open(path, "wb") as written:
            written.truncate(size)
        os.chmod(path, 0o600)
    return prepare


def made_certificate_alone(home):
    folder = os.path.join(home, "config", "zuv-robot")
    os.makedirs(folder, exist_ok=True)
    openssl_pair(folder, "remoto")
    os.unlink(os.path.join(folder, "remoto-key.pem"))


def refusal_cases():
    """(name, expected words, prepare, launcher's arguments)."""
    rows = [
        ("no password file", ["non c'è", "--imposta-password", "remoto.passwd"], None,
         {"password": None}),
        ("password file readable by others", ["permessi 0644", "chmod 600"], None,
         {"mode": 0o644}),
        ("empty password file", ["è vuoto", "--imposta-password"], None,
         {"password_file": b""}),
        ("3-byte password file", ["non è un file di password"], None,
         {"password_file": b"abc"}),
        ("plain-text password file", ["non è un file di password"], None,
         {"password_file": b"segreto\n"}),
        ("vncpasswd's file of an empty password", ["vncpasswd", "8 caratteri"], None,
         {"password_file": VNCPASSWD_EMPTY}),
        ("50 MB password file", ["troppo grande"], sparse_password_file(50 << 20),
         {"password": None}),
        ("password file holding the empty password", ["password vuota"], None,
         {"password_file": scrypt_record("")}),
        ("indirizzo= an address this computer does not have",
         ["non ha l'indirizzo 192.0.2.1", "indirizzo="], None,
         {"settings": "indirizzo=192.0.2.1\n"}),
        ("key readable by others", ["chiave TLS", "permessi 0644", "chmod 600"],
         own_pair("key0644", key_mode(0o644)), {}),
        ("key and certificate not a pair", ["non è quella del certificato"],
         own_pair("mismatch", other_key), {}),
        ("a folder as the certificate", ["è una cartella"],
         own_pair("folder", folder_as_certificate), {}),
        ("another user's key", ["chiave TLS", "dell'utente 65534"],
         own_pair("foreign", someone_elses_key), {}),
        ("the made certificate without its key", ["senza la sua chiave", "Togliere"],
         made_certificate_alone, {}),
    ]
    cases = [(f"refused: {name}",
              lambda s, n=name, e=expected, p=prepare, a=arguments:
              refused_start(s, n.replace(" ", "-").replace("'", ""), e, p, **a))
             for name, expected, prepare, arguments in rows]
    # The port: taken by another program, or one only root may open.
    for name, expected, find in (("port already in use", ["già usata", "porta="], port_taken),
                                 ("port only root may open", ["riservata", "1024"],
                                  privileged_port)):
        def case(s, n=name, e=expected, f=find):
            home = os.path.join(s.workdir, n.replace(" ", "-"))
            os.makedirs(home)
            port = f(home)
            refused_start_on(s, home, e, port)
        cases.append((f"refused: {name}", case))
    return cases


def refused_start_on(session, home, expected, port):
    launcher = Launcher(session.program, os.path.join(home, "launcher"), port=port)
    code = launcher.wait_exit()
    text = launcher.stderr()
    if code != 1 or any(words not in text for words in expected):
        raise Failure(f"exit code {code}; expected {expected} in: {text[-800:]}")
    if "Xvnc" in text or "https://" in text:
        raise Failure(f"something was started or announced before the refusal: {text!r}")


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
        raise Failure(f"expected the door alone on 127.0.0.1:{launcher.port}, found {found}")
    # The door speaks TLS only: plain HTTP gets no page.
    with socket.create_connection(("127.0.0.1", launcher.port), timeout=BROWSER_TIMEOUT) as plain:
        plain.sendall(b"GET /vnc.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
        try:
            reply = plain.recv(200)
        except (ConnectionResetError, socket.timeout):
            reply = b""
    if reply.startswith(b"HTTP/"):
        raise Failure(f"plain HTTP was answered: {reply!r}")


def case_opening_asks_the_password_first(session):
    """Behind the door's TLS: the certificate whose fingerprint was printed,
    and RFB's opening offering VeNCrypt's Plain alone (never None, never the
    8-character VNC password); a wrong password is refused with noVNC's
    reason, the right one lets the viewer on to the panel's screen."""
    launcher = session.launcher
    viewer = RawViewer(launcher.port)
    fingerprint = hashlib.sha256(viewer.stream.getpeercert(binary_form=True)).hexdigest()
    if fingerprint not in launcher.stderr().replace(":", "").lower():
        raise Failure(f"the certificate served ({fingerprint}) is not the one whose "
                      "fingerprint the launcher printed")
    version, types = viewer.security_types()
    viewer.close()
    if not version.startswith(b"RFB 003.008"):
        raise Failure(f"not RFB 3.8 behind the door: {version!r}")
    if types != [19]:
        raise Failure(f"security types offered: {types} (19, VeNCrypt, alone expected)")
    wrong = RawViewer(launcher.port)
    accepted, reason = wrong.login("password-sbagliata")
    wrong.close()
    if accepted or "sbagliata" not in reason:
        raise Failure(f"a wrong password: accepted={accepted}, reason {reason!r}")
    right = RawViewer(launcher.port)
    accepted, reason = right.login(PASSWORD)
    if not accepted:
        raise Failure(f"the right password was refused: {reason!r}")
    size = right.initialise()
    right.close()
    if size != (1280, 720):
        raise Failure(f"the panel's screen is {size}")


def case_viewer_socket_asks_the_password(session):
    """The door's Unix socket, for a VNC viewer through ssh: the user's
    alone (0600), and the same password before the panel."""
    text = session.launcher.stderr()
    path = text.split("ssh -L 5901:", 1)[1].split()[0]
    mode = os.stat(path).st_mode & 0o777
    if mode != 0o600:
        raise Failure(f"the viewers' socket {path} has mode {mode:o}")
    wrong = RawViewer(unix=path)
    accepted, reason = wrong.login("password-sbagliata")
    wrong.close()
    if accepted or "sbagliata" not in reason:
        raise Failure(f"a wrong password on the socket: accepted={accepted}, {reason!r}")
    right = RawViewer(unix=path)
    accepted, reason = right.login(PASSWORD)
    if not accepted:
        raise Failure(f"the right password on the socket was refused: {reason!r}")
    size = right.initialise()
    right.close()
    if size != (1280, 720):
        raise Failure(f"the panel's screen through the socket is {size}")


def case_listens_where_remoto_says(session):
    """indirizzo= is where the door listens: another loopback address, so
    that the test opens nothing to the network."""
    launcher = Launcher(session.program, os.path.join(session.workdir, "indirizzo"),
                        settings="indirizzo=127.0.0.2\n")
    try:
        address = launcher.wait_ready()
        if f"https://127.0.0.2:{launcher.port}/" not in address:
            raise Failure(f"the printed address is {address}")
        found = listening_sockets(launcher.descendants())
        if found != [("127.0.0.2", launcher.port)]:
            raise Failure(f"expected the door alone on 127.0.0.2:{launcher.port}, found {found}")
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
    if "Password sbagliata" not in outcome["status"]:
        raise Failure(f"noVNC's status does not show the door's reason: {outcome}")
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
    # docs/remote.md's picture of the panel in a browser (scripts/screenshots).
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


# --- the door attacked ---------------------------------------------------------

def writes_after(session, before, what):
    time.sleep(SETTLE)
    written = session.new_writes(before)
    if written:
        raise Failure(f"{what}: writes {written}\nzuv-robot-remoto said:\n"
                      f"{session.launcher.stderr()[-2000:]}")


def logged_in(port, source="127.0.0.1"):
    viewer = RawViewer(port, source=source)
    accepted, reason = viewer.login(PASSWORD)
    if not accepted:
        raise Failure(f"the operator's password was refused from {source}: {reason!r}")
    viewer.initialise()
    return viewer


def strangers_at_the_door(port, wrong_from, idle_from, idle=5):
    """Wrong passwords from one address until it must wait, and connections
    from another that never try one: what locked everybody out before."""
    reasons = []
    for _ in range(4):
        viewer = RawViewer(port, source=wrong_from)
        reasons.append(viewer.login("non-è-questa-la-password")[1])
        viewer.close()
    idle_viewers = [RawViewer(port, source=idle_from) for _ in range(idle)]
    for viewer in idle_viewers:
        viewer.security_types()
    return reasons, idle_viewers


def case_lost_hold_never_becomes_a_click(session):
    """A viewer holding the mouse on Avanti is lost (a reset, no goodbye)
    while strangers besiege the door; the next viewer's first move lands on
    Avanti without a button: nothing plays. Its own click then plays one
    Avanti."""
    launcher, port = session.launcher, session.launcher.port
    avanti = button_point(launcher, session.layout, "ButtonAvanti")
    _, idle = strangers_at_the_door(port, "127.0.0.21", "127.0.0.22")
    holder = logged_in(port)
    before = launcher.count()
    holder.pointer(0, *avanti)
    holder.pointer(1, *avanti)
    time.sleep(SETTLE)
    holder.drop()
    writes_after(session, before, "after a viewer holding Avanti was lost")
    following = logged_in(port)
    following.pointer(0, *avanti)
    writes_after(session, before, "after the next viewer's first move onto Avanti")
    following.pointer(1, *avanti)
    following.pointer(0, *avanti)
    launcher.wait_for_writes(before + 12, "the next viewer's own click on Avanti")
    written = session.new_writes(before)
    following.close()
    for viewer in idle:
        viewer.close()
    if written != press_writes("ButtonAvanti"):
        raise Failure(f"the next viewer's click played\n{written}")
    if "lasciato fuori dai pulsanti" not in launcher.stderr():
        raise Failure("the launcher did not say it let go of the lost viewer's button")


def case_strangers_wait_alone(session):
    """Wrong passwords make their own address wait, longer each time, and
    nobody else; connections that never try a password lock nobody out."""
    port = session.launcher.port
    reasons, idle = strangers_at_the_door(port, "127.0.0.31", "127.0.0.32")
    if not all("sbagliata" in r for r in reasons[:3]) or "riprovare fra" not in reasons[3]:
        raise Failure(f"the stranger's refusals: {reasons}")
    # Even the right password waits its turn there.
    viewer = RawViewer(port, source="127.0.0.31")
    accepted, reason = viewer.login(PASSWORD)
    viewer.close()
    if accepted or "riprovare fra" not in reason:
        raise Failure(f"the waiting address got: accepted={accepted}, {reason!r}")
    for source in ("127.0.0.1", "127.0.0.32"):
        logged_in(port, source).close()
    for viewer in idle:
        viewer.close()


def case_second_local_user_waits_alone(session):
    """Another user of this computer guessing on the loopback waits alone:
    the operator, on the same address (an ssh tunnel comes from there
    too), gets in at once."""
    if os.geteuid() != 0:
        raise Skipped("only root can act as a second local user (nobody)")
    here = os.path.dirname(os.path.abspath(__file__))
    script = (f"import sys; sys.path[:0] = [{here!r}, {os.path.dirname(here)!r}]\n"
              "from raw_viewer import RawViewer\n"
              "for _ in range(4):\n"
              f"    viewer = RawViewer({session.launcher.port})\n"
              "    print(viewer.login('indovino-la-password')[1])\n")
    guesses = subprocess.run(["/usr/bin/python3", "-c", script], user=65534, group=65534,
                             capture_output=True, text=True, timeout=120,
                             env={"PATH": os.environ["PATH"], "PYTHONDONTWRITEBYTECODE": "1"})
    if "riprovare fra" not in guesses.stdout:
        raise Failure(f"the second user's guesses were not made to wait: {guesses.stdout!r} "
                      f"{guesses.stderr[-800:]!r}")
    logged_in(session.launcher.port).close()


def case_other_sites_pages_refused(session):
    """A page of another site open in the operator's browser cannot open
    the panel's WebSocket: the Origin must be the door's own page."""
    port = session.launcher.port
    for origin in ("https://sito-ostile.example", f"http://localhost:{port}", "null", ""):
        viewer = RawViewer(port, origin=origin)
        viewer.close()
        if viewer.status() != 403:
            raise Failure(f"Origin {origin!r}: answered {viewer.upgrade_reply!r}")
    if "pagina di un altro sito" not in session.launcher.stderr():
        raise Failure("the launcher did not say it refused another site's page")


def case_no_login_storm(session):
    """While one viewer holds the mouse down, others come and go (wrong
    passwords, a right one, one that never tries): no let-go, nothing said
    about one, each wrong password counted; the holder's own release on
    Avanti then plays one Avanti."""
    launcher, port = session.launcher, session.launcher.port
    avanti = button_point(launcher, session.layout, "ButtonAvanti")
    holder = logged_in(port)
    holder.pointer(0, *avanti)
    holder.pointer(1, *avanti)
    before, said = launcher.count(), len(launcher.stderr())
    for _ in range(2):
        wrong = RawViewer(port, source="127.0.0.41")
        wrong.login("sbagliata-anche-questa")
        wrong.close()
    logged_in(port, "127.0.0.42").close()
    silent = RawViewer(port, source="127.0.0.43")
    silent.security_types()
    silent.drop()
    writes_after(session, before, "while others came and went")
    text = launcher.stderr()[said:]
    if "lasciato" in text or text.count("password sbagliata da 127.0.0.41") != 2:
        raise Failure(f"the launcher said meanwhile:\n{text}")
    holder.pointer(0, *avanti)
    launcher.wait_for_writes(before + 12, "the holder letting go on Avanti")
    written = session.new_writes(before)
    holder.close()
    if written != press_writes("ButtonAvanti"):
        raise Failure(f"the holder's release played\n{written}")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def case_half_open_connections_bounded(session):
    """Connections that never finish TLS, 40 from one address and 120 from
    20 others: the door keeps at most 32 of one address and 128 in all, some
    100 KiB each at most, and drops them all once the 10 s for a handshake
    are over; the operator gets in meanwhile. Eight viewers at once, not
    nine."""
    launcher = Launcher(session.program, os.path.join(session.workdir, "flood"))
    try:
        launcher.wait_ready()
        port, pid = launcher.port, launcher.process.pid
        before = resident_kib(pid)
        one = [tcp_from("127.0.0.99", port) for _ in range(40)]
        many = []
        for i in range(120):
            sock = tcp_from(f"127.0.0.{100 + i % 20}", port)
            if i % 2:
                sock.sendall(bytes([0x16, 0x03, 0x01, 0x02, 0x00]))  # a ClientHello's start
            many.append(sock)
        time.sleep(2)
        grown = resident_kib(pid) - before
        kept_one = sum(still_open(sock) for sock in one)
        kept = kept_one + sum(still_open(sock) for sock in many)
        if kept_one > 32 or kept > 128:
            raise Failure(f"the door keeps {kept_one} half-open connections of one address, "
                          f"{kept} in all")
        if grown > kept * 100:
            raise Failure(f"{kept} half-open connections took {grown} KiB")
        viewers = [logged_in(port)]
        wait_for("the door to drop the half-open connections",
                 lambda: not any(still_open(sock) for sock in one + many), timeout=20)
        for _ in range(7):
            viewers.append(logged_in(port))
        ninth = RawViewer(port)
        accepted, reason = ninth.login(PASSWORD)
        if accepted or "Troppi visori" not in reason:
            raise Failure(f"a ninth viewer: accepted={accepted}, {reason!r}")
        for viewer in viewers:
            viewer.close()
    finally:
        launcher.stop()


def panel_and_xvnc(launcher):
    found = {}
    for pid in launcher.descendants():
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        if name in ("zuv-robot-sim", "Xvnc"):
            found[name] = pid
    return found


def case_stop_bounded_door_closed_first(session):
    """The panel and Xvnc stuck (SIGSTOP): SIGTERM closes the door at once,
    gives the panel its 5 s, then kills; a second signal cuts the waits
    short."""
    for name, hurry in (("stop-stuck", False), ("stop-hurried", True)):
        launcher = Launcher(session.program, os.path.join(session.workdir, name))
        try:
            launcher.wait_ready()
            # Its window up: it handles SIGTERM by now, as a stuck panel would.
            panel_rect(launcher.display())
            children = panel_and_xvnc(launcher)
            for pid in children.values():
                os.kill(pid, signal.SIGSTOP)
            began = time.monotonic()
            launcher.process.send_signal(signal.SIGTERM)
            wait_for("the door to be closed", lambda: refused(launcher.port), timeout=3)
            if hurry:
                time.sleep(0.5)
                launcher.process.send_signal(signal.SIGINT)
            code = launcher.wait_exit(timeout=30)
            took = time.monotonic() - began
            text = launcher.stderr()
            if "fermato con SIGKILL" not in text:
                raise Failure(f"{name}: nothing said of the stuck panel: {text[-800:]}")
            if not hurry and took < 5:
                raise Failure(f"{name}: the panel was killed after {took:.1f} s, before its 5 s")
            if hurry and took >= 5:
                raise Failure(f"{name}: the second signal did not cut the wait ({took:.1f} s)")
            alive = [pid for pid in children.values() if os.path.exists(f"/proc/{pid}")]
            if alive:
                raise Failure(f"{name}: left running: {alive} (exit code {code})")
        finally:
            for pid in panel_and_xvnc(launcher).values():
                os.kill(pid, signal.SIGCONT)
            launcher.stop()


def refused(port):
    """Whether the door turns a connection away (refused, or reset as its
    listening socket closes under it)."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except (ConnectionRefusedError, ConnectionResetError):
        return True


def case_ctrl_c_during_start(session):
    """Ctrl-C while the launcher waits for Xvnc (held still with SIGSTOP as
    soon as it appears): it ends at once with 1, and no panel starts."""
    for attempt in range(3):
        launcher = Launcher(session.program,
                            os.path.join(session.workdir, f"interrupted-{attempt}"))
        try:
            xvnc = wait_for("Xvnc to appear", lambda: panel_and_xvnc(launcher).get("Xvnc")
                            or launcher.process.poll() is not None, interval=0.002)
            if xvnc is True:
                raise Failure(f"the launcher ended: {launcher.stderr()[-600:]}")
            os.kill(xvnc, signal.SIGSTOP)
            launcher.process.send_signal(signal.SIGINT)
            panels = set()
            while launcher.process.poll() is None:
                panel = panel_and_xvnc(launcher).get("zuv-robot-sim")
                if panel:
                    panels.add(panel)
                time.sleep(0.005)
            text = launcher.stderr()
            if "https://" in text:
                continue  # Xvnc was ready before it was stopped
            if launcher.process.returncode != 1 or "avvio interrotto da SIGINT" not in text:
                raise Failure(f"exit code {launcher.process.returncode}: {text[-800:]}")
            if panels:
                raise Failure(f"the panel was started after the Ctrl-C: {panels}")
            return
        finally:
            for pid in panel_and_xvnc(launcher).values():
                os.kill(pid, signal.SIGCONT)
            launcher.stop()
    raise NotReproduced("Xvnc was ready each time before it could be held")


def case_killed_panel_said(session):
    """The panel killed: the launcher says so and ends with 128+9."""
    launcher = Launcher(session.program, os.path.join(session.workdir, "killed-panel"))
    try:
        launcher.wait_ready()
        os.kill(panel_and_xvnc(launcher)["zuv-robot-sim"], signal.SIGKILL)
        code = launcher.wait_exit()
        if code != 137 or "il pannello è stato fermato dal segnale SIGKILL" not in \
                launcher.stderr():
            raise Failure(f"exit code {code}: {launcher.stderr()[-600:]}")
    finally:
        launcher.stop()


def case_stale_runtime_folder_cleared(session):
    """The launcher killed outright (kill -9): its children follow it, and
    the runtime folder it leaves is cleared by the next start."""
    home = os.path.join(session.workdir, "killed")
    first = Launcher(session.program, home)
    first.wait_ready()
    children = panel_and_xvnc(first)
    first.process.kill()
    first.process.wait()
    wait_for("the children to follow the launcher",
             lambda: not any(os.path.exists(f"/proc/{pid}") for pid in children.values()))
    left = os.listdir(first.runtime)
    if not left:
        raise Failure("nothing was left to clear: the case shows nothing")
    second = Launcher(session.program, home)
    try:
        second.wait_ready()
        now = os.listdir(second.runtime)
        if any(folder in now for folder in left) or len(now) != 1:
            raise Failure(f"left by the killed launcher {left}; now {now}")
    finally:
        second.stop()


def case_page_files_only(session):
    """noVNC's files, and nothing else: no folder listings, no way out of
    noVNC's folder, GET and HEAD only, and the anti-framing fields on every
    answer."""
    port = session.launcher.port
    status, fields, body = http_get(port, "/vnc.html")
    if status != 200 or b"noVNC" not in body or not fields.get("content-type", "").startswith(
            "text/html"):
        raise Failure(f"vnc.html: {status} {fields}")
    for name, value in (("x-frame-options", "DENY"),
                        ("content-security-policy", "frame-ancestors 'none'"),
                        ("x-content-type-options", "nosniff")):
        if fields.get(name) != value:
            raise Failure(f"vnc.html's {name}: {fields.get(name)!r}")
    for path in ("/core/", "/core", "/app/", "/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                 "/core/../../../../etc/passwd", "/.hidden", "/vnc.html%00.js"):
        status, fields, body = http_get(port, path)
        if status != 404 or fields.get("x-frame-options") != "DENY":
            raise Failure(f"{path}: {status} {body[:200]!r}")
    status, _, _ = http_get(port, "/vnc.html", method="POST", extra="Content-Length: 0\r\n")
    if status != 405:
        raise Failure(f"POST answered {status}")


def case_remote_esci_ends_it(session):
    """\"esci!\" clicked from afar ends the panel and the launcher, with 0 and
    nothing left behind (the shipped unit starts it again: Restart=always)."""
    launcher = Launcher(session.program, os.path.join(session.workdir, "esci"))
    try:
        launcher.wait_ready()
        esci = button_point(launcher, session.layout, "Exit")
        viewer = logged_in(launcher.port)
        viewer.pointer(0, *esci)
        viewer.pointer(1, *esci)
        viewer.pointer(0, *esci)
        code = launcher.wait_exit()
        if code != 0 or os.listdir(launcher.runtime):
            raise Failure(f"exit code {code}, left {os.listdir(launcher.runtime)}: "
                          f"{launcher.stderr()[-600:]}")
    finally:
        launcher.stop()


def main(argv):
    case_runner.require_tools(("Xvnc", "openssl", "node", "chromium", "xdotool", "xwininfo"),
                              "di zuv-robot-remoto")
    program, ui_file, node_modules, fake_parport = argv[1:5]
    if not os.path.isdir(os.path.join(node_modules, "playwright-core")):
        sys.exit(f"Manca playwright-core in {node_modules}: la prova di zuv-robot-remoto non "
                 "può partire. Installarlo con scripts/install-deps (npm ci).")
    layout = read_layout(ui_file)
    cases = refusal_cases()
    cases += [
        ("listens on the loopback only, TLS only", case_listens_on_loopback_only),
        ("RFB opening behind TLS asks the password first", case_opening_asks_the_password_first),
        ("the VNC viewers' socket asks the same password", case_viewer_socket_asks_the_password),
        ("[remoto] indirizzo= is where it listens", case_listens_where_remoto_says),
        ("zuv-robot's panel whole on Xvnc's screen", case_robot_panel_whole_on_screen),
        ("the page's files only, not to be framed", case_page_files_only),
        ("wrong password refused, nothing written", case_wrong_password_writes_nothing),
        ("browser clicks Avanti then presses Alt+I", case_click_avanti_then_alt_i),
        ("two viewers share the panel, presses queue", case_two_viewers_share_the_panel),
        ("noVNC's extra-keys Esc stops a queued series",
         case_extra_keys_esc_stops_a_queued_series),
        ("browser killed while Alt+A is held",
         lambda s: lost_while_held(s, hold_keys, press_writes("ButtonAvanti"))),
        # The door lets go of the button off the panel's buttons, on the
        # lost viewer's own connection, before Xvnc sees it go.
        ("browser killed while the mouse holds Avanti down",
         lambda s: lost_while_held(s, hold_mouse, [])),
        ("a lost hold never becomes a click, strangers at the door",
         case_lost_hold_never_becomes_a_click),
        ("wrong passwords make their own address wait", case_strangers_wait_alone),
        ("a second local user's guesses make him wait alone", case_second_local_user_waits_alone),
        ("other sites' pages cannot open the WebSocket", case_other_sites_pages_refused),
        ("no let-go storm while a viewer holds the mouse", case_no_login_storm),
        ("half-open connections and viewers bounded", case_half_open_connections_bounded),
        ("a stuck panel: bounded stop, door closed first", case_stop_bounded_door_closed_first),
        ("Ctrl-C during the start starts nothing more", case_ctrl_c_during_start),
        ("a killed panel is said", case_killed_panel_said),
        ("kill -9: the next start clears what was left", case_stale_runtime_folder_cleared),
        ("esci! from afar ends it, nothing left", case_remote_esci_ends_it),
    ]
    return case_runner.run_cases(
        cases, wanted=argv[5:], run_timeout=900, prefix="zuv-remote-",
        environment=lambda workdir: Session(workdir, program, layout, node_modules,
                                            fake_parport))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
