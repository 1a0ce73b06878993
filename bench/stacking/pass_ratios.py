#!/usr/bin/python3
"""Runs bench_stacking once and prints every pass as a ratio to a memcpy of
the bytes it writes (its "written_per_pixel" counter), both measured in the
same run, median of the repetitions.

usage: pass_ratios.py BENCH_BINARY [repetitions] [extra benchmark arguments]"""

import json
import subprocess
import sys


def main():
    binary = sys.argv[1]
    reps = sys.argv[2] if len(sys.argv) > 2 else "5"
    cmd = [binary, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
           "--benchmark_report_aggregates_only=true", *sys.argv[3:]]
    report = json.loads(subprocess.run(cmd, capture_output=True, check=True, text=True).stdout)
    medians = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    copies = {}
    for name, b in medians.items():
        if name.startswith("BM_memcpy/"):
            w, h, k = name.split("/")[1:4]
            copies[(w, h, int(k))] = b["real_time"]
    print("| pass | frame | time (us) | bytes written per pixel | memcpy of them (us) | ratio |")
    print("|---|---|---|---|---|---|")
    for name, b in medians.items():
        if name.startswith("BM_memcpy/"):
            continue
        parts = name.split("/")
        w, h = parts[1], parts[2]
        k = int(round(b["written_per_pixel"]))
        base = copies[(w, h, k)]
        print(f"| {parts[0][3:]} | {w} x {h} | {b['real_time']:.0f} | {k} | {base:.0f} | "
              f"{b['real_time'] / base:.2f} |")


if __name__ == "__main__":
    main()
