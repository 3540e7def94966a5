#!/usr/bin/env bash
# Quality per bit and speed of kvenc against ffmpeg's MPEG-1/MPEG-2 encoders, in
# one run, on development clips made here from ffmpeg's lavfi sources (zoom with
# temporal noise, hand-held shake, whip pan, a synthetic pattern, a zoom-out
# with a hard cut). Writes a Markdown table: mean luma PSNR and SSIM of the
# decoded stream against its source, frames per second (wall clock), and the
# VBV underflows the encoder logged.
# Usage: bench/scripts/vs_ffmpeg.sh [build-dir] ; FRAMES=n (default 300).
set -euo pipefail
build=${1:-build}
frames=${FRAMES:-300}
kvenc="$build/bin/kvenc"
[ -x "$kvenc" ] || { echo "build $kvenc first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name and filter graph of each clip, drawn at 1920x1080 and scaled per job.
clips=(
  "zoom|testsrc2=s=1920x1080:r=30000/1001,zoompan=z='1+0.0015*on':d=1:s=1920x1080:fps=30000/1001,noise=alls=6:allf=t"
  "shake|cellauto=s=1920x1080:r=30000/1001:rule=18,boxblur=2,crop=1800:1000:x='60+40*sin(n/3)':y='40+30*cos(n/2.3)',noise=alls=5:allf=t"
  "pan|mandelbrot=s=3840x1080:r=30000/1001,crop=1920:1080:x='mod(n*48,1920)':y=0,noise=alls=4:allf=t"
  "pattern|testsrc=s=1920x1080:r=30000/1001"
  "cut|testsrc2=s=1920x1080:r=30000/1001,zoompan=z='1.6-0.002*on':d=1:s=1920x1080:fps=30000/1001,noise=alls=5:allf=t,trim=end_frame=$((frames / 2))[a];mandelbrot=s=1920x1080:r=30000/1001,noise=alls=5:allf=t[b];[a][b]concat=n=2:v=1"
)

now() { date +%s.%N; }
fps() { echo "scale=0; $frames / ($2 - $1)" | bc; }
# mean luma PSNR and SSIM of a decoded stream against the source clip
measure() {
  local p s
  p=$(ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.* y:\([0-9.inf]*\).*/\1/p' | tail -1)
  s=$(ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v][1:v]ssim" -f null - 2>&1 | sed -n 's/.* Y:\([0-9.]*\).*/\1/p' | tail -1)
  echo "$p $s"
}

jobs=(
  "Video-CD|352x240|mpeg1|1150|40960|18|mpeg1video"
  "MPEG-2|720x480|mpeg2|2000|229376|15|mpeg2video"
)

echo "| job | clip | encoder | PSNR-Y dB | SSIM-Y | fps | kvenc model underflows |"
echo "|---|---|---|---|---|---|---|"
for job in "${jobs[@]}"; do
  IFS='|' read -r jname size vtype kbps vbv gop fcodec <<<"$job"
  for clip in "${clips[@]}"; do
    cname=${clip%%|*}
    graph=${clip#*|}
    src="$work/$cname-$size.y4m"
    ffmpeg -nostdin -v error -y -filter_complex "$graph,scale=$size:flags=lanczos,format=yuv420p" \
      -frames:v "$frames" -f yuv4mpegpipe "$src"
    ext=$([ "$vtype" = mpeg1 ] && echo m1v || echo m2v)
    common=(-b:v "${kbps}k" -minrate "${kbps}k" -maxrate "${kbps}k" -bufsize $((vbv * 8)) -g "$gop" -bf 2)
    run_ffmpeg() {
      local label=$1; shift
      local t0 t1 out="$work/f.$ext"
      t0=$(now)
      ffmpeg -nostdin -v error -y -i "$src" -c:v "$fcodec" "${common[@]}" "$@" -f "$fcodec" "$out"
      t1=$(now)
      echo "| $jname | $cname | $label | $(measure "$out" "$src" | sed 's/ / | /') | $(fps "$t0" "$t1") | |"
    }
    run_ffmpeg "ffmpeg default"
    run_ffmpeg "ffmpeg hq" -mbd rd -trellis 1 -cmp 2 -subcmp 2 -dia_size 2
    ngop=$((gop / 3))
    for motion in fast normal slow highcq; do
      for tune in default reference; do
        out="$work/k.$ext"
        t0=$(now)
        log=$("$kvenc" -i "$src" -o "$out" --video-type "$vtype" --rc cbr --bitrate "$kbps" --vbv "$vbv" \
          --gop "1,$((ngop - 1)),2" --motion "$motion" --tune "$tune" --pipeline --analyze-threads 2 -v 2>&1)
        t1=$(now)
        under=$(grep -c "VBV buffer underflow (" <<<"$log" || true)
        echo "| $jname | $cname | kvenc $motion $tune | $(measure "$out" "$src" | sed 's/ / | /') | $(fps "$t0" "$t1") | $under |"
      done
    done
  done
done
