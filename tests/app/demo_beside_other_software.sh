#!/usr/bin/env bash
# scripts/demo.sh beside other software: another program already holds the
# demo's default ports (127.0.0.1:8200 for the classroom service, 1935 for
# RTMP). The demo must start its own service and nginx on ports that are
# free, point the client it starts at them, run that client from the demo
# folder (where a presenter's recordings go), and stop everything it started
# when the client ends. A port asked for explicitly that is taken stops the
# demo with a message naming it.
#
# Runs in the environment scripts/test.sh prepares (Xvfb, PulseAudio) with
# the programs already built (LC_BINARY_DIR); CTest sets LC_SOURCE_DIR.
set -euo pipefail
src=${LC_SOURCE_DIR:?}
build=${LC_BINARY_DIR:?}
. "$src/scripts/lib/env.sh"
LC_WORK=$(mktemp -d /tmp/liveclass-demo-check.XXXXXX)
demo_pid=
finish() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
    pkill -TERM -P "$demo_pid" 2>/dev/null || true
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  lc_env_cleanup
  rm -rf "$LC_WORK"
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  if [ -f "$LC_WORK/demo.log" ]; then sed 's/^/  demo| /' "$LC_WORK/demo.log" >&2; fi
  exit 1
}
listening() { # listening <port>: the listeners on 127.0.0.1:<port> with their processes
  ss -Hltnp "sport = :$1"
}
held() { [ -n "$(listening "$1")" ]; }
free() { [ -z "$(listening "$1")" ]; }
ended() { # ended <pid>: the child has exited (a zombie not yet waited for counts)
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ $state == Z* ]]
}

# The other program: a plain web server on whichever default port is free
# (one that is taken is taken by someone else already, which serves as well).
occupied=()
for port in 8200 1935; do
  held "$port" || occupied+=("$port")
done
if ((${#occupied[@]})); then
  mkdir -p "$LC_WORK/occupant/logs"
  {
    echo "daemon off; master_process off; pid $LC_WORK/occupant/nginx.pid;"
    echo "error_log $LC_WORK/occupant/logs/error.log; events { worker_connections 16; }"
    echo "http { access_log off;"
    for port in "${occupied[@]}"; do
      echo "  server { listen 127.0.0.1:$port; return 200 \"another program\\n\"; }"
    done
    echo "}"
  } >"$LC_WORK/occupant/nginx.conf"
  nginx -e stderr -p "$LC_WORK/occupant" -c "$LC_WORK/occupant/nginx.conf" 2>"$LC_WORK/occupant/stderr.log" &
  LC_PIDS+=($!)
fi
for port in 8200 1935; do
  lc_wait_for 20 held "$port" || fail "nobody holds port $port: $(cat "$LC_WORK/occupant/stderr.log" 2>/dev/null)"
done

run_demo() { # run_demo [VAR=value...]: starts scripts/demo.sh in the background, output in demo.log
  env -u LC_SERVICE_PORT -u LC_RTMP_DEMO_PORT "$@" LC_DEMO_NO_BUILD=1 LC_DEMO_BUILD_DIR="$build" \
    LC_DEMO_DIR="$LC_WORK/demo" "$src/scripts/demo.sh" >"$LC_WORK/demo.log" 2>&1 &
  demo_pid=$!
}

# 1. A port asked for explicitly that another program holds: a clear stop.
run_demo LC_SERVICE_PORT=8200
lc_wait_for 60 ended "$demo_pid" || fail "the demo went on with port 8200 taken"
if wait "$demo_pid"; then fail "the demo ended with success although port 8200 was taken"; fi
demo_pid=
grep -q "8200" "$LC_WORK/demo.log" || fail "the demo's message does not name port 8200"
grep -q "classroom service on" "$LC_WORK/demo.log" && fail "the demo announced a service that did not start"

# 2. The default ports taken: the demo's own service and nginx on free ports.
config="$LC_WORK/demo/config/Unknown Organization/liveclass.conf"
mkdir -p "$(dirname "$config")"
# Settings of the user's own stay; the login page proposes this account.
printf '[deployment]\ndefaultUsername=viewer\ndefaultPassword=viewer123\n' >"$config"
run_demo
lc_wait_for 90 grep -q "^demo: classroom service on " "$LC_WORK/demo.log" || fail "no service announced"
line=$(grep "^demo: classroom service on " "$LC_WORK/demo.log")
service_port=$(sed -n 's|^demo: classroom service on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' <<<"$line")
service_log=$(sed -n 's|.*(log: \(.*\))$|\1|p' <<<"$line")
rtmp_port=$(grep -o 'rtmp://127\.0\.0\.1:[0-9]*/stream/V1' "$LC_WORK/demo.log" | head -1 | sed 's|.*:\([0-9]*\)/.*|\1|')
[ -n "$service_port" ] && [ -n "$rtmp_port" ] || fail "no ports announced"
[ "$service_port" != 8200 ] || fail "the demo announced the taken port 8200"
[ "$rtmp_port" != 1935 ] || fail "the demo announced the taken RTMP port 1935"
echo viewer123 | "$build/bin/liveclass-service" --sign-in viewer --service "http://127.0.0.1:$service_port" >/dev/null \
  || fail "no classroom service signs in on port $service_port"
listening "$rtmp_port" | grep -q '"nginx"' || fail "no nginx of the demo's on port $rtmp_port"

grep -qxF "defaultBaseUrl=http://127.0.0.1:$service_port" "$config" || fail "the client is not pointed at the service: $(cat "$config")"
grep -qxF "streamServerBase=rtmp://127.0.0.1:$rtmp_port" "$config" || fail "the client is not pointed at nginx: $(cat "$config")"
grep -qxF "defaultUsername=viewer" "$config" || fail "the demo dropped the user's own settings: $(cat "$config")"

lc_wait_for 60 pgrep -P "$demo_pid" -x liveclass || fail "no client started"
client=$(pgrep -P "$demo_pid" -x liveclass)
[ "$(readlink "/proc/$client/cwd")" = "$LC_WORK/demo/recordings" ] \
  || fail "the client runs in $(readlink "/proc/$client/cwd"), not in the demo's recordings folder"
grep -q "recordings go to $LC_WORK/demo/recordings" "$LC_WORK/demo.log" || fail "the demo does not say where recordings go"

# The client itself talks to this service: signing in with the proposed
# account (Return in the password field) reaches the service's log, and the
# first room's chat opens there.
window=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$client" --name '^test$' | head -1) \
  || fail "the client's window did not appear"
# Only the client opens a chat socket; the sign-in above was the test's own.
signed_in() { grep -q "GET /api/ws/chat/.* 101" "$service_log"; }
logins=$(grep -c "POST /user/login" "$service_log")
deadline=$((SECONDS + 60))
until signed_in; do
  ((SECONDS < deadline)) || fail "the client did not sign in to the demo's service: $(cat "$service_log")"
  if (($(grep -c "POST /user/login" "$service_log") == logins)); then
    xdotool windowfocus "$window" key Return 2>/dev/null || true
  fi
  lc_wait_for 2 signed_in || true
done

# The client ends: the demo stops what it started.
kill -TERM "$client"
lc_wait_for 30 ended "$demo_pid" || fail "the demo did not end with its client"
wait "$demo_pid" 2>/dev/null || true
demo_pid=
lc_wait_for 10 free "$service_port" || fail "the demo's service outlived it"
lc_wait_for 10 free "$rtmp_port" || fail "the demo's nginx outlived it"
for port in 8200 1935; do
  held "$port" || fail "the program on port $port was disturbed"
done
echo "PASS: the demo ran on ports $service_port and $rtmp_port beside the programs on 8200 and 1935"
