#!/usr/bin/python3
"""The support link clicked in the real window.

Run on a private X display inside a private session bus:
  with-xvfb.sh dbus-run-session -- /usr/bin/python3 support_link_e2e.py PROGRAM INDEX_HTML RECORDER

A stand-in default browser (RECORDER, registered for http, https, mailto and
tel through a private XDG configuration) records the arguments it is started
with. The program runs with the accessibility bridge on, so the support link
can be found by its name and clicked with the mouse at its place on screen.
Checks: the stand-in receives exactly the page's support URL as its only
argument, once, and the window keeps showing the page.
"""
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LINK_NAME = "ZQR-47 Support Website"
# Only guards against a hang; nothing is timed.
DEADLINE_SECONDS = 90


class SupportLink(html.parser.HTMLParser):
    """Collects the href of every anchor that asks for a new window."""

    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a" and attrs.get("target") == "_blank":
            self.hrefs.append(attrs.get("href"))


def support_url(index_html):
    parser = SupportLink()
    with open(index_html, encoding="utf-8") as page:
        parser.feed(page.read())
    if len(parser.hrefs) != 1:
        sys.exit(f"expected one link with target _blank in {index_html}, found {parser.hrefs}")
    return parser.hrefs[0]


def private_desktop(root, recorder):
    """A desktop where the recorder is the default handler of the link schemes."""
    apps = os.path.join(root, "data", "applications")
    config = os.path.join(root, "config")
    records = os.path.join(root, "records")
    empty = os.path.join(root, "empty")
    for folder in (apps, config, records, empty):
        os.makedirs(folder)
    schemes = ["http", "https", "mailto", "tel"]
    quoted = '"' + "".join("\\" + c if c in '"`$\\' else c for c in recorder) + '"'
    with open(os.path.join(apps, "velmora-test-browser.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=Recording browser\nNoDisplay=true\n"
                    f"Exec={quoted} %u\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as defaults:
        defaults.write("[Default Applications]\n")
        for s in schemes:
            defaults.write(f"x-scheme-handler/{s}=velmora-test-browser.desktop\n")
    env = dict(os.environ,
               XDG_CONFIG_HOME=config,
               XDG_CONFIG_DIRS=empty,
               XDG_DATA_HOME=os.path.join(root, "data"),
               VELMORA_RECORD_DIR=records,
               GTK_MODULES="gail:atk-bridge")
    return env, records


def wait_for(what, probe):
    end = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < end:
        found = probe()
        if found is not None:
            return found
        time.sleep(0.1)
    sys.exit(f"gave up waiting for {what}")


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find(node, role, name=None):
    """Depth-first search for the first node with this role (and name)."""
    try:
        if node.get_role_name() == role and (name is None or node.get_name() == name):
            return node
        for child in children(node):
            hit = find(child, role, name)
            if hit is not None:
                return hit
    except gi.repository.GLib.Error:
        return None  # the tree changed under us; look again
    return None


def application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def address_of(app):
    document = find(app, "document web")
    if document is None:
        return None
    with warnings.catch_warnings():
        # The only binding this version offers for a document's attributes.
        warnings.simplefilter("ignore", DeprecationWarning)
        return document.get_document_attributes().get("URI")


def records_in(folder):
    names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
    result = []
    for name in names:
        with open(os.path.join(folder, name), encoding="utf-8") as record:
            result.append(json.load(record))
    return result


def main():
    program, index_html, recorder = sys.argv[1:4]
    expected = support_url(index_html)
    root = tempfile.mkdtemp(prefix="velmora-link-e2e-")
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    app_proc = None
    try:
        env, records = private_desktop(root, recorder)
        app_proc = subprocess.Popen([program], env=env)

        def link_ready():
            if app_proc.poll() is not None:
                sys.exit(f"the program ended with status {app_proc.returncode} before showing the page")
            app = application(app_proc.pid)
            link = app and find(app, "link", LINK_NAME)
            if link is None:
                return None
            box = link.get_extents(Atspi.CoordType.SCREEN)
            return (app, box) if box.width > 0 and box.height > 0 else None

        # The link may still move while the page settles (its style sheets and
        # fonts arrive after the first layout, later on a loaded machine), so
        # click only where it stood still for two looks, and look again if
        # the click found nothing to open.
        def settled_link():
            first_look = link_ready()
            if first_look is None:
                return None
            time.sleep(0.4)
            second_look = link_ready()
            if second_look is None:
                return None
            boxes = [(b.x, b.y, b.width, b.height) for _, b in (first_look, second_look)]
            return second_look if boxes[0] == boxes[1] else None

        page_address = None
        for attempt in range(3):
            app, box = wait_for("the support link", settled_link)
            page_address = page_address or address_of(app)
            x, y = box.x + box.width // 2, box.y + box.height // 2
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
            end = time.monotonic() + 15
            while time.monotonic() < end and not records_in(records):
                time.sleep(0.1)
            if records_in(records):
                break
            print(f"click {attempt + 1} at ({x}, {y}) opened nothing yet; looking again", file=sys.stderr)

        first = wait_for("the stand-in browser to start", lambda: records_in(records) or None)
        if first != [[expected]]:
            sys.exit(f"the stand-in browser got {first!r}, expected [[{expected!r}]]")

        # The window still shows the page, with its link, and nothing else opened.
        frames = [c for c in children(app) if c.get_role_name() == "frame"]
        if len(frames) != 1:
            sys.exit(f"expected the one window, found {len(frames)}")
        if find(frames[0], "link", LINK_NAME) is None:
            sys.exit("the window no longer shows the page")
        address = address_of(app)
        if not page_address or address != page_address:
            sys.exit(f"the page was at {page_address} before the click and is at {address} now")
        if app_proc.poll() is not None:
            sys.exit(f"the program ended with status {app_proc.returncode}")
        if records_in(records) != first:
            sys.exit("the stand-in browser was started more than once")
        print(f"support link handed to the default browser: {expected}; the page stayed at {address}")
    finally:
        for proc in (app_proc, bus):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
