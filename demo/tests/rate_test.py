#!/usr/bin/python3
"""The simulated receiver's line rate as a reader sees it, and its pid line.

  rate_test.py RECEIVER

The receiver runs at 9600 baud. A reader that changes its terminal's rate in
the middle of a second's sentences must see the change at once: sentences
still waiting to go out arrive garbled after a switch to a wrong rate, and
readable after a switch back to the right one. Each switch drops what the
terminal had already buffered, as a program does when it opens a port.
"""
import functools
import os
import re
import select
import subprocess
import sys
import termios
import time
import tty

# Only guards against a hang; nothing is timed.
DEADLINE_SECONDS = 30
SENTENCE = re.compile(rb"^\$([A-Z]{5},[^*]*)\*([0-9A-F]{2})\r?$")


def valid(line):
    m = SENTENCE.match(line)
    return bool(m) and functools.reduce(lambda a, b: a ^ b, m.group(1), 0) == int(m.group(2), 16)


class Reader:
    """The receiver's terminal read as a program would, line by line."""

    def __init__(self, path, rate):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)
        self.data = b""
        self.set_rate(rate, flush=False)

    def set_rate(self, rate, flush=True):
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = rate
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        if flush:
            termios.tcflush(self.fd, termios.TCIFLUSH)
            self.data = b""

    def more(self):
        end = time.monotonic() + DEADLINE_SECONDS
        while time.monotonic() < end:
            if select.select([self.fd], [], [], 0.5)[0]:
                self.data += os.read(self.fd, 4096)
                return
        sys.exit(f"FAIL: nothing arrived; last bytes {self.data[-80:]!r}")

    def line(self):
        while b"\n" not in self.data:
            self.more()
        line, self.data = self.data.split(b"\n", 1)
        return line

    def inside_a_line(self):
        """Reads until a line has ended and the next one has begun: the
        receiver is then in the middle of a second's sentences."""
        while True:
            self.more()
            if b"\n" in self.data and not self.data.endswith(b"\n"):
                return


def start(receiver):
    proc = subprocess.Popen([receiver, "--baud", "9600"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline()
    m = re.match(r"Simulated receiver on (\S+) at 9600 baud, pid (\d+)", first)
    if not m:
        sys.exit(f"FAIL: the receiver said {first!r}")
    if int(m.group(2)) != proc.pid:
        sys.exit(f"FAIL: the receiver printed pid {m.group(2)}, it is {proc.pid}")
    return proc, m.group(1)


def main():
    receiver = sys.argv[1]
    proc, path = start(receiver)
    try:
        reader = Reader(path, termios.B9600)

        # Right rate, then wrong: wait for the first sentence of a second, so
        # the rest of that second's sentences are still to come.
        while not reader.line().startswith(b"$GNGGA"):
            pass
        reader.inside_a_line()
        reader.set_rate(termios.B4800)
        lines = [reader.line() for _ in range(30)]
        readable = [line for line in lines if valid(line)]
        if readable:
            sys.exit(f"FAIL: after the switch to 4800 baud these arrived readable: {readable[:3]!r}")
        print(f"9600 -> 4800: {len(lines)} lines, none readable")

        # Wrong rate, then right: the line after the one cut by the switch
        # is readable, not only those of the next second.
        reader.inside_a_line()
        reader.set_rate(termios.B9600)
        reader.line()  # cut by the switch
        first = reader.line()
        if not valid(first):
            sys.exit(f"FAIL: after the switch back to 9600 baud the next line was {first!r}")
        print(f"4800 -> 9600: the next line was readable ({first[:6].decode()})")
        os.close(reader.fd)
    finally:
        proc.terminate()
        proc.wait()
    print("rate: all checks passed")


if __name__ == "__main__":
    main()
