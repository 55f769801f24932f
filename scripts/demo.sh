#!/usr/bin/env bash
# Installs what is missing, builds the project, starts the local classroom
# service with its demo users and rooms and nginx with the RTMP module for
# live streams, then starts the client against them. Uses the current X
# display, or a virtual one when there is none.
#
# Ports: the service listens on LC_SERVICE_PORT and nginx on
# LC_RTMP_DEMO_PORT when they are set (a port that is taken then stops the
# demo); otherwise on 8200 and 1935, or on free ports when another program
# holds those.
# The demo folder, LC_DEMO_DIR (~/.local/share/liveclass-demo by default),
# keeps the demo clients' settings (config/) and is where they run
# (recordings/): a presenter's recordings land there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# LC_DEMO_BUILD_DIR: the build to run (build/ by default); LC_DEMO_NO_BUILD=1
# runs it as it is, without installing or building first.
build=${LC_DEMO_BUILD_DIR:-$root/build}
if [ -z "${LC_DEMO_NO_BUILD:-}" ]; then
  "$root/scripts/deps.sh"
  "$root/scripts/build.sh" "$build"
fi

. "$root/scripts/lib/env.sh"
LC_WORK=$(mktemp -d /tmp/liveclass-demo.XXXXXX)
trap 'lc_env_cleanup; rm -rf "$LC_WORK"' EXIT

die() {
  echo "demo: $*" >&2
  exit 1
}

alive() { # alive <pid>: the process runs (an exited child not yet waited for does not)
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

listens() { # listens <pid> <port>: that very process listens on the port, not just anyone
  ss -Hltnp "sport = :$2" | grep -q "pid=$1,"
}

start_service() { # start_service <port> (0: any free one); sets service_pid and service_port
  local log=$LC_WORK/service.log deadline=$((SECONDS + 30))
  "$build/bin/liveclass-service" --port "$1" --data "$root/service/demo/demo-data.json" >"$log" 2>&1 &
  service_pid=$!
  LC_PIDS+=($service_pid)
  # The service says where it listens once it does; it ends when it cannot.
  until grep -q '^listening on ' "$log"; do
    if ! alive "$service_pid" || ((SECONDS >= deadline)); then
      kill "$service_pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
  service_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$log" | head -1)
  [ -n "$service_port" ] && listens "$service_pid" "$service_port"
}

service_failure() { # the service's own words on why it did not start
  grep -v '^listening on ' "$LC_WORK/service.log" | tail -3 | tr '\n' ' '
}

start_rtmp() { # start_rtmp <port>; sets rtmp_pid
  local conf=$LC_WORK/nginx deadline=$((SECONDS + 20))
  rm -rf "$conf"
  lc_nginx_conf "$conf" "$1" "http://127.0.0.1:$service_port"
  nginx -p "$conf" -c "$conf/nginx.conf" >"$conf/logs/stdout.log" 2>&1 &
  rtmp_pid=$!
  LC_PIDS+=($rtmp_pid)
  # A port held by another program still answers; only nginx's own listener
  # counts. nginx gives up a port it cannot bind after a few tries and ends.
  until listens "$rtmp_pid" "$1"; do
    if ! alive "$rtmp_pid" || ((SECONDS >= deadline)); then
      kill "$rtmp_pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}

rtmp_failure() {
  tail -3 "$LC_WORK/nginx/logs/error.log" 2>/dev/null | tr '\n' ' '
}

if [ -n "${LC_SERVICE_PORT:-}" ]; then
  start_service "$LC_SERVICE_PORT" \
    || die "the classroom service could not listen on 127.0.0.1:$LC_SERVICE_PORT ($(service_failure)); choose another LC_SERVICE_PORT, or leave it unset for a free one"
elif ! start_service 8200; then
  echo "demo: port 8200 is not available ($(service_failure)); the classroom service takes a free port"
  start_service 0 || die "the classroom service did not start: $(service_failure)"
fi

if [ -n "${LC_RTMP_DEMO_PORT:-}" ]; then
  start_rtmp "$LC_RTMP_DEMO_PORT" \
    || die "nginx-rtmp could not listen on 127.0.0.1:$LC_RTMP_DEMO_PORT ($(rtmp_failure)); choose another LC_RTMP_DEMO_PORT, or leave it unset for a free one"
  rtmp_port=$LC_RTMP_DEMO_PORT
elif start_rtmp 1935; then
  rtmp_port=1935
else
  echo "demo: port 1935 is not available ($(rtmp_failure)); nginx-rtmp takes a free port"
  rtmp_port=
  # A port found free may be taken before nginx binds it: a few tries.
  for _ in 1 2 3; do
    port=$(lc_free_port) || break
    if start_rtmp "$port"; then
      rtmp_port=$port
      break
    fi
  done
  [ -n "$rtmp_port" ] || die "nginx-rtmp did not start: $(rtmp_failure)"
fi

if [ -z "${DISPLAY:-}" ]; then
  lc_start_xvfb
  echo "demo: no X display; the client runs on the virtual display $DISPLAY"
fi

# The presenter's microphone and the viewers' sound need a sound server.
if ! pactl info >/dev/null 2>&1; then
  lc_start_pulse
  echo "demo: no sound server; a private PulseAudio runs (a silent output whose monitor is the microphone)"
fi

# The clients read the service and stream server from their settings: the
# demo's own settings file, so that the user's stays as it is. Moving the
# settings home moves the sound server's cookie too; it is named where it was.
demo_dir=${LC_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/liveclass-demo}
mkdir -p "$demo_dir/config/Unknown Organization" "$demo_dir/recordings"
demo_dir=$(cd "$demo_dir" && pwd)
settings="$demo_dir/config/Unknown Organization/liveclass.conf"
client_env=(XDG_CONFIG_HOME="$demo_dir/config")
cookie=${XDG_CONFIG_HOME:-$HOME/.config}/pulse/cookie
if [ -z "${PULSE_COOKIE:-}" ] && [ -f "$cookie" ]; then
  client_env+=(PULSE_COOKIE="$cookie")
fi

set_setting() { # set_setting <group> <key> <value>: in the INI file, other entries kept
  local tmp
  touch "$settings"
  tmp=$(mktemp "$settings.XXXXXX")
  awk -v group="[$1]" -v key="$2" -v value="$3" '
    /^\[.*\]$/ {
      if (in_group && !done) { print key "=" value; done = 1 }
      in_group = ($0 == group)
    }
    in_group && index($0, key "=") == 1 { if (!done) { print key "=" value; done = 1 } next }
    { print }
    END { if (!done) { if (!in_group) print group; print key "=" value } }
  ' "$settings" >"$tmp"
  mv "$tmp" "$settings"
}
set_setting deployment defaultBaseUrl "http://127.0.0.1:$service_port"
set_setting deployment streamServerBase "rtmp://127.0.0.1:$rtmp_port"

second_client=$(printf 'cd %q && env' "$demo_dir/recordings")
for assignment in "${client_env[@]}" DISPLAY="$DISPLAY" PULSE_SERVER="${PULSE_SERVER:-}"; do
  second_client+=$(printf ' %q' "$assignment")
done
second_client+=$(printf ' %q' "$build/bin/liveclass")

cat <<INFO
demo: classroom service on http://127.0.0.1:$service_port (log: $LC_WORK/service.log)
demo: live streams on rtmp://127.0.0.1:$rtmp_port
demo: the clients' settings are in $demo_dir/config; the presenter's recordings go to $demo_dir/recordings
demo: sign in as the viewer    user "viewer"    password "viewer123"
demo:       or as the presenter user "presenter" password "presenter123"
demo: publish a test pattern to the first room as its presenter (only a presenter's
demo: session token publishes; signing in prints one, the password is read from standard input):
  token=\$(echo presenter123 | "$build/bin/liveclass-service" --sign-in presenter --service http://127.0.0.1:$service_port)
  ffmpeg -re -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 \\
    -c:v libx264 -preset veryfast -tune zerolatency -g 30 -c:a aac -f flv "rtmp://127.0.0.1:$rtmp_port/stream/V1/room-1?token=\$token"
demo: a second client (the other account, in another terminal):
  $second_client
INFO
cd "$demo_dir/recordings"
env "${client_env[@]}" "$build/bin/liveclass"
