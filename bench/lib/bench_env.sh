# Sourced by the bench/run*.sh scripts: builds the benchmark programs and
# starts the real parts they run against (scripts/lib/env.sh). Sets $root
# (the source tree) and $build (LC_BENCH_BUILD_DIR, by default build-bench).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${LC_BENCH_BUILD_DIR:-$root/build-bench}
. "$root/scripts/lib/env.sh"

bench_build() { # bench_build <target...>: a Release build without the tests
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLC_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${LC_BUILD_JOBS:-6}" --target "$@" >/dev/null
}

bench_stop() { # bench_stop [pid]: ends a process the script started itself
  [ -n "${1:-}" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

bench_cleanup() { # stops what bench_env_start started and removes $LC_WORK
  set +e  # a process ended by a signal must not stop the rest of the clean-up
  lc_env_cleanup
  rm -rf "$LC_WORK"
}

# bench_env_start [xvfb|display] [pulse] [nginx]: a private $LC_WORK (removed
# on exit by bench_cleanup; a script with processes of its own sets a trap
# that stops them and then calls bench_cleanup), a private home, and the
# parts asked for, in that order: "xvfb" a private Xvfb, "display" one only if
# there is no $DISPLAY, "pulse" PulseAudio with a null sink, "nginx"
# nginx-rtmp without publish hooks.
bench_env_start() {
  LC_WORK=$(mktemp -d /tmp/liveclass-bench.XXXXXX)
  trap bench_cleanup EXIT
  export HOME=$LC_WORK/home XDG_CONFIG_HOME=$LC_WORK/config XDG_RUNTIME_DIR=$LC_WORK/run
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  local part
  for part in "$@"; do
    case $part in
      xvfb) lc_start_xvfb ;;
      display) [ -n "${DISPLAY:-}" ] || lc_start_xvfb ;;
      pulse) lc_start_pulse ;;
      nginx) lc_start_nginx ;;
      *) echo "bench_env_start: unknown part $part" >&2; return 1 ;;
    esac
    case $part in
      xvfb | display) export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ;;
    esac
  done
}
