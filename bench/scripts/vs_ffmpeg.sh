#!/usr/bin/env bash
# Quality per bit and speed of kvenc against ffmpeg's MPEG-1/MPEG-2 encoders, in
# one run, on development clips made here: camera-like moves over Debian-packaged
# photographs (package lomiri-wallpapers-20.04: a tree trunk with a bird in front
# of a blurred background, a night sky over the sea) with temporal noise, plus an
# ffmpeg lavfi pattern with text. Clips: a slow zoom, a hand-held shake, a whip
# pan, the synthetic pattern, a zoom-out that cuts hard to a pan.
# Writes a Markdown table: mean luma PSNR and SSIM of the decoded stream against
# its source, the bit rate the stream really took, frames per second (wall clock),
# and the VBV underflows the encoder logged; then one summary line per job and
# encoder (means over the clips).
# Usage: bench/scripts/vs_ffmpeg.sh [build-dir]
#   FRAMES=n   frames per clip (default 150)
#   MODES="fast normal slow highcq"   kvenc motion modes
#   TUNES="default reference"         kvenc tunes (reference only for normal)
#   JOBS="vcd mpeg2" CLIPS="zoom shake pan pattern cut"   subsets
#   KVENC_ARGS="..."  extra kvenc arguments (experiments)
#   CLIPDIR=dir  keep the clips there between runs (made once)
set -euo pipefail
build=${1:-build}
frames=${FRAMES:-150}
modes=${MODES:-fast normal slow highcq}
tunes=${TUNES:-default reference}
jobsel=${JOBS:-vcd mpeg2}
clipsel=${CLIPS:-zoom shake pan pattern cut}
kvenc="$build/bin/kvenc"
[ -x "$kvenc" ] || { echo "build $kvenc first" >&2; exit 1; }
photos=/usr/share/backgrounds
tree="$photos/Kleiber_by_Lukas_Baubkus.jpg"
sky="$photos/Infinite-Sea_by_Aury88.jpg"
if [ ! -f "$tree" ] || [ ! -f "$sky" ]; then
  echo "the photographs come with the Debian package lomiri-wallpapers-20.04 (tools/install-deps.sh)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clipdir=${CLIPDIR:-$work}
mkdir -p "$clipdir"

# Photographs scaled once to a working size (the moves crop 1280x720 out of them or zoom into them).
[ -f "$clipdir/tree.png" ] || ffmpeg -nostdin -v error -y -i "$tree" -vf scale=1920:1080 "$clipdir/tree.png"
[ -f "$clipdir/sky.png" ] || ffmpeg -nostdin -v error -y -i "$sky" -vf scale=1440:1440 "$clipdir/sky.png"

rate=30000/1001
half=$((frames / 2))
# name | inputs | filter graph ending in one 1280x720 stream
clips=(
  "zoom|-loop 1 -framerate $rate -i $clipdir/tree.png|[0:v]zoompan=z='1+0.0015*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1280x720:fps=$rate,noise=alls=3:allf=t"
  "shake|-loop 1 -framerate $rate -i $clipdir/tree.png|[0:v]crop=1280:720:x='500+8*sin(n/2.1)+3*sin(n/0.7)':y='240+6*cos(n/1.7)+2*sin(n/0.9)',noise=alls=3:allf=t"
  "pan|-loop 1 -framerate $rate -i $clipdir/tree.png|[0:v]crop=1280:720:x='min(640,max(0,(n-10)*24))':y='200+4*sin(n/3)',noise=alls=3:allf=t"
  "pattern|-f lavfi -i testsrc=s=1280x720:r=$rate|[0:v]null"
  "cut|-loop 1 -framerate $rate -i $clipdir/sky.png -loop 1 -framerate $rate -i $clipdir/tree.png|[0:v]zoompan=z='1.5-0.003*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1280x720:fps=$rate,noise=alls=3:allf=t,trim=end_frame=$half[a];[1:v]crop=1280:720:x='100+4*n':y=300,noise=alls=3:allf=t[b];[a][b]concat=n=2:v=1"
)

now() { date +%s.%N; }
fps() { echo "scale=0; $frames / ($2 - $1)" | bc; }
# kbit/s of a stream over the clip's duration (30000/1001 pictures a second)
kbps_of() { echo "scale=0; $(stat -c %s "$1") * 8 * 30000 / 1001 / $frames / 1000" | bc; }
# mean luma PSNR and SSIM of a decoded stream against the source clip
measure() {
  local log p s
  log=$(ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v]split[a][b];[1:v]split[c][d];[a][c]psnr;[b][d]ssim" -f null - 2>&1)
  p=$(sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' <<<"$log" | tail -1)
  s=$(sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' <<<"$log" | tail -1)
  echo "$p $s"
}

# key | title | size | kvenc video type | kbit/s | VBV bytes | GOP length | ffmpeg codec
jobs=(
  "vcd|Video-CD|352x240|mpeg1|1150|40960|18|mpeg1video"
  "mpeg2|MPEG-2|720x480|mpeg2|2000|229376|15|mpeg2video"
)

rows="$work/rows.txt"
: >"$rows"
row() { echo "$1" | tee -a "$rows"; }

echo "| job | clip | encoder | PSNR-Y dB | SSIM-Y | kbit/s | fps | kvenc model underflows |"
echo "|---|---|---|---|---|---|---|---|"
for job in "${jobs[@]}"; do
  IFS='|' read -r jkey jname size vtype kbps vbv gop fcodec <<<"$job"
  [[ " $jobsel " == *" $jkey "* ]] || continue
  for clip in "${clips[@]}"; do
    IFS='|' read -r cname inputs graph <<<"$clip"
    [[ " $clipsel " == *" $cname "* ]] || continue
    src="$clipdir/$cname-$size-$frames.y4m"
    if [ ! -f "$src" ]; then
      # shellcheck disable=SC2086 # the inputs are options split on purpose
      ffmpeg -nostdin -v error -y $inputs -filter_complex "$graph,scale=$size:flags=lanczos,format=yuv420p" \
        -frames:v "$frames" -f yuv4mpegpipe "$src.part"
      mv "$src.part" "$src"
    fi
    ext=$([ "$vtype" = mpeg1 ] && echo m1v || echo m2v)
    common=(-b:v "${kbps}k" -minrate "${kbps}k" -maxrate "${kbps}k" -bufsize $((vbv * 8)) -g "$gop" -bf 2)
    run_ffmpeg() {
      local label=$1
      shift
      local t0 t1 out="$work/f.$ext"
      t0=$(now)
      ffmpeg -nostdin -v error -y -i "$src" -c:v "$fcodec" "${common[@]}" "$@" -f "$fcodec" "$out"
      t1=$(now)
      row "| $jname | $cname | $label | $(measure "$out" "$src" | sed 's/ / | /') | $(kbps_of "$out") | $(fps "$t0" "$t1") | |"
    }
    if [ -z "${NO_FFMPEG:-}" ]; then
      run_ffmpeg "ffmpeg default"
      run_ffmpeg "ffmpeg hq" -mbd rd -trellis 1 -cmp 2 -subcmp 2 -dia_size 2
    fi
    ngop=$((gop / 3))
    for motion in $modes; do
      for tune in $tunes; do
        [ "$tune" = default ] || [ "$motion" = normal ] || continue
        out="$work/k.$ext"
        t0=$(now)
        # shellcheck disable=SC2086 # extra arguments split on purpose
        log=$("$kvenc" -i "$src" -o "$out" --video-type "$vtype" --rc cbr --bitrate "$kbps" --vbv "$vbv" \
          --gop "1,$((ngop - 1)),2" --motion "$motion" --tune "$tune" --pipeline --analyze-threads 2 \
          ${KVENC_ARGS:-} -v 2>&1)
        t1=$(now)
        under=$(grep -c "VBV buffer underflow (" <<<"$log" || true)
        row "| $jname | $cname | kvenc $motion $tune | $(measure "$out" "$src" | sed 's/ / | /') | $(kbps_of "$out") | $(fps "$t0" "$t1") | $under |"
      done
    done
  done
done

# Means over the clips, per job and encoder.
echo
echo "| job | encoder | mean PSNR-Y dB | mean SSIM-Y | mean kbit/s | mean fps |"
echo "|---|---|---|---|---|---|"
awk -F'|' '{ k = $2 "|" $4; p[k] += $5; s[k] += $6; b[k] += $7; f[k] += $8; n[k]++; if (!(k in o)) { o[k] = ++c; key[c] = k } }
  END { for (i = 1; i <= c; i++) { k = key[i]; split(k, a, "|");
          printf "|%s|%s| %.3f | %.5f | %d | %d |\n", a[1], a[2], p[k] / n[k], s[k] / n[k], b[k] / n[k], f[k] / n[k] } }' "$rows"
