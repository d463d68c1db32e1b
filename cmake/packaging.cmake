# What is installed, and the packages made from it with
#   cmake --build BUILD --target package
# On Linux a .deb: /usr/bin/quorl, its manual page, and the copyright and
# changelog that Debian's policy asks for. On Windows a .zip: quorl.exe, a
# README for a Windows sysop, the licence and the manual page as plain text.
include(GNUInstallDirs)
set(packaging ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging})

# The manual page and the changelog keep their own copies of the version,
# which have to be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/quorl.1 manual_title REGEX "^\\.TH ")
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT manual_title MATCHES "\"QUORL ${version_pattern}\"")
  message(FATAL_ERROR "quorl.1 does not name version ${PROJECT_VERSION}: ${manual_title}")
endif()
if(NOT changelog_top MATCHES "^quorl \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with version ${PROJECT_VERSION}: ${changelog_top}")
endif()

set(CPACK_PACKAGE_VENDOR "QUORL developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recase the file descriptions of a Telegard 3.00 BBS file base")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS quorl RUNTIME DESTINATION .)

  find_program(QUORL_NROFF nroff)
  find_program(QUORL_COL col)
  if(NOT QUORL_NROFF OR NOT QUORL_COL)
    message(FATAL_ERROR "The Windows package holds the manual page as text, made with nroff and col. "
                        "Install them (Debian and Ubuntu: apt-get install groff-base bsdextrautils).")
  endif()
  # The manual page with the Windows examples, and the README for a Windows
  # sysop, both with CR LF line ends.
  add_custom_command(OUTPUT ${packaging}/quorl.txt
                     COMMAND ${CMAKE_COMMAND} -DNROFF=${QUORL_NROFF} -DCOL=${QUORL_COL}
                             -DINPUT=${PROJECT_SOURCE_DIR}/quorl.1 -DOUTPUT=${packaging}/quorl.txt
                             -DREGISTERS=quorlwin=1 -DCRLF=ON
                             -P ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
                     DEPENDS ${PROJECT_SOURCE_DIR}/quorl.1 ${PROJECT_SOURCE_DIR}/cmake/render_manual.cmake
                             ${PROJECT_SOURCE_DIR}/cmake/crlf_text.cmake
                     VERBATIM)
  add_custom_command(OUTPUT ${packaging}/README.txt
                     COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/packaging/README.txt
                             -DOUTPUT=${packaging}/README.txt -P ${PROJECT_SOURCE_DIR}/cmake/crlf_text.cmake
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/README.txt ${PROJECT_SOURCE_DIR}/cmake/crlf_text.cmake
                     VERBATIM)
  add_custom_target(quorl_manual_text ALL DEPENDS ${packaging}/quorl.txt ${packaging}/README.txt)
  install(FILES ${packaging}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE ${packaging}/quorl.txt DESTINATION .)

  # Each program is one .exe: the toolchain links the C++ runtime in.
  if(QUORL_TESTS)
    foreach(program quorl quorl_text_test)
      if(TARGET ${program})
        add_test(NAME WindowsImports.${program}
                 COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${program}>
                         -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake)
      endif()
    endforeach()
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  if(TARGET quorl)
    install(TARGETS quorl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # A stripped program goes without the compilers' names too (.comment),
    # which nothing reads.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
                    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorl\"
                                    COMMAND_ERROR_IS_FATAL ANY)
                  endif()")
  endif()

  # Manual pages and changelogs are installed compressed, without a name or a
  # time in the gzip header, so that the same sources give the same bytes.
  find_program(QUORL_GZIP gzip REQUIRED)
  foreach(document quorl.1 packaging/changelog)
    get_filename_component(name ${document} NAME)
    add_custom_command(OUTPUT ${packaging}/${name}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${document} ${packaging}/${name}
                       COMMAND ${QUORL_GZIP} -9nf ${packaging}/${name}
                       DEPENDS ${PROJECT_SOURCE_DIR}/${document}
                       VERBATIM)
    list(APPEND compressed_documents ${packaging}/${name}.gz)
  endforeach()
  add_custom_target(quorl_compressed_documents ALL DEPENDS ${compressed_documents})
  install(FILES ${packaging}/quorl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${packaging}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The copyright file in Debian's machine-readable form, with the licence
  # text taken from LICENSE: each line indented by one blank, an empty line
  # written as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" permission "${licence}")
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder_line "${licence}")
  set(holder ${CMAKE_MATCH_1})
  string(STRIP "${permission}" permission)
  string(REPLACE "\n\n" "\n.\n" permission "${permission}")
  string(REPLACE "\n" "\n " permission "${permission}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${packaging}/copyright @ONLY)
  install(FILES ${packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QUORL developers <developers@quorl.example>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUORL_DEB_ARCH})
  if(CMAKE_CROSSCOMPILING)
    # The libraries that a cross-built program needs are in the cross tree,
    # whose packages have other names (cmake/cross_depends.cmake).
    find_program(QUORL_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
    set(CPACK_QUORL_DPKG_SHLIBDEPS ${QUORL_DPKG_SHLIBDEPS})
    set(CPACK_QUORL_CROSS_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cross_depends.cmake)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_PACKAGE_DESCRIPTION
      "QUORL rewrites, in place, the file descriptions (AREA.FB) and extended
descriptions (AREA.FBE) of every area of a Telegard 3.00 BBS into one
capitalisation: First Letter Of Each Word. It is started in the BBS's main
directory and reads the BBS's directories from config.tg and its areas from
fareas.dat. Records keep their size and their place, and no byte outside the
recased text changes.

A file base copied from a DOS machine is read as DOS meant it: drive letters
stand for directories named in the environment, backslashes separate
directories, and names are matched without regard to case.")
endif()

include(CPack)
