#!/usr/bin/env bash
# make_seeds.sh NUVARIN [OUT]
# Rebuilds the seed corpora (OUT, default fuzz/corpus) from volumes made by
# real tools: FAT12/16/32 volumes by mkfs.fat and mtools with live, deleted
# and long-named files and a deleted folder tree; an NTFS volume by mkntfs and
# ntfs-3g (needs root for FUSE) with the same kinds of files; and the scan logs
# and scan-log index the program NUVARIN (build/cli/nuvarin) writes when it
# scans them. Seeds are cut to the bytes the decoders read (a few KiB each);
# fuzz/seed_tools.py does the cutting and packing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
nuvarin=$(realpath "${1:?usage: make_seeds.sh NUVARIN [OUT]}")
out=$(realpath -m "${2:-$here/corpus}")
work=$(mktemp -d)
mnt=$work/mnt
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
tools="python3 $here/seed_tools.py"
for t in ntfs_record fat_volume ntfs_search fat_search scan_log relation dir_info config carve scan_record lznt1; do
  rm -rf "${out:?}/$t"
  mkdir -p "$out/$t"
done

# --- FAT volumes: the same tree on each kind -------------------------------
fat_tree() {  # fat_tree IMAGE
  local img=$1
  export MTOOLS_SKIP_CHECK=1
  mmd -i "$img" ::Docs ::Docs/Old ::Trash ::Trash/Sub
  printf 'a short letter, deleted\n' > "$work/letter.txt"
  printf 'still here\n' > "$work/keep.txt"
  head -c 1500 /dev/urandom > "$work/blob.bin"
  printf 'P1\n2 2\n0 1 1 0\n' > "$work/p.pbm"
  mcopy -i "$img" "$work/letter.txt" "::Docs/Old/Letter to Anna.txt"
  mcopy -i "$img" "$work/keep.txt" ::Docs/KEEP.TXT
  mcopy -i "$img" "$work/blob.bin" "::Docs/a rather long file name.bin"
  mcopy -i "$img" "$work/p.pbm" ::Trash/PIC.PBM
  mcopy -i "$img" "$work/letter.txt" "::Trash/Sub/inner note.txt"
  mdel -i "$img" "::Docs/Old/Letter to Anna.txt" "::Docs/a rather long file name.bin"
  mdeltree -i "$img" ::Trash
}
for layout in "12:-F 12 -s 1 -r 64:256" "16:-F 16 -s 1 -f 1 -r 64:2200" "32:-F 32 -s 1 -f 1 -R 2:33800"; do
  IFS=: read -r kind opts kib <<< "$layout"
  img=$work/fat$kind.img
  # shellcheck disable=SC2086
  mkfs.fat $opts -C "$img" "$kib" >/dev/null
  fat_tree "$img"
  if [ "$kind" = 32 ]; then
    $tools fat32-shrink "$img" > "$img.small"
    mv "$img.small" "$img"
  fi
  # The directory search also replays the fast scan's seeds (fuzz/CMakeLists.txt).
  $tools volume "$img" 0 > "$out/fat_volume/fat$kind"
  $tools volume "$img" 0 --wipe-boot > "$out/fat_search/fat$kind-noboot"
done
$tools volume "$work/fat16.img" 2 > "$out/fat_volume/fat16-at64k"
# Two volumes of other kinds one after the other, neither with its boot sector.
for pair in 32:16 16:32; do
  first=${pair%:*} second=${pair#*:}
  { cat "$out/fat_search/fat$first-noboot"; tail -c +2 "$out/fat_search/fat$second-noboot"; } \
    > "$out/fat_search/fat$first-then-fat$second-noboot"
done

# --- NTFS volume ---------------------------------------------------------------
img=$work/ntfs.img
truncate -s 2M "$img"
mkntfs -F -Q -q -c 512 "$img" >/dev/null 2>&1
mkdir -p "$mnt"
ntfs-3g "$img" "$mnt"
mkdir -p "$mnt/docs/deep/deeper" "$mnt/trash/sub"
printf 'resident note, deleted\n' > "$mnt/docs/note.txt"
head -c 3000 /dev/urandom > "$mnt/docs/data.bin"
printf 'P1\n2 2\n0 1 1 0\n' > "$mnt/docs/deep/deeper/pic.pbm"
printf 'still here\n' > "$mnt/docs/keep.txt"
head -c 1500 /dev/urandom > "$mnt/trash/a.dat"
printf 'b\n' > "$mnt/trash/sub/b.txt"
rm "$mnt/docs/note.txt" "$mnt/docs/data.bin" "$mnt/docs/deep/deeper/pic.pbm"
rm -r "$mnt/trash"
umount "$mnt"
sleep 0.5
$tools ntfs-mft "$img" > "$work/mft.bin"
# The record search also replays the fast scan's seed: an area that is only an MFT.
{ printf '\x00'; cat "$work/mft.bin"; } > "$out/ntfs_record/ntfs-2m"
$tools ntfs-area "$img" "$work/mft.bin" > "$out/ntfs_search/volume-start"

# --- LZNT1 compression units, as ntfs-3g writes them ------------------------
# The first unit of each compressed file of the test fixture: text (compressed
# chunks) and a file with holes inside its units.
bash "$here/../tests/fixtures/ntfs_compressed.sh" "$work/compressed" >/dev/null
while read -r path record; do
  case $path in
    comp/notes.txt | comp/small.txt | comp/holes.bin)
      $tools lznt1-unit "$work/compressed/compressed.img" "$record" > "$out/lznt1/$(basename "$path")" ;;
  esac
done < "$work/compressed/records.txt"

# --- Scan logs and the index, as the program writes them ----------------------
export XDG_DATA_HOME=$work/xdg
"$nuvarin" scan "$img" >/dev/null 2>&1
"$nuvarin" scan "$work/fat16.img" >/dev/null 2>&1
"$nuvarin" scan "$img" --mode deep --fresh >/dev/null 2>&1
"$nuvarin" scan "$work/fat12.img" --mode deep --fresh >/dev/null 2>&1
logs="$XDG_DATA_HOME/Nuvarin Data Recovery/ScanLog"
n=0
while IFS= read -r -d '' log; do
  case $log in *_Relation | *_DirInfo) continue ;; esac
  [ -s "$log" ] || continue
  n=$((n + 1))
  $tools pack-log "$log" > "$out/scan_log/log$n"
  [ -s "${log}_Relation" ] && cp "${log}_Relation" "$out/relation/relation$n"
  [ -s "${log}_DirInfo" ] && cp "${log}_DirInfo" "$out/dir_info/dirinfo$n"
done < <(find "$logs" -type f \( -name 'Fast_*' -o -name 'Pro_*' -o -name 'File_Type_*' \) -print0 | sort -z)
cp "$logs/config" "$out/config/two-deep-scans"
# The records the deleted-file scans keep in their scan folders.
n=0
while IFS= read -r -d '' record; do
  n=$((n + 1))
  cp "$record" "$out/scan_record/record$n"
done < <(find "$logs" -type f -name .scan-record -print0 | sort -z)
# --- Carving: the head of one file of each kind, after the option bytes --------
"$here/../tests/fixtures/carve_make_samples.sh" "$work/samples" >/dev/null 2>&1
while read -r name; do
  { printf '\x00\xff'; head -c 8192 "$work/samples/$name"; } > "$out/carve/$name"
done < "$work/samples/list"
# --- exFAT volumes, by a script of their own -----------------------------------
"$here/make_exfat_seeds.sh" "$out"
echo "seeds written to $out"
