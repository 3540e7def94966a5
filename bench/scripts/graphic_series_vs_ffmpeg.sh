#!/bin/sh
# Reading a numbered 720x480 24-bit bitmap series: frames per second of ffmpeg
# decoding it (image2 demuxer, bmp decoder, output discarded) beside our
# "GRAPHIC" source reading the same files (bench/sources/GraphicSeries_bench.cpp).
# Both read from the page cache after a first pass; best of RUNS for ffmpeg.
#
# usage: bench/scripts/graphic_series_vs_ffmpeg.sh [build-dir] [frames]
set -eu
BUILD=${1:-build}
FRAMES=${2:-300}
RUNS=${RUNS:-3}
BENCH="$BUILD/bench/GraphicSeries_bench"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30" -frames:v "$FRAMES" \
    -pix_fmt bgr24 -start_number 0 "$OUT/seq%04d.bmp"
cat "$OUT"/*.bmp >/dev/null # into the page cache

best=""
i=0
while [ "$i" -lt "$RUNS" ]; do
    start=$(date +%s.%N)
    ffmpeg -nostdin -v error -threads 1 -f image2 -start_number 0 -i "$OUT/seq%04d.bmp" -f null -
    t=$(awk "BEGIN{print $(date +%s.%N) - $start}")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    i=$((i + 1))
done
echo "ffmpeg: $FRAMES frames in ${best}s, $(awk "BEGIN{printf \"%.1f\", $FRAMES / $best}") frames/s (process start included)"

if [ -x "$BENCH" ]; then
    KORVANE_GRAPHIC_BENCH_SERIES="$OUT/seq0000.bmp" "$BENCH" --benchmark_filter=BMP \
        --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true 2>/dev/null |
        sed -n 's|.*BM_GraphicSeries_BMP_median.* items_per_second=\([0-9.kM]*\)/s.*|ours:   \1 frames/s (median)|p'
else
    echo "build $BENCH first (kbuild GraphicSeries_bench)" >&2
    exit 1
fi
