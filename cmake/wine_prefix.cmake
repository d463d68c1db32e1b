# Cross builds for Windows run their tests, and list them for CTest, under Wine
# (the toolchain file's CMAKE_CROSSCOMPILING_EMULATOR). Every such run gets the
# build tree's own Wine prefix, made here once at configure time: test listings
# run in parallel by the build would otherwise race to create it, and the
# user's ~/.wine is left alone. Wine is kept quiet (WINEDEBUG=-all) and is kept
# from offering to install its .NET and HTML engines (WINEDLLOVERRIDES), which
# would want a display; with those, it needs no display and no terminal.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine)
get_filename_component(wine_directory ${wine} DIRECTORY)
find_program(QUORL_WINESERVER NAMES wineserver HINTS ${wine_directory})

set(QUORL_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(wine_environment WINEPREFIX=${QUORL_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
# The prefix is made again when Wine changes: a newer Wine would otherwise
# update it on its first start, again racing.
execute_process(COMMAND ${wine} --version OUTPUT_VARIABLE wine_version OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
set(ready ${PROJECT_BINARY_DIR}/wine-prefix.ready)
set(made_by "")
if(EXISTS ${ready})
  file(READ ${ready} made_by)
endif()
if(NOT made_by STREQUAL wine_version)
  message(STATUS "Creating the Wine prefix ${QUORL_WINE_PREFIX}")
  file(REMOVE_RECURSE ${QUORL_WINE_PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${wine} wineboot --init
                  RESULT_VARIABLE boot OUTPUT_QUIET ERROR_QUIET TIMEOUT 600)
  if(QUORL_WINESERVER)
    # Waits until Wine has written the prefix out and its server has ended.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${QUORL_WINESERVER} -w
                    TIMEOUT 600)
  endif()
  if(NOT boot EQUAL 0 OR NOT EXISTS ${QUORL_WINE_PREFIX}/system.reg)
    message(FATAL_ERROR "Wine could not create its prefix ${QUORL_WINE_PREFIX} (wineboot: ${boot})")
  endif()
  file(WRITE ${ready} "${wine_version}")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${wine_environment} ${wine})
