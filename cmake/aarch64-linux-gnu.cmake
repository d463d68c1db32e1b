# Cross-compiles for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 with a 64-bit
# system) with the distribution's cross compiler (Debian and Ubuntu:
# g++-aarch64-linux-gnu) and runs what it builds under qemu-aarch64 (Debian and
# Ubuntu: qemu-user):
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(AARCH64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${AARCH64_TRIPLET}-g++)

# Libraries and headers for arm64 come from the cross compiler's own tree
# (Debian's place for it is the default); programs run on the build machine.
set(AARCH64_SYSROOT /usr/${AARCH64_TRIPLET} CACHE PATH "Root of the arm64 C library and its headers")
set(CMAKE_FIND_ROOT_PATH ${AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the programs under qemu-aarch64, which finds
# the arm64 dynamic loader and libraries in that tree.
find_program(QEMU_AARCH64_PROGRAM qemu-aarch64)
if(QEMU_AARCH64_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64_PROGRAM} -L ${AARCH64_SYSROOT})
endif()
