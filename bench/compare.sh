#!/usr/bin/env bash
# Side-by-side comparison of kestrova-bench with the command-line tools photographers use, on
# the same photos in one run:
#   decode   the loader against a bare libjpeg-turbo decode            (target <= 1.5)
#   preview  a render at 100 % against a bare encode + decode          (target <= 1.3)
#   batch    fit to 1600 px at quality 85 against `gm convert -resize 1600x1600` run per file
#            (target <= 0.5) and `vipsthumbnail -s 1600` over all files in one process
#            (target <= 0.8); peak memory (target < 400 MB); sharpness of the outputs (the mean
#            luminance gradient) against gm's.
# Installs nothing; a tool that is missing is skipped.
#
# usage: bench/compare.sh [-b PATH_TO_kestrova-bench] [-r REPEATS] PHOTO.jpg...
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=""
repeats=3
while getopts "b:r:" opt; do
  case $opt in
    b) bench=$OPTARG ;;
    r) repeats=$OPTARG ;;
    *) echo "usage: $0 [-b kestrova-bench] [-r repeats] PHOTO..." >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  echo "usage: $0 [-b kestrova-bench] [-r repeats] PHOTO..." >&2
  exit 2
fi
if [ -z "$bench" ]; then
  for candidate in "$here"/../build/bench/kestrova-bench "$here"/../build-*/bench/kestrova-bench; do
    if [ -x "$candidate" ]; then bench=$candidate; break; fi
  done
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
  echo "kestrova-bench not found: build it or pass -b PATH" >&2
  exit 2
fi

photos=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

have() { command -v "$1" >/dev/null 2>&1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
field() { tr '\t' '\n' | sed -n "s/^$1=//p"; }      # a key=value field of a summary line
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
warm() { cat "${photos[@]}" >/dev/null; }            # every tool reads from the page cache

echo "kestrova-bench: $bench"
echo "photos: ${#photos[@]}, each time the best of $repeats runs"
echo

# ---- decode --------------------------------------------------------------------------------
warm
r=$("$bench" decode --repeat "$repeats" "${photos[@]}" 2>/dev/null | tail -n 1 | field ratio)
echo "decode:  loader / bare libjpeg-turbo = $r   (target <= 1.5)"

# ---- preview at 100 % ----------------------------------------------------------------------
r=$("$bench" preview --repeat "$repeats" "${photos[@]}" --mode 0 --scale 100 --quality 85 2>/dev/null |
  tail -n 1 | field ratio)
echo "preview: render at 100 % / bare encode+decode = $r   (target <= 1.3)"
echo

# ---- batch: fit to 1600 at quality 85 ------------------------------------------------------
mkdir -p "$work/k" "$work/g" "$work/v"
k_best=""; g_best=""; v_best=""; peak=""
for _ in $(seq "$repeats"); do
  warm
  line=$("$bench" batch --mode 1 --scale 1600 --quality 85 --dest "$work/k" "${photos[@]}" 2>/dev/null | tail -n 1)
  t=$(echo "$line" | field ms); t=${t%.*}
  p=$(echo "$line" | field peak_mb)
  if [ -z "$k_best" ] || [ "$t" -lt "$k_best" ]; then k_best=$t; fi
  if [ -z "$peak" ] || awk -v a="$p" -v b="$peak" 'BEGIN { exit !(a > b) }'; then peak=$p; fi

  if have gm; then
    warm
    start=$(now_ms)
    for f in "${photos[@]}"; do
      name=$(basename "$f"); gm convert "$f" -resize 1600x1600 -quality 85 "$work/g/${name%%.*}.jpg"
    done
    t=$(( $(now_ms) - start ))
    if [ -z "$g_best" ] || [ "$t" -lt "$g_best" ]; then g_best=$t; fi
  fi

  if have vipsthumbnail; then
    warm
    start=$(now_ms)
    vipsthumbnail -s 1600 -o "$work/v/%s.jpg[Q=85]" "${photos[@]}"
    t=$(( $(now_ms) - start ))
    if [ -z "$v_best" ] || [ "$t" -lt "$v_best" ]; then v_best=$t; fi
  fi
done
echo "batch (fit 1600, quality 85), best of $repeats:"
echo "  kestrova-bench batch          ${k_best} ms   peak ${peak} MB (target < 400)"
if [ -n "$g_best" ]; then
  echo "  gm convert per file           ${g_best} ms   ratio $(ratio "$k_best" "$g_best") (target <= 0.5)"
else
  echo "  gm convert: not installed, skipped"
fi
if [ -n "$v_best" ]; then
  echo "  vipsthumbnail, one process    ${v_best} ms   ratio $(ratio "$k_best" "$v_best") (target <= 0.8)"
else
  echo "  vipsthumbnail: not installed, skipped"
fi
echo

# ---- sharpness -------------------------------------------------------------------------------
# gm is asked once more, untimed, with -auto-orient, so that its pictures stand upright as ours
# do: JPEG's 8 by 8 blocks then fall on the same grid and the comparison is like for like.
sharp() { "$bench" sharpness "$@" 2>/dev/null | tail -n 1 | field mean_gradient; }
per_file() {  # per_file OURS_DIR THEIRS_DIR EXT
  for f in "$1"/*."$3"; do
    name=$(basename "$f")
    if [ -f "$2/$name" ]; then
      echo "    $name $(awk -v a="$(sharp "$f")" -v b="$(sharp "$2/$name")" 'BEGIN { printf "%.4f", a / b }')"
    fi
  done
}
if [ -n "$g_best" ]; then
  mkdir -p "$work/ga"
  for f in "${photos[@]}"; do
    name=$(basename "$f"); gm convert "$f" -auto-orient -resize 1600x1600 -quality 85 "$work/ga/${name%%.*}.jpg"
  done
fi
echo "sharpness (mean luminance gradient of the written JPEGs; higher is sharper):"
echo "  kestrova-bench  $(sharp "$work"/k/*.jpg)"
if [ -n "$g_best" ]; then echo "  gm convert      $(sharp "$work"/ga/*.jpg)"; fi
if [ -n "$v_best" ]; then echo "  vipsthumbnail   $(sharp "$work"/v/*.jpg)"; fi
if [ -n "$g_best" ]; then
  echo "  per file, kestrova / gm:"
  per_file "$work/k" "$work/ga" jpg
fi

# The resampler alone, before any JPEG encoding: the editor's scaled picture against gm's.
if [ -n "$g_best" ]; then
  mkdir -p "$work/kp" "$work/gp"
  "$bench" preview "${photos[@]}" --mode 1 --scale 1600 --quality 85 --out "$work/kp" >/dev/null 2>&1
  for f in "${photos[@]}"; do gm convert "$f" -auto-orient -resize 1600x1600 "$work/gp/$(basename "$f").png"; done
  echo "sharpness of the scaled pictures before encoding (PNG):"
  echo "  kestrova  $(sharp "$work"/kp/*.png)"
  echo "  gm        $(sharp "$work"/gp/*.png)"
  echo "  per file, kestrova / gm:"
  per_file "$work/kp" "$work/gp" png
fi
