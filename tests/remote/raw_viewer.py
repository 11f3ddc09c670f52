"""A VNC viewer written out by hand, for what a browser would not do: it
comes through zuv-robot-remoto's door as noVNC does (TLS, then a WebSocket
from the door's own page) or through the door's Unix socket, from any
loopback address, with any Origin, and it can stop anywhere: before TLS,
before the password, holding a button, or vanish without a goodbye."""

import base64
import os
import socket
import ssl
import struct

from case_runner import Failure

TIMEOUT = 30


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def tcp_from(source, port, address="127.0.0.1"):
    """A TCP connection to the door from the loopback address `source`."""
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.settimeout(TIMEOUT)
    raw.bind((source, 0))
    raw.connect((address, port))
    return raw


def still_open(sock):
    """Whether the other end has not closed `sock` (nothing is read off it)."""
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def read_head(stream):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = stream.recv(1)
        if not chunk:
            break
        head += chunk
    return head


def http_get(port, path, source="127.0.0.1", method="GET", extra=""):
    """Status, header fields (lower-case names) and body of one request."""
    with tls_context().wrap_socket(tcp_from(source, port), server_hostname="localhost") as tls:
        tls.sendall(f"{method} {path} HTTP/1.1\r\nHost: localhost:{port}\r\n{extra}"
                    "Connection: close\r\n\r\n".encode())
        reply = b""
        while True:
            chunk = tls.recv(65536)
            if not chunk:
                break
            reply += chunk
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), fields, body


class RawViewer:
    def __init__(self, port=None, source="127.0.0.1", origin=None, unix=None):
        """Through the web door on `port` (Origin `origin`, by default the
        door's own page), or through the Unix socket `unix`."""
        self.pending = b""
        self.websocket = unix is None
        if unix is not None:
            self.stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.stream.settimeout(TIMEOUT)
            self.stream.connect(unix)
            self.upgrade_reply = None
            return
        self.stream = tls_context().wrap_socket(tcp_from(source, port),
                                                server_hostname="localhost")
        key = base64.b64encode(os.urandom(16)).decode()
        origin_field = "" if origin == "" else \
            f"Origin: {origin or f'https://localhost:{port}'}\r\n"
        self.stream.sendall((f"GET /websockify HTTP/1.1\r\nHost: localhost:{port}\r\n"
                             f"{origin_field}Upgrade: websocket\r\nConnection: Upgrade\r\n"
                             f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Protocol: binary\r\n\r\n").encode())
        self.upgrade_reply = read_head(self.stream)

    def upgraded(self):
        return self.upgrade_reply is None or self.upgrade_reply.startswith(b"HTTP/1.1 101")

    def status(self):
        return int(self.upgrade_reply.split()[1]) if self.upgrade_reply else 0

    def receive(self, size):
        while len(self.pending) < size:
            if not self.websocket:
                chunk = self.stream.recv(65536)
                if not chunk:
                    raise Failure(f"the door closed the connection ({len(self.pending)} of "
                                  f"{size} bytes)")
                self.pending += chunk
                continue
            head = self._exactly(2)
            length = head[1] & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exactly(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exactly(8))[0]
            payload = self._exactly(length)
            if head[0] & 0x0F == 8:
                raise Failure(f"the door closed the WebSocket: {payload!r}")
            self.pending += payload
        data, self.pending = self.pending[:size], self.pending[size:]
        return data

    def _exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.stream.recv(size - len(data))
            if not chunk:
                raise Failure("the door closed the connection")
            data += chunk
        return data

    def send(self, data):
        if not self.websocket:
            self.stream.sendall(data)
            return
        mask = os.urandom(4)
        header = bytes([0x82])
        header += bytes([0x80 | len(data)]) if len(data) < 126 else \
            bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.stream.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def security_types(self):
        """The RFB greeting: the version and the security types offered."""
        version = self.receive(12)
        self.send(b"RFB 003.008\n")
        count = self.receive(1)[0]
        return version, list(self.receive(count))

    def login(self, password, user="operatore"):
        """VeNCrypt's Plain, as noVNC does: (True, "") or (False, the reason)."""
        version, types = self.security_types()
        if types != [19]:
            raise Failure(f"security types offered: {types}, {version!r}")
        self.send(bytes([19]))
        if self.receive(2) != b"\0\2":
            raise Failure("not VeNCrypt 0.2")
        self.send(b"\0\2")
        if self.receive(1) != b"\0":
            raise Failure("VeNCrypt refused its own version")
        count = self.receive(1)[0]
        subtypes = struct.unpack(f">{count}I", self.receive(4 * count))
        if list(subtypes) != [256]:
            raise Failure(f"VeNCrypt subtypes offered: {subtypes}")
        self.send(struct.pack(">I", 256))
        user_bytes, password_bytes = user.encode(), password.encode()
        self.send(struct.pack(">II", len(user_bytes), len(password_bytes)) + user_bytes +
                  password_bytes)
        if struct.unpack(">I", self.receive(4))[0] == 0:
            return True, ""
        length = struct.unpack(">I", self.receive(4))[0]
        return False, self.receive(length).decode()

    def initialise(self):
        """ClientInit and the ServerInit: the screen's width and height."""
        self.send(b"\1")
        width, height = struct.unpack(">HH", self.receive(4))
        self.receive(16)
        self.receive(struct.unpack(">I", self.receive(4))[0])
        return width, height

    def pointer(self, buttons, x, y):
        self.send(struct.pack(">BBHH", 5, buttons, x, y))

    def drop(self):
        """Gone at once, as a dropped network looks from here: a reset, no
        WebSocket close, no TLS goodbye."""
        self.stream.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.stream.close()

    def close(self):
        try:
            self.stream.close()
        except OSError:
            pass
