"""The still programs on the simulated camera: snapBayer and snapPhoto3 run
to their end; snapDuo, Dwell and DwellBayer are driven through their window.
Files are checked byte for byte where the format is exact (RAW16) and by
decoding where it is not (JPEG)."""

import subprocess

import numpy as np
import pytest

from conftest import ROOT, bin_path, key, run

STILLS = {
    "snapBayer": "Tova library still sample program in RAW16",
    "snapPhoto3": "Tova library still sample program in JPEG",
    "snapDuo": "Tova library still sample program in RAW16 and JPEG",
    "Dwell": "Tova library still sample program in RAW16 and JPEG",
    "DwellBayer": "Tova library still sample program in RAW16",
}
WINDOW = "Tova Viewer"
BLACK = 64


def args(program, profile, out, exposure=500):
    return [bin_path(program), profile, "IMX219", out, "100", "256", str(exposure)]


def raw16(path):
    return np.fromfile(path, dtype="<u2")


def jpeg_grey(path, width, height):
    """Decodes a JPEG with ffmpeg into 8-bit grey pixels."""
    r = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                       capture_output=True, check=True, timeout=30)
    return np.frombuffer(r.stdout, dtype=np.uint8).reshape(height, width)


def end_lines(lines, after):
    """The lines after the line `after`, without the per-frame ones that may
    still come while the stream is being stopped."""
    rest = lines[lines.index(after) + 1:]
    return [l for l in rest if not l.startswith(("frame_count = ", "Frame dropped"))]


def leftovers(folder):
    """Files other than the profiles and the outputs' final names: the
    temporary files an output is written to before it takes its name."""
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("."))


def register_writes(log, reg):
    return [l for l in log.read_text().splitlines() if l.startswith(f"write 0x{reg:04x} ")]


# --- command lines -----------------------------------------------------------

@pytest.mark.parametrize("program", STILLS)
def test_banner_with_five_arguments(program):
    code, out = run([bin_path(program), "p", "IMX219", "o", "1", "2"])
    lines = out.splitlines()
    assert code == 0
    assert lines[0] == STILLS[program]
    assert len(lines) == 4 and lines[1] and lines[2]
    assert lines[3] == (f"Usage: {bin_path(program)} profile_file_name model_name output_file_name "
                        "AnalogGain DigitalGain Exposure")


@pytest.mark.parametrize("program", STILLS)
def test_unknown_model_before_any_camera_access(program, make_profile, tmp_path):
    log = tmp_path / "regs.log"
    code, out = run([bin_path(program), make_profile(register_log=log), "IMX999", tmp_path / "o", "1", "256", "5"])
    assert (code, out) == (1, "not found name IMX999\n")
    assert not log.exists()


@pytest.mark.parametrize("program", ["Dwell", "DwellBayer"])
@pytest.mark.parametrize("plan", ["0", "-1", "-2"])
def test_exposure_plan_below_one_is_refused(program, plan, make_profile, tmp_path):
    log = tmp_path / "regs.log"
    code, out = run(args(program, make_profile(register_log=log), tmp_path / "o", plan))
    assert code == 3
    assert out.splitlines() == [f"Exposure must be at least 1 frame (second); {plan} was given."]
    assert not log.exists()


# --- snapBayer ---------------------------------------------------------------

def test_snapbayer_saves_the_fifth_frame_as_raw16(make_profile, tmp_path):
    out_file = tmp_path / "still.raw"
    code, out = run(args("snapBayer", make_profile(width=640, height=480), out_file))
    lines = out.splitlines()
    assert code == 1
    assert lines[:6] == ["Setting summary: 640 x 480 @ 200 fps 10 bits", "Analog Gain value = 100",
                         "Digital Gain value = 256", "coarse_integration_time = 500", "Initialize done.",
                         "start streaming"]
    assert lines.count(f"Saved RAW image to {out_file}") == 1
    saved = lines.index(f"Saved RAW image to {out_file}")
    count = next(l for l in lines if l.startswith("FrameCount = "))
    assert saved < lines.index(count), "the file is complete before the stream stops"
    assert int(count.split("= ")[1]) >= 5
    data = out_file.read_bytes()
    assert len(data) == 614400
    assert data[:2] == bytes([300 & 0xFF, 300 >> 8])
    assert (raw16(out_file) == 300).all()


def test_snapbayer_with_the_bundled_profile(tmp_path):
    out_file = tmp_path / "sky.raw"
    code, out = run(args("snapBayer", ROOT / "profiles" / "sim.profile", out_file))
    assert code == 1
    assert f"Saved RAW image to {out_file}" in out.splitlines()
    samples = raw16(out_file)
    assert out_file.stat().st_size == 614400
    assert samples.max() <= 1023 and samples.min() < samples.max(), "a star field of 10-bit readings"


@pytest.mark.parametrize("target,line", [
    ("missing/still.raw", "Can not open RAW image file {}: No such file or directory"),
    ("/dev/full", "Can not write RAW image to {}: No space left on device"),
])
def test_snapbayer_failed_write_is_reported_not_saved(make_profile, tmp_path, target, line):
    path = target if target.startswith("/") else str(tmp_path / target)
    code, out = run(args("snapBayer", make_profile(), path))
    assert code == 1
    assert line.format(path) in out.splitlines()
    assert "Saved" not in out
    assert out.splitlines()[-1] == "Finalize done."


def test_snapbayer_unknown_fifth_frame_writes_no_file_and_keeps_an_earlier_one(make_profile, tmp_path):
    out_file = tmp_path / "still.raw"
    out_file.write_bytes(b"earlier")
    code, out = run(args("snapBayer", make_profile(fail_frame_size=5), out_file))
    assert code == 1
    assert "Unkown frame type." in out.splitlines()
    assert "Saved" not in out
    assert out_file.read_bytes() == b"earlier"
    assert leftovers(tmp_path) == []


def test_snapbayer_stopped_before_the_fifth_frame_writes_nothing(make_profile, run_program, tmp_path):
    out_file = tmp_path / "still.raw"
    p = run_program(args("snapBayer", make_profile(frames=3), out_file))
    p.expect("^start streaming$")
    p.sigint()
    assert p.wait() == 1
    assert "Terminated." in p.lines
    assert p.lines[-4:] == ["stop streaming", "Sync Wait.", "Sync Done.", "Finalize done."]
    assert not out_file.exists()


# --- snapPhoto3 --------------------------------------------------------------

def test_snapphoto3_writes_the_first_frame_as_jpeg(make_profile, tmp_path):
    out_file = tmp_path / "photo.jpg"
    code, out = run(args("snapPhoto3", make_profile(width=64, height=48), out_file))
    lines = out.splitlines()
    assert code == 1
    i = lines.index("frame_count = 1")
    assert lines[i + 1] == "Save JPEG image"
    count = next(l for l in lines if l.startswith("FrameCount = "))
    assert lines.index(count) > i + 1, "main waits for the image"
    assert end_lines(lines, count) == ["stop streaming", "Flush Wait.", "Flush Done.", "Finalize done."]
    data = out_file.read_bytes()
    assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"
    assert b"\xff\xc0" in data, "baseline"
    assert jpeg_grey(out_file, 64, 48).shape == (48, 64)


def test_snapphoto3_unopenable_file_ends_with_minus_one(make_profile, tmp_path):
    log = tmp_path / "regs.log"
    code, out = run(args("snapPhoto3", make_profile(register_log=log), tmp_path / "missing" / "p.jpg"))
    assert code == 255
    assert out.splitlines()[-1] == "JPEG file cannot be opened."
    assert not log.exists(), "the camera is never opened"


def test_snapphoto3_encoder_failure_ends_that_image_only(make_profile):
    code, out = run(args("snapPhoto3", make_profile(), "/dev/full"))
    lines = out.splitlines()
    assert code == 1
    assert any(l.startswith("JPEG image /dev/full not saved: ") for l in lines), out
    assert "Save JPEG image" not in lines
    assert lines[-1] == "Finalize done."


# --- snapDuo -----------------------------------------------------------------

def test_snapduo_captures_with_gamma_keys_and_names(make_profile, run_program, tmp_path):
    log = tmp_path / "regs.log"
    prefix = tmp_path / ("shot" + "x" * 150)  # longer than any fixed name buffer
    p = run_program(args("snapDuo", make_profile(register_log=log), prefix))
    p.expect("^frame_count = 3$")

    key("space", WINDOW)
    p.expect("^Exposure$")
    raw1, jpg1 = f"{prefix}_0001_g100_c500.raw", f"{prefix}_0001_g100_c500.jpg"
    p.expect(f"^Saved RAW image to {raw1}$")
    p.expect(f"^Saved JPEG image to {jpg1}$")

    key("0", WINDOW)
    p.expect("^Gamma Correction is Enabled.$")
    key("y", WINDOW)
    p.expect("^Analog Gain Set to 101$")
    key("s", WINDOW)
    p.expect("^Setting Mode is set to Shutter Speed Mode.$")
    key("u", WINDOW)
    p.expect(r"^Shutter Speed Set \(coarse_integration_time\) to 510$")
    key("space", WINDOW)
    raw2, jpg2 = f"{prefix}_0002_g101_c510.raw", f"{prefix}_0002_g101_c510.jpg"
    p.expect(f"^Saved JPEG image to {jpg2}$")
    key("q", WINDOW)
    p.expect("^Quit$")
    assert p.wait() == 1
    count = next(l for l in p.lines if l.startswith("FrameCount = "))
    assert end_lines(p.lines, count) == ["stop streaming", "Sync Wait.", "Sync Done.", "Finalize done."]

    # RAW16: the frame itself, whatever gamma does to the picture.
    for raw in (raw1, raw2):
        assert (raw16(raw) == 300).all() and raw16(raw).size == 64 * 48
    # Flat 300 shows as (300 - 64) >> 2 = 59; gamma lifts it to 131. No overlay text in the file.
    plain, lifted = jpeg_grey(jpg1, 64, 48), jpeg_grey(jpg2, 64, 48)
    assert abs(int(plain.min()) - 59) <= 3 and abs(int(plain.max()) - 59) <= 3
    assert abs(int(lifted.min()) - 131) <= 3 and abs(int(lifted.max()) - 131) <= 3
    assert len(register_writes(log, 0x015B)) >= 2  # exposure at start, then by key


def test_snapduo_failed_writes_are_reported_and_the_capture_is_done(make_profile, run_program, tmp_path):
    prefix = tmp_path / "missing" / "shot"
    p = run_program(args("snapDuo", make_profile(), prefix))
    p.expect("^frame_count = 2$")
    key("space", WINDOW)
    p.expect(f"^Can not open RAW image file {prefix}_0001_g100_c500.raw: ")
    p.expect(f"^Can not open JPEG image file {prefix}_0001_g100_c500.jpg: ")
    key("space", WINDOW)
    p.expect(f"^Can not open RAW image file {prefix}_0002_g100_c500.raw: ")
    key("q", WINDOW)
    assert p.wait() == 1
    assert not any(l.startswith("Saved") for l in p.lines)


# --- Dwell -------------------------------------------------------------------

def test_dwell_sums_an_exposure_and_writes_both_files(make_profile, run_program, tmp_path):
    log = tmp_path / "regs.log"
    prefix = tmp_path / "sky"
    # 4 frames a second: a key sent after a frame line lands well before the next frame.
    p = run_program(args("Dwell", make_profile(register_log=log, fps=4), prefix, exposure=3))
    p.expect("^start streaming$")
    assert "coarse_integration_time = 3" not in p.lines
    key("space", WINDOW)
    p.expect("^Exposure$")
    p.expect("^frame_count = 5$")
    raw, jpg = f"{prefix}_0001_g100_d256_3sec.raw", f"{prefix}_0001_g100_d256_3sec.jpg"
    p.expect(f"^Saved RAW image to {raw}$")
    p.expect(f"^Saved JPEG image to {jpg}$")
    sums = raw16(raw)
    assert sums.size == 64 * 48 and (sums == 3 * (300 - BLACK)).all()
    picture = jpeg_grey(jpg, 64, 48)  # 708 >> 2 = 177, no overlay text
    assert abs(int(picture.min()) - 177) <= 3 and abs(int(picture.max()) - 177) <= 3

    # Paused frames are neither lost nor added twice: the plan, lengthened
    # during a pause, sums exactly that many frames.
    key("s", WINDOW)
    p.expect("^Setting Mode is set to Shutter Speed Mode.$")
    key("y", WINDOW)
    p.expect("^Shutter Speed Set to 4$")
    start = p.mark()
    key("space", WINDOW)
    p.expect("^frame_count = 2$", start=start)
    key("p", WINDOW)
    p.expect("^Pause$", start=start)
    key("u", WINDOW)
    p.expect("^Extend to 5$", start=start)
    key("space", WINDOW)
    raw2 = f"{prefix}_0002_g100_d256_5sec.raw"
    p.expect(f"^Saved RAW image to {raw2}$", start=start)
    assert (raw16(raw2) == 5 * (300 - BLACK)).all()

    key("q", WINDOW)
    p.expect("^Quit$")
    assert p.wait() == 1
    assert "coarse_integration_time" not in p.text()
    assert register_writes(log, 0x015A) == [] and register_writes(log, 0x015B) == []


# --- DwellBayer --------------------------------------------------------------

def test_dwellbayer_runs_one_exposure_and_ends(make_profile, run_program, tmp_path):
    out_file = tmp_path / "long.raw"
    p = run_program(args("DwellBayer", make_profile(), out_file, exposure=4))
    assert p.wait(timeout=60) == 1
    lines = p.lines
    saved = lines.index(f"Saved RAW image to {out_file}")
    assert lines[saved - 1] == "frame_count = 6"
    assert "coarse_integration_time" not in p.text()
    assert (raw16(out_file) == 4 * (300 - BLACK)).all() and raw16(out_file).size == 64 * 48


def test_dwellbayer_keys_compare_the_whole_code_and_q_saves_the_partial_sum(make_profile, run_program, tmp_path):
    out_file = tmp_path / "long.raw"
    p = run_program(args("DwellBayer", make_profile(), out_file, exposure=100000) + ["--fits"])
    p.expect("^frame_count = 3$")
    key("ctrl+p", WINDOW)  # carries Control in its code: not the p key
    key("u", WINDOW)
    p.expect("^Extend to 100001$")
    assert "Pause" not in p.lines
    key("p", WINDOW)
    p.expect("^Pause$")
    key("q", WINDOW)
    p.expect("^Quit$")
    assert p.wait() == 1
    counted = max(int(l.split("= ")[1]) for l in p.lines if l.startswith("frame_count = "))
    sums = raw16(out_file)
    assert (sums == (counted - 2) * (300 - BLACK)).all(), "the sum holds the frames counted before the pause"
    # Cut short by q, the FITS says how many frames it holds.
    header, data = fits_read(tmp_path / "long.fits")
    assert (data.ravel() == sums).all()
    assert header["NCOMBINE"] == counted - 2
    assert header["EXPTIME"] == pytest.approx((counted - 2) * period(200, 1000))


def test_dwellbayer_missing_folder_is_reported_and_ends(make_profile, run_program, tmp_path):
    out_file = tmp_path / "missing" / "long.raw"
    p = run_program(args("DwellBayer", make_profile(), out_file, exposure=2))
    assert p.wait(timeout=60) == 1
    assert any(l.startswith(f"Can not open RAW image file {out_file}: ") for l in p.lines)
    assert not any(l.startswith("Saved") for l in p.lines)


def test_snapphoto3_interrupted_before_the_first_frame_keeps_an_earlier_file(make_profile, run_program, tmp_path):
    out_file = tmp_path / "photo.jpg"
    out_file.write_bytes(b"earlier")
    p = run_program(args("snapPhoto3", make_profile(fps=1), out_file))  # the first frame is a second away
    p.expect("^start streaming$")
    p.sigint()
    assert p.wait() == 1
    assert "Save JPEG image" not in p.lines
    assert end_lines(p.lines, "Terminated.") == ["FrameCount = 0", "stop streaming", "Flush Wait.", "Flush Done.",
                                                  "Finalize done."]
    assert out_file.read_bytes() == b"earlier"
    assert leftovers(tmp_path) == []


# A write that fails part way: the file-size limit (with SIGXFSZ ignored, so
# that the write fails with EFBIG) stands in for a disk that fills up.
@pytest.mark.parametrize("program,name,size,limit_kib,line", [
    ("snapBayer", "still.raw", (640, 480), 300, "Can not write RAW image to {}: File too large"),
    ("DwellBayer", "long.raw", (64, 48), 3, "Can not write RAW image to {}: File too large"),
    ("snapPhoto3", "photo.jpg", (640, 480), 1, "JPEG image {} not saved: "),
])
def test_a_write_cut_short_keeps_the_earlier_file(make_profile, tmp_path, program, name, size, limit_kib, line):
    out_file = tmp_path / name
    out_file.write_bytes(b"earlier")
    profile = make_profile(width=size[0], height=size[1], scene="stars")
    limited = ["bash", "-c", f"trap '' XFSZ; ulimit -f {limit_kib}; exec \"$@\"", "limited"]
    code, out = run(limited + args(program, profile, out_file, exposure=2), timeout=60)
    assert code == 1, out
    expected = line.format(out_file)
    assert any(l.startswith(expected) for l in out.splitlines()), out
    assert "Saved" not in out and "Save JPEG image" not in out
    assert out_file.read_bytes() == b"earlier"
    assert leftovers(tmp_path) == []


def test_dwell_frames_of_unknown_type_are_not_counted(make_profile, run_program, tmp_path):
    prefix = tmp_path / "sky"
    p = run_program(args("Dwell", make_profile(fail_frame_size=2), prefix, exposure=3))  # every second frame
    p.expect("^start streaming$")
    key("space", WINDOW)
    raw = f"{prefix}_0001_g100_d256_3sec.raw"
    p.expect(f"^Saved RAW image to {raw}$")
    key("q", WINDOW)
    assert p.wait() == 1
    assert "Unkown frame type." in p.lines
    counts = [int(l.split("= ")[1]) for l in p.lines if l.startswith("frame_count = ")]
    assert counts[:5] == [1, 2, 3, 4, 5]
    sums = raw16(raw)
    assert sums.size == 64 * 48 and (sums == 3 * (300 - BLACK)).all()


def test_dwellbayer_never_sums_into_an_empty_buffer(make_profile, run_program, tmp_path):
    out_file = tmp_path / "long.raw"
    p = run_program(args("DwellBayer", make_profile(fail_frame_size=1), out_file, exposure=1))  # every frame
    for _ in range(5):
        p.expect("^Unkown frame type.$", start=p.mark())
    p.sigint()
    assert p.wait() == 1
    assert not any(l.startswith("frame_count = ") for l in p.lines)
    assert not out_file.exists()


# --- FITS beside the RAW16 files (--fits) -----------------------------------
# Read back with Astropy and opened with Siril: the readers users process
# with, not the suite's own.

def fits_read(path):
    from astropy.io import fits
    with fits.open(path) as hdul:
        return hdul[0].header.copy(), hdul[0].data.copy()


def period(fps, exposure_lines, frame_length=1000):
    return (1 / fps) * max(frame_length, exposure_lines + 5) / 1000


def check_fits(raw_path, program, frames, black, exptime, began, ended, origin=(0, 0)):
    fits_path = raw_path[:-4] + ".fits" if raw_path.endswith(".raw") else raw_path + ".fits"
    header, data = fits_read(fits_path)
    samples = raw16(raw_path)
    assert data.dtype == np.uint16 and data.shape == (480, 640)
    assert (data.ravel() == samples).all(), "the FITS holds the RAW16 samples, rows top-down"
    assert samples.min() < samples.max(), "a scene with structure, so that the row order shows"
    assert (header["BITPIX"], header["BZERO"], header["ROWORDER"]) == (16, 32768, "TOP-DOWN")
    assert header["EXPTIME"] == pytest.approx(exptime, rel=1e-9)
    assert (header["GAIN"], header["DGAIN"], header["INSTRUME"]) == (100, 256, "IMX219")
    assert (header["BAYERPAT"], header["XBAYROFF"], header["YBAYROFF"]) == ("RGGB", 0, 0)
    assert (header["XORGSUBF"], header["YORGSUBF"]) == origin
    assert (header["BLKLEVEL"], header["NCOMBINE"]) == (black, frames)
    assert header["CREATOR"].startswith(program + " ")
    import datetime
    start = datetime.datetime.fromisoformat(header["DATE-OBS"]).replace(tzinfo=datetime.timezone.utc).timestamp()
    assert began - 1 <= start <= ended, "DATE-OBS is the UTC start of the first frame, within the run"
    return header


FITS_PROFILE = dict(width=640, height=480, scene="stars", fps=20)


@pytest.mark.parametrize("program,plan,frames,black,lines", [
    ("snapBayer", 500, 1, 64, 500),       # the fifth frame; exposure written: 1000 lines a frame
    ("DwellBayer", 3, 3, 0, 1000),        # a sum of 3; exposure left at 1000 lines: 1005 a frame
])
def test_fits_beside_the_raw16_of_the_programs_that_end_by_themselves(make_profile, tmp_path, program, plan,
                                                                      frames, black, lines):
    import time
    out_file = tmp_path / "still.raw"
    began = time.time()
    command = args(program, make_profile(**FITS_PROFILE), out_file, exposure=plan)
    command.insert(3, "--fits")  # an option wherever it stands
    code, out = run(command)
    ended = time.time()
    assert code == 1, out
    lines_out = out.splitlines()
    assert f"Saved RAW image to {out_file}" in lines_out
    assert f"Saved FITS image to {tmp_path / 'still.fits'}" in lines_out
    check_fits(str(out_file), program, frames, black, frames * period(20, lines), began, ended)


def test_fits_of_snapduo_after_a_window_move_and_of_dwell(make_profile, run_program, tmp_path):
    import time
    prefix = tmp_path / "shot"
    began = time.time()
    p = run_program(args("snapDuo", make_profile(**FITS_PROFILE), prefix) + ["--fits"])
    p.expect("^frame_count = 2$")
    key("Right", WINDOW)  # the readout window's origin moves by 2 sensor pixels: the pattern is kept
    p.expect(r"^xPos:0,\d+ -> 2,")
    key("space", WINDOW)
    raw = f"{prefix}_0001_g100_c500.raw"
    p.expect(f"^Saved FITS image to {raw[:-4]}.fits$")
    key("q", WINDOW)
    assert p.wait() == 1
    check_fits(raw, "snapDuo", 1, 64, period(20, 500), began, time.time(), origin=(2, 0))

    prefix = tmp_path / "sky"
    began = time.time()
    p = run_program(args("Dwell", make_profile(**dict(FITS_PROFILE, fps=8)), prefix, exposure=3) + ["--fits"])
    p.expect("^start streaming$")
    key("space", WINDOW)
    raw = f"{prefix}_0001_g100_d256_3sec.raw"
    p.expect(f"^Saved RAW image to {raw}$")
    p.expect(f"^Saved FITS image to {raw[:-4]}.fits$")
    key("q", WINDOW)
    assert p.wait() == 1
    check_fits(raw, "Dwell", 3, 0, 3 * period(8, 1000), began, time.time())


@pytest.mark.parametrize("blocked,saved,refused", [
    ("still.fits", "Saved RAW image to {raw}", "Can not write FITS image to {fits}: Is a directory"),
    ("still.raw", "Saved FITS image to {fits}", "Can not open RAW image file {raw}: Is a directory"),
])
def test_fits_and_raw16_fail_independently(make_profile, tmp_path, blocked, saved, refused):
    raw, fits = tmp_path / "still.raw", tmp_path / "still.fits"
    (tmp_path / blocked).mkdir()  # a folder under the final name cannot be replaced
    code, out = run(args("snapBayer", make_profile(), raw) + ["--fits"])
    lines = out.splitlines()
    assert code == 1
    assert saved.format(raw=raw, fits=fits) in lines
    assert sum(l.startswith(refused.format(raw=raw, fits=fits)) for l in lines) == 1, out
    assert not any(l.startswith("Saved") and blocked in l for l in lines)
    assert (tmp_path / blocked).is_dir() and leftovers(tmp_path) == []


def test_fits_is_an_option_only_where_raw16_files_are_written(make_profile, tmp_path):
    log = tmp_path / "regs.log"
    code, out = run(args("snapPhoto3", make_profile(register_log=log), tmp_path / "p.jpg") + ["--fits"])
    assert (code, out.splitlines()) == (2, ["unknown option --fits"])
    assert not log.exists()


def test_siril_opens_a_fits_still(make_profile, tmp_path):
    out_file = tmp_path / "still.raw"
    code, _ = run(args("snapBayer", make_profile(**FITS_PROFILE), out_file) + ["--fits"])
    assert code == 1
    script = tmp_path / "open.ssf"
    script.write_text("requires 1.0.0\nload still.fits\nstat\nclose\n")
    r = subprocess.run(["siril-cli", "-d", str(tmp_path), "-s", str(script)], capture_output=True, text=True,
                       timeout=120, env={"HOME": str(tmp_path), "PATH": "/usr/bin:/bin"})
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Reading FITS: file still.fits, 1 layer(s), 640x480 pixels" in r.stdout
    stats = next(l for l in r.stdout.splitlines() if "Mean:" in l)
    samples = raw16(out_file)
    assert f"Min: {samples.min():.1f}, Max: {samples.max():.1f}" in stats, stats
