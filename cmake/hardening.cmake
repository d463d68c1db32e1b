# Debian's hardening flags, as dpkg-buildflags gives them for the system built
# for (Debian and Ubuntu: dpkg-dev): fortified C library calls, the stack
# protector, and a read-only relocation table bound at start-up; the compilers
# make position-independent programs by default. The optimisation and debug
# flags are left to the build type. Every program and test of a Linux build
# gets them, so that what is tested is what is packaged; the sanitizer and fuzz
# builds, whose runtimes do the checking their own way, do not.
#
# QUORL_DEB_ARCH is the Debian name of the system built for, also the .deb's.
add_library(quorl_hardening INTERFACE)
option(QUORL_HARDENING "Build for Linux with Debian's hardening flags (dpkg-buildflags)" ON)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(QUORL_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QUORL_DEB_ARCH amd64)
else()
  set(QUORL_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

if(QUORL_HARDENING AND NOT WIN32 AND NOT QUORL_SANITIZE AND NOT QUORL_FUZZ)
  find_program(QUORL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT QUORL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "The Linux build takes Debian's hardening flags from dpkg-buildflags, which was not "
                        "found. Install it (Debian and Ubuntu: apt-get install dpkg-dev), or configure with "
                        "-DQUORL_HARDENING=OFF.")
  endif()
  # Only the hardening features; paths in the flags would tie them to this
  # build tree.
  set(buildflags_environment DEB_HOST_ARCH=${QUORL_DEB_ARCH} "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
                             "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${buildflags_environment} ${QUORL_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(hardening_${kind} ${flags})
  endforeach()
  # The C library's fortified calls need an optimising build, and say so.
  target_compile_options(quorl_hardening INTERFACE "$<$<NOT:$<CONFIG:Debug>>:${hardening_CPPFLAGS}>"
                                                   ${hardening_CXXFLAGS})
  target_link_options(quorl_hardening INTERFACE ${hardening_LDFLAGS})
  message(STATUS "Hardening flags: ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS}")
endif()
