"""The program's own save and open dialogs (IFileSaveDialog and
IFileOpenDialog, windows/log_files.cpp), shown by velmora_picker_probe under
Wine and driven as a user would.

file_dialogs_test.py PICKER_PROBE_EXE

Runs on a virtual X display with WINEPREFIX set (wine-run.sh). The save
dialog, titled "Save Log", proposes velmora-20261215-101500.nmea in the
folder the probe names first (Documents, or the profile folder); Enter
takes it and the file is written there. The dialog's close button cancels,
which the probe reports as such. The open dialog, titled "Open a
recording", opens the file typed into it. A screenshot of the save dialog
is kept beside the test run's Wine prefix for a person to look at.
"""
import os
import subprocess
import sys
import time

from wine_windows import close_window, fail, wait_for, window_named

NAME = "velmora-20261215-101500.nmea"


def to_window(window, *xdotool):
    """Gives the window the input focus, then sends keys as the keyboard does."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", *xdotool], check=True)


def run_probe(probe, mode, title, act):
    """Starts the probe, lets `act(window)` answer its dialog, returns its lines."""
    started = subprocess.Popen(["wine", probe, mode], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        window = wait_for(f'a window titled "{title}"', lambda: window_named(title), 120)[0]
        time.sleep(1)  # the dialog fills its controls after it shows
        act(window)
        try:
            out, _ = started.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            fail(f"the {title} dialog did not end")
    finally:
        if started.poll() is None:
            started.kill()
    lines = out.splitlines()
    print(mode, lines, flush=True)
    if len(lines) != 2 or not lines[0].startswith("folder "):
        fail(f"probe output: {lines!r}")
    return lines[0][len("folder "):], lines[1]


def private_documents(prefix):
    """Wine links the profile's Documents to the home folder; the test's
    files stay inside its own prefix instead."""
    users = os.path.join(prefix, "drive_c", "users")
    for user in os.listdir(users):
        documents = os.path.join(users, user, "Documents")
        if os.path.islink(documents):
            os.unlink(documents)
            os.mkdir(documents)


def main():
    probe = sys.argv[1]
    prefix = os.environ["WINEPREFIX"]
    private_documents(prefix)

    def accept_proposed(window):
        subprocess.run(["import", "-window", "root", prefix + "-save-dialog.png"], check=False)
        to_window(window, "key", "Return")

    folder, answer = run_probe(probe, "save", "Save Log", accept_proposed)
    expected = folder.rstrip("\\") + "\\" + NAME
    if answer != "saved " + expected:
        fail(f"save: {answer!r}, expected 'saved {expected}'")
    if not folder.lower().endswith("\\documents"):
        fail(f"the dialog starts in {folder!r}, not in Documents")
    unix = subprocess.run(["winepath", "-u", expected], capture_output=True, text=True).stdout.strip()
    if not os.path.realpath(unix).startswith(os.path.realpath(prefix) + os.sep):
        fail(f"{unix} is outside the test's prefix")
    with open(unix, "rb") as written:
        if written.read() != b"probe\r\n":
            fail(f"{unix} does not hold what the probe wrote")

    _, answer = run_probe(probe, "save", "Save Log", close_window)
    if answer != "cancelled":
        fail(f"closing the dialog: {answer!r}, expected 'cancelled'")

    def type_path(window):
        to_window(window, "type", "--delay", "20", expected)
        to_window(window, "key", "Return")

    _, answer = run_probe(probe, "open", "Open a recording", type_path)
    if answer != f"opened {expected} 7":
        fail(f"open: {answer!r}")
    print("file dialogs: ok")


if __name__ == "__main__":
    main()
