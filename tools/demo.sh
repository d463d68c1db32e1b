#!/usr/bin/env bash
# Builds QUORL, writes a sample file base into a fresh temporary directory and
# runs QUORL over it there. Nothing in the repository is changed.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake g++ libgtest-dev

cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" >/dev/null
bin=$PWD/build/demo
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
"$bin/tools/quorl-mkbase" "$base" --seed 1995 --areas 6 --fb-records 4 --fbe-records 2
cd "$base"
"$bin/driver/quorl" -L
echo
echo "QUORL.LOG:"
cat QUORL.LOG
