"""ClipPlayer on real clips: passes repeated until q in its window, and the
files it cannot play."""

import subprocess

from conftest import bin_path, find_window, key, run


def make_clip(path, frames=3):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v",
                    str(frames), "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", str(path)], check=True, timeout=60)
    return path


def play_until_q(run_program, path):
    """Plays the file for a pass and into the next, then q in the window."""
    p = run_program([bin_path("ClipPlayer"), path])
    p.expect("^video start$")
    p.expect("^video end$")
    p.expect("^video start$", start=p.last_index)
    find_window("Clip Player")
    key("q", "Clip Player")
    assert p.wait() == 0
    assert p.lines[-1] == "video start"  # q is read inside a pass
    assert set(p.lines) == {"video start", "video end"}


def test_plays_in_passes_until_q(tmp_path, run_program):
    play_until_q(run_program, make_clip(tmp_path / "three.avi"))


def test_what_cannot_be_played_is_named(tmp_path):
    import os

    missing = tmp_path / "none.avi"
    junk = tmp_path / "junk.avi"
    junk.write_text("not a clip")
    fifo = tmp_path / "fifo.avi"
    os.mkfifo(fifo)  # nobody writes it: the player must not wait for one
    assert run([bin_path("ClipPlayer"), fifo], timeout=20) == (1, f"Can not open video {fifo}\n")
    assert run([bin_path("ClipPlayer"), missing], timeout=20) == (1, f"Can not open video {missing}\n")
    assert run([bin_path("ClipPlayer"), junk], timeout=20) == (1, f"Can not open video {junk}\n")
    assert run([bin_path("ClipPlayer")], timeout=20) == (1, f"Usage: {bin_path('ClipPlayer')} video_file\n")


def test_q_with_num_lock_on_does_not_quit(tmp_path, run_program):
    from conftest import xdo

    clip = make_clip(tmp_path / "three.avi")
    p = run_program([bin_path("ClipPlayer"), clip])
    p.expect("^video start$")
    find_window("Clip Player")
    key("Num_Lock", "Clip Player")
    try:
        key("q", "Clip Player")  # arrives as 113 | 16 << 16
        # two more passes begin after the key: the player is still playing
        mark = p.mark()
        p.expect("^video start$", start=mark)
        p.expect("^video start$", start=p.last_index)
        assert p.proc.poll() is None
    finally:
        xdo("key", "Num_Lock")
    key("q", "Clip Player")
    assert p.wait() == 0


def test_plays_a_ser_in_passes_until_q(tmp_path, run_program):
    import struct

    w, h, n = 64, 48, 3
    header = b"LUCAM-RECORDER" + struct.pack("<7i", 0, 8, 1, w, h, 8, n) + b"\0" * 120 + struct.pack("<qq", 0, 0)
    ser = tmp_path / "burst.ser"
    ser.write_bytes(header + bytes(range(n)) * (w * h) + struct.pack(f"<{n}q", *range(1, n + 1)))
    play_until_q(run_program, ser)
