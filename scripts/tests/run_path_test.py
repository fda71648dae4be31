#!/usr/bin/python3
"""What `bash scripts/run.sh` installs and builds: only what building and
running need, never the test suites' or the Windows program's packages, while
the full install (scripts/test.sh) still has everything.

  run_path_test.py SOURCE_DIR
"""
import fnmatch
import os
import re
import subprocess
import sys
import unittest

SOURCE = None
# Packages only the tests, the fuzz build or the Windows program use.
TEST_ONLY = ["googletest", "libgtest-dev", "libgmock-dev", "clang", "clang-*", "libclang*",
             "chromium*", "xdotool", "imagemagick", "python3-xlib", "at-spi2-core",
             "gir1.2-atspi-2.0", "appstream", "desktop-file-utils", "icoutils", "icnsutils",
             "webp", "wine*", "*mingw*", "dotnet*"]


def package_list(*args):
    done = subprocess.run(["bash", os.path.join(SOURCE, "scripts/install-deps.sh"), *args, "--list"],
                          capture_output=True, text=True, check=True)
    return done.stdout.split()


def run_script():
    with open(os.path.join(SOURCE, "scripts/run.sh")) as f:
        return [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]


class RunPathTest(unittest.TestCase):
    def test_run_packages_leave_out_the_test_only_ones(self):
        run = package_list("--run")
        self.assertIn("libwebkit2gtk-4.1-dev", run)
        self.assertIn("cmake", run)
        leaked = [p for p in run if any(fnmatch.fnmatch(p, pattern) for pattern in TEST_ONLY)]
        self.assertEqual(leaked, [])

    def test_full_install_keeps_everything(self):
        run, full = package_list("--run"), package_list()
        self.assertEqual([p for p in run if p not in full], [])
        for needed in ("googletest", "chromium", "xdotool", "wine", "g++-mingw-w64-x86-64-posix", "clang"):
            self.assertIn(needed, full)

    def test_run_script_installs_and_builds_only_the_run_set(self):
        lines = run_script()
        installs = [l for l in lines if "install-deps.sh" in l]
        self.assertEqual(installs, ["bash scripts/install-deps.sh --run"])
        configure = [l for l in lines if re.match(r"cmake -S ", l)]
        self.assertEqual(len(configure), 1)
        self.assertIn("-DVELMORA_BUILD_TESTS=OFF", configure[0])
        builds = [l for l in lines if l.startswith("cmake --build")]
        self.assertEqual(len(builds), 1)
        self.assertTrue(builds[0].endswith("--target velmora-gps velmora-demo-receiver"), builds[0])
        self.assertFalse(any("scripts/build.sh" in l for l in lines))

    def test_unknown_option_is_refused(self):
        done = subprocess.run(["bash", os.path.join(SOURCE, "scripts/install-deps.sh"), "--tests"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("unknown option '--tests'", done.stderr)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
