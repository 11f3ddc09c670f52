"""The one way every Python harness of the project runs its cases: each case
by name, PASS, FAIL, SKIP or "again" printed as it ends, one summary line,
and the process's exit code: 0 when at least one case passed and none
failed, SKIPPED when every case that was asked for was skipped (CTest's
SKIP_RETURN_CODE), 1 otherwise. A harness hands over its cases and, when
they share one (an X server, a compositor, a booted guest), the environment
they run in."""

import os
import shutil
import signal
import sys
import tempfile
import time
import traceback


# The exit code of a run whose every case was skipped.
SKIPPED = 77


class Failure(Exception):
    """What a case found wrong, said so that a person can act on it."""


class Skipped(Exception):
    """A case that cannot run here; says why."""


class NotReproduced(Exception):
    """The case could not set up what it checks this time (a race of the
    window manager, say); it is run again, up to the runner's attempts."""


class Overrun(BaseException):
    """The whole run took too long; no case may catch this and carry on."""


def require_tools(tools, what):
    """Ends the harness, in Italian, when a program it needs is missing."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        sys.exit("Mancano i programmi " + ", ".join(missing) + f": la prova {what} non può "
                 "partire. Installarli con scripts/install-deps.")


def run_cases(cases, *, wanted=(), environment=None, after_each=None, attempts=1,
              run_timeout=None, prefix="zuv-test-"):
    """Runs each (name, function) of `cases` whose name contains one of
    `wanted` (all when empty), in order. A function gets the environment:
    what `environment(workdir)` returned (an object with close(), made once
    in a fresh folder before the first case), or the folder itself without
    one. `after_each(environment)` tidies up after every case. Returns the
    exit code."""
    if run_timeout:
        def overran(*_):
            raise Overrun(f"the run took more than {run_timeout} s")

        signal.signal(signal.SIGALRM, overran)
        signal.alarm(run_timeout)
    passed = failed = skipped = 0
    workdir = tempfile.mkdtemp(prefix=prefix)
    # What the harness and the programs it starts leave in the temporary
    # folder (umockdev's test beds, lintian's and chromium's files, a sound
    # library's runtime folder) goes with the run's folder.
    tempfile.tempdir = workdir
    os.environ["TMPDIR"] = workdir
    shared = None
    try:
        shared = environment(workdir) if environment else None
        for name, function in cases:
            if wanted and not any(w in name for w in wanted):
                continue
            outcome = run_one(name, function, workdir if shared is None else shared, attempts,
                              after_each)
            passed += outcome == "pass"
            failed += outcome == "fail"
            skipped += outcome == "skip"
    except (Failure, Overrun) as error:
        failed += 1
        print(f"FAIL  {error}", flush=True)
    finally:
        signal.alarm(0)
        if shared is not None:
            shared.close()
        if failed:
            print(f"files of the run kept in {workdir}", flush=True)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""),
          flush=True)
    if failed == 0 and passed == 0 and skipped > 0:
        return SKIPPED
    return 0 if failed == 0 and passed > 0 else 1


def run_one(name, function, environment, attempts, after_each):
    """One case, tried again while it says NotReproduced; "pass", "fail" or "skip"."""
    for attempt in range(1, attempts + 1):
        began = time.monotonic()
        try:
            function(environment)
            print(f"PASS  {name} ({time.monotonic() - began:.1f} s)", flush=True)
            return "pass"
        except NotReproduced as why:
            print(f"again {name}, attempt {attempt}: {why}", flush=True)
        except Skipped as why:
            print(f"SKIP  {name}: {why}", flush=True)
            return "skip"
        except Failure as error:
            print(f"FAIL  {name}: {error}", flush=True)
            return "fail"
        except Exception:  # one case's fault must not hide the others
            print(f"FAIL  {name}:\n{traceback.format_exc()}", flush=True)
            return "fail"
        finally:
            if after_each is not None:
                after_each(environment)
    print(f"FAIL  {name}: could not set the case up in {attempts} attempts", flush=True)
    return "fail"

