# GoogleTest for a cross build: the host's GoogleTest is built for the host, so
# it is built here from source, with the cross-compiler, as part of the build.
# Debian and Ubuntu ship the source in the package googletest.
set(QUORL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's source tree, built with the cross-compiler for the tests")
if(NOT EXISTS ${QUORL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "The tests of a cross build need GoogleTest's source, which is not in "
                      "${QUORL_GOOGLETEST_SOURCE_DIR}. Install it (Debian and Ubuntu: apt-get install "
                      "googletest), set QUORL_GOOGLETEST_SOURCE_DIR, or configure with -DQUORL_TESTS=OFF.")
endif()

# GoogleTest alone, not installed with QUORL, compiled with its own flags only.
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(${QUORL_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
