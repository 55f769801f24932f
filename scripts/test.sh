#!/usr/bin/env bash
# Installs what is missing, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts the real parts the tests use (Xvfb,
# PulseAudio with a null sink, nginx with the RTMP module, a secret service)
# and runs every test with CTest; then builds the playback engine's tests with
# ThreadSanitizer and runs them again. Extra arguments go to ctest (e.g.
# -R network) and skip the ThreadSanitizer stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# Keep the compiler cache where it was before HOME moves to a throw-away dir.
export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}

build=${LC_TEST_BUILD_DIR:-$root/build-asan}
sanitizer=-DLC_SANITIZE=ON
if [ -n "${LC_TEST_TSAN:-}" ]; then  # ThreadSanitizer instead, e.g. LC_TEST_TSAN=1 scripts/test.sh -L engine
  build=${LC_TEST_BUILD_DIR:-$root/build-tsan}
  sanitizer=-DLC_TSAN=ON
fi
"$root/scripts/build.sh" "$build" "$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo

. "$root/scripts/lib/env.sh"
LC_WORK=$(mktemp -d /tmp/liveclass-test.XXXXXX)
trap 'lc_env_cleanup; rm -rf "$LC_WORK"' EXIT

# Fresh per-run home and settings, so nothing of the user's leaks in or out.
export HOME=$LC_WORK/home XDG_CONFIG_HOME=$LC_WORK/config XDG_DATA_HOME=$LC_WORK/data \
       XDG_CACHE_HOME=$LC_WORK/cache XDG_RUNTIME_DIR=$LC_WORK/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

lc_start_xvfb
lc_start_pulse
lc_start_nginx
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp

jobs=${LC_TEST_JOBS:-$(nproc)}
run_ctest() { # run_ctest <build-dir> [ctest arguments...]
  # The secret service lives in its own D-Bus session, unlocked before any test
  # asks it for anything (a locked keyring would open a prompt on the display).
  dbus-run-session -- bash -c '
    echo -n ci | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec ctest --test-dir "$0" --output-on-failure -j "$1" "${@:2}"
  ' "$1" "$jobs" "${@:2}"
}

run_ctest "$build" "$@"

# The engine's threads once more under ThreadSanitizer (only its own tests are
# built there; Qt and FFmpeg are not instrumented, see tests/player/tsan.supp).
if [ $# -eq 0 ] && [ -z "${LC_TEST_TSAN:-}" ] && [ -z "${LC_TEST_NO_TSAN:-}" ]; then
  tsan=$root/build-tsan
  cmake -S "$root" -B "$tsan" -G Ninja -DLC_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  mapfile -t targets < <(ctest --test-dir "$tsan" -N -L engine | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build "$tsan" --parallel "$jobs" --target "${targets[@]}"
  run_ctest "$tsan" -L engine
fi
