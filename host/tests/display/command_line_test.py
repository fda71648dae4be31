#!/usr/bin/env python3
"""The program's command line and its start without a display, run with no
display at all (DISPLAY and WAYLAND_DISPLAY removed):

    command_line_test.py PROGRAM VERSION

--help and --version print and end with status 0; any other argument is
ignored, so the program goes on to open its window and, finding no display,
says which variable is missing and how to start it on a virtual display
(status 101). A display that is set but cannot be opened is named.
"""
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = VERSION = None
# Only guards against a hang; nothing is timed.
LIMIT = 60


def run(args, **env_changes):
    with tempfile.TemporaryDirectory(prefix="velmora-command-line-") as home:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), **env_changes)
        return subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True, timeout=LIMIT)


class CommandLineTest(unittest.TestCase):
    def test_help_and_version_print_and_succeed(self):
        help_texts = ["Usage:", "velmora-gps [OPTION", "--version", "xvfb-run velmora-gps"]
        version = f"velmora-gps {VERSION}\n"
        cases = [
            ("--help", ["--help"], help_texts, None),
            ("-h among other arguments", ["file.nmea", "-h"], help_texts, None),
            ("--version", ["--version"], [], version),
            ("--version after an unknown option", ["--frobnicate", "--version"], [], version),
        ]
        for name, args, parts, whole in cases:
            with self.subTest(name):
                done = run(args)
                self.assertEqual(done.returncode, 0, done.stderr)
                for text in parts:
                    self.assertIn(text, done.stdout)
                if whole is not None:
                    self.assertEqual(done.stdout, whole)
                self.assertEqual(done.stderr, "")

    def test_without_a_display_it_says_how_to_start(self):
        cases = [
            ("no arguments", [], {}),
            ("unknown arguments are ignored", ["-x", "--display=:1", "ünïcode"], {}),
        ]
        for name, args, env in cases:
            with self.subTest(name):
                done = run(args, **env)
                self.assertEqual(done.returncode, 101, done.stderr)
                self.assertIn("neither DISPLAY nor WAYLAND_DISPLAY is set", done.stderr)
                self.assertIn("xvfb-run velmora-gps", done.stderr)
                self.assertIn("scripts/with-xvfb.sh build/bin/velmora-gps", done.stderr)
                self.assertEqual(done.stdout, "")

    def test_a_display_that_cannot_be_opened_is_named(self):
        done = run([], DISPLAY=":65000")
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertIn("cannot open the display (DISPLAY=:65000)", done.stderr)
        self.assertNotIn("xvfb-run", done.stderr)

if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    VERSION = sys.argv.pop(1)
    unittest.main()
