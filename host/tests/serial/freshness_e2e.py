#!/usr/bin/python3
"""Old values never look live, in the whole program, driven as a user would.

  with-xvfb.sh dbus-run-session -- /usr/bin/python3 freshness_e2e.py PROGRAM RECEIVER SCREENSHOT

A simulated receiver with a fix fills the metrics; after Disconnect a second
simulated receiver that sends nothing (started with --fault silence) is
connected. The metrics keep their texts, but the panel says they are from
the previous connection. A screenshot of that moment is left at SCREENSHOT.
"""
import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serial_e2e  # noqa: E402
from serial_e2e import Failure, choose_port, connect, press, program_run, wait_for  # noqa: E402


METRICS_TITLE = "Parsed Navigation Metrics"


class SilentReceiver(serial_e2e.Receiver):
    """The simulated receiver started silent: a port that sends nothing."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program, "--baud", "9600", "--fault", "silence"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()


def metrics_age(win):
    """What the metrics panel's heading says of its values' age: the text of
    `metrics-age`, or, where the engine folds that span into its heading,
    the heading's text after its title."""
    own = win.text("metrics-age")
    if own is not None:
        return own
    document = win.document()
    for node in serial_e2e.walk(document) if document is not None else ():
        if node.get_role_name() == "heading":
            text = serial_e2e.text_of(node)
            if text.startswith(METRICS_TITLE):
                return text[len(METRICS_TITLE):].strip()
    return None


def main():
    program, receiver_program, screenshot = sys.argv[1:4]
    with program_run(program, receiver_program, screenshot, "velmora-freshness-e2e-") as run:
        win = run.win

        # 1. A receiver with a fix: the metrics fill and read as current.
        connect(win, run.pty_path, receiver=run.receiver)
        latitude = wait_for("a latitude", lambda: (win.text("ui-lat") or "-") != "-" and win.text("ui-lat"),
                            lambda: f"Metrics: {[win.text(i) for i in serial_e2e.METRICS]}")
        wait_for("current metrics", lambda: metrics_age(win) == "",
                 lambda: f"the age reads {metrics_age(win)!r}")
        print(f"connected; latitude {latitude}, the metrics current")

        # 2. Disconnect, then a receiver that sends nothing.
        press(win, "connectBtn")
        wait_for("the disconnect", lambda: "--- Disconnected ---" in win.console(),
                 lambda: f"Console: {win.console()!r}")
        # The fix wanders by a metre or so: what stays is what was shown last
        # before the disconnect, not what was read while connecting.
        latitude = win.text("ui-lat")
        silent = SilentReceiver(receiver_program)
        try:
            silent_path = silent.start_line()
            choose_port(win, silent_path)
            wait_for("the second connection", lambda: "--- Connected at 9600 Baud ---" in win.console(),
                     lambda: f"Console: {win.console()!r}")
            # The values stay, and the panel says where they came from.
            wait_for("the metrics marked as from the previous connection",
                     lambda: metrics_age(win) == "From the previous connection",
                     lambda: f"the age reads {metrics_age(win)!r}")
            if win.text("ui-lat") != latitude:
                raise Failure(f"the latitude changed to {win.text('ui-lat')!r} without a sentence")
            print(f"silent receiver at {silent_path}: {metrics_age(win)!r}, latitude still {latitude}")
            time.sleep(1)  # the tree runs ahead of the painted frame
            subprocess.run(["import", "-window", "root", screenshot], check=True)
        finally:
            if silent.proc.poll() is None:
                silent.proc.terminate()
                silent.proc.wait()
    print("freshness end to end: all steps passed")


if __name__ == "__main__":
    main()
