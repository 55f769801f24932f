#!/usr/bin/env bash
# Measures how much a viewer's client writes to its console while it watches
# a live room steadily: the real client signs in (through its login page) to
# the local classroom service, a 720p30 stream with sound is published to the
# first room through nginx-rtmp's publish hook, the room goes live and the
# client plays it. After a warm-up, everything the client writes (standard
# output and standard error) during the given minutes is counted, and the most
# frequent kinds of line are listed. By hand only.
#   bench/run_console.sh [minutes] [warm-up seconds]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
minutes=${1:-2}
warmup=${2:-20}

bench_build liveclass liveclass-service

bench_env_start display pulse
client_pid=
publisher_pid=
trap 'bench_stop "$publisher_pid"; bench_stop "$client_pid"; bench_cleanup' EXIT

port=$(lc_free_port)
"$build/bin/liveclass-service" --port "$port" --data "$root/service/demo/demo-data.json" >"$LC_WORK/service.log" 2>&1 &
LC_PIDS+=($!)
lc_wait_for 10 grep -q '^listening on ' "$LC_WORK/service.log" || { cat "$LC_WORK/service.log"; exit 1; }
lc_start_nginx "" "http://127.0.0.1:$port"

settings="$XDG_CONFIG_HOME/Unknown Organization/liveclass.conf"
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<CONF
[deployment]
defaultBaseUrl=http://127.0.0.1:$port
streamServerBase=$LC_RTMP_BASE
defaultUsername=viewer
defaultPassword=viewer123
CONF

log=$LC_WORK/client.log
"$build/bin/liveclass" >"$log" 2>&1 &
client_pid=$!
window=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$client_pid" --name '^test$' | head -1)
# Return in the password field signs in; the room page then joins room-1's chat.
joined() { grep -q "GET /api/ws/chat/room-1 101" "$LC_WORK/service.log"; }
for _ in $(seq 1 30); do
  joined && break
  grep -q "POST /user/login" "$LC_WORK/service.log" || xdotool windowfocus "$window" key Return 2>/dev/null || true
  lc_wait_for 2 joined || true
done
joined || { echo "the client did not sign in" >&2; cat "$LC_WORK/service.log" >&2; exit 1; }

token=$(echo presenter123 | "$build/bin/liveclass-service" --sign-in presenter --service "http://127.0.0.1:$port")
ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 \
  -c:v libx264 -preset veryfast -tune zerolatency -g 30 -c:a aac -f flv \
  "$LC_RTMP_BASE/stream/V1/room-1?token=$token" >"$LC_WORK/publisher.log" 2>&1 &
publisher_pid=$!

# Steady watching: the room has gone live and the warm-up has passed.
lc_wait_for 30 grep -q "POST /rtmp/on_publish 200" "$LC_WORK/service.log" \
  || { echo "the stream was not accepted" >&2; cat "$LC_WORK/publisher.log" >&2; exit 1; }
sleep "$warmup"
start_bytes=$(stat -c %s "$log")
start_lines=$(wc -l <"$log")
sleep $((minutes * 60))
end_bytes=$(stat -c %s "$log")
end_lines=$(wc -l <"$log")
kill -0 "$client_pid" || { echo "the client ended during the measurement" >&2; tail -20 "$log" >&2; exit 1; }

lines=$((end_lines - start_lines))
bytes=$((end_bytes - start_bytes))
echo "# viewer console during $minutes min of steady watching (720p30 + AAC, after ${warmup} s)"
echo "console_lines_per_minute=$((lines / minutes))"
echo "console_bytes_per_minute=$((bytes / minutes))"
echo "# most frequent kinds of line in that window (digits as #):"
tail -n +"$((start_lines + 1))" "$log" | head -n "$lines" | cut -c1-60 | sed 's/[0-9][0-9]*/#/g' \
  | sort | uniq -c | sort -rn | head -15
