#!/usr/bin/env bash
# The same job as the encoder's AVI write in a common tool: the benchmark's
# own developed frame (dumped by bench_recorders), N times, into a
# Motion-JPEG AVI with the ffmpeg tool at quality 3 (the frame size OpenCV's
# writer gives), with one encoder thread as OpenCV's writer has, and with
# the tool's own thread count. Raw frames come from a file in the page
# cache, so encoding and muxing are what is timed (plus one process start,
# spread over N).
# Usage: ffmpeg_baseline.sh BENCH_BINARY [N]
set -euo pipefail
bench=$1 n=${2:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
BENCH_AVI_FRAME_DIR=$dir "$bench" --benchmark_filter='BM_AviWrite/.*/25' --benchmark_min_time=0.01 >/dev/null 2>&1
for raw in "$dir"/*.bgr; do
  size=$(basename "$raw" .bgr)
  for _ in $(seq "$n"); do cat "$raw"; done >"$dir/in.raw"
  for threads in 1 0; do
    start=$(date +%s.%N)
    ffmpeg -v error -f rawvideo -pix_fmt bgr24 -s "$size" -r 25 -i "$dir/in.raw" -threads "$threads" -c:v mjpeg \
      -q:v 3 -pix_fmt yuvj420p -y "$dir/out.avi"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v n="$n" -v z="$size" -v t="$threads" -v b="$(stat -c %s "$dir/out.avi")" \
      'BEGIN { printf "ffmpeg tool, %s, threads %s: %.2f ms per frame, %d bytes per frame\n", z, (t ? t : "auto"), (e - s) * 1000 / n, b / n }'
  done
done
