#!/usr/bin/env bash
# The burst encoding pass (demosaic, gamma 1/2.2, Motion-JPEG AVI) beside
# the ffmpeg tool doing the same whole job on the same raw frames.
#
#   - the raw frames: a burst of the simulated camera (stars scene), written
#     once as a raw video file (page cache);
#   - ours: bench_encode_file pass, frames delivered into memory as the camera
#     does (not timed), then encode_burst + close, LOOPS times in a process;
#     on every CPU, and pinned to 4 CPUs (taskset) with one coding thread each;
#   - ffmpeg: bayer_rggb8 -> rgb24 (its natural chain), lutrgb with the same
#     gamma table, mjpeg -q:v 3 (the clips' quantisation table) as yuvj420p,
#     its own default threads on every CPU (the fastest of the settings
#     tried), the burst looped LOOPS times in one process (process start and
#     the file read are in its time);
#   - ROUNDS interleaved rounds, the order rotating; medians of the rates and
#     of each round's ratio;
#   - quality (stars and flat scenes): bytes per frame and mean luma PSNR,
#     ours against our lossless develop, ffmpeg coding the same developed pictures at -q:v 3 against
#     the same reference, and ffmpeg's whole chain against its own lossless
#     output;
#   - the peak memory of a burst and its pass (bench_recorders).
# Usage: encode_vs_ffmpeg.sh BUILD_BIN_DIR [ROUNDS] [LOOPS]
set -euo pipefail
bin=$1 rounds=${2:-5} loops=${3:-3}
tool=$bin/bench_encode_file
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
gamma="trunc(255*pow(val/255\\,1/2.2))"
chain="format=rgb24,lutrgb=r='$gamma':g='$gamma':b='$gamma'"
cpus=$(nproc)
four=0-3
echo "load before: $(uptime)"
echo "cpus: $cpus; 4-thread runs pinned to CPUs $four"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Quality on the same pictures of SCENE (from RAW, or made when RAW is "").
quality() { # w h n scene raw
  local w=$1 h=$2 n=$3 scene=$4 raw=$5 size=$1x$2
  if [[ -z "$raw" ]]; then
    raw=$dir/q.raw
    "$tool" dump "$w" "$h" "$n" "$scene" "$raw"
  fi
  local ours_bytes ours_psnr ffdev_psnr ff_psnr
  read -r _ _ ours_bytes < <("$tool" pass "$raw" "$w" "$h" "$dir/ours.avi" 0 1)
  "$tool" develop "$raw" "$w" "$h" "$dir/dev.bgr"
  ffmpeg -v error -f rawvideo -pix_fmt bgr24 -s "$size" -r 25 -i "$dir/dev.bgr" -c:v mjpeg -q:v 3 -pix_fmt yuvj420p \
    -y "$dir/ffdev.avi"
  ffmpeg -v error -f rawvideo -pix_fmt bayer_rggb8 -s "$size" -r 25 -i "$raw" -vf "$chain" -c:v mjpeg -q:v 3 \
    -pix_fmt yuvj420p -y "$dir/ff1.avi"
  ffmpeg -v error -f rawvideo -pix_fmt bayer_rggb8 -s "$size" -r 25 -i "$raw" -vf "$chain" -f rawvideo -pix_fmt bgr24 \
    -y "$dir/ffref.bgr"
  read -r ours_psnr _ < <("$tool" psnr "$dir/ours.avi" "$dir/dev.bgr" "$w" "$h")
  read -r ffdev_psnr _ < <("$tool" psnr "$dir/ffdev.avi" "$dir/dev.bgr" "$w" "$h")
  read -r ff_psnr _ < <("$tool" psnr "$dir/ff1.avi" "$dir/ffref.bgr" "$w" "$h")
  kb() { awk -v s="$1" -v n="$2" 'BEGIN { print s / n / 1000 }'; }
  printf '%s %s quality: ours %.1f kB/frame, luma PSNR %.2f dB; ffmpeg on the same pictures %.1f kB/frame, %.2f dB;' \
    "$size" "$scene" "$(kb "$ours_bytes" 1)" "$ours_psnr" "$(kb "$(stat -c %s "$dir/ffdev.avi")" "$n")" "$ffdev_psnr"
  printf ' ffmpeg whole chain %.1f kB/frame, %.2f dB\n' "$(kb "$(stat -c %s "$dir/ff1.avi")" "$n")" "$ff_psnr"
}

for burst in 1920x1080:60 4056x3040:20; do
  size=${burst%:*} n=${burst#*:}
  w=${size%x*} h=${size#*x}
  raw=$dir/$size.raw
  "$tool" dump "$w" "$h" "$n" stars "$raw"
  frames=$((n * loops))
  : >"$dir/all" ; : >"$dir/four" ; : >"$dir/ff" ; : >"$dir/r_all" ; : >"$dir/r_four"
  for ((r = 0; r < rounds; r++)); do
    declare -A rate=()
    for k in 0 1 2; do
      case $(((r + k) % 3)) in
      0) read -r s _ _ < <("$tool" pass "$raw" "$w" "$h" "$dir/ours.avi" 0 "$loops")
         rate[all]=$(awk -v f="$frames" -v s="$s" 'BEGIN { print f / s }') ;;
      1) read -r s _ _ < <(taskset -c "$four" "$tool" pass "$raw" "$w" "$h" "$dir/ours4.avi" 0 "$loops")
         rate[four]=$(awk -v f="$frames" -v s="$s" 'BEGIN { print f / s }') ;;
      2) t0=$(now)
         ffmpeg -v error -f rawvideo -pix_fmt bayer_rggb8 -s "$size" -r 25 -stream_loop $((loops - 1)) -i "$raw" \
           -vf "$chain" -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -y "$dir/ff.avi"
         t1=$(now)
         rate[ff]=$(awk -v f="$frames" -v a="$t0" -v b="$t1" 'BEGIN { print f / (b - a) }') ;;
      esac
    done
    echo "${rate[all]}" >>"$dir/all"
    echo "${rate[four]}" >>"$dir/four"
    echo "${rate[ff]}" >>"$dir/ff"
    awk -v a="${rate[all]}" -v f="${rate[ff]}" 'BEGIN { print a / f }' >>"$dir/r_all"
    awk -v a="${rate[four]}" -v f="${rate[ff]}" 'BEGIN { print a / f }' >>"$dir/r_four"
    echo "  $size round $((r + 1)): ours all ${rate[all]} fps, ours 4 ${rate[four]} fps, ffmpeg ${rate[ff]} fps"
  done
  printf '%s, %d frames a run: ours (all CPUs) %.1f fps, ours (4 CPUs) %.1f fps, ffmpeg (all CPUs) %.1f fps;' \
    "$size" "$frames" "$(median <"$dir/all")" "$(median <"$dir/four")" "$(median <"$dir/ff")"
  printf ' ratio all/ffmpeg %.2f, 4 CPUs/ffmpeg %.2f\n' "$(median <"$dir/r_all")" "$(median <"$dir/r_four")"

  quality "$w" "$h" "$n" stars "$raw"
  quality "$w" "$h" "$n" flat:300 ""
  rm -f "$dir"/*.raw "$dir"/*.bgr "$dir"/*.avi
done
# Peak memory of a burst and its pass, one process per case (memory the
# allocator keeps from one case must not hide the next one's peak).
for args in 1920/1080/10/4 1920/1080/40/4 1920/1080/80/4 1920/1080/80/0 4056/3040/10/4 4056/3040/20/4 4056/3040/20/0; do
  "$bin/bench_recorders" --benchmark_filter="BM_BurstPeakMemory/$args/" --benchmark_format=json >"$dir/mem.json"
  python3 - "$dir/mem.json" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(f"{b['name'].split('/iter')[0]} ({int(b['threads'])} coding threads): peak {b['peak_above_MiB']:.1f} MiB above the start = "
      f"{b['peak_in_frames']:.2f} raw frames of {b['frame_MiB']:.2f} MiB (constant {b['constant_in_frames']:.2f}, "
      f"the writer alone on one frame {b['writer_alone_in_frames']:.2f})")
PY
done
echo "load after: $(uptime)"
