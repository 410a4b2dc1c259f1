#!/usr/bin/env bash
# make_recall_corpus.sh OUTDIR [SEED]
# Makes the corpus of bench_recall: real files of every kind the carver knows,
# written by the tools that write them (ImageMagick, ffmpeg, LibreOffice, zip,
# 7z, gzip, ghostscript, sqlite3, fonts as shipped, text of every common kind),
# and lays them out in OUTDIR/raw.img at sector boundaries, in a shuffled
# order, separated by gaps of zeros or random bytes (or none). OUTDIR/manifest.tsv
# lists every file: kind (its extension), first sector, size, path.
set -euo pipefail
out=${1:?usage: make_recall_corpus.sh OUTDIR [SEED]}
seed=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/files"
files=$(cd "$out/files" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test samples: one small file of every kind.
"$here/../tests/fixtures/carve_make_samples.sh" "$work/samples" >/dev/null 2>&1
for f in "$work"/samples/*; do
  case "$(basename "$f")" in list) continue ;; esac
  cp "$f" "$files/"
done

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# More pictures, of several sizes.
for i in 1 2 3 4 5 6; do
  size=$((160 * i))x$((120 * i))
  convert -size "$size" plasma:fractal -seed "$((seed + i))" -quality $((60 + 5 * i)) "$files/photo$i.jpg"
  convert -size "$size" plasma:fractal -seed "$((seed + 10 + i))" "$files/shot$i.png"
done
for i in 1 2 3; do
  convert -size $((200 * i))x$((150 * i)) plasma:fractal -seed "$((seed + 20 + i))" -quality 55 "$files/phone$i.heic"
  convert -size $((200 * i))x$((150 * i)) plasma:fractal -seed "$((seed + 30 + i))" -quality 55 "$files/phone$i.avif"
  convert -size $((200 * i))x$((150 * i)) plasma:fractal -seed "$((seed + 40 + i))" -quality 70 "$files/web$i.webp"
  convert -size $((90 * i))x$((60 * i)) plasma:fractal -seed "$((seed + 50 + i))" -colors 64 "$files/anim$i.gif"
  convert -size $((90 * i))x$((60 * i)) plasma:fractal -seed "$((seed + 60 + i))" BMP3:"$files/paint$i.bmp"
done

# Sound and video.
for i in 1 2 3; do
  ff -f lavfi -i "sine=f=$((200 * i)):d=$((2 * i))" -c:a libmp3lame -b:a 128k "$files/track$i.mp3"
  ff -f lavfi -i "sine=f=$((250 * i)):d=$i" -c:a flac "$files/track$i.flac"
  ff -f lavfi -i "sine=f=$((300 * i)):d=$((2 * i))" -c:a libvorbis "$files/track$i.ogg"
  ff -f lavfi -i "sine=f=$((350 * i)):d=$((2 * i))" -c:a libopus "$files/voice$i.opus"
  ff -f lavfi -i "sine=f=$((400 * i)):d=$i" -c:a pcm_s16le "$files/note$i.wav"
  ff -f lavfi -i "testsrc=d=$i:s=160x120:r=15" -c:v mpeg4 "$files/movie$i.avi"
  ff -f lavfi -i "testsrc=d=$i:s=160x120:r=15" -c:v mpeg4 -f mp4 "$files/movie$i.mp4"
done

# Documents written by LibreOffice from plain text, in one run.
mkdir -p "$work/office"
for i in 1 2 3; do
  { echo "Report $i"; seq -f "Line %g of the report, written to be carved back." 1 $((200 * i)); } \
    > "$work/office/report$i.txt"
  { echo "a,b,c"; seq 1 $((300 * i)) | awk '{ print $1 "," $1 * 2 "," $1 * 3 }'; } > "$work/office/sheet$i.csv"
done
if command -v soffice >/dev/null; then
  (cd "$work/office" && HOME="$work" soffice --headless --convert-to docx report*.txt >/dev/null 2>&1 &&
    HOME="$work" soffice --headless --convert-to odt report1.txt report2.txt >/dev/null 2>&1 &&
    HOME="$work" soffice --headless --convert-to xlsx sheet*.csv >/dev/null 2>&1 &&
    HOME="$work" soffice --headless --convert-to pptx report1.txt >/dev/null 2>&1 || true)
  for f in "$work"/office/*.docx "$work"/office/*.odt "$work"/office/*.xlsx "$work"/office/*.pptx; do
    [ -f "$f" ] && cp "$f" "$files/lo-$(basename "$f")"
  done
fi
for i in 1 2 3; do
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile="$files/paper$i.pdf" \
     -c "/Helvetica findfont 14 scalefont setfont 1 1 $((3 * i)) { 72 700 moveto (Carved paper page) show showpage } for" \
     >/dev/null 2>&1
done

# Archives.
(cd "$work/office" && zip -q -X "$files/texts.zip" ./*.txt && 7z a -bd -bso0 "$files/texts.7z" ./*.csv)
for i in 1 2 3; do gzip -c "$work/office/report$i.txt" > "$files/report$i.txt.gz"; done

# Fonts as shipped.
for f in DejaVuSans.ttf DejaVuSerif-Bold.ttf DejaVuSansMono.ttf; do
  cp "/usr/share/fonts/truetype/dejavu/$f" "$files/$f"
done

# Text of every common kind.
cp /usr/share/common-licenses/Apache-2.0 "$files/license.txt"
cp /usr/share/common-licenses/GPL-3 "$files/gpl.txt"
for i in 1 2 3; do
  { echo '<!DOCTYPE html>'; echo '<html><body>'; seq -f '<p>paragraph %g</p>' 1 $((100 * i)); echo '</body></html>'; } \
    > "$files/page$i.html"
  { echo '<?xml version="1.0"?>'; echo '<items>'; seq -f '  <item id="%g"/>' 1 $((120 * i)); echo '</items>'; } \
    > "$files/items$i.xml"
  { echo '{"values": ['; seq -s ', ' 1 $((500 * i)); echo ']}'; } > "$files/values$i.json"
  cp "$work/office/sheet$i.csv" "$files/sheet$i.csv"
  for k in $(seq 1 $((80 * i))); do echo "2024-06-0$i 12:00:$((k % 60)) worker $k finished"; done > "$files/worker$i.log"
  { echo '#!/bin/sh'; seq -f 'echo "step %g"' 1 $((40 * i)); } > "$files/steps$i.sh"
  { echo '#!/usr/bin/env python3'; seq -f 'print("step %g")' 1 $((40 * i)); } > "$files/steps$i.py"
done

# The raw area.
python3 - "$files" "$out" "$seed" <<'PY'
import os, random, sys
files, out, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(seed)
names = sorted(os.listdir(files))
rng.shuffle(names)
sector = 512
with open(os.path.join(out, 'raw.img'), 'wb') as img, open(os.path.join(out, 'manifest.tsv'), 'w') as man:
    img.write(bytes(rng.getrandbits(8) for _ in range(sector * 8)))
    for name in names:
        data = open(os.path.join(files, name), 'rb').read()
        if not data:
            continue
        start = img.tell() // sector
        kind = name.rsplit('.', 1)[-1].lower()
        man.write(f"{kind}\t{start}\t{len(data)}\tfiles/{name}\n")
        img.write(data + bytes((-len(data)) % sector))
        gap = rng.choice(['none', 'zeros', 'zeros', 'random'])
        count = rng.randint(1, 8)
        if gap == 'zeros':
            img.write(bytes(sector * count))
        elif gap == 'random':
            img.write(bytes(rng.getrandbits(8) for _ in range(sector * count)))
    img.write(bytes(sector * 64))
PY
echo "corpus: $(wc -l < "$out/manifest.tsv") files in $out/raw.img ($(stat -c %s "$out/raw.img") bytes)"

# The formatted volume: the same files, in the same shuffled order, copied by
# mtools onto a FAT32 volume (4 KiB clusters; every other file into a folder),
# where The Sleuth Kit says each file's first sector; then the volume is
# quick-formatted (mkfs.fat again: a new boot sector, empty FATs and root
# folder; the files' data and the folder's old entries stay).
vol="$out/vol.img"
rm -f "$vol" "$out/vol-manifest.tsv"
truncate -s 320M "$vol"
mkfs.fat -F 32 -S 512 -s 8 -n RECALL -i 1234ABCD "$vol" >/dev/null
mmd -i "$vol" ::/DCIM
i=0
while IFS=$'\t' read -r kind _ size path; do
  name=$(printf 'F%04d.%s' "$i" "$kind")
  if ((i % 2)); then dest="DCIM/$name"; else dest="$name"; fi
  mcopy -i "$vol" "$out/$path" "::/$dest" < /dev/null
  printf '%s\t%s\t%s\n' "$dest" "$kind" "$path" >> "$work/copied"
  i=$((i + 1))
done < "$out/manifest.tsv"
fls -r -p "$vol" | awk -F'\t' '{ split($1, a, " "); sub(":", "", a[2]); print $2 "\t" a[2] }' > "$work/inodes"
while IFS=$'\t' read -r dest kind path; do
  inode=$(awk -F'\t' -v d="$dest" '$1 == d { print $2 }' "$work/inodes")
  first=$(istat "$vol" "$inode" < /dev/null | awk '/^Sectors:/ { getline; if (!done) print $1; done = 1 }')
  printf '%s\t%s\t%s\t%s\n' "$kind" "$first" "$(stat -c %s "$out/$path")" "$path" >> "$out/vol-manifest.tsv"
done < "$work/copied"
mkfs.fat -F 32 -S 512 -s 8 -n RECALL -i 1234ABCD "$vol" >/dev/null
echo "volume: $(wc -l < "$out/vol-manifest.tsv") files in $vol, quick-formatted"
