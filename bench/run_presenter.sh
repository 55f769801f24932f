#!/usr/bin/env bash
# The presenter panel live at 1920x1080, 30 fps (libx264 with the panel's
# settings, AAC) to a local nginx-rtmp, beside the ffmpeg command line doing
# the same from x11grab and pulse, one after the other in the same run, on
# the same Xvfb and sound server. Ours runs twice: as the presenter sees it,
# and with the preview hidden (without a graphics card Mesa draws it on the
# CPU). Also the CPU milliseconds per picture sent, as the command line may
# not keep to 30 a second. By hand only: figures depend on the machine and its load.
#   bench/run_presenter.sh [seconds=60]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-60}

bench_build bench_presenter bench_screen_painter

bench_env_start xvfb pulse nginx
# Something moving on the whole screen (drawn by the X server) and a tone in
# the sound, for all runs alike.
"$build/bin/bench_screen_painter" $((secs * 3 + 30)) >/dev/null 2>&1 &
LC_PIDS+=($!)
ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
  -t $((secs * 3)) -f pulse default >/dev/null 2>&1 &
tone=$!

figures() { grep -E '^(size|dropped_frames|cpu_s)=' | tr '\n' ' '; }
# CPU milliseconds per picture delivered: "<cpu_s> <pictures>". Ours sent the
# pictures due less the share its drop windows counted as dropped.
per_frame() { echo "scale=1; $1 * 1000 / $2" | bc; }
ours=$("$build/bin/bench_presenter" "$LC_RTMP_BASE" "$secs" 2>/dev/null | figures)
echo "ours (preview shown): $ours"
our_cpu=$(echo "$ours" | sed -n 's/.*cpu_s_per_min=\([0-9.]*\).*/\1/p')
our_frames=$(echo "$ours" | sed -n "s/.*dropped_frames=\([0-9]*\) of \([0-9]*\).*/$secs * 30 * (\2 - \1) \/ \2/p" | bc)
our_ms=$(per_frame "$(echo "$ours" | sed -n 's/.* cpu_s=\([0-9.]*\).*/\1/p')" "$our_frames")
bare=$("$build/bin/bench_presenter" "$LC_RTMP_BASE" "$secs" --no-preview 2>/dev/null | figures)
echo "ours (preview hidden): $bare"
bare_cpu=$(echo "$bare" | sed -n 's/.*cpu_s_per_min=\([0-9.]*\).*/\1/p')
bare_frames=$(echo "$bare" | sed -n "s/.*dropped_frames=\([0-9]*\) of \([0-9]*\).*/$secs * 30 * (\2 - \1) \/ \2/p" | bc)
bare_ms=$(per_frame "$(echo "$bare" | sed -n 's/.* cpu_s=\([0-9.]*\).*/\1/p')" "$bare_frames")
# The command line's own count of the pictures it sent: on a loaded machine
# it may keep well below 30 a second, which its CPU figure alone hides.
/usr/bin/time -f "%U %S" -o "$LC_WORK/cli.time" ffmpeg -hide_banner -loglevel info -nostdin \
  -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" -f pulse -i default -t "$secs" \
  -c:v libx264 -preset ultrafast -tune zerolatency -g 5 -bf 0 -b:v 8M -c:a aac -b:a 160k \
  -f flv "$LC_RTMP_BASE/stream/V1/bench-cli-$$" 2>"$LC_WORK/cli.log" || { tail -5 "$LC_WORK/cli.log" >&2; exit 1; }
cli=$(awk '{ print $1 + $2 }' "$LC_WORK/cli.time")
cli_frames=$(tr '\r' '\n' <"$LC_WORK/cli.log" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
cli_per_min=$(echo "scale=2; $cli * 60 / $secs" | bc)
cli_ms=$(per_frame "$cli" "$cli_frames")
echo "ffmpeg x11grab+pulse: frames=$cli_frames of $((secs * 30)) cpu_s=$cli cpu_s_per_min=$cli_per_min"
echo "CPU ratio ours/ffmpeg: $(echo "scale=3; $our_cpu / $cli_per_min" | bc) with the preview," \
  "$(echo "scale=3; $bare_cpu / $cli_per_min" | bc) without (goal <= 1.1, and dropped_frames=0)"
echo "CPU ms per picture sent: ours $our_ms with the preview, $bare_ms without; ffmpeg $cli_ms"
kill $tone 2>/dev/null || true
