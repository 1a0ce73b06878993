#!/usr/bin/env bash
# DwellBayer on a simulated 4056 x 3040 sensor at 30 fps (a flat scene), run
# once with OMP_WAIT_POLICY unset and once with it set to passive: the CPU the
# whole process used, the frames it handled and its thread count over a
# fixed window. Needs a display (run it under scripts/with-xvfb). With CPUS
# set (e.g. CPUS=0-3, the board's four cores) the program runs on those CPUs
# only, and OpenMP and OpenCV size their teams to them.
# usage: [CPUS=LIST] bench/stills/dwell_spin.sh BIN_DIR [SECONDS]
set -euo pipefail
bin=${1:?usage: dwell_spin.sh BIN_DIR [SECONDS]}
window=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'width = 4056\nheight = 3040\nfps = 30\nbits = 10\nsensor = IMX219\nscene = flat:300\n' >"$work/cam.profile"
tck=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
handled() { grep -c '^frame_count = ' "$1" || true; }

for policy in unset passive; do
  log="$work/$policy.log"
  (
    if [[ $policy == unset ]]; then unset OMP_WAIT_POLICY; else export OMP_WAIT_POLICY=passive; fi
    pin=()
    if [[ -n ${CPUS:-} ]]; then pin=(taskset -c "$CPUS"); fi
    exec "${pin[@]}" "$bin/DwellBayer" "$work/cam.profile" IMX219 "$work/out.raw" 100 256 100000 >"$log" 2>&1
  ) &
  pid=$!
  sleep 4 # past start-up
  t0=$(cpu_ticks "$pid") n0=$(handled "$log")
  sleep "$window"
  t1=$(cpu_ticks "$pid") n1=$(handled "$log")
  threads=$(ls "/proc/$pid/task" | wc -l)
  kill -INT "$pid"
  wait "$pid" || true
  awk -v p="$policy" -v t=$((t1 - t0)) -v hz="$tck" -v n=$((n1 - n0)) -v w="$window" -v th="$threads" \
    'BEGIN { printf "OMP_WAIT_POLICY %-7s  CPU %.2f cores  frames handled %.1f/s  threads %d\n", p, t / hz / w, n / w, th }'
done
