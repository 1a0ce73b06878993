"""The capture aids in a recorder's preview under Xvfb: reelCap on a still,
noiseless star field (a replayed RAW16 frame). Each aid is switched on by
its key, seen in the preview, and gone again on the last press: the
picture is then that of the aids-off preview, pixel for pixel. A clip
recorded with every aid on holds the same frames, and the run the same
lines, as one recorded with none. Screenshots of each step are saved in the
test's tmp dir."""

import re
import subprocess
import time

import numpy as np
import pytest

from aid_screens import (AID_GREEN, MAGENTA, cell_mask, changed, check_status_panel, colour_mask, press,
                         reticle_cross, screenshot, settle, sky_with_stars, window_picture)
from conftest import bin_path, find_window, key

WINDOW = "Tova Viewer"
W, H = 640, 480
SKY = 200                    # 16-bit readings; the 8-bit mosaic is reading >> 2
STAR = (320.3, 240.6)        # in the square the focus figure is measured on
SATURATED_STAR = (500.0, 120.0)
HOT_CELL = (100, 380)        # a saturated 2 x 2 cell
FOCUS_BOX = (280, 200, 80)  # x, y, side: a sixth of the smaller side, centred



def star_scene():
    """Flat sky, a few grey Gaussian stars, one of them saturated, and a hot
    cell. Returns the readings (H x W, uint16)."""
    return sky_with_stars(W, H, SKY, [(*STAR, 1.8, 800), (*SATURATED_STAR, 1.5, 6000), (420.0, 360.0, 1.2, 300),
                                      (90.0, 150.0, 2.5, 500)], HOT_CELL)


def saturated_cells(raw):
    """Every 2 x 2 mosaic cell holding an 8-bit sample at the top (255)."""
    return cell_mask((raw >> 2) >= 255)


def grab(tmp_path, name):
    """The preview's picture from a screenshot, also kept as shots/NAME.png."""
    return window_picture(screenshot(tmp_path / "shots", name), WINDOW, W, H)


def grab_when(tmp_path, name, ready, timeout=5):
    """Grabs until ready(picture) holds (a busy machine may show the next
    frame late), at most timeout seconds; returns the last grab."""
    deadline = time.time() + timeout
    while True:
        m = grab(tmp_path, name)
        if ready(m) or time.time() > deadline:
            return m
        time.sleep(0.2)


def start(make_profile, run_program, tmp_path, program="reelCap", extra=()):
    raw = star_scene()
    scene = tmp_path / "stars.raw"
    raw.astype("<u2").tofile(scene)
    profile = make_profile(width=W, height=H, fps=30, scene=f"raw:{scene}")
    out = tmp_path / "out"
    out.mkdir()
    p = run_program([bin_path(program), profile, "IMX219", out / "clip", 6, "100", "256", "1000", *extra])
    p.expect("^start streaming$")
    find_window(WINDOW)
    settle()
    return p, raw, out


def test_each_aid_shows_on_its_key_and_is_gone_on_the_last_press(make_profile, run_program, tmp_path):
    p, raw, _ = start(make_profile, run_program, tmp_path)
    base = grab(tmp_path, "0-aids-off")
    settle()
    # The scene is still and noiseless: every preview frame looks the same.
    assert (grab(tmp_path, "0-aids-off-again") == base).all()

    def gone(name):
        m = grab_when(tmp_path, name, lambda m: not changed(m, base).any())
        assert not changed(m, base).any(), name

    def shown(name, previous=None):
        """The picture once it differs from the previous one (the aids-off one)."""
        before = base if previous is None else previous
        return grab_when(tmp_path, name, lambda m: changed(m, before).any())

    # Focus: without a zoom box, the figure of the star in the middle
    # square, drawn as a frame with the figures below it.
    press(p, "1", "Focus Aid is Enabled.")
    m = shown("1-focus")
    bx, by, side = FOCUS_BOX
    ys, xs = np.nonzero(changed(m, base))
    assert len(ys) > 200 and ys.min() >= by - 2 and xs.min() >= bx - 2
    assert colour_mask(m[by:by + side, bx:bx + 1], AID_GREEN, 40).all()  # the square's left side
    assert colour_mask(m[by + side:, bx:], AID_GREEN, 40).sum() > 100  # the figures and the graph
    press(p, "1", "Focus Aid is Disabled.")
    gone("1-focus-off")

    # Histogram: an inset at the bottom right, linear then logarithmic.
    press(p, "2", "Histogram is set to Linear.")
    lin = shown("2-histogram-linear")
    ys, xs = np.nonzero(changed(lin, base))
    assert len(ys) > 1000 and ys.min() > H // 2 and xs.min() > W // 2
    press(p, "2", "Histogram is set to Logarithmic.")
    log = shown("2-histogram-log", lin)
    ys, xs = np.nonzero(changed(log, lin))
    assert len(ys) > 0 and ys.min() > H // 2 and xs.min() > W // 2
    press(p, "2", "Histogram is Disabled.")
    gone("2-histogram-off")

    # Saturation: exactly the mosaic cells holding a sample at the top.
    press(p, "3", "Saturation Highlight is Enabled.")
    m = shown("3-saturation")
    cells = saturated_cells(raw)
    assert cells.sum() > 8
    assert (changed(m, base) == cells).all()
    assert colour_mask(m, MAGENTA)[cells].all()
    press(p, "3", "Saturation Highlight is Disabled.")
    gone("3-saturation-off")

    # Status: lines of green text at the left, below the settings line.
    press(p, "4", "Status Panel is Enabled.")
    check_status_panel(shown("4-status"), base)
    press(p, "4", "Status Panel is Disabled.")
    gone("4-status-off")

    # Reticle: a cross on the picture's centre in both modes (a recorder
    # has no zoom box).
    for line, name in [("Reticle is set to Picture Centre.", "5-reticle-centre"),
                       ("Reticle is set to Zoom Box.", "5-reticle-box")]:
        press(p, "5", line)
        row, col, n = reticle_cross(shown(name), base)
        assert (row, col) == (H // 2, W // 2) and n > 200, name
    press(p, "5", "Reticle is Disabled.")
    gone("5-reticle-off")

    # Key help: white text over the middle of the picture.
    press(p, "question", "Key Help is Enabled.")
    m = shown("6-help")
    white = changed(m, base) & (m.min(axis=2) > 200)
    assert white.sum() > 500
    assert np.nonzero(white)[1].min() >= W // 6 - 2
    press(p, "question", "Key Help is Disabled.")
    gone("6-help-off")

    key("q", WINDOW)
    assert p.wait() == 1


EVERY_AID_ON = [("1", "Focus Aid is Enabled."), ("2", "Histogram is set to Linear."),
                ("3", "Saturation Highlight is Enabled."), ("4", "Status Panel is Enabled."),
                ("5", "Reticle is set to Picture Centre."), ("question", "Key Help is Enabled.")]


def clip_frames(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                         capture_output=True, timeout=60, check=True).stdout
    r = subprocess.run([bin_path("jpeg_check"), str(path)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    return np.frombuffer(raw, np.uint8).reshape(-1, H, W, 3)


def shape(lines):
    """Lines with their measured figures taken out."""
    return [re.sub(r"[0-9]+\.[0-9]+", "N", l) for l in lines]


@pytest.mark.parametrize("program,extra,done", [("reelCap", (), r"Encoding 100%  Done\.$"),
                                                ("reelCapPace", ("30",), "^PAUSE$")])
def test_a_clip_recorded_with_every_aid_on_is_the_clip_recorded_without(make_profile, run_program, tmp_path,
                                                                        program, extra, done):
    p, _, out = start(make_profile, run_program, tmp_path, program, extra)

    def record():
        mark = p.mark()
        key("space", WINDOW)
        p.expect(done, start=mark, timeout=30)
        settle()
        return p.lines[mark:p.mark()]

    plain = record()
    for k, line in EVERY_AID_ON:
        press(p, k, line)
    grab(tmp_path, "all-on")
    with_aids = record()
    key("q", WINDOW)
    assert p.wait() == 1

    assert plain[0] == "Exposure"
    assert shape(with_aids) == shape(plain)
    names = sorted(f.name for f in out.iterdir())
    assert names == ["clip_0001_a100_d256_c1000.avi", "clip_0002_a100_d256_c1000.avi"]
    first, second = (clip_frames(out / n) for n in names)
    assert len(first) == 6
    assert first.shape == second.shape
    assert (first == second).all()
