# Formats one manual page with groff, as the build runs it (cmake -P): HTML or plain text, words
# never broken at a line's end.
# Fails on any warning of groff, so that a page that formats badly never reaches a package.
#
# usage: cmake -DGROFF=PATH -DPAGE=docs/NAME.1 -DFORMAT=html|text -DOUTPUT=FILE -P format-manual.cmake
if(FORMAT STREQUAL "html")
  set(device -Thtml)
else()
  # Plain ASCII, without the overstrikes and escape sequences of a terminal.
  set(device -Tascii -P-c -P-b -P-o -P-u)
endif()
get_filename_component(directory "${OUTPUT}" DIRECTORY)
# grohtml leaves its scratch files in the current directory.
execute_process(COMMAND "${GROFF}" -man -ww -rHY=0 ${device} "${PAGE}"
                WORKING_DIRECTORY "${directory}"
                OUTPUT_VARIABLE formatted ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff cannot format ${PAGE} (status ${status}): ${warnings}")
endif()
# The same page gives the same file: the time of formatting left out.
string(REGEX REPLACE "<!-- CreationDate: [^\n]*-->\n" "" formatted "${formatted}")
file(WRITE "${OUTPUT}.new" "${formatted}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
