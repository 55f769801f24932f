#!/usr/bin/env bash
# Runs the local classroom service (release build, demo data, real limits)
# under bounded abuse on loopback and prints what it costs: sign-in times,
# sign-ins under guessing attacks, the lock-out by half-sent requests, the
# service's memory under a chat flood and under one connection that
# pipelines requests without reading, and how long a room stays live after
# its RTMP server dies (nginx-rtmp with the scripts' configuration).
# By hand only: figures depend on the machine.
#   bench/run_service.sh
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"

bench_build liveclass-service bench_service
"$build/bin/bench_service" "$build/bin/liveclass-service" "$root/service/demo/demo-data.json"
