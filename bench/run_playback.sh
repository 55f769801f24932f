#!/usr/bin/env bash
# Runs the viewer player's benchmarks against the ffmpeg command line:
# glass-to-glass latency of a live RTMP stream on loopback and CPU time of
# 1080p30 playback. By hand only: figures depend on the machine.
#   bench/run_playback.sh [latency-seconds] [cpu-seconds]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
latency_secs=${1:-600}
cpu_secs=${2:-60}

bench_build bench_playback
bench=$build/bin/bench_playback

bench_env_start display pulse nginx

echo "# glass-to-glass latency, 720p30 with a 1 s keyframe interval, ${latency_secs} s"
"$bench" latency "$LC_RTMP_BASE" "$latency_secs"

echo "# CPU of 1080p30 playback, ${cpu_secs} s"
file=$LC_WORK/1080p30.mp4
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$((cpu_secs + 10))" \
  -f lavfi -i "sine=frequency=440:duration=$((cpu_secs + 10))" \
  -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac "$file"
"$bench" cpu "$file" "$cpu_secs"
echo "# the same without the GL painting (software GL here)"
"$bench" cpu-hidden "$file" "$cpu_secs"
