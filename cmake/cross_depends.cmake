# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) for a cross-built .deb, once the
# program is in the staging tree: its Depends line, from dpkg-shlibdeps over
# the libraries of the cross tree. Their packages there are the build
# machine's copies for cross compiling, named for it ("libgcc-s1-arm64-cross",
# "libc6:arm64"); the machine the .deb is for has the same libraries under
# their own names, which are what the line must hold.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/cross-depends)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*/bin/*)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
                        ${CPACK_QUORL_DPKG_SHLIBDEPS} -O -l${CPACK_QUORL_CROSS_LIBRARIES} ${programs}
                WORKING_DIRECTORY ${work} OUTPUT_VARIABLE substitution RESULT_VARIABLE status ERROR_VARIABLE errors
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT substitution MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies for ${programs} (${status}): ${errors}")
endif()
set(depends ${CMAKE_MATCH_1})
string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
message(STATUS "Depends: ${depends}")
