#!/usr/bin/python3
"""Analyse Recording in the whole program: how long a long recording takes
and what it costs the web process's memory. Run on demand, not by ctest:

  scripts/with-xvfb.sh dbus-run-session -- /usr/bin/python3 host/bench/analyse_bench.py [--hours 24] [--file F]

Makes a recording of the simulated receiver (--hours of its 1 Hz output at
115200 baud, starting at 12:00 UTC so that a day's recording crosses
midnight; --multiband for two signals per system) unless --file names one,
starts the program on its own display, presses Analyse Recording and types
the recording's path into the open dialog. The accessibility tree is left
alone while the recording is read (a search of it costs the web process
time): the reading has ended once the web process has been idle for 2 s;
the report shown is checked afterwards. Prints the time from the dialog's
Open to the end of the reading, the web process's CPU time over it, and its
resident memory before, at its highest (sampled every 0.2 s) and after.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
sys.path.insert(0, os.path.join(ROOT, "host", "tests", "serial"))
from serial_e2e import Failure, press, program_run, wait_for  # noqa: E402
from save_replay_e2e import open_in_dialog  # noqa: E402

OPEN_TITLE = "Analyse a recording"
TICKS = os.sysconf("SC_CLK_TCK")


def web_process(host_pid):
    """The program's web process (a child named WebKitWebProces)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == host_pid and comm.startswith("WebKitWebProces"):
            return int(entry)
    return None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def make_recording(folder, hours, multiband):
    path = os.path.join(folder, "recording.nmea")
    args = [os.path.join(BUILD, "bin", "velmora-demo-receiver"), "--dump", str(round(hours * 3600)),
            "--dump-from", "2026-12-18T12:00:00Z", "--baud", "115200"] + (["--multiband"] if multiband else [])
    with open(path, "wb") as out:
        subprocess.run(args, stdout=out, check=True)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--hours", type=float, default=24)
    parser.add_argument("--multiband", action="store_true")
    parser.add_argument("--file")
    args = parser.parse_args()
    subprocess.run(["cmake", "--build", BUILD, "--target", "velmora-gps", "velmora-demo-receiver"], check=True,
                   stdout=subprocess.DEVNULL)
    scratch = tempfile.mkdtemp(prefix="velmora-analyse-bench-")
    try:
        recording = args.file or make_recording(scratch, args.hours, args.multiband)
        size_mb = os.path.getsize(recording) / 1e6
        print(f"recording: {recording}, {size_mb:.1f} MB")
        program = os.path.join(BUILD, "bin", "velmora-gps")
        receiver = os.path.join(BUILD, "bin", "velmora-demo-receiver")
        picture = os.path.join(tempfile.gettempdir(), "velmora-analyse-bench.png")  # on a failure
        with program_run(program, receiver, picture, "velmora-analyse-bench-") as run:
            win = run.win
            wait_for("the page", lambda: win.by_id("analyseRecordingBtn"))
            web = wait_for("the web process", lambda: web_process(run.app_proc.pid))
            time.sleep(2)  # start-up work settles
            before_mb = resident_mb(web)
            press(win, "analyseRecordingBtn")
            started = {}

            def note_start():
                started["cpu"], started["at"] = cpu_seconds(web), time.monotonic()

            open_in_dialog(win, OPEN_TITLE, recording, before_open=note_start)
            cpu_before, started = started["cpu"], started["at"]
            # Busy while the web process takes more than 5 % of a core; the
            # reading has begun once it was busy, and ended after 2 s idle.
            peak_mb, last_busy = before_mb, None
            last_cpu, last_at = cpu_seconds(web), time.monotonic()
            while last_busy is None or time.monotonic() - last_busy < 2:
                time.sleep(0.2)
                now, cpu = time.monotonic(), cpu_seconds(web)
                peak_mb = max(peak_mb, resident_mb(web))
                if cpu - last_cpu > 0.05 * (now - last_at):
                    last_busy = now
                last_cpu, last_at = cpu, now
                if now - started > 600:
                    raise Failure("still reading after 10 minutes" if last_busy else "no reading seen in 10 minutes")
            took = last_busy - started
            cpu_used = cpu_seconds(web) - cpu_before
            after_mb = resident_mb(web)
            source = wait_for("the report", lambda: win.text("site-report-source"))
            verdict = win.text("report-verdict")
            if os.path.basename(recording) not in source:
                raise Failure(f"the report does not name the recording: {source!r}")
            print(f"report: {source} · {verdict}")
            print(f"time: {took:.1f} s from Open to the end of the reading ({size_mb / took:.1f} MB/s); "
                  f"web process CPU {cpu_used:.1f} s")
            print(f"web process resident memory: {before_mb:.0f} MB before, {peak_mb:.0f} MB at most "
                  f"(+{peak_mb - before_mb:.0f} MB), {after_mb:.0f} MB after")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
