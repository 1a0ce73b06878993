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
    code, out = run(args("reelCap2", make_profile(drop_camera=5), tmp_path / "d", 60, "--ser"), timeout=60)
    assert code == 1
    lines = out.splitlines()
    assert "Frame dropped by camera." in lines
    assert lines[-3:] == ["Flush Wait.", "Flush Done.", "Finalize done."]
    assert not list(tmp_path.glob("d_*"))  # the partial burst is neither a clip nor a SER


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
    # The innermost list holds only its type (size 4); each outer one 12 more.
    body = b"".join(b"LIST" + (4 + 12 * k).to_bytes(4, "little") + b"movi" for k in reversed(range(depth)))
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


# --- SER files beside the clips, ranked bursts --------------------------------

SER_EPOCH = 621355968000000000  # 100 ns ticks from 0001-01-01 to 1970-01-01


def read_ser(path):
    """The SER file's header fields, frames and time stamps (Unix seconds).
    Fails unless the file holds exactly the frames and trailer its header
    promises."""
    import struct
    from types import SimpleNamespace

    b = path.read_bytes()
    assert b[:14] == b"LUCAM-RECORDER"
    _, colour, little, w, h, depth, n = struct.unpack("<7i", b[14:42])
    planes = 3 if colour >= 100 else 1
    size = w * h * planes * (2 if depth > 8 else 1)
    assert len(b) == 178 + n * size + 8 * n, (len(b), n, size)
    start_local, start_utc = struct.unpack("<qq", b[162:178])
    frames = np.frombuffer(b, np.uint8, n * size, 178).reshape(n, h, w, planes)
    stamps = np.frombuffer(b, "<i8", n, 178 + n * size)
    return SimpleNamespace(colour=colour, little=little, width=w, height=h, depth=depth, count=n,
                           frames=frames[..., 0] if planes == 1 else frames,
                           instrument=b[82:122].rstrip(b"\0").decode(),
                           start=(start_utc - SER_EPOCH) / 1e7, stamps=(stamps - SER_EPOCH) / 1e7)


def siril_debayer(ser, work):
    """Siril's demosaic of every frame of the SER, by the Bayer pattern in its
    header (a sequence of its own in a folder of its own)."""
    import shutil

    work.mkdir()
    shutil.copy(ser, work / "seq.ser")
    (work / "run.ssf").write_text("requires 1.0.0\npreprocess seq -debayer\n")
    r = subprocess.run(["siril-cli", "-d", str(work), "-s", str(work / "run.ssf")], capture_output=True,
                       text=True, timeout=600)  # a few hundred frames on a busy machine
    assert r.returncode == 0, r.stdout + r.stderr
    return read_ser(work / "pp_seq.ser")


def gamma_lut():
    return np.array([int((v / 255) ** (1 / 2.2) * 255) for v in range(256)], np.uint8)


def colour_raw_frames(folder, count, w, h):
    """count RAW16 frames of a colour mosaic (R G / G B) for scene = raw:folder;
    returns the 8-bit mosaic each becomes (reading >> 2, held at 255)."""
    folder.mkdir()
    y, x = np.mgrid[0:h, 0:w]
    out = []
    for k in range(count):
        r = 560 + 8 * y + 16 * k
        g = np.full((h, w), 300 + 24 * k)
        b = 80 + 2 * x + 8 * k
        red, blue = (y % 2 == 0) & (x % 2 == 0), (y % 2 == 1) & (x % 2 == 1)
        samples = np.where(red, r, np.where(blue, b, g)).astype("<u2")
        (folder / f"f{k:02d}.raw").write_bytes(samples.tobytes())
        out.append(np.minimum(samples >> 2, 255).astype(np.uint8))
    return out


@pytest.mark.parametrize("scene", ["flat", "raw"])
def test_ser_holds_the_burst_as_delivered_and_siril_reads_it(make_profile, tmp_path, scene):
    import time

    w, h, count = 64, 48, 12
    if scene == "flat":
        expected = [np.full((h, w), 300 >> 2, np.uint8)]
        profile = make_profile()
    else:
        expected = colour_raw_frames(tmp_path / "raw", 5, w, h)
        profile = make_profile(scene=f"raw:{tmp_path / 'raw'}")
    before = time.time()
    code, out = run(args("reelCap2", profile, tmp_path / "r", count, "--ser"), timeout=60)
    after = time.time()
    assert code == 1
    ser_path, clip = tmp_path / "r_0001_a200_d256_c1000.ser", tmp_path / "r_0001_a200_d256_c1000.avi"
    assert f"Saved {ser_path} ({count} frames)" in out.splitlines()
    s = read_ser(ser_path)
    assert (s.colour, s.little, s.depth, s.width, s.height, s.count) == (8, 1, 8, w, h, count)  # 8: RGGB
    assert s.instrument == "IMX219"
    # Each frame byte for byte one the camera delivered, in the order it
    # delivered them (the raw frames loop; a frame dropped on the way skips one).
    index = []
    for f in s.frames:
        match = [k for k, e in enumerate(expected) if np.array_equal(f, e)]
        assert match, "a frame that the camera did not deliver"
        index.append(match[0])
    if scene == "raw":
        assert all((b - a) % len(expected) != 0 for a, b in zip(index, index[1:]))
    assert before <= s.start <= s.stamps[0]
    assert np.all(np.diff(s.stamps) > 0) and s.stamps[-1] <= after
    # The clip beside it is the same burst.
    clip_frames = frames_of(clip, w, h)
    assert len(clip_frames) == count

    # Siril opens it with its count, size and Bayer pattern: its demosaic
    # has the colours of the sites and, through the clip's gamma, of the clip.
    d = siril_debayer(ser_path, tmp_path / "siril")
    assert (d.count, d.width, d.height, d.colour) == (count, w, h, 100)  # 100: RGB
    lut = gamma_lut()
    for i, (rgb, mosaic) in enumerate(zip(d.frames, s.frames)):
        inner = (slice(4, h - 4), slice(4, w - 4))
        for c, (sy, sx) in enumerate([(0, 0), (0, 1), (1, 1)]):  # red, green, blue sites
            assert abs(rgb[inner][..., c].mean() - mosaic[sy::2, sx::2][2:-2, 2:-2].mean()) < 2, (i, c)
            shown = clip_frames[i][inner][..., 2 - c].astype(int)  # the clip is BGR
            assert np.abs(shown - lut[rgb[inner][..., c]]).mean() < 4, (i, c)


@pytest.fixture
def small_disk(tmp_path):
    """A folder on a tmpfs of the given size in kB (mounted as root only)."""
    mounted = []

    def make(kb):
        path = tmp_path / f"disk{len(mounted)}"
        path.mkdir()
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kb}k", "tmpfs", str(path)], capture_output=True)
        if r.returncode != 0:
            pytest.skip("cannot mount a tmpfs here")
        mounted.append(path)
        return path

    yield make
    for path in mounted:
        subprocess.run(["umount", "-l", str(path)], capture_output=True)


@pytest.mark.parametrize("name,how", [
    ("reelCapPace", "q"), ("reelCapPace", "sigint"), ("reelCapPace", "drop"), ("reelCapPace", "full disk"),
    ("reelCap2", "sigint"), ("reelCap2", "drop"), ("reelCap2", "full disk")])
def test_recordings_cut_short_leave_files_that_hold_what_they_say(make_profile, tmp_path, run_program,
                                                                  small_disk, name, how):
    # The SER's header, frames and trailer agree (read_ser checks it), and
    # the clip beside it holds the same frames; what could not be written is
    # named, never announced, and an earlier file of its name is kept.
    w, h = 320, 240
    folder = small_disk(400) if how == "full disk" else tmp_path
    # The camera's drop counts frames from the start of the session, the
    # preview's too: reelCapPace's comes seconds later, once recording.
    keys = {"drop_camera": 300 if name == "reelCapPace" else 20} if how == "drop" else {}
    paced = name == "reelCapPace"
    count = 100000 if paced else 30
    extra = (30,) if paced else ()
    profile = make_profile(width=w, height=h, fps=60 if paced else 200, **keys)
    ser_path, clip = folder / "c_0001_a200_d256_c1000.ser", folder / "c_0001_a200_d256_c1000.avi"
    if how == "full disk":
        ser_path.write_bytes(b"an earlier recording")
    p = run_program(args(name, profile, folder / "c", count, *extra, "--ser"))
    p.expect("^start streaming$")
    if paced:
        find_window(WINDOW)
        send(p, "space", r"^Exposure$")
    if how == "full disk":
        p.expect(rf"^Can not write {re.escape(str(ser_path))}: No space left on device$", timeout=60)
    if paced:
        p.expect(r"^frame_count = 12$", timeout=60)
    elif how == "sigint":
        p.expect(r"^stop streaming$", timeout=60)  # the burst is whole: SIGINT while it is written
    if how == "q":
        send(p, "q", "^Quit$")
    elif how == "sigint" or (how == "full disk" and paced):
        p.sigint()
    assert p.wait(timeout=120) == 1
    # A paced clip still open is finished at the release, after the flush.
    assert [l for l in p.lines if not l.startswith("Saved ")][-3:] == ["Flush Wait.", "Flush Done.", "Finalize done."]
    written = len([l for l in p.lines if l.startswith("frame_count")]) if paced else count
    if how == "drop" and not paced:
        assert "Frame dropped by camera." in p.lines  # mid-burst: neither file
        assert not ser_path.exists() and not clip.exists()
    elif how == "full disk":
        assert ser_path.read_bytes() == b"an earlier recording"
        assert not any(l.startswith(f"Saved {ser_path}") for l in p.lines)
        assert probe(clip)[0] == written  # the clip beside it is unaffected
    else:
        s = read_ser(ser_path)
        assert f"Saved {ser_path} ({s.count} frames)" in p.lines
        assert len(s.stamps) == s.count and np.all(np.diff(s.stamps) > 0)
        if paced:
            assert s.count == written and probe(clip)[0] == written
        else:  # either file may have been cut short by the stop request
            assert 1 <= s.count <= count and 1 <= probe(clip)[0] <= count
        d = siril_debayer(ser_path, tmp_path / "siril")  # and Siril reads what it holds
        assert (d.count, d.width, d.height, d.colour) == (s.count, w, h, 100)
    assert not [f for f in folder.iterdir() if f.name.startswith(".")]  # no temporary left


def test_best_percent_keeps_the_sharpest_frames_of_the_planet(make_profile, tmp_path):
    # 200 frames of a planet under seeing between 0.5 and 3 pixels; --best 10
    # keeps 20. The simulated camera logs each frame's true blur.
    import csv

    log = tmp_path / "seeing.log"
    profile = make_profile(width=640, height=480, fps=60, scene="planet", seed=3, seeing="0.5,3,0.5",
                           seeing_log=log)
    count = 200
    code, out = run(args("reelCap2", profile, tmp_path / "p", count, "--best", 10, "--ser"), timeout=120)
    assert code == 1
    lines = out.replace("\r", "\n").splitlines()
    stem = tmp_path / "p_0001_a200_d256_c1000"
    assert f"Kept 20 of {count} frames: {stem}.csv" in lines
    assert f"Saved {stem}.ser (20 frames)" in lines
    assert "Encoding 100%  Done." in lines
    assert f"FrameCount = {count}" in lines
    rows = list(csv.DictReader(open(f"{stem}.csv")))
    assert [int(r["index"]) for r in rows] == list(range(count))
    kept = [int(r["index"]) for r in rows if r["kept"] == "1"]
    assert len(kept) == 20
    scores = [float(r["score"]) for r in rows]
    assert min(scores[i] for i in kept) >= max(s for i, s in enumerate(scores) if i not in kept)

    # The SER and the clip hold exactly the kept frames, in time order, at
    # the burst's measured rate.
    s = read_ser(stem.with_suffix(".ser"))
    assert s.count == 20
    assert np.allclose(s.stamps, [float(rows[i]["arrival"]) for i in kept], atol=1e-6)
    frames, fw, fh, fps, _ = probe(stem.with_suffix(".avi"))
    assert (frames, fw, fh) == (20, 640, 480)
    rate = float(next(l for l in lines if l.startswith("FrameRate")).split("= ")[1])
    assert fps == pytest.approx(rate, rel=1e-3)
    clip = frames_of(stem.with_suffix(".avi"), 640, 480).astype(float)
    lut = gamma_lut()
    for j, mosaic in enumerate(s.frames.astype(float)):
        # Each 2 x 2 site block against the clip's picture over it.
        sites = [mosaic[0::2, 0::2], (mosaic[0::2, 1::2] + mosaic[1::2, 0::2]) / 2, mosaic[1::2, 1::2]]
        for c, site in enumerate(sites):
            shown = clip[j][..., 2 - c].reshape(240, 2, 320, 2).mean(axis=(1, 3))
            assert np.abs(shown - lut[site.round().astype(np.uint8)]).mean() < 4, (j, c)

    # Against the truth: the burst's frames are matched with the camera's
    # log by arrival time; the kept tenth is mostly the truly sharpest tenth.
    seeing = [l.split() for l in log.read_text().splitlines()]
    times = np.array([float(l[4]) for l in seeing])
    sigma = np.array([float(l[1]) for l in seeing])
    arrival = np.array([float(r["arrival"]) for r in rows])
    line = np.searchsorted(times, arrival, side="right") - 1
    assert np.all(line >= 0) and len(set(line)) == count
    truly = set(np.argsort(sigma[line], kind="stable")[:20])
    assert len(truly & set(kept)) >= 16


def test_bad_ranking_options_are_refused_before_the_camera(make_profile, tmp_path):
    log = tmp_path / "regs.log"
    profile = make_profile(register_log=log)
    cases = [
        ("reelCap", ["--best", "0"], "option --best needs a percentage from 1 to 100 (got 0)\n"),
        ("reelCapZoom", ["--best=101", 2], "option --best needs a percentage from 1 to 100 (got 101)\n"),
        ("reelCap2", ["--best", "ten"], "option --best needs a percentage from 1 to 100 (got ten)\n"),
        ("reelCap", ["--best"], "option --best needs a value (P)\n"),
        ("reelCapPace", ["--best", "10", 25], "unknown option --best\n"),  # no burst to rank
    ]
    for name, extra, line in cases:
        assert run(args(name, profile, tmp_path / "c", 5, *extra)) == (2, line), (name, extra)
    assert not log.exists()


def test_failed_stop_in_reel_cap_says_so_and_q_still_ends(make_profile, tmp_path, run_program):
    p = run_program(args("reelCap", make_profile(fail_stop="0x56"), tmp_path / "f", 4))
    p.expect("^start streaming$")
    find_window(WINDOW)
    send(p, "space", r"^Exposure$")
    p.expect(r"^Can not stop streaming\. 56$")
    p.expect(r"^Burst discarded; streaming (restarted, back to the preview\.|could not be restarted)")
    send(p, "q", "^Quit$")
    assert p.wait() == 1
    assert p.lines[-1] == "Finalize done."
    assert not list(tmp_path.glob("f_*"))
