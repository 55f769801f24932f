#!/usr/bin/env bash
# Glass-to-glass latency from the presenter panel to a viewer on loopback:
# the presenter (1920x1080, 30 fps, the panel's settings) captures a screen
# whose colour flips at known times and goes live to a local nginx-rtmp; a
# viewer's live area on a display of its own, and the ffmpeg command line
# reading the same stream (the transport floor), stamp every picture they
# show. Prints the median and 95th percentile of flip -> shown for both, and
# how the viewer's latency moves over the run (creep). By hand only.
#   bench/run_glass.sh [seconds=60] [flip period ms=1000]   (LC_BENCH_LOGS=<dir> keeps the stamps)
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
secs=${1:-60}
period=${2:-1000}

bench_build bench_glass
bench=$build/bin/bench_glass

bench_env_start xvfb
presenter_display=$DISPLAY
lc_start_xvfb
viewer_display=$DISPLAY
lc_start_pulse
lc_start_nginx
url=$LC_RTMP_BASE/stream/V1/glass

DISPLAY=$presenter_display "$bench" present "$LC_RTMP_BASE" glass $((secs + 40)) >"$LC_WORK/present.log" &
LC_PIDS+=($!)
lc_wait_for 30 grep -q '^live' "$LC_WORK/present.log" || { echo "the presenter did not go live" >&2; exit 1; }
DISPLAY=$viewer_display "$bench" view "$url" $((secs + 30)) >"$LC_WORK/view.log" &
LC_PIDS+=($!)
"$bench" floor "$url" $((secs + 30)) >"$LC_WORK/floor.log" &
LC_PIDS+=($!)
# Flips start once both show pictures.
lc_wait_for 30 grep -q '^view' "$LC_WORK/view.log" || { echo "the viewer shows nothing" >&2; exit 1; }
lc_wait_for 30 grep -q '^floor' "$LC_WORK/floor.log" || { echo "the floor reads nothing" >&2; exit 1; }
"$bench" flip "$presenter_display" "$period" "$secs" >"$LC_WORK/flip.log"
# The last flip's pictures are on their way: wait until both saw it.
last=$(tail -1 "$LC_WORK/flip.log" | awk '{ print $2 }')
lc_wait_for 10 sh -c "awk '\$2 > $last' '$LC_WORK/view.log' | grep -q . && awk '\$2 > $last' '$LC_WORK/floor.log' | grep -q ." || true

[ -n "${LC_BENCH_LOGS:-}" ] && cp "$LC_WORK"/*.log "$LC_BENCH_LOGS"/
python3 - "$LC_WORK/flip.log" "$LC_WORK/view.log" "$LC_WORK/floor.log" <<'EOF'
import sys

def read(path):
    with open(path) as f:
        return [(int(t), int(v)) for _, t, v in (line.split() for line in f if line.strip())]

flips = read(sys.argv[1])

def latencies(samples):
    out = []
    j = 0
    for t, white in flips:
        while j < len(samples) and samples[j][0] < t:
            j += 1
        k = j
        while k < len(samples) and (samples[k][1] >= 128) != bool(white):
            k += 1
        out.append((t, (samples[k][0] - t) / 1000.0 if k < len(samples) else None))
    return out

def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]

for name, path in (("viewer", sys.argv[2]), ("ffmpeg floor", sys.argv[3])):
    pairs = latencies(read(path))
    seen = [(t, ms) for t, ms in pairs if ms is not None]
    if not seen:
        print(f"{name}: no flip seen")
        continue
    ms = [m for _, m in seen]
    fifth = max(1, len(seen) // 5)
    first = pct([m for _, m in seen[:fifth]], 50)
    last = pct([m for _, m in seen[-fifth:]], 50)
    minutes = (seen[-1][0] - seen[0][0]) / 60e6
    print(f"{name}: flips={len(pairs)} seen={len(seen)} median_ms={pct(ms, 50):.0f} p95_ms={pct(ms, 95):.0f} "
          f"max_ms={max(ms):.0f} first_fifth_median_ms={first:.0f} last_fifth_median_ms={last:.0f} "
          f"over_min={minutes:.1f}")
EOF
