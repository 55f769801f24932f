#!/usr/bin/env bash
# Runs the stream-switch benchmark: the longest time the GUI thread is held
# up while the player switches between two live streams, to a dead server
# and to a corrupt input, and back. By hand only: figures depend on the machine.
#   bench/run_switch.sh [tries]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
tries=${1:-5}

bench_build bench_switch

bench_env_start pulse nginx

# Two rooms on the air: 720p30 with sound, one key frame a second.
for name in a b; do
  ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i "testsrc2=size=1280x720:rate=30" \
    -f lavfi -i "sine=frequency=440" -c:v libx264 -preset ultrafast -tune zerolatency -g 30 \
    -pix_fmt yuv420p -c:a aac -f flv "$LC_RTMP_BASE/stream/V1/switch-$name-$$" 2>"$LC_WORK/publisher-$name.log" &
  LC_PIDS+=($!)
done
for name in a b; do lc_wait_for 20 ffprobe -v error "$LC_RTMP_BASE/stream/V1/switch-$name-$$"; done

# A corrupt input: an FLV whose body past its first kilobyte is noise.
corrupt=$LC_WORK/corrupt.flv
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=640x360:rate=30:duration=5" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f flv "$corrupt"
size=$(stat -c %s "$corrupt")
head -c $((size - 1024)) /dev/urandom | dd of="$corrupt" bs=1024 seek=1 conv=notrunc iflag=fullblock status=none

echo "# longest GUI-thread block while switching streams, $tries tries each (ms)"
"$build/bin/bench_switch" "$LC_RTMP_BASE/stream/V1/switch-a-$$" "$LC_RTMP_BASE/stream/V1/switch-b-$$" "$corrupt" "$tries"
