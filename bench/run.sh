#!/usr/bin/env bash
# Builds QUORL optimised and runs quorl-bench: a run over generated file bases
# against an in-place rewrite of the same files. The bases go into a temporary
# directory (under $TMPDIR, else /tmp) that is removed afterwards, also when
# the benchmark is interrupted. Extra arguments go to quorl-bench (e.g. --mib 64).
# Then quorl-keep-bench: the keep list against the cleaner alone, on the same
# kind of records, in memory.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake g++

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target quorl quorl-bench quorl-keep-bench >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/bench/bench/quorl-bench build/bench/driver/quorl --dir "$scratch" "$@"
build/bench/bench/quorl-keep-bench
