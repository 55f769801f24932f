#!/usr/bin/env bash
# Runs the client against a hostile service, one case at a time, and prints
# for each the longest stall of the GUI thread and the client's peak memory.
# By hand only: figures depend on the machine.
#   bench/run_hostile.sh [case...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BENCH_BUILD_DIR:-$root/build-bench}
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(gzip-bomb-login trickled-login rooms-1m rooms-cap room-name-50mb room-name-15mb
                                 message-50mb message-15mb chat-1mb-lines chat-fill chat-fill-short
                                 reconnect-storm)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${LC_BUILD_JOBS:-6}" --target bench_hostile_service >/dev/null
bench=$build/bin/bench_hostile_service

. "$root/scripts/lib/env.sh"
LC_WORK=$(mktemp -d /tmp/liveclass-bench.XXXXXX)
server=""
cleanup() {
  set +e
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
  lc_env_cleanup
  rm -rf "$LC_WORK"
}
trap cleanup EXIT
export HOME=$LC_WORK XDG_CONFIG_HOME=$LC_WORK/config XDG_RUNTIME_DIR=$LC_WORK/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
lc_start_xvfb
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

for c in "${cases[@]}"; do
  coproc SERVE { exec "$bench" serve "$c"; }
  server=$SERVE_PID
  read -r line <&"${SERVE[0]}"
  port=${line#port=}
  echo "--- $c"
  "$bench" client "$c" "$port" 2>/dev/null | sed 's/^/  /' || true
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true
  server=""
done
