# Helpers that start the real parts the tests and the demo talk to: Xvfb,
# PulseAudio with a null sink, nginx with the RTMP module, a secret service.
# Source this file; every started process is stopped by lc_env_cleanup.

LC_PIDS=()

lc_free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

lc_wait_for() { # lc_wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

lc_start_xvfb() { # sets DISPLAY
  local n
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp >"$LC_WORK/xvfb.log" 2>&1 &
    LC_PIDS+=($!)
    export DISPLAY=:$n
    if lc_wait_for 10 xdpyinfo -display ":$n"; then
      return 0
    fi
  done
  echo "env: Xvfb did not start" >&2
  return 1
}

lc_start_pulse() { # sets PULSE_SERVER
  mkdir -p "$LC_WORK/pulse"
  HOME="$LC_WORK/pulse" XDG_RUNTIME_DIR="$LC_WORK/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false \
      -L "module-null-sink sink_name=ci_null" \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$LC_WORK/pulse.sock" \
      >"$LC_WORK/pulse.log" 2>&1 &
  LC_PIDS+=($!)
  export PULSE_SERVER=unix:$LC_WORK/pulse.sock
  lc_wait_for 10 test -S "$LC_WORK/pulse.sock" || { echo "env: PulseAudio did not start" >&2; return 1; }
}

lc_nginx_conf() { # lc_nginx_conf <dir> <port> [hook-base-url] [record-dir]: writes <dir>/nginx.conf, logs in <dir>/logs
  local dir=$1 port=$2 hooks=${3:-} records=${4:-}
  mkdir -p "$dir/logs"
  # on_update: while a stream lives, nginx tells the service every
  # LC_NGINX_UPDATE_SECONDS (10 by default; tests shorten it). The service
  # takes a broadcast it hears nothing of for 30 s (three default intervals)
  # as ended (the server died without its on_publish_done), so the interval
  # stays well below that.
  local hookconf=""
  if [ -n "$hooks" ]; then
    hookconf="on_publish $hooks/rtmp/on_publish; on_publish_done $hooks/rtmp/on_publish_done;"
    hookconf+=" on_update $hooks/rtmp/on_update; notify_update_timeout ${LC_NGINX_UPDATE_SECONDS:-10}s;"
  fi
  # Tests that read back what arrived have every stream recorded as
  # <record-dir>/<name>.flv.
  local recordconf="record off;"
  if [ -n "$records" ]; then
    mkdir -p "$records"
    recordconf="record all; record_path $records;"
  fi
  # wait_key: a new viewer's video starts at a key frame (nothing it cannot
  # decode is sent first); wait_video: its sound starts with that picture,
  # so both begin together and the player's probe sees both codec headers at
  # once. publish_notify: viewers are told when the presenter stops (the
  # player shows its end tip and waits for the broadcast to return).
  # Publishers append ?token=<session token> to the stream URL: the access
  # log leaves the query ("\$args") out, and the error log stays at "warn"
  # (nginx-rtmp writes the query in its "info" lines).
  cat >"$dir/nginx.conf" <<NGINX
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 256; }
rtmp {
  log_format lc_no_args '\$remote_addr [\$time_local] \$command "\$app" "\$name" - \$bytes_received \$bytes_sent (\$session_readable_time)';
  access_log $dir/logs/access.log lc_no_args;
  server {
    listen 127.0.0.1:$port;
    chunk_size 4096;
    application stream/V1 {
      live on;
      $recordconf
      wait_key on;
      wait_video on;
      publish_notify on;
      $hookconf
    }
  }
}
NGINX
}

lc_start_nginx() { # lc_start_nginx [port] [hook-base-url]; sets LC_RTMP_PORT and LC_RTMP_BASE
  local port=${1:-$(lc_free_port)} hooks=${2:-}
  local conf=$LC_WORK/nginx
  lc_nginx_conf "$conf" "$port" "$hooks"
  nginx -p "$conf" -c "$conf/nginx.conf" >"$conf/logs/stdout.log" 2>&1 &
  LC_PIDS+=($!)
  export LC_RTMP_PORT=$port LC_RTMP_BASE=rtmp://127.0.0.1:$port
  lc_wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || { echo "env: nginx-rtmp did not start" >&2; cat "$conf/logs/error.log" >&2; return 1; }
}

lc_env_cleanup() {
  local pid
  for pid in "${LC_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${LC_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  LC_PIDS=()
}
