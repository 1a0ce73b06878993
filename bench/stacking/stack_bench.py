"""What the stacking benchmarks share: the command line of a batch of
frames, the random RAW16 frames they run on, a wall-clock timer and the
line of a job's times."""

import os
import statistics
import time

import numpy as np


def add_batch_args(ap):
    """--frames --width --height --rounds --threads --dir, as every batch
    benchmark takes them (the frames go under /dev/shm by default)."""
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--width", type=int, default=4056)
    ap.add_argument("--height", type=int, default=3040)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)


def write_random_frames(d, count, w, h, top, seed, dark_top=None):
    """count frames f_NNNN.raw of random values 0 .. top - 1 in d, after a
    dark.raw of 0 .. dark_top - 1 when dark_top is given; the same seed
    gives the same files."""
    rng = np.random.default_rng(seed)
    if dark_top is not None:
        rng.integers(0, dark_top, w * h, dtype=np.uint16).astype("<u2").tofile(d / "dark.raw")
    for i in range(count):
        rng.integers(0, top, w * h, dtype=np.uint16).astype("<u2").tofile(d / f"f_{i:04d}.raw")


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def times_line(name, t, width):
    return f"  {name:{width}s} median {statistics.median(t):7.3f} s   min {min(t):7.3f} s   max {max(t):7.3f} s"
