"""An emulated PC with the Debian kernel's own parallel-port drivers, for the
kernel-in-the-loop test: fetches and caches the kernel package, builds the
initramfs, boots QEMU with its I/O trace, and reads back what reached the
parallel ports, in order, among the guest's console markers."""

import gzip
import hashlib
import lzma
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from case_runner import Failure  # noqa: E402,F401

HERE = os.path.dirname(os.path.abspath(__file__))

# The kernel package used when apt cannot say which one Debian's
# linux-image-amd64 stands for today, per release (its os-release
# VERSION_CODENAME); only asked when the cache is empty.
PINNED_KERNELS = {"bookworm": "linux-image-6.1.0-58-amd64",
                  "trixie": "linux-image-6.12.117+deb13-amd64"}
KERNEL_META = "linux-image-amd64"

# What the guest loads to reach the host's file system over virtio-9p, in
# the order given by each module's own dependencies.
SHARE_MODULES = ["9p", "9pnet_virtio", "virtio_pci"]
PORT_MODULES = ["parport", "parport_pc", "ppdev"]

BUSYBOX = "/bin/busybox"
BUSYBOX_APPLETS = ["sh", "mount", "mkdir", "insmod", "chroot", "poweroff", "cat", "echo", "cp"]

# The registers a PC parallel port can decode at base B: B..B+7 (data,
# status, control, EPP address and data) and B+0x400..B+0x402 (ECP FIFO,
# configuration, ECR).
PORT_SPAN = [(0, 8), (0x400, 0x403)]


def run(command, **kwargs):
    return subprocess.run(command, check=False, capture_output=True, text=True, **kwargs)


# The kernel ---------------------------------------------------------------

def release_codename(os_release="/etc/os-release"):
    try:
        with open(os_release) as f:
            found = re.search(r"^VERSION_CODENAME=\"?([^\"\n]*)", f.read(), re.M)
    except OSError:
        return ""
    return found.group(1) if found else ""


def kernel_packages():
    """The kernel packages to try, in order: the versioned one Debian's meta
    package depends on today, then the one pinned for this release."""
    result = run(["apt-cache", "depends", KERNEL_META])
    found = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)\b", result.stdout)
    pinned = PINNED_KERNELS.get(release_codename())
    return list(dict.fromkeys(([found.group(1)] if found else []) + ([pinned] if pinned else [])))


# How a kernel package ships its modules: plain (Debian 12) or compressed
# with xz (Debian 13). The cache keeps them plain, as busybox's insmod and
# the modinfo reader below want them.
MODULE_SUFFIXES = {".ko": open, ".ko.xz": lzma.open, ".ko.gz": gzip.open}


def open_module(path):
    """A module file for reading, plain whatever its compression."""
    for suffix, opener in MODULE_SUFFIXES.items():
        if path.endswith(suffix):
            return opener(path, "rb")
    raise Failure(f"{path} is not a kernel module")


def module_name(file):
    for suffix in MODULE_SUFFIXES:
        if file.endswith(suffix):
            return file[:-len(suffix)].replace("-", "_")
    return None


def cache_key(*parts):
    """A short digest of what made a cached item: names, and the content of
    the files among them."""
    digest = hashlib.sha256()
    for part in parts:
        if os.path.isfile(part):
            with open(part, "rb") as f:
                digest.update(f.read())
        else:
            digest.update(part.encode())
        digest.update(b"\0")
    return digest.hexdigest()[:16]


def replace_others(folder, prefix, kept):
    """Removes the items of `folder` named `prefix`* but `kept`: what an
    older key made."""
    for name in os.listdir(folder):
        if name.startswith(prefix) and name != kept:
            path = os.path.join(folder, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


class Kernel:
    """A kernel package's vmlinuz and the modules the guest loads, kept in the
    folder `cache` (the cache folder's kernels/): the package's .deb as it was
    downloaded, and what the guest needs of it under a key made of the
    package's name, the modules and this file's own content. Downloaded once;
    unpacked again only when the key changes."""

    def __init__(self, cache, modules=SHARE_MODULES + PORT_MODULES, packages=None,
                 download=None):
        """`modules`: those the guest loads, kept with their dependencies;
        `packages`: the kernel packages to try, in order (by default the one
        linux-image-amd64 stands for, from the host's apt);
        `download(package, folder)`: puts the package's .deb there (by
        default apt-get download on the host)."""
        self.keep = modules
        download = download or self.download
        os.makedirs(cache, exist_ok=True)
        errors = []
        for package in packages if packages is not None else kernel_packages():
            name = f"{package}-{cache_key(package, *modules, os.path.abspath(__file__))}"
            root = os.path.join(cache, name)
            if os.path.isdir(os.path.join(root, "boot")):
                break
            try:
                self.fetch(os.path.join(cache, "downloads", package), root,
                           lambda into, package=package: download(package, into))
                replace_others(cache, "linux-image-", name)
                replace_others(os.path.join(cache, "downloads"), "", package)
                break
            except Failure as error:
                errors.append(str(error))
        else:
            raise Failure("no kernel package could be had:\n" + "\n".join(errors))
        self.scan(root)

    def scan(self, root):
        boots = sorted(f for f in os.listdir(os.path.join(root, "boot"))
                       if f.startswith("vmlinuz-"))
        if not boots:
            raise Failure(f"no vmlinuz in {root}/boot: remove {root} and run again")
        self.release = boots[-1][len("vmlinuz-"):]
        self.vmlinuz = os.path.join(root, "boot", boots[-1])
        # Debian 12 ships modules in /lib/modules, Debian 13 in /usr/lib/modules.
        self.modules = next((d for d in (os.path.join(root, "usr", "lib", "modules", self.release),
                                         os.path.join(root, "lib", "modules", self.release))
                             if os.path.isdir(d)), None)
        if self.modules is None:
            raise Failure(f"no modules of {self.release} in {root}: remove {root} and run again")
        self.paths = {}
        for directory, _, files in os.walk(self.modules):
            for name in files:
                module = module_name(name)
                if module:
                    self.paths[module] = os.path.join(directory, name)
        # Modules built into the kernel (Debian 13's virtio_pci) need no loading.
        self.builtin = set()
        try:
            with open(os.path.join(self.modules, "modules.builtin")) as f:
                self.builtin = {module_name(os.path.basename(line.strip())) for line in f}
        except FileNotFoundError:
            pass

    def fetch(self, download, root, download_package):
        """Downloads the package into `download` unless it is there, unpacks
        it, and keeps of it only what the guest needs (some 15 MB of its
        400) in `root`."""
        os.makedirs(download, exist_ok=True)
        debs = [f for f in os.listdir(download) if f.endswith(".deb")]
        if not debs:
            debs = download_package(download)
        unpacked = root + ".unpacked"
        shutil.rmtree(unpacked, ignore_errors=True)
        result = run(["dpkg-deb", "-x", os.path.join(download, debs[0]), unpacked])
        if result.returncode != 0:
            os.remove(os.path.join(download, debs[0]))
            raise Failure(f"dpkg-deb could not unpack {debs[0]} (removed, so the next run "
                          f"downloads it again): {result.stderr.strip()}")
        self.scan(unpacked)
        modules = self.load_order(self.keep)
        partial = root + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        modules_dir = os.path.join(partial, os.path.relpath(self.modules, unpacked))
        os.makedirs(os.path.join(partial, "boot"))
        shutil.copy(self.vmlinuz, os.path.join(partial, "boot"))
        os.makedirs(modules_dir)
        builtin = os.path.join(self.modules, "modules.builtin")
        if os.path.isfile(builtin):
            shutil.copy(builtin, modules_dir)
        for module in modules:
            target = os.path.join(modules_dir, module + ".ko")
            with open_module(self.paths[module]) as source, open(target, "wb") as out:
                shutil.copyfileobj(source, out)
        os.rename(partial, root)
        shutil.rmtree(unpacked)

    @staticmethod
    def download(package, download):
        if shutil.which("apt-get") is None:
            raise Failure(f"apt-get is missing: the kernel package {package} cannot be fetched")
        result = run(["apt-get", "download", package], cwd=download)
        debs = [f for f in os.listdir(download) if f.endswith(".deb")]
        if result.returncode == 0 and debs:
            return debs
        for partial in os.listdir(download):
            os.remove(os.path.join(download, partial))
        raise Failure(f"the kernel package {package} could not be downloaded: apt-get download "
                      f"exited {result.returncode}: {result.stderr.strip()}\nCheck the network "
                      f"and the apt sources (apt-get update), then run the test again.")

    def dependencies(self, module):
        with open_module(self.paths[module]) as f:
            found = re.search(rb"(?:^|\0)depends=([^\0]*)\0", f.read())
        return [d.decode() for d in found.group(1).split(b",") if d] if found else []

    def load_order(self, modules, loaded=()):
        """Each module after the modules it depends on; none already `loaded`."""
        order = list(loaded)
        def visit(module):
            if module in order or module in self.builtin:
                return
            if module not in self.paths:
                raise Failure(f"the kernel package holds no {module}.ko")
            for dependency in self.dependencies(module):
                visit(dependency)
            order.append(module)
        for module in modules:
            visit(module)
        return order[len(loaded):]


# The initramfs ------------------------------------------------------------

def cpio_archive(tree, path):
    names = []
    for directory, subdirectories, files in os.walk(tree):
        for name in subdirectories + files:
            names.append(os.path.relpath(os.path.join(directory, name), tree))
    with open(path, "wb") as out:
        result = subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"],
                                cwd=tree, input="\n".join(names).encode(), stdout=out,
                                stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise Failure(f"cpio failed: {result.stderr.decode().strip()}")


def host_tmp_entries(paths):
    """The entries of the host's /tmp that hold `paths`: the guest gives
    itself a /tmp of its own (its X server's sockets go there), and these
    must stay visible through it. A tree cloned under /tmp is the usual case."""
    entries = set()
    for path in paths:
        parts = os.path.realpath(path).split(os.sep)
        if len(parts) > 2 and parts[1] == "tmp":
            entries.add(parts[2])
    return sorted(entries)


def build_initramfs(kernel, workdir, session, plan, host_paths=(), session_modules=PORT_MODULES,
                    busybox=BUSYBOX, console="ttyS0", kit=()):
    """The guest's initramfs: busybox, the modules that reach the host's tree,
    the session's modules for it to load, the session's command line and its
    plan (JSON). `host_paths` are the host's files the session needs; `kit`,
    (source, path) pairs of files given to the session in /run/zuv/PATH;
    `console`, the guest's serial console."""
    tree = os.path.join(workdir, "initramfs")
    for d in ("bin", "modules", "proc", "sys", "dev", "host", "kit"):
        os.makedirs(os.path.join(tree, d))
    shutil.copy(busybox, os.path.join(tree, "bin", "busybox"))
    for applet in BUSYBOX_APPLETS:
        os.symlink("busybox", os.path.join(tree, "bin", applet))
    shutil.copy(os.path.join(HERE, "guest-init.sh"), os.path.join(tree, "init"))
    os.chmod(os.path.join(tree, "init"), 0o755)
    share = kernel.load_order(SHARE_MODULES)
    port = kernel.load_order(session_modules, loaded=share)
    if port != session_modules:
        raise Failure(f"the session's modules of {kernel.release} load as {port}, "
                      f"not {session_modules}: the guest session needs a look")
    for module in share:
        shutil.copy(kernel.paths[module], os.path.join(tree, "modules", module + ".ko"))
    for module in port:
        shutil.copy(kernel.paths[module], os.path.join(tree, "kit", module + ".ko"))
    shutil.copy(busybox, os.path.join(tree, "kit", "busybox"))
    for source, path in kit:
        os.makedirs(os.path.dirname(os.path.join(tree, "kit", path)), exist_ok=True)
        shutil.copy(source, os.path.join(tree, "kit", path))
    with open(os.path.join(tree, "modules", "share-order"), "w") as f:
        f.write(" ".join(share) + "\n")
    with open(os.path.join(tree, "session.conf"), "w") as f:
        f.write(f"SESSION='{session}'\n")
        f.write(f"HOST_TMP_ENTRIES='{' '.join(host_tmp_entries(host_paths))}'\n")
        f.write(f"CONSOLE='{console}'\n")
    with open(os.path.join(tree, "kit", "plan.json"), "w") as f:
        f.write(plan)
    archive = os.path.join(workdir, "initramfs.cpio")
    cpio_archive(tree, archive)
    return archive


# The boot and its trace ---------------------------------------------------

# QEMU's log trace lines: "PID@SECONDS.MICROS:memory_region_ops_write cpu 0
# mr 0x... addr 0x378 value 0x99 size 1 name 'parallel'".
TRACE_LINE = re.compile(r"^\d+@(\d+\.\d+):memory_region_ops_write cpu -?\d+ mr 0x[0-9a-f]+ "
                        r"addr 0x([0-9a-f]+) value 0x([0-9a-f]+) size \d+ name '([^']*)'")
SERIAL_DATA = 0x3F8
# The UART's line control register: while its bit 7 (DLAB) is set, writes to
# the data address set the baud-rate divisor instead of sending a byte.
SERIAL_LINE_CONTROL = 0x3FB


class Boot:
    """What one boot showed: every I/O write to a parallel-port register and
    every marker line the guest printed, in the order they happened."""

    def __init__(self, events, console, wall):
        self.events = events  # ("write", seconds, address, value) | ("mark", seconds, text)
        self.console = console
        self.wall = wall

    def phase(self, name):
        """What happened from the marker "phase NAME" up to the next phase."""
        start = [i for i, e in enumerate(self.events) if e[0] == "mark" and e[2] == f"phase {name}"]
        if not start:
            raise Failure(f"the guest never reached the phase {name!r}; console:\n"
                          f"{self.console[-3000:]}")
        end = next((i for i in range(start[0] + 1, len(self.events))
                    if self.events[i][0] == "mark" and self.events[i][2].startswith("phase ")),
                   len(self.events))
        return Boot(self.events[start[0]:end], self.console, self.wall)

    def marks(self):
        return [e[2] for e in self.events if e[0] == "mark"]

    def writes_between(self, first, last):
        """The writes after the marker `first` and before the marker `last`
        (None: the end of the boot)."""
        inside, out = False, []
        for event in self.events:
            if event[0] == "mark":
                if inside and event[2] == last:
                    return out
                if event[2] == first:
                    inside = True
            elif inside:
                out.append(event[1:])
        if not inside:
            raise Failure(f"the guest never printed the marker {first!r}; console:\n"
                          f"{self.console[-3000:]}")
        if last is not None:
            raise Failure(f"the guest never printed the marker {last!r} after {first!r}; "
                          f"console:\n{self.console[-3000:]}")
        return out


def parallel_register(address, bases):
    for base in bases:
        for start, end in PORT_SPAN:
            if base + start <= address < base + end:
                return True
    return False


class ConsoleMarks:
    """The session's markers ("@@zuv WHAT" lines) among the bytes the guest's
    UART sends, appended to `events` as ("mark", SECONDS, WHAT); a marker
    counts where its newline went out."""

    def __init__(self, events):
        self.events, self.line = events, bytearray()

    def byte(self, seconds, value):
        if value != 0x0A:
            self.line.append(value)
            return
        text = self.line.decode(errors="replace").rstrip("\r")
        if text.startswith("@@zuv "):
            self.events.append(("mark", seconds, text[len("@@zuv "):]))
        self.line = bytearray()


def read_trace(path, bases):
    events, divisor_latch = [], False
    marks = ConsoleMarks(events)
    with open(path, errors="replace") as f:
        for line in f:
            found = TRACE_LINE.match(line)
            if not found:
                continue
            seconds = float(found.group(1))
            address, value = int(found.group(2), 16), int(found.group(3), 16)
            if found.group(4) == "serial":
                if address == SERIAL_LINE_CONTROL:
                    divisor_latch = bool(value & 0x80)
                elif address == SERIAL_DATA and not divisor_latch:
                    marks.byte(seconds, value)
            elif parallel_register(address, bases):
                events.append(("write", seconds, address, value))
    return events


def boot(kernel, workdir, ports, session, plan, timeout, host_paths=()):
    """Boots the guest with parallel ports at the I/O bases `ports` (in that
    order on the ISA bus), runs `session` in the host's tree with `plan` and
    returns what the boot showed. `host_paths`: the host's files the session
    needs, wherever they are."""
    boot_dir = workdir
    initramfs = build_initramfs(kernel, boot_dir, session, plan, host_paths)
    trace = os.path.join(boot_dir, "trace.log")
    console = os.path.join(boot_dir, "console.log")
    command = [
        "qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", "1024", "-smp", "2",
        "-display", "none", "-vga", "none", "-nodefaults", "-no-reboot", "-net", "none",
        "-kernel", kernel.vmlinuz, "-initrd", initramfs,
        "-append", "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init",
        "-chardev", f"file,id=console,path={console}", "-serial", "chardev:console",
        "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
        "-trace", "memory_region_ops_write", "-msg", "timestamp=on", "-D", trace,
    ]
    for index, base in enumerate(ports):
        command += ["-chardev", f"null,id=lpt{index}",
                    "-device", f"isa-parallel,chardev=lpt{index},iobase={base:#x},"
                               f"irq={7 if base == 0x378 else 5}"]
    console_text, wall = power_on(command, timeout, boot_dir, console)
    return Boot(read_trace(trace, ports), console_text, wall)


def power_on(command, timeout, workdir, console):
    """Runs the QEMU `command` until its guest powers off; returns what the
    guest wrote on its console (the file `console`) and the seconds it took."""
    began = time.monotonic()
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"the guest did not power off within {timeout} s; "
                      f"its files are in {workdir}")
    wall = time.monotonic() - began
    if result.returncode != 0:
        raise Failure(f"{command[0]} exited {result.returncode}: {result.stderr.strip()}")
    with open(console, errors="replace") as f:
        return f.read(), wall
