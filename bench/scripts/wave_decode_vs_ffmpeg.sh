#!/usr/bin/env bash
# Sample frames per second of the WAVE source (sequential reads through the source
# interface) side by side with the ffmpeg program decoding the same files to PCM.
# Usage: bench/scripts/wave_decode_vs_ffmpeg.sh [build-dir] ; LENGTH=seconds of audio (default 120).
set -euo pipefail
build=${1:-build}
length=${LENGTH:-120}
bench="$build/bench/WaveSource_bench"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

src="aevalsrc=0.6*sin(440*2*PI*t)*sin(3*t)|0.4*sin(1250*2*PI*t)+0.05*random(0):s=44100:d=$length"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i "$src" -c:a pcm_s16le "$work/pcm16.wav"
ff -f lavfi -i "$src" -c:a adpcm_ima_wav "$work/ima.wav"
ff -f lavfi -i "$src" -c:a libmp3lame -b:a 192k "$work/mp3.wav"

# seconds for the fastest of three runs of a command
best_of_three() {
    local best="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    echo "$best"
}

frames=$(( length * 44100 ))
printf "%-8s %20s %20s\n" "format" "ours frames/s" "ffmpeg frames/s"
for arg in 0 1 2; do
    name=$(case $arg in 0) echo pcm16;; 1) echo ima;; 2) echo mp3;; esac)
    ours=$(KV_WAVE_DIR="$work" "$bench" --benchmark_filter="BM_WaveSequential/$arg\$" --benchmark_format=csv 2>/dev/null |
           awk -F, '/BM_WaveSequential/ { printf "%.0f", $7 }')
    secs=$(best_of_three ffmpeg -nostdin -v error -i "$work/$name.wav" -f s16le -c:a pcm_s16le -y /dev/null)
    theirs=$(echo "$frames / $secs" | bc -l | xargs printf "%.0f")
    printf "%-8s %20s %20s\n" "$name" "$ours" "$theirs"
done
