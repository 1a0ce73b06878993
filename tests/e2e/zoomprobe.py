"""Reads what the tracking viewers show: the "Zoom" window's picture and the
red zoom rectangle in "Tova Viewer", grabbed from the X server, and the
star in them. A run selects a box centred on the picture's brightest star
and records, frame by frame as the program goes, where that star sits in
"Zoom" and where the box is, for the end-to-end tracking tests."""

import math
import struct
import subprocess
import time

import numpy as np

from conftest import find_window, focus, xdo

MAIN = "Tova Viewer"
ZOOM = "Zoom"
BOX = 48  # the selection: 48 x 48, inner template 24 x 24
FRAME = r"^fps:"


def xwd_rgb(data):
    """An XWD image (ZPixmap, 24 or 32 bits a pixel) as an H x W x 3 RGB array."""
    h = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order, bpp, bpl = h[0], h[4], h[5], h[7], h[11], h[12]
    masks, ncolors = h[14:17], h[19]
    if bpp not in (24, 32):
        raise ValueError(f"xwd: {bpp} bits a pixel")
    step = bpp // 8
    start = header_size + 12 * ncolors
    rows = np.frombuffer(data, np.uint8, count=height * bpl, offset=start).reshape(height, bpl)
    px = rows[:, : width * step].reshape(height, width, step).astype(np.uint32)
    # Assemble each pixel's value in the file's byte order, then take the
    # channels by their masks.
    order = range(step) if byte_order == 0 else reversed(range(step))
    value = np.zeros((height, width), np.uint32)
    for shift, i in enumerate(order):
        value |= px[..., i] << (8 * shift)
    out = []
    for mask in masks:
        lo = (mask & -mask).bit_length() - 1
        out.append(((value & mask) >> lo).astype(np.uint8))
    return np.dstack(out)


def grab(wid, width, height):
    """The window's top-left width x height pixels (a window shown 1:1)."""
    data = subprocess.run(["xwd", "-id", str(wid), "-silent"], check=True, capture_output=True, timeout=20).stdout
    img = xwd_rgb(data)
    return img[:height, :width]


def brightness(rgb):
    return rgb.astype(np.int32).sum(axis=2)


def centroid(rgb, near=None, radius=5):
    """Background-subtracted centroid (x, y) of the brightest spot, in pixel
    index coordinates; None if no spot stands clearly above the sky."""
    v = brightness(rgb).astype(np.float64)
    bg = np.median(v)
    if near is None:
        # A 3 x 3 box sum keeps a hot pixel from outshining a star.
        s = v.copy()
        s[1:-1, 1:-1] = sum(v[1 + dy:v.shape[0] - 1 + dy, 1 + dx:v.shape[1] - 1 + dx]
                            for dy in (-1, 0, 1) for dx in (-1, 0, 1))
        s[[0, -1], :] = s[:, [0, -1]] = 0
        y, x = np.unravel_index(np.argmax(s), s.shape)
    else:
        x, y = near
    if v[y, x] - bg < 60:  # about 20 levels a channel: no star
        return None
    y0, y1 = max(y - radius, 0), min(y + radius + 1, v.shape[0])
    x0, x1 = max(x - radius, 0), min(x + radius + 1, v.shape[1])
    w = np.clip(v[y0:y1, x0:x1] - bg, 0, None)
    ys, xs = np.mgrid[y0:y1, x0:x1]
    return float((w * xs).sum() / w.sum()), float((w * ys).sum() / w.sum())


def upstream(size, d, border=64):
    """The range of one axis where a star drifting by d has the longest way
    to go: the half it comes from (all but the border when d is 0)."""
    if d > 0:
        return border, size // 2
    if d < 0:
        return size // 2, size - border
    return border, size - border


def brightest_star(picture, drift=(0, 0)):
    """Centroid of the brightest star on the side it drifts away from, well
    inside the picture (a rectangle drawn on it does not count)."""
    r, g, b = (picture[..., i].astype(int) for i in range(3))
    picture = picture.copy()
    picture[(r > 200) & (g < 60) & (b < 60)] = 0
    picture[(b > 200) & (r < 60) & (g < 60)] = 0
    (x0, x1), (y0, y1) = upstream(picture.shape[1], drift[0]), upstream(picture.shape[0], drift[1])
    c = centroid(picture[y0:y1, x0:x1])
    assert c is not None, "no star in the picture"
    return c[0] + x0, c[1] + y0


def drawn_box(picture, colour="red"):
    """(from, to) of the zoom rectangle (red) or the search rectangle (blue)
    drawn on the picture, or None. The 4-pixel line runs from 2 pixels
    outside to 2 inside each side."""
    r, g, b = (picture[..., i].astype(int) for i in range(3))
    hit = (r > 200) & (g < 60) & (b < 60) if colour == "red" else (b > 200) & (r < 60) & (g < 60)
    cols, rows = np.nonzero(hit.any(axis=0))[0], np.nonzero(hit.any(axis=1))[0]
    if len(cols) < 8 or len(rows) < 8:
        return None
    return (cols.min() + 2, rows.min() + 2), (cols.max() - 1, rows.max() - 1)


def shifted(n, d):
    """Scene offset of delivered frame n on one axis (rounded half away from zero)."""
    v = n * d
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


class Sample:
    def __init__(self, frame, star, box, search):
        self.frame = frame    # frames handled since the template was taken
        self.star = star      # (dx, dy) of the star from the zoom's centre, or None
        self.box = box        # (from, to) of the zoom rectangle in the picture, or None
        self.search = search  # the same of the search rectangle where one is drawn

    @property
    def distance(self):
        return math.hypot(*self.star) if self.star else math.inf


class TrackRun:
    """One program on a drifting star field: select the brightest star, then
    sample "Zoom" and the box until frames frames have been tracked."""

    def __init__(self, program, width=640, height=480):
        self.p = program
        self.width, self.height = width, height
        self.samples = []
        self.start_offset = None
        self.attempts = []  # (frames seen at the grab, frames seen when the drag was handled)

    def frames_seen(self):
        self.p.drain()
        return sum(1 for l in self.p.lines if l.startswith("fps:"))

    def wait_frames(self, n, timeout=60):
        deadline = time.time() + timeout
        while self.frames_seen() < n:
            if time.time() > deadline:
                raise AssertionError(f"fewer than {n} frames within {timeout}s:\n" + self.p.text()[-2000:])
            self.p.expect(FRAME, timeout=timeout, start=self.p.mark())

    def keys(self, *steps):
        """(key, line) pairs: send each key and wait for its line."""
        for k, line in steps:
            mark = self.p.mark()
            focus(MAIN)
            xdo("key", k)
            self.p.expect(line, start=mark)

    def open_room(self, drift, frames):
        """Moves the readout window (250 sensor pixels a key, 4 to a picture
        pixel) so that it has room to follow a drift towards the left or the
        top for frames frames: it starts at column and row 0."""
        for d, k, line in ((drift[0], "alt+Right", r"^xPos:"), (drift[1], "alt+Down", r"^yPos:")):
            if d < 0:
                self.keys(*[(k, line)] * (math.ceil(-d * frames * 4 / 250) + 1))

    def select(self, drift, attempts=4):
        """Drags a BOX x BOX selection centred where the brightest star will be
        when the template is taken. Mouse events are handled in the frame
        after the drag, and the template is taken in the frame after that, so
        the frame rate is slowed down for the drag (frame length 31000) and
        the drift of those two frames is added to the star seen."""
        self.keys(("f", r"^Setting Mode is set to Frame Rate Mode\.$"),
                  ("p", r"to 11000$"), ("p", r"to 21000$"), ("p", r"to 31000$"))
        self.wait_frames(self.frames_seen() + 2)
        main = find_window(MAIN)
        for _ in range(attempts):
            self.p.expect(FRAME, start=self.p.mark())
            k = self.frames_seen()
            n = k - 1  # delivered frame just shown
            time.sleep(0.02)  # the window layer paints on its own thread
            sx, sy = brightest_star(grab(main, self.width, self.height), drift)
            px = sx + shifted(n + 2, drift[0]) - shifted(n, drift[0])
            py = sy + shifted(n + 2, drift[1]) - shifted(n, drift[1])
            x0, y0 = round(px - (BOX - 1) / 2), round(py - (BOX - 1) / 2)
            mark = self.p.mark()
            ox, oy = 0, 0  # the main window is at the origin, shown 1:1
            xdo("mousemove", "--sync", ox + x0, oy + y0, "mousedown", 1,
                "mousemove", "--sync", ox + x0 + BOX // 2, oy + y0 + BOX // 2,
                "mousemove", "--sync", ox + x0 + BOX, oy + y0 + BOX, "mouseup", 1)
            self.p.expect(rf"^Width:{BOX} Height:{BOX}$", start=mark)
            at = self.p.lines.index(f"Width:{BOX} Height:{BOX}", mark)
            landed = sum(1 for l in self.p.lines[:at] if l.startswith("fps:"))
            self.attempts.append((k, landed))
            if landed == k:
                break  # handled in frame n + 1: the template is frame n + 2
        else:
            raise AssertionError("the drag never landed within one frame")
        self.template_frame = k + 1  # fps lines seen once the template frame is done
        zoom = find_window(ZOOM)
        xdo("windowmove", "--sync", zoom, self.width + 20, 0, check=False)
        self.zoom = zoom
        self.main = main
        self.wait_frames(self.template_frame)
        self.sample()
        self.start_offset = self.samples[-1].star
        self.keys(("semicolon", r"to 21000$"), ("semicolon", r"to 11000$"), ("semicolon", r"to 1000$"))

    def sample(self):
        before = self.frames_seen()
        zoom = grab(self.zoom, BOX, BOX)
        pic = grab(self.main, self.width, self.height)
        c = centroid(zoom)
        star = (c[0] - (BOX - 1) / 2, c[1] - (BOX - 1) / 2) if c else None
        self.samples.append(Sample(before - self.template_frame, star, drawn_box(pic), drawn_box(pic, "blue")))

    def track(self, frames):
        """Samples until frames frames have been handled after the template."""
        while self.frames_seen() < self.template_frame + frames:
            self.sample()
        self.sample()


def at_edge(sample, width, height, slack=6):
    """Axes (x, y) on which the drawn rectangles are within slack pixels of
    the picture's edge: the zoom rectangle, and the search rectangle where
    one is drawn (it reaches the edge first)."""
    edge = [False, False]
    for box in (sample.box, sample.search):
        if box is None:
            continue
        (fx, fy), (tx, ty) = box
        edge[0] |= fx <= slack or tx >= width - slack
        edge[1] |= fy <= slack or ty >= height - slack
    return edge


def frames_to_edge(box, drift, width, height, search_margin=0):
    """Frames until a box that follows a drift exactly would reach the edge."""
    (fx, fy), (tx, ty) = box
    frames = []
    for lo, hi, size, d in ((fx, tx, width, drift[0]), (fy, ty, height, drift[1])):
        if d > 0:
            frames.append((size - hi - search_margin) / d)
        elif d < 0:
            frames.append((lo - search_margin) / -d)
    return min(frames) if frames else math.inf


def judge(samples, width, height, limit=3.0, other_axis_until=8.0):
    """Checks the samples in order: the star within limit of the zoom's centre
    until the box reaches the picture's edge. Once an axis has reached its
    edge that axis is no longer checked, and the other axis is checked as long
    as the star is within other_axis_until of the centre on the stopped axis
    (beyond that the template no longer sees it). Returns (faults, stopped):
    the samples that broke the rule and the first frame at which each axis
    was seen at its edge (None: never)."""
    stopped = [None, None]
    faults = []
    checking = True
    for s in samples:
        for axis, edge in enumerate(at_edge(s, width, height)):
            if edge and stopped[axis] is None:
                stopped[axis] = s.frame
        if not checking or (stopped[0] is not None and stopped[1] is not None):
            continue
        if s.star is None:
            if stopped == [None, None]:
                faults.append(s)
            checking = False
            continue
        if stopped == [None, None]:
            if s.distance > limit:
                faults.append(s)
            continue
        free = 1 if stopped[0] is not None else 0
        if abs(s.star[1 - free]) > other_axis_until:
            checking = False
            continue
        if abs(s.star[free]) > limit:
            faults.append(s)
    return faults, stopped
