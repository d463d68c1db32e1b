#!/usr/bin/env bash
# Runs the Linux quorl and quorl.exe under Wine over copies of the same file
# bases, and fails unless the two runs leave every file with the same bytes and
# end with the same summary:
#   tools/compare_windows_run.sh LINUX_BUILD WINDOWS_BUILD
# The bases are the sample as copied from DOS (quorl-mkbase --sample, drive C:
# mapped with QUORL_DRIVE_C), the same with a keep list, and a generated one
# with relative paths. quorl.exe
# runs in the Windows build's own Wine prefix, as its tests do.
set -euo pipefail
linux_build=$(realpath "$1")
windows_build=$(realpath "$2")
mkbase=$linux_build/tools/quorl-mkbase
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
wine_run() {
  WINEPREFIX=$windows_build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@"
}

# compare NAME MAIN_DIRECTORY_IN_BASE: runs both over copies of $scratch/NAME.
compare() {
  local name=$1 main=$2
  cp -a "$scratch/$name" "$scratch/$name-linux"
  cp -a "$scratch/$name" "$scratch/$name-windows"
  # A copy from DOS has its drive C: in the directory C, named as Windows
  # names it for quorl.exe.
  local linux_drive=() windows_drive=()
  if [ -d "$scratch/$name/C" ]; then
    linux_drive=("QUORL_DRIVE_C=$scratch/$name-linux/C")
    windows_drive=("QUORL_DRIVE_C=$(wine_run winepath -w "$scratch/$name-windows/C")")
  fi
  local linux_out windows_out
  linux_out=$(cd "$scratch/$name-linux/$main" && env "${linux_drive[@]}" "$linux_build/driver/quorl" </dev/null)
  windows_out=$(cd "$scratch/$name-windows/$main" &&
    env "${windows_drive[@]}" WINEPREFIX="$windows_build/wine-prefix" WINEDEBUG=-all \
      WINEDLLOVERRIDES="mscoree,mshtml=" wine "$windows_build/driver/quorl.exe" </dev/null)
  # Every file, by name and bytes (diff -r names the first that differs), but
  # the undo journal, which holds each file's identity on its host.
  diff -r -x QUORL.UND "$scratch/$name-linux" "$scratch/$name-windows"
  local linux_done windows_done
  linux_done=$(grep -a ': Done\. ' <<<"$linux_out")
  windows_done=$(grep -a ': Done\. ' <<<"$windows_out")
  [ "${linux_done#*:}" = "${windows_done#*:}" ] ||
    { echo "the summaries differ: '$linux_done' and '$windows_done'" >&2; return 1; }
  # And the run changed something, so that the comparison means something.
  ! diff -rq "$scratch/$name" "$scratch/$name-linux" >/dev/null ||
    { echo "the run over $name changed nothing" >&2; return 1; }
  # The undo gives back the base as it was, on both systems.
  (cd "$scratch/$name-linux/$main" && env "${linux_drive[@]}" "$linux_build/driver/quorl" --undo </dev/null >/dev/null)
  (cd "$scratch/$name-windows/$main" &&
    env "${windows_drive[@]}" WINEPREFIX="$windows_build/wine-prefix" WINEDEBUG=-all \
      WINEDLLOVERRIDES="mscoree,mshtml=" wine "$windows_build/driver/quorl.exe" --undo </dev/null >/dev/null)
  # An empty area file that the run deleted has nothing to put back.
  cp -a "$scratch/$name" "$scratch/$name-before"
  find "$scratch/$name-before" -type f -empty -delete
  diff -r -x QUORL.UND "$scratch/$name-before" "$scratch/$name-linux"
  diff -r -x QUORL.UND "$scratch/$name-before" "$scratch/$name-windows"
  echo "$name: the same bytes in $(find "$scratch/$name-linux" -type f | wc -l) files;${linux_done#*:}; undone on both"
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
