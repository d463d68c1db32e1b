# Fails when a folder's code includes a header from a floor that is not below
# its own, or when headers include each other in a circle:
#   cmake -DROOT=<source tree> -P check_floors.cmake
# The floors, from the bottom: text/, host/ (the system seam), filebase/ (the
# BBS's files), passes/ (the pipeline), console/ and runlog/ beside each
# other, driver/ on top. A folder may include its own headers and those of
# the floors below it. Tests may include the shared test helpers and tools/
# besides; the rest of what they include follows their folder's rule.
cmake_minimum_required(VERSION 3.22)

set(floors text host filebase passes console runlog driver)
set(rank_text 0)
set(rank_host 1)
set(rank_filebase 2)
set(rank_passes 3)
set(rank_console 4)
set(rank_runlog 4)
set(rank_driver 5)

set(problems "")
set(nodes "")
foreach(floor IN LISTS floors)
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${floor}/*.h ${ROOT}/${floor}/*.cc ${ROOT}/${floor}/*.h.in)
  foreach(file IN LISTS files)
    list(APPEND nodes ${file})
    string(MAKE_C_IDENTIFIER "${file}" id)
    set(edges_${id} "")
    file(STRINGS ${ROOT}/${file} includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      string(REGEX MATCH "^[^/]+" folder "${included}")
      if(folder STREQUAL floor)
        list(APPEND edges_${id} ${included})
      elseif(file MATCHES "_test\\.cc$" AND folder MATCHES "^(tests|tools)$")
        # The shared test helpers and the file-base builder.
      elseif(NOT folder IN_LIST floors)
        list(APPEND problems "${file} includes ${included}, which is on no floor")
      elseif(NOT rank_${folder} LESS rank_${floor})
        list(APPEND problems "${file} (${floor}/) includes ${included}: ${folder}/ is not below ${floor}/")
      endif()
    endforeach()
  endforeach()
endforeach()

# Includes between floors only go down, so a circle can only lie within one
# folder. Takes away, again and again, every file that includes nothing left;
# what cannot be taken away lies on a circle or leads into one.
set(left ${nodes})
while(TRUE)
  set(kept "")
  foreach(file IN LISTS left)
    string(MAKE_C_IDENTIFIER "${file}" id)
    set(waits FALSE)
    foreach(included IN LISTS edges_${id})
      if(included IN_LIST left AND NOT included STREQUAL file)
        set(waits TRUE)
        break()
      endif()
    endforeach()
    if(waits)
      list(APPEND kept ${file})
    endif()
  endforeach()
  list(LENGTH left before)
  list(LENGTH kept after)
  set(left ${kept})
  if(after EQUAL 0 OR after EQUAL before)
    break()
  endif()
endwhile()
if(left)
  list(JOIN left ", " circle)
  list(APPEND problems "these files include each other in a circle, or include one that does: ${circle}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The floors are not kept:\n  ${text}")
endif()
list(LENGTH nodes count)
message(STATUS "${count} files keep to their floors, with no circle of includes")
