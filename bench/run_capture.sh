#!/usr/bin/env bash
# Capture plus NV12 conversion of a 1920x1080 monitor at 30 fps against the
# ffmpeg command line (x11grab, converted to NV12, null output), on a private
# Xvfb whose whole screen is redrawn 30 times a second; then the same on an
# idle screen. Prints time per frame (median, p99), ticks over time and CPU seconds
# per minute with the ratio to ffmpeg. By hand only: figures depend on the
# machine.
#   bench/run_capture.sh [seconds=30]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-30}

bench_build bench_capture
bench=$build/bin/bench_capture

bench_env_start xvfb
painter=""
trap 'bench_stop "$painter"; bench_cleanup' EXIT

cpu() { sed -n 's/.*cpu_s_per_min=\([0-9.]*\).*/\1/p'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

run_all() { # run_all <label> <with-wgc>
  local ref dxgi wgc
  ref=$("$bench" reference "$secs")
  echo "$1 ffmpeg x11grab -> nv12: $ref"
  dxgi=$("$bench" capture 1 "$secs")
  echo "$1 DXGI: $dxgi ratio_to_ffmpeg=$(ratio "$(echo "$dxgi" | cpu)" "$(echo "$ref" | cpu)")"
  if [ "$2" = yes ]; then
    wgc=$("$bench" capture 2 "$secs")
    echo "$1 WGC: $wgc ratio_to_ffmpeg=$(ratio "$(echo "$wgc" | cpu)" "$(echo "$ref" | cpu)")"
  fi
}

# The painter runs through every measurement of the busy screen.
coproc PAINT { exec "$bench" paint $((secs * 4 + 60)); }
painter=$PAINT_PID
read -r ready <&"${PAINT[0]}"
[ "$ready" = painting ] || { echo "bench: the painter did not start" >&2; exit 1; }
run_all "busy screen," yes
bench_stop "$painter"; painter=""

run_all "idle screen," no
