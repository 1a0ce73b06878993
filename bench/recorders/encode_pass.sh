#!/usr/bin/env bash
# The whole encoding pass of a burst, in one run:
#   - bench_recorders' BM_EncodePass: the recorders' pass (encode_frames)
#     over a burst from the simulated camera, the clip writer alone on the
#     same frames already converted, and the pass without overlap;
#   - the ffmpeg tool doing the whole job (demosaic, gamma 1/2.2, MJPEG in
#     AVI) on the same raw frames, dumped by the benchmark, with its own
#     threads; the burst is looped LOOPS times in one process so that the
#     process start is spread, and the median of three runs is taken;
#   - BM_BurstPeakMemory, one process per case (memory that the allocator
#     keeps from one case must not hide the next one's peak);
#   - BM_WriterBackend: the two OpenCV writers on the converted burst.
# Usage: encode_pass.sh BENCH_BINARY [LOOPS]
set -euo pipefail
bench=$1 loops=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4} OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
echo "load: $(uptime)"
BENCH_BURST_DIR=$dir "$bench" --benchmark_filter='BM_EncodePass' --benchmark_format=json >"$dir/pass.json"
gamma="trunc(255*pow(val/255\\,1/2.2))"
for raw in "$dir"/*.mosaic; do
  size=$(basename "$raw" .mosaic)
  w=${size%x*} h=${size#*x}
  n=$(($(stat -c %s "$raw") / (w * h)))
  times=()
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    ffmpeg -v error -f rawvideo -pix_fmt bayer_rggb8 -s "$size" -r 25 -stream_loop $((loops - 1)) -i "$raw" \
      -vf "format=bgr24,lutrgb=r='$gamma':g='$gamma':b='$gamma'" -c:v mjpeg -q:v 3 -pix_fmt yuvj420p \
      -y "$dir/out.avi"
    end=$(date +%s.%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')")
  done
  t=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 2p)
  python3 - "$dir/pass.json" "$w" "$h" "$n" "$loops" "$t" <<'PY'
import json, sys
path, w, h, n, loops, t = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
runs = [b for b in json.load(open(path))["benchmarks"] if b["name"].startswith(f"BM_EncodePass/{w}/{h}/")]
b = runs[0]
tool = n * loops / t
print(f"{w} x {h}, {n} frames: pass {b['pass_fps']:.1f} fps, writer alone {b['writer_fps']:.1f} fps, "
      f"pass without overlap {b['serial_fps']:.1f} fps; pass/writer {b['pass_to_writer']:.3f} "
      f"(without overlap {b['serial_to_writer']:.3f}); ffmpeg tool {tool:.1f} fps, pass/ffmpeg {b['pass_fps'] / tool:.3f}")
PY
done
for args in 1920/1080/10 1920/1080/40 1920/1080/80 4056/3040/10 4056/3040/20; do
  "$bench" --benchmark_filter="BM_BurstPeakMemory/$args/" --benchmark_format=json >"$dir/mem.json"
  python3 - "$dir/mem.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(f"{b['name'].split('/iter')[0]}: peak {b['peak_above_MiB']:.1f} MiB above the start = "
      f"{b['peak_in_frames']:.2f} raw frames of {b['frame_MiB']:.2f} MiB (constant {b['constant_in_frames']:.2f}, "
      f"of which the writer alone {b['writer_alone_in_frames']:.2f})")
PY
done
"$bench" --benchmark_filter='BM_WriterBackend' --benchmark_format=json >"$dir/writers.json"
python3 - "$dir/writers.json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    _, w, h, q = b["name"].split("/")[:4]
    who = "FFmpeg backend" if q == "0" else f"OpenCV's own writer, quality {q}"
    damaged = f", {int(b['frames_damaged'])} frames damaged" if "frames_damaged" in b else ""
    print(f"{w} x {h}, {who}: {b['items_per_second']:.1f} fps, {b['bytes_per_frame'] / 1000:.1f} kB a frame{damaged}")
PY
echo "load: $(uptime)"
