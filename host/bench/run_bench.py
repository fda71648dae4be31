#!/usr/bin/env python3
"""Benchmarks of the Linux host, run on demand (not by ctest):

    BUILD_DIR=build-x scripts/with-xvfb.sh python3 host/bench/run_bench.py [RUNS]

1. Command bridge round-trip: median and 99th percentile in microseconds
   (target: median under 1 ms).
2. Time from process start to the page's load event, median of RUNS, compared
   in the same run with headless Chromium loading the same page files from a
   local folder (target: no slower than Chromium).
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.path.join(ROOT, os.environ.get("BUILD_DIR", "build")))
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 5


def main():
    if not os.environ.get("DISPLAY"):
        sys.exit("run under scripts/with-xvfb.sh")
    subprocess.run(["cmake", "--build", BUILD, "-j2", "--target", "velmora_host_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(BUILD, "host", "velmora_host_bench")
    gpsvm = os.path.join(BUILD, "web", "gpsvm.js")
    work = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"))
        out = subprocess.run([bench, "roundtrip", "5000"], env=env, check=True,
                             capture_output=True, text=True, timeout=300).stdout
        print(out.strip())

        host_ms = []
        for _ in range(RUNS):
            t0 = time.time_ns()
            out = subprocess.run([bench, "startup", str(t0)], env=env, check=True,
                                 capture_output=True, text=True, timeout=120).stdout
            host_ms.append(float(re.search(r"([\d.]+) ms", out).group(1)))

        page = os.path.join(work, "page")
        shutil.copytree(os.path.join(ROOT, "src"), page)
        if os.path.exists(gpsvm):
            shutil.copy(gpsvm, page)
        out = subprocess.run(["node", os.path.join(ROOT, "host", "bench", "chromium_load.mjs"),
                              page, str(RUNS)], check=True, capture_output=True, text=True,
                             timeout=600).stdout
        chromium_ms = [float(x) for x in re.findall(r"([\d.]+) ms", out)]

        h, c = statistics.median(host_ms), statistics.median(chromium_ms)
        print("host start to load event, ms:     " + ", ".join(f"{x:.0f}" for x in host_ms))
        print("chromium start to load event, ms: " + ", ".join(f"{x:.0f}" for x in chromium_ms))
        print(f"median host {h:.0f} ms, chromium {c:.0f} ms, host/chromium {h / c:.2f} "
              "(target: at most 1.00)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
