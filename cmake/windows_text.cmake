# Writes a text file for the Windows package with CRLF line ends.
#   cmake -DIN=<file> -DOUT=<file> [-DGROFF=<groff>] -P windows_text.cmake
# With GROFF, IN is a manual page, formatted as plain ASCII text (no bold,
# underline or colour); otherwise IN is copied.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${IN}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff failed on ${IN}")
  endif()
  # What is left of overstriking (the bullet, "+" backspace "o") keeps its
  # last character.
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT} "${text}")
