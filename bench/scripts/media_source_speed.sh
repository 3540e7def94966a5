#!/bin/sh
# Frames per second of the media-framework source reading a 720x480 H.264 file
# in order (open, packet index, decode, conversion to 24-bit BGR) against ffmpeg
# decoding the same file on one thread to 24-bit BGR with no output.
#
# usage: bench/scripts/media_source_speed.sh [build-dir] [frames]
set -eu
BUILD=${1:-build}
FRAMES=${2:-300}
BENCH="$BUILD/bench/MediaSource_bench"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
ffmpeg -nostdin -v error -y -f lavfi \
    -i "testsrc2=size=720x480:rate=30000/1001,scroll=horizontal=0.003:vertical=0.002" \
    -frames:v "$FRAMES" -c:v libx264 -preset fast -bf 3 -g 30 "$OUT/in.mp4"

start=$(date +%s.%N)
ffmpeg -nostdin -v error -threads 1 -i "$OUT/in.mp4" -pix_fmt bgr24 -f null -
end=$(date +%s.%N)
ffmpeg_fps=$(echo "$FRAMES / ($end - $start)" | bc -l)

ours=$(KORVANE_MEDIA_BENCH_FILE="$OUT/in.mp4" "$BENCH" --benchmark_repetitions=1 \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_MediaSourceSequentialFrames/ {print $NF}' | tr -d '"')
printf 'ffmpeg -threads 1 -f null: %.1f fps\n' "$ffmpeg_fps"
printf 'media source:              %s fps\n' "${ours:-?}"
