#!/usr/bin/env python3
"""The real program under a virtual X display (run by scripts/with-xvfb.sh):
its window `main`, the page in it, arguments other than --help and --version
ignored, closing the window, two independent starts, and a window that fits
a screen smaller than its default size.

    window_test.py PROGRAM
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, Xatom, display, protocol

PROGRAM = None
TITLE = "Velmora GPS Live Analyzer"
# Hang guards, not speed checks: how long to wait before giving up.
APPEAR_LIMIT = 60
PAINT_LIMIT = 120
EXIT_LIMIT = 30


def wait_for(what, check, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.2)
    raise AssertionError(f"gave up waiting for {what}")


class Program:
    """One run of the program with its own data folder."""

    def __init__(self, args=(), data_home=None, display_name=None):
        self.data_home = data_home or tempfile.mkdtemp(prefix="velmora-window-test-")
        env = dict(os.environ, XDG_DATA_HOME=self.data_home)
        if display_name:
            env["DISPLAY"] = display_name
        self.proc = subprocess.Popen([PROGRAM, *args], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def close_window(self, d, win):
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(
            window=win, client_type=wm_protocols,
            data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(event, event_mask=X.NoEventMask)
        d.flush()

    def wait_exit(self):
        try:
            out, err = self.proc.communicate(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError("the program did not end after its window was closed")
        return self.proc.returncode, err.decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def windows_of(d, pid):
    """Top-level windows titled TITLE that belong to process `pid`."""
    pid_atom = d.intern_atom("_NET_WM_PID")
    found = []
    for win in d.screen().root.query_tree().children:
        try:
            name = win.get_full_text_property(d.intern_atom("_NET_WM_NAME")) or win.get_wm_name()
            prop = win.get_full_property(pid_atom, Xatom.CARDINAL)
            attrs = win.get_attributes()
        except Exception:
            continue
        if name == TITLE and prop and prop.value[0] == pid and attrs.map_state == X.IsViewable:
            found.append(win)
    return found


def distinct_colours(win_id, display_name=None):
    where = ["-display", display_name] if display_name else []
    png = subprocess.run(["import", *where, "-window", str(win_id), "png:-"],
                         capture_output=True, check=True).stdout
    out = subprocess.run(["convert", "png:-", "-format", "%k", "info:"], input=png,
                         capture_output=True, check=True).stdout
    return int(out.strip() or 0)


class SmallScreen:
    """A virtual X screen of its own, WIDTH x HEIGHT, for as long as it is used."""

    def __init__(self, width, height):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.server.kill()
            raise AssertionError("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=EXIT_LIMIT)


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.d = display.Display()
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        self.d.close()

    def start(self, args=()):
        p = Program(args)
        self.programs.append(p)
        win = wait_for("the window", lambda: (windows_of(self.d, p.proc.pid) or [None])[0],
                       APPEAR_LIMIT)
        return p, win

    def test_window_page_and_close(self):
        # Beside --help and --version (command_line_test.py), arguments are
        # ignored: with or without them (even ones a toolkit would take), the
        # same window, page and exit.
        cases = [
            ("no arguments", []),
            ("arbitrary arguments", ["-x", "file:///etc/passwd",
                                     "--display=:9999", "--gtk-debug=all", "ünïcode"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                p, win = self.start(args)
                geometry = win.get_geometry()
                self.assertEqual((geometry.width, geometry.height), (1400, 900))
                # The page is served and painted: far more than a blank area.
                wait_for("the page to be painted", lambda: distinct_colours(win.id) > 64,
                         PAINT_LIMIT)
                # The page's own document title is not carried to the window.
                self.assertEqual(win.get_full_text_property(self.d.intern_atom("_NET_WM_NAME")),
                                 TITLE)
                self.assertTrue(os.path.isdir(
                    os.path.join(p.data_home, "dav.uvuzoveziz.edazorodudoz")))
                p.close_window(self.d, win)
                status, err = p.wait_exit()
                self.assertEqual(status, 0, err)

    def test_window_fits_a_smaller_screen(self):
        # On a 1280x720 screen (a common laptop's) the default 1400x900 is cut
        # to the screen's work area, here the whole screen: every edge of the
        # window, and so its controls, within reach.
        screen = SmallScreen(1280, 720)
        self.addCleanup(screen.close)
        small = display.Display(screen.name)
        self.addCleanup(small.close)
        p = Program(display_name=screen.name)
        self.programs.append(p)
        win = wait_for("the window", lambda: (windows_of(small, p.proc.pid) or [None])[0],
                       APPEAR_LIMIT)
        geometry = win.get_geometry()
        origin = win.translate_coords(small.screen().root, 0, 0)
        left, top = -origin.x, -origin.y
        self.assertEqual((geometry.width, geometry.height), (1280, 720))
        self.assertTrue(left >= 0 and top >= 0 and left + geometry.width <= 1280
                        and top + geometry.height <= 720,
                        f"window at {left},{top} sized {geometry.width}x{geometry.height}")
        wait_for("the page to be painted", lambda: distinct_colours(win.id, screen.name) > 64,
                 PAINT_LIMIT)
        p.close_window(small, win)
        status, err = p.wait_exit()
        self.assertEqual(status, 0, err)

    def test_two_starts_are_independent(self):
        first, first_win = self.start()
        second, second_win = self.start()
        self.assertNotEqual(first_win.id, second_win.id)
        first.close_window(self.d, first_win)
        status, err = first.wait_exit()
        self.assertEqual(status, 0, err)
        self.assertIsNone(second.proc.poll(), "closing one window ended the other program")
        self.assertEqual(len(windows_of(self.d, second.proc.pid)), 1)
        second.close_window(self.d, second_win)
        status, err = second.wait_exit()
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
