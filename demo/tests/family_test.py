#!/usr/bin/python3
"""Commands written to the simulated receiver's terminal, as a program writes
them, and what comes back.

  family_test.py RECEIVER

As a MediaTek receiver: its identity, 10 epochs a second after PMTK220,100
(each with its own time to the hundredth), a switch to 57600 baud after
PMTK251 (garbage at the old rate, sentences at the new one), and with
--ignore-baud the rate kept. As a u-blox receiver: MON-VER, and a cold start
that drops the fix until --ttff-cold has passed. As an Airoha receiver: its
identity. And the sky mask and C/N0 offset in the receiver's own output.
"""
import functools
import os
import re
import struct
import subprocess
import sys
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rate_test import Reader  # noqa: E402

# Bounds the lines read while waiting for an answer; nothing is timed.
MAX_LINES = 400


def fail(message):
    sys.exit(f"FAIL: {message}")


def checks_out(line):
    """A sentence of any kind whose checksum holds."""
    m = re.match(rb"^\$([^*$]*)\*([0-9A-F]{2})\r?$", line)
    return bool(m) and functools.reduce(lambda a, b: a ^ b, m.group(1), 0) == int(m.group(2), 16)


def start(receiver, *args):
    proc = subprocess.Popen([receiver, "--baud", "9600", *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline()
    m = re.match(r"Simulated receiver on (\S+) at 9600 baud", first)
    if not m:
        proc.kill()
        fail(f"the receiver said {first!r}")
    return proc, Reader(m.group(1), termios.B9600)


def stop(proc, reader):
    os.close(reader.fd)
    proc.terminate()
    proc.wait()


def until(reader, wanted, what):
    """Reads lines until `wanted(line)`; returns that line."""
    for _ in range(MAX_LINES):
        line = reader.line()
        if wanted(line):
            return line
    fail(f"no {what} in {MAX_LINES} lines")


def gga_lines(reader, count):
    return [line for line in (reader.line() for _ in range(count)) if line.startswith(b"$GNGGA") and checks_out(line)]


def seconds_of(gga):
    clock = gga.split(b",")[1].decode()
    return int(clock[0:2]) * 3600 + int(clock[2:4]) * 60 + float(clock[4:])


def ubx_frame(cls, msg_id, payload=b""):
    body = bytes([cls, msg_id]) + struct.pack("<H", len(payload)) + payload
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return b"\xb5\x62" + body + bytes([a, b])


def ubx_reply(reader, cls, msg_id):
    """The payload of the next frame of this class and id in the stream."""
    head = bytes([0xB5, 0x62, cls, msg_id])
    for _ in range(MAX_LINES):
        at = reader.data.find(head)
        if at >= 0 and len(reader.data) >= at + 6:
            length = struct.unpack_from("<H", reader.data, at + 4)[0]
            if len(reader.data) >= at + 8 + length:
                frame = reader.data[at:at + 8 + length]
                if frame != ubx_frame(cls, msg_id, frame[6:-2]):
                    fail(f"a broken frame {frame!r}")
                reader.data = reader.data[at + 8 + length:]
                return frame[6:-2]
        reader.more()
    fail(f"no UBX {cls:02X} {msg_id:02X} frame")


def mediatek(receiver):
    proc, reader = start(receiver, "--family", "mtk")
    try:
        os.write(reader.fd, b"$PMTK605*31\r\n")
        until(reader, lambda l: l.startswith(b"$PMTK705,") and checks_out(l), "PMTK705 identity")
        print("mtk: PMTK605 answered with PMTK705")

        os.write(reader.fd, b"$PMTK220,100*2F\r\n")
        until(reader, lambda l: l == b"$PMTK001,220,3*30\r", "acknowledgement of PMTK220")
        times = [seconds_of(g) for g in gga_lines(reader, 40)]
        # A whole second between two others: its epochs, in order.
        whole = sorted({int(t) for t in times})
        if len(whole) < 3:
            fail(f"10 Hz epochs span under three seconds: {times}")
        second = [round((t - whole[1]) * 100) for t in times if int(t) == whole[1]]
        if second != list(range(0, 100, 10)):
            fail(f"a second at 10 Hz carried epochs at hundredths {second}")
        print(f"mtk: 10 Hz, one second's epochs at .{' .'.join(f'{h:02d}' for h in second)}")

        os.write(reader.fd, b"$PMTK251,57600*2C\r\n")
        until(reader, lambda l: l == b"$PMTK001,251,3*36\r", "acknowledgement of PMTK251")
        after = [reader.line() for _ in range(8)]
        if any(checks_out(line) for line in after):
            fail(f"at the old rate after the switch, readable lines: {[l for l in after if checks_out(l)]!r}")
        reader.set_rate(termios.B57600)
        reader.line()  # cut by the switch
        new_rate = [reader.line() for _ in range(8)]
        if not all(checks_out(line) for line in new_rate):
            fail(f"at 57600 baud after the switch: {new_rate!r}")
        print("mtk: after PMTK251,57600 garbage at 9600 baud, sentences at 57600")
    finally:
        stop(proc, reader)

    proc, reader = start(receiver, "--family", "mtk", "--ignore-baud")
    try:
        os.write(reader.fd, b"$PMTK251,57600*2C\r\n")
        until(reader, lambda l: l == b"$PMTK001,251,3*36\r", "acknowledgement of PMTK251")
        kept = [reader.line() for _ in range(8)]
        if not all(checks_out(line) for line in kept):
            fail(f"with --ignore-baud the receiver left 9600 baud: {kept!r}")
        print("mtk --ignore-baud: acknowledged, still 9600 baud")
    finally:
        stop(proc, reader)


def ublox(receiver):
    proc, reader = start(receiver, "--family", "ublox", "--ttff-cold", "3")
    try:
        os.write(reader.fd, ubx_frame(0x0A, 0x04))
        ver = ubx_reply(reader, 0x0A, 0x04)
        extensions = [ver[at:at + 30].rstrip(b"\0") for at in range(40, len(ver), 30)]
        if b"MOD=ZED-F9P" not in extensions:
            fail(f"MON-VER extensions {extensions!r}")
        print(f"ublox: MON-VER says {b', '.join(extensions).decode()}")

        until(reader, lambda l: l.startswith(b"$GNGGA") and checks_out(l) and l.split(b",")[6] != b"0", "GGA with a fix")
        os.write(reader.fd, ubx_frame(0x06, 0x04, bytes([0xFF, 0xFF, 0x02, 0x00])))
        lost = until(reader, lambda l: l.startswith(b"$GNGGA") and l.split(b",")[6] == b"0", "GGA without a fix")
        if lost.split(b",")[2:6] != [b"", b"", b"", b""]:
            fail(f"a position without a fix: {lost!r}")
        searching = []
        for _ in range(MAX_LINES):
            line = reader.line()
            if line.startswith(b"$GNGGA") and line.split(b",")[6] != b"0":
                break
            searching.append(line)
        else:
            fail("no fix again after the cold start")
        regained = line
        rmc = [l for l in searching if l.startswith(b"$GNRMC")]
        gsv = [l for l in searching if l[3:6] == b"GSV"]
        if not rmc or any(l.split(b",")[2] != b"V" for l in rmc):
            fail(f"RMC while searching: {rmc[:2]!r}")
        if not gsv or any(l.split(b",")[3].split(b"*")[0] != b"00" for l in gsv):
            fail(f"satellites in view after a cold start: {gsv[:2]!r}")
        gap = (seconds_of(regained) - seconds_of(lost)) % 86400
        if not 2 <= gap <= 4:
            fail(f"a fix again {gap:.2f} s of epochs after the first without (--ttff-cold 3)")
        print(f"ublox: cold start, no fix and no satellites, a fix again {gap:.0f} s of epochs later")
    finally:
        stop(proc, reader)


def airoha(receiver):
    proc, reader = start(receiver, "--family", "pair")
    try:
        os.write(reader.fd, b"$PAIR021*39\r\n")
        until(reader, lambda l: l == b"$PAIR001,021,0*38\r", "acknowledgement of PAIR021")
        until(reader, lambda l: l.startswith(b"$PAIR021,") and checks_out(l), "PAIR021 identity")
        print("pair: PAIR021 answered")
    finally:
        stop(proc, reader)


def gsv_signals(receiver, *args):
    """Satellite -> (azimuth, C/N0 or None) over a few seconds of --dump."""
    out = subprocess.run([receiver, "--dump", "3", "--seed", "4", "--baud", "115200", *args], capture_output=True, check=True).stdout
    signals = {}
    for n, line in enumerate(out.split(b"\r\n")):
        if line[3:6] != b"GSV":
            continue
        f = line.split(b"*")[0].split(b",")
        for i in range(4, len(f) - 3, 4):
            signals[(n, line[1:3], f[i])] = (int(f[i + 2]), int(f[i + 3]) if f[i + 3] else None)
    return signals


def sky_options(receiver):
    plain = gsv_signals(receiver)
    masked = gsv_signals(receiver, "--sky-mask", "0-180:90")
    weak = gsv_signals(receiver, "--cn0-offset", "-15")
    if masked.keys() != plain.keys() or weak.keys() != plain.keys():
        fail("the options changed which satellites are in view")
    behind = [k for k, (az, cn0) in masked.items() if az <= 180 and cn0 is not None]
    if behind:
        fail(f"tracked behind the mask: {behind[:3]}")
    if not any(cn0 is not None for az, cn0 in masked.values() if az > 180):
        fail("nothing tracked outside the mask")
    moved = [k for k, (az, cn0) in plain.items()
             if weak[k][1] != (None if cn0 is None else max(0, cn0 - 15))]
    if moved:
        fail(f"--cn0-offset -15 did not lower these by 15: {moved[:3]}")
    print("sky: --sky-mask 0-180:90 hides the east and south, --cn0-offset -15 lowers every C/N0")


def main():
    receiver = sys.argv[1]
    sky_options(receiver)
    mediatek(receiver)
    ublox(receiver)
    airoha(receiver)
    print("family: all checks passed")


if __name__ == "__main__":
    main()
