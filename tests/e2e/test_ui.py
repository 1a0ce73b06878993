"""The window layer, driven for real: ui_probe opens a window and prints the
key codes and mouse events it is handed; xdotool types and drags on the
Xvfb display."""

import os
import re
import subprocess
import tempfile
import time

import numpy as np
import pytest

from conftest import bin_path, drag, find_window, focus, key, window_origin, xdo

NAME = "Tova Viewer"
MOUSE = re.compile(r"^mouse (\d+) (-?\d+) (-?\d+) (\d+) (\w+) (.*)$")

needs_display = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs the Xvfb display")


def probe(run_program, *args):
    p = run_program([bin_path("ui_probe"), *args])
    p.expect(r"^ready$")
    find_window(NAME)
    return p


def press(p, name, window=NAME):
    """Sends one key; returns the first key line printed after it."""
    start = p.mark()
    key(name, window)
    return p.expect(r"^key (0x[0-9a-f]+)$", start=start).group(1)


def mouse_events(p, start, until_event=4):
    """Mouse lines from start on, up to and including the first until_event."""
    events = []
    i = start
    while True:
        m = p.expect(MOUSE.pattern, start=i)
        i = p.last_index
        ev = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
        assert m.group(5) == "waiter", f"callback ran off the waiting thread: {m.group(0)}"
        assert m.group(6) == NAME, m.group(0)
        events.append(ev)
        if ev[0] == until_event:
            return events


def geometry(wid):
    out = xdo("getwindowgeometry", "--shell", wid)
    v = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def wait_geometry(wid, want, timeout=10):
    deadline = time.time() + timeout
    while True:
        g = geometry(wid)
        if all(w is None or w == v for w, v in zip(want, g)):
            return g
        if time.time() > deadline:
            raise AssertionError(f"window geometry {g}, expected {want}")
        time.sleep(0.05)


def screen_pixels():
    """The whole screen as an H x W x 3 RGB array."""
    w, h = map(int, xdo("getdisplaygeometry").split())
    with tempfile.TemporaryDirectory() as d:
        xwd = os.path.join(d, "screen.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-out", xwd], check=True, timeout=20)
        raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", xwd, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True, timeout=20).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3)


def wait_pixels(points, timeout=10):
    """Polls the screen until every (x, y) -> (r, g, b) holds."""
    deadline = time.time() + timeout
    while True:
        img = screen_pixels()
        got = {pt: tuple(int(c) for c in img[pt[1], pt[0]]) for pt in points}
        if got == points:
            return
        if time.time() > deadline:
            raise AssertionError(f"screen pixels {got}, expected {points}")
        time.sleep(0.1)


KEYS = [
    ("a", 0x61),
    ("semicolon", 0x3B),
    ("space", 0x20),
    ("shift+q", 0x10051),  # upper-case Q with the Shift state
    ("ctrl+s", 0x40073),
    ("Escape", 27),
    ("Return", 10),
    ("Tab", 9),
    ("BackSpace", 8),
    ("Down", 0xFF54),
    ("shift+Left", 0x1FF51),
    ("ctrl+Right", 0x4FF53),
    ("alt+Up", 0x8FF52),
    ("ctrl+alt+Left", 0xCFF51),
]


@needs_display
def test_key_codes_carry_the_modifier_state(run_program):
    p = probe(run_program)
    for name, code in KEYS:
        assert int(press(p, name), 16) == code, name
    # A lone modifier press is no key: the next line is the letter's.
    focus(NAME)
    xdo("key", "shift")
    assert int(press(p, "y"), 16) == 0x79
    # Num Lock on: its state bit (16 << 16) rides along; off again: gone.
    focus(NAME)
    xdo("key", "Num_Lock")
    assert int(press(p, "Left"), 16) == 0x10FF51
    assert int(press(p, "shift+Left"), 16) == 0x11FF51
    focus(NAME)
    xdo("key", "Num_Lock")
    assert int(press(p, "Left"), 16) == 0xFF51
    press(p, "q")
    assert p.wait() == 0
    assert "bye" in p.lines


@needs_display
def test_keys_typed_while_no_wait_runs_come_in_order(run_program):
    # Each loop sleeps 300 ms outside the 2 ms wait: the keys arrive while
    # nobody waits and must neither be lost nor reordered.
    p = probe(run_program, "--busy", "300")
    start = p.mark()
    focus(NAME)
    xdo("key", "a", "b", "shift+c", "Up", "d")
    codes = []
    i = start
    while len(codes) < 5:
        codes.append(int(p.expect(r"^key (0x[0-9a-f]+)$", start=i).group(1), 16))
        i = p.last_index
    assert codes == [0x61, 0x62, 0x10043, 0xFF52, 0x64]


@needs_display
def test_wait_times_out_with_minus_one(run_program):
    p = probe(run_program, "--delay", "30", "--timeouts")
    p.expect(r"^timeout$")
    # A key still ends a wait that has a time-out.
    assert int(press(p, "k"), 16) == 0x6B
    press(p, "q")
    assert p.wait() == 0


@needs_display
def test_left_drag_in_picture_pixels_from_a_second_thread(run_program):
    # --thread: main makes the window, another thread shows and waits, as
    # the camera programs do; the callback must run on that thread.
    p = probe(run_program, "--thread")
    start = p.mark()
    drag(NAME, (10, 20), (100, 80))
    ev = mouse_events(p, start)
    downs = [e for e in ev if e[0] == 1]
    assert downs == [(1, 10, 20)]
    assert ev[-1] == (4, 100, 80)
    moves = [e for e in ev[ev.index(downs[0]):] if e[0] == 0]
    assert moves and moves[-1] == (0, 100, 80)
    assert all(a[1] <= b[1] and a[2] <= b[2] for a, b in zip(moves, moves[1:]))
    press(p, "q")
    assert p.wait() == 0


@needs_display
def test_drag_leaving_the_window_reports_outside_coordinates(run_program):
    p = probe(run_program)
    wid = find_window(NAME)
    xdo("windowmove", "--sync", wid, 300, 200)
    wait_geometry(wid, (300, 200, 320, 240))
    start = p.mark()
    drag(NAME, (20, 30), (-100, -50))  # up and left, out of the window
    ev = mouse_events(p, start)
    assert ev[0] == (0, 20, 30) or (1, 20, 30) in ev
    assert ev[-1] == (4, -100, -50)
    start = p.mark()
    drag(NAME, (300, 200), (400, 290))  # out to the right and below
    ev = mouse_events(p, start)
    assert (1, 300, 200) in ev
    assert (0, 400, 290) in ev and ev[-1] == (4, 400, 290)
    press(p, "q")
    assert p.wait() == 0


@needs_display
def test_resized_window_scales_the_coordinates(run_program):
    p = probe(run_program, "--size", "160x120")
    wid = find_window(NAME)
    wait_geometry(wid, (None, None, 160, 120))  # opens at the picture's size
    xdo("windowsize", "--sync", wid, 320, 240)
    ox, oy, _, _ = wait_geometry(wid, (None, None, 320, 240))
    start = p.mark()
    focus(NAME)
    xdo("mousemove", "--sync", ox + 21, oy + 41)
    xdo("mousedown", 1)
    xdo("mousemove", "--sync", ox + 201, oy + 161)
    xdo("mouseup", 1)
    ev = mouse_events(p, start)
    assert (1, 10, 20) in ev
    assert ev[-1] == (4, 100, 80)
    # The picture fills the larger window, still left blue, right red.
    wait_pixels({(ox + 10, oy + 230): (0, 0, 255), (ox + 310, oy + 10): (255, 0, 0)})
    press(p, "q")
    assert p.wait() == 0


@needs_display
@pytest.mark.parametrize("args", [[], ["--autosize"]], ids=["resizable", "autosize"])
def test_picture_is_shown_one_to_one_in_its_colours(run_program, args):
    p = probe(run_program, "--size", "200x100", *args)
    wid = find_window(NAME)
    ox, oy, w, h = wait_geometry(wid, (None, None, 200, 100))
    wait_pixels({(ox, oy): (0, 0, 255), (ox + 99, oy + 99): (0, 0, 255),
                 (ox + 100, oy): (255, 0, 0), (ox + 199, oy + 99): (255, 0, 0)})
    # 1:1: a click on a picture pixel reports that pixel.
    start = p.mark()
    drag(NAME, (199, 99), (150, 50), steps=1)
    assert mouse_events(p, start)[-1] == (4, 150, 50)
    press(p, "q")
    assert p.wait() == 0


@needs_display
def test_grey_picture(run_program):
    p = probe(run_program, "--size", "256x64", "--grey")
    ox, oy, _, _ = wait_geometry(find_window(NAME), (None, None, 256, 64))
    # Ramp: column x has x * 255 / 255 = x.
    wait_pixels({(ox + x, oy + 10): (x, x, x) for x in (0, 1, 128, 200, 255)})
    press(p, "q")
    assert p.wait() == 0


@needs_display
def test_second_window_opens_beside_the_first(run_program):
    p = probe(run_program, "--second", "Zoom")
    main = geometry(find_window(NAME))
    zoom = wait_geometry(find_window("Zoom"), (None, None, 64, 48))
    assert zoom[0] >= main[0] + main[2], (main, zoom)
    # Keys reach the program from either window.
    assert int(press(p, "x", window="Zoom"), 16) == 0x78
    press(p, "q")
    assert p.wait() == 0


@needs_display
def test_waiting_without_limit_after_the_last_window_closed_returns(run_program):
    p = run_program([bin_path("ui_probe"), "--second", "Zoom", "--max-waits", "3", "--final-wait"])
    p.expect(r"^final -1$")
    p.expect(r"^bye$")
    assert p.wait() == 0


@needs_display
def test_exit_with_windows_still_open(run_program):
    p = run_program([bin_path("ui_probe"), "--thread", "--second", "Zoom", "--keep-open", "--max-waits", "50"])
    p.expect(r"^bye$")
    assert p.wait() == 0
    assert p.stderr == b""


@pytest.mark.parametrize("delay", ["0", "20"])
def test_without_a_display_calls_do_nothing(run_program, delay):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.run([bin_path("ui_probe"), "--delay", delay, "--timeouts", "--max-waits", "3", "--thread"],
                          env=env, capture_output=True, text=True, timeout=30)
    assert proc.returncode == 0
    assert proc.stdout.splitlines() == ["ready", "timeout", "timeout", "timeout", "bye"]
    assert proc.stderr == "ui: cannot open display; windows are not shown\n"


def test_unreachable_display_is_no_display(run_program):
    env = dict(os.environ, DISPLAY=":1999")
    proc = subprocess.run([bin_path("ui_probe"), "--delay", "0", "--timeouts", "--max-waits", "2"],
                          env=env, capture_output=True, text=True, timeout=30)
    assert proc.returncode == 0
    assert proc.stdout.splitlines() == ["ready", "timeout", "timeout", "bye"]
    assert proc.stderr == "ui: cannot open display; windows are not shown\n"


def private_xvfb():
    """Starts an Xvfb of its own (the test stops it); returns (process, DISPLAY)."""
    for n in range(150, 200):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and xvfb.poll() is None:
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return xvfb, f":{n}"
            time.sleep(0.05)
        xvfb.kill()
        xvfb.wait()
    pytest.skip("no free display for a private Xvfb")


def test_program_lives_on_when_the_display_goes_away(run_program):
    xvfb, display = private_xvfb()
    try:
        p = run_program([bin_path("ui_probe"), "--thread", "--second", "Zoom", "--delay", "10", "--timeouts",
                         "--max-waits", "200"], env={"DISPLAY": display})
        p.expect(r"^ready$")
        p.expect(r"^timeout$")
        xvfb.kill()
        xvfb.wait()
        p.expect(r"^bye$")
        assert p.wait() == 0
        assert p.stderr == b"ui: lost the display; windows are no longer shown\n"
        assert p.lines.count("timeout") == 200
    finally:
        if xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait()
