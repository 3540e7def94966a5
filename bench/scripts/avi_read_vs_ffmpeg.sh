#!/bin/sh
# Decoding speed of the "AVI" source against the ffmpeg program on one thread: a
# 720x480 MJPEG and an H.264 AVI (FRAMES frames of a moving test picture, made once
# here) are read frame by frame through the source (bench/AVIRead_bench, which
# also converts every picture to 24-bit BGR) and decoded by
# `ffmpeg -threads 1 -f null`, both bare and with the same BGR24 conversion.
# Prints frames per second of each and the ratio source / ffmpeg.
#
# usage: bench/scripts/avi_read_vs_ffmpeg.sh [build-dir] [frames]
set -eu
BUILD=${1:-build}
FRAMES=${2:-300}
BENCH="$BUILD/bench/AVIRead_bench"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
SRC="testsrc2=size=720x480:rate=30000/1001,scroll=horizontal=0.003:vertical=0.002"
ffmpeg -nostdin -v error -y -f lavfi -i "$SRC" -frames:v "$FRAMES" -c:v mjpeg -q:v 3 "$OUT/mjpeg.avi"
ffmpeg -nostdin -v error -y -f lavfi -i "$SRC" -frames:v "$FRAMES" -c:v libx264 -bf 2 -g 30 \
    -pix_fmt yuv420p "$OUT/h264.avi"

# Frames per second of one ffmpeg decode, from its real time.
ffmpeg_fps() {
    f=$1
    shift
    t=$(ffmpeg -nostdin -benchmark -threads 1 -i "$f" "$@" -f null - 2>&1 |
        sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
    awk "BEGIN{printf \"%.1f\", $FRAMES / $t}"
}

for kind in mjpeg h264; do
    file="$OUT/$kind.avi"
    ours=$(KORVANE_AVI_BENCH_FILE="$file" "$BENCH" --benchmark_format=console 2>/dev/null |
        sed -n 's/.*fps=\([0-9.]*\)\([k]*\)\/s.*/\1 \2/p' | awk '{v=$1; if ($2=="k") v*=1000; printf "%.1f", v}')
    bare=$(ffmpeg_fps "$file")
    bgr=$(ffmpeg_fps "$file" -pix_fmt bgr24)
    echo "$kind: source ${ours} fps, ffmpeg ${bare} fps (decode only), ${bgr} fps (with BGR24);" \
        "source/ffmpeg $(awk "BEGIN{printf \"%.2f\", $ours / $bare}") and $(awk "BEGIN{printf \"%.2f\", $ours / $bgr}")"
done
