# A Windows program under its emulator passes only when it exits with 0 and
# the last line of its standard output is the one it prints when it is done.
# Under the emulators a run has been seen to stop partway, without a word and
# with exit code 0; the exit code alone would let it pass. The time limit is
# the CTest test's own (its TIMEOUT), which ends the whole process tree and
# names the test in CTest's list as "(Timeout)".
#
# As a script:
#   cmake -DLAST_LINE=REGEX "-DCOMMAND=EMULATOR;PROGRAM;ARGS..." -P run_to_the_end.cmake
# Included by another script:
#   run_to_the_end(LAST_LINE REGEX COMMAND EMULATOR PROGRAM ARGS...)
# REGEX must match the whole last line (a carriage return before the newline
# is not part of it).
function(run_to_the_end)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "LAST_LINE" "COMMAND")
  if(NOT arg_LAST_LINE OR NOT arg_COMMAND)
    message(FATAL_ERROR "run_to_the_end needs LAST_LINE and COMMAND")
  endif()
  execute_process(COMMAND ${arg_COMMAND}
                  OUTPUT_VARIABLE out ECHO_OUTPUT_VARIABLE RESULT_VARIABLE code)
  string(REGEX REPLACE "[\r\n]+$" "" out "${out}")
  string(FIND "${out}" "\n" newline REVERSE)
  math(EXPR start "${newline} + 1")
  string(SUBSTRING "${out}" ${start} -1 last)
  list(JOIN arg_COMMAND " " command_line)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "exited with ${code}: ${command_line}")
  endif()
  if(NOT last MATCHES "^${arg_LAST_LINE}$")
    message(FATAL_ERROR "stopped early: exit code 0, but the last line of its output is "
                        "\"${last}\", not one matching \"${arg_LAST_LINE}\": ${command_line}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  run_to_the_end(LAST_LINE "${LAST_LINE}" COMMAND ${COMMAND})
endif()
