#!/usr/bin/env bash
# Runs the local classroom service (release build, demo data, real limits)
# under bounded abuse on loopback and prints what it costs: sign-in times,
# a normal sign-in under a guessing attack, the lock-out by half-sent
# requests, and the service's peak memory under a chat flood.
# By hand only: figures depend on the machine.
#   bench/run_service.sh
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"

bench_build liveclass-service bench_service
"$build/bin/bench_service" "$build/bin/liveclass-service" "$root/service/demo/demo-data.json"
