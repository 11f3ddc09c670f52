#!/usr/bin/env python3
"""Memory that idle half-open connections cost zuv-robot-remoto: 100 TCP
connections to its door that never finish TLS (half of them stop after the
first bytes of a ClientHello), from 10 loopback addresses, as a stranger on
the network could open them. Reports the resident and proportional memory
of the launcher and everything under it before, with them open, and once
the door has dropped them (10 s for a handshake).

Usage: remote_half_open.py ZUV_ROBOT_REMOTO [CONNECTIONS]"""

import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "remote"))
from remote_robot import Launcher  # noqa: E402
from raw_viewer import still_open, tcp_from  # noqa: E402


def memory_kib(pids):
    """Resident and proportional set sizes, summed over `pids`."""
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def report(what, launcher, connections):
    family = launcher.descendants()
    rss, pss = memory_kib(family)
    own_rss, own_pss = memory_kib([launcher.process.pid])
    kept = sum(still_open(sock) for sock in connections)
    print(f"{what:<28} launcher RSS {own_rss / 1024:6.1f} MiB PSS {own_pss / 1024:6.1f} MiB;"
          f" with Xvnc and the panel RSS {rss / 1024:6.1f} MiB PSS {pss / 1024:6.1f} MiB;"
          f" {kept} half-open kept", flush=True)
    return own_rss


def main(argv):
    program = argv[1]
    count = int(argv[2]) if len(argv) > 2 else 100
    workdir = tempfile.mkdtemp(prefix="zuv-bench-half-open-")
    launcher = Launcher(program, os.path.join(workdir, "home"))
    try:
        launcher.wait_ready()
        time.sleep(2)  # the panel settled
        print(f"zuv-robot-remoto's door, {count} idle half-open connections:")
        before = report("before", launcher, [])
        connections = []
        for i in range(count):
            sock = tcp_from(f"127.0.0.{10 + i % 10}", launcher.port)
            if i % 2:
                sock.sendall(bytes([0x16, 0x03, 0x01, 0x02, 0x00]))
            connections.append(sock)
        time.sleep(2)
        during = report("open 2 s", launcher, connections)
        print(f"{'':<28} {(during - before) / count:.1f} KiB of the launcher's RSS each",
              flush=True)
        time.sleep(10)
        report("after the 10 s handshake", launcher, connections)
        for sock in connections:
            sock.close()
    finally:
        launcher.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
