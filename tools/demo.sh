#!/usr/bin/env bash
# Builds QUORL, writes a small sample file base as it looks when copied from a
# DOS machine (upper-case names, C:\ paths in config.tg) into a fresh temporary
# directory, and shows its descriptions before, the keep list the base
# suggests, what a run would change (the preview), the descriptions after a
# QUORL run with that list, and the base given back by an undo.
# Nothing in the repository is changed; the build goes to build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake g++

cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" >/dev/null
bin=$PWD/build/demo
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
"$bin/tools/quorl-mkbase" --sample "$base" >/dev/null

# Drive C: of the DOS machine is this directory; the BBS lives in C:\BBS.
export QUORL_DRIVE_C=$base/C
cd "$QUORL_DRIVE_C/BBS"

echo "== The sample base, as copied from DOS (drive C: is $QUORL_DRIVE_C):"
(cd "$QUORL_DRIVE_C" && find . -mindepth 1 | sort | sed 's|^\./|   |')
echo
echo "== Before:"
"$bin/tools/quorl-mkbase" --dump .
echo
echo "== The words the base suggests to keep as written, into a new file to read:  quorl --suggest-keep > QUORL.NEW"
"$bin/driver/quorl" --suggest-keep >QUORL.NEW
cat QUORL.NEW
echo "   read, then kept as the list:  mv QUORL.NEW QUORL.KEP"
mv QUORL.NEW QUORL.KEP
echo
echo "== What a run would change, first (nothing is written):  quorl --diff"
"$bin/driver/quorl" --diff
echo
echo "== Running in C:\\BBS:  QUORL_DRIVE_C=$QUORL_DRIVE_C quorl -L"
"$bin/driver/quorl" -L
echo
echo "== After:"
"$bin/tools/quorl-mkbase" --dump .
echo
echo "== Undone (every record back as it was, from QUORL.UND):  quorl --undo"
"$bin/driver/quorl" --undo
"$bin/tools/quorl-mkbase" --dump . | head -n 6
echo
echo "== QUORL.LOG:"
# The log is CP437 with DOS line ends, as the BBS's other tools read it; shown
# here in the locale's characters, as quorl's own output is.
charset=$(locale charmap 2>/dev/null || true)
if [ -n "$charset" ] && command -v iconv >/dev/null && iconv -f CP437 -t "$charset//TRANSLIT" </dev/null 2>/dev/null; then
  iconv -f CP437 -t "$charset//TRANSLIT" QUORL.LOG | tr -d '\r'
else
  cat QUORL.LOG
fi
