#!/usr/bin/env bash
# make_exfat_seeds.sh [OUT]
# Rebuilds the exFAT seed corpora (OUT, default fuzz/corpus; make_seeds.sh
# calls it): 1 MiB volumes made by mkfs.exfat with clusters of 512 bytes and
# 4 KiB, written and partly deleted through exfat-fuse (needs root: a loop
# device and FUSE) with folders, long and Cyrillic names, chained files and a
# deleted folder tree. Seeds are the volumes without their zero tail, the
# same with both boot sectors wiped, the boot regions alone, and the
# directory clusters alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$here/corpus}")
work=$(mktemp -d)
mnt=$work/mnt
# shellcheck source=../tests/fixtures/exfat_mount.sh
. "$here/../tests/fixtures/exfat_mount.sh"
trap 'exfat_cleanup; rm -rf "$work"' EXIT
tools="python3 $here/seed_tools.py"
for t in exfat_boot exfat_entry_set exfat_volume exfat_search; do
  rm -rf "${out:?}/$t"
  mkdir -p "$out/$t"
done
mkdir -p "$mnt"

exfat_tree() {  # exfat_tree IMAGE
  exfat_mount "$1" "$mnt"
  mkdir -p "$mnt/Docs/Old" "$mnt/Trash/Sub" "$mnt/Фото"
  printf 'a short letter, deleted\n' > "$mnt/Docs/Old/Letter to Anna.txt"
  printf 'still here\n' > "$mnt/Docs/keep.txt"
  head -c 1500 /dev/urandom > "$mnt/Docs/a rather long file name that needs three name entries.bin"
  printf 'P1\n2 2\n0 1 1 0\n' > "$mnt/Trash/PIC.PBM"
  printf 'inner note\n' > "$mnt/Trash/Sub/inner note.txt"
  printf 'P1\n1 1\n1\n' > "$mnt/Фото/снимок.pbm"
  # Written in turns: both get FAT chains.
  python3 - "$mnt/Docs" <<'PY'
import os, sys
a = open(os.path.join(sys.argv[1], "chained one.dat"), "wb")
b = open(os.path.join(sys.argv[1], "chained two.dat"), "wb")
for i in range(6):
    for f, fill in ((a, b"a"), (b, b"b")):
        f.write(fill * 700)
        f.flush()
        os.fsync(f.fileno())
PY
  rm "$mnt/Docs/Old/Letter to Anna.txt" "$mnt/Docs/a rather long file name that needs three name entries.bin"
  rm "$mnt/Docs/chained one.dat" "$mnt/Фото/снимок.pbm"
  rm -r "$mnt/Trash"
  exfat_unmount
}

for cluster in 512 4K; do
  img=$work/exfat-$cluster.img
  truncate -s 1M "$img"
  mkfs.exfat -c "$cluster" -b 4K -L SEED "$img" >/dev/null
  exfat_tree "$img"
  $tools volume "$img" 0 > "$out/exfat_volume/exfat-$cluster"
  # The search and the boot target also replay the volumes (fuzz/CMakeLists.txt).
  $tools volume "$img" 2 --wipe-boot --wipe-exfat-backup > "$out/exfat_search/exfat-$cluster-no-boot-at-64k"
  $tools exfat-regions "$img" > "$out/exfat_boot/regions-$cluster"
  $tools exfat-directories "$img" > "$out/exfat_entry_set/directories-$cluster"
done
# A backup region alone, its main one gone.
$tools volume "$work/exfat-512.img" 0 --wipe-boot > "$out/exfat_boot/main-wiped"
echo "exFAT seeds written to $out"
