#!/usr/bin/python3
"""PileBatch --sum against Siril's sum stack of the same frames, in one run.

The frames are random values of 0 .. 600 (100 of them sum to at most 60,000,
so neither program clamps or scales) in a temporary directory (default under
/dev/shm, in the page cache): RAW16 files for PileBatch and FITS copies of
them (raw2fits, not timed) for Siril, which reads FITS. Siril runs its
fastest honest way: its sequence made of links to the FITS files (no copy),
16-bit output, the sum stack without normalisation, rejection or
registration, on the same number of threads as PileBatch (setcpu), and the
whole script is timed (starting siril-cli, linking, stacking, writing).
PileBatch's job is the whole program (reading, summing, writing the stack).

Each round runs both jobs, the order rotating from round to round; the
first round checks that Siril's stack equals PileBatch's sample for sample.
Prints the median times and the median of the rounds' ratios.

usage: sum_vs_siril.py BIN_DIR [--frames N] [--width W] [--height H]
                       [--rounds R] [--threads T] [--dir D]"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
from pathlib import Path

import numpy as np

from stack_bench import add_batch_args, timed, times_line, write_random_frames


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bin_dir")
    add_batch_args(ap)
    a = ap.parse_args()
    bin_dir = Path(a.bin_dir).resolve()
    w, h, count = a.width, a.height, a.frames
    env = dict(os.environ, OMP_NUM_THREADS=str(a.threads))

    with tempfile.TemporaryDirectory(prefix="sum_vs_siril_", dir=a.dir) as tmp:
        tmp = Path(tmp)
        raw_dir, fits_dir, out = tmp / "raw", tmp / "fits", tmp / "out"
        for x in (raw_dir, fits_dir, out):
            x.mkdir()
        write_random_frames(raw_dir, count, w, h, 601, seed=2)
        subprocess.run([str(bin_dir / "raw2fits"), str(w), str(h), *sorted(str(p) for p in raw_dir.glob("*.raw"))],
                       check=True, stdout=subprocess.DEVNULL)
        for p in raw_dir.glob("*.fits"):
            p.rename(fits_dir / p.name)
        script = tmp / "sum.ssf"
        script.write_text(f"requires 1.0.0\nsetcpu {a.threads}\nset16bits\nlink f -out=seq\ncd seq\n"
                          f"stack f_ sum -out={out}/siril_sum.fits\n")

        def siril():
            shutil.rmtree(fits_dir / "seq", ignore_errors=True)
            subprocess.run(["siril-cli", "-d", str(fits_dir), "-s", str(script)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def pile():
            subprocess.run([str(bin_dir / "PileBatch"), str(w), str(h), str(raw_dir), "--sum"], cwd=out, env=env,
                           check=True, stdout=subprocess.DEVNULL)

        jobs = {"PileBatch --sum": pile, "Siril sum": siril}
        names = list(jobs)
        times = {n: [] for n in names}
        same = None
        load_before = os.getloadavg()
        for r in range(a.rounds):
            for name in names[r % 2:] + names[:r % 2]:
                for p in out.iterdir():
                    p.unlink()
                times[name].append(timed(jobs[name]))
                if r == 0 and name == "Siril sum":
                    from astropy.io import fits
                    with fits.open(out / "siril_sum.fits") as f:
                        siril_sum = f[0].data.astype(np.int64)
                if r == 0 and name == "PileBatch --sum":
                    pile_sum = np.fromfile(out / f"PileUp_{count:04d}.raw", dtype="<u2").reshape(h, w)
            if r == 0:
                same = bool(np.array_equal(siril_sum, pile_sum.astype(np.int64)))
        load_after = os.getloadavg()

    print(f"{count} frames of {w} x {h} in {a.dir or tempfile.gettempdir()}, {a.rounds} rounds, "
          f"{a.threads} threads each; load average {load_before[0]:.2f} before, {load_after[0]:.2f} after")
    for name in names:
        print(times_line(name, times[name], 16))
    rs = [p / s for p, s in zip(times["PileBatch --sum"], times["Siril sum"])]
    print(f"  PileBatch --sum / Siril sum: median {statistics.median(rs):.2f} (rounds: "
          + ", ".join(f"{x:.2f}" for x in rs) + ")")
    print(f"  Siril's stack equal to PileBatch's sample for sample: {same}")


if __name__ == "__main__":
    main()
