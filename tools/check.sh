#!/usr/bin/env bash
# Builds QUORL and runs every test: once as shipped, with warnings as errors,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, once built for
# Windows and run under Wine, and then a short run of each fuzz target. It
# makes both packages, the .deb and the Windows .zip, and checks them, and it
# checks that quorl.exe leaves a base with the same bytes as the Linux quorl.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh

# stage NAME: says how long the stage before took, for the log.
stage() {
  if [ -n "${stage_name:-}" ]; then echo "== $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name=$1
  stage_start=$SECONDS
}

# holds LISTING FILE...: fails unless every FILE ends a line of LISTING (an
# archive's list of contents).
holds() {
  local listing=$1 file
  shift
  for file in "$@"; do
    grep -q "/$file\$" <<<"$listing" || { echo "the package lacks $file" >&2; return 1; }
  done
}

jobs=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

stage "Linux build and tests"
need_packages cmake g++ libgtest-dev util-linux locales
cmake -S . -B build/check -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON
cmake --build build/check -j "$jobs"
(cd build/check && ctest --output-on-failure -j "$jobs")

# The install puts the program and its manual page under the chosen prefix.
cmake --install build/check --prefix "$scratch/install" >/dev/null
test -x "$scratch/install/bin/quorl" && test -f "$scratch/install/share/man/man1/quorl.1.gz"

stage "Linux package"
# The .deb passes lintian without errors or warnings, and its stripped
# program still runs.
need_packages dpkg-dev lintian
cmake --build build/check --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/check/CMakeCache.txt)
deb=build/check/quorl_${version}_$(dpkg --print-architecture).deb
holds "$(dpkg-deb -c "$deb")" usr/bin/quorl usr/share/man/man1/quorl.1.gz \
  usr/share/doc/quorl/copyright usr/share/doc/quorl/changelog.gz
lintian --fail-on error,warning --display-info "$deb"
dpkg-deb -x "$deb" "$scratch/deb"
test "$("$scratch/deb/usr/bin/quorl" --version)" = "$(build/check/driver/quorl --version)"

stage "Linux build and tests under ASan and UBSan"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORL_WERROR=ON -DQUORL_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ctest --output-on-failure -j "$jobs")

stage "Windows build, tests under Wine, and package"
# Cross-compiled with MinGW-w64 against GoogleTest built from source; its
# tests run under Wine in a prefix of the build tree's own. nroff and col
# render the manual page as text for the .zip.
need_packages g++-mingw-w64-x86-64-posix wine wine64 googletest groff-base bsdextrautils
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON
cmake --build build/windows -j "$jobs"
(cd build/windows && ctest --output-on-failure -j "$jobs")
cmake --build build/windows --target package
zip=build/windows/quorl-${version}-win64.zip
holds "$(cmake -E tar tf "$zip")" quorl.exe README.md LICENSE quorl.txt
# The program in the .zip, stripped, still runs under Wine as the one tested.
cmake -E make_directory "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$OLDPWD/$zip")
under_wine() {
  WINEPREFIX=$PWD/build/windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@" </dev/null
}
test "$(under_wine "$scratch"/zip/quorl-*/quorl.exe --version)" = "$(under_wine build/windows/driver/quorl.exe --version)"

stage "Windows run against the Linux run"
# quorl.exe under Wine leaves the sample base, and a generated one, with the
# same bytes in every file as the Linux quorl does.
bash tools/compare_windows_run.sh build/check build/windows

stage "fuzzing"
# The fuzz targets, built with clang and libFuzzer, each run for a short fixed
# time on a corpus seeded by the file-base builder. libclang-rt-dev is the
# runtime of the distribution's default clang, whatever its version.
need_packages clang libclang-rt-dev
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON \
  -DQUORL_TESTS=OFF -DQUORL_FUZZ=ON
cmake --build build/fuzz -j "$jobs"
(cd build/fuzz && ctest --output-on-failure -L fuzz -j "$jobs")
stage ""
