"""The capture aids in a live viewer under Xvfb: glance5 on a still,
noiseless star field (a replayed RAW16 frame) with a selection. Each aid is
switched on by its key, seen in the windows, and gone again on the last
press: the pictures are then those of the aids-off run, pixel for pixel.
With every aid on, the program's own lines, its end and the sensor's
registers are what they are without the aids. Screenshots of each step are
saved in the test's tmp dir."""

import re

import numpy as np
import pytest

from aid_screens import (AID_GREEN, MAGENTA, cell_mask, changed, colour_mask, screenshot, sky_with_stars,
                         window_picture, window_rect)
from conftest import bin_path, drag, find_window, key, xdo

MAIN, ZOOM = "Tova Viewer", "Zoom"
W, H = 640, 480
ARGS = ["IMX219", "100", "256", "1000"]
# The selection: 100 x 148 around the focus star, away from the picture's
# centre so that the two reticle modes differ.
DRAG = ((150, 226), (253, 374))
BOX = (150, 226, 100, 148)  # x, y, width, height
STAR = (200.3, 300.6)        # the star to focus on, inside the box
SATURATED_STAR = (500.0, 120.0)
HOT_CELL = (154, 230)        # a saturated 2 x 2 cell inside the box, by its edge
SKY = 200                    # 16-bit readings; the 8-bit mosaic is reading >> 2



def star_scene():
    """The RAW16 frame: flat sky, a few grey Gaussian stars, one of them
    saturated, and a hot cell. Returns the readings (H x W, uint16)."""
    stars = [(*STAR, 1.8, 800), (*SATURATED_STAR, 1.5, 6000), (420.0, 360.0, 1.2, 300), (90.0, 400.0, 2.5, 500),
             (560.0, 300.0, 1.0, 250)]
    return sky_with_stars(W, H, SKY, stars, HOT_CELL)


def saturated_cells(raw):
    """Where the highlight must paint: every 2 x 2 mosaic cell holding an
    8-bit sample at the top (255), as a boolean picture mask."""
    return cell_mask((raw >> 2) >= 255)


class Screen:
    """Grabs both windows from one screenshot and keeps it as a PNG."""

    def __init__(self, tmp_path):
        self.dir = tmp_path / "shots"
        self.dir.mkdir(exist_ok=True)

    def grab(self, name):
        screen = screenshot(self.dir, name)
        return window_picture(screen, MAIN, W, H), window_picture(screen, ZOOM)


def frames(p, n=3):
    """Waits for n more frames: the picture on screen is drawn after the key."""
    for _ in range(n):
        p.expect(r"^fps:", start=p.mark())


def press(p, k, line):
    mark = p.mark()
    key(k, MAIN)
    p.expect("^" + re.escape(line) + "$", start=mark)
    frames(p)


def written(log_path):
    return [l for l in open(log_path) if l.startswith("write ")]


def start_viewer(program, make_profile, run_program, tmp_path):
    raw = star_scene()
    scene = tmp_path / "stars.raw"
    raw.astype("<u2").tofile(scene)
    profile = make_profile(width=W, height=H, fps=30, scene=f"raw:{scene}", register_log=tmp_path / "regs.log")
    cwd = tmp_path / "run"
    cwd.mkdir()
    p = run_program([bin_path(program), profile, *ARGS], cwd=cwd, env={"PWM_SIM_TRACE": str(tmp_path / "pwm.trace")})
    p.expect(r"^fps:")
    find_window(MAIN)
    drag(MAIN, *DRAG)
    p.expect(r"^Width:100 Height:148$")
    # "Zoom" beside the main window, so that neither hides the other.
    xdo("windowmove", "--sync", window_rect(ZOOM)[0], 700, 40, check=False)
    frames(p, 4)
    return p, raw, Screen(tmp_path), cwd


@pytest.fixture
def viewer(make_profile, run_program, tmp_path):
    return start_viewer("glance5", make_profile, run_program, tmp_path)


def test_each_aid_shows_on_its_key_and_is_gone_on_the_last_press(viewer, tmp_path):
    p, raw, screen, _ = viewer
    base_main, base_zoom = screen.grab("0-aids-off")
    assert base_zoom.shape == (148, 100, 3)
    frames(p)
    again_main, again_zoom = screen.grab("0-aids-off-again")
    # The scene is still and noiseless: every frame looks the same.
    assert (again_main == base_main).all() and (again_zoom == base_zoom).all()
    bx, by, bw, bh = BOX

    def gone(name):
        m, z = screen.grab(name)
        assert z.shape == base_zoom.shape, name
        assert not changed(m, base_main).any(), name
        assert not changed(z, base_zoom).any(), name

    # Focus: the zoom is enlarged three times with the figures and graph;
    # the main picture gets the half-flux diameter just below the box.
    press(p, "1", "Focus Aid is Enabled.")
    m, z = screen.grab("1-focus")
    assert z.shape == (3 * 148, 3 * 100, 3)
    assert colour_mask(z, AID_GREEN, 40).sum() > 200
    ys, xs = np.nonzero(changed(m, base_main))
    assert len(ys) > 20 and ys.min() >= by + bh - 4 and xs.min() >= bx - 2
    press(p, "1", "Focus Aid is Disabled.")
    gone("1-focus-off")

    # Histogram: an inset at the bottom right, linear then logarithmic.
    press(p, "2", "Histogram is set to Linear.")
    lin, _ = screen.grab("2-histogram-linear")
    ys, xs = np.nonzero(changed(lin, base_main))
    assert len(ys) > 1000 and ys.min() > H // 2 and xs.min() > W // 2
    assert colour_mask(lin, (24, 24, 24)).sum() > 5000
    press(p, "2", "Histogram is set to Logarithmic.")
    log, _ = screen.grab("2-histogram-log")
    ys, xs = np.nonzero(changed(log, lin))
    assert len(ys) > 0 and ys.min() > H // 2 and xs.min() > W // 2
    press(p, "2", "Histogram is Disabled.")
    gone("2-histogram-off")

    # Saturation: exactly the mosaic cells holding a sample at the top are
    # magenta, in the picture and in the zoom; nothing else changes.
    press(p, "3", "Saturation Highlight is Enabled.")
    m, z = screen.grab("3-saturation")
    cells = saturated_cells(raw)
    assert cells.sum() > 4
    painted = changed(m, base_main)
    assert (painted == cells).all()
    assert colour_mask(m, MAGENTA)[cells].all()
    zcells = cells[by:by + bh, bx:bx + bw]
    assert zcells.sum() == 4  # the hot cell
    # The zoom is drawn enlarged by whole pixels while an aid draws on it.
    k = z.shape[0] // bh
    assert z.shape == (k * bh, k * bw, 3)
    assert (z == np.repeat(np.repeat(z[::k, ::k], k, axis=0), k, axis=1)).all()
    z = z[::k, ::k]
    assert (changed(z, base_zoom) == zcells).all() and colour_mask(z, MAGENTA)[zcells].all()
    press(p, "3", "Saturation Highlight is Disabled.")
    gone("3-saturation-off")

    # Status: lines of green text at the left, below the settings line.
    press(p, "4", "Status Panel is Enabled.")
    m, _ = screen.grab("4-status")
    ys, xs = np.nonzero(changed(m, base_main))
    assert len(ys) > 300 and ys.min() > H // 16 and ys.max() < 2 * H // 3 and xs.min() < 10
    assert colour_mask(m, AID_GREEN, 40).sum() > 300
    press(p, "4", "Status Panel is Disabled.")
    gone("4-status-off")

    # Reticle: a cross on the picture's centre, then on the box's.
    def cross_at(m, cx, cy):
        amber = changed(m, base_main) & (m[..., 0] > 150) & (m[..., 1] > 120) & (m[..., 2] < 100)
        rows, cols = amber.sum(axis=1), amber.sum(axis=0)
        return rows.argmax(), cols.argmax(), rows.max()

    press(p, "5", "Reticle is set to Picture Centre.")
    m, _ = screen.grab("5-reticle-centre")
    row, col, n = cross_at(m, W // 2, H // 2)
    assert (row, col) == (H // 2, W // 2) and n > 200
    press(p, "5", "Reticle is set to Zoom Box.")
    m, _ = screen.grab("5-reticle-box")
    row, col, n = cross_at(m, bx + bw // 2, by + bh // 2)
    assert (row, col) == (by + bh // 2, bx + bw // 2) and n > 150
    press(p, "5", "Reticle is Disabled.")
    gone("5-reticle-off")

    # Key help: white text over the middle of the picture.
    press(p, "question", "Key Help is Enabled.")
    m, _ = screen.grab("6-help")
    white = changed(m, base_main) & (m.min(axis=2) > 200)
    assert white.sum() > 500
    ys, xs = np.nonzero(white)
    assert xs.min() >= W // 6 - 2
    press(p, "question", "Key Help is Disabled.")
    gone("6-help-off")

    p.sigint()
    assert p.wait() == 1


def test_with_every_aid_on_the_lines_end_and_registers_are_unchanged(viewer, tmp_path):
    p, _, screen, cwd = viewer
    regs = tmp_path / "regs.log"
    base_main, base_zoom = screen.grab("0-aids-off")
    writes_before = written(regs)
    mark = p.mark()
    on = [("1", "Focus Aid is Enabled."), ("2", "Histogram is set to Linear."),
          ("3", "Saturation Highlight is Enabled."), ("4", "Status Panel is Enabled."),
          ("5", "Reticle is set to Picture Centre."), ("question", "Key Help is Enabled.")]
    for k, line in on:
        press(p, k, line)
    frames(p, 30)
    screen.grab("all-on")
    # A program key still works with the aids on, and is read back as before.
    press(p, "u", "Analog Gain Set to 110")
    frames(p, 5)
    off = [("1", "Focus Aid is Disabled."), ("2", "Histogram is set to Logarithmic."),
           ("2", "Histogram is Disabled."), ("3", "Saturation Highlight is Disabled."),
           ("4", "Status Panel is Disabled."), ("5", "Reticle is set to Zoom Box."), ("5", "Reticle is Disabled."),
           ("question", "Key Help is Disabled.")]
    for k, line in off:
        press(p, k, line)
    m, z = screen.grab("all-off-again")
    p.sigint()
    assert p.wait() == 1

    aid_lines = [line for _, line in on] + ["Analog Gain Set to 110"] + [line for _, line in off]
    during = p.lines[mark:p.lines.index("Terminated.")]
    assert [l for l in during if not l.startswith("fps:")] == aid_lines
    t = p.lines.index("Terminated.")
    rest = [l for l in p.lines[t + 1:] if not l.startswith("fps:")]
    assert rest[0].startswith("FrameRate = ") and rest[1].startswith("FrameCount = ")
    assert rest[2:] == ["stop streaming", "Flush Wait.", "Flush Done.", "Finalize done.", "Gain:110",
                        "coarse integration time:1000"]
    # The status panel only reads the sensor: the one write is the gain key's.
    new_writes = written(regs)[len(writes_before):]
    assert new_writes == ["write 0x0157 0x6e ok\n"]
    assert list(cwd.iterdir()) == []  # no file written
    # Replayed frames do not follow the gain: the pictures are as before but
    # for the settings line, which now reads AGain:110.
    assert z.shape == base_zoom.shape and not changed(z, base_zoom).any()
    ys, xs = np.nonzero(changed(m, base_main))
    assert len(ys) > 0 and ys.max() < H // 16 + 8 and xs.max() < W // 2, (ys.max(), xs.max())


@pytest.mark.parametrize("program", ["SkyChase", "glance2", "glance3", "glance4"])
def test_the_other_viewers_measure_their_zoom_box_and_restore_it(make_profile, run_program, tmp_path, program):
    """Each viewer hands the aids its own zoom: the focus figure and the
    highlight in an enlarged "Zoom", the histogram drawn, and both windows
    as before once they are off."""
    p, raw, screen, _ = start_viewer(program, make_profile, run_program, tmp_path)
    base_main, base_zoom = screen.grab("0-aids-off")
    press(p, "1", "Focus Aid is Enabled.")
    press(p, "3", "Saturation Highlight is Enabled.")
    press(p, "2", "Histogram is set to Linear.")
    m, z = screen.grab("1-focus-saturation-histogram")
    bx, by, bw, bh = BOX
    assert z.shape == (3 * bh, 3 * bw, 3)
    assert colour_mask(z, AID_GREEN, 40).sum() > 200
    assert colour_mask(z[::3, ::3], MAGENTA).sum() == 4  # the hot cell in the box
    assert colour_mask(m, MAGENTA).sum() == saturated_cells(raw).sum()
    assert colour_mask(m, (24, 24, 24)).sum() > 5000
    for k, line in [("1", "Focus Aid is Disabled."), ("3", "Saturation Highlight is Disabled."),
                    ("2", "Histogram is set to Logarithmic."), ("2", "Histogram is Disabled.")]:
        press(p, k, line)
    m, z = screen.grab("2-off")
    assert z.shape == base_zoom.shape
    assert not changed(m, base_main).any() and not changed(z, base_zoom).any()
    p.sigint()
    assert p.wait() == 1
