#!/usr/bin/env bash
# Builds the thumbnail benchmark's source: an image file of COUNT JPEG photos
# (640 x 480, 40 different pictures taken in turn), one after the other, each
# starting on a sector, as a deep scan finds them on a camera card.
#
#   make_thumbnail_bench_image.sh OUTPUT.img [COUNT]   (default 20000)
set -euo pipefail
out="$1"
count="${2:-20000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for i in $(seq 0 39); do
  convert -seed "$((i + 1))" -size 640x480 plasma:fractal -blur 0x2 -quality 85 "$work/$(printf '%02d' "$i").jpg"
done
python3 - "$work" "$out" "$count" <<'PY'
import os, sys
work, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
pictures = [open(os.path.join(work, "%02d.jpg" % i), "rb").read() for i in range(40)]
with open(out, "wb") as f:
    for i in range(count):
        data = pictures[i % 40]
        f.write(data + b"\0" * (-len(data) % 512))
PY
