#!/usr/bin/python3
"""Running cost of the whole program beside a receiver, and the soak run.
Run on demand (not by ctest), after a build into build/ (BUILD_DIR), on a
private X display inside a private session bus:

  scripts/with-xvfb.sh dbus-run-session -- /usr/bin/python3 host/bench/cost_bench.py [--seconds 30] [--long]
  scripts/with-xvfb.sh dbus-run-session -- /usr/bin/python3 host/bench/cost_bench.py --soak [--minutes 10] [--rate 1hz] [--satellites]

--satellites feeds multi-band epochs (two signals per system, NMEA 4.11) and
measures the 1 Hz receiver a second time with the Satellites view open.

Figures before a change, in the same harness: --program OLD_BUILD/bin/velmora-gps
and --page-root DIR (a copy of the earlier src/ and web/, for Chromium's page).
Engine switches pass through the environment (WEBKIT_DISABLE_COMPOSITING_MODE=1).

Cost: the real program (build/bin/velmora-gps) and, in the same run, its
peers (--peers, both by default), all fed one stream from velmora_nmea_feed (a
pseudo-terminal the program reaches through its port chooser; every peer gets
the same pieces at the same pace):
  xgps     the desktop sky view of gpsd-clients on the same X display, reading
           gpsd, which runs read-only (-b -N -n) on a pseudo-terminal of its
           own at a fixed 115200 baud and serves on a loopback port of its
           own; both with the accessibility bridge on, as the program
  chromium headless Chromium showing the same page (a stand-in port)
For each state (idle and not connected; connected, receiver silent; a 1 Hz
receiver; the floor: the 1 Hz receiver with the windows unmapped, so that
nothing is drawn; 10 Hz GGA/RMC with 1 Hz GSV) it prints the CPU share of every
process over --seconds (utime + stime from /proc), resident memory, and the
program's total over each peer's (xgps with gpsd). Then the web process's
resident memory one minute after connecting and, with --long, ten minutes
after (the receiver at 1 Hz meanwhile).

--painted S: after each state's CPU figures, the area the program's web
process paints, counted for S seconds by the engine's own means: without a
GPU it paints each update into a shared bitmap of its own, sized by an
ftruncate() (watched with strace, which slows the process: CPU is not taken
meanwhile). Prints bitmaps and MB a second.

--profile S: after the 1 Hz figures and after the floor's, S seconds of perf
samples of the program's processes, summed by thread and library (perf as root, or with
kernel.perf_event_paranoid low enough), to show where its time goes.

Soak: the program alone, fed at the 115200-baud line rate (or, with --rate
1hz, as a 1 Hz receiver; --satellites makes it multi-band) for --minutes;
resident memory of each process every --sample seconds (10 s unless told);
every 30 s the console must be a
run of consecutive lines sent; at the end the console must show exactly the
last lines sent, in order, and the metrics must match the last GGA and RMC.
Targets: memory after the first minute grows by at most 10 MB over the rest,
for the host and for the web process; nothing lost or reordered. The web
process's memory rises and falls by tens of MB as the engine collects garbage,
so it is judged by its lowest point in the first and in the last stretch of the
run (a third of it each, ten minutes at most); the sample after one minute,
the one at the end and the peak are printed beside it.

CPU time is each process's own, but the machine's load shows in every latency:
the load average is printed with each measurement. A machine busier than its cores also caps what a
process can take: a page that wants a whole core gets less and drops frames,
so compare figures taken at a low load.
"""
import argparse
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.path.join(ROOT, os.environ.get("BUILD_DIR", "build")))
sys.path.insert(0, os.path.join(ROOT, "host", "tests", "serial"))
import serial_e2e as ui  # noqa: E402  (the chooser and page, driven through the accessibility tree)

TICKS = os.sysconf("SC_CLK_TCK")
CONSOLE_LINES = 49
ARGS = None
NAMES = {"WebKitWebProces": "web process", "WebKitNetworkPr": "network process"}
PEER_TITLES = {"chromium": "chromium", "xgps": "xgps+gpsd"}


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


# ---- processes ----

def descendants(root):
    """root and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError):
        return None


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def label(pid, host_pid):
    if pid == host_pid:
        return "host"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return str(pid)
    return NAMES.get(comm, comm)


class Tree:
    """The processes of one side: the program (host and its helpers), Chromium,
    or xgps and gpsd (`also`: more roots, with everything below them)."""

    def __init__(self, root, exclude_root=False, also=()):
        self.root, self.exclude_root, self.also = root, exclude_root, also
        self.host = None if also else root     # the program's own process, named "host"

    def pids(self):
        pids = descendants(self.root)
        if self.exclude_root:
            pids = [p for p in pids if p != self.root]
        for other in self.also:
            pids += descendants(other)
        return pids

    def memory(self):
        """Resident memory per kind of process (Chromium's several renderers and helpers summed)."""
        kinds = {}
        for p in self.pids():
            who = label(p, self.host)
            kinds[who] = kinds.get(who, 0) + rss_kb(p)
        return kinds

    def proportional_mb(self):
        """Proportional set size of all the processes together (shared pages counted once)."""
        total = 0
        for p in self.pids():
            try:
                with open(f"/proc/{p}/smaps_rollup") as f:
                    total += next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
            except (OSError, StopIteration):
                pass
        return total / 1024


def measure(trees, seconds):
    """CPU share (percent of one core) and resident memory of every process of each tree."""
    before = {name: {p: cpu_ticks(p) for p in tree.pids()} for name, tree in trees.items()}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    result = {}
    for name, tree in trees.items():
        rows = []
        for pid, start in before[name].items():
            end = cpu_ticks(pid)
            if start is None or end is None:
                continue
            rows.append((label(pid, tree.host), 100.0 * (end - start) / TICKS / elapsed, rss_kb(pid) / 1024))
        result[name] = (rows, tree.proportional_mb())
    return result


def web_processes(tree):
    return [p for p in tree.pids() if label(p, tree.host) == "web process"]


def painted(tree, seconds):
    """Bitmaps and bytes the web process allocates for its updates over `seconds`."""
    pids = web_processes(tree)
    if not pids or not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        args = ["strace", "-f", "-qq", "-e", "trace=ftruncate", "-o", out.name]
        for pid in pids:
            args += ["-p", str(pid)]
        tracer = subprocess.Popen(args, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        tracer.terminate()
        tracer.wait(10)
        sizes = []
        for line in out:
            at = line.find("ftruncate(")
            if at >= 0 and "= 0" in line:
                try:
                    sizes.append(int(line[at:].split(",")[1].split(")")[0]))
                except (IndexError, ValueError):
                    pass
    return len(sizes) / seconds, sum(sizes) / 1e6 / seconds


def report_painted(tree):
    if not ARGS.painted:
        return
    figures = painted(tree, ARGS.painted)
    if figures is None:
        print("  painted: not counted (no web process, or strace missing)")
    else:
        print(f"  painted:  {figures[0]:.1f} bitmaps a second, {figures[1]:.2f} MB a second")
    sys.stdout.flush()


def profile(tree, seconds):
    """Where the program's time goes over `seconds`: perf samples of all its
    processes, by process and library (the engine's own libraries, its
    script engine, the drawing libraries, the kernel)."""
    if not shutil.which("perf"):
        return None
    with tempfile.NamedTemporaryFile(suffix=".perf") as out:
        subprocess.run(["perf", "record", "-q", "-F", "997", "-o", out.name, "-p", ",".join(map(str, tree.pids())),
                        "--", "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rows = subprocess.run(["perf", "report", "-i", out.name, "--stdio", "-q", "--sort", "comm,dso",
                               "--percent-limit", "2"], capture_output=True, text=True).stdout
    return [" ".join(line.split()) for line in rows.splitlines() if line.strip()]


def report_profile(tree):
    if not ARGS.profile:
        return
    rows = profile(tree, ARGS.profile)
    if rows is None:
        print("  profile: not taken (perf missing)")
        return
    print(f"  profile ({ARGS.profile:.0f} s of perf samples, share of the program's samples, by thread and library):")
    for row in rows:
        print(f"    {row}")
    sys.stdout.flush()


def report(state, result):
    print(f"\n{state}  ({load()})")
    totals = {}
    for name, (rows, pss) in result.items():
        total = sum(r[1] for r in rows)
        totals[name] = total
        if name == "chromium":
            print(f"  chromium: {total:.1f} % for its {len(rows)} processes together, "
                  f"{sum(r[2] for r in rows):.0f} MB resident in all, {pss:.0f} MB proportional")
        else:
            parts = " | ".join(f"{who} {cpu:.1f} % {mb:.0f} MB" for who, cpu, mb in rows)
            print(f"  {name + ':':9} {parts} | total {total:.1f} %, {pss:.0f} MB proportional")
    for name, total in totals.items():
        if name != "program":
            ratio = totals["program"] / total if total > 0 else float("inf")
            print(f"  program/{PEER_TITLES[name]}: {ratio:.2f}")
    sys.stdout.flush()


class MemorySampler(threading.Thread):
    """Resident memory of every process of each tree, every `period` seconds."""

    def __init__(self, trees, period, extra=None):
        super().__init__(daemon=True)
        self.trees, self.period, self.samples, self.extra = trees, period, [], extra
        self.start_time = time.monotonic()
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            sample = {name: tree.memory() for name, tree in self.trees.items()}
            if self.extra:
                sample.update(self.extra())
            self.samples.append((time.monotonic() - self.start_time, sample))
            self.stopped.wait(self.period)

    def at(self, seconds):
        """The first sample taken at or after `seconds`."""
        return next((s for t, s in self.samples if t >= seconds), None)


class Hidden:
    """The top-level windows of some processes unmapped (with xdotool) while
    in the block, mapped again after it."""

    def __init__(self, pids):
        self.pids, self.windows = pids, []

    def __enter__(self):
        if not shutil.which("xdotool"):
            raise ui.Failure("xdotool is not installed (the floor hides the windows with it)")
        for pid in self.pids:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                                   capture_output=True, text=True).stdout.split()
            for window in found:
                subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
                self.windows.append(window)
        return self

    @property
    def count(self):
        return len(self.windows)

    def __exit__(self, *exc):
        for window in self.windows:
            subprocess.run(["xdotool", "windowmap", "--sync", window])


# ---- the receiver ----

class Tee(threading.Thread):
    """Hands every piece read from the feeder's copy (a FIFO) on to each peer:
    a file descriptor each (a FIFO or a pseudo-terminal's master side). A
    peer that does not keep up loses pieces, counted in `dropped`, rather than
    holding up the others."""

    def __init__(self, source, sinks):
        super().__init__(daemon=True)
        self.source, self.sinks, self.dropped = source, sinks, 0

    def run(self):
        with open(self.source, "rb", buffering=0) as f:
            while True:
                piece = f.read(65536)
                if not piece:
                    return
                for sink in self.sinks:
                    try:
                        os.write(sink, piece)
                    except BlockingIOError:
                        self.dropped += len(piece)
                    except OSError:
                        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class GpsdPeer:
    """gpsd read-only on a pseudo-terminal of its own, and xgps showing it."""

    def __init__(self, work, procs):
        for tool in ("gpsd", "xgps"):
            if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
                raise ui.Failure(f"{tool} is not installed (scripts/install-deps.sh installs gpsd and gpsd-clients)")
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        attrs = termios.tcgetattr(self.slave)
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        os.set_blocking(self.master, False)
        self.device = os.ttyname(self.slave)
        port = free_port()
        gpsd = shutil.which("gpsd") or "/usr/sbin/gpsd"
        self.gpsd = subprocess.Popen([gpsd, "-b", "-N", "-n", "-s", "115200", "-S", str(port), self.device],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(self.gpsd)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if self.gpsd.poll() is not None or time.monotonic() > deadline:
                    raise ui.Failure(f"gpsd did not serve on port {port}")
                time.sleep(0.2)
        env = dict(os.environ, GTK_MODULES="gail:atk-bridge")
        env.pop("NO_AT_BRIDGE", None)
        for folder in ("data", "cache", "config"):
            env[f"XDG_{folder.upper()}_HOME"] = os.path.join(work, "xgps-" + folder)
            os.makedirs(env[f"XDG_{folder.upper()}_HOME"])
        self.xgps = subprocess.Popen(["xgps", f"127.0.0.1:{port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(self.xgps)

    def tree(self):
        return Tree(self.xgps.pid, also=(self.gpsd.pid,))

class Feed:
    def __init__(self, copy=None, log=None):
        args = [os.path.join(BUILD, "bin", "velmora_nmea_feed")]
        if ARGS.satellites:
            args += ["--multiband"]
        if copy:
            args += ["--copy", copy]
        if log:
            args += ["--log", log]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.path = self.proc.stdout.readline().split()[1]

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()


class ChromiumPage:
    def __init__(self, fifo):
        env = dict(os.environ, VELMORA_GPSVM_JS=os.path.join(BUILD, "web", "gpsvm.js"))
        if ARGS.page_root:
            env["VELMORA_PAGE_ROOT"] = os.path.abspath(ARGS.page_root)
        self.proc = subprocess.Popen(["node", os.path.join(ROOT, "host", "bench", "cost_chromium.mjs"), fifo],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1, env=env)
        if self.proc.stdout.readline().strip() != "ready":
            raise ui.Failure("headless Chromium did not show the page")

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()


# ---- what the page should show ----

FIX_TYPES = ["Invalid", "GPS SPS Fix (2D/3D)", "DGPS Fix", "PPS Fix", "RTK Fixed", "RTK Float"]


def expected_metrics(lines):
    """The metrics as the page writes them from the last GGA and RMC of `lines`."""
    gga = next(l for l in reversed(lines) if l[3:6] == "GGA").split("*")[0].split(",")
    rmc = next(l for l in reversed(lines) if l[3:6] == "RMC").split("*")[0].split(",")
    t = gga[1]
    return {
        "ui-time": f"{t[0:2]}:{t[2:4]}:{t[4:6]} UTC",
        "ui-lat": f"{gga[2]} {gga[3]}",
        "ui-lon": f"{gga[4]} {gga[5]}",
        "ui-sats": str(int(gga[7])),
        "ui-hdop": gga[8],
        "ui-fix": FIX_TYPES[int(gga[6])] if int(gga[6]) < len(FIX_TYPES) else "Unknown",
        "ui-speed": rmc[7],
        "ui-date": f"20{rmc[9][4:6]}-{rmc[9][2:4]}-{rmc[9][0:2]}",
    }


def asked(question):
    """The answer of the accessibility tree, asked again while a busy page does not reply."""
    end = time.monotonic() + 120
    while True:
        try:
            return question()
        except ui.GLib.Error:
            if time.monotonic() > end:
                raise
            time.sleep(0.5)


def console_lines(win):
    """The console's lines; a tree being rebuilt under a busy page answers with nothing for a moment."""
    for _ in range(20):
        lines = [l for l in asked(win.console).split("\n") if l.strip()]
        if lines:
            return lines
        time.sleep(0.5)
    return []


def sent_lines(log):
    with open(log, "rb") as f:
        return f.read().decode("ascii").split("\r\n")[:-1]


# ---- the two runs ----

def start_program(work):
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge")
    for folder in ("data", "cache", "config"):
        env[f"XDG_{folder.upper()}_HOME"] = os.path.join(work, folder)
        os.makedirs(env[f"XDG_{folder.upper()}_HOME"])
    proc = subprocess.Popen([ARGS.program or os.path.join(BUILD, "bin", "velmora-gps")], env=env)
    win = ui.Window(proc.pid)
    ui.wait_for("the page", lambda: win.by_id("connectBtn"))
    return proc, win


def cost(args, work, procs):
    peers = [p for p in args.peers.split(",") if p]
    if not set(peers) <= set(PEER_TITLES):
        raise ui.Failure(f"--peers takes {', '.join(PEER_TITLES)}, not {args.peers!r}")
    fifo = os.path.join(work, "stream")
    os.mkfifo(fifo)
    feed = Feed(copy=fifo)
    procs.append(feed.proc)
    sinks = []
    chromium = None
    gpsd_peer = None
    if "chromium" in peers:
        chromium_fifo = os.path.join(work, "chromium-stream")
        os.mkfifo(chromium_fifo)
        sinks.append(os.open(chromium_fifo, os.O_RDWR | os.O_NONBLOCK))
        chromium = ChromiumPage(chromium_fifo)
        procs.append(chromium.proc)
    if "xgps" in peers:
        gpsd_peer = GpsdPeer(work, procs)
        sinks.append(gpsd_peer.master)
    tee = Tee(fifo, sinks)
    tee.start()
    app, win = start_program(work)
    procs.append(app)
    trees = {"program": Tree(app.pid)}
    if gpsd_peer:
        trees["xgps"] = gpsd_peer.tree()
    if chromium:
        trees["chromium"] = Tree(chromium.proc.pid, exclude_root=True)
    time.sleep(5)  # start-up work settles

    report("idle, not connected", measure(trees, args.seconds))
    report_painted(trees["program"])

    ui.connect(win, feed.path, expect_lines=False)
    if chromium:
        chromium.command("connect")
    sampler = MemorySampler(trees, 5)
    sampler.start()
    time.sleep(3)
    report("connected, receiver silent", measure(trees, args.seconds))
    report_painted(trees["program"])

    feed.command("1hz")
    time.sleep(3)
    report("connected, 1 Hz receiver (about 25 lines a second)", measure(trees, args.seconds))
    report_painted(trees["program"])
    report_profile(trees["program"])

    # The floor under the page: the same receiver with every window unmapped.
    # The engine draws no frame for a web view that is not shown (the page's
    # frame scheduler asks for one and gets none), so what remains is the
    # reading, the bridge and the page's decoding and counting; xgps, its
    # window unmapped too, still reads gpsd's reports.
    with Hidden([app.pid] + ([gpsd_peer.xgps.pid] if gpsd_peer else [])) as hidden:
        time.sleep(3)
        report(f"floor: connected, 1 Hz receiver, windows hidden ({hidden.count} unmapped, nothing drawn)",
               measure(trees, args.seconds))
        report_profile(trees["program"])
    time.sleep(3)

    if args.satellites:
        ui.press(win, "satellitesBtn")
        if chromium:
            chromium.command("satellites")
        time.sleep(3)
        report("connected, 1 Hz receiver, Satellites view open", measure(trees, args.seconds))
        report_painted(trees["program"])

    feed.command("10hz")
    time.sleep(3)
    report("connected, 10 Hz GGA/RMC with 1 Hz GSA/GSV" + (", Satellites view open" if args.satellites else ""),
           measure(trees, args.seconds))
    report_painted(trees["program"])

    feed.command("1hz")
    marks = [60, 600] if args.long else [60]
    while sampler.at(marks[-1]) is None:
        time.sleep(5)
    print(f"\nresident memory after connecting, 1 Hz receiver  ({load()})")
    for mark in marks:
        sample = sampler.at(mark)
        web = sum(kb for who, kb in sample["program"].items() if who == "web process")
        peers_mb = "".join(f", {PEER_TITLES[name]} {sum(sample[name].values()) / 1024:.0f} MB in all"
                           for name in trees if name != "program")
        print(f"  after {mark // 60:2d} min: web process {web / 1024:.1f} MB, "
              f"host {sample['program']['host'] / 1024:.1f} MB{peers_mb}")
    if not args.long:
        print("  (--long adds the figure after 10 minutes)")
    sampler.stopped.set()
    if tee.dropped:
        print(f"  (the peers did not keep up: {tee.dropped} bytes not handed on)")
    if chromium:
        chromium.command("quit")


def feed_bytes(log):
    try:
        return os.path.getsize(log)
    except OSError:
        return 0


def lowest_early_and_late(samples, who):
    """The lowest memory of `who` in the first and in the last stretch after
    the first minute (a third of that time each, at most ten minutes), as
    (stretch, kB) pairs."""
    after = [(t, s["program"][who]) for t, s in samples if t >= 60 and who in s["program"]]
    stretch = min(600, max(30, (after[-1][0] - after[0][0]) / 3))
    early = min(kb for t, kb in after if t < after[0][0] + stretch)
    late = min(kb for t, kb in after if t > after[-1][0] - stretch)
    span = f"{stretch / 60:.0f} min" if stretch >= 60 else f"{stretch:.0f} s"
    return (f"the first {span}", early), (f"the last {span}", late)


def soak(args, work, procs):
    log = os.path.join(work, "sent.nmea")
    feed = Feed(log=log)
    procs.append(feed.proc)
    app, win = start_program(work)
    procs.append(app)
    ui.connect(win, feed.path, expect_lines=False)
    tree = Tree(app.pid)
    sampler = MemorySampler({"program": tree}, args.sample, extra=lambda: {"sent": feed_bytes(log)})
    sampler.start()
    feed.command(args.rate)
    pace = "as a 1 Hz receiver" if args.rate == "1hz" else "at the 115200-baud line rate"
    print(f"soak: {args.minutes} min {pace}{', multi-band' if args.satellites else ''}, "
          f"memory every {args.sample:.0f} s  ({load()})")
    problems = []
    end = time.monotonic() + args.minutes * 60
    checks = 0
    while time.monotonic() < end:
        time.sleep(min(30, max(0, end - time.monotonic())))
        shown = console_lines(win)
        if not shown or not all(l.startswith("$") for l in shown):
            print(f"  (console not checked: {len(shown)} lines, "
                  f"{next((l for l in shown if not l.startswith('$')), '')[:60]!r})")
        else:
            checks += 1
            if "\r\n".join(shown) not in "\r\n".join(sent_lines(log)):
                problems.append(f"at {sampler.samples[-1][0]:.0f} s the console is not a run of lines sent: "
                                f"{shown[:3]} ...")
        latest = sampler.samples[-1]
        print(f"  {latest[0]:5.0f} s: " + ", ".join(f"{who} {kb / 1024:.1f} MB"
                                                  for who, kb in latest[1]["program"].items()) + f"  ({load()})")
        sys.stdout.flush()
    answer = feed.command("stop")
    sent = sent_lines(log)

    # The console settles once the page has read everything.
    last, stable = None, 0
    deadline = time.monotonic() + 60
    while stable < 3 and time.monotonic() < deadline:
        time.sleep(1)
        now = console_lines(win)
        stable = stable + 1 if now == last else 0
        last = now
    sampler.stopped.set()
    if last != sent[-CONSOLE_LINES:]:
        missing = [l for l in sent[-CONSOLE_LINES:] if l not in last]
        problems.append(f"the console does not show the last {CONSOLE_LINES} lines sent "
                        f"({len(missing)} of them missing; last shown {last[-1:]!r}, last sent {sent[-1:]!r})")
    want = expected_metrics(sent)
    shown_metrics = {m: asked(lambda: win.text(m)) for m in want}
    if shown_metrics != want:
        problems.append(f"metrics {shown_metrics} do not match the last sentences {want}")

    print(f"\nsent {len(sent)} lines ({answer}); {checks} console checks during the run")
    first = sampler.at(60)["program"]
    final = sampler.samples[-1][1]["program"]
    for who in ("host", "web process", "network process"):
        if who not in first or who not in final:
            continue
        peak = max(s["program"].get(who, 0) for t, s in sampler.samples if t >= 60)
        growth = (final[who] - first[who]) / 1024
        if who == "host":
            # The host keeps every byte received for Save Log (up to 64 MiB,
            # by design): its growth is judged without the bytes received
            # after the first minute.
            kept = min(feed_bytes(log), 64 * 1024 * 1024) - min(sampler.at(60)["sent"], 64 * 1024 * 1024)
            own = growth - kept / 1048576
            verdict = f"; without the Save Log bytes ({kept / 1048576:.1f} MB) {own:+.1f} MB" + \
                ("  ok" if own <= 10 else "  OVER 10 MB")
            judged = own
        elif who == "web process":
            # The engine collects garbage and hands memory back in waves of
            # tens of MB, so two single samples say where in a wave they
            # fell. What it keeps is the lowest point of a stretch: the
            # lowest sample of the first stretch after the first minute
            # against the lowest of the last one.
            early, late = lowest_early_and_late(sampler.samples, who)
            floor_growth = (late[1] - early[1]) / 1024
            verdict = (f"; lowest {early[1] / 1024:.1f} MB in {early[0]}, {late[1] / 1024:.1f} MB in {late[0]}: "
                       f"{floor_growth:+.1f} MB" + ("  ok" if floor_growth <= 10 else "  OVER 10 MB"))
            judged = floor_growth
        else:
            verdict, judged = "", growth
        print(f"  {who}: {first[who] / 1024:.1f} MB after 1 min, {final[who] / 1024:.1f} MB at the end "
              f"(growth {growth:+.1f} MB, peak {peak / 1024:.1f} MB){verdict}")
        if who != "network process" and judged > 10:
            problems.append(f"{who} grew by {judged:.1f} MB after the first minute")
    print(f"  console: last {CONSOLE_LINES} lines as sent: {'yes' if last == sent[-CONSOLE_LINES:] else 'NO'}; "
          f"metrics: {'match' if shown_metrics == want else 'DIFFER'}")
    if problems:
        raise ui.Failure("; ".join(problems))
    print("soak: passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--painted", type=float, default=0, metavar="S",
                        help="also count the web process's painted bitmaps for S seconds in each state")
    parser.add_argument("--profile", type=float, default=0, metavar="S",
                        help="also profile the program at 1 Hz for S seconds with perf (where its time goes)")
    parser.add_argument("--long", action="store_true", help="also the web process's memory after 10 minutes")
    parser.add_argument("--soak", action="store_true")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--rate", choices=("line", "1hz"), default="line",
                        help="the soak's feed: the 115200-baud line rate (the default) or a 1 Hz receiver")
    parser.add_argument("--sample", type=float, default=10, metavar="S",
                        help="the soak's memory samples every S seconds (10 unless told)")
    parser.add_argument("--peers", default="xgps,chromium",
                        help="what the program is measured beside: xgps (with gpsd), chromium, or both (the default)")
    parser.add_argument("--program", help="another build of the program (figures before a change)")
    parser.add_argument("--page-root", help="a copy of src/ and web/ for Chromium's page (before a change)")
    parser.add_argument("--satellites", action="store_true",
                        help="a multi-band receiver (two signals per system), and the 1 Hz figure again with "
                             "the Satellites view open")
    global ARGS
    args = ARGS = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run under scripts/with-xvfb.sh dbus-run-session --")
    subprocess.run(["cmake", "--build", BUILD, "-j2", "--target", "velmora-gps", "velmora_nmea_feed",
                    "velmora_gpsvm"], check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="velmora-cost-")
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    procs = [bus]
    try:
        (soak if args.soak else cost)(args, work, procs)
    except ui.Failure as failure:
        sys.exit(f"FAIL: {failure}")
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
