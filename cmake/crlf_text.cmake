# crlf_text(INPUT OUTPUT): writes INPUT's text to OUTPUT with each line ended
# by CR LF, as a text for Windows. Run as a script, it takes -DINPUT= and
# -DOUTPUT=:
#   cmake -DINPUT=README.txt -DOUTPUT=build/README.txt -P crlf_text.cmake
function(crlf_text input output)
  file(READ ${input} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${output} "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  crlf_text(${INPUT} ${OUTPUT})
endif()
