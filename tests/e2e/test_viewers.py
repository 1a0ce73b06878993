"""The five live viewers on the simulated camera under Xvfb: the same
start-up in all five, the two ways of ending, a drag on a drifting star
field and each program's own way of following it, and key commands read
back from the sensor's register log."""

import os
import re
import subprocess
import tempfile

import numpy as np
import pytest

from conftest import bin_path, drag, find_window, key, run, window_origin

PROGRAMS = ["SkyChase", "glance2", "glance3", "glance4", "glance5"]
MAIN = "Tova Viewer"
ARGS = ["IMX219", "100", "256", "1000"]
START = [
    "Setting summary: 640 x 480 @ 30 fps 10 bits",
    "Analog Gain value = 100",
    "Digital Gain value = 256",
    "coarse_integration_time = 1000",
    "Initialize done.",
    "start streaming",
]
# IMX219 readout-window registers (hi, lo).
X_START, X_END, Y_START, Y_END = (0x164, 0x165), (0x166, 0x167), (0x168, 0x169), (0x16A, 0x16B)
PER_FRAME = ("fps:", "frame  count", "Frame dropped", "  maxval:", "not found match", "cx:")


def sky(make_profile, tmp_path, drift="0,0", **keys):
    return make_profile(width=640, height=480, fps=30, scene="stars", seed=7, drift=drift,
                        register_log=tmp_path / "regs.log", **keys)


def start(run_program, program, profile, tmp_path, env=None):
    env = dict(env or {})
    env.setdefault("PWM_SIM_TRACE", str(tmp_path / "pwm.trace"))
    p = run_program([bin_path(program), profile, *ARGS], env=env)
    p.expect(r"^fps:")
    find_window(MAIN)
    return p


def written(log_path):
    """Last value written to each byte register, from the register log."""
    values = {}
    for line in open(log_path):
        m = re.match(r"write 0x([0-9a-f]+) 0x([0-9a-f]+) ok", line)
        if m:
            values[int(m.group(1), 16)] = int(m.group(2), 16)
    return values


def pair(values, regs):
    return values.get(regs[0], 0) << 8 | values.get(regs[1], 0)


def register_history(log_path, regs):
    """Every value the pair took through writes, high byte first."""
    history, hi = [], None
    for line in open(log_path):
        m = re.match(r"write 0x([0-9a-f]+) 0x([0-9a-f]+) ok", line)
        if not m:
            continue
        reg, val = int(m.group(1), 16), int(m.group(2), 16)
        if reg == regs[0]:
            hi = val
        elif reg == regs[1] and hi is not None:
            history.append(hi << 8 | val)
    return history


def grab_window(name):
    """The window's picture area as an RGB array (1:1 with the picture)."""
    wid = find_window(name)
    ox, oy = window_origin(wid)
    with tempfile.TemporaryDirectory() as d:
        xwd = os.path.join(d, "s.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-out", xwd], check=True, timeout=20)
        raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", xwd, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             check=True, capture_output=True, timeout=20).stdout
    screen = np.frombuffer(raw, np.uint8).reshape(1200, 1600, 3)
    return screen[oy:oy + 480, ox:ox + 640]


def red_columns(picture):
    r, g, b = (picture[..., i].astype(int) for i in range(3))
    return np.nonzero(((r > 200) & (g < 60) & (b < 60)).any(axis=0))[0]


def end_lines(p):
    t = p.lines.index("Terminated.") if "Terminated." in p.lines else p.lines.index("Quit")
    return [l for l in p.lines[t + 1:] if not l.startswith(PER_FRAME)]


@pytest.mark.parametrize("ending", ["q", "sigint"])
@pytest.mark.parametrize("program", PROGRAMS)
def test_start_up_is_the_same_and_both_endings_give_status_1(make_profile, run_program, tmp_path, program, ending):
    p = start(run_program, program, sky(make_profile, tmp_path), tmp_path)
    assert p.lines[:len(START)] == START
    if ending == "q":
        key("q", MAIN)
        p.expect(r"^Quit$")
    else:
        p.sigint()
        p.expect(r"^Terminated\.$")
    assert p.wait() == 1
    rest = end_lines(p)
    assert rest[0].startswith("FrameRate = ") and float(rest[0].split("= ")[1]) > 0
    assert rest[1].startswith("FrameCount = ") and int(rest[1].split("= ")[1]) > 0
    assert rest[2:] == ["stop streaming", "Flush Wait.", "Flush Done.", "Finalize done.", "Gain:100",
                        "coarse integration time:1000"]
    counts = [l for l in p.lines if l.startswith("frame  count = ")]
    assert bool(counts) == (program in ("glance2", "glance3"))
    assert counts == [f"frame  count = {i}" for i in range(len(counts))]


def test_skychase_centres_its_servos_before_the_model_check(tmp_path):
    trace = tmp_path / "pwm.trace"
    code, out = run([bin_path("SkyChase"), "any.profile", "IMX999", "1", "2", "3"],
                    env={"PWM_SIM_TRACE": str(trace)})
    assert (code, out) == (1, "not found name IMX999\n")
    calls = trace.read_text().splitlines()
    assert calls[-2:] == ["pwmWrite 18 300", "pwmWrite 13 300"]
    assert "pwmSetClock 100" in calls and "pwmSetRange 4000" in calls


def test_glance2_shows_the_zoom_and_follows_nothing(make_profile, run_program, tmp_path):
    p = start(run_program, "glance2", sky(make_profile, tmp_path, drift="2,0"), tmp_path)
    drag(MAIN, (100, 100), (203, 251))
    p.expect(r"^Width:100 Height:148$")
    find_window("Zoom")
    mark = p.mark()
    n = int(p.expect(r"^frame  count = (\d+)", start=mark).group(1))
    p.expect(rf"^frame  count = {n + 2}$", start=mark)
    before = red_columns(grab_window(MAIN))
    p.expect(rf"^frame  count = {n + 22}$", start=mark)
    after = red_columns(grab_window(MAIN))
    assert not [l for l in p.lines[mark:] if "match" in l or "maxval" in l]
    # The stars drift 2 pixels a frame; the rectangle stays where it was drawn.
    assert before.min() == after.min() == 100 - 2 and before.max() == after.max() == 200 + 2
    p.sigint()
    assert p.wait() == 1


def test_glance3_prints_match_lines_and_draws_the_search_rectangle(make_profile, run_program, tmp_path):
    p = start(run_program, "glance3", sky(make_profile, tmp_path, drift="2,0"), tmp_path)
    drag(MAIN, (200, 150), (303, 301))
    p.expect(r"^Width:100 Height:148$")
    m = p.expect(r"^  maxval:(\d\.\d{6}) Match Position:\s*(\d+),\s*(\d+) Offset:\s*(-?\d+),\s*(-?\d+)$")
    assert float(m.group(1)) > 0.7
    # The scene drifts 2 pixels a frame to the right: the template is found there.
    p.expect(r"Offset:\s+-2,\s+0$")
    picture = grab_window(MAIN)
    r, g, b = (picture[..., i].astype(int) for i in range(3))
    blue = (b > 200) & (r < 60) & (g < 60)
    red = (r > 200) & (g < 60) & (b < 60)
    assert blue.sum() > 500 and red.sum() > 500
    bx, rx = np.nonzero(blue.any(axis=0))[0], np.nonzero(red.any(axis=0))[0]
    assert bx.min() < rx.min() and bx.max() > rx.max()  # blue around red
    p.sigint()
    assert p.wait() == 1


def test_glance4_moves_the_readout_window_near_the_edge(make_profile, run_program, tmp_path):
    profile = sky(make_profile, tmp_path, drift="2,0")
    p = start(run_program, "glance4", profile, tmp_path)
    # to.x = 620 > 608: the first matched move goes to the readout window.
    drag(MAIN, (520, 200), (623, 351))
    p.expect(r"^Width:100 Height:148$")
    log = tmp_path / "regs.log"
    for _ in range(100):
        p.expect(r"^fps:", start=p.mark())
        starts = register_history(log, X_START)
        if len(starts) >= 2:
            break
    p.sigint()
    assert p.wait() == 1
    starts, ends = register_history(log, X_START), register_history(log, X_END)
    assert len(starts) >= 2, p.text()
    # The object moved right by 2: the window moves 8 sensor columns right each
    # time, keeping its width, with at least 5 matched moves in between.
    assert starts[0] > 0 and all(b > a for a, b in zip(starts, starts[1:]))
    assert all(s % 8 == 0 for s in starts)
    assert [e - s for s, e in zip(starts, ends)] == [4 * 640 - 1] * len(starts)
    assert register_history(log, Y_START) == []


def test_glance5_stops_short_of_the_left_edge(make_profile, run_program, tmp_path):
    p = start(run_program, "glance5", sky(make_profile, tmp_path, drift="-2,0"), tmp_path)
    drag(MAIN, (40, 150), (143, 298))
    p.expect(r"^Width:100 Height:148$")
    # 40 pixels to go at 2 a frame; give it three times as many frames.
    mark = p.mark()
    for _ in range(60):
        p.expect(r"^fps:", start=p.mark())
    cols = red_columns(grab_window(MAIN))
    p.sigint()
    assert p.wait() == 1
    assert len(cols) > 0, p.text()[mark:]
    # The red frame runs from from.x - 2 to to.x + 2, with to.x = from.x + 100.
    from_x = cols.max() - 2 - 100
    assert 0 < from_x < 40


def test_skychase_turns_the_pan_servo_after_the_object(make_profile, run_program, tmp_path):
    trace = tmp_path / "pwm.trace"
    p = start(run_program, "SkyChase", sky(make_profile, tmp_path, drift="2,0"), tmp_path)
    drag(MAIN, (200, 150), (303, 301))
    p.expect(r"^Width:100 Height:148$")
    # The object moves right: cx grows with every matched move.
    p.expect(r"^cx:([3-9]\d|\d{3,})\.000000, cy:0\.000000$")
    p.sigint()
    assert p.wait() == 1
    cx = [float(m.group(1)) for m in (re.match(r"^cx:(-?[\d.]+), cy:", l) for l in p.lines) if m]
    assert cx[0] > 0 and all(b >= a for a, b in zip(cx, cx[1:]))
    writes = [c for c in trace.read_text().splitlines() if c.startswith("pwmWrite")]
    assert writes[:2] == ["pwmWrite 18 300", "pwmWrite 13 300"]
    pan = [int(w.split()[2]) for w in writes[2:] if w.startswith("pwmWrite 13")]
    tilt = [int(w.split()[2]) for w in writes[2:] if w.startswith("pwmWrite 18")]
    assert pan == [int(2 * (90 - c / 30) + 120) for c in cx]
    assert tilt == [300] * len(cx)
    assert pan[-1] < 300


def test_keys_change_the_sensor_and_read_back(make_profile, run_program, tmp_path):
    p = start(run_program, "glance5", sky(make_profile, tmp_path), tmp_path)
    log = tmp_path / "regs.log"
    steps = [
        ("u", r"^Analog Gain Set to 110$"),
        ("s", r"^Setting Mode is set to Shutter Speed Mode\.$"),
        ("i", r"^Shutter Speed Set \(coarse_integration_time\) to 1100$"),
        ("shift+Right", r"^xPos:0,2559 -> 10,2569$"),
        ("ctrl+Right", r"^xPos:10,2569 -> 60,2619$"),
        ("alt+Down", r"^yPos:0,1919 -> 250,2169$"),
        ("ctrl+Left", r"^xPos:60,2619 -> 10,2569$"),
        ("Up", r"^yPos:250,2169 -> 248,2167$"),
    ]
    for k, line in steps:
        mark = p.mark()
        key(k, MAIN)
        p.expect(line, start=mark)
    values = written(log)
    assert values[0x157] == 110
    assert pair(values, (0x15A, 0x15B)) == 1100
    assert pair(values, (0x160, 0x161)) == 1105  # the frame length follows a long exposure
    assert [pair(values, r) for r in (X_START, X_END, Y_START, Y_END)] == [10, 2569, 248, 2167]
    p.sigint()
    assert p.wait() == 1
    assert end_lines(p)[-2:] == ["Gain:110", "coarse integration time:1100"]


def test_gamma_key_turns_mid_grey_into_186(make_profile, run_program, tmp_path):
    # Every reading 512: the 8-bit mosaic is 128 everywhere, and so is the picture.
    profile = make_profile(width=640, height=480, fps=30, scene="flat:512")
    p = start(run_program, "glance2", profile, tmp_path)
    centre = lambda: grab_window(MAIN)[240, 320].tolist()
    assert centre() == [128, 128, 128]
    mark = p.mark()
    key("0", MAIN)
    p.expect(r"^Gamma Correction is Enabled\.$", start=mark)
    for _ in range(3):  # a frame drawn after the key
        p.expect(r"^fps:", start=p.mark())
    assert centre() == [186, 186, 186]
    key("0", MAIN)
    p.expect(r"^Gamma Correction is Disabled\.$", start=mark)
    p.sigint()
    assert p.wait() == 1


@pytest.mark.parametrize("program,resets", [("glance5", True), ("glance3", False)])
def test_r_resets_the_zoom_only_where_it_should(make_profile, run_program, tmp_path, program, resets):
    p = start(run_program, program, sky(make_profile, tmp_path), tmp_path)
    drag(MAIN, (200, 150), (303, 301))
    p.expect(r"^Width:100 Height:148$")
    find_window("Zoom")
    mark = p.mark()
    key("r", MAIN)
    key("g", MAIN)  # a line to wait for after r
    p.expect(r"^Setting Mode is set to  Analog Gain Mode\.$", start=mark)
    said = [l for l in p.lines[mark:] if l == "Initialize Zoom Mode."]
    assert said == (["Initialize Zoom Mode."] if resets else [])
    if resets:
        with pytest.raises(AssertionError):
            find_window("Zoom", timeout=2)
    else:
        find_window("Zoom")
    p.sigint()
    assert p.wait() == 1


def test_register_failures_are_reported_and_the_viewer_goes_on(make_profile, run_program, tmp_path):
    profile = sky(make_profile, tmp_path, fail_registers="0x0157")
    p = start(run_program, "glance4", profile, tmp_path)
    assert p.lines[:2] == START[:1] + ["Writing register error."]  # the analog gain at start
    mark = p.mark()
    key("u", MAIN)
    p.expect(r"^Analog Gain Set to 0$", start=mark)
    assert p.lines[mark:].count("Reading register error.") == 2
    assert "Writing register error." in p.lines[mark:]
    mark = p.mark()
    p.expect(r"^fps:", start=mark)  # still running
    key("q", MAIN)
    assert p.wait() == 1
    assert end_lines(p)[-2:] == ["Gain:0", "coarse integration time:1000"]
