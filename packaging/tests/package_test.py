#!/usr/bin/python3
"""The Debian package from build to removal, on a private X display inside a
private session bus:

    with-xvfb.sh dbus-run-session -- /usr/bin/python3 package_test.py BUILD_DIR APP_ID SCREENSHOT

1. cpack -G DEB makes the package; its control fields carry the dependencies
   that dpkg-shlibdeps found in the binaries, and apt-get resolves them here
   (a simulation: nothing is installed on this machine).
2. dpkg installs it into a scratch root with its own package database, so
   tests running beside this one see nothing; the tree passes the checks of
   installed_tree.py.
3. The menu entry's command starts the installed program: its window has the
   title and the window class of the entry and paints the page; it connects
   through the port chooser to the installed simulated receiver, and a picture
   of the connected window (the metainfo's screenshot, of the size it
   declares) is saved to SCREENSHOT; closing the window ends it with 0.
4. dpkg --purge removes it: nothing but dpkg's own database is left.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "host", "tests")
sys.path[:0] = [os.path.join(TESTS, "display"), os.path.join(TESTS, "serial")]

import installed_tree  # noqa: E402
import serial_e2e  # noqa: E402
import window_test  # noqa: E402
from Xlib import display  # noqa: E402

PACKAGE = "velmora-gps"
# Dependencies the binaries need at least: computed, not written by hand.
REQUIRED_DEPENDS = ["libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1"]
# Waiting out another install on the machine: a hang guard, nothing is timed.
APT_BUSY_TRIES = 60
APT_BUSY_PAUSE = 5


class Failure(Exception):
    pass


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({result.returncode}):\n"
                      f"{result.stdout}{result.stderr}")
    return result.stdout


def build_package(build_dir, out_dir):
    run("cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
        "-B", out_dir)
    debs = glob.glob(os.path.join(out_dir, "*.deb"))
    if len(debs) != 1:
        raise Failure(f"cpack made {debs}, expected one package")
    return debs[0]


def check_control(deb):
    fields = {}
    for line in run("dpkg-deb", "--field", deb).splitlines():
        if ":" in line and not line.startswith(" "):
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    problems = []
    for key, want in [("Package", PACKAGE), ("Version", "2.0.3"), ("Architecture",
                      run("dpkg", "--print-architecture").strip())]:
        if fields.get(key) != want:
            problems.append(f"{key} is {fields.get(key)!r}, expected {want!r}")
    for key in ("Maintainer", "Section", "Description"):
        if not fields.get(key):
            problems.append(f"no {key}")
    depends = {d.strip().split()[0] for d in fields.get("Depends", "").split(",") if d.strip()}
    missing = [d for d in REQUIRED_DEPENDS if d not in depends]
    if missing:
        problems.append(f"Depends {fields.get('Depends')!r} lacks {missing}")
    if os.path.basename(deb) != f"{PACKAGE}_2.0.3_{fields.get('Architecture')}.deb":
        problems.append(f"file name {os.path.basename(deb)}")
    if problems:
        raise Failure("control fields: " + "; ".join(problems))
    return fields


def simulate_apt_install(deb):
    """apt-get's answer to installing the package, without installing it. Other
    installs on this machine may hold dpkg's database half-written for a while:
    ask again then."""
    for _ in range(APT_BUSY_TRIES):
        result = subprocess.run(["apt-get", "--simulate", "--no-install-recommends", "install", deb],
                                capture_output=True, text=True)
        busy = re.search(r"dpkg was interrupted|Could not get lock|Unable to lock", result.stderr)
        if result.returncode == 0 or not busy:
            break
        time.sleep(APT_BUSY_PAUSE)
    if result.returncode != 0:
        raise Failure(f"apt-get --simulate install failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def scratch_dpkg(root, *args):
    return run("dpkg", f"--root={root}", f"--log={os.path.join(root, '..', 'dpkg.log')}", *args)


def make_scratch_root(root):
    admin = os.path.join(root, "var", "lib", "dpkg")
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w").close()


def leftovers(root):
    """Everything in the scratch root besides dpkg's own database."""
    admin = os.path.join("var", "lib", "dpkg")
    left = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == admin or rel.startswith(admin + os.sep):
            continue
        for name in files:
            left.append(os.path.join(rel, name))
        if not dirs and not files:
            left.append(rel + "/")
    return left


def wm_class(win_id):
    out = run("xprop", "-id", str(win_id), "WM_CLASS")
    return re.findall(r'"([^"]*)"', out)


def run_installed(root, app_id, screenshot):
    usr = os.path.join(root, "usr")
    entry = installed_tree.read_entry(os.path.join(usr, f"share/applications/{app_id}.desktop"))
    metainfo = installed_tree.read_metainfo(os.path.join(usr, f"share/metainfo/{app_id}.metainfo.xml"))
    # The menu starts the entry's command by name from PATH.
    path = os.path.join(usr, "bin") + os.pathsep + os.environ.get("PATH", "")
    program = shutil.which(entry["Exec"].split()[0], path=path)
    if not program or not program.startswith(usr):
        raise Failure(f"the entry's command {entry['Exec']!r} is not the installed program")
    window_test.PROGRAM = program
    os.environ["GTK_MODULES"] = "gail:atk-bridge"  # for the port chooser, through serial_e2e

    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    receiver = app = None
    d = display.Display()
    try:
        receiver = serial_e2e.Receiver(os.path.join(usr, "bin", "velmora-demo-receiver"))
        pty_path = receiver.next_line("Simulated receiver on ").split()[3]
        app = window_test.Program()
        win = window_test.wait_for("the window", lambda: (window_test.windows_of(d, app.proc.pid)
                                                          or [None])[0], window_test.APPEAR_LIMIT)
        title = win.get_full_text_property(d.intern_atom("_NET_WM_NAME"))
        if title != entry["Name"]:
            raise Failure(f"window title {title!r}, the entry's name is {entry['Name']!r}")
        # X11 window class (instance, class): what docks match to StartupWMClass.
        if wm_class(win.id) != [app_id, app_id]:
            raise Failure(f"WM_CLASS {wm_class(win.id)}, the entry wants {app_id}")
        window_test.wait_for("the page to be painted",
                             lambda: window_test.distinct_colours(win.id) > 64,
                             window_test.PAINT_LIMIT)
        print(f"{program}: window {title!r}, WM_CLASS {wm_class(win.id)}, page painted")

        # The receiver is silent while the page connects, so the banner stays in
        # the 49-line console however slowly the accessibility tree answers.
        page = serial_e2e.Window(app.proc.pid)
        receiver.command("silence")
        receiver.next_line("Output: silence")
        serial_e2e.choose_port(page, pty_path)
        serial_e2e.wait_for("the connection banner",
                            lambda: "--- Connected at 9600 Baud ---" in page.console(),
                            lambda: f"Console: {page.console()!r}")
        receiver.command("normal")
        receiver.next_line("Output: normal")
        serial_e2e.wait_for("every metric",
                            lambda: all(page.text(m) not in (None, "", "-") for m in serial_e2e.METRICS))
        serial_e2e.wait_for("satellite bars", lambda: serial_e2e.satellite_bars(page.chart()))
        time.sleep(2)  # the accessibility tree runs ahead of the painted frame
        os.makedirs(os.path.dirname(screenshot), exist_ok=True)
        run("import", "-window", str(win.id), screenshot)
        size = run("identify", "-format", "%w %h", screenshot).split()
        declared = installed_tree.screenshot_size(metainfo)
        if tuple(map(int, size)) != declared:
            raise Failure(f"the screenshot is {size}, the metainfo declares {declared}")
        print(f"connected to the installed receiver at {pty_path}; screenshot {screenshot}")

        app.close_window(d, win)
        status, err = app.wait_exit()
        if status != 0:
            raise Failure(f"closing the window ended the program with {status}: {err}")
    finally:
        if app is not None:
            app.stop()
            shutil.rmtree(app.data_home, ignore_errors=True)
        for proc in (receiver and receiver.proc, bus):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait()
        d.close()


def main():
    build_dir, app_id, screenshot = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="velmora-package-test-")
    root = os.path.join(work, "root")
    try:
        deb = build_package(build_dir, os.path.join(work, "out"))
        fields = check_control(deb)
        print(f"{os.path.basename(deb)}: Depends: {fields['Depends']}")
        out = simulate_apt_install(deb)
        if not re.search(rf"^Inst {PACKAGE} ", out, re.M):
            raise Failure(f"apt-get would not install the package:\n{out}")

        make_scratch_root(root)
        # The scratch database knows none of the dependencies; apt-get resolved them above.
        scratch_dpkg(root, "--force-depends", "--install", deb)
        problems = installed_tree.check(os.path.join(root, "usr"), app_id)
        if problems:
            raise Failure("installed tree:\n  " + "\n  ".join(problems))

        run_installed(root, app_id, screenshot)

        scratch_dpkg(root, "--purge", PACKAGE)
        left = leftovers(root)
        if left:
            raise Failure(f"left behind after removal: {left}")
        print("removed: nothing left behind")
    except (Failure, serial_e2e.Failure, AssertionError) as failure:
        sys.exit(f"FAIL: {failure}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("package: built, installed, started, connected, closed and removed")


if __name__ == "__main__":
    main()
