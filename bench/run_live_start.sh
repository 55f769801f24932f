#!/usr/bin/env bash
# Runs the live-start benchmark: from the room's live-status notice to the
# first picture in the viewer's live area (sign-in, room page, player), with
# the local classroom service and nginx-rtmp with its publish hooks, beside
# the ffmpeg command line's first picture of the same stream. By hand only:
# figures depend on the machine.
#   bench/run_live_start.sh [tries]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
tries=${1:-10}

bench_build bench_live_start liveclass-service

bench_env_start display pulse
port=$(lc_free_port)
"$build/bin/liveclass-service" --port "$port" --data "$root/service/demo/demo-data.json" >"$LC_WORK/service.log" 2>&1 &
LC_PIDS+=($!)
lc_wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || { cat "$LC_WORK/service.log"; exit 1; }
lc_start_nginx "" "http://127.0.0.1:$port"

echo "# live notice to first picture, 720p30 with a 1 s key frame interval, $tries tries"
"$build/bin/bench_live_start" "http://127.0.0.1:$port" "$LC_RTMP_BASE" room-1 "$tries"
