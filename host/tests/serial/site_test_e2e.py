#!/usr/bin/python3
"""A Site Test in the whole program with the simulated receiver, driven as a
user would.

  with-xvfb.sh dbus-run-session -- /usr/bin/python3 site_test_e2e.py PROGRAM RECEIVER SCREENSHOT

The receiver runs its clock ten times faster than the wall clock
(--time-scale 10, at 115200 baud), so five minutes of receiver time take
half a minute. The Satellites view's Site Test button opens the form, its
"5 minutes" entry is chosen through the accessible menu, Start runs the
test, which ends by itself in the report with every line filled; a
screenshot of the report is left at SCREENSHOT. Save Report, with a path
typed into the save dialog, writes the five files side by side; the JSON
parses and agrees with the report shown, and the console names the folder.
"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serial_e2e  # noqa: E402
from serial_e2e import Failure, choose_port, press, program_run, text_of, wait_for, walk  # noqa: E402
from save_replay_e2e import dialog_named, type_into  # noqa: E402
from satellites_e2e import choose_baud  # noqa: E402

BAUD = 115200
SAVE_TITLE = "Save Report"
SUFFIXES = [".html", "-summary.json", "-epochs.csv", "-signals.csv", "-track.gpx"]
LINES = ["report-ttff", "report-availability", "report-used", "report-dop", "report-cn0",
         "report-sky-coverage", "report-position", "report-verdict"]


class FastReceiver(serial_e2e.Receiver):
    """The simulated receiver, its clock ten times the wall clock's pace."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program, "--time-scale", "10", "--baud", str(BAUD)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()


serial_e2e.Receiver = FastReceiver


def choose_entry(win, element_id, name):
    """Picks the entry `name` of the select `element_id` through its accessible menu."""
    selector = wait_for(f"#{element_id}", lambda: win.by_id(element_id))
    entry = wait_for(f"the {name!r} entry", lambda: next(
        (n for n in walk(selector) if n.get_role_name() == "menu item" and n.get_name() == name), None))
    if not Atspi.Action.do_action(entry, 0):
        raise Failure(f"the {name!r} entry could not be chosen")


def main():
    program, receiver_program, screenshot = sys.argv[1:4]
    with program_run(program, receiver_program, screenshot, "velmora-site-test-e2e-") as run:
        win = run.win
        choose_baud(win, BAUD)
        choose_port(win, run.pty_path)
        wait_for("received lines", lambda: "$GNGGA" in win.console(), lambda: f"Console: {win.console()!r}")

        # The form, five minutes, Start.
        press(win, "satellitesBtn")
        wait_for("the open view", lambda: win.button_reads("satellitesBtn", "Close Satellites"))
        press(win, "siteTestBtn")
        wait_for("the form's Start button", lambda: win.by_id("siteTestStartBtn"))
        choose_entry(win, "site-test-minutes", "5 minutes")
        press(win, "siteTestStartBtn")
        wait_for("the progress of a five-minute test", lambda: " of 5:00 · " in (win.text("site-test-progress") or ""),
                 lambda: f"Progress: {win.text('site-test-progress')!r}")
        started = time.monotonic()

        # It ends by itself in the report.
        wait_for("the report", lambda: all(win.text(i) for i in LINES),
                 lambda: f"Progress: {win.text('site-test-progress')!r}; "
                         f"report: {[(i, win.text(i)) for i in LINES]}", limit=240)
        report = {i: win.text(i) for i in LINES}
        if not report["report-availability"].endswith(" of 300 s"):
            raise Failure(f"not a five-minute test: {report['report-availability']!r}")
        print(f"the report after {time.monotonic() - started:.0f} s: " + "; ".join(report.values()))
        time.sleep(2)  # the tree runs ahead of the painted frame
        subprocess.run(["import", "-window", "root", screenshot], check=True)

        # Save Report: five files beside the name typed. The receiver goes
        # silent first, so the console's line about it stays in view.
        run.receiver.command("silence")
        run.receiver.next_line("Output: silence")
        folder = os.path.join(run.root, "reports")
        os.makedirs(folder)
        press(win, "siteReportSaveBtn")
        dialog = wait_for("the save dialog", lambda: dialog_named(win, SAVE_TITLE))
        proposed = wait_for("the proposed name", lambda: next(
            (text_of(n) for n in walk(dialog) if n.get_role_name() == "text" and text_of(n).endswith(".html")), None))
        if not proposed.startswith("site-") or len(proposed) != len("site-20261218-045150.html"):
            raise Failure(f"proposed {proposed!r}")
        serial_e2e.key_to_window(SAVE_TITLE, "ctrl+a")
        type_into(SAVE_TITLE, os.path.join(folder, "here.html"))
        serial_e2e.key_to_window(SAVE_TITLE, "Return")
        paths = [os.path.join(folder, "here" + s) for s in SUFFIXES]
        wait_for("the five files", lambda: all(os.path.exists(p) and os.path.getsize(p) > 0 for p in paths),
                 lambda: f"In the folder: {os.listdir(folder)}")
        with open(paths[1], encoding="utf-8") as f:
            summary = json.load(f)
        if summary["seconds"] != 300 or summary["verdict"] != report["report-verdict"]:
            raise Failure(f"the JSON says {summary['seconds']} s, {summary['verdict']!r}")
        print(f"saved {sorted(os.listdir(folder))} (proposed {proposed})")

        # The console says where, once the main view shows it again.
        press(win, "siteReportCloseBtn")
        press(win, "satellitesBtn")
        wait_for("the console's line", lambda: f"--- Saved the site report (5 files) to {folder} ---" in win.console(),
                 lambda: f"Console: {win.console()[-400:]!r}")
    print("site test end to end: all steps passed")


if __name__ == "__main__":
    main()
