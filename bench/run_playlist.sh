#!/usr/bin/env bash
# Runs the playlist benchmark: the longest time the standalone player
# window's GUI thread is held up while a saved playlist of many entries
# loads (missing files, and one real file spelled many ways). By hand only:
# figures depend on the machine.
#   bench/run_playlist.sh [entries]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
count=${1:-100000}

bench_build bench_playlist

bench_env_start display

media=$LC_WORK/media/clip.mp4
mkdir -p "$LC_WORK/media"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=320x240:rate=25:duration=10" \
  -f lavfi -i "sine=frequency=440:duration=10" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$media"

echo "# longest GUI-thread block while a playlist of $count entries loads"
"$build/bin/bench_playlist" "$media" "$LC_WORK" "$count"
