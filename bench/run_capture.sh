#!/usr/bin/env bash
# Capture plus NV12 conversion of a 1920x1080 monitor at 30 fps against the
# ffmpeg command line (x11grab, converted to NV12, null output), on a private
# Xvfb whose whole screen is redrawn 30 times a second; then the same on an
# idle screen. Prints time per frame (median, p99), ticks over time and CPU seconds
# per minute with the ratio to ffmpeg. By hand only: figures depend on the
# machine.
#   bench/run_capture.sh [seconds=30]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BENCH_BUILD_DIR:-$root/build-bench}
secs=${1:-30}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${LC_BUILD_JOBS:-6}" --target bench_capture >/dev/null
bench=$build/bin/bench_capture

. "$root/scripts/lib/env.sh"
LC_WORK=$(mktemp -d /tmp/liveclass-bench.XXXXXX)
painter=""
cleanup() {
  set +e
  if [ -n "$painter" ]; then
    kill "$painter" 2>/dev/null
    wait "$painter" 2>/dev/null
  fi
  lc_env_cleanup
  rm -rf "$LC_WORK"
}
trap cleanup EXIT
export HOME=$LC_WORK XDG_RUNTIME_DIR=$LC_WORK/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
lc_start_xvfb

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
kill "$painter"; wait "$painter" 2>/dev/null || true; painter=""

run_all "idle screen," no
