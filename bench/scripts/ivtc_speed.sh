#!/usr/bin/env bash
# Inverse-telecine analysis speed in fields per second: a 720x480 telecined clip
# (film at 23.976 fps through a 2:3 cadence, 29.97 fps) measured and fitted by
# `korvane-cli ivtc` with an empty cache each run, best of three; the source decode
# is included. Real time is 59.94 fields per second. The ffmpeg program decoding the
# same file alone is shown for scale.
# Usage: bench/scripts/ivtc_speed.sh [build-dir] ; FRAMES=telecined frames (default 300),
# CODEC=ffv1|rawvideo (default ffv1).
set -euo pipefail
build=${1:-build}
frames=${FRAMES:-300}
codec=${CODEC:-ffv1}
cli="$build/bin/korvane-cli"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(dirname "$0")
. "$here/timing.sh"

film=$(( frames * 4 / 5 ))
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x480:rate=24000/1001" \
    -vf "trim=start_frame=0:end_frame=$film,telecine=pattern=23" -c:v "$codec" -pix_fmt bgr0 "$work/clip.avi"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$work/clip.avi")
fields=$(( 2 * frames - 1 ))

# A fresh configuration folder per run, so that nothing comes from the cache.
run_ivtc() { rm -rf "$work/cfg"; XDG_CONFIG_HOME="$work/cfg" "$cli" ivtc "$work/clip.avi" --list "$work/list.txt"; }
t=$(best_of_three run_ivtc)
tf=$(best_of_three ffmpeg -nostdin -v error -i "$work/clip.avi" -f null -)
printf 'ivtc/analysis   %dx%d %s, %d field positions: %.3f s, %.1f fields/s (%.2fx real time)\n' \
    720 480 "$codec" "$fields" "$t" "$(echo "$fields / $t" | bc -l)" "$(echo "$fields / $t / 59.94" | bc -l)"
printf 'ffmpeg decode   same file: %.3f s, %.1f fields/s\n' "$tf" "$(echo "$fields / $tf" | bc -l)"
