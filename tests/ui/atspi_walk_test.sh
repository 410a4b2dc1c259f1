#!/usr/bin/env bash
# The desktop program walked through the accessibility bus (atspi_walk.py)
# on the sample card, in a display and a session bus of its own.
#   atspi_walk_test.sh PROGRAM
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "atspi_walk_test: $tool is needed" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' || { echo "atspi_walk_test: python3-pyatspi is needed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/../fixtures/sample_fat32.sh" "$work/card.img" >/dev/null
mkdir -p "$work/out" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
# A private data, configuration and runtime folder: no running copy of the
# user's, no scan logs or settings of theirs.
status=0
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  /usr/bin/python3 "$here/atspi_walk.py" "$program" "$work/card.img" "$work/out" >"$work/log" 2>&1 || status=$?
# The bus daemons' own chatter left out.
grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' \
  -e 'SpiRegistry daemon' -e 'XDG_RUNTIME_DIR' "$work/log" || true
exit $status
