# For the tests that show a check failing on a doctored input: runs the
# check's command, which must pass when `reason` is empty and otherwise fail
# with `reason` in its output.
#   include(check_verdict.cmake)
#   check_verdict("REASON" COMMAND ARGS...)
function(check_verdict reason)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # CMake wraps a long message at its spaces: the reason is looked for with
  # every run of white space as one space.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  string(FIND "${flat}" "${reason}" at)
  list(JOIN ARGN " " command)
  if(reason STREQUAL "")
    if(NOT code STREQUAL "0")
      message(SEND_ERROR "${command}\nfails (${code}) where it must pass:\n${out}")
    endif()
  elseif(code STREQUAL "0")
    message(SEND_ERROR "${command}\npasses where it must fail with '${reason}':\n${out}")
  elseif(at EQUAL -1)
    message(SEND_ERROR "${command}\nfails, but not with '${reason}':\n${out}")
  endif()
endfunction()
