"""The Windows program between its window and its page, run for real under
Wine: velmora-gps.exe in a scratch folder with the test engine's
WebView2Loader.dll beside it (stand_in/), which records every call the
program makes and plays a scripted page (the steps this test writes).

web_view_test.py CASE VELMORA_GPS_EXE STAND_IN_DLL PAGE_FILES SCRIPTS_DIR RECORD_OPEN_EXE

CASE is one of:
  page     start-up (environment options, settings, start-up scripts, the
           first navigation), the page origin's requests, the bridge,
           navigation and new-window policy, the web view following a resize
  files    Save Log, Save Report and Open Recording through the running
           program, their dialogs answered as a user would
  dpi      a 144-DPI Wine prefix: the window's size in physical pixels, kept
           inside the work area, and a WM_DPICHANGED sent to the window

PAGE_FILES lists the asset packer's inputs, a key line then a file line.
RECORD_OPEN_EXE stands in for the browser: the prefix opens https links with
it, and it writes down what it was given.
Runs on a virtual X display with WINEPREFIX set (wine-run.sh).
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time

import brotli

from wine_windows import fail, wait_for, window_named

ORIGIN = "http://velmora.localhost"
PROGRAM_TITLE = "Velmora GPS Live Analyzer"

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def finish(case):
    for failure in failures:
        print("FAIL:", failure, flush=True)
    if failures:
        sys.exit(1)
    print(f"web view {case}: ok", flush=True)


def run_program(exe, dll, steps, name, while_running=None, env=None, limit=180, extra=()):
    """Runs the program with the test engine and `steps` (and the `extra`
    files beside it); returns its exit status and the engine's record (a
    list of dicts)."""
    scratch = os.path.join(os.environ["WINEPREFIX"], "drive_c", name)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    shutil.copy(exe, os.path.join(scratch, "velmora-gps.exe"))
    shutil.copy(dll, os.path.join(scratch, "WebView2Loader.dll"))
    for path in extra:
        shutil.copy(path, scratch)
    with open(os.path.join(scratch, "stand-in-steps.jsonl"), "w", encoding="utf-8") as out:
        for step in steps:
            out.write(json.dumps(step) + "\n")
    started = subprocess.Popen(["wine", os.path.join(scratch, "velmora-gps.exe")], cwd=scratch,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, **(env or {})))
    try:
        if while_running:
            while_running(started)
        try:
            _, err = started.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            fail(f"the program did not end within {limit} s")
    finally:
        if started.poll() is None:
            started.kill()
    log = []
    path = os.path.join(scratch, "stand-in-log.jsonl")
    if not os.path.exists(path):
        fail(f"the test engine wrote no record (exit {started.returncode}, stderr {err!r})")
    with open(path, encoding="utf-8") as lines:
        log = [json.loads(line) for line in lines if line.strip()]
    if started.returncode != 0:
        print(err, file=sys.stderr)
    return started.returncode, log


def calls(log, name):
    return [line["args"] for line in log if line.get("call") == name]


def events(log, kind):
    return [line for line in log if line.get("event") == kind]


def index_of(log, name):
    return next(i for i, line in enumerate(log) if line.get("call") == name)


def replies(log):
    """The replies the program posted to the page, by id."""
    out = {}
    for args in calls(log, "webview.PostWebMessageAsString"):
        reply = json.loads(args["webMessageAsString"])
        if reply["id"] in out:
            failures.append(f"two replies for id {reply['id']}")
        out[reply["id"]] = reply
    return out


def page_files(path):
    with open(path, encoding="utf-8") as listing:
        lines = [line.rstrip("\n") for line in listing if line.strip()]
    return dict(zip(lines[0::2], lines[1::2]))


def headers_of(block):
    out = {}
    for line in block.split("\r\n"):
        name, _, value = line.partition(": ")
        out[name] = value
    return out


# ---- page ----

def request(url, method="GET"):
    return {"do": "request", "url": url, "method": method}


def message(payload, source=ORIGIN + "/"):
    text = payload if isinstance(payload, str) else json.dumps(payload)
    return {"do": "message", "source": source, "text": text}


def nested(levels):
    value = 0
    for _ in range(levels):
        value = [value]
    return value


def open_https_with(program):
    """The prefix's program for https links (the user's browser). (Wine's
    classes root does not take the user's own classes.)"""
    subprocess.run(["wine", "reg", "add", "HKLM\\Software\\Classes\\https\\shell\\open\\command",
                    "/ve", "/d", f'"{program}" %1', "/f"], check=True, capture_output=True)


def german_locale():
    """A folder with the de_DE.UTF-8 locale compiled (the machine may have
    only C.UTF-8), for LOCPATH; kept beside the prefix for later runs."""
    folder = os.environ["WINEPREFIX"] + "-locales"
    if not os.path.exists(os.path.join(folder, "de_DE.UTF-8", "LC_MESSAGES")):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(folder, "de_DE.UTF-8")],
                       check=True, capture_output=True)
    return folder


def case_page(exe, dll, files, scripts_dir, record_open):
    assets = page_files(files)
    open_https_with("C:\\web-view-page\\" + os.path.basename(record_open))
    link = "https://example.com/support?topic=gps"
    long_path = "/" + "a" * 16384  # one byte over the limit
    steps = [request(ORIGIN + key) for key in sorted(assets)]
    steps += [
        request(ORIGIN + "/"),
        request(ORIGIN + "/no/such/page"),
        request(ORIGIN + "/", "HEAD"),
        request(ORIGIN + long_path),
        request(ORIGIN + long_path[:-1]),
        request("http://elsewhere.localhost/index.html"),
        request("https://velmora.localhost/index.html"),
        request("http://velmora.localhost.example/index.html"),
        message({"id": 1, "cmd": "greet", "args": {"name": "Wine"}}),
        message({"id": 2, "cmd": "no_such_command"}),
        message({"id": 3, "cmd": "greet", "args": {"name": nested(40)}}),
        message({"id": 4, "cmd": "greet", "args": {"name": "Elsewhere"}}, "https://example.com/page"),
        message({"id": 5, "cmd": "greet", "args": {}, "bytes": [1]}),
        message({"id": 6, "cmd": "greet", "args": {"name": 1}, "bytes": "x"}, "https://example.com/"),
        message("{not json"),
        message({"cmd": "greet", "args": {"name": "no id"}}),
        {"do": "message", "source": ORIGIN + "/", "json": {"id": 7, "cmd": "greet"}},
        message({"id": 8, "cmd": "greet", "args": {"name": "last"}}),
        {"do": "await_reply", "id": 8},
        message({"id": 9, "cmd": "open_link", "args": {"url": link}}),
        {"do": "await_reply", "id": 9},
        {"do": "navigate", "url": ORIGIN + "/index.html?x=1"},
        {"do": "navigate", "url": "https://example.com/"},
        {"do": "navigate", "url": "http://velmora.localhost.example/"},
        {"do": "navigate", "url": "about:blank"},
        {"do": "new_window", "url": "https://example.com/"},
        {"do": "new_window", "url": "ftp://example.com/file"},
        {"do": "resize", "width": 1000, "height": 700},
        {"do": "resize", "width": 1300, "height": 820},
        {"do": "move", "x": 40, "y": 30},
        {"do": "drops"},
        {"do": "quit"},
    ]
    opened = os.path.join(os.environ["WINEPREFIX"], "drive_c", "web-view-page", "opened.txt")
    status, log = run_program(exe, dll, steps, "web-view-page", extra=[record_open],
                              env={"VELMORA_RECORD_FILE": "C:\\web-view-page\\opened.txt",
                                   "LOCPATH": german_locale(), "LANG": "de_DE.UTF-8"})
    check("exit status after the close button", status, 0)

    # The environment.
    check("runtime version asked without a browser folder",
          calls(log, "loader.GetAvailableCoreWebView2BrowserVersionString"),
          [{"browserExecutableFolder": None}])
    created = calls(log, "loader.CreateCoreWebView2EnvironmentWithOptions")
    check("environments created", len(created), 1)
    options = created[0] if created else {}
    check("browser folder", options.get("browserExecutableFolder"), None)
    check("browser arguments", options.get("additionalBrowserArguments"),
          "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
          "--autoplay-policy=no-user-gesture-required")
    check("language (the user's display language is German)", options.get("language"), "de-DE")
    folder = options.get("userDataFolder") or ""
    if not re.fullmatch(r"C:\\users\\[^\\]+\\AppData\\Local\\dav\.uvuzoveziz\.edazorodudoz", folder,
                        re.IGNORECASE):
        failures.append(f"user-data folder {folder!r} is not LocalAppData joined with the identifier")

    # The settings, each one as the table has it; accelerator keys untouched.
    settings = {}
    for line in log:
        call = line.get("call", "")
        if call.startswith("settings.put_"):
            settings[call[len("settings.put_"):]] = line["args"]["value"] if "value" in line["args"] \
                else next(iter(line["args"].values()))
    check("settings", settings, {
        "AreDevToolsEnabled": False,
        "IsZoomControlEnabled": False,
        "IsPinchZoomEnabled": False,
        "IsStatusBarEnabled": False,
        "AreDefaultContextMenusEnabled": True,
        "IsScriptEnabled": True,
        "IsWebMessageEnabled": True,
        "IsSwipeNavigationEnabled": False,
        "IsGeneralAutofillEnabled": True,
        "IsNonClientRegionSupportEnabled": True,
    })
    for line in log:
        if line.get("call", "").endswith(".QueryInterface") and not line["args"]["found"]:
            failures.append(f"the program asked for {line['args']['interface']}, which the engine lacks")
    check("drops from outside", calls(log, "controller.put_AllowExternalDrop"), [{"value": False}])
    check("made visible", calls(log, "controller.put_IsVisible"), [{"isVisible": True}])
    if not calls(log, "controller.MoveFocus"):
        failures.append("the web view was not given the keyboard focus")

    # Start-up scripts in order, all before the first navigation to the start page.
    scripts = [args["javaScript"] for args in calls(log, "webview.AddScriptToExecuteOnDocumentCreated")]
    expected = []
    for name in ("webview2_channel.js", "bridge.js", "link_interceptor.js"):
        with open(os.path.join(scripts_dir, name), encoding="utf-8") as source:
            expected.append(source.read())
    check("start-up scripts (channel, bridge, link interceptor)", scripts, expected)
    check("navigations asked for", calls(log, "webview.Navigate"), [{"uri": ORIGIN + "/"}])
    navigate_at = index_of(log, "webview.Navigate")
    last_script = max(i for i, line in enumerate(log)
                      if line.get("call") == "webview.AddScriptToExecuteOnDocumentCreated")
    if last_script > navigate_at:
        failures.append("a start-up script was added after the first navigation")
    for name in ("add_WebResourceRequested", "add_WebMessageReceived", "add_NavigationStarting",
                 "add_NewWindowRequested"):
        if index_of(log, "webview." + name) > navigate_at:
            failures.append(f"{name} came after the first navigation")
    check("the resource filter: the page origin only, every kind of request",
          calls(log, "webview.AddWebResourceRequestedFilter"),
          [{"uri": ORIGIN + "/*", "resourceContext": 0}])

    # The page origin's requests.
    seen = events(log, "request")
    check("requests seen", len(seen), len(assets) + 8)
    index_html = None
    for answer in seen[:len(assets)]:
        key = answer["url"][len(ORIGIN):]
        check(f"{key} status", (answer.get("status"), answer.get("reason")), (200, "OK"))
        headers = headers_of(answer.get("headers", ""))
        check(f"{key} encoding", headers.get("Content-Encoding"), "br")
        check(f"{key} origin header", headers.get("Access-Control-Allow-Origin"), ORIGIN)
        body = brotli.decompress(base64.b64decode(answer["body_base64"]))
        with open(assets[key], "rb") as source:
            if body != source.read():
                failures.append(f"{key}: the body decoded is not the packed file")
        if key == "/index.html":
            index_html = (headers, body)
        expected_type = {".html": "text/html", ".js": "text/javascript", ".webp": "image/webp",
                         ".css": "text/css", ".woff2": "font/woff2"}.get(os.path.splitext(key)[1])
        if expected_type and not headers.get("Content-Type", "").startswith(expected_type):
            failures.append(f"{key}: content type {headers.get('Content-Type')!r}")
    root, unknown, head, too_long, longest = seen[len(assets):len(assets) + 5]
    for what, answer in (("/", root), ("an unknown path", unknown)):
        got = (headers_of(answer.get("headers", "")),
               brotli.decompress(base64.b64decode(answer.get("body_base64", ""))))
        check(f"{what} answered with the start page", got, index_html)
    check("HEAD status", head.get("status"), 200)
    check("HEAD headers", headers_of(head.get("headers", "")), index_html[0] if index_html else None)
    check("HEAD body", head.get("body_size"), 0)
    check("overlong path", (too_long.get("status"), too_long.get("reason")), (414, "URI Too Long"))
    check("overlong path type", headers_of(too_long.get("headers", "")).get("Content-Type"), "text/plain")
    if not base64.b64decode(too_long["body_base64"]).startswith(b"path too long: 16385 bytes"):
        failures.append(f"overlong path body: {base64.b64decode(too_long['body_base64'])[:60]!r}")
    check("a path at the limit", longest.get("status"), 200)
    for answer in seen[len(assets) + 5:]:
        check(f"{answer['url']} passes the filter by", answer["filtered"], False)

    # The bridge.
    got = replies(log)
    check("greet", got.get(1), {"id": 1, "ok": True,
                                "value": "Hello, Wine! You've been greeted from C++!"})
    check("an unknown command", got.get(2), {"id": 2, "ok": False, "value": {
        "name": "NotFoundError", "message": "Command no_such_command not found"}})
    check("too deep", got.get(3), {"id": 3, "ok": False, "value": {
        "name": "DataError", "message": "Command greet refused: its arguments nest deeper than 32 levels"}})
    check("a bad shape with an id", got.get(5), {"id": 5, "ok": False, "value": {
        "name": "NetworkError",
        "message": "Command greet could not be delivered: the host could not read it (not a JSON "
                   "request, or a string holding half of a surrogate pair)"}})
    check("replies (none for another source, unreadable text, no id, or a message that is no text)",
          sorted(got), [1, 2, 3, 5, 8, 9])

    # A link the page hands over reaches the user's browser.
    check("open_link", got.get(9), {"id": 9, "ok": True, "value": None})
    wait_for("the browser to be given the link", lambda: os.path.exists(opened), 60)
    with open(opened, encoding="utf-8") as given:
        check("what the browser was given", given.read(), link)

    # Navigation and new windows.
    check("navigations", [(e["uri"], e["cancelled"]) for e in events(log, "navigation")], [
        (ORIGIN + "/", False),
        (ORIGIN + "/index.html?x=1", False),
        ("https://example.com/", True),
        ("http://velmora.localhost.example/", True),
        ("about:blank", True),
    ])
    check("new windows", [(e["handled"], e["window_given"]) for e in events(log, "new_window")],
          [(True, False), (True, False)])

    # The web view covers the client area from the start and after each
    # resize, and hears of each move.
    windows = events(log, "window")
    check("resizes", [w["frame"][2] - w["frame"][0] for w in windows], [1000, 1300, 1300])
    moved = windows.pop()
    check("moved to", moved["frame"][:2], [40, 30])
    between = log[log.index(windows[-1]):log.index(moved)]
    if not any(line.get("call") == "controller.NotifyParentWindowPositionChanged" for line in between):
        failures.append("the web view was not told of the window's move")

    # Drops from outside: the engine's own drop target gives way to the host's.
    check("the engine's drop target registered", calls(log, "engine.RegisterDragDrop"), [{"result": 0}])
    check("the engine's drop target revoked", len(events(log, "engine_drop_target_released")), 1)
    check("a drop target holds the engine's window", [e["held"] for e in events(log, "drops")], [True])
    bounds = [args["bounds"] for args in calls(log, "controller.put_Bounds")]
    parent = calls(log, "environment.CreateCoreWebView2Controller")
    check("first bounds", bounds[:1], [parent[0]["parentClient"]] if parent else [])
    for window in windows:
        check(f"bounds after a resize to {window['frame']}", bounds[index_bounds(log, window)],
              [0, 0, *window["client"]])
    finish("page")


def index_bounds(log, window):
    """The controller's bounds as they stood when `window` was recorded."""
    count = 0
    for line in log:
        if line is window:
            break
        if line.get("call") == "controller.put_Bounds":
            count += 1
    return count - 1


# ---- files ----

def case_files(exe, dll):
    """Save Log, Save Report and Open Recording as the page calls them: the
    dialogs come up over the program's window and are answered from the
    keyboard."""
    from file_dialogs_test import private_documents, to_window
    prefix = os.environ["WINEPREFIX"]
    private_documents(prefix)
    data = base64.b64encode(b"$GPGGA,web view\r\n").decode()
    steps = [
        message({"id": 1, "cmd": "save_log", "args": {"data": data}}),
        {"do": "await_reply", "id": 1},
        message({"id": 4, "cmd": "save_site_report", "args": {"name": REPORT_NAME, "files": [
            {"suffix": suffix, "text": text} for suffix, text in REPORT_FILES]}}),
        {"do": "await_reply", "id": 4},
        message({"id": 2, "cmd": "open_recording"}),
        {"do": "await_reply", "id": 2},
        message({"id": 3, "cmd": "read_recording", "args": {"offset": 0}}),
        {"do": "await_reply", "id": 3},
        {"do": "quit"},
    ]
    state = {}

    def answer_dialogs(started):
        window = wait_for('the "Save Log" dialog', lambda: window_named("Save Log"), 120)[0]
        time.sleep(1)  # the dialog fills its controls after it shows
        to_window(window, "key", "Return")
        window = wait_for('the "Save Report" dialog', lambda: window_named("Save Report"), 120)[0]
        time.sleep(1)
        to_window(window, "key", "Return")
        window = wait_for('the "Open a recording" dialog', lambda: window_named("Open a recording"),
                          120)[0]
        time.sleep(1)
        state["opened"] = True
        to_window(window, "type", "--delay", "20", state_path(prefix))
        to_window(window, "key", "Return")

    status, log = run_program(exe, dll, steps, "web-view-files", while_running=answer_dialogs)
    check("exit status", status, 0)
    got = replies(log)
    saved = got.get(1, {}).get("value", {})
    check("save_log reply", (got.get(1, {}).get("ok"), saved.get("saved"), saved.get("bytes")),
          (True, True, 17))
    path = saved.get("path", "")
    if not path.lower().endswith(".nmea") or "\\documents\\" not in path.lower():
        failures.append(f"saved to {path!r}, not a .nmea file in Documents")
    unix = subprocess.run(["winepath", "-u", path], capture_output=True, text=True).stdout.strip()
    if os.path.exists(unix):
        with open(unix, "rb") as written:
            check("the saved file", written.read(), b"$GPGGA,web view\r\n")
    else:
        failures.append(f"no file at {unix!r}")
    report = got.get(4, {}).get("value", {})
    stem = REPORT_NAME[:-len(".html")]
    check("save_site_report reply", (got.get(4, {}).get("ok"), report.get("saved"), report.get("files")),
          (True, True, [stem + suffix for suffix, _ in REPORT_FILES]))
    folder = report.get("folder", "")
    if not folder.lower().endswith("\\documents"):
        failures.append(f"the report went to {folder!r}, not to Documents")
    for suffix, text in REPORT_FILES:
        unix = subprocess.run(["winepath", "-u", folder + "\\" + stem + suffix],
                              capture_output=True, text=True).stdout.strip()
        if os.path.exists(unix):
            with open(unix, "rb") as written:
                check(f"the report's {suffix}", written.read(), text.encode())
        else:
            failures.append(f"no file at {unix!r}")
    check("open_recording reply", got.get(2), {"id": 2, "ok": True, "value": {
        "opened": True, "name": "recording.nmea", "size": len(RECORDING)}})
    check("read_recording reply", got.get(3), {"id": 3, "ok": True, "value": {
        "data": base64.b64encode(RECORDING).decode()}})
    finish("files")


RECORDING = b"$GPRMC,recorded line\r\n"
REPORT_NAME = "site-20261218-045150.html"
REPORT_FILES = [(".html", "<!doctype html><p>Good site</p>\n"), ("-summary.json", '{"verdict":"good"}\n'),
                ("-epochs.csv", "utc,fix\n"), ("-signals.csv", "utc,signal\n"),
                ("-track.gpx", "<gpx version=\"1.1\"/>\n")]


def state_path(prefix):
    """A recording made for the open dialog, as a Windows path."""
    folder = os.path.join(prefix, "drive_c", "recordings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "recording.nmea"), "wb") as out:
        out.write(RECORDING)
    return "C:\\recordings\\recording.nmea"


# ---- dpi ----

def case_dpi(exe, dll):
    # A copy of the test run's prefix, so that the other tests keep 96 DPI.
    prefix = os.environ["WINEPREFIX"] + "-dpi144"
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.copytree(os.environ["WINEPREFIX"], prefix, symlinks=True)
    os.environ["WINEPREFIX"] = prefix
    try:
        dpi_runs(exe, dll)
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
        subprocess.run(["wineserver", "-w"], check=False)
        shutil.rmtree(prefix, ignore_errors=True)
    finish("dpi")


def dpi_runs(exe, dll):
    subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", "144", "/f"], check=True, capture_output=True)
    subprocess.run(["wineserver", "-w"], check=True)

    # 1400 by 900 at 150 % is 2100 by 1350, more than the 1600 by 1000 screen.
    steps = [{"do": "window"},
             {"do": "dpi_changed", "dpi": 96, "rect": [10, 20, 1210, 820]},
             {"do": "wait", "ms": 200},
             {"do": "quit"}]
    status, log = run_program(exe, dll, steps, "web-view-dpi")
    check("exit status", status, 0)
    first, changed = events(log, "window")
    print("at 144 DPI:", first, "\nafter WM_DPICHANGED:", changed, flush=True)
    check("DPI of the window", first["dpi"], 144)
    left, top, right, bottom = first["frame"]
    work = first["work"]
    if not (work[0] <= left and work[1] <= top and right <= work[2] and bottom <= work[3]):
        failures.append(f"the window {first['frame']} is not inside the work area {work}")
    check("window clamped to the work area's size", (right - left, bottom - top),
          (work[2] - work[0], work[3] - work[1]))
    bounds = [args["bounds"] for args in calls(log, "controller.put_Bounds")]
    check("the web view's bounds when the page opened", bounds[index_bounds(log, first)],
          [0, 0, *first["client"]])
    check("window after WM_DPICHANGED", changed["frame"], [10, 20, 1210, 820])
    check("the web view's bounds after WM_DPICHANGED", bounds[-1], [0, 0, *changed["client"]])

    # On a screen large enough, the client area is the logical size scaled.
    big = big_screen()
    try:
        status, log = run_program(exe, dll, [{"do": "window"}, {"do": "quit"}], "web-view-dpi-big",
                                  env={"DISPLAY": big[1]})
    finally:
        big[0].kill()
        big[0].wait()
    check("exit status on the large screen", status, 0)
    window = events(log, "window")[0]
    print("on the large screen:", window, flush=True)
    check("client area at 144 DPI", window["client"], [2100, 1350])
    bounds = [args["bounds"] for args in calls(log, "controller.put_Bounds")]
    check("the web view's bounds at 144 DPI", bounds[-1:], [[0, 0, 2100, 1350]])


def big_screen():
    """A second virtual display, 2800 by 1800, for this test's own Wine server."""
    subprocess.run(["wineserver", "-k"], check=False)
    subprocess.run(["wineserver", "-w"], check=False)
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "2800x1800x24",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            fail("the large virtual display did not start")
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


def main():
    case, exe, dll = sys.argv[1:4]
    if case == "page":
        case_page(exe, dll, sys.argv[4], sys.argv[5], sys.argv[6])
    elif case == "files":
        case_files(exe, dll)
    elif case == "dpi":
        case_dpi(exe, dll)
    else:
        fail(f"unknown case {case}")


if __name__ == "__main__":
    main()
