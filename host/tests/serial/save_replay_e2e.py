#!/usr/bin/python3
"""Save Log, replaying the saved file and a typed device path, in the whole
program, driven as a user would.

  with-xvfb.sh dbus-run-session -- /usr/bin/python3 save_replay_e2e.py PROGRAM RECEIVER SCREENSHOT

1. Connect to the simulated receiver through the chooser, let lines arrive,
   disconnect, and save the log through the real save dialog (its proposed
   name checked): the console's lines are a run of the file's lines.
2. "Open a recording…" in the chooser plays a recording: Force Signal on it
   is not supported. The saved file played to its end shows its lines, and
   the page returns to idle with "--- Disconnected ---". Saving again gives
   the same bytes as the file played, so nothing was lost, changed or
   reordered on the way.
3. "Other device…": /dev/null is refused in the chooser with the system's
   message; the receiver's pseudo-terminal typed by hand connects.
"""
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serial_e2e import (CHOOSER_TITLE, Failure, children, click, connect, program_run,  # noqa: E402
                        key_to_window, press, text_of, wait_for, walk, x_window)

SAVE_TITLE = "Save Log"
OPEN_TITLE = "Open a recording"
STATUS = re.compile(r"^(--- .* ---|Waiting for data\.\.\.)$")


def type_into(title, text):
    subprocess.run(["xdotool", "windowfocus", "--sync", x_window(title), "type", "--delay", "30", text], check=True)


def dialog_named(win, name):
    app = win.app()
    if app is None:
        return None
    for node in children(app):
        if node.get_name() == name and node.get_role_name() in ("dialog", "file chooser"):
            return node
    return None


def received_lines(console):
    """The console's lines that came from the port (no banner, status or blank lines)."""
    return [line for line in console.split("\n") if line.strip() and not STATUS.match(line)]


def file_lines(data):
    """Complete, non-blank lines of a saved file, as the page shows them."""
    pieces = data.decode("utf-8", "replace").split("\n")[:-1]
    return [p[:-1] if p.endswith("\r") else p for p in pieces if p.strip()]


def is_run_of(part, whole):
    return any(whole[i:i + len(part)] == part for i in range(len(whole) - len(part) + 1))


def save_log(win, path):
    """Save Log, then the path typed into the save dialog; returns the proposed name."""
    press(win, "saveLogBtn")
    dialog = wait_for("the save dialog", lambda: dialog_named(win, SAVE_TITLE))
    proposed = wait_for("the proposed name", lambda: next(
        (text_of(n) for n in walk(dialog) if n.get_role_name() == "text" and text_of(n).endswith(".nmea")), None))
    key_to_window(SAVE_TITLE, "ctrl+a")
    type_into(SAVE_TITLE, path)
    key_to_window(SAVE_TITLE, "Return")
    wait_for("the save dialog to close", lambda: dialog_named(win, SAVE_TITLE) is None)
    wait_for(f"the saved file {path}", lambda: os.path.exists(path) and os.path.getsize(path) > 0)
    return proposed


def chooser_button(win, label):
    dialog = wait_for("the port chooser", win.chooser)
    return wait_for(f"the chooser's {label!r}", lambda: next(
        (n for n in walk(dialog) if n.get_role_name() == "push button" and n.get_name() == label), None))


def chooser_labels(win):
    dialog = win.chooser()
    return [] if dialog is None else [text_of(n) for n in walk(dialog) if n.get_role_name() == "label"]


def open_in_dialog(win, title, path, before_open=lambda: None):
    """The path typed into the open dialog `title`, then its Open button;
    returns once the dialog has closed. `before_open` runs just before the
    first press."""
    opener = wait_for("the open dialog", lambda: dialog_named(win, title))
    key_to_window(title, "ctrl+l")
    type_into(title, path)
    # Its button is pressed through the accessibility tree (without a
    # window manager the dialog's on-screen position is not reliable),
    # again if the dialog was still looking at the typed path.
    open_button = wait_for("its Open button", lambda: next(
        (n for n in walk(opener) if n.get_role_name() == "push button" and n.get_name() == "Open"), None))
    before_open()
    for _ in range(10):
        try:
            Atspi.Action.do_action(open_button, 0)
        except GLib.Error:
            pass  # gone already
        try:
            wait_for("the open dialog to close", lambda: dialog_named(win, title) is None, limit=3)
            break
        except Failure:
            continue


def open_recording(win, path):
    """Connect, "Open a recording…" in the chooser, the path typed into the
    open dialog; returns once the chooser has closed."""
    press(win, "connectBtn")
    click(chooser_button(win, "Open a recording…"))
    open_in_dialog(win, OPEN_TITLE, path)
    wait_for("the chooser to close", lambda: win.chooser() is None)


def main():
    program, receiver_program, screenshot = sys.argv[1:4]
    with program_run(program, receiver_program, screenshot, "velmora-save-replay-", home=True) as run:
        root, receiver, pty_path, win = run.root, run.receiver, run.pty_path, run.win

        # 1. Receive, disconnect, save.
        wait_for("the page", lambda: win.by_id("connectBtn"))
        if win.by_id("saveLogBtn") is not None:
            raise Failure("Save Log shows before anything was received")
        connect(win, pty_path, receiver=receiver)
        wait_for("lines", lambda: len(received_lines(win.console())) >= 12, lambda: f"Console: {win.console()!r}")
        # Some seconds of data, more than the console holds.
        time.sleep(8)
        receiver.command("silence")
        receiver.next_line("Output: silence")
        press(win, "connectBtn")
        wait_for("the disconnect", lambda: "--- Disconnected ---" in win.console(),
                 lambda: f"Console: {win.console()!r}")
        shown = received_lines(win.console())
        first = os.path.join(root, "first.nmea")
        proposed = save_log(win, first)
        if not proposed or not re.fullmatch(r"velmora-\d{8}-\d{6}\.nmea", proposed):
            raise Failure(f"the save dialog proposed {proposed!r}")
        with open(first, "rb") as f:
            saved = f.read()
        if not is_run_of(shown, file_lines(saved)):
            raise Failure(f"the console's lines are not in the saved file: {shown!r}")
        print(f"saved {len(saved)} bytes as {proposed!r} proposed; the console's {len(shown)} lines are in it")

        # 2. Force Signal on a recording: one of long lines (a minute at
        # 9600 baud, a line a second), so that the replay still runs however
        # slowly the press arrives and the answer stays in the console long
        # after it; a busy machine can take seconds to read the console.
        # Disconnect then ends the replay.
        long_path = os.path.join(root, "long.nmea")
        with open(long_path, "wb") as f:
            f.write(b"".join(b"$GPTXT,01,01,02,%02d %s\r\n" % (i, b"LONG LINE " * 96) for i in range(60)))
        open_recording(win, long_path)
        wait_for("the replay", lambda: win.button_reads("connectBtn", "Disconnect")
                 and "--- Disconnected ---" not in win.console(), lambda: f"Console: {win.console()!r}")
        press(win, "restartBtn")
        wait_for("Force Signal on a recording",
                 lambda: "--- Force Signal Not Supported by Hardware ---" in win.console(),
                 lambda: f"Console: {win.console()!r}")
        press(win, "connectBtn")
        wait_for("the replay to stop", lambda: win.console().rstrip().endswith("--- Disconnected ---")
                 and win.button_reads("connectBtn", "Connect Receiver"),
                 lambda: f"Console: {win.console()!r}")

        # Replay the saved file to its end (connecting starts a new console,
        # so the Force Signal line above is gone once this replay has begun).
        open_recording(win, first)
        wait_for("the end of the recording", lambda: "--- Disconnected ---" in win.console()
                 and "Force Signal" not in win.console()
                 and win.button_reads("connectBtn", "Connect Receiver"),
                 lambda: f"Console: {win.console()!r}")
        subprocess.run(["import", "-window", "root", screenshot], check=True)
        replayed = received_lines(win.console())
        expected = file_lines(saved)[-len(replayed):] if replayed else []
        if not replayed or replayed != expected:
            raise Failure(f"the replay showed {replayed[-5:]!r}, the file ends {expected[-5:]!r}")
        second = os.path.join(root, "second.nmea")
        save_log(win, second)
        with open(second, "rb") as f:
            again = f.read()
        if again != saved:
            raise Failure(f"the replay received {len(again)} bytes, not the {len(saved)} bytes played")
        print(f"replayed: {len(replayed)} lines shown, {len(again)} bytes received, identical to the file")

        # 3. Other device…: refused with the system's message, then accepted.
        press(win, "connectBtn")
        click(chooser_button(win, "Other device…"))
        key_to_window(CHOOSER_TITLE, "ctrl+a")
        type_into(CHOOSER_TITLE, "/dev/null")
        key_to_window(CHOOSER_TITLE, "Return")
        refusal = "Cannot use /dev/null: Inappropriate ioctl for device (not a terminal)"
        wait_for("the refusal", lambda: refusal in chooser_labels(win), lambda: f"Labels: {chooser_labels(win)}")
        receiver.command("normal")
        receiver.next_line("Output: normal")
        key_to_window(CHOOSER_TITLE, "ctrl+a")
        type_into(CHOOSER_TITLE, pty_path)
        key_to_window(CHOOSER_TITLE, "Return")
        wait_for("the chooser to close", lambda: win.chooser() is None)
        wait_for("lines from the typed device", lambda: "$GNGGA" in win.console(),
                 lambda: f"Console: {win.console()!r}")
        recent = os.path.join(root, "data", "dav.uvuzoveziz.edazorodudoz", "recent-devices")
        with open(recent) as f:
            if f.read() != pty_path + "\n":
                raise Failure(f"{recent} does not hold {pty_path}")
        print(f"Other device: /dev/null refused, {pty_path} connected and remembered")
    print("save and replay end to end: all steps passed")


if __name__ == "__main__":
    main()
