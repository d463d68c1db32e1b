#!/usr/bin/env bash
# Runs the Linux quorl and a cross-built one (quorl.exe under Wine, or the
# arm64 quorl under qemu-aarch64) over copies of the same file bases, and fails
# unless the two runs leave every file with the same bytes and end with the
# same summary:
#   tools/compare_foreign_run.sh LINUX_BUILD FOREIGN_BUILD
# The bases are the sample as copied from DOS (quorl-mkbase --sample, drive C:
# mapped with QUORL_DRIVE_C), the same with a keep list, a generated one with
# relative paths, and one with accented letters run with --letters=cp437 and a
# keep list that holds them. quorl.exe runs in the Windows build's own Wine prefix,
# as its tests do; the arm64 quorl finds its C library in the cross tree that
# the build was configured with.
set -euo pipefail
linux_build=$(realpath "$1")
foreign_build=$(realpath "$2")
mkbase=$linux_build/tools/quorl-mkbase
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [ -e "$foreign_build/driver/quorl.exe" ]; then
  kind=windows
  foreign_run() {
    WINEPREFIX=$foreign_build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@"
  }
  foreign_quorl=$foreign_build/driver/quorl.exe
else
  kind=arm64
  sysroot=$(sed -n 's/^AARCH64_SYSROOT:PATH=//p' "$foreign_build/CMakeCache.txt")
  [ -n "$sysroot" ] || { echo "$foreign_build is neither a Windows nor an arm64 build" >&2; exit 1; }
  foreign_run() { qemu-aarch64 -L "$sysroot" "$@"; }
  foreign_quorl=$foreign_build/driver/quorl
fi

# compare NAME MAIN_DIRECTORY_IN_BASE [WORD...]: runs both over copies of
# $scratch/NAME, with the WORDs on their command lines.
compare() {
  local name=$1 main=$2
  local words=("${@:3}")
  cp -a "$scratch/$name" "$scratch/$name-linux"
  cp -a "$scratch/$name" "$scratch/$name-$kind"
  # A copy from DOS has its drive C: in the directory C, named for quorl.exe
  # as Windows names it.
  local linux_drive=() foreign_drive=()
  if [ -d "$scratch/$name/C" ]; then
    linux_drive=("QUORL_DRIVE_C=$scratch/$name-linux/C")
    foreign_drive=("QUORL_DRIVE_C=$scratch/$name-$kind/C")
    [ "$kind" = windows ] && foreign_drive=("QUORL_DRIVE_C=$(foreign_run winepath -w "$scratch/$name-$kind/C")")
  fi
  local linux_out foreign_out
  linux_out=$(cd "$scratch/$name-linux/$main" && env "${linux_drive[@]}" "$linux_build/driver/quorl" "${words[@]}" </dev/null)
  foreign_out=$(cd "$scratch/$name-$kind/$main" && for drive in "${foreign_drive[@]}"; do export "$drive"; done &&
    foreign_run "$foreign_quorl" "${words[@]}" </dev/null)
  # Every file, by name and bytes (diff -r names the first that differs), but
  # the undo journal, which holds each file's identity on its host.
  diff -r -x QUORL.UND "$scratch/$name-linux" "$scratch/$name-$kind"
  local linux_done foreign_done
  linux_done=$(grep -a ': Done\. ' <<<"$linux_out")
  foreign_done=$(grep -a ': Done\. ' <<<"$foreign_out")
  [ "${linux_done#*:}" = "${foreign_done#*:}" ] ||
    { echo "the summaries differ: '$linux_done' and '$foreign_done'" >&2; return 1; }
  # And the run changed something, so that the comparison means something.
  ! diff -rq "$scratch/$name" "$scratch/$name-linux" >/dev/null ||
    { echo "the run over $name changed nothing" >&2; return 1; }
  # The undo gives back the base as it was, on both systems.
  (cd "$scratch/$name-linux/$main" && env "${linux_drive[@]}" "$linux_build/driver/quorl" --undo </dev/null >/dev/null)
  (cd "$scratch/$name-$kind/$main" && for drive in "${foreign_drive[@]}"; do export "$drive"; done &&
    foreign_run "$foreign_quorl" --undo </dev/null >/dev/null)
  # An empty area file that the run deleted comes back, empty, too.
  diff -r -x QUORL.UND "$scratch/$name" "$scratch/$name-linux"
  diff -r -x QUORL.UND "$scratch/$name" "$scratch/$name-$kind"
  echo "$name ($kind): the same bytes in $(find "$scratch/$name-linux" -type f | wc -l) files;${linux_done#*:}; undone on both"
}

"$mkbase" --sample "$scratch/sample" >/dev/null
compare sample C/BBS
# The sample again with a keep list, whose words are put back on the helper
# threads.
cp -a "$scratch/sample" "$scratch/kept"
printf 'BBS\r\nANSI\r\nEGA/VGA\r\nCOMMAND.COM\r\n' >"$scratch/kept/C/BBS/QUORL.KEP"
compare kept C/BBS
"$mkbase" "$scratch/generated" --seed 15 --areas 40 --fb-records 300 --fbe-records 120 >/dev/null
compare generated .
"$mkbase" "$scratch/accented" --seed 16 --areas 20 --fb-records 300 --fbe-records 120 --accented 3 >/dev/null
printf 'M\x99BEL\r\n\x90cole\r\n' >"$scratch/accented/QUORL.KEP"
compare accented . --letters=cp437
