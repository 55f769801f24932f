#!/usr/bin/env bash
# Installs what is missing, builds the project, starts the local classroom
# service with its demo users and rooms (and nginx with the RTMP module for
# live streams), then starts the client against it. Uses the current X display,
# or a virtual one when there is none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"

. "$root/scripts/lib/env.sh"
LC_WORK=$(mktemp -d /tmp/liveclass-demo.XXXXXX)
trap 'lc_env_cleanup; rm -rf "$LC_WORK"' EXIT

port=${LC_SERVICE_PORT:-8200}
"$root/build/bin/liveclass-service" --port "$port" --data "$root/service/demo/demo-data.json" \
  >"$LC_WORK/service.log" 2>&1 &
LC_PIDS+=($!)
lc_wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || { cat "$LC_WORK/service.log"; exit 1; }

rtmp_port=${LC_RTMP_DEMO_PORT:-1935}
lc_start_nginx "$rtmp_port" "http://127.0.0.1:$port" || echo "demo: live streams unavailable (nginx-rtmp did not start)"

if [ -z "${DISPLAY:-}" ]; then
  lc_start_xvfb
  echo "demo: no X display; the client runs on the virtual display $DISPLAY"
fi

# The presenter's microphone and the viewers' sound need a sound server.
if ! pactl info >/dev/null 2>&1; then
  lc_start_pulse
  echo "demo: no sound server; a private PulseAudio runs (a silent output whose monitor is the microphone)"
fi

cat <<INFO
demo: classroom service on http://127.0.0.1:$port (log: $LC_WORK/service.log)
demo: sign in as the viewer    user "viewer"    password "viewer123"
demo:       or as the presenter user "presenter" password "presenter123"
demo: publish a test pattern to the first room as its presenter (only a presenter's
demo: session token publishes; signing in prints one, the password is read from standard input):
  token=\$(echo presenter123 | "$root/build/bin/liveclass-service" --sign-in presenter --service http://127.0.0.1:$port)
  ffmpeg -re -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 \\
    -c:v libx264 -preset veryfast -tune zerolatency -g 30 -c:a aac -f flv "rtmp://127.0.0.1:$rtmp_port/stream/V1/room-1?token=\$token"
demo: a second client (the other account, in another terminal):
  DISPLAY=$DISPLAY PULSE_SERVER=${PULSE_SERVER:-} "$root/build/bin/liveclass"
INFO
"$root/build/bin/liveclass"
