#!/usr/bin/env bash
# Screen and sound recorded together for a given time (600 s by default):
# the combined recorder against the ffmpeg command line
#   ffmpeg -f x11grab ... -f pulse -i default ... -c:v libx264 -preset veryfast -c:a aac
# one after the other in the same run, while the screen flashes white with a
# simultaneous beep in the default source once a second (bench_flash_beep).
# Prints, for each, the A/V offset of the flash/beep pairs at the start and
# at the end and the drift between them (goal: under one video frame), the
# frames dropped (goal 0) and the CPU seconds per minute of recording, and
# the CPU ratio (goal <= 1.1). By hand only: figures depend on the machine
# and its load.
#   bench/run_av_record.sh [seconds]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-600}

bench_build bench_av_record bench_flash_beep bench_av_offset

bench_env_start xvfb pulse # the null sink is the default sink; the sink's monitor the default source

# The stimulus outlives both recordings.
"$build/bin/bench_flash_beep" $((2 * secs + 30)) >/dev/null &
LC_PIDS+=($!) # stopped with the environment
lc_wait_for 10 bash -c "pactl list short sink-inputs | grep -q ."

cpu_of() { awk '{printf "%.2f", $1 + $2}' "$1"; } # user + system seconds from /usr/bin/time -f "%U %S"
per_minute() { echo "scale=2; $1 * 60 / $2" | bc; }
field() { sed -n "s/^$1=//p" "$2"; }

# 1. The combined recorder.
ours=$LC_WORK/ours.mp4
/usr/bin/time -f "%U %S" -o "$LC_WORK/ours.time" "$build/bin/bench_av_record" "$ours" "$secs" >"$LC_WORK/ours.out"
"$build/bin/bench_av_offset" "$ours" >"$LC_WORK/ours.sync" || true
ours_wall=$(field wall_s "$LC_WORK/ours.out")
ours_cpu=$(cpu_of "$LC_WORK/ours.time")
ours_dropped=$(( $(field video_failed "$LC_WORK/ours.out") + $(field video_dropped_by_queue "$LC_WORK/ours.out") + $(field video_skipped "$LC_WORK/ours.out") ))

# 2. The ffmpeg command line, stopped after the same time.
cli=$LC_WORK/cli.mp4
/usr/bin/time -f "%U %S" -o "$LC_WORK/cli.time" \
  ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -framerate 30 -video_size 1920x1080 -draw_mouse 0 -i "$DISPLAY" \
    -f pulse -i default -c:v libx264 -preset veryfast -c:a aac -t "$secs" -progress "$LC_WORK/cli.progress" "$cli"
"$build/bin/bench_av_offset" "$cli" >"$LC_WORK/cli.sync" || true
cli_cpu=$(cpu_of "$LC_WORK/cli.time")
cli_drop=$(sed -n 's/^drop_frames=//p' "$LC_WORK/cli.progress" | tail -1)
cli_dup=$(sed -n 's/^dup_frames=//p' "$LC_WORK/cli.progress" | tail -1)

report() { # report <name> <sync file>
  printf "  %-9s A/V offset (sound after picture) at start %s ms, at end %s ms, drift %s ms (frame %s ms; %s pairs, range %s..%s ms)\n" "$1" \
    "$(field offset_start_ms "$2")" "$(field offset_end_ms "$2")" "$(field drift_ms "$2")" "$(field frame_interval_ms "$2")" \
    "$(field pairs "$2")" "$(field offset_min_ms "$2")" "$(field offset_max_ms "$2")"
}
echo "screen 1920x1080@30 (libx264 veryfast) and sound (AAC) into MP4, ${secs} s, a flash and a beep once a second:"
report "recorder:" "$LC_WORK/ours.sync"
report "ffmpeg:" "$LC_WORK/cli.sync"
echo "  recorder: dropped ${ours_dropped} frames (failed $(field video_failed "$LC_WORK/ours.out"), queue $(field video_dropped_by_queue "$LC_WORK/ours.out"), second in one interval $(field video_skipped "$LC_WORK/ours.out")); CPU $(per_minute "$ours_cpu" "$ours_wall") s/min"
echo "  ffmpeg:   dropped ${cli_drop}, duplicated ${cli_dup}; CPU $(per_minute "$cli_cpu" "$secs") s/min"
echo "  CPU ratio recorder/ffmpeg: $(echo "scale=3; ($ours_cpu / $ours_wall) / ($cli_cpu / $secs)" | bc) (target <= 1.1)"
