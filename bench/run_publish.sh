#!/usr/bin/env bash
# The presenter's live output against the ffmpeg command line: 1920x1080 NV12
# at 30 fps plus 48 kHz sound, published as FLV to a local nginx-rtmp in real
# time, with the same encoder settings (libx264 ultrafast, zerolatency, GOP 5,
# no B-frames, 8 Mbit/s; AAC 160 kbit/s) and the same raw pictures, one after
# the other in the same run. By hand only: figures depend on the machine.
#   bench/run_publish.sh [seconds=60]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-60}

bench_build bench_av_muxer
bench=$build/bin/bench_av_muxer

bench_env_start nginx

# Two seconds of distinct moving pictures, looped by both sides.
pictures=$LC_WORK/pictures.nv12
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v 60 \
  -f rawvideo -pix_fmt nv12 "$pictures"
tone=$LC_WORK/tone.f32
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$secs" \
  -f f32le -ac 1 "$tone"

ours=$("$bench" "$pictures" "$LC_RTMP_BASE/stream/V1/bench-ours-$$" "$secs")
echo "$ours" | sed 's/^/ours: /'
our_cpu=$(echo "$ours" | sed -n 's/^cpu_s=//p')

cli_cpu=$( { /usr/bin/time -f "%U %S" ffmpeg -hide_banner -loglevel error -nostdin \
  -re -stream_loop -1 -f rawvideo -pix_fmt nv12 -video_size 1920x1080 -framerate 30 -i "$pictures" \
  -re -f f32le -ar 48000 -ac 1 -i "$tone" -t "$secs" -map 0:v -map 1:a \
  -c:v libx264 -preset ultrafast -tune zerolatency -g 5 -bf 0 -b:v 8M \
  -c:a aac -b:a 160k -f flv "$LC_RTMP_BASE/stream/V1/bench-cli-$$"; } 2>&1 | tail -1 | awk '{ print $1 + $2 }')
echo "ffmpeg: cpu_s=$cli_cpu"
echo "CPU ratio ours/ffmpeg: $(echo "scale=3; $our_cpu / $cli_cpu" | bc) (goal <= 1.05, and late=0)"
