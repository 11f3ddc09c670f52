"""A fake FT232R on USB for the unmodified libftdi1 and libusb in another
process: umockdev fakes the device's /sys entry and /dev/bus/usb node, and
this module answers the usbfs ioctls (the URBs libusb submits and reaps)
from the test's process. It logs what reaches the chip, one line each:

    claim 0                  the program took interface 0
    control 40 00 0000 0001  a vendor request: type, request, value, index
    write 99                 bytes to the bit-bang output, in hex
    release 0                the program gave the interface back
    ... failed ENODEV        the fake refused it, as a fault asked
"""

import errno
import struct
import threading

from umockdev_testbed import UMockdev, program_env

SUBMITURB = 0x8038550A
DISCARDURB = 0x550B
REAPURB = 0x4008550C
REAPURBNDELAY = 0x4008550D
CLAIMINTERFACE = 0x8004550F
RELEASEINTERFACE = 0x80045510
USBFS_IOCTL = 0xC0105512
GET_CAPABILITIES = 0x8004551A
GETDRIVER = 0x41045508
RESET = 0x5514
CLEAR_HALT = 0x80045515
SETCONFIGURATION = 0x80045505

URB_SIZE = 56
URB_TYPE_CONTROL, URB_TYPE_BULK = 2, 3

# FT232R: VID 0403, PID 6001, bcdDevice 0600 (libftdi tells the chip type
# from it); one configuration, interface 0 with bulk IN 0x81 and OUT 0x02.
DESCRIPTORS = ("12010002000000080304016000060102030109022000010100a02d"
               "0904000002ffffff020705810240000007050202400000")


class _Handler(UMockdev.IoctlBase):
    def __init__(self, chip):
        super().__init__()
        self.chip = chip

    def do_handle_ioctl(self, client):
        return self.chip._handle(client)


class FakeFtdiChip:
    def __init__(self, bus=1, address=2):
        self.testbed = UMockdev.Testbed.new()
        self.node = f"/dev/bus/usb/{bus:03}/{address:03}"
        self.handler = _Handler(self)
        # The handler must be there before libusb can see the device.
        self.testbed.attach_ioctl(self.node, self.handler)
        self.testbed.add_from_string(
            f"P: /devices/pci0000:00/usb{bus}/{bus}-1\nN: bus/usb/{bus:03}/{address:03}\n"
            f"E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME={self.node}\n"
            f"E: BUSNUM={bus:03}\nE: DEVNUM={address:03}\nE: PRODUCT=403/6001/600\n"
            f"A: busnum={bus}\\n\nA: devnum={address}\\n\nA: speed=12\\n\n"
            f"A: bConfigurationValue=1\\n\nA: idVendor=0403\\n\nA: idProduct=6001\\n\n"
            f"H: descriptors={DESCRIPTORS}\n")
        self.lock = threading.Lock()
        self.reset()

    def reset(self, fail=None):
        """A fresh chip: `fail` is (what, nth, errno name), e.g.
        ("write", 2, "ENODEV"), counted from this reset; what is claim,
        control or write."""
        with self.lock:
            self.events = []
            self.fail = fail
            self.seen = {}
            self.done = []   # URBs submitted and not yet reaped

    def env(self):
        return program_env(self.testbed)

    def log(self):
        with self.lock:
            return list(self.events)

    def _record(self, what, line):
        """Logs `line`; the errno it must fail with, if a fault says so."""
        with self.lock:
            self.seen[what] = self.seen.get(what, 0) + 1
            error = 0
            if self.fail and self.fail[0] == what and self.fail[1] == self.seen[what]:
                error = getattr(errno, self.fail[2])
            self.events.append(line + (f" failed {errno.errorcode[error]}" if error else ""))
            return error

    def _handle(self, client):
        request = client.get_request()
        arg = client.get_arg()
        if request == GET_CAPABILITIES:
            arg.resolve(0, 4).update(0, struct.pack("I", 0))
            client.complete(0, 0)
        elif request in (CLAIMINTERFACE, RELEASEINTERFACE):
            number = struct.unpack("I", bytes(arg.resolve(0, 4).retrieve()))[0]
            kind = "claim" if request == CLAIMINTERFACE else "release"
            error = self._record(kind, f"{kind} {number}")
            client.complete(-1 if error else 0, error)
        elif request in (USBFS_IOCTL, GETDRIVER):
            # Asking for or detaching the serial driver: none is bound here.
            client.complete(-1, errno.ENODATA)
        elif request == SUBMITURB:
            self._submit(client, arg)
        elif request in (REAPURB, REAPURBNDELAY):
            with self.lock:
                urb = self.done.pop(0) if self.done else None
            if urb is None:
                client.complete(-1, errno.EAGAIN)
                return True
            arg.resolve(0, 8).set_ptr(0, urb)
            client.complete(0, 0)
        elif request in (RESET, CLEAR_HALT, SETCONFIGURATION, DISCARDURB):
            with self.lock:
                self.events.append(f"ioctl {request:#x}")
            client.complete(0, 0)
        else:
            with self.lock:
                self.events.append(f"ioctl {request:#x} unknown")
            client.complete(-1, errno.ENOTTY)
        return True

    def _submit(self, client, arg):
        urb = arg.resolve(0, URB_SIZE)
        raw = bytes(urb.retrieve())
        kind, endpoint = raw[0], raw[1]
        length = struct.unpack_from("i", raw, 24)[0]
        data = bytes(urb.resolve(16, length).retrieve()) if length else b""
        if kind == URB_TYPE_CONTROL:
            request_type, request, value, index, size = struct.unpack_from("<BBHHH", data)
            line = f"control {request_type:02x} {request:02x} {value:04x} {index:04x}"
            error = self._record("control", line)
            # The chip answers nothing to vendor requests but an IN request's
            # bytes, zeros here.
            actual = size if request_type & 0x80 else 0
        elif kind == URB_TYPE_BULK and not endpoint & 0x80:
            error = self._record("write", "write " + data.hex(" "))
            actual = length
        else:
            # A read of the chip's input, which the program never asks for.
            error = self._record("read", f"read {endpoint:02x} {length}")
            actual = 0
        if error:
            client.complete(-1, error)
            return
        urb.update(4, struct.pack("i", 0))
        urb.update(28, struct.pack("i", actual))
        with self.lock:
            self.done.append(urb)
        client.complete(0, 0)
