#!/usr/bin/env bash
# The real parts of reading a disk as an ordinary user: the program installed
# with `cmake --install` into a temporary prefix, a system bus and a polkitd of
# the test's own, the installed policy and a rule for a test user of its own,
# and a FAT32 card image on a read-only loop device of its own.
#
#   polkit_real_test.sh BUILD_DIR SOURCE_DIR [WINDOW_TEST_PROGRAM]
#
# 1. With a rule that allows the program's action for the test user,
#    `nuvarin recover /dev/loopN` run as that user brings the card's deleted
#    files back byte for byte, owned by that user.
# 2. With a rule that refuses it: exit status 1, the message that permission
#    was refused, no file written and no folder made.
# 3. The desktop program's scan of the loop device as that user, allowed and
#    refused (WINDOW_TEST_PROGRAM, Granted.* and Refused.*).
#
# Other copies of the test suite run at the same time on the machine, so the
# test runs in a mount namespace of its own: its system bus socket (/run/dbus),
# its rules (/etc/polkit-1/rules.d) and its actions (/usr/share/polkit-1/actions,
# the system's own plus the installed policy) are bind mounts that only its
# processes see and that go away with it. The user, the loop device, the bus
# and polkitd are its own and are removed or stopped by their names and
# process ids. Needs root; exits with 77 (skipped) and the reason otherwise.
set -euo pipefail

build="$1"
source_dir="$2"
window_test="${3:-}"
action=org.nuvarin.datarecovery.open-device

skip() {
  echo "SKIPPED: $*"
  exit 77
}

if [ -z "${NUVARIN_POLKIT_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "root is needed for the loop device, the test user and the test's own polkitd"
  for tool in pkexec dbus-daemon dbus-send pkaction losetup setpriv useradd userdel unshare mkfs.fat mcopy convert \
              gs zip; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
  done
  [ -x /usr/lib/polkit-1/polkitd ] || skip "polkitd is not installed (Debian package polkitd)"
  [ -d /run/dbus ] || mkdir -p /run/dbus
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespaces here (unshare --mount fails)"
  NUVARIN_POLKIT_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

work="$(mktemp -d /tmp/nuvarin-polkit.XXXXXX)"
chmod 755 "$work"
user="nuvpk$$"
loop=""
dbus_pid=""
polkitd_pid=""
user_made=0

cleanup() {
  set +e
  [ -n "$polkitd_pid" ] && kill "$polkitd_pid" 2>/dev/null && wait "$polkitd_pid" 2>/dev/null
  [ -n "$dbus_pid" ] && kill "$dbus_pid" 2>/dev/null
  [ -n "$loop" ] && losetup -d "$loop"
  rm -f /etc/polkit-1/rules.d/50-nuvarin-test.rules "/usr/share/polkit-1/actions/org.nuvarin.datarecovery.policy"
  umount /usr/share/polkit-1/actions /etc/polkit-1/rules.d /run/dbus 2>/dev/null
  if [ "$user_made" -eq 1 ]; then
    for _ in $(seq 1 30); do userdel "$user" 2>/dev/null && break; sleep 1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The program as a user installs it.
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
nuvarin="$work/prefix/bin/nuvarin"
helper="$work/prefix/libexec/nuvarin/nuvarin-open-device"
policy="$work/prefix/share/polkit-1/actions/org.nuvarin.datarecovery.policy"
installed=("$nuvarin" "$helper" "$policy" "$work/prefix/share/man/man1/nuvarin.1")
if [ -n "$window_test" ]; then  # the desktop program is built
  installed+=("$work/prefix/bin/nuvarin-gui" "$work/prefix/libexec/nuvarin/nuvarin-archive-list"
              "$work/prefix/libexec/nuvarin/nuvarin-picture" "$work/prefix/share/applications/nuvarin-gui.desktop"
              "$work/prefix/share/nuvarin-data-recovery/Languages/English.ini")
fi
for f in "${installed[@]}"; do
  [ -e "$f" ] || fail "cmake --install did not install $f"
done
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" ||
  fail "the policy does not name the installed helper: $(grep exec.path "$policy")"

# The test user (useradd may find the files locked by another run for a moment).
for _ in $(seq 1 30); do
  if useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
       2>"$work/useradd.log"; then
    user_made=1
    break
  fi
  sleep 1
done
[ "$user_made" -eq 1 ] || { cat "$work/useradd.log"; fail "useradd $user"; }
as_user() {  # VAR=VALUE ... -- COMMAND ...: runs COMMAND as the test user in a clean environment
  local vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  setpriv --reuid="$user" --regid="$user" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$work/home-$user" LANG=C.UTF-8 "${vars[@]}" "$@"
}

# The card, on a read-only loop device the user may not open.
"$source_dir/tests/fixtures/sample_fat32.sh" "$work/card.img" "$work/manifest" >/dev/null
chmod -R a+rX "$work"
loop="$(losetup -r -f --show "$work/card.img")"
if as_user -- test -r "$loop"; then fail "$user may read $loop without permission; the test would prove nothing"; fi

# The test's own system bus and polkitd, the system's actions plus ours, and
# a rule folder of the test's own.
mkdir -p "$work/run-dbus" "$work/rules" "$work/actions"
cp -a /usr/share/polkit-1/actions/. "$work/actions/"
mount --bind "$work/run-dbus" /run/dbus
mount --bind "$work/rules" /etc/polkit-1/rules.d
mount --bind "$work/actions" /usr/share/polkit-1/actions
install -m 644 "$policy" /usr/share/polkit-1/actions/

dbus_pid="$(dbus-daemon --system --fork --print-pid)"
start_polkitd() {  # RESULT: starts polkitd with a rule that answers RESULT for the test user's use of the action
  if [ -n "$polkitd_pid" ]; then
    kill "$polkitd_pid"
    wait "$polkitd_pid" 2>/dev/null || true
    polkitd_pid=""
  fi
  cat >/etc/polkit-1/rules.d/50-nuvarin-test.rules <<EOF
polkit.addRule(function(action, subject) {
  if (action.id == "$action" && subject.user == "$user") return polkit.Result.$1;
});
EOF
  chmod 644 /etc/polkit-1/rules.d/50-nuvarin-test.rules
  /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
  polkitd_pid=$!
  for _ in $(seq 1 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q "boolean true"; then
      return 0
    fi
    kill -0 "$polkitd_pid" 2>/dev/null || { cat "$work/polkitd.log"; fail "polkitd ended"; }
    sleep 0.1
  done
  fail "polkitd did not appear on the test's system bus"
}

start_polkitd YES
# polkitd reads the installed policy with its defaults.
pkaction --verbose --action-id "$action" >"$work/pkaction.txt" 2>&1 || { cat "$work/pkaction.txt"; fail "pkaction"; }
for want in "implicit any:      no" "implicit inactive: no" "implicit active:   auth_admin_keep" \
            "org.freedesktop.policykit.exec.path -> $helper"; do
  grep -qF -- "$want" "$work/pkaction.txt" || { cat "$work/pkaction.txt"; fail "pkaction does not show: $want"; }
done

# 1. Allowed: the deleted files come back byte for byte, owned by the user.
# The user's own folders: home, scan-log folders, where files are recovered to.
mkdir -p "$work/home-$user" "$work/data-1" "$work/data-2" "$work/mine"
chown "$user:$user" "$work/home-$user" "$work/data-1" "$work/data-2" "$work/mine"
out="$work/mine/recovered"
as_user XDG_DATA_HOME="$work/data-1" -- "$nuvarin" recover "$loop" --to "$out" >"$work/allowed.txt" 2>&1 ||
  { cat "$work/allowed.txt"; fail "nuvarin recover $loop as $user (allowed)"; }
files=0
while IFS=$'\t' read -r on_card original; do
  files=$((files + 1))
  match=""
  while IFS= read -r -d '' candidate; do
    if cmp -s "$candidate" "$original"; then match="$candidate"; fi
  done < <(find "$out" -type f -print0)
  [ -n "$match" ] || { cat "$work/allowed.txt"; find "$out"; fail "$on_card did not come back byte for byte"; }
done <"$work/manifest"
[ "$files" -eq 5 ] || fail "the card's manifest lists $files files, not 5"
foreign="$(find "$out" "$work/data-1" ! -user "$user")"
[ -z "$foreign" ] || fail "not owned by $user: $foreign"
[ -n "$(find "$work/data-1" -type f)" ] || fail "no scan log was written for $user"

# 2. Refused: exit status 1, the message, nothing written.
start_polkitd NO
out2="$work/mine/refused"
set +e
as_user XDG_DATA_HOME="$work/data-2" -- "$nuvarin" recover "$loop" --to "$out2" >"$work/refused.txt" 2>&1
status=$?
set -e
[ "$status" -eq 1 ] || { cat "$work/refused.txt"; fail "exit status $status when refused, not 1"; }
grep -qF "Reading $loop needs an administrator's permission, and it was refused." "$work/refused.txt" ||
  { cat "$work/refused.txt"; fail "the refusal is not told"; }
[ ! -e "$out2" ] || fail "$out2 was made although permission was refused"
[ -z "$(ls -A "$work/data-2")" ] || fail "written although permission was refused: $(find "$work/data-2")"

# 3. The desktop program, refused (the rule in force) and allowed.
if [ -n "$window_test" ]; then
  window() {  # FILTER DATA_FOLDER
    mkdir -p "$2" "$work/runtime-$1"
    chown "$user:$user" "$2" "$work/runtime-$1"
    chmod 700 "$work/runtime-$1"
    as_user XDG_DATA_HOME="$2" XDG_RUNTIME_DIR="$work/runtime-$1" QT_QPA_PLATFORM=offscreen TMPDIR="$work/mine" \
      NUVARIN_TEST_DEVICE="$loop" NUVARIN_TEST_OPEN_DEVICE="$helper" NUVARIN_TEST_MANIFEST="$work/manifest" \
      -- "$window_test" --gtest_filter="$1.*" >"$work/window-$1.txt" 2>&1 ||
      { cat "$work/window-$1.txt"; fail "the window test $1 as $user"; }
    grep -q "PASSED.* 1 test" "$work/window-$1.txt" || { cat "$work/window-$1.txt"; fail "the window test $1 ran no test"; }
  }
  window Refused "$work/data-3"
  start_polkitd YES
  window Granted "$work/data-4"
fi

echo "allowed, as $user:"
sed 's/^/  /' "$work/allowed.txt" | tail -n 4
echo "refused, as $user:"
sed 's/^/  /' "$work/refused.txt"
echo "PASSED: nuvarin read $loop as $user through polkit and the helper; refused, it wrote nothing"
