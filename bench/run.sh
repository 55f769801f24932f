#!/usr/bin/env bash
# Runs the playback engine's benchmarks against the ffmpeg command line and
# prints each figure with its ratio. By hand only: timings depend on the machine.
#   bench/run.sh [seconds-of-media]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-10}

bench_build bench_player
bench=$build/bin/bench_player

bench_env_start pulse nginx
pub_pid=""
trap 'bench_stop "$pub_pid"; bench_cleanup' EXIT

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ms() { date +%s%3N; }

# 1. Unpaced decode throughput of a 1080p30 H.264 file, one decoding thread
#    on both sides (the engine opens its decoder with default options).
file=$LC_WORK/1080p30.mp4
ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$secs" -c:v libx264 -preset veryfast -pix_fmt yuv420p "$file"
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$file")
t0=$(ms); ff -threads 1 -i "$file" -f null -; t1=$(ms)
cli_fps=$(echo "scale=1; $frames * 1000 / ($t1 - $t0)" | bc)
engine_fps=$("$bench" throughput "$file" | sed -n 's/^fps=//p')
echo "decode throughput 1080p30: engine ${engine_fps} fps, ffmpeg ${cli_fps} fps, ratio $(echo "scale=3; $engine_fps / $cli_fps" | bc)"

# 2. Time to the first decoded picture of a live RTMP stream on loopback
#    (publisher with a 1-second keyframe interval), default probe settings.
url=$LC_RTMP_BASE/stream/V1/bench-$$
ffmpeg -hide_banner -loglevel error -re -f lavfi -i "testsrc2=size=1280x720:rate=30" \
  -c:v libx264 -preset ultrafast -tune zerolatency -g 30 -pix_fmt yuv420p -f flv "$url" &
pub_pid=$!
lc_wait_for 20 ffprobe -v error "$url"
t0=$(ms); ff -i "$url" -frames:v 1 -f null -; t1=$(ms)
cli_first=$((t1 - t0))
engine_first=$("$bench" firstframe "$url" | sed -n 's/^first_picture_ms=//p')
echo "first picture of live RTMP: engine ${engine_first} ms, ffmpeg ${cli_first} ms, difference $((engine_first - cli_first)) ms (target: at most ffmpeg's, under 2000 ms)"
kill "$pub_pid"; wait "$pub_pid" 2>/dev/null || true; pub_pid=""

# 3. Peak resident memory while playing a 1080p stream for a while.
url=$LC_RTMP_BASE/stream/V1/bench-rss-$$
ffmpeg -hide_banner -loglevel error -re -stream_loop -1 -i "$file" -c copy -f flv "$url" &
pub_pid=$!
lc_wait_for 20 ffprobe -v error "$url"
engine_rss=$("$bench" play "$url" "$secs" | sed -n 's/^peak_rss_kb=//p')
# The command line is stopped by timeout after the same time (status 124).
cli_rss=$( { /usr/bin/time -f "%M" timeout "$secs" ffmpeg -hide_banner -loglevel error -i "$url" -f null - || true; } 2>&1 | tail -1)
echo "peak RSS playing 1080p: engine ${engine_rss} kB, ffmpeg ${cli_rss} kB, ratio $(echo "scale=2; $engine_rss / $cli_rss" | bc)"

# 4. Encoding throughput of the framework's video encoder: 600 frames of
#    1080p through libx264 (same preset, automatic threads, same bit rate) against
#    the ffmpeg command line reading the same pictures as rawvideo.
cmake --build "$build" --target bench_video_encoder >/dev/null
"$build/bin/bench_video_encoder" 600 medium 4000000 | tr '\n' ' ' | sed 's/^/video encode 1080p: /; s/ $/ (target ratio >= 0.95)\n/'
