#!/usr/bin/python3
"""CPU time and wall time of one PileBatch job as built (idle OpenMP threads
wait passively unless OMP_WAIT_POLICY says otherwise), against the same job
with OMP_WAIT_POLICY=passive and with OMP_WAIT_POLICY=active (idle threads
spin: what every program did before they set their own default).

The frames are random 10-bit values under /dev/shm (in the page cache); the
outputs go to a directory emptied before every job. Rounds rotate the order
of the three settings. CPU time is the child's user + system time from
wait4(). Prints medians and the ratio of the default to passive.

usage: wait_policy.py BIN_DIR [frames] [width] [height] [rounds]
defaults: 100 frames of 4056 x 3040, 5 rounds"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "stacking"))
from stack_bench import write_random_frames  # noqa: E402


def run(cmd, cwd, env):
    t = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} ended with status {p.returncode}")
    return wall, ru.ru_utime + ru.ru_stime


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    bin_dir = Path(args[0]).resolve()
    count = int(args[1]) if len(args) > 1 else 100
    w = int(args[2]) if len(args) > 2 else 4056
    h = int(args[3]) if len(args) > 3 else 3040
    rounds = int(args[4]) if len(args) > 4 else 5
    settings = {"default": None, "passive": "passive", "active": "active"}
    with tempfile.TemporaryDirectory(prefix="wait_policy_", dir="/dev/shm") as tmp:
        tmp = Path(tmp)
        d, out = tmp / "frames", tmp / "out"
        d.mkdir()
        write_random_frames(d, count, w, h, 1024, seed=1, dark_top=80)
        names = list(settings)
        wall = {n: [] for n in names}
        cpu = {n: [] for n in names}
        load_before = os.getloadavg()
        for r in range(rounds):
            for name in names[r % 3:] + names[:r % 3]:
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                env = dict(os.environ)
                env.pop("OMP_WAIT_POLICY", None)
                if settings[name]:
                    env["OMP_WAIT_POLICY"] = settings[name]
                t, c = run([str(bin_dir / "PileBatch"), str(w), str(h), str(d)], out, env)
                wall[name].append(t)
                cpu[name].append(c)
        load_after = os.getloadavg()
    print(f"PileBatch over {count} frames of {w} x {h}, {rounds} rounds, {os.cpu_count()} CPUs; "
          f"load average {load_before[0]:.2f} before, {load_after[0]:.2f} after")
    for n in names:
        print(f"  {n:8s} wall median {statistics.median(wall[n]):6.2f} s   "
              f"CPU median {statistics.median(cpu[n]):6.2f} s")
    for other in ("passive", "active"):
        rc = [a / b for a, b in zip(cpu["default"], cpu[other])]
        rw = [a / b for a, b in zip(wall["default"], wall[other])]
        print(f"  default / {other}: CPU median {statistics.median(rc):.2f}, wall median {statistics.median(rw):.2f}")


if __name__ == "__main__":
    main()
