#!/usr/bin/python3
"""The simulated receiver's story as its own sentences tell it (--dump).

  motion_test.py RECEIVER

A still antenna (the default, and --static) keeps its fix within a few metres
and reports almost no speed; a moving one (--moving) advances by what its RMC
speed says, in the direction its RMC course says, as worked out from
successive GGA positions; satellites climb and sink by well under a degree a
second at the sky's real pace, and faster with --sky-speed.
"""
import functools
import math
import re
import subprocess
import sys
import unittest

RECEIVER = None
SENTENCE = re.compile(r"^\$([A-Z]{5},[^*]*)\*([0-9A-F]{2})$")
METRES_PER_DEGREE = 111320.0


def degrees(text, hemisphere, width):
    value = int(text[:width]) + float(text[width:]) / 60.0
    return -value if hemisphere in ("S", "W") else value


def dump(seconds, *args):
    """One dict per epoch: position, speed, course and satellite elevations."""
    out = subprocess.run([RECEIVER, "--dump", str(seconds), "--baud", "115200", *args],
                         capture_output=True, check=True, timeout=60).stdout.decode("ascii")
    epochs = []
    for line in out.split("\r\n"):
        if not line:
            continue
        m = SENTENCE.match(line)
        if not m or functools.reduce(lambda a, c: a ^ ord(c), m.group(1), 0) != int(m.group(2), 16):
            raise AssertionError(f"not a sentence with a good checksum: {line!r}")
        f = m.group(1).split(",")
        kind = f[0][2:]
        if kind == "GGA":
            epochs.append({"lat": degrees(f[2], f[3], 2), "lon": degrees(f[4], f[5], 3), "sats": {}})
        elif kind == "RMC":
            epochs[-1]["speed_kn"] = float(f[7])
            epochs[-1]["course"] = f[8]
        elif kind == "GSV":
            groups = (len(f) - 4) // 4
            for g in range(groups):
                epochs[-1]["sats"][(f[0][:2], f[4 + 4 * g])] = int(f[5 + 4 * g])
    if len(epochs) != seconds:
        raise AssertionError(f"{len(epochs)} epochs for {seconds} seconds")
    return epochs


def offset_m(a, b):
    """(north, east) in metres from fix a to fix b."""
    north = (b["lat"] - a["lat"]) * METRES_PER_DEGREE
    east = (b["lon"] - a["lon"]) * METRES_PER_DEGREE * math.cos(math.radians(a["lat"]))
    return north, east


def angle_between(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


class StillAntenna(unittest.TestCase):
    def test_fix_scatters_by_a_metre_or_so_and_speed_stays_near_zero(self):
        runs = {name: dump(300, *args) for name, args in (("default", []), ("--static", ["--static"]))}
        self.assertEqual([(e["lat"], e["lon"]) for e in runs["default"]],
                         [(e["lat"], e["lon"]) for e in runs["--static"]], "the default is a still antenna")
        epochs = runs["--static"]
        mean = {"lat": sum(e["lat"] for e in epochs) / len(epochs), "lon": sum(e["lon"] for e in epochs) / len(epochs)}
        distances = [math.hypot(*offset_m(mean, e)) for e in epochs]
        rms = math.sqrt(sum(d * d for d in distances) / len(distances))
        self.assertLess(max(distances), 3.0, "every fix within a few metres")
        self.assertTrue(0.2 < rms < 2.0, f"a real receiver's scatter, not a frozen point: rms {rms:.2f} m")
        speeds = [e["speed_kn"] for e in epochs]
        self.assertLess(max(speeds), 0.1, "a few hundredths of a knot at most")
        self.assertEqual({e["course"] for e in epochs}, {""}, "no direction of motion while standing")


class Drive(unittest.TestCase):
    def test_course_is_the_bearing_and_speed_the_pace_of_successive_fixes(self):
        epochs = dump(601, "--moving")  # a whole lap
        headings = set()
        for t, (a, b) in enumerate(zip(epochs, epochs[1:])):
            north, east = offset_m(a, b)
            moved = math.hypot(north, east)
            bearing = math.degrees(math.atan2(east, north)) % 360.0
            # The drive turns a little in a second: both ends' courses are near.
            courses = float(a["course"]), float(b["course"])
            speed = (a["speed_kn"] + b["speed_kn"]) / 2 / 1.943844
            self.assertGreater(moved, 2.0, f"t={t}: the antenna moves")
            self.assertLess(max(angle_between(bearing, c) for c in courses), 2.0,
                            f"t={t}: moved towards {bearing:.1f} degrees, RMC says {courses}")
            self.assertLess(abs(moved - speed) / speed, 0.03, f"t={t}: moved {moved:.2f} m, RMC says {speed:.2f} m/s")
            headings.add(int(bearing // 45))
        self.assertEqual(len(headings), 8, "the drive turns through every direction")


class SkyPace(unittest.TestCase):
    def elevation_changes(self, epochs):
        """Per satellite in view throughout: largest change in a second, and over the run."""
        ids = set.intersection(*(set(e["sats"]) for e in epochs))
        self.assertGreater(len(ids), 10)
        step = max(abs(a["sats"][i] - b["sats"][i]) for i in ids for a, b in zip(epochs, epochs[1:]))
        whole = max(abs(epochs[0]["sats"][i] - epochs[-1]["sats"][i]) for i in ids)
        return step, whole

    def test_real_pace_by_default_and_faster_when_asked(self):
        for seed in ("1", "3"):
            step, whole = self.elevation_changes(dump(61, "--seed", seed))
            self.assertLessEqual(step, 1, f"seed {seed}: at most a rounding step a second")
            self.assertLessEqual(whole, 2, f"seed {seed}: at most a couple of degrees in a minute")
        step, whole = self.elevation_changes(dump(61, "--sky-speed", "60"))
        self.assertGreaterEqual(whole, 10, "an hour's sky in a minute moves satellites by many degrees")

    def test_multiband_moves_with_the_same_sky(self):
        single = dump(61, "--sky-speed", "60")
        multi = dump(61, "--sky-speed", "60", "--multiband")
        for t in (0, 60):
            gps = lambda e: sorted(v for (talker, _), v in e["sats"].items() if talker == "GP")
            self.assertEqual(gps(single[t]), gps(multi[t]), f"t={t}: GPS elevations")


class DumpFrom(unittest.TestCase):
    def test_a_dump_starts_at_the_time_asked_and_crosses_midnight(self):
        out = subprocess.run([RECEIVER, "--dump", "3", "--baud", "115200", "--dump-from", "2026-12-31T23:59:58Z"],
                             capture_output=True, check=True, timeout=60).stdout.decode("ascii")
        rmc = [line.split(",") for line in out.split("\r\n") if line[3:6] == "RMC"]
        self.assertEqual([(f[1][:6], f[9]) for f in rmc],
                         [("235958", "311226"), ("235959", "311226"), ("000000", "010127")])

    def test_a_malformed_time_is_refused(self):
        for bad in ("2026-12-31 23:59:58", "2026-13-01T00:00:00Z", "yesterday"):
            run = subprocess.run([RECEIVER, "--dump", "1", "--dump-from", bad], capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 2, bad)
            self.assertIn(b"--dump-from", run.stderr)


if __name__ == "__main__":
    RECEIVER = sys.argv.pop(1)
    unittest.main()
