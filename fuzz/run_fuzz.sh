#!/usr/bin/env bash
# run_fuzz.sh [TARGET|all|list] [SECONDS]
# Builds the libFuzzer targets with clang++-14 (address and undefined-behaviour
# sanitizers) in build-fuzz/ and runs TARGET (default: all, one after the
# other) for SECONDS each (default 60), by default at the lowest priority.
#   corpus:   build-fuzz/corpus/TARGET, seeded from fuzz/corpus/TARGET
#   findings: build-fuzz/findings/TARGET (turn each into a test under tests/)
#   CPU time: one line per run appended to build-fuzz/cpu-seconds.log
# FUZZ_NO_BUILD=1 runs what is built (for several runs side by side);
# FUZZ_NICE sets the priority (default 19, the lowest).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
b=$root/build-fuzz
targets=(ntfs_record fat_volume ntfs_search fat_search scan_log relation dir_info config carve scan_report scan_record
         open_device_args ext4_superblock ext4_inode ext4_directory ext4_journal
         exfat_boot exfat_entry_set exfat_volume exfat_search lznt1)
what=${1:-all}
seconds=${2:-60}
if [ "$what" = list ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
if [ "$what" != all ]; then
  printf '%s\n' "${targets[@]}" | grep -qx "$what" || { echo "unknown target $what (run_fuzz.sh list)" >&2; exit 2; }
  targets=("$what")
fi
command -v clang++-14 >/dev/null || { echo "missing clang++-14 (clang-14, libclang-rt-14-dev)" >&2; exit 1; }

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -g -O1"
if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$b" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DNUVARIN_BUILD_TESTS=OFF -DNUVARIN_BUILD_BENCH=OFF -DNUVARIN_BUILD_GUI=OFF -DNUVARIN_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" "${launcher[@]}" >/dev/null
nice -n "${FUZZ_NICE:-19}" cmake --build "$b" -j2 --target "${targets[@]/%/_fuzz}"
fi

max_len() {
  case $1 in
    config | scan_report | scan_record | open_device_args) echo 8192 ;;
    relation | dir_info) echo 32768 ;;
    carve | ext4_superblock | ext4_directory) echo 70000 ;;
    ext4_journal) echo 400000 ;;
    exfat_volume | exfat_search) echo 262144 ;;
    lznt1) echo 66000 ;;
    *) echo 131072 ;;
  esac
}

for t in "${targets[@]}"; do
  corpus=$b/corpus/$t
  findings=$b/findings/$t
  mkdir -p "$corpus" "$findings"
  seeds=("$t")
  case $t in
    ntfs_search) seeds+=(ntfs_record) ;;
    fat_search) seeds+=(fat_volume) ;;
    exfat_boot | exfat_search) seeds+=(exfat_volume) ;;
  esac
  for s in "${seeds[@]}"; do
    [ -d "$here/corpus/$s" ] && cp -n "$here/corpus/$s"/* "$corpus/" 2>/dev/null || true
  done
  echo "== $t for ${seconds}s"
  # ASan's leak check stays on; a run that ends on a finding keeps its input in $findings.
  set +e
  ( cd "$findings" && nice -n "${FUZZ_NICE:-19}" /usr/bin/time -f "%U %S" -o "$b/.time.$t" \
      "$b/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 \
      -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 "$corpus" )
  status=$?
  set -e
  read -r user sys < <(tail -n 1 "$b/.time.$t") || { user=0; sys=0; }
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')
  echo "$(date -Is) $t cpu_seconds=$cpu exit=$status" >> "$b/cpu-seconds.log"
  awk -v t="$t" '$2 == t { split($3, a, "="); sum += a[2] } END { printf "%s: %d CPU seconds in all\n", t, sum }' \
    "$b/cpu-seconds.log"
  [ $status -eq 0 ] || { echo "$t stopped on a finding (exit $status): see $findings" >&2; exit $status; }
done
