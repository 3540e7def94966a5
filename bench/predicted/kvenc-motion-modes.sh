#!/bin/sh
# Whole-encode speed of kvenc at 720x480, MPEG-2 IBBP (GOP 1,4,2), per motion
# mode and kernel set, on kvenc's built-in moving pattern.
# Usage: bench/predicted/kvenc-motion-modes.sh [build-dir] [frames]
set -eu
build=${1:-build}
frames=${2:-60}
kvenc="$build/bin/kvenc"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-9s %-5s %s\n' mode cpu result
for mode in fast fastwide normal slow highcq estimate; do
    for cpu in c auto; do
        line=$("$kvenc" --demo --demo-size 720x480 --frames "$frames" --gop 1,4,2 -q 5 \
            --motion "$mode" --cpu "$cpu" -o "$out/bench.m2v" --stats)
        printf '%-9s %-5s %s\n' "$mode" "$cpu" "$line"
    done
done
