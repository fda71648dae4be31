#!/usr/bin/python3
"""The Satellites view in the whole program, with the simulated receiver's
multi-band output at 38400 baud, driven as a user would.

  with-xvfb.sh dbus-run-session -- /usr/bin/python3 satellites_e2e.py PROGRAM RECEIVER SCREENSHOT

The 38400 baud entry is chosen in the baud selector through the
accessibility tree, the receiver connected through the chooser, and the
"Satellites" button pressed: the table fills with both signals of every
system, the summary counts the satellites used and tracked and gives a
mean for each band. A screenshot of the open view is left at SCREENSHOT.
The same button closes the view and the console shows again.
"""
import os
import queue
import re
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

BAUD = 38400
SYSTEMS = ["GPS", "GLONASS", "Galileo", "BeiDou"]
# One signal of each band from each system's pair (the receiver sends GPS
# L1 C/A + L5, GLONASS L1 + L2, Galileo E1 + E5a, BeiDou B1I + B2a).
SIGNALS = ["L1 C/A", "L5-I", "L1 OF", "L2 OF", "E1", "E5a", "B1I", "B2a"]


class MultibandReceiver(serial_e2e.Receiver):
    """The simulated receiver with every system on two bands, at 38400 baud."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program, "--multiband", "--baud", str(BAUD)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()


# The shared run starts this receiver in place of the single-band one.
serial_e2e.Receiver = MultibandReceiver


def choose_baud(win, baud):
    """Picks the baud selector's entry for `baud` through its accessible menu."""
    selector = wait_for("the baud selector", lambda: win.by_id("baudrate"))
    entry = wait_for(f"the {baud} Baud entry", lambda: next(
        (n for n in walk(selector) if n.get_role_name() == "menu item" and n.get_name() == f"{baud} Baud"), None))
    if not Atspi.Action.do_action(entry, 0):
        raise Failure(f"the {baud} Baud entry could not be chosen")


def table_rows(win):
    """The texts of the Satellites table's body rows, one list of cell texts per row."""
    table = win.by_id("sat-table")
    if table is None:
        return []
    rows = []
    for node in walk(table):
        if node.get_role_name() == "table row":
            cells = [text_of(c) for c in walk(node) if c.get_role_name() == "table cell"]
            if cells:  # the heading row holds column headers, not cells
                rows.append(cells)
    return rows


def filled(win):
    """The view's table and summary once every system and signal is in them."""
    used = re.fullmatch(r"(\d+) used of (\d+) tracked", win.text("sat-used") or "")
    if not used or int(used.group(1)) == 0:
        return None
    rows = table_rows(win)
    systems, bands = win.text("sat-systems") or "", win.text("sat-bands") or ""
    # The view may change while its rows are read one by one: a summary
    # that reads the same after them says the rows are of one moment.
    if (win.text("sat-used") or "") != used.group(0):
        return None
    signals = {row[2] for row in rows if len(row) == 7}
    if not (all(s in systems for s in SYSTEMS) and all(f"{b} " in bands for b in ("L1", "L2", "L5"))
            and set(SIGNALS) <= signals):
        return None
    return rows, used


def main():
    program, receiver_program, screenshot = sys.argv[1:4]
    with program_run(program, receiver_program, screenshot, "velmora-satellites-e2e-") as run:
        win = run.win

        # 1. 38400 baud, then the receiver through the chooser.
        choose_baud(win, BAUD)
        choose_port(win, run.pty_path)
        wait_for(f"the connection at {BAUD} baud", lambda: f"--- Connected at {BAUD} Baud ---" in win.console(),
                 lambda: f"Console: {win.console()!r}")
        wait_for("multi-band lines", lambda: re.search(r"\$GAGSV,[^\n]*,7\*", win.console()),
                 lambda: f"Console: {win.console()!r}")
        print(f"connected to {run.pty_path} at {BAUD} baud")

        # 2. The Satellites button opens the view, which fills.
        press(win, "satellitesBtn")
        wait_for("the open view", lambda: win.button_reads("satellitesBtn", "Close Satellites"),
                 lambda: f"The button reads {win.button_name('satellitesBtn')!r}")
        rows, used = wait_for("the table and summary with every system and band", lambda: filled(win),
                              lambda: f"Summary: {[win.text(i) for i in ('sat-used', 'sat-systems', 'sat-bands')]}; "
                                      f"rows: {table_rows(win)[:6]}")
        satellites = [row for row in rows if row[0]]
        # Every tracked satellite has a row of its own, and some a second signal's.
        if len(satellites) < int(used.group(2)) or len(rows) <= len(satellites):
            raise Failure(f"{len(rows)} rows for {len(satellites)} satellites against {used.group(0)!r}")
        print(f"{len(rows)} signal rows of {len(satellites)} satellites; {used.group(0)}; "
              f"{win.text('sat-systems')}; {win.text('sat-bands')}; {win.text('sat-band-diff')}")
        time.sleep(2)  # the tree runs ahead of the painted frame
        subprocess.run(["import", "-window", "root", screenshot], check=True)

        # 3. The same button closes it: the console is on screen again.
        press(win, "satellitesBtn")
        wait_for("the closed view", lambda: win.button_reads("satellitesBtn", "Satellites")
                 and win.by_id("console").get_extents(Atspi.CoordType.SCREEN).width > 0)
        print("closed: the console shows again")
    print("satellites end to end: all steps passed")


if __name__ == "__main__":
    main()
