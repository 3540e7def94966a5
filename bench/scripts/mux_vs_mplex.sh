#!/usr/bin/env bash
# Multiplexing throughput of our engines side by side with mjpegtools' mplex on
# the same elementary streams (made here with the ffmpeg program).
# Usage: bench/scripts/mux_vs_mplex.sh [build-dir] ; LENGTH=seconds of material (default 60).
set -euo pipefail
build=${1:-build}
length=${LENGTH:-60}
bench="$build/bench/Multiplex_bench"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
command -v mplex >/dev/null || { echo "mplex (mjpegtools) is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i "testsrc=size=352x240:rate=30000/1001" -t "$length" -c:v mpeg1video -b:v 1150k \
   -minrate 1150k -maxrate 1150k -bufsize 327680 -g 15 "$work/v.m1v"
ff -f lavfi -i "testsrc=size=480x480:rate=30000/1001" -t "$length" -c:v mpeg2video -b:v 2000k \
   -maxrate 2000k -bufsize 1835008 -g 15 "$work/s.m2v"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$length" -c:a mp2 -b:a 224k "$work/a.mp2"

. "$(dirname "$0")/timing.sh"

printf "%-16s %10s %16s %16s %12s\n" "type" "input MB" "ours mem MB/s" "ours file MB/s" "mplex MB/s"
while read -r name type mplexformat video; do
    in_bytes=$(( $(stat -c %s "$work/$video") + $(stat -c %s "$work/a.mp2") ))
    rates=$(KV_MUX_VIDEO="$work/$video" KV_MUX_AUDIO="$work/a.mp2" TMPDIR="$work" "$bench" \
             --benchmark_filter="BM_Multiplex(Files)?/$type/" --benchmark_format=csv 2>/dev/null |
           awk -F, '/BM_Multiplex/ { printf "%s ", $6 / 1e6 }')
    ours=$(echo "$rates" | awk '{ print $1 }')
    ours_file=$(echo "$rates" | awk '{ print $2 }')
    secs=$(best_of_three mplex -f "$mplexformat" -o "$work/out_$type.mpg" "$work/$video" "$work/a.mp2")
    theirs=$(echo "$in_bytes / $secs / 1000000" | bc -l)
    printf "%-16s %10.1f %16.1f %16.1f %12.1f\n" "$name" "$(echo "$in_bytes / 1000000" | bc -l)" "$ours" "$ours_file" "$theirs"
done <<'LIST'
MPEG-1 1 0 v.m1v
Video-CD 3 1 v.m1v
MPEG-2 5 3 s.m2v
Super-Video-CD 6 4 s.m2v
LIST
echo "(wall time; ours in memory and file to file through MultiplexFiles, mplex the whole program, files in $work)"
