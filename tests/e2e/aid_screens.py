"""What the capture-aid tests share: a screenshot of the private X display
(kept as a PNG beside the test), a window's place on it, and masks of the
aids' colours."""

import os
import re
import subprocess
import tempfile
import time

import numpy as np

from conftest import find_window, key, xdo

AID_GREEN = (80, 255, 80)  # RGB of the aids' text and graphs
MAGENTA = (255, 0, 255)    # saturated samples


def screenshot(shots, name):
    """The whole screen as an RGB array (rows, columns, 3); also written to
    shots/NAME.png so that a failing test leaves what it saw."""
    shots.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as d:
        xwd = os.path.join(d, "s.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-out", xwd], check=True, timeout=20)
        raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", xwd, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             check=True, capture_output=True, timeout=20).stdout
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", xwd, str(shots / f"{name}.png")], check=True,
                       timeout=20)
    return np.frombuffer(raw, np.uint8).reshape(1200, 1600, 3)


def window_rect(name):
    """(id, x, y, width, height) of the window of that name."""
    wid = find_window(name)
    out = xdo("getwindowgeometry", "--shell", wid)
    v = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return wid, int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def window_picture(screen, name, width=None, height=None):
    """The part of a screenshot the window shows (width x height from its
    top-left corner, or the whole window)."""
    _, x, y, w, h = window_rect(name)
    return screen[y:y + (height or h), x:x + (width or w)].copy()


def colour_mask(picture, rgb, tol=0):
    return (np.abs(picture.astype(int) - np.array(rgb)) <= tol).all(axis=2)


def changed(a, b):
    return (a != b).any(axis=2)


def check_status_panel(picture, base):
    """The status panel: lines of green text at the left, below the
    settings line, and nothing else changed below two thirds of the picture."""
    h = picture.shape[0]
    ys, xs = np.nonzero(changed(picture, base))
    assert len(ys) > 300 and ys.min() > h // 16 and ys.max() < 2 * h // 3 and xs.min() < 10
    assert colour_mask(picture, AID_GREEN, 40).sum() > 300


def reticle_cross(picture, base):
    """Row and column of the reticle's amber cross, and the length of its
    longest line."""
    amber = changed(picture, base) & (picture[..., 0] > 150) & (picture[..., 1] > 120) & (picture[..., 2] < 100)
    rows, cols = amber.sum(axis=1), amber.sum(axis=0)
    return rows.argmax(), cols.argmax(), rows.max()


def sky_with_stars(width, height, sky, stars, hot_cell, top=65535):
    """RAW16 readings (height x width, uint16): a flat sky, Gaussian stars
    given as (x, y, sigma, peak), and a hot 2 x 2 cell at the sensor's top
    (1023), clipped to top."""
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float64)
    img = np.full((height, width), float(sky))
    for x, y, s, peak in stars:
        img += peak * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * s * s))
    hx, hy = hot_cell
    img[hy:hy + 2, hx:hx + 2] = 1023
    return np.clip(np.rint(img), 0, top).astype(np.uint16)


def cell_mask(at_top):
    """Where the saturation highlight must paint: every 2 x 2 mosaic cell
    holding a sample at the top (at_top: one boolean a sample), as a
    boolean picture mask."""
    h, w = at_top.shape
    cells = at_top.reshape(h // 2, 2, w // 2, 2).any(axis=(1, 3))
    return np.repeat(np.repeat(cells, 2, axis=0), 2, axis=1)


def settle():
    """Long enough for several frames (30 a second) to be drawn after a key."""
    time.sleep(0.4)


def press(p, k, line, window="Tova Viewer"):
    """Presses k in the window, waits for the line it prints, then settles."""
    mark = p.mark()
    key(k, window)
    p.expect("^" + re.escape(line) + "$", start=mark)
    settle()
