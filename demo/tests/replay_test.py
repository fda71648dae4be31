#!/usr/bin/python3
"""The simulated receiver playing a recording (--replay, --loop).

  replay_test.py RECEIVER

Reads the receiver's pseudo-terminal as a program would (at 9600 baud, so the
line's buffer holds seconds of data however late the reader starts) and
checks that the
recording's bytes arrive unchanged and in order; without --loop the receiver
unplugs itself at the end (the reader sees the line go away), with --loop the
recording starts again.
"""
import os
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

# Only guards against a hang; nothing is timed.
DEADLINE_SECONDS = 60


def recording():
    """Every byte value once, then NMEA lines: a replay must not touch any byte."""
    lines = b"".join(b"$GPGSV,3,1,11,%02d,40,083,46*7A\r\n" % (i % 32) for i in range(30))
    return bytes(range(256)) + lines


def start(receiver, path, *extra):
    proc = subprocess.Popen([receiver, "--replay", path, "--baud", "9600", *extra],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline()
    if not first.startswith("Simulated receiver on "):
        sys.exit(f"FAIL: the receiver said {first!r}")
    pty_path = first.split()[3]
    fd = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)  # a flush would drop what was sent already
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return proc, fd


def read_until(fd, enough):
    """Reads until enough(data) holds or the line goes away; returns (data, gone)."""
    data = b""
    end = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < end:
        if not select.select([fd], [], [], 0.5)[0]:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
        if enough(data):
            return data, False
    sys.exit(f"FAIL: gave up after {len(data)} bytes")


def main():
    receiver = sys.argv[1]
    content = recording()
    with tempfile.TemporaryDirectory(prefix="velmora-replay-") as folder:
        path = os.path.join(folder, "drive.nmea")
        with open(path, "wb") as f:
            f.write(content)

        proc, fd = start(receiver, path)
        try:
            data, gone = read_until(fd, lambda d: False)
        finally:
            os.close(fd)
            proc.terminate()
            rest = proc.communicate()[0]
        if data != content:
            sys.exit(f"FAIL: the replay sent {len(data)} bytes, not the recording's {len(content)} unchanged")
        if not gone or "End of recording" not in rest:
            sys.exit(f"FAIL: the receiver did not unplug at the end: {rest!r}")
        print(f"--replay: {len(data)} bytes unchanged, then unplugged")

        proc, fd = start(receiver, path, "--loop")
        try:
            data, gone = read_until(fd, lambda d: len(d) >= 2 * len(content) + 10)
        finally:
            os.close(fd)
            proc.terminate()
            proc.communicate()
        if gone or data[:2 * len(content)] != content * 2:
            sys.exit("FAIL: with --loop the recording did not start again at its end")
        print("--loop: the recording starts again at its end")

        bad = subprocess.run([receiver, "--loop"], capture_output=True, text=True)
        if bad.returncode != 2 or "--replay" not in bad.stderr:
            sys.exit(f"FAIL: --loop alone was accepted: {bad.returncode} {bad.stderr!r}")
        missing = subprocess.run([receiver, "--replay", os.path.join(folder, "none")], capture_output=True, text=True)
        if missing.returncode != 2 or "No such file" not in missing.stderr:
            sys.exit(f"FAIL: a missing recording was not refused: {missing.returncode} {missing.stderr!r}")
    print("replay: all checks passed")


if __name__ == "__main__":
    main()
