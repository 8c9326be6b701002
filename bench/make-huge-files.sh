#!/usr/bin/env bash
# Writes a folder of small files that decode to huge pictures, for checking that loading and
# converting them stays within the decode budget:
#   kestrova-bench load DIR    (its last line prints the process's peak memory)
# Three 16384 x 16384 PNG (RGB, RGBA, grey) and a 1-bit one, written with Python's zlib; a
# GIF of 16384 x 16384 and one of 16384 x 8192, a deflate TIFF of 16384 x 16384 and a lossless
# WebP of 16383 x 16383, written with GraphicsMagick's gm (skipped when it is missing; it needs
# a few GB of memory and a minute to make them).
#
# usage: bench/make-huge-files.sh DIR
set -euo pipefail
dir=${1:?usage: $0 DIR}
mkdir -p "$dir"

python3 - "$dir" <<'EOF'
import struct, sys, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

def png(path, side, depth, colour, channels_bits):
    # channels_bits: bits per pixel, for the length of a row
    row = b"\0" + b"\0" * ((side * channels_bits + 7) // 8)
    z = zlib.compressobj(9)
    body = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, depth, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", body))
        f.write(chunk(b"IEND", b""))

d = sys.argv[1]
png(d + "/huge-rgb.png", 16384, 8, 2, 24)
png(d + "/huge-rgba.png", 16384, 8, 6, 32)
png(d + "/huge-grey.png", 16384, 8, 0, 8)
png(d + "/huge-1bit.png", 16384, 1, 0, 1)
EOF

if command -v gm >/dev/null 2>&1; then
  gm convert -size 16384x16384 xc:white "$dir/huge.gif"
  gm convert -size 16384x8192 xc:gray "$dir/huge-wide.gif"
  gm convert -size 16384x16384 xc:white -compress Zip "$dir/huge.tif"
  gm convert -size 16383x16383 xc:white -define webp:lossless=true "$dir/huge.webp"
else
  echo "gm not found: GIF, TIFF and WebP files skipped" >&2
fi
ls -l "$dir"
