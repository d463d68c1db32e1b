#!/usr/bin/env bash
# Builds QUORL optimised and runs quorl-bench: a run over generated file bases
# against an in-place rewrite of the same files, in a temporary directory that
# is removed afterwards. Extra arguments go to quorl-bench (e.g. --mib 64).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake g++

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target quorl quorl-bench >/dev/null
build/bench/bench/quorl-bench build/bench/driver/quorl "$@"
