#!/usr/bin/env bash
# Cost of the source and filter path of a job encode: a Video-CD encode of a
# 720x480 MJPEG AVI (with PCM sound) through `korvane-cli encode` against kvenc
# encoding the same pictures, already scaled to 352x240, from a YUV4MPEG2 file
# with the same sound. Both write a Video-CD system stream at the same rates.
# Prints the frames per second of each (best of RUNS, wall clock) and their
# ratio, for korvane-cli without and with the read-ahead thread
# ("Multithread.EnableFetchVideo", which reads and filters the next pictures on a
# second core while the encoder works); exits 1 when the read-ahead ratio is
# below GOAL (default 0.9). Run it on an otherwise idle machine with two cores or
# more: with the cores busy the read-ahead has nothing to run on.
# Usage: bench/scripts/encode_vs_kvenc.sh [build-dir] ; FRAMES=n (default 300).
set -euo pipefail
build=${1:-build}
frames=${FRAMES:-300}
runs=${RUNS:-3}
goal=${GOAL:-0.9}
cli="$build/bin/korvane-cli"
kvenc="$build/bin/kvenc"
for tool in "$cli" "$kvenc"; do
  [ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two environments: the defaults (no read-ahead), and read-ahead on. The
# encoder's own threads stay off in both, as in kvenc.
mkdir -p "$work/plain/korvane" "$work/fetch/korvane"
printf '[CPUOption]\nMultithread.EnableFetchVideo=1\n' >"$work/fetch/korvane/korvane.ini"
seconds=$(awk "BEGIN{printf \"%.3f\", $frames * 1001 / 30000}")

ffmpeg -nostdin -v error -y -f lavfi \
  -i "testsrc2=size=720x480:rate=30000/1001,scroll=horizontal=0.003:vertical=0.002" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$seconds" \
  -c:v mjpeg -q:v 3 -c:a pcm_s16le -ac 2 "$work/in.avi"
ffmpeg -nostdin -v error -y -i "$work/in.avi" -vf scale=352:240 -pix_fmt yuv420p "$work/in.y4m"
ffmpeg -nostdin -v error -y -i "$work/in.avi" -vn -c:a pcm_s16le "$work/in.wav"

# "wall cpu": seconds of the fastest of $runs runs of a command by the wall clock,
# and the processor seconds (user + system) of that run. On a busy machine the
# processor seconds say more than the wall clock.
best() {
  local best="" cpu="" t0 t1 t c
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N)
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 2; }
    t1=$(date +%s.%N)
    t=$(awk "BEGIN{print $t1 - $t0}")
    c=$(awk '{print $1 + $2}' "$work/time")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; cpu=$c; fi
  done
  echo "$best $cpu"
}

job_plain=$(best env XDG_CONFIG_HOME="$work/plain" "$cli" encode -i "$work/in.avi" --settings Video_CD_NTSC \
  -o "$work/plain.mpg" --overwrite)
job=$(best env XDG_CONFIG_HOME="$work/fetch" "$cli" encode -i "$work/in.avi" --settings Video_CD_NTSC \
  -o "$work/job.mpg" --overwrite)
cmp -s "$work/plain.mpg" "$work/job.mpg" || { echo "read-ahead changed the output" >&2; exit 2; }
direct=$(best "$kvenc" -i "$work/in.y4m" -a "$work/in.wav" --system vcd -o "$work/kvenc.mpg")
job_frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/job.mpg")
kvenc_frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/kvenc.mpg")
read -r plain_wall plain_cpu <<<"$job_plain"
read -r job_wall job_cpu <<<"$job"
read -r direct_wall direct_cpu <<<"$direct"
plain_fps=$(awk "BEGIN{printf \"%.1f\", $job_frames / $plain_wall}")
job_fps=$(awk "BEGIN{printf \"%.1f\", $job_frames / $job_wall}")
kvenc_fps=$(awk "BEGIN{printf \"%.1f\", $kvenc_frames / $direct_wall}")
plain_ratio=$(awk "BEGIN{printf \"%.3f\", $plain_fps / $kvenc_fps}")
ratio=$(awk "BEGIN{printf \"%.3f\", $job_fps / $kvenc_fps}")
echo "frames: korvane-cli $job_frames, kvenc $kvenc_frames"
echo "korvane-cli encode (720x480 MJPEG AVI, Video-CD): $plain_fps fps, $plain_cpu s of processor time"
echo "korvane-cli encode, read-ahead on:                 $job_fps fps, $job_cpu s of processor time"
echo "kvenc (352x240 YUV4MPEG2, Video-CD):               $kvenc_fps fps, $direct_cpu s of processor time"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), processors: $(nproc)"
echo "ratio without read-ahead: $plain_ratio; with read-ahead: $ratio (goal >= $goal)"
awk "BEGIN{exit !($ratio >= $goal)}"
