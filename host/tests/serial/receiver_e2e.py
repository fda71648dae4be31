#!/usr/bin/python3
"""Talking to the receiver in the whole program, with the simulated receiver
of each family, driven as a user would.

  with-xvfb.sh dbus-run-session -- /usr/bin/python3 receiver_e2e.py PROGRAM RECEIVER SCREENSHOT

One program run; one simulated receiver after another, each connected
through the chooser and disconnected at the end:

- Airoha: Identify fills the Receiver pane and names the menu's family.
- u-blox 8, which acknowledges a change of line rate and keeps its rate
  (--ignore-baud): Identify; 115200 baud is not proven, so the port goes
  back to 9600 (the console says so), where valid sentences come again.
- u-blox (generation 9, a cold start taking 4 s): Identify; 115200 baud
  through the menu (valid sentences at the new rate, the baud selector
  follows); 10 Hz, confirmed by the epoch count; a cold start, whose first
  fix is reported after at least the receiver's 4 s, in the console and in
  the Link Health card.
- MediaTek, at 115200 baud where the last one left the selector: Identify;
  10 Hz again, set by another family's command.

The receivers come in this order so that the test never picks a baud rate
in the selector itself: after a modal dialog (the cold start's) the
selector's entries are gone from the accessibility tree.

Console lines come and go quickly (the console keeps 49 lines; at 10 Hz
that is a third of a second): ConsoleLog gathers them by looking at the
console every 20 ms while it waits. SCREENSHOT is the window after the
u-blox Identify with the Satellites view open; SCREENSHOT without .png plus
"-baud.png" the window after the switch to 115200 baud.
"""
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serial_e2e  # noqa: E402
from serial_e2e import Failure, connect, press, program_run, text_of, wait_for, walk  # noqa: E402

COLD_START_SECONDS = 4
# Above what the receiver takes, what the page may add: the command's
# trip, the epoch in flight and the next one at 10 Hz, a loaded machine.
COLD_START_SLACK_SECONDS = 15

# family, the receiver's switches, the menu's name for it, the pane's identity line.
FAMILIES = {
    "ublox": (["--family", "ublox", "--ttff-cold", str(COLD_START_SECONDS)], "u-blox, UBX",
              "u-blox ZED-F9P · FW HPG 1.13 · PROTVER 27.11"),
    "ublox8": (["--family", "ublox8", "--ignore-baud"], "u-blox 8 and older, UBX",
               "u-blox NEO-M8N · FW SPG 3.01 · PROTVER 18.00"),
    "mtk": (["--family", "mtk"], "MediaTek, PMTK", "SIM-MTK · AXN_5.1.7_3333_19020118"),
    "pair": (["--family", "pair"], "Airoha, PAIR", "SIM-PAIR · SIM-PAIR_V1.0"),
}
# What answers an unknown receiver's Identify (asked each way in turn).
ANSWERED = {"ublox": "← MON-VER answered", "ublox8": "← MON-VER answered",
            "mtk": "← PMTK605 answered", "pair": "← PAIR021 answered"}


class ConsoleLog:
    """Every line the console shows, gathered by looking at it again and
    again: a line that scrolls out of the 49-line console soon after it
    came is still seen, so long as it was shown. The console's accessible
    is found once and then asked for its text alone, which takes a moment
    where a search of the tree takes seconds. Lines are kept from mark() on."""

    def __init__(self, win):
        self.win = win
        self.node = None
        self.seen = set()
        self.order = []

    def look(self):
        try:
            if self.node is None:
                self.node = self.win.by_id("console")
            text = text_of(self.node) if self.node is not None else ""
        except GLib.Error:
            self.node = None  # gone with a change of the tree: found again next time
            return
        for line in text.split("\n"):
            if line and line not in self.seen:
                self.seen.add(line)
                self.order.append(line)

    def mark(self):
        """Starts afresh: what the console shows now counts as seen before."""
        self.seen = set()
        self.look()
        self.order = []

    def lines(self):
        """The lines seen since mark(), each once, in the order first seen."""
        return list(self.order)

    def wait_line(self, what, test, limit=serial_e2e.DEADLINE_SECONDS):
        """The first line since mark() for which `test` holds (a text: the
        line itself); the console is looked at every 20 ms meanwhile."""
        check = (lambda line: line == test) if isinstance(test, str) else test
        end = time.monotonic() + limit
        while time.monotonic() < end:
            self.look()
            found = next((line for line in self.order if check(line)), None)
            if found:
                return found
            time.sleep(0.02)
        raise Failure(f"gave up waiting for {what}. Lines seen: {self.order[-40:]!r}")


def menu(win):
    return win.by_id("receiver-menu")


def menu_open(win):
    node = menu(win)
    return node is not None and node.get_extents(Atspi.CoordType.SCREEN).width > 0


def open_menu(win):
    wait_for("the Receiver button", lambda: win.button_reads("receiverMenuBtn", "Receiver ▾"))
    if not menu_open(win):
        press(win, "receiverMenuBtn")
    wait_for("the open Receiver menu", lambda: menu_open(win))


def wait_menu_family(win, name):
    """Opens the menu and waits for it to name the family `name`."""
    open_menu(win)
    return wait_for(f"the menu's family {name!r}", lambda: win.text("receiver-family") == name,
                    lambda: f"It reads {win.text('receiver-family')!r}")


def pick(win, label):
    """The Receiver menu's action `label`, once it is enabled."""
    open_menu(win)
    def button():
        for node in walk(menu(win)):
            if node.get_role_name() == "push button" and node.get_name() == label:
                if node.get_state_set().contains(Atspi.StateType.ENABLED):
                    return node
        return None
    serial_e2e.click(wait_for(f"the enabled {label!r} action", button))


def confirm(win, label):
    """The receiver-confirm dialog's confirming button, reading `label`."""
    wait_for(f"the {label!r} confirmation", lambda: win.button_reads("receiverConfirmBtn", label),
             lambda: f"The dialog says {win.text('receiver-confirm-text')!r}")
    press(win, "receiverConfirmBtn")


def baud_shown(win):
    """The baud selector's shown entry."""
    selector = win.by_id("baudrate")
    if selector is None:
        return None
    for node in walk(selector):
        if node.get_role_name() == "menu item" and node.get_state_set().contains(Atspi.StateType.SELECTED):
            return node.get_name()
    return selector.get_name()


def is_sentence(line):
    """A whole NMEA sentence whose checksum holds."""
    m = re.fullmatch(r"\$([^*$]+)\*([0-9A-F]{2})", line)
    if not m:
        return False
    total = 0
    for ch in m.group(1):
        total ^= ord(ch)
    return total == int(m.group(2), 16)


def pane_identity(win, picture=None):
    """Opens the Satellites view, reads the Receiver pane's identity line
    (with `picture`, takes a screenshot of the view), and closes it."""
    press(win, "satellitesBtn")
    wait_for("the open view", lambda: win.button_reads("satellitesBtn", "Close Satellites"))
    try:
        identity = wait_for("the Receiver pane's identity", lambda: win.text("receiver-identity"))
        if picture:
            time.sleep(2)  # the tree runs ahead of the painted frame
            subprocess.run(["import", "-window", "root", picture], check=True)
        return identity
    finally:
        press(win, "satellitesBtn")
        wait_for("the closed view", lambda: win.button_reads("satellitesBtn", "Satellites"))


def identify(win, log, family, picture=None):
    """Identify from the menu of a receiver the program knows nothing of yet:
    the answer shows in the console, the menu's family and the pane follow."""
    _, menu_name, identity = FAMILIES[family]
    wait_menu_family(win, "Unknown")   # nothing the receiver sent names it
    log.mark()
    pick(win, "Identify")
    log.wait_line("the answer's console line", ANSWERED[family])
    said = log.wait_line("the console's line naming the receiver", lambda line: line.startswith("--- Receiver: "))
    wait_menu_family(win, menu_name)
    shown = pane_identity(win, picture)
    if shown != identity:
        raise Failure(f"the Receiver pane names {shown!r}, the receiver answered {identity!r}")
    print(f"{family}: Identify -> {said!r}; the menu: {menu_name!r}; the pane: {shown!r}")


def wait_sentences_after(log, first, count=2):
    """`count` valid sentences shown after the line `first`."""
    def found(line):
        lines = log.lines()
        return first in lines and line in lines[lines.index(first) + 1:] and is_sentence(line) and \
            sum(is_sentence(x) for x in lines[lines.index(first) + 1:]) >= count
    log.wait_line(f"{count} valid sentences after {first!r}", found)
    lines = log.lines()
    return [x for x in lines[lines.index(first) + 1:] if is_sentence(x)][:count]


def ten_hz(win, log, receiver):
    """10 Hz from the menu, confirmed by the epoch count. At 10 Hz a console
    line is shown for a third of a second: on a busy machine it may come and
    go between two looks, so the action is taken again, up to three times,
    until the count is seen (the program then counts afresh). A count that
    says the rate did not come fails at once."""
    for attempt in range(1, 4):
        log.mark()
        pick(win, "10 Hz")
        if attempt == 1:
            receiver.next_line("Epoch every 100 ms")
        try:
            said = log.wait_line("the epoch count", lambda line: line == "--- 10 epochs a second ---"
                                 or line.startswith("--- Not 10 epochs"), limit=20)
        except Failure:
            print(f"10 Hz: no count seen at try {attempt}")
            continue
        if said != "--- 10 epochs a second ---":
            raise Failure(f"the program says {said!r}")
        return attempt
    raise Failure("no epoch count seen in three tries")


def disconnect(win):
    press(win, "connectBtn")
    wait_for("the disconnect", lambda: win.button_reads("connectBtn", "Connect Receiver"),
             lambda: f"Console: {win.console()!r}")


def start_receiver(program, family, baud=9600):
    receiver = serial_e2e.Receiver(program, baud=baud, args=FAMILIES[family][0])
    return receiver, receiver.start_line()


def airoha(win, log, receiver, pty_path):
    connect(win, pty_path, receiver=receiver)
    identify(win, log, "pair")


def ublox8_keeping_its_rate(win, log, receiver, pty_path):
    """Identify; 115200 baud is acknowledged but not taken: back at 9600."""
    connect(win, pty_path, receiver=receiver)
    identify(win, log, "ublox8")
    log.mark()
    pick(win, "115200")
    receiver.next_line("Asked for 115200 baud: acknowledged, staying at 9600 baud")
    log.wait_line("the switch", "--- Switching to 115200 baud ---")
    back = "--- No data at 115200 baud; back at 9600 ---"
    log.wait_line("the way back", back)
    after = wait_sentences_after(log, back)
    if baud_shown(win) != "9600 Baud":
        raise Failure(f"the baud selector shows {baud_shown(win)!r} after the way back")
    print(f"ublox8: 115200 refused: {back!r}, then {after[0][:40]!r}...; the selector shows {baud_shown(win)!r}")


def ublox(win, log, receiver, pty_path, screenshot):
    """Identify, 9600 -> 115200 baud, 10 Hz, a cold start."""
    connect(win, pty_path, receiver=receiver)
    identify(win, log, "ublox", picture=screenshot)

    log.mark()
    pick(win, "115200")
    receiver.next_line("Switching to 115200 baud")
    log.wait_line("the switch", "--- Switching to 115200 baud ---")
    log.wait_line("the new rate proven", "--- Now at 115200 baud ---")
    now_at = "--- Now at 115200 baud ---"
    after = wait_sentences_after(log, now_at, count=10)
    lines = log.lines()
    shown = lines[lines.index(now_at) + 1:lines.index(after[-1]) + 1]
    garbled = [line for line in shown if not is_sentence(line)]
    if garbled:
        raise Failure(f"lines that are no valid sentence after the switch: {garbled!r}")
    wait_for("the baud selector at 115200", lambda: baud_shown(win) == "115200 Baud",
             lambda: f"It shows {baud_shown(win)!r}")
    if not win.button_reads("connectBtn", "Disconnect"):
        raise Failure(f"the connect button reads {win.button_name('connectBtn')!r} after the switch")
    print(f"ublox: 9600 -> 115200 baud; then {after[0][:40]!r}...; the selector shows {baud_shown(win)!r}")
    time.sleep(2)  # the tree runs ahead of the painted frame
    subprocess.run(["import", "-window", "root", screenshot.replace(".png", "") + "-baud.png"], check=True)

    ten_hz(win, log, receiver)
    tenth = log.wait_line("an epoch of its own tenth of a second",
                          lambda line: re.match(r"\$GNGGA,\d{6}\.[1-9]0,", line) and is_sentence(line))
    print(f"ublox: 10 Hz confirmed: '--- 10 epochs a second ---', e.g. {tenth[:24]!r}")

    log.mark()
    pick(win, "Cold start")
    confirm(win, "Cold start")
    receiver.next_line("Restart (cold)")
    fix = log.wait_line("the first fix after the cold start",
                        lambda line: line.startswith("--- Cold start: first fix after "))
    seconds = float(re.fullmatch(r"--- Cold start: first fix after (\d+\.\d) s ---", fix).group(1))
    if not COLD_START_SECONDS <= seconds <= COLD_START_SECONDS + COLD_START_SLACK_SECONDS:
        raise Failure(f"{fix!r} for a receiver that takes {COLD_START_SECONDS} s")
    press(win, "healthStripBtn")
    card = wait_for("the card's time to first fix",
                    lambda: (win.text("health-ttff") or "").endswith("after a cold start") and win.text("health-ttff"),
                    lambda: f"It reads {win.text('health-ttff')!r}")
    if card != f"{seconds:.1f} s after a cold start":
        raise Failure(f"the card says {card!r}, the console {fix!r}")
    press(win, "healthStripBtn")
    print(f"ublox: cold start of {COLD_START_SECONDS} s: {fix!r}; the card: {card!r}")


def mediatek_at_115200(win, log, receiver, pty_path):
    """Connected at 115200 (where the last receiver left the selector):
    Identify, then 10 Hz as PMTK220."""
    connect(win, pty_path, receiver=receiver, baud=115200)
    identify(win, log, "mtk")
    # The receiver takes only its own family's command (PMTK220).
    ten_hz(win, log, receiver)
    print("mtk: 10 Hz at 115200 baud as PMTK220: '--- 10 epochs a second ---'")


def main():
    program, receiver_program, screenshot = sys.argv[1:4]
    with program_run(program, receiver_program, screenshot, "velmora-receiver-e2e-",
                     receiver_args=FAMILIES["pair"][0]) as run:
        win = run.win
        log = ConsoleLog(win)
        steps = [
            ("pair", 9600, airoha), ("ublox8", 9600, ublox8_keeping_its_rate),
            ("ublox", 9600, lambda *a: ublox(*a, screenshot)), ("mtk", 115200, mediatek_at_115200),
        ]
        for family, baud, step in steps:
            if family == "pair":
                receiver, pty_path = run.receiver, run.pty_path
            else:
                receiver, pty_path = start_receiver(receiver_program, family, baud)
            try:
                step(win, log, receiver, pty_path)
                disconnect(win)
            finally:
                if receiver is not run.receiver and receiver.proc.poll() is None:
                    receiver.proc.terminate()
                    receiver.proc.wait()
    print("receiver end to end: all steps passed")


if __name__ == "__main__":
    main()
