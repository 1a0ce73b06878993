"""End-to-end tests of PileUp, PileMore, PileBatch and PileReel on frame
directories written here, checked line by line and byte for byte."""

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
    p = start_review(run_program, "PileMore", d, tmp_path)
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
    assert sorted(x.name for x in tmp_path.glob("PileUp_*")) == ["PileUp_0002.raw"]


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
