#!/usr/bin/env bash
# Builds QUORL and runs every test: once as shipped, with warnings as errors,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, and then a short
# run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
need_packages cmake g++ libgtest-dev util-linux locales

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

# The fuzz targets, built with clang and libFuzzer, each run for a short fixed
# time on a corpus seeded by the file-base builder.
need_packages clang libclang-rt-14-dev
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON \
  -DQUORL_TESTS=OFF -DQUORL_FUZZ=ON
cmake --build build/fuzz -j "$jobs"
(cd build/fuzz && ctest --output-on-failure -L fuzz -j "$jobs")
