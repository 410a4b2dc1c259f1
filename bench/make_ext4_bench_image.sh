#!/usr/bin/env bash
# Builds IMAGE, a 1 GiB ext4 volume (mkfs.ext4's defaults) written through
# the kernel's driver (a loop mount; needs root): 20,000 files of 1 to 64 KiB
# in 40 folders and a few large files; then 5 % of the files (every
# twentieth) removed one by one. IMAGE.manifest lists the removed files
# ("md5 <TAB> size <TAB> path"). Used by bench_ext4; made once and cached
# outside the repository.
set -euo pipefail
img=${1:?usage: make_ext4_bench_image.sh IMAGE}
work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
rm -f "$img.part"
truncate -s 1G "$img.part"
mkfs.ext4 -q -F "$img.part"
mount -o loop "$img.part" "$mnt"
python3 - "$mnt" "$img.manifest.part" <<'PY'
import hashlib, os, random, sys
root, manifest = sys.argv[1], sys.argv[2]
r = random.Random(20000)
files = []
for d in range(40):
    os.makedirs(os.path.join(root, 'folder%02d' % d))
    for f in range(500):
        rel = 'folder%02d/file%03d.bin' % (d, f)
        data = r.randbytes(r.randint(1024, 65536))
        open(os.path.join(root, rel), 'wb').write(data)
        files.append((rel, hashlib.md5(data).hexdigest(), len(data)))
for i in range(4):
    data = r.randbytes(20 << 20)
    open(os.path.join(root, 'large%d.bin' % i), 'wb').write(data)
os.sync()
with open(manifest, 'w') as m:
    for rel, digest, size in files[7::20]:
        m.write('%s\t%d\t%s\n' % (digest, size, rel))
PY
sync
sleep 6
cut -f3 "$img.manifest.part" | while IFS= read -r rel; do rm "$mnt/$rel"; done
sync
sleep 6
umount "$mnt"
mv "$img.manifest.part" "$img.manifest"
mv "$img.part" "$img"
