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
#   bench/run_av_record.sh [seconds] [pauses]
# With pauses (say 40 5), only the recorder runs: its recording is cut by
# that many pauses of 1.5 s and more, and the script prints the mean A/V
# offset of the flash/beep pairs between each two pauses and how much it
# moved at each resume (goal: within one audio frame, about 23 ms), and the
# file's length against the time recorded.
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-600}
pauses=${2:-0}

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
/usr/bin/time -f "%U %S" -o "$LC_WORK/ours.time" "$build/bin/bench_av_record" "$ours" "$secs" "$pauses" >"$LC_WORK/ours.out"
"$build/bin/bench_av_offset" "$ours" >"$LC_WORK/ours.sync" || true

if [ "$pauses" -gt 0 ]; then
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$ours")
  echo "screen 1920x1080@30 and sound into MP4, ${secs} s recorded with ${pauses} pauses, a flash and a beep once a second:"
  echo "  file ${length} s for ${secs} s recorded ($(field pairs "$LC_WORK/ours.sync") pairs)"
  # Pairs within half a second of a pause are left out of the means.
  awk -v pauses="$pauses" '
    FILENAME == ARGV[1] && /^pause_at_s=/ { sub(/^pause_at_s=/, ""); cut[++n] = $0 + 0 }
    FILENAME == ARGV[1] && /^pause_s=/ { sub(/^pause_s=/, ""); held[n] = $0 + 0 }
    FILENAME == ARGV[2] && /^pair=/ {
      sub(/^pair=/, ""); t = $1 + 0; o = $2 + 0; s = 0
      pairs = pairs sprintf(" %.1f:%+.0f", t, o)
      for (i = 1; i <= n; ++i) if (t >= cut[i]) s = i
      near = 0
      for (i = 1; i <= n; ++i) if (t > cut[i] - 0.5 && t < cut[i] + 0.5) near = 1
      if (!near) { sum[s] += o; count[s]++ }
    }
    END {
      worst = 0
      for (s = 0; s <= n; ++s) mean[s] = count[s] ? sum[s] / count[s] : 0
      printf "  before the first pause: %.1f ms (%d pairs)\n", mean[0], count[0]
      for (s = 1; s <= n; ++s) {
        d = mean[s] - mean[s - 1]; if (d < 0 && -d > worst) worst = -d; if (d > worst) worst = d
        printf "  after pause %d (%.2f s, at %.1f s): %.1f ms (%d pairs), moved %+.1f ms\n", s, held[s], cut[s], mean[s], count[s], d
      }
      printf "  largest move at a resume: %.1f ms (goal: within one audio frame, about 23 ms)\n", worst
      printf "  pairs (file time s: offset ms):%s\n", pairs
    }' "$LC_WORK/ours.out" "$LC_WORK/ours.sync"
  exit 0
fi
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
