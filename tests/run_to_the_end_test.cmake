# What tests/run_to_the_end.cmake passes and what it fails: a program that
# stops early must fail however it stops, and one that ran to its end must
# pass whatever came before its last line.
#   cmake -DSCRIPT=tests/run_to_the_end.cmake -P run_to_the_end_test.cmake
cmake_minimum_required(VERSION 3.20)  # empty list elements count
set(done "prog: every selected test has run")
# No semicolon in a command: CMake would split it there.
set(cases
  # case                              passes  command
  "the done line last"                YES     "printf 'start\\nmiddle\\n${done}\\n'"
  "the done line with CR LF"          YES     "printf 'start\\r\\nmiddle\\r\\n${done}\\r\\n'"
  "the done line and nothing before"  YES     "printf '${done}\\n'"
  "exit code 1 after the done line"   NO      "printf 'start\\n${done}\\n' && exit 1"
  "exit code 2 after the done line"   NO      "printf 'start\\n${done}\\n' && exit 2"
  "killed after the done line"        NO      "printf 'start\\n${done}\\n' && kill -KILL $$"
  "exit code 0 before the done line"  NO      "printf 'start\\nmiddle\\n'"
  "no output at all"                  NO      "true"
  "a line after the done line"        NO      "printf '${done}\\nmore\\n'"
  "the done line inside a longer one" NO      "printf 'start\\nnot ${done} yet\\n'"
  "the done line cut short"           NO      "printf 'start\\nprog: every selected test\\n'")
set(errors "")
while(cases)
  list(POP_FRONT cases name passes command)
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DLAST_LINE=${done}" "-DCOMMAND=sh;-c;${command}" -P ${SCRIPT}
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
  if(passes AND NOT code STREQUAL "0")
    string(APPEND errors "  ${name}: failed, but must pass\n")
  elseif(NOT passes AND code STREQUAL "0")
    string(APPEND errors "  ${name}: passed, but must fail\n")
  endif()
endwhile()
if(errors)
  message(FATAL_ERROR "run_to_the_end.cmake judges wrongly:\n${errors}")
endif()
message(STATUS "run_to_the_end.cmake fails every early stop")
