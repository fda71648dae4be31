#!/usr/bin/python3
"""The whole program with the simulated receiver, driven as a user would.

Run on a private X display inside a private session bus:
  with-xvfb.sh dbus-run-session -- /usr/bin/python3 serial_e2e.py PROGRAM RECEIVER SCREENSHOT

The program runs with the accessibility bridge on; the page's elements are
found by their ids in the accessibility tree, buttons are clicked with the
mouse (xdotool) and the port chooser is answered with the keyboard. Steps:
connect through the chooser (Enter takes the selected port; it names each
simulated receiver with its rate and pid, as each prints its pid), lines in the
console, metrics and satellite bars filled, a screenshot of the connected
window, Force Signal with its console texts, disconnect and reconnect, a
reload (F5) while connected and a reconnect, an unplug while connected (the page
returns to idle), a connect to the receiver once it is plugged back, the lock
file while connected, and a connect refused because another program holds the
terminal (the console names it after the alert).
"""
import contextlib
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Only guards against a hang; nothing is timed.
DEADLINE_SECONDS = 60
CHOOSER_TITLE = "Select a serial port"
METRICS = ["ui-fix", "ui-sats", "ui-lat", "ui-lon", "ui-speed", "ui-hdop", "ui-time", "ui-date"]


class Failure(Exception):
    pass


def wait_for(what, probe, detail=lambda: "", limit=DEADLINE_SECONDS):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            found = probe()
        except GLib.Error:
            found = None  # the tree changed under us; look again
        if found:
            return found
        time.sleep(0.1)
    try:
        said = detail()
    except GLib.Error as error:  # the tree changed while it was read
        said = f"(no detail: {error.message})"
    raise Failure(f"gave up waiting for {what}. {said}")


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def application(pid):
    for app in children(Atspi.get_desktop(0)):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def text_of(node):
    """The node's whole text as one reading. The count and the text are two
    questions: a line written between them (the console takes one at any
    moment) would cut the text short, so the count is asked again until it
    holds across the reading."""
    for _ in range(20):
        count = Atspi.Text.get_character_count(node)
        text = Atspi.Text.get_text(node, 0, count)
        if Atspi.Text.get_character_count(node) == count and len(text) == count:
            return text
    return text.rsplit("\n", 1)[0]  # still moving: all but the last line, which may be cut


class Window:
    """The program's accessible tree, searched afresh for every question."""

    def __init__(self, pid):
        self.pid = pid

    def app(self):
        return application(self.pid)  # nothing until the program has registered

    def document(self):
        app = self.app()
        if app is None:
            return None
        for node in walk(app):
            if node.get_role_name() == "document web":
                return node
        return None

    def by_id(self, element_id):
        document = self.document()
        if document is None:
            return None
        for node in walk(document):
            if (node.get_attributes() or {}).get("id") == element_id:
                return node
        return None

    def with_id_prefix(self, prefix):
        document = self.document()
        if document is None:
            return []
        return [n for n in walk(document) if (n.get_attributes() or {}).get("id", "").startswith(prefix)]

    def text(self, element_id):
        node = self.by_id(element_id)
        return None if node is None else text_of(node)

    def console(self):
        return self.text("console") or ""

    def chart(self):
        """Texts of the signal chart: everything between its heading and the next."""
        document = self.document()
        if document is None:
            return None
        texts, inside = [], False
        for node in walk(document):
            if node.get_role_name() == "heading":
                if inside:
                    break
                inside = node.get_name().startswith("Satellite Signal Strength")
            elif inside and node.get_child_count() == 0 and node.get_text_iface() is not None:
                texts.append(text_of(node))  # leaves without text (the bars' scroll bar) are skipped
        return texts

    def button_name(self, element_id):
        node = self.by_id(element_id)
        return None if node is None else node.get_name()

    def button_reads(self, element_id, caption):
        """The button's caption, compared as the page writes it (it shows in capitals)."""
        return (self.button_name(element_id) or "").lower() == caption.lower()

    def chooser(self):
        app = self.app()
        if app is None:
            return None
        for node in children(app):
            if node.get_role_name() == "dialog" and node.get_name() == CHOOSER_TITLE:
                return node
        return None


def satellite_bars(texts):
    """{satellite id: C/N0} from the chart's texts (value, then id, per bar),
    once there are bars from GPS, GLONASS, Galileo and BeiDou."""
    numbers = [t for t in texts or [] if t.isdigit()]
    bars = {int(numbers[i + 1]): int(numbers[i]) for i in range(0, len(numbers) - 1, 2)}
    ranges = [(1, 32), (65, 96), (301, 336), (401, 463)]
    if all(any(lo <= sat <= hi for sat in bars) for lo, hi in ranges):
        return bars
    return None


def press(win, element_id):
    click(wait_for(f"#{element_id}", lambda: win.by_id(element_id)))


def click(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    if box.width <= 0 or box.height <= 0:
        raise Failure(f"{node.get_name()!r} is not on screen")
    x, y = box.x + box.width // 2, box.y + box.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def x_window(title):
    """The id of the X window titled `title`; it may be mapped a moment after
    the accessibility tree shows its dialog."""
    def found():
        listed = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True)
        return listed.stdout.split()
    return wait_for(f"a window titled {title!r}", found, limit=20)[-1]


def key_to_window(title, key):
    """Gives the named window the keyboard focus and presses `key` in it."""
    subprocess.run(["xdotool", "windowfocus", "--sync", x_window(title), "key", "--clearmodifiers", key], check=True)


def page_answers(win):
    try:
        return win.document() is not None
    except GLib.Error:
        return False  # no reply: the page is held by an alert (or very busy)


def dismiss_alert(win, title):
    """Presses Return in the window once the page is held by its alert, and
    again until the page answers. The alert is drawn inside the web view and
    is not in the accessibility tree; while it is up the page answers no
    question. A key pressed before it shows would leave it up, so a key goes
    only after two questions in a row went unanswered."""
    end = time.monotonic() + DEADLINE_SECONDS
    unanswered, pressed = 0, 0
    while time.monotonic() < end:
        if page_answers(win):
            if pressed:
                return
            unanswered = 0
        else:
            unanswered += 1
            if unanswered >= 2:
                key_to_window(title, "Return")
                pressed += 1
                unanswered = 0
        time.sleep(0.2)
    raise Failure("the page's alert did not show" if not pressed else
                  f"the page did not answer after Return was pressed {pressed} times")


class Receiver:
    """The simulated receiver, with its commands on standard input."""

    def __init__(self, program, baud=9600, args=()):
        self.proc = subprocess.Popen([program, "--baud", str(baud), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, prefix):
        end = time.monotonic() + DEADLINE_SECONDS
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line
        raise Failure(f"the receiver never said {prefix!r}")

    def start_line(self):
        """Its first line, which names its terminal and its pid; returns the terminal."""
        line = self.next_line("Simulated receiver on ")
        if f", pid {self.proc.pid}" not in line:
            raise Failure(f"the receiver (pid {self.proc.pid}) does not give its pid: {line!r}")
        return line.split()[3]

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()


def choose_port(win, pty_path, chooser_picture=None, titles=()):
    """Connect Receiver, then the simulated receiver's row and Enter in the
    chooser, which must show each of `titles`."""
    press(win, "connectBtn")
    dialog = wait_for("the port chooser", win.chooser)
    if chooser_picture:
        time.sleep(1)  # let it paint
        subprocess.run(["import", "-window", "root", chooser_picture], check=True)
    texts = [text_of(n) for n in walk(dialog) if n.get_role_name() == "label"]
    if pty_path not in texts or not any(t.startswith("Simulated receiver") for t in texts):
        raise Failure(f"the chooser does not list the simulated receiver at {pty_path}: {texts}")
    missing = [t for t in titles if t not in texts]
    if missing:
        raise Failure(f"the chooser does not show {missing}: {texts}")
    # Each row has one detail line that starts with its device path. Move
    # down to the simulated receiver's row (other ports, a plugged-in adapter
    # or another simulated receiver, may stand before it), then Enter
    # connects it.
    details = [t for t in texts if t.startswith("/")]
    row = next((i for i, t in enumerate(details) if t.split()[0] == pty_path), None)
    if row is None:
        raise Failure(f"no chooser row for {pty_path}: {details}")
    # From the first row: a port that appeared since the dialog opened keeps
    # the selection where it was, which need not be the first row.
    key_to_window(CHOOSER_TITLE, "Home")
    for _ in range(row):
        key_to_window(CHOOSER_TITLE, "Down")
    key_to_window(CHOOSER_TITLE, "Return")
    wait_for("the chooser to close", lambda: win.chooser() is None)


def connect(win, pty_path, chooser_picture=None, receiver=None, expect_lines=True, titles=(), baud=9600):
    """Connects through the chooser; returns the console after the banner (and,
    with expect_lines, the first received lines). With the receiver given, it is
    silent until the banner has been read, so the banner cannot scroll out of
    the 49-line console however slowly the accessibility tree answers."""
    if receiver:
        receiver.command("silence")
        receiver.next_line("Output: silence")
    choose_port(win, pty_path, chooser_picture, titles)
    console = wait_for("the connection banner",
                       lambda: f"--- Connected at {baud} Baud ---" in win.console() and win.console(),
                       lambda: f"Console: {win.console()!r}")
    if receiver:
        receiver.command("normal")
        receiver.next_line("Output: normal")
    if expect_lines:
        wait_for("received lines", lambda: "$GNGGA" in win.console(),
                 lambda: f"Console: {win.console()!r}")
    return console


class Run:
    """What a whole-program run works with: its scratch folder, the
    simulated receiver and its terminal, the program and its window."""


@contextlib.contextmanager
def program_run(program, receiver_program, screenshot, prefix, home=False, receiver_args=()):
    """Starts the accessibility bus, the simulated receiver (with
    `receiver_args`) and the program (profile folders, and with `home` a
    home folder, in a scratch folder);
    on a Failure takes a picture and exits with it; stops everything and
    removes the folder whatever happens."""
    run = Run()
    run.root = tempfile.mkdtemp(prefix=prefix)
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    run.receiver = run.app_proc = None
    try:
        # (A test may put a Receiver of its own here, which takes the program alone.)
        run.receiver = Receiver(receiver_program, args=receiver_args) if receiver_args else Receiver(receiver_program)
        run.pty_path = run.receiver.start_line()
        folders = ("data", "cache", "config") + (("home",) if home else ())
        env = dict(os.environ, GTK_MODULES="gail:atk-bridge")
        for folder in folders:
            os.makedirs(os.path.join(run.root, folder))
            env["HOME" if folder == "home" else f"XDG_{folder.upper()}_HOME"] = os.path.join(run.root, folder)
        run.app_proc = subprocess.Popen([program], env=env)
        run.win = Window(run.app_proc.pid)
        yield run
        if run.app_proc.poll() is not None:
            raise Failure(f"the program ended with status {run.app_proc.returncode}")
    except Failure as failure:
        subprocess.run(["import", "-window", "root", screenshot + ".failure.png"])
        sys.exit(f"FAIL: {failure}")
    finally:
        for proc in (run.app_proc, run.receiver and run.receiver.proc, bus):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait()
        shutil.rmtree(run.root, ignore_errors=True)


def main():
    program, receiver_program, screenshot = sys.argv[1:4]
    with program_run(program, receiver_program, screenshot, "velmora-serial-e2e-") as run:
        root, receiver, pty_path, app_proc, win = run.root, run.receiver, run.pty_path, run.app_proc, run.win

        # 1. Connect through the chooser; lines, metrics and bars fill in. A
        # second simulated receiver at another rate is told apart by its
        # rate and pid.
        other = Receiver(receiver_program, baud=38400)
        try:
            other.start_line()
            titles = [f"Simulated receiver, 9600 baud, pid {receiver.proc.pid}",
                      f"Simulated receiver, 38400 baud, pid {other.proc.pid}"]
            connect(win, pty_path, screenshot.replace(".png", "") + "-chooser.png", receiver, titles=titles)
        finally:
            other.proc.terminate()
            other.proc.wait()
        print(f"connected to {pty_path}; the chooser named {titles}")
        wait_for("every metric", lambda: all(win.text(m) not in (None, "", "-") for m in METRICS),
                 lambda: f"Metrics: {[(m, win.text(m)) for m in METRICS]}")
        bars = wait_for("satellite bars from every constellation", lambda: satellite_bars(win.chart()),
                        lambda: f"Chart: {win.chart()!r}")
        if win.text("ui-fix") in ("No Fix", "Invalid"):
            raise Failure(f"the receiver has a fix, the page says {win.text('ui-fix')!r}")
        if "$GPGSV" not in win.console() or "$GNRMC" not in win.console():
            raise Failure(f"GSV and RMC lines missing from the console: {win.console()!r}")
        if not win.button_reads("connectBtn", "Disconnect"):
            raise Failure(f"the connect button reads {win.button_name('connectBtn')!r}")
        print(f"metrics: {[(m, win.text(m)) for m in METRICS]}; {len(bars)} satellite bars")
        # The accessibility tree runs ahead of the painted frame: give the
        # window a moment to show what the tree says before taking its picture.
        time.sleep(2)
        subprocess.run(["import", "-window", "root", screenshot], check=True)

        # 2. Force Signal on a pseudo-terminal: the lines cannot be set. The
        # receiver is silenced first, so the two texts stay in the 49-line
        # console however slowly the accessibility tree answers.
        receiver.command("silence")
        receiver.next_line("Output: silence")
        press(win, "restartBtn")
        wait_for("the Force Signal texts",
                 lambda: "--- Sending Force Signal (DTR/RTS Toggle) ---" in win.console()
                 and "--- Force Signal Not Supported by Hardware ---" in win.console(),
                 lambda: f"Console: {win.console()!r}")
        receiver.command("normal")
        receiver.next_line("Output: normal")
        print("Force Signal: not supported by hardware")

        # 3. Disconnect and connect again.
        press(win, "connectBtn")
        wait_for("the disconnect", lambda: "--- Disconnected ---" in win.console()
                 and win.button_reads("connectBtn", "Connect Receiver"),
                 lambda: f"Console: {win.console()!r}")
        console = connect(win, pty_path, receiver=receiver)
        if "--- Disconnected ---" in console:
            raise Failure("the banner did not replace the console")
        print("disconnected and connected again")

        # 4. Reload while connected (F5): the page starts afresh, the host has
        # closed the port, so the next connect finds it free.
        key_to_window("Velmora GPS Live Analyzer", "F5")
        wait_for("the reloaded page", lambda: win.button_reads("connectBtn", "Connect Receiver")
                 and "Awaiting connection" in win.console(),
                 lambda: f"Console: {win.console()!r}")
        connect(win, pty_path, receiver=receiver)
        print("reloaded while connected and connected again")

        # 5. Unplug while connected: the port reports the device lost, its
        # readable goes away, and the page returns to its idle controls by
        # itself; the receiver plugged back in connects again.
        receiver.command("unplug")
        receiver.next_line("Unplugged")
        wait_for("the page to notice the unplug",
                 lambda: "--- Disconnected ---" in win.console()
                 and win.button_reads("connectBtn", "Connect Receiver"),
                 lambda: f"Console: {win.console()!r}")
        receiver.command("replug")
        pty_path = receiver.start_line()
        connect(win, pty_path, receiver=receiver)
        print(f"unplugged: the page went idle; connected to the replugged receiver at {pty_path}")

        # 6. While connected the program announces itself in the UUCP lock
        # folder (read here, never written); a disconnect removes its lock.
        lock = os.path.join("/var/lock", "LCK.." + pty_path[len("/dev/"):].replace("/", "_"))
        if os.access("/var/lock", os.W_OK):
            wait_for("our lock file", lambda: os.path.exists(lock))
            with open(lock) as f:
                if f.read().strip() != str(app_proc.pid):
                    raise Failure(f"{lock} does not name the program")
        press(win, "connectBtn")
        wait_for("the disconnect", lambda: "--- Disconnected ---" in win.console()
                 and not os.path.exists(lock), lambda: f"Console: {win.console()!r}")
        print("lock file taken while connected, removed on disconnect")

        # 7. Another program holds the receiver's terminal open: the alert,
        # then the console names it with its pid. The holder is a process
        # started here under a name of the test's own (a link to sleep).
        holder_program = os.path.join(root, "gps-logger")
        os.symlink(shutil.which("sleep"), holder_program)
        fd = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
        holder = subprocess.Popen([holder_program, "600"], stdin=fd)
        os.close(fd)
        try:
            choose_port(win, pty_path)
            line = f"--- {pty_path} is held by gps-logger (pid {holder.pid}) ---"
            dismiss_alert(win, "Velmora GPS Live Analyzer")
            wait_for("the console line naming the holder", lambda: line in win.console(),
                     lambda: f"Console: {win.console()!r}")
            if not win.button_reads("connectBtn", "Connect Receiver"):
                raise Failure(f"the connect button reads {win.button_name('connectBtn')!r}")
        finally:
            holder.terminate()
            holder.wait()
        print(f"held by another program: {line}")
    print("serial end to end: all steps passed")


if __name__ == "__main__":
    main()
