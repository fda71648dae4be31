"""What an installed copy of the program must hold, shared by the staging and
the package tests: check(prefix, app_id) returns a list of problems, each
naming its file (empty when the tree is sound).

Under PREFIX (/usr in the package): the program and the simulated receiver in
bin/, the menu entry, the AppStream metainfo, the icon in the hicolor theme at
every size and as scalable, and nothing else. The entry and the metainfo pass
Debian's validators and agree with each other and with the files beside them.
"""
import configparser
import os
import subprocess
import xml.etree.ElementTree as ET

PROGRAMS = ["velmora-gps", "velmora-demo-receiver"]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
ENTRY_KEYWORDS = {"GPS", "GNSS", "NMEA", "serial", "receiver"}


def expected_files(app_id):
    files = {f"bin/{p}" for p in PROGRAMS}
    files.add(f"share/applications/{app_id}.desktop")
    files.add(f"share/metainfo/{app_id}.metainfo.xml")
    files.update(f"share/icons/hicolor/{s}x{s}/apps/{app_id}.png" for s in ICON_SIZES)
    files.add(f"share/icons/hicolor/scalable/apps/{app_id}.svg")
    return files


def files_under(prefix):
    found = set()
    for folder, _, names in os.walk(prefix):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), prefix))
    return found


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


def read_entry(path):
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


def read_metainfo(path):
    return ET.parse(path).getroot()


def screenshot_size(metainfo):
    """(width, height) the metainfo declares for its default screenshot."""
    image = metainfo.find("screenshots/screenshot[@type='default']/image")
    if image is None:
        return None
    return int(image.get("width", 0)), int(image.get("height", 0))


def check(prefix, app_id):
    problems = []
    found = files_under(prefix)
    expected = expected_files(app_id)
    for name in sorted(expected - found):
        problems.append(f"{name}: missing")
    for name in sorted(found - expected):
        problems.append(f"{name}: not expected in the installed tree")
    if expected - found:
        return problems

    for program in PROGRAMS:
        if not os.access(os.path.join(prefix, "bin", program), os.X_OK):
            problems.append(f"bin/{program}: not executable")

    for size in ICON_SIZES:
        name = f"share/icons/hicolor/{size}x{size}/apps/{app_id}.png"
        status, out = run("identify", "-format", "%m %w %h", os.path.join(prefix, name))
        if status != 0 or out != f"PNG {size} {size}":
            problems.append(f"{name}: expected a {size} by {size} PNG, identify says {out!r}")

    entry_path = os.path.join(prefix, f"share/applications/{app_id}.desktop")
    status, out = run("desktop-file-validate", entry_path)
    if status != 0:
        problems.append(f"{app_id}.desktop: desktop-file-validate failed: {out}")
    entry = read_entry(entry_path)
    exec_program = entry.get("Exec", "").split()[0] if entry.get("Exec") else ""
    if exec_program != "velmora-gps":
        problems.append(f"{app_id}.desktop: Exec starts {exec_program!r}, not velmora-gps")
    if entry.get("Icon") != app_id:
        problems.append(f"{app_id}.desktop: Icon is {entry.get('Icon')!r}, not the installed {app_id}")
    # The running window is matched to its entry by window class (X11) or app
    # id (Wayland): both are the identifier, which is also the entry's name.
    if entry.get("StartupWMClass") != app_id:
        problems.append(f"{app_id}.desktop: StartupWMClass is {entry.get('StartupWMClass')!r}")
    if "Utility" not in entry.get("Categories", "").split(";"):
        problems.append(f"{app_id}.desktop: Categories {entry.get('Categories')!r} lack Utility")
    missing_keywords = ENTRY_KEYWORDS - set(entry.get("Keywords", "").split(";"))
    if missing_keywords:
        problems.append(f"{app_id}.desktop: Keywords lack {sorted(missing_keywords)}")

    metainfo_path = os.path.join(prefix, f"share/metainfo/{app_id}.metainfo.xml")
    status, out = run("appstreamcli", "validate", "--no-net", metainfo_path)
    if status != 0:
        problems.append(f"{app_id}.metainfo.xml: appstreamcli validate --no-net failed: {out}")
    metainfo = read_metainfo(metainfo_path)
    checks = [
        ("id", metainfo.findtext("id"), app_id),
        ("launchable", metainfo.findtext("launchable[@type='desktop-id']"), f"{app_id}.desktop"),
        ("name", metainfo.findtext("name"), entry.get("Name")),
        ("provided binaries", sorted(b.text for b in metainfo.findall("provides/binary")),
         sorted(PROGRAMS)),
    ]
    for what, have, want in checks:
        if have != want:
            problems.append(f"{app_id}.metainfo.xml: {what} is {have!r}, expected {want!r}")
    # Software centres show the newest release's notes beside the version.
    newest = metainfo.find("releases/release")
    notes = newest.find("description") if newest is not None else None
    if notes is None or not "".join(notes.itertext()).strip():
        problems.append(f"{app_id}.metainfo.xml: the newest release has no notes")
    if not screenshot_size(metainfo) or 0 in screenshot_size(metainfo):
        problems.append(f"{app_id}.metainfo.xml: no default screenshot with its size")
    return problems
