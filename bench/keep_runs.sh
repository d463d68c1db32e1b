#!/usr/bin/env bash
# The keep list's rows over a whole base: quorl --suggest-keep against a
# --dry-run, and a dirty run (--no-undo) with a QUORL.KEP of 200 and of 2,000
# entries, 10 of them in the texts, against the same run without one; on all
# processors and under `taskset -c 0,1`. The configurations take turns within
# each round, so that drift in a shared machine hits all alike; the figures
# are medians, after one round that warms the page cache. A dirty run's files
# are copied back over from a pristine copy before it, outside the timing. The
# base (512 MiB by default, as the benchmark's large base) goes into a
# temporary directory under $TMPDIR, else /tmp, removed afterwards.
#
#   bench/keep_runs.sh [MIB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake g++ util-linux bc

mib=${1:-512}
rounds=${2:-5}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target quorl quorl-mkbase quorl-keep-bench >/dev/null
quorl=$PWD/build/bench/driver/quorl
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
areas=48
pairs=$(((mib << 20) / areas / 402 + 1))
build/bench/tools/quorl-mkbase "$scratch/base" --areas "$areas" --fb-records "$pairs" --fbe-records "$pairs" \
  --regular >/dev/null
cp -r "$scratch/base/FILES" "$scratch/pristine"
build/bench/bench/quorl-keep-bench --lists "$scratch"
cd "$scratch/base"

# seconds CPUS ARGS...: the wall time of one quorl run.
seconds() {
  local cpus=$1 start end
  shift
  start=$(date +%s.%N)
  if [ "$cpus" = all ]; then "$quorl" "$@" >/dev/null 2>&1; else taskset -c "$cpus" "$quorl" "$@" >/dev/null 2>&1; fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

configs=(dry suggest dirty dirty200 dirty2000)
for cpus in all 0,1; do
  declare -A times=()
  for round in $(seq 0 "$rounds"); do
    for config in "${configs[@]}"; do
      rm -f QUORL.KEP
      case $config in
        dry) args=(--dry-run) ;;
        suggest) args=(--suggest-keep) ;;
        dirty*)
          args=(--no-undo)
          # Over the same files, as a run finds them: no file is cut and
          # written anew.
          for file in "$scratch"/pristine/*; do
            dd if="$file" of="FILES/${file##*/}" bs=1M conv=notrunc status=none
          done
          ;;
      esac
      case $config in
        dirty200) cp "$scratch/KEEP200.KEP" QUORL.KEP ;;
        dirty2000) cp "$scratch/KEEP2000.KEP" QUORL.KEP ;;
      esac
      t=$(seconds "$cpus" "${args[@]}")
      [ "$round" -gt 0 ] && times[$config]+="$t "
    done
  done
  declare -A m=()
  for config in "${configs[@]}"; do m[$config]=$(tr ' ' '\n' <<<"${times[$config]}" | grep . | median); done
  label="$mib MiB, 2 cpu"
  [ "$cpus" = all ] && label="$mib MiB, $(nproc) cpu"
  printf '%-16s --suggest-keep %.3f s, --dry-run %.3f s: ratio %.2f (aim 1.50)\n' "$label" \
    "${m[suggest]}" "${m[dry]}" "$(echo "${m[suggest]} / ${m[dry]}" | bc -l)"
  printf '%-16s dirty --no-undo %.3f s; with 200 entries (10 in the texts) %.3f s: ratio %.2f (aim 1.30);' \
    "$label" "${m[dirty]}" "${m[dirty200]}" "$(echo "${m[dirty200]} / ${m[dirty]}" | bc -l)"
  printf ' with 2,000 %.3f s: ratio %.2f (aim 1.50)\n' "${m[dirty2000]}" "$(echo "${m[dirty2000]} / ${m[dirty]}" | bc -l)"
  unset times m
done
