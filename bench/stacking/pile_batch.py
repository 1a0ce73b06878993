#!/usr/bin/python3
"""PileBatch over a directory of frames, measured in one run against

  (a) the I/O alone, with standard tools: one cat that reads every input
      once (the dark and every frame) into /dev/null, then one dd per output
      that writes as many files of the frame size as PileBatch writes
      (frames + 1) from /dev/zero, in blocks of at most 256 KiB;
  (b) the same job in NumPy: read each frame, subtract the dark (a value at
      or below the dark gives 0), keep the running maximum, write the stack
      after every frame and once more at the end.

The frames are random 10-bit values in a temporary directory (default under
/dev/shm, so they sit in the page cache); the outputs go to an output
directory that is emptied before every job. Each round runs the three jobs,
in an order that rotates from round to round. The first round checks that
every PileBatch output equals NumPy's byte for byte. Prints the median time
of each job and the median of the rounds' ratios.

usage: pile_batch.py BIN_DIR [frames] [width] [height] [rounds] [work_dir]
defaults: 100 frames of 4056 x 3040, 5 rounds, /dev/shm"""

import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np


def numpy_batch(d, out):
    dark = np.fromfile(d / "dark.raw", dtype="<u2")
    stack = np.zeros(dark.size, dtype="<u2")
    n = 0
    for path in sorted(p for p in d.glob("*.raw") if p.name != "dark.raw"):
        frame = np.fromfile(path, dtype="<u2")
        corrected = np.where(frame > dark, frame - dark, 0).astype("<u2")
        np.maximum(stack, corrected, out=stack)
        stack.tofile(out / f"PileMore_{n:04d}.raw")
        n += 1
    stack.tofile(out / f"PileMore_{n:04d}.raw")


def block_size(frame_bytes, limit=256 * 1024):
    return next(b for b in range(min(limit, frame_bytes), 0, -1) if frame_bytes % b == 0)


def io_script(d, out, count, frame_bytes):
    bs = block_size(frame_bytes)
    return (f"cat '{d}'/*.raw > /dev/null && "
            f"for n in $(seq -f %04g 0 {count}); do "
            f"dd if=/dev/zero of='{out}'/PileMore_$n.raw bs={bs} count={frame_bytes // bs} status=none; done")


def digests(out):
    return {p.name: hashlib.sha1(p.read_bytes()).hexdigest() for p in sorted(out.iterdir())}


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    bin_dir = Path(args[0]).resolve()
    count = int(args[1]) if len(args) > 1 else 100
    w = int(args[2]) if len(args) > 2 else 4056
    h = int(args[3]) if len(args) > 3 else 3040
    rounds = int(args[4]) if len(args) > 4 else 5
    base = args[5] if len(args) > 5 else ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    frame_bytes = w * h * 2

    with tempfile.TemporaryDirectory(prefix="pile_batch_", dir=base) as tmp:
        tmp = Path(tmp)
        d, out = tmp / "frames", tmp / "out"
        d.mkdir()
        rng = np.random.default_rng(1)
        rng.integers(0, 80, w * h, dtype=np.uint16).astype("<u2").tofile(d / "dark.raw")
        for i in range(count):
            rng.integers(0, 1024, w * h, dtype=np.uint16).astype("<u2").tofile(d / f"f_{i:04d}.raw")

        def fresh_out():
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()

        script = io_script(d, out, count, frame_bytes)
        jobs = {
            "I/O alone": lambda: subprocess.run(["sh", "-c", script], check=True),
            "PileBatch": lambda: subprocess.run([str(bin_dir / "PileBatch"), str(w), str(h), str(d)], cwd=out,
                                                stdout=subprocess.DEVNULL, check=True),
            "NumPy": lambda: numpy_batch(d, out),
        }
        names = list(jobs)
        times = {name: [] for name in names}
        load_before = os.getloadavg()
        same = None
        for r in range(rounds):
            order = names[r % 3:] + names[:r % 3]
            for name in order:
                fresh_out()
                times[name].append(timed(jobs[name]))
                if r == 0 and name in ("PileBatch", "NumPy"):
                    if name == "PileBatch":
                        c_digests = digests(out)
                    else:
                        np_digests = digests(out)
            if r == 0:
                same = c_digests == np_digests and len(c_digests) == count + 1
        fresh_out()
        # What starting one dd costs, part of the I/O job's time.
        spawn = timed(lambda: subprocess.run(
            ["sh", "-c", f"for n in $(seq 0 {count}); do dd if=/dev/zero of=/dev/null count=0 status=none; done"],
            check=True))
        load_after = os.getloadavg()

    print(f"{count} frames of {w} x {h} ({frame_bytes} bytes each) in {base or tempfile.gettempdir()}, "
          f"{rounds} rounds; load average {load_before[0]:.2f} before, {load_after[0]:.2f} after")
    print(f"I/O alone: {script}")
    for name in names:
        t = times[name]
        print(f"  {name:10s} median {statistics.median(t):7.3f} s   min {min(t):7.3f} s   max {max(t):7.3f} s")
    io = times["I/O alone"]
    for name in ("PileBatch", "NumPy"):
        ratios = [a / b for a, b in zip(times[name], io)]
        print(f"  {name} / I/O alone: median {statistics.median(ratios):.2f} (rounds: "
              + ", ".join(f"{x:.2f}" for x in ratios) + ")")
    ratios = [a / b for a, b in zip(times["NumPy"], times["PileBatch"])]
    print(f"  NumPy / PileBatch: median {statistics.median(ratios):.2f}")
    print(f"  starting {count + 1} dd processes alone: {spawn:.3f} s (inside the I/O job's time)")
    print(f"  every PileBatch output byte for byte equal to NumPy's: {same}")


if __name__ == "__main__":
    main()
