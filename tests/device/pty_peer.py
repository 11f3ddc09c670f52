"""A pseudo-terminal whose far end plays the serial bridge's board, for the
tests of the shipped zuv-robot on tipo=seriale: it answers each identify
frame, keeps every byte the program sent, and can stop reading, as a board
that hangs does."""

import array
import fcntl
import os
import select
import termios
import threading
import time

IDENTIFY = bytes([0x83, 0x00, 0x01, 0x47])
GREETING = b"ZUVBRIDGE 1\n"
# _IOR('T', 0x40, int): whether a terminal is in exclusive mode (Linux 3.8).
TIOCGEXCL = 0x80045440


class PtyPeer:
    """`answer`: what the board says to each identify frame (None: nothing)."""

    def __init__(self, answer=GREETING):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.answer = answer
        self.lock = threading.Lock()
        self.data = bytearray()
        self.reading = threading.Event()
        self.reading.set()
        self.done = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        seen = 0
        while not self.done:
            if not self.reading.wait(0.05):
                continue
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                continue
            with self.lock:
                self.data += chunk
                count = self.data.count(IDENTIFY)
            if self.answer is not None:
                for _ in range(count - seen):
                    os.write(self.master, self.answer)
            seen = count

    def received(self):
        with self.lock:
            return bytes(self.data)

    def identifies(self):
        return self.received().count(IDENTIFY)

    def frames_after(self, offset):
        """The frames the program sent past `offset`, as hex strings."""
        rest = self.received()[offset:]
        return [rest[i:i + 4].hex(" ") for i in range(0, len(rest) - len(rest) % 4, 4)]

    def exclusive(self):
        """Whether the line is in exclusive mode (TIOCEXCL), whoever set it."""
        on = array.array("i", [0])
        fcntl.ioctl(self.slave, TIOCGEXCL, on)
        return bool(on[0])

    def settings(self):
        return termios.tcgetattr(self.slave)

    def stop_reading(self):
        """The board hangs: from now on nothing is read off the line, and the
        kernel's buffer towards it is filled to the brim, as a board that
        stopped reading leaves it after about 426 commands."""
        self.reading.clear()
        time.sleep(0.2)
        flags = fcntl.fcntl(self.slave, fcntl.F_GETFL)
        fcntl.fcntl(self.slave, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        # The kernel moves part of what was written on to the reader's side
        # a moment later, which makes room again: filled until a pause
        # makes no more.
        while True:
            written = 0
            for size in (256, 1):
                try:
                    while True:
                        written += os.write(self.slave, b"\0" * size)
                except BlockingIOError:
                    pass
            if written == 0:
                break
            time.sleep(0.1)
        fcntl.fcntl(self.slave, fcntl.F_SETFL, flags)

    def resume_reading(self):
        """The board is back: whatever sat in the buffer is read and dropped."""
        try:
            while select.select([self.master], [], [], 0)[0]:
                os.read(self.master, 65536)
        except OSError:
            pass
        self.reading.set()

    def close(self):
        self.done = True
        self.reading.set()
        self.thread.join()
        os.close(self.slave)
        os.close(self.master)
