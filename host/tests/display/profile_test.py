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

program = os.path.abspath(sys.argv[1])
home = tempfile.mkdtemp(prefix="velmora-profile-test-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"),
           XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"))
for step in ("Store", "Recall"):
    result = subprocess.run([program, "--gtest_also_run_disabled_tests",
                             f"--gtest_filter=HostProfile.DISABLED_{step}"], env=env, timeout=120)
    if result.returncode != 0:
        sys.exit(f"profile step {step} failed")
print("profile kept between runs:", os.path.join(home, "data", "dav.uvuzoveziz.edazorodudoz"))
