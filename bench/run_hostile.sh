#!/usr/bin/env bash
# Runs the client against a hostile service, one case at a time, and prints
# for each the longest stall of the GUI thread and the client's peak memory.
# By hand only: figures depend on the machine.
#   bench/run_hostile.sh [case...]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(gzip-bomb-login trickled-login rooms-1m rooms-cap room-name-50mb room-name-15mb
                                 message-50mb message-15mb chat-1mb-lines chat-fill chat-fill-short
                                 reconnect-storm)

bench_build bench_hostile_service
bench=$build/bin/bench_hostile_service

bench_env_start xvfb
server=""
trap 'bench_stop "$server"; bench_cleanup' EXIT

for c in "${cases[@]}"; do
  coproc SERVE { exec "$bench" serve "$c"; }
  server=$SERVE_PID
  read -r line <&"${SERVE[0]}"
  port=${line#port=}
  echo "--- $c"
  "$bench" client "$c" "$port" 2>/dev/null | sed 's/^/  /' || true
  bench_stop "$server"
  server=""
done
