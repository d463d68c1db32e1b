# Cross-compiles for 64-bit Windows with the distribution's MinGW-w64 compilers
# (Debian and Ubuntu: g++-mingw-w64-x86-64-posix) and runs what it builds under
# Wine (Debian and Ubuntu: wine and wine64):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix variant of the compilers is named, not the plain names, which point
# to the win32 variant when both are installed: only the posix variant's C++
# library has std::thread and std::mutex (GCC 12's win32 one has neither). Its
# thread library, winpthreads, is linked in statically like everything else.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# One .exe that needs only the DLLs that come with Windows: the C++ runtime,
# libgcc and winpthreads go into it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries and headers for Windows come from the cross-compiler's own tree
# (Debian's place for it is the default); programs run on the build machine.
set(MINGW_SYSROOT /usr/${MINGW_TRIPLET} CACHE PATH "Root of the MinGW-w64 headers and libraries")
set(CMAKE_FIND_ROOT_PATH ${MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the .exe files under Wine.
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
