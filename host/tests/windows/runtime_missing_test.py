"""The program on a machine without the web view runtime, under Wine.

runtime_missing_test.py VELMORA_GPS_EXE DIALOG_PROBE_EXE

Runs on a virtual X display with WINEPREFIX set (wine-run.sh). The
Runtime-missing dialog must come up titled "Error" with its three paragraphs
and the download link, close with its title-bar button, and the
process must then end with status 101 and its message on standard error,
leaving no window behind. A screenshot of the dialog is kept beside the test
run's Wine prefix for a person to look at.
"""
import os
import subprocess
import sys

from wine_windows import close_window, fail, wait_for, window_named

LINK = "https://developer.microsoft.com/en-us/microsoft-edge/webview2"
CONTENT = (
    "Could not find the WebView2 Runtime.\n\n"
    f'Make sure it is installed or download it from <A HREF="{LINK}">{LINK}</A>\n\n'
    "You may have it installed on another user account, but it is not available for this one.\n"
)
MESSAGE = "Failed to setup app: the WebView2 Runtime is missing"


def dialog_windows():
    return window_named("Error")


def main():
    program, probe = sys.argv[1], sys.argv[2]
    started = subprocess.Popen(["wine", program, "--any", "arguments"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        windows = wait_for('a window titled "Error"', dialog_windows, 120)
        print("dialog windows:", windows, flush=True)

        # What the dialog says, read from its controls.
        probe_out = wait_for("the dialog's texts", lambda: subprocess.run(
            ["wine", probe, "Error"], capture_output=True, text=True).stdout, 60)
        print(probe_out, flush=True)
        lines = probe_out.splitlines()
        if lines[0] != "title\tError":
            fail(f"title line: {lines[0]!r}")
        texts = [line.split("\t", 1)[1] for line in lines[1:] if "\t" in line]
        shown = [t.replace("\\n", "\n").replace("\\r", "") for t in texts]
        if CONTENT not in shown and CONTENT.rstrip("\n") not in shown:
            fail(f"no control holds the dialog's content: {shown!r}")
        if not any(t in ("OK", "&OK") for t in shown):
            fail(f"no OK button: {shown!r}")

        shot = os.path.join(os.environ["WINEPREFIX"] + "-runtime-missing.png")
        subprocess.run(["import", "-window", "root", shot], check=False)
        print("screenshot:", shot, flush=True)

        if started.poll() is not None:
            fail(f"the program ended while its dialog was up: {started.returncode}")

        # Closed with the title bar's close button, as a window manager sends
        # it (WM_DELETE_WINDOW). Esc did not reach the dialog under Wine on
        # Xvfb, with or without a small window manager, so it is not pressed here.
        close_window(windows[0])
        try:
            started.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the close button did not close the dialog")
        stderr = started.stderr.read()
        print("stderr:", stderr, flush=True)
        if started.returncode != 101:
            fail(f"exit status {started.returncode}, expected 101")
        if MESSAGE not in stderr.splitlines():
            fail(f"standard error lacks {MESSAGE!r}")
        if dialog_windows():
            fail("a window is left behind")
    finally:
        if started.poll() is None:
            started.kill()
    print("runtime-missing dialog: ok")


if __name__ == "__main__":
    main()
