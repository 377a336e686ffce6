# Runs sanitizer_canary's faults with the sanitizer options of tools/settings.sh,
# as the test command runs its sanitizer builds: each finding must end the
# program with a failure and the sanitizer's report, and the clean case must
# pass, so that a weakened option (no leak check, an exit code of 0) shows.
#   cmake -DSETTINGS=tools/settings.sh -DCANARY=path -P sanitizers_end_the_run.cmake
set(cases
  # case       must fail  report
  leak         YES        "LeakSanitizer"
  overrun      YES        "AddressSanitizer: heap-buffer-overflow"
  undefined    YES        "runtime error: signed integer overflow"
  clean        NO         "")
set(errors "")
while(cases)
  list(POP_FRONT cases name must_fail report)
  execute_process(
    COMMAND sh -c "gifimport_top=. && . \"$0\" && ASAN_OPTIONS=$gifimport_asan_options UBSAN_OPTIONS=$gifimport_ubsan_options exec \"$1\" \"$2\""
            ${SETTINGS} ${CANARY} ${name}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(must_fail)
    if(code STREQUAL "0")
      string(APPEND errors "  ${name}: exited with 0\n")
    elseif(NOT err MATCHES "${report}")
      string(APPEND errors "  ${name}: exited with ${code}, without \"${report}\" on stderr\n")
    elseif(out MATCHES "ran to its end")
      string(APPEND errors "  ${name}: failed only after it ran to its end\n")
    endif()
  elseif(NOT code STREQUAL "0")
    string(APPEND errors "  ${name}: exited with ${code}, though it has no fault:\n${err}\n")
  endif()
endwhile()
if(errors)
  message(FATAL_ERROR "with the options of ${SETTINGS}:\n${errors}")
endif()
message(STATUS "every finding ends the run")
