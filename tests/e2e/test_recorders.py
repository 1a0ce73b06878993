"""The four recorders on the simulated camera: command lines, the burst and
its clip, the keys in the preview, the paced clips, stop requests and the
failures injected through the camera's fault keys. Clips are checked with
ffprobe and decoded with ffmpeg."""

import json
import re
import subprocess

import numpy as np
import pytest

from conftest import bin_path, find_window, key, run

USAGE = "Usage: {} profile_file model_name output_file_name WaitMaxCount AnalogGain DigitalGain Exposure"
WINDOW = "Tova Viewer"


def decode_strictly(path):
    """Frames of the clip, each decoded with libjpeg (jpeg_check), which
    reports damaged JPEG data that FFmpeg's decoder passes over; fails on
    any frame that does not decode clean."""
    r = subprocess.run([bin_path("jpeg_check"), str(path)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    return int(re.match(r".*: ([0-9]+) frames", r.stdout).group(1))


# FFmpeg 5.1's MJPEG decoder prints this for the tiny scan of a flat frame,
# also in clips its own encoder writes; libjpeg decodes those frames clean.
FLAT_SCAN_NOTE = re.compile(r"^\[mjpeg @ 0x[0-9a-f]+\] EOI missing, emulating$")


def decodes_clean(path):
    """Decodes every frame with FFmpeg (any warning fails) and with libjpeg;
    returns the number of frames."""
    r = subprocess.run(["ffmpeg", "-v", "warning", "-xerror", "-i", str(path), "-f", "null", "-"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert [l for l in r.stderr.splitlines() if not FLAT_SCAN_NOTE.match(l)] == []
    return decode_strictly(path)


def probe(path):
    """(frames, width, height, fps, codec) of the clip's video stream, whose
    every frame decodes clean."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "json", str(path)],
        capture_output=True, text=True, timeout=60, check=True)
    s = json.loads(out.stdout)["streams"][0]
    num, den = s["r_frame_rate"].split("/")
    assert decodes_clean(path) == int(s["nb_read_frames"])
    return int(s["nb_read_frames"]), s["width"], s["height"], int(num) / int(den), s["codec_name"]


def frames_of(path, width, height):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                         capture_output=True, timeout=60, check=True).stdout
    frames = np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)
    assert decodes_clean(path) == len(frames)
    return frames


def args(name, profile, prefix, count, *extra, gains=("200", "256", "1000")):
    return [bin_path(name), profile, "IMX219", str(prefix), str(count), *gains, *map(str, extra)]


def send(prog, k, line, window=WINDOW):
    """One key, then the line it prints (only lines after the key count)."""
    start = prog.mark()
    key(k, window)
    return prog.expect(line, start=start)


@pytest.mark.parametrize("name,given,extra", [
    ("reelCap", 6, ""), ("reelCap2", 6, ""), ("reelCapZoom", 7, " x"), ("reelCapPace", 7, " fps")])
def test_banner_with_too_few_arguments(name, given, extra):
    code, out = run([bin_path(name), *["1"] * given])
    lines = out.splitlines()
    assert code == 0
    assert lines[0] == "Tova library video sample program in Raw"
    assert lines[3] == USAGE.format(bin_path(name)) + extra
    assert len(lines) == 4


@pytest.mark.parametrize("name,count", [("reelCap", 1), ("reelCap2", 0), ("reelCapZoom", -3)])
def test_burst_shorter_than_two_frames_is_refused(make_profile, tmp_path, name, count):
    log = tmp_path / "regs.log"
    code, out = run(args(name, make_profile(register_log=log), tmp_path / "c", count, 2))
    assert code == 1
    assert out == f"WaitMaxCount must be at least 2 (got {count}).\n"
    assert not log.exists()  # before the camera is touched


def test_frame_buffer_that_cannot_be_allocated(make_profile, tmp_path):
    import resource

    ldd = subprocess.run(["ldd", bin_path("reelCap")], capture_output=True, text=True).stdout
    if "libasan" in ldd:
        pytest.skip("AddressSanitizer needs more address space than the limit that makes the allocation fail")

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))

    r = subprocess.run(args("reelCap", make_profile(), tmp_path / "c", 2**31 - 1), preexec_fn=limit,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 255  # -1
    assert r.stdout.splitlines()[-1] == "Memory Exhausted."
    assert "Can not initialize" not in r.stdout and "Initialize done." not in r.stdout


def test_reel_cap2_records_one_clip_at_once_and_ends(make_profile, tmp_path):
    code, out = run(args("reelCap2", make_profile(), tmp_path / "run", 60), timeout=60)
    # Drop reports may come in between when showing a frame takes long.
    lines = [l for l in out.replace("\r", "\n").splitlines() if l != "Frame dropped at preprocess."]
    assert code == 1
    assert lines[:7] == ["Setting summary: 64 x 48 @ 200 fps 10 bits", "AnalogGain value = 200",
                         "Digital Gain value = 256", "coarse_integration_time = 1000", "Initialize done.",
                         "start streaming", "frame_count = 0"]
    assert [l for l in lines if l.startswith("frame_count")] == ["frame_count = 0"]
    assert lines[8] == "FrameCount = 60"
    assert lines[-3:] == ["Flush Wait.", "Flush Done.", "Finalize done."]
    assert "Encoding 100%  Done." in lines
    clip = tmp_path / "run_0001_a200_d256_c1000.avi"
    frames, w, h, fps, codec = probe(clip)
    assert (frames, w, h, codec) == (60, 64, 48, "mjpeg")
    rate = float(next(l for l in lines if l.startswith("FrameRate")).split("= ")[1])
    assert fps == pytest.approx(rate, rel=1e-3)
    # flat:300 is 75 in the 8-bit mosaic; the clip always has gamma 1/2.2.
    assert frames_of(clip, 64, 48).mean() == pytest.approx(int((75 / 255) ** (1 / 2.2) * 255), abs=3)


def test_reel_cap_clips_on_space_with_the_keys_settings(make_profile, tmp_path, run_program):
    p = run_program(args("reelCap", make_profile(), tmp_path / "clip", 5))
    p.expect("^start streaming$")
    find_window(WINDOW)
    send(p, "u", r"^Analog Gain Set to 210$")
    send(p, "space", r"^Exposure$")
    p.expect(r"Encoding 100%  Done\.$")
    send(p, "space", r"^Exposure$")
    p.expect(r"^FrameCount = 5$", start=p.last_index)
    p.expect(r"Encoding 100%  Done\.$", start=p.last_index)
    send(p, "q", r"^Quit$")
    assert p.wait() == 1
    assert p.lines[-1] == "Finalize done."
    for n in (1, 2):
        frames, w, h, _, _ = probe(tmp_path / f"clip_000{n}_a210_d256_c1000.avi")
        assert (frames, w, h) == (5, 64, 48)


def test_zoom_factor_is_in_the_clip_header(make_profile, tmp_path, run_program):
    p = run_program(args("reelCapZoom", make_profile(), tmp_path / "z", 6, 2))
    p.expect("^AnalogGain value = 200$")
    find_window(WINDOW)
    send(p, "space", r"^Exposure$")
    rate = float(p.expect(r"^FrameRate = ([0-9.]+)$").group(1))
    time = float(p.expect(r"^Time = ([0-9.]+)$").group(1))
    p.expect(r"Done\.$")
    send(p, "q", "^Quit$")
    assert p.wait() == 1
    assert rate == pytest.approx(2 * 6 / time, rel=1e-3)
    frames, _, _, fps, _ = probe(tmp_path / "z_0001_a200_d256_c1000.avi")
    assert frames == 6
    assert fps == pytest.approx(rate, rel=1e-3)


def test_reel_cap_pace_writes_paced_clips_and_pauses(make_profile, tmp_path, run_program):
    p = run_program(args("reelCapPace", make_profile(), tmp_path / "p", 3, 25))
    p.expect("^start streaming$")
    find_window(WINDOW)
    start = p.mark()
    send(p, "space", r"^Exposure$")
    p.expect("^PAUSE$", start=start)
    # Drop reports from the library may come in between on a slow machine.
    own = [l for l in p.lines[start:] if l not in ("Exposure", "Frame dropped at preprocess.")]
    assert own[:6] == [
        "FrameRate = 25.000000", "FrameCount = 1", "frame_count = 1", "frame_count = 2", "frame_count = 3", "PAUSE"]
    send(p, "0", r"^Gamma Correction is Enabled\.$")
    send(p, "space", r"^Exposure$")
    p.expect("^PAUSE$", start=p.last_index)
    send(p, "q", "^Quit$")
    assert p.wait() == 1
    plain, gamma = tmp_path / "p_0001_a200_d256_c1000.avi", tmp_path / "p_0002_a200_d256_c1000.avi"
    assert probe(plain)[:4] == (3, 64, 48, 25)
    assert probe(gamma)[:4] == (3, 64, 48, 25)
    assert frames_of(plain, 64, 48).mean() == pytest.approx(75, abs=3)
    assert frames_of(gamma, 64, 48).mean() == pytest.approx(int((75 / 255) ** (1 / 2.2) * 255), abs=3)


def test_reel_cap_pace_closes_the_open_clip_at_the_end(make_profile, tmp_path, run_program):
    p = run_program(args("reelCapPace", make_profile(), tmp_path / "p", 100000, 30))
    p.expect("^start streaming$")
    find_window(WINDOW)
    send(p, "space", r"^Exposure$")
    p.expect(r"^frame_count = 5$")
    p.sigint()
    assert p.wait() == 1
    written = max(int(l.split("= ")[1]) for l in p.lines if l.startswith("frame_count"))
    frames, w, h, fps, _ = probe(tmp_path / "p_0001_a200_d256_c1000.avi")
    assert (frames, w, h, fps) == (written, 64, 48, 30)


def test_stop_during_encoding_closes_the_clip_and_ends(make_profile, tmp_path, run_program):
    # Large frames, so that the pass takes a while; either way the clip
    # holds what the progress line says and the run ends.
    count = 150
    p = run_program(args("reelCap2", make_profile(width=1280, height=960, fps=60), tmp_path / "s", count))
    p.expect("^stop streaming$", timeout=60)
    p.sigint()
    assert p.wait(timeout=120) == 1
    text = "\n".join(p.lines)
    assert "Terminated." in text
    assert p.lines[-3:] == ["Flush Wait.", "Flush Done.", "Finalize done."]
    # The handler's "Terminated." may land inside the progress line.
    shown = [int(m) for l in p.lines for m in re.findall(r"Encoding +([0-9]+)%", l)]
    frames = probe(tmp_path / "s_0001_a200_d256_c1000.avi")[0]
    if shown[-1] == 100:
        assert frames == count
    else:
        assert 1 <= frames < count
        assert shown[-1] == shown[-2] == int(np.float32(frames - 1) / np.float32(count) * 100.0)


def test_camera_drop_ends_the_session_mid_burst(make_profile, tmp_path):
    code, out = run(args("reelCap2", make_profile(drop_camera=5), tmp_path / "d", 60), timeout=60)
    assert code == 1
    lines = out.splitlines()
    assert "Frame dropped by camera." in lines
    assert lines[-3:] == ["Flush Wait.", "Flush Done.", "Finalize done."]
    assert not list(tmp_path.glob("d_*.avi"))  # the partial burst is not a clip


def test_failed_stop_keeps_the_run_going_without_a_clip(make_profile, tmp_path, run_program):
    p = run_program(args("reelCap2", make_profile(fail_stop="0x12"), tmp_path / "f", 4))
    p.expect(r"^Can not stop streaming\. 12$")
    assert p.proc.poll() is None  # waits for a stop request
    p.sigint()
    assert p.wait() == 1
    assert "Encoding" not in p.text()
    assert not list(tmp_path.glob("f_*.avi"))


def test_unknown_model_and_start_failure(make_profile, tmp_path):
    code, out = run(args("reelCap", make_profile(), tmp_path / "c", 5)[:2] + ["imx219"] + ["x", "5", "1", "1", "1"])
    assert (code, out) == (1, "not found name imx219\n")
    code, out = run(args("reelCapPace", make_profile(fail_start="0x34"), tmp_path / "c", 5, 25))
    assert code == 0
    assert out.splitlines()[-1] == "Can not start streaming. 34"


def test_failed_finalize_goes_on_to_the_normal_end(make_profile, tmp_path):
    code, out = run(args("reelCap2", make_profile(fail_finalize="0x7"), tmp_path / "e", 2), timeout=60)
    assert code == 1
    assert out.splitlines()[-4:] == ["Flush Wait.", "Flush Done.", "Error during finalization.", "Finalize done."]
    assert probe(tmp_path / "e_0001_a200_d256_c1000.avi")[0] == 2


@pytest.mark.parametrize("x", [1, 100])
def test_star_field_clip_decodes_clean_with_either_writer(make_profile, tmp_path, run_program, x):
    # A star field is what the clips hold; from 600 frames a second on (here
    # through the zoom factor) the clip is written by the other backend.
    # Every frame must decode clean.
    p = run_program(args("reelCapZoom", make_profile(width=640, height=480, scene="stars"), tmp_path / "st", 40, x))
    p.expect("^start streaming$")
    find_window(WINDOW)
    send(p, "space", r"^Exposure$")
    rate = float(p.expect(r"^FrameRate = ([0-9.]+)$").group(1))
    p.expect(r"Done\.$", timeout=60)
    send(p, "q", "^Quit$")
    assert p.wait() == 1
    assert (rate >= 600) == (x == 100)  # the profile's 200 frames a second, times x
    clip = tmp_path / "st_0001_a200_d256_c1000.avi"
    frames, w, h, clip_fps, codec = probe(clip)
    assert (frames, w, h, codec) == (40, 640, 480, "mjpeg")
    assert clip_fps == pytest.approx(rate, rel=1e-3 if rate < 600 else 1e-3 + 0.5 / rate)
    assert frames_of(clip, 640, 480).std() > 1  # a picture, not a flat field


def nested_lists(depth):
    """An AVI whose LIST chunks nest depth deep, each holding the next."""
    body = b""
    size = 4
    sizes = []
    for _ in range(depth):
        sizes.append(size)
        size += 12
    for n in reversed(sizes):
        body += b"LIST" + n.to_bytes(4, "little") + b"movi"
    return b"RIFF" + (len(body) + 4).to_bytes(4, "little") + b"AVI " + body


def test_jpeg_check_refuses_what_it_cannot_check(tmp_path):
    import os

    fifo = tmp_path / "fifo.avi"
    os.mkfifo(fifo)  # nobody writes it: checking must not wait for a writer
    deep = tmp_path / "deep.avi"
    deep.write_bytes(nested_lists(400000))
    shallow = tmp_path / "shallow.avi"
    shallow.write_bytes(nested_lists(3))
    tool = bin_path("jpeg_check")
    cases = [
        ([], 2, f"Usage: {tool} CLIP...\n"),
        ([fifo], 1, f"{fifo}: not a regular file, skipped\n"),
        ([deep], 1, f"{deep}: malformed: lists nested deeper than 32\n"),
        ([shallow], 1, f"{shallow}: no video frames\n"),
        ([fifo, shallow], 1, f"{fifo}: not a regular file, skipped\n{shallow}: no video frames\n"),
    ]
    for argv, status, out in cases:
        assert run([tool, *argv], timeout=20) == (status, out), argv
