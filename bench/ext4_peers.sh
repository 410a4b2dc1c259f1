#!/usr/bin/env bash
# ext4_peers.sh IMAGE: the open tools that undelete ext4 files, on a copy of
# the benchmark's image each: extundelete --restore-all and ext4magic -r
# (recover from the journal). Prints each tool's time and how many of the
# removed files (IMAGE.manifest) it brought back byte-exact, and under their
# names. Both are Debian packages (extundelete, ext4magic).
set -uo pipefail
img=${1:?usage: ext4_peers.sh IMAGE}
manifest=$img.manifest
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {  # count DIR: byte-exact (any name) and named matches
  python3 - "$1" "$manifest" <<'PY'
import hashlib, os, sys
found = {}
for d, _, names in os.walk(sys.argv[1]):
    for n in names:
        p = os.path.join(d, n)
        found[os.path.relpath(p, sys.argv[1])] = hashlib.md5(open(p, 'rb').read()).hexdigest()
removed = [l.rstrip('\n').split('\t') for l in open(sys.argv[2])]
sums = set(found.values())
exact = sum(1 for s, _, _ in removed if s in sums)
named = sum(1 for s, _, p in removed if any(k.endswith(p) and v == s for k, v in found.items()))
print('%d files written, %d of %d removed byte-exact, %d with their names' % (len(found), exact, len(removed), named))
PY
}
for tool in extundelete ext4magic; do
  command -v "$tool" >/dev/null || { echo "$tool: not installed"; continue; }
  cp --sparse=always "$img" "$work/copy.img"
  out=$work/$tool
  mkdir -p "$out"
  start=$(date +%s.%N)
  if [ "$tool" = extundelete ]; then
    (cd "$out" && timeout 600 extundelete "$work/copy.img" --restore-all >"$work/log" 2>&1)
  else
    timeout 600 ext4magic "$work/copy.img" -r -d "$out" >"$work/log" 2>&1
  fi
  status=$?
  end=$(date +%s.%N)
  printf '%s: exit %d after %.1f s; ' "$tool" "$status" "$(echo "$end - $start" | bc)"
  count "$out"
  tail -n 2 "$work/log" | sed "s/^/  $tool: /"
  rm -rf "$out" "$work/copy.img"
done
