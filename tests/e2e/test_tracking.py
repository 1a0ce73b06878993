"""The trackers follow a star that drifts by a fraction of a pixel a frame:
glance3, glance4, glance5 and SkyChase on a drifting star field under Xvfb,
judged by where the star is in the "Zoom" window's picture (see
zoomprobe.py). The drift is per delivered frame, so the camera runs at 150
fps: a minute of a 5 fps camera (300 frames) passes in about 2 s, and a
minute of the demo's 30 fps sky (1800 frames) in 12 s."""

from pathlib import Path

import pytest

from conftest import ROOT, bin_path
from test_viewers import X_START, Y_START, register_history
import zoomprobe as zp

W, H = 640, 480
ARGS = ["IMX219", "100", "256", "1000"]
DRIFTS = [(0.5, 0.25), (0.1, 0.0), (0.0, -0.3), (-1.7, 1.3)]
# The inner template of a 48 x 48 box is found up to 12 pixels from where
# it was taken.
MARGIN = 12


def start(run_program, make_profile, tmp_path, program, drift, **keys):
    values = dict(width=W, height=H, fps=150, scene="stars", seed=7, drift=f"{drift[0]},{drift[1]}",
                  register_log=tmp_path / "regs.log")
    values.update(keys)
    p = run_program([bin_path(program), make_profile(**values), *ARGS],
                    env={"PWM_SIM_TRACE": str(tmp_path / "pwm.trace")})
    p.expect(r"^fps:")
    return p


def window_starts(log):
    """The readout window's latest (x, y) start as written, 0 before any write."""
    return tuple((register_history(log, reg) or [0])[-1] for reg in (X_START, Y_START))


def track(p, program, drift, frames, log=None):
    run = zp.TrackRun(p, W, H)
    if program == "glance4":
        run.open_room(drift, frames)  # the readout window starts at column and row 0
        run.window_before = window_starts(log)
    run.select(drift)
    run.track(frames)
    p.sigint()
    assert p.wait() == 1
    return run


def check_followed(run, program, drift, frames):
    """The star stays within 3 pixels of the zoom's centre until the box
    reaches the edge, and the box does not stop before a box that follows
    the drift exactly would."""
    s = run.samples
    assert len(s) >= 20 and s[-1].frame >= frames, [x.frame for x in s]
    faults, stopped = zp.judge(s, W, H)
    assert not faults, [(x.frame, x.star, x.box) for x in faults]
    first_box = next(x for x in s if x.box)
    room = zp.frames_to_edge(first_box.box, drift, W, H, search_margin=24 if program == "glance3" else 0)
    for axis in (0, 1):
        if stopped[axis] is not None:
            assert stopped[axis] >= 0.9 * room - 6, (stopped, room)
    return stopped


def check_window_kept_going(run, drift, stopped, log):
    """glance4 at the picture's edge: the readout window takes the
    displacement every sixth matched move, moving the way the star drifts on
    each axis that reached the edge, and the star stays in the box, found by
    the template, to the end."""
    if all(a is None for a in stopped):
        return
    after = [x for x in run.samples if x.frame >= min(a for a in stopped if a is not None)]
    # Within the template's reach of where the star sat when it was taken
    # (the match is to the whole pixel), and never missed.
    s0 = run.start_offset
    lost = [(x.frame, x.star, x.box) for x in after
            if not x.star or max(abs(x.star[0] - s0[0]), abs(x.star[1] - s0[1])) > MARGIN + 1]
    assert not lost, (stopped, s0, lost)
    assert "not found match" not in run.p.lines
    now = window_starts(log)
    for axis in (0, 1):
        if stopped[axis] is not None:
            assert (now[axis] - run.window_before[axis]) * drift[axis] > 0, (run.window_before, now)


@pytest.mark.parametrize("drift", DRIFTS, ids=lambda d: f"{d[0]},{d[1]}")
@pytest.mark.parametrize("program", ["glance3", "glance4", "glance5", "SkyChase"])
def test_a_slowly_drifting_star_stays_in_the_middle_of_zoom(make_profile, run_program, tmp_path, program, drift):
    frames = 300
    p = start(run_program, make_profile, tmp_path, program, drift)
    run = track(p, program, drift, frames, tmp_path / "regs.log")
    stopped = check_followed(run, program, drift, frames)
    if program == "glance4":
        check_window_kept_going(run, drift, stopped, tmp_path / "regs.log")
    if program == "SkyChase":
        # The servo totals follow the applied shifts: even, and the sum of
        # them points the way the star went.
        cx = [float(l.split(",")[0][3:]) for l in p.lines if l.startswith("cx:")]
        assert cx and all(c == int(c) and int(c) % 2 == 0 for c in cx)
        if drift[0]:
            assert cx[-1] * drift[0] > 0


@pytest.mark.parametrize("program", ["glance5", "glance4"])
def test_the_demo_sky_keeps_its_star(make_profile, run_program, tmp_path, program):
    """The demo's sky for a minute of its frames. Its star crosses the
    picture in under a minute: glance5 follows it to the edge, glance4 moves
    the readout window and keeps it to the end."""
    demo = {}
    for line in (Path(ROOT) / "profiles" / "demo.profile").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if "=" in line:
            k, v = (x.strip() for x in line.split("=", 1))
            demo[k] = v
    drift = tuple(float(v) for v in demo["drift"].split(","))
    frames = 60 * int(demo["fps"])
    p = start(run_program, make_profile, tmp_path, program, drift, seed=demo["seed"])
    run = track(p, program, drift, frames, tmp_path / "regs.log")
    stopped = check_followed(run, program, drift, frames)
    if program == "glance4":
        check_window_kept_going(run, drift, stopped, tmp_path / "regs.log")
