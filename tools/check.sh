#!/usr/bin/env bash
# Builds QUORL and runs every test: once as shipped, with warnings as errors,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, once built for
# Windows and run under Wine, once built for arm64 and run under qemu, and then
# a short run of each fuzz target. It makes the three packages, the .deb for
# each of amd64 and arm64 and the Windows .zip, and checks them, and it checks
# that quorl.exe and the arm64 quorl leave a base with the same bytes as the
# Linux quorl.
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

# lintian_clean DEB: fails unless lintian gives the package no tag at all,
# information and pedantic ones included.
lintian_clean() {
  local tags
  tags=$(lintian --display-info --pedantic --display-experimental \
    --fail-on error,warning,info,pedantic,experimental "$1") || { echo "$tags"; return 1; }
  [ -z "$tags" ] || { echo "lintian tags $1:"$'\n'"$tags" >&2; return 1; }
}

# skips BUILD: the reasons that the tests just run in BUILD gave for what
# they skipped, each once.
skips() {
  grep -a -A1 ': Skipped$' "$1/Testing/Temporary/LastTest.log" | grep -av -e ': Skipped$' -e '^--$' |
    sort -u | sed 's/^/skipped: /' || true
}

# cross_build BUILD TOOLCHAIN: configures, builds and tests a cross build,
# whose tests run under the tool chain's emulator and say what they skipped,
# and makes its package.
cross_build() {
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON
  cmake --build "$1" -j "$jobs"
  (cd "$1" && ctest --output-on-failure -j "$jobs")
  skips "$1"
  cmake --build "$1" --target package
}

# check_deb DEB ARCHITECTURE: fails unless the .deb is for ARCHITECTURE, holds
# the program, its manual page and the documents that Debian's policy asks
# for, and draws no lintian tag.
check_deb() {
  holds "$(dpkg-deb -c "$1")" usr/bin/quorl usr/share/man/man1/quorl.1.gz \
    usr/share/doc/quorl/copyright usr/share/doc/quorl/changelog.gz
  [ "$(dpkg-deb -f "$1" Architecture)" = "$2" ] || { echo "$1 is not for $2" >&2; return 1; }
  lintian_clean "$1"
}

# QUORL_CHECK_JOBS caps the parallel jobs on a machine shared with others.
jobs=${QUORL_CHECK_JOBS:-$(nproc)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

stage "Linux build and tests"
# dpkg-dev: dpkg-buildflags, for Debian's hardening flags.
need_packages cmake g++ libgtest-dev util-linux locales dpkg-dev
cmake -S . -B build/check -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_WERROR=ON
cmake --build build/check -j "$jobs"
(cd build/check && ctest --output-on-failure -j "$jobs")

# The install puts the program and its manual page under the chosen prefix.
cmake --install build/check --prefix "$scratch/install" >/dev/null
test -x "$scratch/install/bin/quorl" && test -f "$scratch/install/share/man/man1/quorl.1.gz"

stage "Linux package"
# lintian gives the .deb no tag at all, and its stripped program still runs.
need_packages dpkg-dev lintian
cmake --build build/check --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/check/CMakeCache.txt)
deb=build/check/quorl_${version}_$(dpkg --print-architecture).deb
check_deb "$deb" "$(dpkg --print-architecture)"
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
cross_build build/windows cmake/mingw-w64-x86_64.cmake
zip=build/windows/quorl-${version}-win64.zip
holds "$(cmake -E tar tf "$zip")" quorl.exe README.txt LICENSE quorl.txt
# The program in the .zip, stripped, still runs under Wine as the one tested.
cmake -E make_directory "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$OLDPWD/$zip")
# Its texts are for Windows: every line ends with CR LF.
for text in "$scratch"/zip/quorl-*/README.txt "$scratch"/zip/quorl-*/quorl.txt; do
  if grep -q $'[^\r]$\|^$' "$text"; then echo "$text has a line without CR LF" >&2; exit 1; fi
done
under_wine() {
  WINEPREFIX=$PWD/build/windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@" </dev/null
}
test "$(under_wine "$scratch"/zip/quorl-*/quorl.exe --version)" = "$(under_wine build/windows/driver/quorl.exe --version)"

stage "Windows run against the Linux run"
# quorl.exe under Wine leaves the sample base, and a generated one, with the
# same bytes in every file as the Linux quorl does.
bash tools/compare_foreign_run.sh build/check build/windows

stage "arm64 build, tests under qemu, and package"
# Cross-compiled with Debian's aarch64 compiler against GoogleTest built from
# source; the tests, and the programs they start, run under qemu-aarch64.
need_packages g++-aarch64-linux-gnu qemu-user googletest dpkg-dev lintian
cross_build build/arm64 cmake/aarch64-linux-gnu.cmake
arm64_deb=build/arm64/quorl_${version}_arm64.deb
check_deb "$arm64_deb" arm64
dpkg-deb -x "$arm64_deb" "$scratch/arm64-deb"
arm64_sysroot=$(sed -n 's/^AARCH64_SYSROOT:PATH=//p' build/arm64/CMakeCache.txt)
under_qemu() { qemu-aarch64 -L "$arm64_sysroot" "$@" </dev/null; }
test "$(under_qemu "$scratch/arm64-deb/usr/bin/quorl" --version)" = "$(under_qemu build/arm64/driver/quorl --version)"

stage "arm64 run against the Linux run"
bash tools/compare_foreign_run.sh build/check build/arm64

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
