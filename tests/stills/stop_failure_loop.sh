#!/usr/bin/env bash
# Runs a camera program RUNS times with a failing stop at a fast frame rate,
# ends each run with SIGINT once frames arrive, and counts the runs that did
# not end with the failed stop's status 0 (a crash at exit shows as 134/139
# or as an AddressSanitizer report on standard error).
#   tests/stills/stop_failure_loop.sh BIN_DIR PROGRAM [RUNS]
# Run it under a display (scripts/with-xvfb) for the programs with windows.
set -u
bin=$1 program=$2 runs=${3:-30}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/cam.profile" <<P
width = 640
height = 480
fps = 1000
sensor = IMX219
scene = stars
fail.stop = 0x56
P
case $program in
glance* | SkyChase) args=("$dir/cam.profile" IMX219 100 256 500) ;;
*) args=("$dir/cam.profile" IMX219 "$dir/out" 100 256 500) ;;
esac
bad=0
for i in $(seq 1 "$runs"); do
  "$bin/$program" "${args[@]}" >"$dir/out.txt" 2>"$dir/err.txt" &
  pid=$!
  for _ in $(seq 1 200); do
    grep -q '^start streaming$' "$dir/out.txt" && break
    sleep 0.02
  done
  sleep 0.$((RANDOM % 5 + 2))
  kill -INT "$pid"
  wait "$pid"
  status=$?
  if [[ $status -ne 0 ]] || grep -q 'ERROR: AddressSanitizer' "$dir/err.txt" ||
    ! grep -q '^Can not stop streaming. 56$' "$dir/out.txt"; then
    bad=$((bad + 1))
    echo "run $i: status $status; $(grep -m1 -E 'ERROR: AddressSanitizer|SUMMARY' "$dir/err.txt")"
  fi
done
echo "$program: $bad of $runs runs did not end cleanly"
