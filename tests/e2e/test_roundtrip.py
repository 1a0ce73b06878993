"""Files cross from one family to another: RAW16 stills are frames and darks
for the stacking programs, and every clip writer's AVI plays in ClipPlayer."""

import pytest

from conftest import bin_path, find_window, key, run


def still(make_profile, path, level):
    """A snapBayer RAW16 frame of a flat scene at the given reading."""
    code, out = run([bin_path("snapBayer"), make_profile(scene=f"flat:{level}"), "IMX219", path, "100", "256",
                     "500"])
    assert code == 1 and f"Saved RAW image to {path}" in out, out
    return path.read_bytes()


def test_stills_are_frames_and_darks_for_the_stacking_programs(make_profile, tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    dark = still(make_profile, frames / "dark.raw", 300)
    light = still(make_profile, frames / "light.raw", 500)
    assert len(dark) == len(light) == 64 * 48 * 2

    work = tmp_path / "work"
    work.mkdir()
    code, out = run([bin_path("PileBatch"), "64", "48", frames], cwd=work)
    assert code == 0, out
    # one frame, dark-corrected: every sample 500 - 300
    assert (work / "PileMore_0000.raw").read_bytes() == (200).to_bytes(2, "little") * (64 * 48)
    # without a dark the stack of one still is that still, byte for byte
    (frames / "dark.raw").unlink()
    code, out = run([bin_path("PileBatch"), "64", "48", frames], cwd=work)
    assert (work / "PileMore_0000.raw").read_bytes() == light


def test_a_long_exposure_is_a_dark_for_the_stacking_programs(make_profile, tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    # DwellBayer sums 3 frames of (70 - 64) = 18 per sample, then ends by itself
    code, out = run([bin_path("DwellBayer"), make_profile(scene="flat:70"), "IMX219", frames / "sum.raw", "100",
                     "256", "3"], timeout=60)
    assert code == 1, out
    assert (frames / "sum.raw").read_bytes() == (18).to_bytes(2, "little") * (64 * 48)
    (frames / "a.raw").write_bytes((50).to_bytes(2, "little") * (64 * 48))
    work = tmp_path / "work"
    work.mkdir()
    code, out = run([bin_path("PileBatch"), "64", "48", frames, "sum.raw"], cwd=work)
    assert code == 0, out
    assert (work / "PileMore_0000.raw").read_bytes() == (32).to_bytes(2, "little") * (64 * 48)


def plays(clip, run_program):
    """ClipPlayer plays the clip through twice, then q ends it."""
    p = run_program([bin_path("ClipPlayer"), clip])
    p.expect("^video start$")
    p.expect("^video end$")
    p.expect("^video start$", start=p.last_index)
    find_window("Clip Player")
    key("q", "Clip Player")
    assert p.wait() == 0


@pytest.mark.parametrize("name,extra", [("reelCap", []), ("reelCapZoom", ["2"]), ("reelCapPace", ["25"])])
def test_recorder_clips_play_in_the_player(make_profile, tmp_path, run_program, name, extra):
    prefix = tmp_path / "clip"
    rec = run_program([bin_path(name), make_profile(scene="stars", width=64, height=48), "IMX219", prefix, "4",
                       "100", "256", "500", *extra])
    rec.expect("^start streaming$")
    find_window("Tova Viewer")
    key("space", "Tova Viewer")
    rec.expect("^Exposure$")
    rec.expect(r"PAUSE$" if name == "reelCapPace" else r"  Done\.$")
    key("q", "Tova Viewer")
    rec.expect("^Quit$")
    assert rec.wait() == 1
    clips = sorted(tmp_path.glob("clip_0001_a100_d256_c500.avi"))
    assert clips, rec.text()
    plays(clips[0], run_program)


def test_reel_cap2_and_pile_reel_clips_play_in_the_player(make_profile, tmp_path, run_program):
    prefix = tmp_path / "one"
    code, out = run([bin_path("reelCap2"), make_profile(scene="stars"), "IMX219", prefix, "3", "100", "256", "500"],
                    timeout=60)
    assert code == 1, out
    plays(tmp_path / "one_0001_a100_d256_c500.avi", run_program)

    frames = tmp_path / "frames"
    frames.mkdir()
    for i in range(3):
        (frames / f"f{i}.raw").write_bytes(bytes([i * 40, 1]) * (64 * 48))
    code, out = run([bin_path("PileReel"), "64", "48", frames, tmp_path / "reel.avi", "5"], cwd=tmp_path)
    assert code == 0, out
    plays(tmp_path / "reel.avi", run_program)
