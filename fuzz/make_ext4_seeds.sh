#!/usr/bin/env bash
# make_ext4_seeds.sh [OUT]
# Rebuilds the seed corpora of the ext4 fuzz targets (OUT, default
# fuzz/corpus) from small volumes written through the kernel's driver (loop
# mounts: needs root): files and folders written, some removed, a folder
# removed with rm -r; 1 KiB and 4 KiB blocks, inline data, meta_bg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$here/corpus}")
work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
tools="python3 $here/ext4_seed_tools.py"
for t in ext4_superblock ext4_inode ext4_directory ext4_journal; do
  rm -rf "${out:?}/$t"
  mkdir -p "$out/$t"
done

# volume NAME SIZE MKFS-OPTIONS: a volume with a few files, a grown file, a
# folder of 80 entries, then removals, each step committed to the journal.
volume() {
  local img=$work/$1.img
  truncate -s "$2" "$img"
  # shellcheck disable=SC2086
  mkfs.ext4 -q -F $3 "$img"
  mount -o loop "$img" "$mnt"
  mkdir -p "$mnt/docs/old" "$mnt/many"
  printf 'a short note\n' > "$mnt/docs/note.txt"
  head -c 3000 /dev/urandom > "$mnt/docs/old/blob.bin"
  printf 'kept\n' > "$mnt/docs/keep.txt"
  for i in $(seq 1 80); do printf 'entry %s\n' "$i" > "$mnt/many/file_with_a_long_name_$i.txt"; done
  for r in 1 2 3 4 5 6; do head -c 2048 /dev/urandom >> "$mnt/docs/grown.bin"; head -c 1024 /dev/urandom >> "$mnt/docs/other.bin"; sync; done
  sync; sleep 6
  rm "$mnt/docs/note.txt" "$mnt/many/file_with_a_long_name_7.txt" "$mnt/docs/grown.bin"
  rm -r "$mnt/docs/old"
  sync; sleep 6
  umount "$mnt"
  echo "$img"
}

small=$(volume small1k 4M "-b 1024 -I 256")
big=$(volume big4k 16M "-b 4096")
inl=$(volume inline1k 4M "-b 1024 -I 256 -O inline_data")
meta=$(volume metabg 8M "-b 1024 -I 256 -O meta_bg,^resize_inode")

for v in "$small" "$big" "$inl" "$meta"; do
  name=$(basename "$v" .img)
  head -c 65536 "$v" > "$out/ext4_superblock/$name"
done
for v in "$small" "$inl" "$meta"; do
  name=$(basename "$v" .img)
  $tools pack "$v" > "$out/ext4_journal/$name"
done
$tools inode "$small" docs/other.bin > "$out/ext4_inode/extent-tree"
$tools inode "$inl" docs/keep.txt > "$out/ext4_inode/inline-file"
$tools inode "$inl" docs > "$out/ext4_inode/inline-folder"
$tools block "$small" many 0 > "$out/ext4_directory/hashed-root"
$tools block "$small" many 1 > "$out/ext4_directory/leaf"
$tools block "$big" docs 0 > "$out/ext4_directory/linear-4k"
$tools slack > "$out/ext4_directory/slack"
ls -l "$out"/ext4_*
