#!/usr/bin/env python3
"""The profile folder is kept from run to run: two processes of the display
test program share one XDG_DATA_HOME; the first stores a value from the page,
the second finds it. Run by scripts/with-xvfb.sh:

    profile_test.py DISPLAY_TEST_PROGRAM
"""
import os
import subprocess
import sys
import tempfile
import time

program = os.path.abspath(sys.argv[1])
home = tempfile.mkdtemp(prefix="velmora-profile-test-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"),
           XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"))


def holders(folder):
    """Processes that still have a file under `folder` open."""
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(folder + "/"):
                    found.add(pid)
                    break
        except OSError:
            continue
    return found


profile = os.path.join(home, "data")
for step in ("Store", "Recall"):
    result = subprocess.run([program, "--gtest_also_run_disabled_tests",
                             f"--gtest_filter=HostProfile.DISABLED_{step}"], env=env, timeout=120)
    if result.returncode != 0:
        sys.exit(f"profile step {step} failed")
    # The engine's helper processes outlive the program for a moment and
    # write the stored item as they close: the next run starts after that.
    end = time.monotonic() + 30
    while holders(profile) and time.monotonic() < end:
        time.sleep(0.1)
print("profile kept between runs:", os.path.join(home, "data", "dav.uvuzoveziz.edazorodudoz"))
