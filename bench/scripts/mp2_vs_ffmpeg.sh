#!/usr/bin/env bash
# Layer II encoding speed of kvenc against ffmpeg's mp2 encoder and twolame on a
# 3-minute stereo clip at 224 kbit/s (two tones over pink noise, made here).
# Prints a Markdown table with the best of three runs: wall clock and user CPU
# seconds. On a shared machine read the CPU column: wall clock includes waiting
# for a core. (Layer II SNR against twolame is held by tests/audio.)
# Usage: bench/scripts/mp2_vs_ffmpeg.sh [build-dir] ; SECONDS_OF_AUDIO=n (default 180)
set -euo pipefail
build=${1:-build}
length=${SECONDS_OF_AUDIO:-180}
kvenc="$build/bin/kvenc"
[ -x "$kvenc" ] || { echo "build $kvenc first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=220:sample_rate=44100:d=$length" \
  -f lavfi -i "anoisesrc=c=pink:r=44100:a=0.05:d=$length" -f lavfi -i "sine=f=331:sample_rate=44100:d=$length" \
  -filter_complex "[0][2]amerge=inputs=2[s];[1]pan=stereo|c0=c0|c1=c0[n];[s][n]amix=inputs=2:normalize=0,volume=0.8" \
  -c:a pcm_s16le "$work/in.wav"

# best (lowest user CPU) of three runs: "wall user"
best() {
  local best_wall="" best_user="" wall user
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f "%e %U" "$@" >/dev/null 2>&1
    read -r wall user <"$work/time"
    if [ -z "$best_user" ] || (($(echo "$user < $best_user" | bc -l))); then
      best_wall=$wall
      best_user=$user
    fi
  done
  echo "$best_wall | $best_user"
}

echo "| encoder (${length} s stereo, 224 kbit/s) | wall s | user CPU s |"
echo "|---|---|---|"
echo "| kvenc -a | $(best "$kvenc" -a "$work/in.wav" -o "$work/k.mp2" --audio-bitrate 224 --audio-mode stereo) |"
echo "| ffmpeg -c:a mp2 | $(best ffmpeg -nostdin -v error -y -i "$work/in.wav" -c:a mp2 -b:a 224k "$work/f.mp2") |"
if command -v twolame >/dev/null; then
  echo "| twolame | $(best twolame --quiet -b 224 -m s "$work/in.wav" "$work/t.mp2") |"
fi
