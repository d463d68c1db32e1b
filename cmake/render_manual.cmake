# Renders a manual page as plain text, for a system that has no man:
#   cmake -DNROFF=nroff -DCOL=col -DINPUT=quorl.1 -DOUTPUT=quorl.txt -P render_manual.cmake
# nroff lays out the page for a 78-column terminal; col takes out the
# overstrikes of bold and underline (-b) and writes spaces, not tabs (-x).
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${NROFF} -man -Tascii -ww ${INPUT}
                COMMAND ${COL} -bx
                OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE errors RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0" OR NOT errors STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "Rendering ${INPUT} as text failed (${results}): ${errors}")
endif()
