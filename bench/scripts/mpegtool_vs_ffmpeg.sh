#!/usr/bin/env bash
# Demultiplexing and multiplexing a long Video-CD stream with the MPEG tool, side by
# side with ffmpeg's stream copy (demux and mux) and mjpegtools' mplex (mux).
# Usage: bench/scripts/mpegtool_vs_ffmpeg.sh [build-dir] ; LENGTH=seconds (default 600).
set -euo pipefail
build=${1:-build}
length=${LENGTH:-600}
cli="$build/bin/korvane-cli"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=352x240:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$length" -target ntsc-vcd "$work/in.mpg"

. "$(dirname "$0")/timing.sh"
row() { printf "%-34s %8.2f s\n" "$1" "$2"; }

size=$(stat -c %s "$work/in.mpg")
echo "input: $length s Video-CD stream, $(echo "$size / 1000000" | bc) MB"
row "korvane-cli demux (video+audio)" "$(best_of_three "$cli" mpegtool demux "$work/in.mpg" \
    --video "$work/k.m1v" --audio "$work/k.mp2")"
row "ffmpeg -c copy demux (video+audio)" "$(best_of_three ffmpeg -nostdin -v error -y -i "$work/in.mpg" \
    -map 0:v -c copy -f mpeg1video "$work/f.m1v" -map 0:a -c copy -f mp2 "$work/f.mp2")"
cmp -s "$work/k.m1v" "$work/f.m1v" && cmp -s "$work/k.mp2" "$work/f.mp2" && echo "(demuxed streams are identical)"
row "korvane-cli mux --type vcd" "$(best_of_three "$cli" mpegtool mux --type vcd --video "$work/k.m1v" \
    --audio "$work/k.mp2" -o "$work/k.mpg")"
row "ffmpeg -c copy -f vcd" "$(best_of_three ffmpeg -nostdin -v error -y -i "$work/k.m1v" -i "$work/k.mp2" \
    -c copy -f vcd "$work/f.mpg")"
if command -v mplex >/dev/null; then
    row "mplex -f 1" "$(best_of_three mplex -f 1 -o "$work/m.mpg" "$work/k.m1v" "$work/k.mp2")"
fi
echo "(wall time, fastest of three; files in a temporary folder)"
