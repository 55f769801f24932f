#!/usr/bin/env bash
# The presenter panel live at 1920x1080, 30 fps (libx264 with the panel's
# settings, AAC) to a local nginx-rtmp, on one Xvfb whose whole screen keeps
# changing and one sound server, one run after the other:
#  1. CPU: ours live as the presenter sees it, and with the preview hidden
#     (without a graphics card Mesa draws it on the CPU), beside the ffmpeg
#     command line doing the same at 30 fps: x11grab and a generated tone,
#     the panel's encoder settings. CPU seconds per minute, CPU milliseconds
#     per picture sent, and the ratio (goal: 1.1 or less without the preview).
#  2. Wall clock: ours live with the MP4 copy, idle and then beside <busy>
#     busy loops: how long the copy's picture and sound and the stream a
#     reader got last against the wall time, and the ticks dropped.
# By hand only: figures depend on the machine and its load.
#   bench/run_presenter.sh [seconds=60] [busy=6]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-60}
busy=${2:-6}

bench_build bench_presenter bench_screen_painter

bench_env_start xvfb pulse nginx
cd "$LC_WORK"
# Something moving on the whole screen (drawn by the X server) and a tone in
# the sound, for all runs alike.
"$build/bin/bench_screen_painter" $((secs * 6 + 60)) >/dev/null 2>&1 &
LC_PIDS+=($!)
ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
  -t $((secs * 6 + 60)) -f pulse default >/dev/null 2>&1 &
LC_PIDS+=($!)

field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" | head -1; }
# CPU milliseconds per picture: "<cpu_s> <pictures>".
per_frame() { echo "scale=1; $1 * 1000 / $2" | bc; }
# Pictures ours sent: the ticks due less the share its drop windows counted.
our_pictures() {
  local out=$1 dropped sampled
  dropped=$(sed -n 's/.*dropped_frames=\([0-9]*\) of \([0-9]*\).*/\1/p' <<<"$out")
  sampled=$(sed -n 's/.*dropped_frames=\([0-9]*\) of \([0-9]*\).*/\2/p' <<<"$out")
  echo "$secs * 30 * ($sampled - $dropped) / $sampled" | bc
}
ours() {
  "$build/bin/bench_presenter" "$LC_RTMP_BASE" "$secs" "$@" 2>/dev/null |
    grep -E '^(size|wall_s|dropped_frames|cpu_s|sync_copy)=' | tr '\n' ' '
}

echo "== CPU, live only, ${secs} s"
shown=$(ours)
echo "ours (preview shown):  $shown"
hidden=$(ours --no-preview)
echo "ours (preview hidden): $hidden"
/usr/bin/time -f "%U %S" -o cli.time ffmpeg -hide_banner -loglevel info -nostdin \
  -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t "$secs" \
  -c:v libx264 -preset ultrafast -tune zerolatency -g 5 -bf 0 -b:v 8M -pix_fmt nv12 \
  -c:a aac -b:a 160k -ac 1 -f flv "$LC_RTMP_BASE/stream/V1/bench-cli-$$" 2>cli.log || { tail -5 cli.log >&2; exit 1; }
cli=$(awk '{ print $1 + $2 }' cli.time)
cli_frames=$(tr '\r' '\n' <cli.log | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
cli_per_min=$(echo "scale=2; $cli * 60 / $secs" | bc)
echo "ffmpeg x11grab+sine:   frames=$cli_frames of $((secs * 30)) cpu_s=$cli cpu_s_per_min=$cli_per_min"
for run in shown hidden; do
  out=${!run}
  echo "ours ($run): ratio $(echo "scale=3; $(field cpu_s_per_min <<<"$out") / $cli_per_min" | bc)," \
    "$(per_frame "$(field cpu_s <<<"$out")" "$(our_pictures "$out")") ms CPU per picture sent"
done
echo "ffmpeg: $(per_frame "$cli" "$cli_frames") ms CPU per picture sent (goal: ours hidden <= 1.1x, dropped_frames=0)"

# How long each stream of a file lasts, "video=<s> audio=<s>": from its
# first packet to the end of its last (an FLV copy of a stream states no
# duration).
durations() {
  local type
  for type in video audio; do
    ffprobe -v error -select_streams "${type:0:1}" -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
      awk -F, -v t="$type" 'NR == 1 { first = $1 < 0 ? 0 : $1 } { last = $1; d = $2 } END { printf "%s=%.2f ", t, last + d - first }'
  done
}
wallclock() { # wallclock <label>: live with the copy, a reader recording the stream
  local out
  out=$(ours --sync --read-stream "live-$1.flv")
  echo "$1: $out"
  echo "$1: copy $(durations "$(sed -n 's/.*sync_copy=\([^ ]*\).*/\1/p' <<<"$out")")," \
    "stream read $(durations "live-$1.flv"), wall $(field wall_s <<<"$out") s"
}
echo "== wall clock, live with the copy, ${secs} s"
wallclock idle
loops=()
for _ in $(seq "$busy"); do
  bash -c 'while :; do :; done' &
  loops+=($!)
  LC_PIDS+=($!)
done
echo "($busy busy loops beside it)"
wallclock loaded
for pid in "${loops[@]}"; do bench_stop "$pid"; done
