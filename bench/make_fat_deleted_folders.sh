#!/usr/bin/env bash
# A 1 GiB FAT32 volume (mkfs.fat and mtools) of 50,000 files in 100 folders,
# five of which are then deleted with everything in them: 2,500 deleted files
# whose folders' directories fill several clusters each, cleared from the
# table, with the later clusters between the files' data and, from a second
# session of writing, far from the first: part of them in a gap at the front
# of the volume, before the folder's first cluster (a 64 MiB scratch file was
# deleted there, and the writer had lost its next-free hint and started again
# at the front). Each folder mixes short and long names, empty files and files
# of one to several clusters.
#
#   make_fat_deleted_folders.sh OUTPUT.img ORIGINALS_DIR
#
# ORIGINALS_DIR receives a copy of every deleted file under its path on the
# volume, and "deleted.txt" listing those paths.
set -euo pipefail
out="$1"
originals="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8
rm -rf "$originals" "$out.part"
mkdir -p "$originals" "$work/src"

# Folder d, file f: an empty file every 23rd, else one to a few clusters.
# Long names differ from their first word on (names sharing a long prefix
# make mtools slow).
words=(amber birch cedar delta ember fjord grove harbor island jasper kettle lagoon meadow nectar orchid
  pebble quartz raven saffron tundra umber violet willow xenon yarrow zephyr)
python3 - "$work/src" "${words[@]}" <<'EOF'
import os, sys
root, words = sys.argv[1], sys.argv[2:]
for d in range(100):
    folder = os.path.join(root, "Folder %02d" % d if d % 2 else "F%02d" % d)
    os.makedirs(folder)
    for f in range(500):
        if d % 2:
            name = "%s %s report %03d.txt" % (words[f % 26], words[(f // 26) % 26], f)
        else:
            name = "F%03d.TXT" % f
        size = 0 if f % 23 == 0 else (f * 37 + d * 11) % 9000 + 20
        line = ("folder %d file %d " % (d, f)).encode()
        with open(os.path.join(folder, name), "wb") as out:
            out.write((line * (size // len(line) + 1))[:size])
EOF
mkfs.fat -F 32 -C -n ORPHANS -i 0000B0B0 "$out.part" 1048576 >/dev/null
# Two sessions, folder by folder in a fixed order (mcopy -s lists a host
# folder in no fixed order, so files are copied by name): the first 300 files
# of every folder, then the other 200 of every folder. Each folder's
# directory grows by a cluster now and then as its files are written, and in
# the second session it grows far from its first clusters, after the data
# of all the folders before it.
fsinfo_hint() {  # fsinfo_hint IMAGE CLUSTER: where the writer puts the next file
  python3 - "$@" <<'EOF'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps, = struct.unpack_from("<H", boot, 11)
    info, = struct.unpack_from("<H", boot, 48)
    f.seek(info * bps + 492)
    f.write(struct.pack("<I", int(sys.argv[2], 0)))
EOF
}
head -c $((64 * 1024 * 1024)) /dev/zero > "$work/scratch"
mcopy -i "$out.part" "$work/scratch" ::/SCRATCH.BIN
rm -f "$work/scratch"
cd "$work/src"
folder_of() { if [ $((10#$1 % 2)) -eq 1 ]; then echo "Folder $1"; else echo "F$1"; fi; }
copy() {  # copy FOLDER FIRST LAST: its files FIRST..LAST (by sorted name, 1-based)
  (cd "$1" && ls | sort | sed -n "$2,$3p" | tr '\n' '\0' |
    xargs -0 sh -c 'img="$1"; dest="$2"; shift 2; mcopy -i "$img" "$@" "$dest"' sh "$out.part" "::/$1/" >/dev/null)
}
for d in $(seq -w 0 99); do
  folder="$(folder_of "$d")"
  mmd -i "$out.part" "::/$folder"
  copy "$folder" 1 300
done
mdel -i "$out.part" ::/SCRATCH.BIN
fsinfo_hint "$out.part" 0xFFFFFFFF
for d in $(seq -w 0 99); do copy "$(folder_of "$d")" 301 500; done
for d in 07 24 51 68 93; do
  folder="$(folder_of "$d")"
  mkdir -p "$originals/$folder"
  cp "$folder"/* "$originals/$folder/"
  (cd "$folder" && ls | sort | sed "s|^|$folder/|") >> "$originals/deleted.txt"
  mdeltree -i "$out.part" "::/$folder"
done
mv "$out.part" "$out"
