#!/usr/bin/python3
"""PileBatch over a directory of frames, measured in one run against

  (a) the I/O alone, with standard tools, one file after the other: one cat
      that reads every input once (the dark and every frame) into
      /dev/null, then one dd per output that writes as many files of the
      frame size as PileBatch writes (frames + 1) from /dev/zero, in blocks
      of at most 256 KiB;
  (b) with --baseline, another PileBatch binary (an earlier build, which
      reads and writes one file after the other), with the same threads.

Both PileBatch binaries run with OMP_NUM_THREADS=--threads (default: every
CPU). The frames are random 10-bit values in a temporary directory (default
under /dev/shm, so they sit in the page cache); the outputs go to an output
directory that is emptied before every job. Each round runs the jobs in an
order that rotates from round to round. The first round checks every output
of both binaries against NumPy's model of the job (read each frame, subtract
the dark, a value at or below it giving 0, keep the running maximum, write
the stack after every frame and once more at the end), byte for byte.
Prints the median time of each job and the medians of the rounds' ratios.

usage: pile_batch.py BIN_DIR [--frames N] [--width W] [--height H]
                     [--rounds R] [--threads T] [--baseline PATH] [--dir D]
defaults: 100 frames of 4056 x 3040, 5 rounds, /dev/shm"""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import tempfile
from pathlib import Path

import numpy as np

from stack_bench import add_batch_args, timed, times_line, write_random_frames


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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bin_dir")
    add_batch_args(ap)
    ap.add_argument("--baseline", help="an earlier PileBatch binary to compare with")
    a = ap.parse_args()
    count, w, h = a.frames, a.width, a.height
    frame_bytes = w * h * 2
    env = dict(os.environ, OMP_NUM_THREADS=str(a.threads))

    with tempfile.TemporaryDirectory(prefix="pile_batch_", dir=a.dir) as tmp:
        tmp = Path(tmp)
        d, out = tmp / "frames", tmp / "out"
        d.mkdir()
        write_random_frames(d, count, w, h, 1024, seed=1, dark_top=80)

        def fresh_out():
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()

        def pile(binary):
            return lambda: subprocess.run([str(binary), str(w), str(h), str(d)], cwd=out, env=env,
                                          stdout=subprocess.DEVNULL, check=True)

        script = io_script(d, out, count, frame_bytes)
        jobs = {"I/O alone": lambda: subprocess.run(["sh", "-c", script], check=True),
                "PileBatch": pile(Path(a.bin_dir).resolve() / "PileBatch")}
        if a.baseline:
            jobs["baseline"] = pile(Path(a.baseline).resolve())
        fresh_out()
        numpy_batch(d, out)
        want = digests(out)
        names = list(jobs)
        times = {name: [] for name in names}
        same = {}
        load_before = os.getloadavg()
        for r in range(a.rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                fresh_out()
                times[name].append(timed(jobs[name]))
                if r == 0 and name != "I/O alone":
                    same[name] = digests(out) == want and len(want) == count + 1
        fresh_out()
        load_after = os.getloadavg()

    print(f"{count} frames of {w} x {h} ({frame_bytes} bytes each) in {a.dir or tempfile.gettempdir()}, "
          f"{a.rounds} rounds, OMP_NUM_THREADS={a.threads}; load average {load_before[0]:.2f} before, "
          f"{load_after[0]:.2f} after")
    print(f"I/O alone: {script}")
    if a.baseline:
        print(f"baseline: {a.baseline}")
    for name in names:
        print(times_line(name, times[name], 10))

    def ratio(x, y):
        rs = [p / q for p, q in zip(times[x], times[y])]
        print(f"  {x} / {y}: median {statistics.median(rs):.2f} (rounds: " + ", ".join(f"{v:.2f}" for v in rs) + ")")

    ratio("PileBatch", "I/O alone")
    if a.baseline:
        ratio("baseline", "I/O alone")
        ratio("PileBatch", "baseline")
    for name, ok in same.items():
        print(f"  every {name} output byte for byte equal to NumPy's: {ok}")


if __name__ == "__main__":
    main()
