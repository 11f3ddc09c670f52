"""What both fake devices need from umockdev: a test bed, and the
environment that puts a program on it."""

import subprocess
import sys

try:
    import gi

    gi.require_version("UMockdev", "1.0")
    from gi.repository import UMockdev
    IMPORT_ERROR = None
except (ImportError, ValueError) as e:
    UMockdev = None
    IMPORT_ERROR = e

PRELOAD = "libumockdev-preload.so.0"


def exit_unless_usable(test):
    """Ends the run, saying why and what to install, when umockdev cannot put
    a program on a fake device here. `test` names the test in the message."""
    if IMPORT_ERROR is not None:
        sys.exit(f"{test} non può partire senza umockdev per Python ({IMPORT_ERROR}): "
                 "installare i pacchetti umockdev, gir1.2-umockdev-1.0 e python3-gi "
                 "(scripts/install-deps).")
    listed = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True).stdout
    if PRELOAD not in listed:
        sys.exit(f"{test} non può partire: manca {PRELOAD} (pacchetto umockdev); "
                 "installarlo con scripts/install-deps.")


def program_env(testbed):
    return {"LD_PRELOAD": PRELOAD, "UMOCKDEV_DIR": testbed.get_root_dir()}
