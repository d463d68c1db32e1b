# Renders a manual page as plain text, for a system that has no man:
#   cmake -DNROFF=nroff -DCOL=col -DINPUT=quorl.1 -DOUTPUT=quorl.txt [-DREGISTERS=name=1] [-DCRLF=ON]
#         -P render_manual.cmake
# nroff lays out the page for a 78-column terminal; col takes out the
# overstrikes of bold and underline (-b) and writes spaces, not tabs (-x).
# REGISTERS sets a number register that the page may test (the Windows text
# has its own examples); CRLF ends each line with CR LF, as Notepad and
# `type` on Windows expect.
cmake_minimum_required(VERSION 3.22)
set(register_options "")
if(REGISTERS)
  set(register_options "-r${REGISTERS}")
endif()
execute_process(COMMAND ${NROFF} -man -Tascii -ww ${register_options} ${INPUT}
                COMMAND ${COL} -bx
                OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE errors RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0" OR NOT errors STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "Rendering ${INPUT} as text failed (${results}): ${errors}")
endif()
if(CRLF)
  include(${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake)
  crlf_text(${OUTPUT} ${OUTPUT})
endif()
