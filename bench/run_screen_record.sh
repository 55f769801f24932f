#!/usr/bin/env bash
# Screen recording at 1920x1080, 30 frames a second, libx264 "veryfast", for
# a given time (60 s by default): the framework's video recorder against the
# ffmpeg command line, one after the other in the same run, on the same busy
# screen (a painter redraws it every 1/30 s). Prints, for each, the frames in
# the file against those due, the frames dropped and the CPU seconds per
# minute of recording, and the CPU ratio. By hand only: figures depend on the
# machine and its load.
#   bench/run_screen_record.sh [seconds]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-60}

bench_build bench_screen_record bench_screen_painter

bench_env_start xvfb

# The painter outlives both recordings.
"$build/bin/bench_screen_painter" $((2 * secs + 30)) &
LC_PIDS+=($!) # stopped with the environment

frames_in() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
cpu_of() { awk '{printf "%.2f", $1 + $2}' "$1"; } # user + system seconds from /usr/bin/time -f "%U %S"
per_minute() { echo "scale=2; $1 * 60 / $2" | bc; }

# 1. The framework's recorder.
ours=$LC_WORK/framework.mp4
/usr/bin/time -f "%U %S" -o "$LC_WORK/ours.time" "$build/bin/bench_screen_record" "$ours" "$secs" >"$LC_WORK/ours.out"
ours_wall=$(sed -n 's/^wall_s=//p' "$LC_WORK/ours.out")
ours_frames=$(frames_in "$ours")
ours_due=$(echo "$ours_wall * 30 / 1" | bc)
ours_cpu=$(cpu_of "$LC_WORK/ours.time")
ours_queue=$(sed -n 's/^frames_dropped_by_queue=//p' "$LC_WORK/ours.out")
ours_failed=$(sed -n 's/^frames_failed=//p' "$LC_WORK/ours.out")
ours_skipped=$(sed -n 's/^frames_skipped=//p' "$LC_WORK/ours.out")

# 2. The ffmpeg command line, stopped after the same time.
cli=$LC_WORK/cli.mp4
/usr/bin/time -f "%U %S" -o "$LC_WORK/cli.time" \
  ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" \
    -c:v libx264 -preset veryfast -t "$secs" -progress "$LC_WORK/cli.progress" "$cli"
cli_drop=$(sed -n 's/^drop_frames=//p' "$LC_WORK/cli.progress" | tail -1)
cli_dup=$(sed -n 's/^dup_frames=//p' "$LC_WORK/cli.progress" | tail -1)
cli_frames=$(frames_in "$cli")
cli_due=$((secs * 30))
cli_cpu=$(cpu_of "$LC_WORK/cli.time")

# Dropped: pictures grabbed but not written. The framework leaves an empty
# frame interval as a gap (players hold the picture before it); the command
# line fills it with a copy (dup).
echo "screen recording 1920x1080@30 libx264 veryfast, ${secs} s:"
echo "  framework: dropped $((ours_queue + ours_failed + ours_skipped)) (queue ${ours_queue}, failed ${ours_failed}, second in one interval ${ours_skipped}); ${ours_frames} frames in the file for ${ours_due} intervals; CPU $(per_minute "$ours_cpu" "$ours_wall") s/min"
echo "  ffmpeg:    dropped ${cli_drop}, duplicated ${cli_dup}; ${cli_frames} frames in the file for ${cli_due} intervals; CPU $(per_minute "$cli_cpu" "$secs") s/min"
echo "  CPU ratio framework/ffmpeg: $(echo "scale=3; ($ours_cpu / $ours_wall) / ($cli_cpu / $secs)" | bc) (target <= 1.1)"
