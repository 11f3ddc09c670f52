"""A fake GPIO chip for the unmodified libgpiod in another process: umockdev
fakes /dev/gpiochip0 and its /sys entry, and this module answers the chip's
ioctls from the test's process, in both of the kernel's character-device
ABIs: v1, which libgpiod 1.6 uses, and v2, the only one libgpiod 2.x
speaks; the log is the same for both. It keeps which lines are requested and
logs everything that drives a line, one line of text each:

    request 17=1 18=0 ... by zuv-robot   lines requested as outputs, with
                                         their first values, and by whom
    set 1 0 0 1 ...          new values for the lines of one request, in one
                             call, in the order of that request

umockdev cannot give the program a new descriptor, so every line handle the
program gets is the chip's own descriptor, and a set-values call does not say
which request it is for: its values are logged for as many lines as the
widest request, the rest zero.
    ... failed EIO           the fake refused it, as a fault asked
"""

import errno
import os
import struct
import threading

from umockdev_testbed import UMockdev, program_env


def _ioc(direction, number, size):
    return (direction << 30) | (size << 16) | (0xB4 << 8) | number


_READ, _READ_WRITE = 2, 3
CHIPINFO = _ioc(_READ, 0x01, 68)            # struct gpiochip_info
LINEINFO = _ioc(_READ_WRITE, 0x02, 72)      # struct gpioline_info
LINEHANDLE = _ioc(_READ_WRITE, 0x03, 364)   # struct gpiohandle_request
GET_VALUES = _ioc(_READ_WRITE, 0x08, 64)    # struct gpiohandle_data
SET_VALUES = _ioc(_READ_WRITE, 0x09, 64)
V2_LINEINFO = _ioc(_READ_WRITE, 0x05, 256)  # struct gpio_v2_line_info
V2_LINE = _ioc(_READ_WRITE, 0x07, 592)      # struct gpio_v2_line_request
V2_SET_VALUES = _ioc(_READ_WRITE, 0x0F, 16)  # struct gpio_v2_line_values

# v2: a line's flags, and how a request's config says which lines an
# attribute is for (a mask over the request's lines, in its order).
V2_LINE_USED = 1 << 0
V2_LINE_INPUT = 1 << 2
V2_LINE_OUTPUT = 1 << 3
V2_ATTR_FLAGS, V2_ATTR_OUTPUT_VALUES = 1, 2
V2_MAX_ATTRS = 10

REQUEST_OUTPUT = 1 << 1
LINE_KERNEL = 1 << 0   # in use, by the kernel or a program
LINE_IS_OUT = 1 << 1

MAJOR, MINOR = 254, 0


class _Handler(UMockdev.IoctlBase):
    def __init__(self, chip):
        super().__init__()
        self.chip = chip

    def do_handle_ioctl(self, client):
        return self.chip._handle(self, client)


class FakeGpioChip:
    def __init__(self, name="gpiochip0", label="pinctrl-bcm2711", lines=58):
        self.name, self.label, self.count = name, label, lines
        self.testbed = UMockdev.Testbed.new()
        # libgpiod compares the node's numbers with the chip's sysfs dev
        # attribute, trailing newline and all.
        self.testbed.add_from_string(
            f"P: /devices/platform/soc/gpio/{name}\nN: {name}\nE: DEVNAME=/dev/{name}\n"
            f"E: SUBSYSTEM=gpio\nE: MAJOR={MAJOR}\nE: MINOR={MINOR}\n"
            f"A: dev={MAJOR}:{MINOR}\\n\n")
        self.node = f"/dev/{name}"
        self.handler = _Handler(self)
        self.testbed.attach_ioctl(self.node, self.handler)
        self.lock = threading.Lock()
        self.reset()

    def reset(self, pid=None, used=None, fail=None):
        """A fresh chip for the program `pid`: `used` maps offsets to the
        consumer that holds them; `fail` is (what, nth, errno name), e.g.
        ("set", 2, "EIO"), counted from this reset."""
        with self.lock:
            self.pid = pid
            self.events = []
            self.used = dict(used or {})
            self.requested = []
            self.fail = fail
            self.seen = {}
            self.widest = 0

    def env(self):
        return program_env(self.testbed)

    def log(self):
        with self.lock:
            return list(self.events)

    def _log(self, line):
        with self.lock:
            self.events.append(line)

    def _fails(self, what):
        """The errno this operation must fail with, if any."""
        with self.lock:
            self.seen[what] = self.seen.get(what, 0) + 1
            if self.fail and self.fail[0] == what and self.fail[1] == self.seen[what]:
                return getattr(errno, self.fail[2])
        return 0

    def descriptors(self):
        """The program's open descriptors of this chip, found the way lsof
        would: umockdev does not report a close."""
        node = os.path.realpath(os.path.join(self.testbed.get_root_dir(), "dev", self.name))
        found = []
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                if os.readlink(f"/proc/{self.pid}/fd/{fd}") == node:
                    found.append(int(fd))
            except OSError:
                pass
        return sorted(found)

    def _descriptor(self):
        """The descriptor to give the program for a line request. umockdev
        cannot hand it a new one, so the line handle it gets is the chip's
        own: the set-values ioctls then come here too. The most recent
        descriptor is the one the program just opened."""
        return self.descriptors()[-1]

    def _handle(self, handler, client):
        request = client.get_request()
        arg = client.get_arg()
        if request == CHIPINFO:
            arg.resolve(0, 68).update(0, struct.pack("32s32sI", self.name.encode(),
                                                     self.label.encode(), self.count))
            client.complete(0, 0)
        elif request == LINEINFO:
            data = arg.resolve(0, 72)
            offset = struct.unpack_from("I", bytes(data.retrieve()))[0]
            if offset >= self.count:
                client.complete(-1, errno.EINVAL)
                return True
            with self.lock:
                consumer = self.used.get(offset, "")
                flags = (LINE_KERNEL if offset in self.used else 0) | \
                        (LINE_IS_OUT if offset in self.requested else 0)
            data.update(0, struct.pack("II32s32s", offset, flags, f"GPIO{offset}".encode(),
                                       consumer.encode()))
            client.complete(0, 0)
        elif request == V2_LINEINFO:
            data = arg.resolve(0, 256)
            offset = struct.unpack_from("I", bytes(data.retrieve()), 64)[0]
            if offset >= self.count:
                client.complete(-1, errno.EINVAL)
                return True
            with self.lock:
                consumer = self.used.get(offset, "")
                flags = (V2_LINE_USED if offset in self.used else 0) | \
                        (V2_LINE_OUTPUT if offset in self.requested else V2_LINE_INPUT)
            data.update(0, struct.pack("32s32sIIQ", f"GPIO{offset}".encode(), consumer.encode(),
                                       offset, 0, flags) + bytes(256 - 80))
            client.complete(0, 0)
        elif request == LINEHANDLE:
            data = arg.resolve(0, 364)
            raw = bytes(data.retrieve())
            count = struct.unpack_from("I", raw, 356)[0]
            offsets = struct.unpack_from(f"{count}I", raw, 0)
            flags = struct.unpack_from("I", raw, 256)[0]
            values = raw[260:260 + count]
            consumer = raw[324:356].rstrip(b"\0").decode()
            kind = "request" if flags == REQUEST_OUTPUT else f"request flags={flags:#x}"
            if self._request(client, offsets, f"{kind} {self._pairs(offsets, values)} by {consumer}"):
                data.update(360, struct.pack("i", self._descriptor()))
                client.complete(0, 0)
        elif request == V2_LINE:
            data = arg.resolve(0, 592)
            raw = bytes(data.retrieve())
            count = struct.unpack_from("I", raw, 560)[0]
            offsets = struct.unpack_from(f"{count}I", raw, 0)
            consumer = raw[256:288].rstrip(b"\0").decode()
            flags, values = self._v2_config(raw[288:560], count)
            kinds = set(flags)
            kind = "request" if kinds <= {V2_LINE_OUTPUT} else \
                "request flags=" + ",".join(f"{f:#x}" for f in flags)
            if self._request(client, offsets, f"{kind} {self._pairs(offsets, values)} by {consumer}"):
                data.update(588, struct.pack("i", self._descriptor()))
                client.complete(0, 0)
        elif request == SET_VALUES:
            data = arg.resolve(0, 64)
            self._set(client, bytes(data.retrieve())[:self.widest])
        elif request == V2_SET_VALUES:
            data = arg.resolve(0, 16)
            bits, mask = struct.unpack("QQ", bytes(data.retrieve()))
            # As in v1, the lines past the request's own show as zero.
            self._set(client, [((bits & mask) >> i) & 1 for i in range(self.widest)])
        else:
            self._log(f"ioctl {request:#x} unknown")
            client.complete(-1, errno.ENOTTY)
        return True

    def _request(self, client, offsets, line):
        """Grants a request of `offsets`, logged as `line`, unless a fault or
        a line in use refuses it; True when granted (the caller completes)."""
        error = self._fails("request")
        with self.lock:
            if not error and any(o in self.used for o in offsets):
                error = errno.EBUSY
        if error:
            self._log(f"{line} failed {errno.errorcode[error]}")
            client.complete(-1, error)
            return False
        with self.lock:
            self.requested = list(self.requested) + list(offsets)
            self.widest = max(self.widest, len(offsets))
        self._log(line)
        return True

    def _set(self, client, values):
        line = "set " + " ".join(str(v) for v in values)
        error = self._fails("set")
        if error:
            self._log(f"{line} failed {errno.errorcode[error]}")
            client.complete(-1, error)
            return
        self._log(line)
        client.complete(0, 0)

    @staticmethod
    def _v2_config(config, count):
        """Each line's flags and first output value from a v2 request's
        struct gpio_v2_line_config: the config's own flags, unless an
        attribute whose mask holds the line says otherwise."""
        flags = [struct.unpack_from("Q", config, 0)[0]] * count
        values = [0] * count
        attrs = min(struct.unpack_from("I", config, 8)[0], V2_MAX_ATTRS)
        for a in range(attrs):
            attr_id, _, value, mask = struct.unpack_from("IIQQ", config, 32 + 24 * a)
            for i in range(count):
                if not (mask >> i) & 1:
                    continue
                if attr_id == V2_ATTR_FLAGS:
                    flags[i] = value
                elif attr_id == V2_ATTR_OUTPUT_VALUES:
                    values[i] = (value >> i) & 1
        return flags, values

    @staticmethod
    def _pairs(offsets, values):
        return " ".join(f"{o}={values[i]}" for i, o in enumerate(offsets))
