#!/usr/bin/python3
"""PileBatch against the same job in NumPy: read every frame, subtract the
dark frame (negative values to 0), keep the running maximum, write the
stack after every frame and once more at the end.

usage: pile_numpy.py BIN_DIR [frames] [width] [height]
Prints the best of three runs of each and their ratio."""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np


def numpy_batch(d, w, h, out):
    dark = np.fromfile(d / "dark.raw", dtype="<u2")
    stack = np.zeros(w * h, dtype="<u2")
    n = 0
    for path in sorted(p for p in d.glob("*.raw") if p.name != "dark.raw"):
        frame = np.fromfile(path, dtype="<u2")
        corrected = np.where(frame > dark, frame - dark, 0).astype("<u2")
        np.maximum(stack, corrected, out=stack)
        stack.tofile(out / f"PileMore_{n:04d}.raw")
        n += 1
    stack.tofile(out / f"PileMore_{n:04d}.raw")


def best(f, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    bin_dir = Path(sys.argv[1]).resolve()
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 640
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 480
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        d = tmp / "frames"
        d.mkdir()
        rng.integers(0, 80, w * h, dtype=np.uint16).astype("<u2").tofile(d / "dark.raw")
        for i in range(count):
            rng.integers(0, 1024, w * h, dtype=np.uint16).astype("<u2").tofile(d / f"f_{i:04d}.raw")
        out_c, out_np = tmp / "c", tmp / "np"
        out_c.mkdir()
        out_np.mkdir()
        env = dict(os.environ, OMP_WAIT_POLICY=os.environ.get("OMP_WAIT_POLICY", "passive"))
        t_c = best(lambda: subprocess.run([str(bin_dir / "PileBatch"), str(w), str(h), str(d)], cwd=out_c,
                                          env=env, stdout=subprocess.DEVNULL, check=True))
        t_np = best(lambda: numpy_batch(d, w, h, out_np))
        last = f"PileMore_{count:04d}.raw"
        same = (out_c / last).read_bytes() == (out_np / last).read_bytes()
    print(f"{count} frames of {w} x {h}: PileBatch {t_c * 1000:.1f} ms, NumPy {t_np * 1000:.1f} ms, "
          f"ratio {t_np / t_c:.2f}x, same result: {same}")


if __name__ == "__main__":
    main()
