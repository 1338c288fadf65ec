#!/usr/bin/python3
"""Starts the Standalone application with a settings file whose saved plug-in
state nests 30,000 levels deep, on the private X server it is given.

The state is refused, so the application must start as with no saved state:
its window comes up, it is still running a few seconds later, it quits cleanly
when the window is closed and saves a state of its own in place of the deep one.
Usage: deep_state_window_test.py <application> <output folder>
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

APP, OUT = sys.argv[1], sys.argv[2]
os.makedirs(OUT, exist_ok=True)
LEVELS = 30000
# "/>" where only a naive count takes it for an element's end.
DEEP_TEXTS = {
    "close-in-text": "<a>/>" * LEVELS,
    "close-in-attribute": '<a x="/>">' * LEVELS,
}

failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


def encode_juce_base64(data):
    """A memory block as JUCE writes it into a settings file: size, '.', 6-bit digits, low bits first."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(data, "little")
    digits = [table[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)]
    return f"{len(data)}." + "".join(digits)


def decode_juce_base64(text):
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size_text, digits = text.split(".", 1)
    bits = sum(table.index(c) << (6 * i) for i, c in enumerate(digits))
    return (bits & ((1 << (8 * int(size_text))) - 1)).to_bytes(int(size_text), "little")


def state_chunk(xml_text):
    """A host state chunk: magic "VC2!", the text's length, the text with its NUL."""
    text = ('<?xml version="1.0" encoding="UTF-8"?>' + xml_text).encode("utf-8") + b"\0"
    return b"VC2!" + len(text).to_bytes(4, "little") + text


def settings_file(home):
    # The Standalone keeps its settings as ~/.config/<product name>.settings on Linux.
    return os.path.join(home, ".config", "KESTRAVOL.settings")


def write_settings(home, chunk):
    root = ET.Element("PROPERTIES")
    ET.SubElement(root, "VALUE", name="filterState", val=encode_juce_base64(chunk))
    os.makedirs(os.path.dirname(settings_file(home)), exist_ok=True)
    ET.ElementTree(root).write(settings_file(home), encoding="UTF-8", xml_declaration=True)


def saved_root_tag(home):
    """The root element type of the state the application saved on quitting, or None."""
    try:
        root = ET.parse(settings_file(home)).getroot()
    except (OSError, ET.ParseError):
        return None
    value = next((v.get("val") for v in root.iter("VALUE") if v.get("name") == "filterState"), None)
    if value is None:
        return None
    chunk = decode_juce_base64(value)
    length = int.from_bytes(chunk[4:8], "little")
    return ET.fromstring(chunk[8:8 + length].rstrip(b"\0").decode("utf-8")).tag


class WindowManagerStandIn:
    """Sends WM_DELETE_WINDOW as a window manager does; its atoms exist before the application starts."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        self.protocols = self.x11.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.delete_window = self.x11.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.x11.XFlush(self.display)

    def close_window(self, window_id):
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class XEvent(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.delete_window
        self.x11.XSendEvent(self.display, window_id, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.display)


def session(wm, name, xml_text):
    home = tempfile.mkdtemp(prefix="kestravol-deep-state-")
    write_settings(home, state_chunk(xml_text))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The saved state is restored before the window is made: a window means the restore returned.
    search = subprocess.Popen(["timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "KESTRAVOL"],
                              stdout=subprocess.PIPE, text=True)
    while True:
        try:
            windows = search.communicate(timeout=0.5)[0].split()
            break
        except subprocess.TimeoutExpired:
            if app.poll() is not None:  # it died before showing a window: stop waiting for one
                search.kill()
                search.communicate()
                windows = []
                break
    check(bool(windows), f"{name}: the window comes up (exit status so far: {app.poll()})")
    if not windows:
        if app.poll() is None:
            app.kill()
        app.wait()
        return
    subprocess.run(["import", "-window", "root", os.path.join(OUT, name + ".png")], check=False)
    try:
        app.wait(timeout=3)
    except subprocess.TimeoutExpired:
        pass
    check(app.poll() is None, f"{name}: still running a few seconds after the window came up")
    if app.poll() is not None:
        return
    wm.close_window(int(windows[0]))
    try:
        status = app.wait(timeout=60)
    except subprocess.TimeoutExpired:
        app.kill()
        status = None
    check(status == 0, f"{name}: closing the window quits the application cleanly ({status})")
    tag = saved_root_tag(home)
    check(tag == "VELDMORAN_PARAMETERS", f"{name}: the application saved a state of its own ({tag})")


def main():
    wm = WindowManagerStandIn()
    for name, text in DEEP_TEXTS.items():
        session(wm, name, text)


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
