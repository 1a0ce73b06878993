"""The capture aids in the still programs under Xvfb, on a still, noiseless
star field (a replayed RAW16 frame). In Dwell each aid is switched on by
its key, seen in the window, and gone again on the last press: the picture
is then that of the aids-off run, pixel for pixel. With every aid on, what
the programs save (RAW16, JPEG, FITS) is byte for byte what they save with
the aids off, and their lines are the same. Screenshots of each step are
saved in the test's tmp dir."""

import re

import numpy as np
import pytest

from aid_screens import (AID_GREEN, MAGENTA, cell_mask, changed, check_status_panel, colour_mask, press,
                         reticle_cross, screenshot, settle, sky_with_stars, window_picture, window_rect)
from conftest import bin_path, find_window, key

WINDOW = "Tova Viewer"
W, H = 640, 480
SKY = 200                      # 16-bit readings (black level 64)
STAR = (320.3, 240.6)          # in the middle square the focus aid measures without a zoom box
SATURATED_STAR = (500.0, 120.0)
HOT_CELL = (100, 400)          # a saturated 2 x 2 cell

HIST_BACK = (24, 24, 24)

ALL_ON = [("1", "Focus Aid is Enabled."), ("2", "Histogram is set to Linear."),
          ("3", "Saturation Highlight is Enabled."), ("4", "Status Panel is Enabled."),
          ("5", "Reticle is set to Picture Centre."), ("question", "Key Help is Enabled.")]


def star_scene():
    """The RAW16 frame: flat sky, a few grey Gaussian stars (one of them
    held at the sensor's top, 1023) and a hot cell."""
    return sky_with_stars(W, H, SKY, [(*STAR, 1.8, 600), (*SATURATED_STAR, 1.5, 4000), (420.0, 360.0, 1.2, 300),
                                      (90.0, 300.0, 2.5, 400)], HOT_CELL, top=1023)


def saturated_cells(raw):
    """Where the highlight must paint: every 2 x 2 mosaic cell holding a
    reading at the top (1023), as a boolean picture mask."""
    return cell_mask(raw >= 1023)


def grab(shots, name):
    """The window's picture from one screenshot, also kept as a PNG."""
    screen = screenshot(shots, name)
    _, _, _, w, h = window_rect(WINDOW)
    assert (w, h) == (W, H), "the picture is shown 1:1"
    return window_picture(screen, WINDOW)


@pytest.fixture
def scene_profile(make_profile, tmp_path):
    raw = star_scene()
    path = tmp_path / "stars.raw"
    raw.astype("<u2").tofile(path)
    shots = tmp_path / "shots"
    shots.mkdir()
    return raw, shots, lambda **kw: make_profile(width=W, height=H, fps=30, scene=f"raw:{path}", **kw)


def start(run_program, program, profile, out, exposure, *extra):
    p = run_program([bin_path(program), profile, "IMX219", str(out), "100", "256", str(exposure), *extra])
    p.expect("^start streaming$")
    find_window(WINDOW)
    settle()
    return p


def test_dwell_each_aid_shows_on_its_key_and_is_gone_on_the_last_press(scene_profile, run_program, tmp_path):
    raw, shots, profile = scene_profile
    p = start(run_program, "Dwell", profile(), tmp_path / "sky", 2)
    base = grab(shots, "0-aids-off")
    settle()
    assert (grab(shots, "0-aids-off-again") == base).all(), "a still scene: every preview frame is the same"

    def gone(name):
        assert not changed(grab(shots, name), base).any(), name

    # Focus without a zoom box: the middle square's frame, with the figures
    # and the graph below it.
    press(p, "1", "Focus Aid is Enabled.")
    m = grab(shots, "1-focus")
    ys, xs = np.nonzero(changed(m, base))
    side = H // 6
    assert len(ys) > 200
    assert xs.min() >= (W - side) // 2 - 2 and ys.min() >= (H - side) // 2 - 2
    assert colour_mask(m, AID_GREEN, 40)[(H + side) // 2:].sum() > 100, "figures below the square"
    press(p, "1", "Focus Aid is Disabled.")
    gone("1-focus-off")

    # Histogram: an inset at the bottom right, linear then logarithmic.
    press(p, "2", "Histogram is set to Linear.")
    lin = grab(shots, "2-histogram-linear")
    ys, xs = np.nonzero(changed(lin, base))
    assert len(ys) > 1000 and ys.min() > H // 2 and xs.min() > W // 2
    assert colour_mask(lin, HIST_BACK).sum() > 5000
    press(p, "2", "Histogram is set to Logarithmic.")
    log = grab(shots, "2-histogram-log")
    ys, xs = np.nonzero(changed(log, lin))
    assert len(ys) > 0 and ys.min() > H // 2 and xs.min() > W // 2
    press(p, "2", "Histogram is Disabled.")
    gone("2-histogram-off")

    # Saturation: exactly the mosaic cells holding a reading at the top are
    # magenta; nothing else changes.
    press(p, "3", "Saturation Highlight is Enabled.")
    m = grab(shots, "3-saturation")
    cells = saturated_cells(raw)
    assert cells.sum() > 4
    assert (changed(m, base) == cells).all()
    assert colour_mask(m, MAGENTA)[cells].all()
    press(p, "3", "Saturation Highlight is Disabled.")
    gone("3-saturation-off")

    # Status: lines of green text at the left, below the settings line.
    press(p, "4", "Status Panel is Enabled.")
    check_status_panel(grab(shots, "4-status"), base)
    press(p, "4", "Status Panel is Disabled.")
    gone("4-status-off")

    # Reticle: a cross on the picture's centre; without a zoom box the
    # second mode has no box to centre on and keeps to the picture.
    for k_line, name in [("Reticle is set to Picture Centre.", "5-reticle-centre"),
                         ("Reticle is set to Zoom Box.", "5-reticle-box")]:
        press(p, "5", k_line)
        row, col, n = reticle_cross(grab(shots, name), base)
        assert (row, col) == (H // 2, W // 2) and n > 200, name
    press(p, "5", "Reticle is Disabled.")
    gone("5-reticle-off")

    # Key help: white text over the picture.
    press(p, "question", "Key Help is Enabled.")
    m = grab(shots, "6-help")
    assert (changed(m, base) & (m.min(axis=2) > 200)).sum() > 500
    press(p, "question", "Key Help is Disabled.")
    gone("6-help-off")

    key("q", WINDOW)
    p.expect("^Quit$")
    assert p.wait() == 1


def all_on(p, shots, already=()):
    for k, line in ALL_ON:
        if k not in already:
            press(p, k, line)
    return grab(shots, "all-on")


def fits_cards(path):
    """The FITS file's header cards but its clock times, and its data."""
    from astropy.io import fits
    with fits.open(path) as hdul:
        h = hdul[0].header
        cards = [(c.keyword, c.value) for c in h.cards if not c.keyword.startswith("DATE")]
        return cards, hdul[0].data.copy()


def same_files(first, second):
    """RAW16 and JPEG byte for byte; the FITS beside the RAW16 the same but
    for the time it was taken."""
    raw1, raw2 = first, second
    assert raw1.read_bytes() == raw2.read_bytes()
    jpg1, jpg2 = raw1.with_suffix(".jpg"), raw2.with_suffix(".jpg")
    assert jpg1.read_bytes() == jpg2.read_bytes()
    cards1, data1 = fits_cards(raw1.with_suffix(".fits"))
    cards2, data2 = fits_cards(raw2.with_suffix(".fits"))
    assert cards1 == cards2 and (data1 == data2).all()


def lines_between(p, start, end_pattern):
    """The lines from index start up to and including the first matching
    end_pattern."""
    m = p.expect(end_pattern, start=start)
    return p.lines[start:p.last_index], m


def test_dwell_saves_the_same_files_and_lines_with_every_aid_on(scene_profile, run_program, tmp_path):
    _, shots, profile = scene_profile
    prefix = tmp_path / "sky"
    p = start(run_program, "Dwell", profile(), prefix, 2, "--fits")
    base = grab(shots, "0-aids-off")

    def exposure(n):
        mark = p.mark()
        key("space", WINDOW)
        jpg = f"{prefix}_{n:04d}_g100_d256_2sec.jpg"  # the last of the three files
        lines, _ = lines_between(p, mark, "^" + re.escape(f"Saved JPEG image to {jpg}") + "$")
        settle()
        return [l.replace(f"_{n:04d}_", "_NNNN_") for l in lines]

    off = exposure(1)
    assert off[0] == "Exposure" and off[1:5] == [f"frame_count = {i}" for i in range(1, 5)]
    on_picture = all_on(p, shots)
    assert changed(on_picture, base).sum() > 5000
    on = exposure(2)
    assert on == off
    grab(shots, "all-on-after-exposure")
    same_files(tmp_path / "sky_0001_g100_d256_2sec.raw", tmp_path / "sky_0002_g100_d256_2sec.raw")

    mark = p.mark()
    key("q", WINDOW)
    p.expect("^Quit$")
    assert p.wait() == 1
    assert p.lines[mark:][1:] == ["FrameCount = 0", "stop streaming", "Sync Wait.", "Sync Done.", "Finalize done."]


def test_snapduo_saves_the_same_files_and_lines_with_every_aid_on(scene_profile, run_program, tmp_path):
    _, shots, profile = scene_profile
    prefix = tmp_path / "shot"
    p = start(run_program, "snapDuo", profile(), prefix, 500, "--fits")

    def capture(n):
        mark = p.mark()
        key("space", WINDOW)
        jpg = f"{prefix}_{n:04d}_g100_c500.jpg"  # the last of the three files
        lines, _ = lines_between(p, mark, "^" + re.escape(f"Saved JPEG image to {jpg}") + "$")
        return [l.replace(f"_{n:04d}_", "_NNNN_") for l in lines if not l.startswith("frame_count = ")]

    off = capture(1)
    assert off[0] == "Exposure" and [l.split(" to ")[0] for l in off[1:]] == [
        "Saved RAW image", "Saved FITS image", "Saved JPEG image"]
    all_on(p, shots)
    # Gamma on and off again between the two: a program key still works.
    press(p, "0", "Gamma Correction is Enabled.")
    press(p, "0", "Gamma Correction is Disabled.")
    assert capture(2) == off
    same_files(tmp_path / "shot_0001_g100_c500.raw", tmp_path / "shot_0002_g100_c500.raw")
    key("q", WINDOW)
    p.expect("^Quit$")
    assert p.wait() == 1


def test_dwellbayer_shows_the_aids_and_saves_whole_frames(scene_profile, run_program, tmp_path):
    raw, shots, profile = scene_profile
    out = tmp_path / "long.raw"
    p = start(run_program, "DwellBayer", profile(), out, 100000)
    base = grab(shots, "0-aids-off")
    mark = p.mark()
    # The highlight follows the frame's readings, not the view of the sum
    # (held at 255 within a few frames): only the saturated cells.
    press(p, "3", "Saturation Highlight is Enabled.")
    m = grab(shots, "3-saturation")
    cells = saturated_cells(raw)
    assert (colour_mask(m, MAGENTA) == cells).all()
    on_picture = all_on(p, shots, already=("3",))
    assert changed(on_picture, base).sum() > 5000
    # The aids' lines only: DwellBayer answers none of their keys itself.
    printed = [l for l in p.lines[mark:] if not l.startswith("frame_count = ")]
    assert printed == ["Saturation Highlight is Enabled."] + [line for k, line in ALL_ON if k != "3"]
    key("q", WINDOW)
    p.expect("^Quit$")
    p.expect("^" + re.escape(f"Saved RAW image to {out}") + "$")
    assert p.wait() == 1
    # The sum is whole frames of the scene above black, untouched by the
    # drawing: k times each reading less 64, held at 65535.
    sums = np.fromfile(out, dtype="<u2").reshape(H, W).astype(np.int64)
    k = int(sums[0, 0]) // (int(raw[0, 0]) - 64)
    assert k >= 2 and (sums == np.minimum(k * (raw.astype(np.int64) - 64), 65535)).all()
