#!/usr/bin/python3
"""Drives the Standalone application on the private X server it is given.

It clicks the window's controls at the positions the frame geometry gives
them, presses Escape, keeps every screenshot under the output folder, closes
the window as a window manager would and reads the state the application
saved. Usage: standalone_window_test.py <application> <output folder> [--view-change]
"""
import base64
import ctypes
import math
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np

APP, OUT = sys.argv[1], sys.argv[2]
CHECK_VIEW_CHANGE = "--view-change" in sys.argv[3:]
os.makedirs(OUT, exist_ok=True)
BACKGROUND = (0xA9, 0xAA, 0xA5)
POLL_LIMIT = 300  # screenshots while waiting for a state; each takes a few tens of ms

failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


# ------------------------------------------------------------ window geometry
# The frame and header cells, written from the layout rules: 12 px margin,
# a 48 px header, eight 38 px button cells from the right with 6 px gaps,
# a 154 px tray under an 8 px gap while open.
def header_cell(width, cell):
    """Cell 2..9 of the header, as (x, y, w, h) in editor coordinates."""
    right = width - 12
    x = right - 38 - (9 - cell) * 44
    return (x, 18, 38, 36)


def tray_rails(width, height):
    """The four rails' cells (x, y, w, h) with the tray open."""
    inner_x, inner_w = 12 + 10, width - 24 - 20
    tray_y = height - 12 - 154
    length_column = min(inner_w, max(104, min(126, inner_w // 7)))
    rest_x = inner_x + length_column + 8
    rest_w = inner_w - length_column - 8
    p = max(1, (rest_w - 24) // 4)
    rails = []
    for i in range(4):
        w = p if i < 3 else rest_w - 3 * (p + 8)
        rails.append((rest_x + 4, tray_y + 8 + 3, w - 8, 68 - 6))
        rest_x += p + 8
    return rails


def edit_grid_cell(width, height, row, column):
    """Centre of a cell of the EDIT drawer's grid (6 role rows, 32 steps over two bars), in
    editor coordinates: the view fills the frame under the header; the drawer's height is
    0.34 of the view's, clamped to 200..252, 8 px above its bottom, inset 22 px; the grid
    starts under a 36 px header row and right of a 36 px label column."""
    vx, vy, vw, vh = 12, 66, width - 24, height - 78
    h = min(vh - 16, min(max(int(math.floor(vh * 0.34 + 0.5)), 200), 252))
    dx, dy, dw = 22, vh - 16 + 8 - h, vw - 44
    gx, gy, gw, gh = dx + 36, dy + 6 + 36, dw - 36, h - 12 - 36
    return (int(vx + gx + (column + 0.5) * gw / 32), int(vy + gy + (row + 0.5) * gh / 6))


def centre(cell):
    x, y, w, h = cell
    return x + w // 2, y + h // 2


# ------------------------------------------------------------ X helpers
def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def screenshot(name=None):
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    w, h = (int(v) for v in run("xdotool", "getdisplaygeometry").split())
    image = np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3)
    if name:
        subprocess.run(["convert", "-size", f"{w}x{h}", "-depth", "8", "rgb:-", os.path.join(OUT, name + ".png")],
                       input=raw, check=True)
    return image


def editor_bounds(image):
    """The editor is the one area painted in the window's light grey."""
    mask = np.all(image == BACKGROUND, axis=2)
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)


def window_geometry(window):
    """(x, y, w, h) of the application's top-level window on the screen."""
    values = dict(line.split("=", 1) for line in run("xdotool", "getwindowgeometry", "--shell", window).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def pointer_position():
    values = dict(line.split("=", 1) for line in run("xdotool", "getmouselocation", "--shell").split())
    return int(values["X"]), int(values["Y"])


def inside(rect, point):
    x, y, w, h = rect
    return x <= point[0] < x + w and y <= point[1] < y + h


# Where the pointer rests between actions: a screen corner outside the application's window,
# where nothing reacts to it (no hover highlight, no tooltip). A new X server puts the pointer
# at the screen's centre, over the window's groove, whose hits answer it with a tooltip.
PARKING = [(1, 1)]


def park_pointer(window=None):
    """Moves the pointer to the parking corner; with the window known, first to a corner
    outside it. Returns True when the pointer was over the window before."""
    was_inside = False
    if window is not None:
        rect = window_geometry(window)
        was_inside = inside(rect, pointer_position())
        if inside(rect, PARKING[0]):
            w, h = (int(v) for v in run("xdotool", "getdisplaygeometry").split())
            corners = [(1, 1), (w - 2, 1), (1, h - 2), (w - 2, h - 2)]
            PARKING[0] = next((c for c in corners if not inside(rect, c)), PARKING[0])
    run("xdotool", "mousemove", "--sync", str(PARKING[0][0]), str(PARKING[0][1]))
    return was_inside


def click(origin, point):
    x, y = origin[0] + point[0], origin[1] + point[1]
    run("xdotool", "mousemove", "--sync", str(x), str(y))
    run("xdotool", "click", "1")
    # Move away so hover highlights never count as a change.
    park_pointer()


def key(window, name):
    run("xdotool", "key", "--window", window, name)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


class WindowManagerStandIn:
    """Holds one connection for the whole test: the window-manager atoms exist
    before the application starts (it only looks them up), and the server does
    not reset between the two sessions."""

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
        """WM_DELETE_WINDOW, as a window manager sends it when the user closes a window."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.delete_window
        self.x11.XSendEvent(self.display, window_id, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.display)


# ------------------------------------------------------------ probes
def region(image, origin, rect):
    x, y, w, h = rect
    return image[origin[1] + y: origin[1] + y + h, origin[0] + x: origin[0] + x + w]


def tray_is_open(image, origin, size):
    """Every rail's guide line runs across its cell while the tray shows."""
    for x, y, w, h in tray_rails(*size):
        line_y = y + int(min(0.46 * h, 36.0))
        rows = region(image, origin, (x + 10, line_y - 1, w - 20, 3))
        painted = np.any(np.any(rows != BACKGROUND, axis=2), axis=0)
        if painted.mean() < 0.7:
            return False
    return True


def button_is_on(image, origin, cell):
    """A header button that is on is filled yellow."""
    pixels = region(image, origin, cell).reshape(-1, 3).astype(int)
    yellow = (pixels[:, 0] > 200) & (pixels[:, 1] > 180) & (pixels[:, 2] < 140)
    return int(yellow.sum()) > 200


def caption_is_upwards_arrow(image, origin, cell):
    """The dark ink of the caption in a header cell forms one upwards arrow: a connected mark
    centred in the cell, taller than wide, a head wider than its narrow shaft. The same bytes read
    as Latin-1 letters give an "a" with a circumflex: a gap under the accent and a wide bowl."""
    pixels = region(image, origin, cell).astype(int)
    ink = pixels.sum(axis=2) < 3 * 140
    rows, cols = np.nonzero(ink)
    if len(rows) < 10:
        return False, "no ink"
    top, bottom, left, right = rows.min(), rows.max(), cols.min(), cols.max()
    height, width = bottom - top + 1, right - left + 1
    widths = [int(ink[y, left:right + 1].sum()) for y in range(top, bottom + 1)]
    centre_offset = (left + right) / 2 - (cell[2] - 1) / 2
    lower = widths[height // 2:]
    head = widths[:max(1, height // 3)]
    shape = f"{width}x{height}, row widths {widths}, {centre_offset:+.1f} px off centre"
    ok = (height >= 8 and height > width and abs(centre_offset) <= 2.5 and min(widths) > 0
          and max(lower) <= 3 and max(head) >= max(lower) + 2)
    return ok, shape


def changed_box(before, after, besides):
    """(x, y, w, h) on the screen of every pixel that differs outside the screen rectangle
    `besides` (the pressed button, which changes too), or None."""
    changed = np.any(before != after, axis=2)
    x, y, w, h = besides
    changed[max(0, y - 4):y + h + 4, max(0, x - 4):x + w + 4] = False
    ys, xs = np.nonzero(changed)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)


def prepared_midi_files(home):
    return [os.path.join(d, f) for d, _, fs in os.walk(home) for f in fs
            if f.endswith(".mid") and os.path.basename(os.path.dirname(d)) == "Harvest Drag"]


def settled_picture(origin, rect, hold_seconds=0.0):
    """The area's picture once two screenshots in a row agree (opening may still animate) and,
    with hold_seconds, once it has not changed for that long."""
    last = region(screenshot(), origin, rect).copy()
    since = time.monotonic()
    for _ in range(POLL_LIMIT):
        current = region(screenshot(), origin, rect).copy()
        if not np.array_equal(current, last):
            since = time.monotonic()
        elif time.monotonic() - since >= hold_seconds:
            return current
        last = current
    return None


def wait_for(name, condition):
    for _ in range(POLL_LIMIT):
        image = screenshot()
        if condition(image):
            screenshot(name)
            return True
    screenshot(name + "-timeout")
    return False


# ------------------------------------------------------------ state file
def decode_juce_base64(text):
    """A memory block as JUCE writes it into a settings file: size, '.', 6-bit digits."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size_text, digits = text.split(".", 1)
    size = int(size_text)
    out = bytearray(size)
    bit = 0
    for c in digits:
        value = table.index(c)
        for i in range(6):
            if value & (1 << i) and (bit + i) // 8 < size:
                out[(bit + i) // 8] |= 1 << ((bit + i) % 8)
        bit += 6
    return bytes(out)


def saved_state(home):
    """The plug-in state the application saved, as an XML tree, or None."""
    files = [os.path.join(d, f) for d, _, fs in os.walk(home) for f in fs if f.endswith(".settings")]
    if not files:
        return None
    root = ET.parse(files[0]).getroot()
    state = next((v.get("val") for v in root.iter("VALUE") if v.get("name") == "filterState"), None)
    if state is None:
        return None
    chunk = decode_juce_base64(state)
    magic, length = int.from_bytes(chunk[0:4], "little"), int.from_bytes(chunk[4:8], "little")
    if magic != 0x21324356:
        return None
    return ET.fromstring(chunk[8:8 + length].rstrip(b"\0").decode("utf-8"))


def drawn_hits(home):
    """(bar, beat, role) of every hit the user drew, from the saved state."""
    tree = saved_state(home)
    if tree is None:
        return []
    return [(e.get("absoluteBar"), e.get("beat"), e.get("role")) for e in tree.iter() if e.get("userDrawn") == "1"]


def saved_seed(home):
    tree = saved_state(home)
    if tree is None:
        return None
    for param in tree.iter("PARAM"):
        if param.get("id") == "seed":
            return int(float(param.get("value")))
    return None


# ------------------------------------------------------------ sessions
def start(home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    # The pointer is parked before the window exists, so the window never has it over itself.
    park_pointer()
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = run("timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "KESTRAVOL").split()[0]
    # Opened over the parking corner, the window had the pointer: it goes to a corner outside.
    pointer_was_over_window = park_pointer(window)
    return app, window, pointer_was_over_window


def close(wm, app, window):
    wm.close_window(int(window))
    try:
        return app.wait(timeout=60)
    except subprocess.TimeoutExpired:
        app.kill()
        return None


def find_editor(prefix):
    for _ in range(POLL_LIMIT):
        bounds = editor_bounds(screenshot())
        if bounds and bounds[2] >= 880 and bounds[3] >= 600:
            screenshot(prefix)
            return bounds
    return None


def main():
    wm = WindowManagerStandIn()
    home = tempfile.mkdtemp(prefix="kestravol-window-")

    # First session: the state of a fresh instance.
    app, window, _ = start(home)
    check(find_editor("00-first-session") is not None, "the editor shows in the first session")
    check(close(wm, app, window) == 0, "closing the first window quits the application cleanly")
    first_seed = saved_seed(home)
    check(first_seed is not None, f"the first session saved a seed ({first_seed})")

    # Second session: restored, then driven.
    app, window, pointer_was_over_window = start(home)
    bounds = find_editor("01-restored")
    check(bounds is not None, "the editor shows in the second session")
    if bounds is None:
        close(wm, app, window)
        return
    origin, size = (bounds[0], bounds[1]), (bounds[2], bounds[3])
    check(size == (1040, 680), f"the editor opens at 1040 x 680 ({size[0]} x {size[1]})")
    view_rect = (12, 66, size[0] - 24, size[1] - 78)
    check(not inside(window_geometry(window), pointer_position()),
          f"the pointer rests outside the window ({pointer_position()}, window {window_geometry(window)})")
    # A tooltip the pointer raised before it left goes on the window's next tooltip tick; should
    # the window have opened under the pointer, the rest must outlast that.
    before = settled_picture(origin, view_rect, hold_seconds=2.0 if pointer_was_over_window else 0.0)
    check(before is not None, "the groove view comes to rest after opening")
    if CHECK_VIEW_CHANGE and before is not None:
        # At rest the picture holds still, so a change below is the new groove's.
        still = all(np.array_equal(region(screenshot(), origin, view_rect), before) for _ in range(10))
        check(still, "the groove view holds still while nothing happens")

    click(origin, centre(header_cell(size[0], 4)))  # NEW GROOVE
    if CHECK_VIEW_CHANGE and before is not None:
        check(wait_for("02-new-groove", lambda im: not np.array_equal(region(im, origin, view_rect), before)),
              "the groove view's picture changes after NEW GROOVE")
    else:
        screenshot("02-new-groove")

    tray_cell, edit_cell = header_cell(size[0], 9), header_cell(size[0], 6)
    check(not tray_is_open(screenshot(), origin, size), "the tray starts closed")
    click(origin, centre(tray_cell))
    check(wait_for("03-tray-open", lambda im: tray_is_open(im, origin, size)), "the tray button opens the tray")
    click(origin, centre(tray_cell))
    check(wait_for("04-tray-closed", lambda im: not tray_is_open(im, origin, size)), "the tray button closes the tray")

    click(origin, centre(tray_cell))
    check(wait_for("05-tray-open-again", lambda im: tray_is_open(im, origin, size)), "the tray opens again")
    run("xdotool", "windowfocus", "--sync", window)
    key(window, "Escape")
    check(wait_for("06-escape-closed-tray", lambda im: not tray_is_open(im, origin, size)), "Escape closes the tray")

    click(origin, centre(tray_cell))
    check(wait_for("07-tray-before-edit", lambda im: tray_is_open(im, origin, size)), "the tray opens before EDIT")
    click(origin, centre(edit_cell))
    check(wait_for("08-edit-drawer", lambda im: button_is_on(im, origin, edit_cell) and not tray_is_open(im, origin, size)),
          "EDIT opens its drawer and closes the tray")
    click(origin, centre(tray_cell))
    check(wait_for("09-tray-from-drawer", lambda im: tray_is_open(im, origin, size) and not button_is_on(im, origin, edit_cell)),
          "the tray button returns to the groove and opens the tray")
    click(origin, centre(edit_cell))
    check(wait_for("10-edit-again", lambda im: button_is_on(im, origin, edit_cell)), "EDIT opens the drawer again")
    key(window, "Escape")
    check(wait_for("11-escape-closed-drawer", lambda im: not button_is_on(im, origin, edit_cell)
                   and not tray_is_open(im, origin, size)), "Escape closes the drawer")

    # A stroke across the Texture row of the EDIT grid draws a hit in each empty cell crossed.
    click(origin, centre(edit_cell))
    check(wait_for("12-edit-for-drawing", lambda im: button_is_on(im, origin, edit_cell)), "EDIT opens the drawer to draw")
    start_x, row_y = edit_grid_cell(size[0], size[1], 5, 1)
    end_x, _ = edit_grid_cell(size[0], size[1], 5, 12)
    run("xdotool", "mousemove", "--sync", str(origin[0] + start_x), str(origin[1] + row_y))
    run("xdotool", "mousedown", "1")
    for x in range(start_x, end_x + 1, 6):
        run("xdotool", "mousemove", "--sync", str(origin[0] + x), str(origin[1] + row_y))
    run("xdotool", "mouseup", "1")
    park_pointer()
    screenshot("13-drawn-stroke")

    # One export through the menu: "Prepare MIDI for DAW drag", the sixth item, chosen with
    # the keys. The menu shows in the window's colours and the arrow keeps its caption.
    key(window, "Escape")
    check(wait_for("14-before-export", lambda im: not button_is_on(im, origin, edit_cell)), "Escape closes the drawer again")
    export_cell = header_cell(size[0], 8)
    ok, shape = caption_is_upwards_arrow(screenshot(), origin, export_cell)
    check(ok, f"the EXPORT arrow shows an upwards arrow before the export ({shape})")
    before_menu = screenshot()
    run("xdotool", "mousemove", "--sync", str(origin[0] + centre(export_cell)[0]), str(origin[1] + centre(export_cell)[1]))
    run("xdotool", "click", "1")
    menu_box = None
    for _ in range(POLL_LIMIT):
        menu_box = changed_box(before_menu, screenshot(),
                               (origin[0] + export_cell[0], origin[1] + export_cell[1], export_cell[2], export_cell[3]))
        if menu_box and menu_box[2] > 100 and menu_box[3] > 100:
            break
    menu_image = screenshot("15-export-menu")
    check(menu_box is not None and menu_box[2] > 100 and menu_box[3] > 100, f"the export menu opens ({menu_box})")
    if menu_box:
        x, y, w, h = menu_box
        area = menu_image[y:y + h, x:x + w].reshape(-1, 3)
        colours, counts = np.unique(area, axis=0, return_counts=True)
        paper = tuple(int(v) for v in colours[counts.argmax()])
        darkest = area[area.astype(int).sum(axis=1).argmin()]
        check(paper == BACKGROUND, f"the menu's paper is the window's light grey ({paper})")
        check(tuple(int(v) for v in darkest) != (0, 0, 0) and int(darkest.astype(int).sum()) < 3 * 120,
              f"the menu's text is dark ink ({tuple(int(v) for v in darkest)})")
    # Off the arrow before the menu closes, so the arrow's tooltip never covers its caption.
    park_pointer()
    for _ in range(6):
        key(window, "Down")
    key(window, "Return")
    check(wait_for("16-prepared", lambda im: button_is_on(im, origin, export_cell) and prepared_midi_files(home)),
          f"preparing MIDI writes the file and turns the arrow on ({prepared_midi_files(home)})")
    ok, shape = caption_is_upwards_arrow(screenshot(), origin, export_cell)
    check(ok, f"the EXPORT arrow still shows an upwards arrow after the export ({shape})")

    # The prepared file dragged out of the arrow and released over the groove view: the drag
    # ends (the arrow turns off) and the window does not learn its own file as MIDI.
    ex, ey = origin[0] + centre(export_cell)[0], origin[1] + centre(export_cell)[1]
    run("xdotool", "mousemove", "--sync", str(ex), str(ey))
    run("xdotool", "mousedown", "1")
    for step in range(1, 13):
        run("xdotool", "mousemove", "--sync", str(ex - 40 * step), str(ey + 20 * step))
    run("xdotool", "mouseup", "1")
    park_pointer()
    check(wait_for("17-dragged-back", lambda im: not button_is_on(im, origin, export_cell)),
          "the drag of the prepared file ends inside the window")
    learned = []
    for _ in range(60):  # learning one small file takes far less than these screenshots
        learned = [f for d, _, fs in os.walk(home) for f in fs if f.endswith(".rhythmdna")]
        if learned:
            break
        screenshot()
    check(not learned, f"the window's own dragged file is not learned as MIDI ({learned})")

    check(close(wm, app, window) == 0, "closing the second window quits the application cleanly")
    drawn = drawn_hits(home)
    check(len(drawn) >= 4 and len(set(drawn)) == len(drawn) and all(role == "Texture" for _, _, role in drawn)
          and all(float(beat) in [0.25 * c for c in range(1, 13)] for _, beat, _ in drawn),
          f"the saved state holds the drawn Texture hits, once each ({len(drawn)}: {drawn})")
    second_seed = saved_seed(home)
    check(second_seed is not None and second_seed != first_seed,
          f"the saved state holds a new seed after NEW GROOVE ({first_seed} -> {second_seed})")


if __name__ == "__main__":
    main()
    print(f"screenshots in {OUT}")
    sys.exit(1 if failures else 0)
