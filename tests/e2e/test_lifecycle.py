"""The capture life cycle shared by every camera program: banner, model
check, library failures injected through the simulated camera's fault keys,
SIGINT, and the normal end. Run through a viewer (glance2) and a still
program (snapBayer), whose life cycles differ in their end."""

import pytest

from conftest import bin_path, run

VIEWER_START = [
    "Setting summary: 64 x 48 @ 200 fps 10 bits",
    "Analog Gain value = 100",
    "Digital Gain value = 256",
    "coarse_integration_time = 500",
    "Initialize done.",
    "start streaming",
]


def viewer_args(profile, model="IMX219"):
    return [bin_path("glance2"), profile, model, "100", "256", "500"]


def test_banner_with_too_few_arguments():
    code, out = run([bin_path("glance2"), "a", "IMX219", "1", "2"])
    lines = out.splitlines()
    assert code == 0
    assert lines[0] == "Tova library viewer sample program"
    assert lines[3] == f"Usage: {bin_path('glance2')} profile_file model AnalogGain DigitalGain Exposure"
    assert lines[4] == "\tmodel: IMX219 or IMX408 or IU233 or IMX378 or IMX397"
    assert len(lines) == 5


def test_unknown_model_ends_before_any_library_call(make_profile, tmp_path):
    log = tmp_path / "regs.log"
    code, out = run(viewer_args(make_profile(register_log=log), "imx219"))
    assert (code, out) == (1, "not found name imx219\n")
    assert not log.exists()


@pytest.mark.parametrize(
    "fault,line",
    [
        ({"fail_initialize": "0x12"}, "Can not initialize tova library. 12"),
        ({"fail_start": "0x34"}, "Can not start streaming. 34"),
    ],
)
def test_start_failures_end_with_status_0(make_profile, fault, line):
    code, out = run(viewer_args(make_profile(**fault)))
    assert code == 0
    assert out.splitlines()[-1] == line
    assert "Finalize done." not in out


def test_bad_profile_is_named_and_ends_like_a_library_failure(tmp_path):
    missing = tmp_path / "nowhere.profile"
    code, out = run(viewer_args(str(missing)))
    lines = out.splitlines()
    assert code == 0
    assert any(str(missing) in l for l in lines[:-1]), out
    assert lines[-1].startswith("Can not initialize tova library. ")

    bad = tmp_path / "bad.profile"
    bad.write_text("width = 64\nheight = 48\nfps = 30\ncolour = red\n")
    code, out = run(viewer_args(str(bad)))
    assert code == 0
    assert "colour" in out and str(bad) in out
    assert out.splitlines()[-1].startswith("Can not initialize tova library. ")


@pytest.mark.parametrize(
    "fault,tail,status",
    [
        ({}, ["Flush Wait.", "Flush Done.", "Finalize done.", "Gain:100", "coarse integration time:500"], 1),
        ({"fail_stop": "0x56"}, ["Can not stop streaming. 56"], 0),
        ({"fail_finalize": "0x78"}, ["Flush Wait.", "Flush Done.", "Error during finalization."], 0),
    ],
)
def test_sigint_ends_the_run(make_profile, run_program, fault, tail, status):
    p = run_program(viewer_args(make_profile(**fault)))
    p.expect(r"^fps:")  # streaming and frames arriving
    p.sigint()
    assert p.wait() == status
    lines = p.lines
    assert lines[: len(VIEWER_START)] == VIEWER_START
    t = lines.index("Terminated.")
    rest = [l for l in lines[t + 1:] if not l.startswith(("fps:", "frame  count", "Frame dropped"))]
    assert rest[0].startswith("FrameRate = ")
    assert rest[1].startswith("FrameCount = ") and int(rest[1].split("= ")[1]) > 0
    assert rest[2] == "stop streaming"
    assert rest[3:] == tail


def test_still_program_ends_with_sync(make_profile, tmp_path):
    out_file = tmp_path / "still.raw"
    code, out = run([bin_path("snapBayer"), make_profile(), "IMX219", out_file, "100", "256", "500"])
    lines = out.splitlines()
    assert code == 1
    assert lines[0] == "Setting summary: 64 x 48 @ 200 fps 10 bits"
    assert "coarse_integration_time = 500" in lines
    i = next(i for i, l in enumerate(lines) if l.startswith("FrameCount = "))
    assert int(lines[i].split("= ")[1]) >= 5
    assert lines[i + 1:] == ["stop streaming", "Sync Wait.", "Sync Done.", "Finalize done."]
