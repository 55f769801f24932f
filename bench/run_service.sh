#!/usr/bin/env bash
# Runs the local classroom service (release build, demo data, real limits)
# under bounded abuse on loopback and prints what it costs: sign-in times,
# a normal sign-in under a guessing attack, the lock-out by half-sent
# requests, and the service's peak memory under a chat flood.
# By hand only: figures depend on the machine.
#   bench/run_service.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LC_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${LC_BUILD_JOBS:-6}" --target liveclass-service bench_service >/dev/null
"$build/bin/bench_service" "$build/bin/liveclass-service" "$root/service/demo/demo-data.json"
