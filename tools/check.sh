#!/usr/bin/env bash
# Builds QUORL and runs every test: once as shipped, with warnings as errors,
# and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake g++ libgtest-dev util-linux

jobs=$(nproc)
cmake -S . -B build/check -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON
cmake --build build/check -j "$jobs"
(cd build/check && ctest --output-on-failure -j "$jobs")

# The install puts the program and its manual page under the chosen prefix.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/check --prefix "$prefix" >/dev/null
test -x "$prefix/bin/quorl" && test -f "$prefix/share/man/man1/quorl.1"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORL_WERROR=ON -DQUORL_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ctest --output-on-failure -j "$jobs")
