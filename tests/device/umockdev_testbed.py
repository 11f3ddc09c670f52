"""What both fake devices need from umockdev: a test bed, and the
environment that puts a program on it."""

import subprocess

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402,F401

PRELOAD = "libumockdev-preload.so.0"


def preload_missing():
    """Why the preload library cannot be found, or None."""
    listed = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True).stdout
    if PRELOAD not in listed:
        return f"manca {PRELOAD} (pacchetto umockdev)"
    return None


def program_env(testbed):
    return {"LD_PRELOAD": PRELOAD, "UMOCKDEV_DIR": testbed.get_root_dir()}
