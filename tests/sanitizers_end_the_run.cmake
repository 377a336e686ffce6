# That a sanitizer finding fails the run, checked for each of the two guards
# on its own, since either alone would stop the program on undefined
# behaviour and hide the other's loss:
# - the options of tools/settings.sh, which the test command runs its
#   sanitizer builds with, given to a canary built to go on after a finding:
#   each fault of sanitizer_canary must end it with a failure and the
#   sanitizer's report, and its clean case must pass;
# - the sanitizer builds' own flags (GIFIMPORT_SANITIZER_FLAGS), given to a
#   canary built with them: undefined behaviour must end it even where the
#   options ask to go on.
#   cmake -DSETTINGS=tools/settings.sh -DRECOVERING=path -DFLAGGED=path
#         -P sanitizers_end_the_run.cmake
cmake_minimum_required(VERSION 3.20)  # empty list elements count
set(settings_options
  "gifimport_top=. && . \"$0\" && ASAN_OPTIONS=$gifimport_asan_options UBSAN_OPTIONS=$gifimport_ubsan_options exec \"$1\" \"$2\"")
set(going_on_options
  "ASAN_OPTIONS=halt_on_error=0 UBSAN_OPTIONS=halt_on_error=0 exec \"$1\" \"$2\"")
set(cases
  # canary     options           case       must fail  report
  RECOVERING   settings_options  leak       YES        "LeakSanitizer"
  RECOVERING   settings_options  overrun    YES        "AddressSanitizer: heap-buffer-overflow"
  RECOVERING   settings_options  undefined  YES        "runtime error: signed integer overflow"
  RECOVERING   settings_options  clean      NO         ""
  FLAGGED      going_on_options  undefined  YES        "runtime error: signed integer overflow"
  FLAGGED      going_on_options  clean      NO         "")
set(errors "")
while(cases)
  list(POP_FRONT cases canary options name must_fail report)
  execute_process(COMMAND sh -c "${${options}}" ${SETTINGS} ${${canary}} ${name}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(what "${name}, the ${canary} canary with the ${options}")
  if(must_fail)
    if(code STREQUAL "0")
      string(APPEND errors "  ${what}: exited with 0\n")
    elseif(NOT err MATCHES "${report}")
      string(APPEND errors "  ${what}: exited with ${code}, without \"${report}\" on stderr\n")
    elseif(out MATCHES "ran to its end" AND NOT name STREQUAL "leak")
      string(APPEND errors "  ${what}: failed only after it ran to its end\n")
    endif()
  elseif(NOT code STREQUAL "0")
    string(APPEND errors "  ${what}: exited with ${code}, though it has no fault:\n${err}\n")
  endif()
endwhile()
if(errors)
  message(FATAL_ERROR "a sanitizer finding that would not fail the run (${SETTINGS}):\n${errors}")
endif()
message(STATUS "every finding ends the run")
