#!/usr/bin/env bash
# Runs the presenter's audio mixer benchmark beside the ffmpeg command line:
# CPU time of mixing two 48 kHz 16-bit mono inputs into 1024-sample planar
# float frames, and how far the output's sample count lags the inputs' after
# an hour of simulated input (target: under one 1024-sample frame).
# By hand only: figures depend on the machine.
#   bench/run_sound.sh [cpu-seconds] [drift-seconds]
set -euo pipefail
. "$(dirname "$0")/lib/bench_env.sh"
cpu_secs=${1:-60}
drift_secs=${2:-3600}

bench_build bench_audio_mixer
bench=$build/bin/bench_audio_mixer

bench_env_start
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$cpu_secs" -f s16le -ac 1 "$LC_WORK/mic.s16"
ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$cpu_secs" -f s16le -ac 1 "$LC_WORK/spk.s16"

out=$("$bench" "$LC_WORK/mic.s16" "$LC_WORK/spk.s16" "$cpu_secs" "$drift_secs")
echo "$out"
mixer_ms=$(sed -n 's/^cpu_ms=//p' <<<"$out")

# The command line on the same inputs: sum without normalising, planar float,
# 1024-sample frames; user + system time as ffmpeg reports it.
cli=$(ffmpeg -hide_banner -nostdin -benchmark -f s16le -ar 48000 -ac 1 -i "$LC_WORK/mic.s16" \
  -f s16le -ar 48000 -ac 1 -i "$LC_WORK/spk.s16" \
  -filter_complex "amix=inputs=2:normalize=0,aformat=sample_fmts=fltp,asetnsamples=n=1024" -f null - 2>&1 |
  sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p')
cli_ms=$(awk '{printf "%.1f", ($1 + $2) * 1000}' <<<"$cli")
echo "mixing ${cpu_secs} s of two 48 kHz inputs: mixer ${mixer_ms} ms CPU, ffmpeg amix ${cli_ms} ms CPU (ffmpeg process, decoding the raw inputs included)"
