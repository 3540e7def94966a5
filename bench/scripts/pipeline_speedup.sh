#!/bin/sh
# Whole-encode speed of the worker threads: a 720x480 MPEG-2 encode of a moving
# test picture (made once with ffmpeg, so reading input costs the caller's
# thread little), single-threaded and with the encode thread plus analyse
# threads, best of RUNS each. Prints both times, the CPU seconds the process got,
# and the speed-up; exits 1 when the speed-up is below TARGET (default 1.7).
# Run it on an otherwise idle machine: with other work on the cores the threads
# have nothing to run on. It also prints what two single-threaded encodes run at
# once get out of the machine (capacity): on virtual machines whose two cores
# share one physical core, or whose host is busy, that is well below 2x and no
# threading can beat it.
#
# usage: bench/scripts/pipeline_speedup.sh [build-dir] [frames] [analyse-threads]
set -eu
BUILD=${1:-build}
FRAMES=${2:-300}
THREADS=${3:-2}
RUNS=${RUNS:-3}
TARGET=${TARGET:-1.7}
KVENC="$BUILD/bin/kvenc"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
ffmpeg -nostdin -v error -y -f lavfi \
    -i "testsrc2=size=720x480:rate=30000/1001,scroll=horizontal=0.003:vertical=0.002" \
    -frames:v "$FRAMES" -pix_fmt yuv420p "$OUT/in.y4m"

best() {
    best=""
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        t=$("$KVENC" -i "$OUT/in.y4m" --gop 1,4,2 --stats -o "$OUT/out.m2v" "$@" |
            sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}

single=$(best)
cp "$OUT/out.m2v" "$OUT/single.m2v"
threaded=$(best --pipeline --analyze-threads "$THREADS")
if ! cmp -s "$OUT/single.m2v" "$OUT/out.m2v"; then
    echo "threaded output differs from the single-threaded output" >&2
    exit 2
fi
# One and then two single-threaded encodes side by side, by the wall clock: the
# throughput the two cores give to two independent encodes.
pairs() {
    best=""
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        start=$(date +%s.%N)
        if [ "$1" = 2 ]; then "$KVENC" -i "$OUT/in.y4m" --gop 1,4,2 -o "$OUT/a.m2v" & fi
        "$KVENC" -i "$OUT/in.y4m" --gop 1,4,2 -o "$OUT/b.m2v"
        wait
        t=$(awk "BEGIN{print $(date +%s.%N) - $start}")
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}
one=$(pairs 1)
two=$(pairs 2)
speedup=$(awk "BEGIN{printf \"%.2f\", $single / $threaded}")
capacity=$(awk "BEGIN{printf \"%.2f\", 2 * $one / $two}")
echo "frames=$FRAMES single=${single}s threaded=${threaded}s (encode thread + $THREADS analyse) speedup=${speedup}x machine capacity=${capacity}x"
awk "BEGIN{exit !($speedup >= $TARGET)}"
