"""Finding and closing the windows of a program under Wine on a virtual X
display, for the Windows program's tests."""
import subprocess
import sys
import time


def fail(text):
    print("FAIL:", text, flush=True)
    sys.exit(1)


def wait_for(what, condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.25)
    fail(f"timed out waiting for {what}")


def window_named(title):
    """The ids of the visible windows titled exactly `title`."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    return found.stdout.split()


def close_window(window_id):
    """The title bar's close button, as a window manager sends it."""
    from Xlib import X, display, protocol
    screen = display.Display()
    window = screen.create_resource_object("window", int(window_id))
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    screen.flush()
