#!/usr/bin/env bash
# Builds the exFAT benchmark card: 50,000 photos in 100 folders, written
# through exfat-fuse on a volume made by mkfs.exfat (4 KiB clusters), files of
# 700 bytes to 16 KiB (the head of a JPEG made by ImageMagick, then random
# bytes) with a few written in turns (chained), then every 20th file deleted
# (5 %). Needs root (loop device, FUSE).
#
#   make_exfat_bench_image.sh OUT_DIR
#
# OUT_DIR receives card.img, originals/ (a copy of every deleted file under its
# path on the card) and deleted.txt.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
# shellcheck source=../tests/fixtures/exfat_mount.sh
. "$here/../tests/fixtures/exfat_mount.sh"
work="$(mktemp -d)"
trap 'exfat_cleanup; rm -rf "$work"' EXIT
rm -rf "$out/originals" "$out/card.img.part"
mkdir -p "$out/originals" "$work/mnt"
truncate -s 768M "$out/card.img.part"
mkfs.exfat -c 4K -L BENCH "$out/card.img.part" >/dev/null
exfat_mount "$out/card.img.part" "$work/mnt"
convert -size 64x48 plasma: -seed 3 -quality 80 "$work/head.jpg"
python3 - "$work/mnt" "$out" "$work/head.jpg" <<'PY'
import os, random, shutil, sys
mnt, out = sys.argv[1], sys.argv[2]
head = open(sys.argv[3], "rb").read()[:600]
rng = random.Random(50000)
deleted = []
for d in range(100):
    folder = os.path.join(mnt, "DCIM", "%03dPHOTO" % (100 + d))
    os.makedirs(folder)
    names = ["IMG_%04d.JPG" % (d * 500 + f) for f in range(500)]
    # Five files of each folder are written in turns, a piece of each at a
    # time: their clusters interleave and they get FAT chains.
    turns = names[:5]
    handles = [open(os.path.join(folder, n), "wb") for n in turns]
    for h in handles:
        h.write(head)
    for piece in range(4):
        for h in handles:
            h.write(rng.randbytes(3000))
            h.flush()
    for h in handles:
        h.close()
    for n in names[5:]:
        with open(os.path.join(folder, n), "wb") as f:
            f.write(head + rng.randbytes(rng.randint(100, 16384 - len(head))))
    for i, n in enumerate(names):
        if i % 20 == 0:
            deleted.append(os.path.relpath(os.path.join(folder, n), mnt))
for p in deleted:
    os.makedirs(os.path.join(out, "originals", os.path.dirname(p)), exist_ok=True)
    shutil.copyfile(os.path.join(mnt, p), os.path.join(out, "originals", p))
for p in deleted:
    os.remove(os.path.join(mnt, p))
with open(os.path.join(out, "deleted.txt"), "w") as f:
    f.write("\n".join(deleted) + "\n")
PY
exfat_unmount
mv "$out/card.img.part" "$out/card.img"
