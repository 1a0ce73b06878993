"""End-to-end tests of PileUp, PileMore, PileBatch and PileReel on frame
directories written here, checked line by line and byte for byte."""

import os
import subprocess

import numpy as np
import pytest

from conftest import bin_path, drag, find_window, key, run

W, H = 320, 240


def star_field(shift=(0, 0), w=W, h=H, base=80):
    """A deterministic frame: a constant sky with a small group of stars
    around (160, 120), moved by shift (whole pixels, no wrap needed)."""
    y, x = np.mgrid[0:h, 0:w]
    img = np.full((h, w), float(base))
    for (sx, sy, peak, r) in [(160, 120, 900, 2.5), (168, 113, 600, 1.5), (152, 127, 400, 1.2), (60, 60, 700, 2.0)]:
        cx, cy = sx + shift[0], sy + shift[1]
        img += peak * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))
    return np.round(img).astype("<u2")


def write_frames(directory, frames, names=None):
    directory.mkdir(parents=True, exist_ok=True)
    for i, f in enumerate(frames):
        name = names[i] if names else f"f_{i:02d}.raw"
        f.astype("<u2").tofile(directory / name)


def raw(path, w=W, h=H):
    return np.fromfile(path, dtype="<u2").reshape(h, w)


def flat_shift(frame, dx, dy):
    """The frame moved by (dx, dy) on the flat pixel index, zero-filled."""
    flat = frame.reshape(-1).astype(np.int64)
    n = flat.size
    out = np.zeros(n, dtype=np.int64)
    s = dx + dy * frame.shape[1]
    p = np.arange(n)
    q = p - s
    ok = (q >= 0) & (q < n)
    out[ok] = flat[q[ok]]
    return out.reshape(frame.shape)


# --- arguments -------------------------------------------------------------

@pytest.mark.parametrize("prog,args,usage", [
    ("PileUp", ["64", "48"], "width height raw_file_dir_name [dark_filename]"),
    ("PileMore", [], "width height raw_file_dir_name [dark_filename]"),
    ("PileBatch", ["64", "48"], "width height raw_file_dir_name [dark_filename]"),
    ("PileReel", ["64", "48", "dir", "out.avi"], "width height raw_file_dir_name output_filename fps [dark_filename]"),
])
def test_too_few_arguments_print_the_banner_and_touch_nothing(tmp_path, prog, args, usage):
    path = bin_path(prog)
    code, out = run([path, *args], cwd=tmp_path)
    assert code == 0
    lines = out.splitlines()
    assert len(lines) == 4
    assert lines[0] == "Tova library still sample program in RAW16"
    assert lines[3] == f"Usage: {path} {usage}"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("prog,w,h,said", [
    ("PileUp", "0", "48", 'width must be a positive whole number, not "0"'),
    ("PileMore", "64", "-2", 'height must be a positive whole number, not "-2"'),
    ("PileUp", "62", "48", "width 62 is not a multiple of 4"),
    ("PileReel", "abc", "48", 'width must be a positive whole number, not "abc"'),
    ("PileBatch", "100000", "100000", "A frame of 100000 x 100000 pixels is too large"),
])
def test_bad_frame_sizes_end_before_any_window(tmp_path, prog, w, h, said):
    args = [bin_path(prog), w, h, str(tmp_path)]
    if prog == "PileReel":
        args += [str(tmp_path / "c.avi"), "5"]
    # No display at all: a window would not be needed to fail this way.
    code, out = run(args, cwd=tmp_path, env={"DISPLAY": ""})
    assert code != 0
    assert out.splitlines() == [said]
    assert list(tmp_path.iterdir()) == []


# --- PileBatch -------------------------------------------------------------

def test_batch_writes_the_running_maximum_after_every_frame(tmp_path):
    frames = [star_field((2 * i, 0)) for i in range(3)]
    dark = np.full((H, W), 90, dtype="<u2")
    d = tmp_path / "frames"
    write_frames(d, frames + [dark], ["a_10.raw", "a_9.raw", "b.raw", "dark.raw"])
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    code, out = run([bin_path("PileBatch"), W, H, d], cwd=out_dir)
    assert code == 0
    assert out.splitlines() == [f"Saved RAW image to PileMore_{n:04d}.raw" for n in range(4)]
    # a_10 sorts before a_9; each file is the maximum so far, dark-corrected.
    corrected = [np.where(f > dark, f.astype(int) - dark, 0) for f in frames]
    running = np.zeros((H, W), dtype=int)
    for n, c in enumerate(corrected):
        running = np.maximum(running, c)
        assert np.array_equal(raw(out_dir / f"PileMore_{n:04d}.raw"), running), n
    assert (out_dir / "PileMore_0003.raw").read_bytes() == (out_dir / "PileMore_0002.raw").read_bytes()


def test_batch_skips_short_frames_and_reads_long_ones_in_part(tmp_path):
    d = tmp_path / "frames"
    d.mkdir()
    a = star_field()
    b = star_field((6, 0))
    a.tofile(d / "a.raw")
    (d / "b.raw").write_bytes(b.tobytes()[:1000])                  # short: skipped
    (d / "c.raw").write_bytes(b.tobytes() + b"\x01\x02\x03\x04")    # long: its first frame
    (d / "dark.raw").write_bytes(b"\x00" * 10)                      # wrong size: no dark
    code, out = run([bin_path("PileBatch"), W, H, d], cwd=tmp_path)
    assert code == 0
    frame_bytes = W * H * 2
    assert out.splitlines() == [
        "Can't read Drak Frame File.",
        f"{d}/dark.raw: 10 bytes, a frame is {frame_bytes} bytes",
        "Saved RAW image to PileMore_0000.raw",
        f"{d}/b.raw: 1000 bytes, shorter than a frame of {frame_bytes} bytes; skipped",
        f"{d}/c.raw: {frame_bytes + 4} bytes, longer than a frame of {frame_bytes} bytes; its first frame is used",
        "Saved RAW image to PileMore_0001.raw",
        "Saved RAW image to PileMore_0002.raw",
    ]
    assert np.array_equal(raw(tmp_path / "PileMore_0001.raw"), np.maximum(a, b))


def test_batch_with_only_a_dark_saves_nothing_and_a_stack_file_works_as_dark(tmp_path):
    d = tmp_path / "frames"
    write_frames(d, [star_field()], ["dark.raw"])
    code, out = run([bin_path("PileBatch"), W, H, d], cwd=tmp_path)
    assert (code, out) == (0, f"No frame files (*.raw) in {d}; nothing to stack\n")
    assert not list(tmp_path.glob("PileMore_*"))

    # A stack file given back as the dark (absolute name: still inside the directory).
    write_frames(d, [star_field((4, 4))], ["x.raw"])
    code, out = run([bin_path("PileBatch"), W, H, d, "/dark.raw"], cwd=tmp_path)
    assert code == 0
    # "dir//dark.raw" is not byte for byte the walk's "dir/dark.raw": the dark
    # itself is also a frame then, and corrects to zero.
    assert not np.any(raw(tmp_path / "PileMore_0000.raw"))
    want = np.where(star_field((4, 4)) > star_field(), star_field((4, 4)).astype(int) - star_field(), 0)
    assert np.array_equal(raw(tmp_path / "PileMore_0001.raw"), want)


def test_batch_reports_a_stack_file_it_cannot_write_and_goes_on(tmp_path):
    d = tmp_path / "frames"
    write_frames(d, [star_field(), star_field((2, 2))])
    (tmp_path / "PileMore_0000.raw").mkdir()  # cannot be opened for writing
    code, out = run([bin_path("PileBatch"), W, H, d], cwd=tmp_path)
    assert code == 0
    assert out.splitlines()[1:] == [
        "Can't write stack file PileMore_0000.raw: Is a directory",
        "Saved RAW image to PileMore_0001.raw",
        "Saved RAW image to PileMore_0002.raw",
    ]


def test_batch_run_in_its_frame_directory_reads_a_stack_file_after_writing_it(tmp_path):
    # The walk's list holds an old PileMore_0000.raw; it is read after this
    # run has replaced it with the first stack, as one file after the other.
    a = star_field()
    a.tofile(tmp_path / "A.raw")
    np.full((H, W), 1000, dtype="<u2").tofile(tmp_path / "PileMore_0000.raw")
    code, out = run([bin_path("PileBatch"), W, H, "."], cwd=tmp_path)
    assert code == 0
    assert out.splitlines() == ["No dark frame ./dark.raw; no dark subtracted"] + [
        f"Saved RAW image to PileMore_{n:04d}.raw" for n in range(3)]
    for n in range(3):
        assert np.array_equal(raw(tmp_path / f"PileMore_{n:04d}.raw"), a), n


def test_batch_takes_a_directory_name_with_pattern_characters_literally(tmp_path):
    d = tmp_path / "night [1] *"
    write_frames(d, [star_field()])
    (tmp_path / "night 1 x").mkdir()
    code, out = run([bin_path("PileBatch"), W, H, d], cwd=tmp_path)
    assert code == 0
    assert "Saved RAW image to PileMore_0000.raw" in out.splitlines()


# --- PileReel ---------------------------------------------------------------

def decode(clip, w, h):
    r = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(clip), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                       capture_output=True, check=True, timeout=60)
    return np.frombuffer(r.stdout, dtype=np.uint8).reshape(-1, h, w, 3)


def test_reel_writes_one_video_frame_per_file_and_the_last_twice(tmp_path):
    d = tmp_path / "frames"
    write_frames(d, [star_field((4 * i, 0)) for i in range(10)])
    clip = tmp_path / "clip.avi"
    code, out = run([bin_path("PileReel"), W, H, d, clip, "5"], cwd=tmp_path)
    assert code == 0
    assert out.splitlines() == [f"No dark frame {d}/dark.raw; no dark subtracted", "FrameRate = 5.000000"] + [
        f"Write frame {n:04d}" for n in range(11)]
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_tag_string,r_frame_rate",
                            "-show_entries", "format=duration", "-of", "default=nw=1", str(clip)],
                           capture_output=True, text=True, check=True).stdout
    assert "codec_tag_string=MJPG" in probe
    assert "r_frame_rate=5/1" in probe
    assert "duration=2.2" in probe
    frames = decode(clip, W, H)
    assert len(frames) == 11
    assert np.array_equal(frames[-1], frames[-2])
    # The picture grows: the running maximum holds every star trail so far.
    assert (frames[9] > 100).sum() > (frames[0] > 100).sum()


def test_reel_without_a_writer_says_so_for_every_frame(tmp_path):
    d = tmp_path / "frames"
    write_frames(d, [star_field(), star_field((2, 0))])
    code, out = run([bin_path("PileReel"), W, H, d, tmp_path / "no" / "such" / "c.avi", "5"], cwd=tmp_path)
    assert code == 0
    assert out.splitlines()[2:] == ["Write frame 0000", "OpenCV Error: VideoWriter", "Write frame 0001",
                                    "OpenCV Error: VideoWriter", "Write frame 0002", "OpenCV Error: VideoWriter"]


# --- PileUp and PileMore -----------------------------------------------------

def start_review(run_program, prog, d, cwd, *extra):
    p = run_program([bin_path(prog), W, H, d, *extra], cwd=cwd)
    for name in ("Read", "Write", "Work"):
        find_window(name)
    return p


def test_pileup_aligns_on_the_template_and_sums_accepted_frames(tmp_path, run_program):
    shifts = [(0, 0), (4, 2), (-6, 4), (2, 0)]
    frames = [star_field(s) for s in shifts]
    d = tmp_path / "frames"
    write_frames(d, frames)
    p = start_review(run_program, "PileUp", d, tmp_path)
    p.expect(r"f_00\.raw Read$")

    # 's' before any frame is accepted: an all-zero stack.
    key("s", "Work")
    p.expect(r"^Saved RAW image to PileUp_0000\.raw$")
    assert not np.any(raw(tmp_path / "PileUp_0000.raw"))

    # The template around the star group; the search area is cut to the frame.
    drag("Work", (140, 100), (181, 141))
    p.expect(r"^Zoom     Area:  140, 100 -  181, 141 \(  40 x   40\)$")
    p.expect(r"^Template Area:  140, 100 - 0180,0140 \(  40 x   40\)$")
    p.expect(r"^Search   Area:    0,   0 - 0320,0240 \( 320 x  240\)$")
    find_window("Tenmpate")
    find_window("SearchArea")
    key("space", "Work")
    p.expect(r"f_00\.raw Added$")

    # Moved by (4, 2): found, the offset brings it back.
    p.expect(r"Match Position: 144, 102 Offset:  -4,  -2$")
    key("y", "Work")
    p.expect(r"f_01\.raw Added$")

    # The third is rejected.
    p.expect(r"Match Position: 134, 104 Offset:   6,  -4$")
    key("n", "Work")
    p.expect(r"f_02\.raw Not added$")

    # The fourth is nudged by hand: Shift+Right is 10 pixels more.
    p.expect(r"Match Position: 142, 100 Offset:  -2,   0$")
    key("shift+Right", "Work")
    key("space", "Work")
    p.expect(r"f_03\.raw Added$")
    p.expect(r"^Saved RAW image to PileUp_0003\.raw$")
    assert p.wait() == 0

    want = frames[0].astype(np.int64) + flat_shift(frames[1], -4, -2) + flat_shift(frames[3], 8, 0)
    assert np.array_equal(raw(tmp_path / "PileUp_0003.raw"), np.minimum(want, 65535))


def test_pilemore_keeps_the_maximum_and_stops_on_escape_without_saving(tmp_path, run_program):
    frames = [star_field(), star_field((10, 0))]
    d = tmp_path / "frames"
    write_frames(d, frames + [star_field((20, 0))])
    p = start_review(run_program, "PileMore", d, tmp_path, "--fits")
    p.expect(r"f_00\.raw Read$")
    key("y", "Work")
    p.expect(r"f_00\.raw Added$")
    p.expect(r"f_01\.raw Read$")
    key("y", "Work")
    p.expect(r"f_01\.raw Added$")
    p.expect(r"f_02\.raw Read$")
    key("s", "Work")
    p.expect(r"^Saved RAW image to PileUp_0002\.raw$")
    # 's' saves the committed stack, not the frame under review.
    assert np.array_equal(raw(tmp_path / "PileUp_0002.raw"), np.maximum(frames[0], frames[1]))
    mark = p.mark()
    key("Escape", "Work")
    assert p.wait() == 0
    assert "Saved" not in "\n".join(p.lines[mark:])
    assert sorted(x.name for x in tmp_path.glob("PileUp_*")) == ["PileUp_0002.fits", "PileUp_0002.raw"]
    from astropy.io import fits
    with fits.open(tmp_path / "PileUp_0002.fits") as f:
        assert np.array_equal(f[0].data, np.maximum(frames[0], frames[1]))
        assert f[0].header["NCOMBINE"] == 2
        assert f[0].header["CREATOR"].startswith("PileMore ")
        assert "Stack (maximum) of 2 frames:" in "".join(str(x) for x in f[0].header["HISTORY"])


def test_selection_released_outside_the_frame_is_cut_to_it(tmp_path, run_program):
    d = tmp_path / "frames"
    write_frames(d, [star_field(), star_field()])
    p = start_review(run_program, "PileUp", d, tmp_path)
    p.expect(r"f_00\.raw Read$")
    # From below right of the star at (60, 60) to past the top-left corner.
    drag("Work", (80, 80), (-20, -20))
    p.expect(r"^Zoom     Area:   80,  80 -    0,   0 \(  80 x   80\)$")
    p.expect(r"^Template Area:    0,   0 - 0080,0080 \(  80 x   80\)$")
    # And one past the bottom-right corner: only the zoom changes.
    drag("Work", (300, 200), (360, 300))
    p.expect(r"^Zoom     Area:  300, 200 -  320, 240 \(  20 x   40\)$")
    key("space", "Work")
    p.expect(r"f_00\.raw Added$")
    # Same frame again: found where it was.
    p.expect(r"^Confirm the Position !$")
    key("q", "Work")
    assert p.wait() == 0


# --- bad inputs ----------------------------------------------------------------

def _fifo(d, name):
    d.mkdir(parents=True, exist_ok=True)
    os.mkfifo(d / name)


@pytest.mark.parametrize("case,extra,setup,status,lines", [
    ("missing directory", [], None, 0,
     ["{d}: No such file or directory; no frames to stack"]),
    ("empty directory", [], lambda d: d.mkdir(), 0,
     ["No frame files (*.raw) in {d}; nothing to stack"]),
    ("a file, not a directory", [], lambda d: d.write_bytes(b"x"), 0,
     ["{d}: not a directory; no frames to stack"]),
    ("absent default dark", [], lambda d: write_frames(d, [star_field()]), 0,
     ["No dark frame {d}/dark.raw; no dark subtracted", "Saved RAW image to PileMore_0000.raw",
      "Saved RAW image to PileMore_0001.raw"]),
    ("absent named dark", ["my_dark.raw"], lambda d: write_frames(d, [star_field()]), 0,
     ["Can't read Drak Frame File.", "{d}/my_dark.raw: No such file or directory; no dark subtracted",
      "Saved RAW image to PileMore_0000.raw", "Saved RAW image to PileMore_0001.raw"]),
    ("a FIFO as dark", [], lambda d: (write_frames(d, [star_field()]), _fifo(d, "dark.raw")), 0,
     ["Can't read Drak Frame File.", "{d}/dark.raw: not a regular file; no dark subtracted",
      "Saved RAW image to PileMore_0000.raw", "Saved RAW image to PileMore_0001.raw"]),
    ("a FIFO among the frames", [], lambda d: (write_frames(d, [star_field()], ["b.raw"]), _fifo(d, "a.raw")), 0,
     ["No dark frame {d}/dark.raw; no dark subtracted", "{d}/a.raw: not a regular file; skipped",
      "Saved RAW image to PileMore_0000.raw", "Saved RAW image to PileMore_0001.raw"]),
    ("unknown option", ["--max"], lambda d: write_frames(d, [star_field()]), 2, ["unknown option --max"]),
    ("--align without --sum", ["--align", "1,1,8,8"], lambda d: write_frames(d, [star_field()]), 2,
     ["option --align needs --sum"]),
    ("--align not four numbers", ["--sum", "--align=1,1,8"], lambda d: write_frames(d, [star_field()]), 2,
     ['option --align takes X,Y,W,H (whole numbers), not "1,1,8"']),
    ("--align outside the frame", ["--sum", "--align=300,10,40,40"], lambda d: write_frames(d, [star_field()]), 2,
     [f"option --align: the box 300,10 40 x 40 is not a box of at least 4 x 4 pixels inside the {W} x {H} frame"]),
])
def test_bad_inputs_say_what_is_wrong_in_one_line(tmp_path, case, extra, setup, status, lines):
    d = tmp_path / "frames"
    if setup:
        setup(d)
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    code, out = run([bin_path("PileBatch"), W, H, d, *extra], cwd=cwd, timeout=20)
    assert code == status
    assert out.splitlines() == [line.format(d=d) for line in lines]
    if status:
        assert list(cwd.iterdir()) == []


def test_reel_skips_a_fifo_without_waiting_on_it(tmp_path):
    d = tmp_path / "frames"
    write_frames(d, [star_field()], ["b.raw"])
    os.mkfifo(d / "a.raw")
    code, out = run([bin_path("PileReel"), W, H, d, tmp_path / "c.avi", "5"], cwd=tmp_path, timeout=20)
    assert code == 0
    assert out.splitlines()[2:] == [f"{d}/a.raw: not a regular file; skipped", "Write frame 0000",
                                    "Write frame 0001"]


# --- interrupts and full disks ----------------------------------------------------

BIG_W, BIG_H = 640, 480


@pytest.fixture(scope="module")
def many_frames(tmp_path_factory):
    """200 frames of 640 x 480, enough for an interrupt to land mid-walk."""
    d = tmp_path_factory.mktemp("many") / "frames"
    d.mkdir()
    rng = np.random.default_rng(3)
    frames = []
    for i in range(200):
        f = rng.integers(0, 1024, (BIG_H, BIG_W), dtype=np.uint16)
        f.astype("<u2").tofile(d / f"f_{i:03d}.raw")
        frames.append(f)
    return d, frames


@pytest.mark.parametrize("after", [2, 30])
def test_batch_interrupted_leaves_only_whole_announced_stack_files(tmp_path, run_program, many_frames, after):
    d, frames = many_frames
    p = run_program([bin_path("PileBatch"), BIG_W, BIG_H, d], cwd=tmp_path)
    p.expect(rf"^Saved RAW image to PileMore_{after:04d}\.raw$")
    p.sigint()
    assert p.wait() == 130
    assert p.lines[-1] == "Interrupted."
    saved = [line.split()[-1] for line in p.lines if line.startswith("Saved RAW image to ")]
    assert len(saved) < len(frames)
    assert p.lines[1:-1] == [f"Saved RAW image to {name}" for name in saved]
    # Every file under a final name is one that was announced, whole and right;
    # no temporary is left behind.
    assert sorted(x.name for x in tmp_path.iterdir()) == sorted(saved)
    running = np.zeros((BIG_H, BIG_W), dtype=np.uint16)
    for n, name in enumerate(saved):
        running = np.maximum(running, frames[n])
        assert name == f"PileMore_{n:04d}.raw"
        assert np.array_equal(raw(tmp_path / name, BIG_W, BIG_H), running), name


def test_reel_interrupted_closes_a_clip_that_plays_every_frame_announced(tmp_path, run_program, many_frames):
    d, _ = many_frames
    clip = tmp_path / "clip.avi"
    p = run_program([bin_path("PileReel"), BIG_W, BIG_H, d, clip, "5"], cwd=tmp_path)
    p.expect(r"^Write frame 0010$")
    p.sigint()
    assert p.wait() == 130
    assert p.lines[-1] == "Interrupted."
    written = [line for line in p.lines if line.startswith("Write frame ")]
    assert 10 < len(written) < 200
    r = subprocess.run(["ffmpeg", "-v", "warning", "-i", str(clip), "-f", "null", "-"], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == ""
    assert len(decode(clip, BIG_W, BIG_H)) == len(written)
    assert [x.name for x in tmp_path.iterdir()] == ["clip.avi"]


@pytest.fixture
def small_tmpfs(tmp_path):
    """A 200 KiB tmpfs (needs root, as the test machines run)."""
    m = tmp_path / "small"
    m.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", str(m)], capture_output=True)
    if r.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here")
    yield m
    subprocess.run(["umount", str(m)], check=False)


def test_full_disk_never_announces_a_file_and_keeps_the_earlier_one(tmp_path, small_tmpfs):
    d = tmp_path / "frames"
    write_frames(d, [star_field((2 * i, 0)) for i in range(6)])
    frame_bytes = W * H * 2  # 153,600: one stack file fits, two do not
    (small_tmpfs / "PileMore_0001.raw").write_bytes(b"old")
    code, out = run([bin_path("PileBatch"), W, H, d], cwd=small_tmpfs)
    assert code == 0
    lines = out.splitlines()[1:]
    assert len(lines) == 7
    saved = [x.split()[-1] for x in lines if x.startswith("Saved RAW image to ")]
    failed = [x for x in lines if x.startswith("Can't write stack file ")]
    assert saved and failed and len(saved) + len(failed) == 7
    assert all(x.endswith(": No space left on device") for x in failed)
    for name in saved:
        assert (small_tmpfs / name).stat().st_size == frame_bytes
    if "PileMore_0001.raw" not in saved:
        assert (small_tmpfs / "PileMore_0001.raw").read_bytes() == b"old"
    assert not [x for x in small_tmpfs.iterdir() if x.name.startswith(".")]

    # The clip: one line naming it and why, then as without a writer.
    for x in small_tmpfs.iterdir():
        x.unlink()
    rng = np.random.default_rng(9)  # noise: large video frames
    write_frames(d, [rng.integers(0, 1024, (H, W), dtype=np.uint16) for _ in range(30)])
    clip = small_tmpfs / "c.avi"
    code, out = run([bin_path("PileReel"), W, H, d, clip, "5"], cwd=tmp_path)
    assert code == 0
    lines = out.splitlines()
    said = [x for x in lines if x.startswith("Can not write ")]
    assert said == [f"Can not write {clip}: No space left on device."]
    after = lines[lines.index(said[0]) + 1:]
    assert after[1::2] == ["OpenCV Error: VideoWriter"] * (len(after) // 2)
    assert list(small_tmpfs.iterdir()) == []


# --- the headless sum --------------------------------------------------------

def test_sum_equals_numpys_sum_with_dark_and_saturation(tmp_path):
    w, h = 37, 23  # no 8-bit views without --align: any width
    rng = np.random.default_rng(5)
    frames = [rng.integers(0, 1024, (h, w), dtype=np.uint16) for _ in range(4)]
    frames[0][0, :5] = 40000
    frames[1][0, :5] = 40000  # 80000 - dark: held at 65535
    dark = rng.integers(0, 100, (h, w), dtype=np.uint16)
    d = tmp_path / "frames"
    write_frames(d, frames + [dark], [f"f_{i}.raw" for i in range(4)] + ["dark.raw"])
    code, out = run([bin_path("PileBatch"), w, h, "--sum", d], cwd=tmp_path)
    assert code == 0
    assert out.splitlines() == [f"{d}/f_{i}.raw Added" for i in range(4)] + ["Saved RAW image to PileUp_0004.raw"]
    want = np.zeros((h, w), dtype=np.int64)
    for f in frames:
        want = np.minimum(want + np.where(f > dark, f.astype(np.int64) - dark, 0), 65535)
    assert np.array_equal(raw(tmp_path / "PileUp_0004.raw", w, h), want)
    assert want.max() == 65535
    assert sorted(x.name for x in tmp_path.iterdir()) == ["PileUp_0004.raw", "frames"]


def test_aligned_sum_equals_pileups_with_the_same_frames_and_offsets(tmp_path, run_program):
    shifts = [(0, 0), (4, 2), (-6, 4), (2, 0), None, (8, -2)]
    frames = [star_field(s) if s else np.zeros((H, W), dtype="<u2") for s in shifts]
    d = tmp_path / "frames"
    write_frames(d, frames)
    up = tmp_path / "up"
    up.mkdir()
    p = start_review(run_program, "PileUp", d, up, "--fits")
    p.expect(r"f_00\.raw Read$")
    drag("Work", (140, 100), (181, 141))
    p.expect(r"^Template Area:  140, 100 - 0180,0140 \(  40 x   40\)$")
    for i in (0, 1, 2, 3, 5):
        p.expect(rf"f_{i:02d}\.raw Read$")
        key("space", "Work")
        p.expect(rf"f_{i:02d}\.raw Added$")
    p.expect(r"^Saved RAW image to PileUp_0005\.raw$")
    assert p.wait() == 0
    assert any("not found match" in line for line in p.lines)

    batch = tmp_path / "batch"
    batch.mkdir()
    code, out = run([bin_path("PileBatch"), W, H, d, "--sum", "--align", "140,100,40,40", "--fits"], cwd=batch)
    assert code == 0
    lines = out.splitlines()
    assert lines[1:3] == ["Template Area:  140, 100 - 0180,0140 (  40 x   40)",
                          "Search   Area:    0,   0 - 0320,0240 ( 320 x  240)"]
    assert lines[3:9] == [f"{d}/f_00.raw Added  Offset:   0,   0", f"{d}/f_01.raw Added  Offset:  -4,  -2",
                          f"{d}/f_02.raw Added  Offset:   6,  -4", f"{d}/f_03.raw Added  Offset:  -2,   0",
                          f"{d}/f_04.raw Not added: no match (maxval 0.000000)",
                          f"{d}/f_05.raw Added  Offset:  -8,   2"]
    assert lines[-2:] == ["Saved RAW image to PileUp_0005.raw", "Saved FITS image to PileUp_0005.fits"]
    a, b = raw(up / "PileUp_0005.raw"), raw(batch / "PileUp_0005.raw")
    assert np.array_equal(a, b)
    assert a.max() > frames[0].max()  # the stars were summed where they line up

    from astropy.io import fits
    for where in (up, batch):
        with fits.open(where / "PileUp_0005.fits") as f:
            hdr = f[0].header
            assert np.array_equal(f[0].data, a)
            assert hdr["NCOMBINE"] == 5
            history = "".join(str(x) for x in hdr["HISTORY"])  # long lines go on over several cards
            assert "No dark frame subtracted" in history
            assert f"{d}/f_01.raw shifted -4,-2" in history
            assert "f_04.raw" not in history


# --- FITS --------------------------------------------------------------------

def test_batch_fits_stacks_hold_the_raw_data_the_dark_and_the_frames(tmp_path):
    from astropy.io import fits
    frames = [star_field((2 * i, 0)) for i in range(3)]
    d = tmp_path / "frames"
    write_frames(d, frames + [np.full((H, W), 90, dtype="<u2")], ["a.raw", "b.raw", "c.raw", "dark.raw"])
    code, out = run([bin_path("PileBatch"), W, H, d, "--fits"], cwd=tmp_path)
    assert code == 0
    assert out.splitlines() == [x for n in range(4) for x in (f"Saved RAW image to PileMore_{n:04d}.raw",
                                                               f"Saved FITS image to PileMore_{n:04d}.fits")]
    for n, count in enumerate([1, 2, 3, 3]):
        with fits.open(tmp_path / f"PileMore_{n:04d}.fits") as f:
            hdr = f[0].header
            assert f[0].data.dtype.kind == "u" or hdr["BZERO"] == 32768
            assert np.array_equal(f[0].data, raw(tmp_path / f"PileMore_{n:04d}.raw"))
            assert hdr["NCOMBINE"] == count
            assert hdr["DARKFILE"] == "dark.raw"
            assert hdr["BAYERPAT"].strip() == "RGGB"
            assert hdr["ROWORDER"] == "TOP-DOWN"
            assert hdr["CREATOR"].startswith("PileBatch ")
            history = "".join(str(x) for x in hdr["HISTORY"])
            assert f"Dark frame subtracted: {d}/dark.raw" in history
            assert history.endswith("".join(f"{d}/{c}.raw" for c in "abc"[:count]))


def test_raw2fits_converts_whole_frames_and_refuses_the_rest(tmp_path):
    from astropy.io import fits
    a = star_field()
    a.tofile(tmp_path / "a.raw")
    (tmp_path / "short.raw").write_bytes(a.tobytes()[:-2])
    (tmp_path / "long.raw").write_bytes(a.tobytes() + b"\0\0")
    os.mkfifo(tmp_path / "pipe.raw")
    names = ["a.raw", "short.raw", "long.raw", "pipe.raw", "none.raw"]
    code, out = run([bin_path("raw2fits"), W, H, *names, "--bayer", "GBRG"], cwd=tmp_path, timeout=20)
    n = W * H * 2
    assert code == 1
    assert out.splitlines() == [
        "a.raw: converted to a.fits",
        f"short.raw: {n - 2} bytes, a frame of {W} x {H} is {n} bytes; not converted",
        f"long.raw: {n + 2} bytes, a frame of {W} x {H} is {n} bytes; not converted",
        "pipe.raw: not a regular file; not converted",
        "none.raw: No such file or directory; not converted",
    ]
    assert sorted(x.name for x in tmp_path.glob("*.fits")) == ["a.fits"]
    with fits.open(tmp_path / "a.fits") as f:
        assert np.array_equal(f[0].data, a)
        assert f[0].header["BAYERPAT"].strip() == "GBRG"
        assert f[0].header["CREATOR"].startswith("raw2fits ")
    code, out = run([bin_path("raw2fits"), W, H, "a.raw"], cwd=tmp_path)
    assert (code, out) == (0, "a.raw: converted to a.fits\n")
    code, out = run([bin_path("raw2fits"), W, H, "a.raw", "--bayer", "XYZW"], cwd=tmp_path)
    assert code == 2 and out.startswith("option --bayer takes ")


def test_siril_sums_the_fits_frames_to_pileups_sum_of_the_raw_frames(tmp_path, run_program):
    from astropy.io import fits
    frames = [star_field((2 * i, i)) for i in range(4)]
    d = tmp_path / "frames"
    write_frames(d, frames)
    p = start_review(run_program, "PileUp", d, tmp_path)
    for i in range(4):
        p.expect(rf"f_{i:02d}\.raw Read$")
        key("space", "Work")
        p.expect(rf"f_{i:02d}\.raw Added$")
    p.expect(r"^Saved RAW image to PileUp_0004\.raw$")
    assert p.wait() == 0
    pileup = raw(tmp_path / "PileUp_0004.raw")
    assert pileup.max() < 65535  # no clamping: Siril would scale a sum above it

    fd = tmp_path / "fits"
    fd.mkdir()
    for i in range(4):
        (fd / f"f_{i:02d}.raw").symlink_to(d / f"f_{i:02d}.raw")
    code, out = run([bin_path("raw2fits"), W, H, *[f"f_{i:02d}.raw" for i in range(4)]], cwd=fd)
    assert code == 0
    for i in range(4):
        (fd / f"f_{i:02d}.raw").unlink()
    script = tmp_path / "sum.ssf"
    script.write_text("requires 1.0.0\nset16bits\nlink f -out=seq\ncd seq\nstack f_ sum -out=../../siril_sum.fits\n")
    r = subprocess.run(["siril-cli", "-d", str(fd), "-s", str(script)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    with fits.open(tmp_path / "siril_sum.fits") as f:
        assert f[0].header["STACKCNT"] == 4
        assert np.array_equal(f[0].data.astype(np.int64), pileup.astype(np.int64))


def test_a_fits_stack_that_cannot_be_written_leaves_the_raw_one_alone(tmp_path):
    d = tmp_path / "frames"
    write_frames(d, [star_field(), star_field((2, 0))])
    (tmp_path / "PileMore_0001.fits").mkdir()  # nothing can replace it
    (tmp_path / "PileMore_0000.raw").mkdir()   # and the reverse
    code, out = run([bin_path("PileBatch"), W, H, d, "--fits"], cwd=tmp_path)
    assert code == 0
    lines = out.splitlines()[1:]
    assert lines[0] == "Can't write stack file PileMore_0000.raw: Is a directory"
    assert lines[1] == "Saved FITS image to PileMore_0000.fits"
    assert lines[2] == "Saved RAW image to PileMore_0001.raw"
    assert lines[3].startswith("Can't write FITS file PileMore_0001.fits: ")
    assert lines[4:] == ["Saved RAW image to PileMore_0002.raw", "Saved FITS image to PileMore_0002.fits"]
    assert (tmp_path / "PileMore_0001.fits").is_dir() and (tmp_path / "PileMore_0000.raw").is_dir()
    assert not [x for x in tmp_path.iterdir() if x.name.startswith(".")]


def test_sum_interrupted_writes_nothing(tmp_path, run_program, many_frames):
    d, _ = many_frames
    p = run_program([bin_path("PileBatch"), BIG_W, BIG_H, d, "--sum"], cwd=tmp_path)
    p.expect(r"f_020\.raw Added$")
    p.sigint()
    assert p.wait() == 130
    assert p.lines[-1] == "Interrupted."
    assert not any(line.startswith("Saved") for line in p.lines)
    assert list(tmp_path.iterdir()) == []


def test_review_interrupted_at_a_key_wait_ends_at_once_saving_nothing(tmp_path, run_program):
    d = tmp_path / "frames"
    write_frames(d, [star_field(), star_field((2, 0))])
    p = start_review(run_program, "PileUp", d, tmp_path)
    p.expect(r"f_00\.raw Read$")
    p.sigint()
    assert p.wait() == 130
    assert p.lines[-1] == "Interrupted."
    assert list(tmp_path.glob("PileUp_*")) == []
