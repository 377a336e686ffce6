# pe_exports at its edges: a DLL cut short inside a field fails for that
# field; `trim` cuts the name count to the export list it is given; a copy
# with one hardening flag cleared keeps the others; and check_verdict itself
# refuses a failure for another reason and a failure where a pass is due.
#   cmake -DPE_TOOL=pe_exports -DDOCTOR=pe_doctor -DDLL=x.spi -DWORK=folder
#         -P pe_tool_edges.cmake
cmake_minimum_required(VERSION 3.20)  # an empty reason stays a list element
foreach(variable PE_TOOL DOCTOR DLL WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "pe_tool_edges.cmake needs -D${variable}=")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
include(${CMAKE_CURRENT_LIST_DIR}/check_verdict.cmake)

function(run out_var)  # command...: must succeed; its output
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "${ARGN} exited with ${code}: ${out}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Where the PE header starts (e_lfanew), and the optional header after it.
file(READ "${DLL}" lfanew OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" lfanew "${lfanew}")
math(EXPR optional "${lfanew} + 24")
# cut at                         the field it ends inside
math(EXPR in_lfanew "60 + 2")
math(EXPR in_characteristics "${lfanew} + 22 + 1")
math(EXPR in_import_rva "${optional} + 120 + 2")
foreach(cut in_lfanew:not\ a\ PE\ file in_characteristics:COFF\ header\ cut\ short
            in_import_rva:data\ directories\ cut\ short)
  string(REPLACE ":" ";" cut "${cut}")
  list(GET cut 0 at)
  list(GET cut 1 reason)
  set(copy "${WORK}/cut ${at}.spi")
  execute_process(COMMAND head -c ${${at}} "${DLL}" OUTPUT_FILE "${copy}")
  check_verdict("${reason}" "${PE_TOOL}" list "${copy}")
endforeach()

# The export list cut to the first name: trim hides the others.
run(listing "${PE_TOOL}" list "${DLL}")
string(REGEX MATCHALL "export [^\n]+" exports "${listing}")
list(LENGTH exports count)
list(GET exports 0 first)
string(REPLACE "export " "" first "${first}")
file(WRITE "${WORK}/first.def" "EXPORTS\n  ${first}\n")
file(COPY_FILE "${DLL}" "${WORK}/trimmed.spi")
run(out "${PE_TOOL}" trim "${WORK}/trimmed.spi" "${WORK}/first.def")
run(listing "${PE_TOOL}" list "${WORK}/trimmed.spi")
string(REGEX MATCHALL "export [^\n]+" trimmed "${listing}")
if(NOT trimmed STREQUAL "export ${first}" OR count LESS 2)
  message(SEND_ERROR "trim to ${first} of ${count} exports left: ${trimmed}")
endif()

# HIGH_ENTROPY_VA cleared: the flags above it, in the high byte too, stay.
run(out "${DOCTOR}" clear-flags "${DLL}" "${WORK}/no HIGH_ENTROPY_VA.spi" 0x0020)
run(listing "${PE_TOOL}" list "${WORK}/no HIGH_ENTROPY_VA.spi")
if(NOT listing MATCHES "dll characteristics 0x[0-9A-F]+ DYNAMIC_BASE NX_COMPAT\n")
  message(SEND_ERROR "clearing HIGH_ENTROPY_VA lost another flag:\n${listing}")
endif()

# check_verdict on commands whose verdict is known: only the first passes.
find_program(shell sh REQUIRED)
foreach(case "the reason|echo the reason && false|0" "the reason|echo another && false|1"
             "|false|1" "the reason|echo the reason|1")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 reason)
  list(GET case 1 command)
  list(GET case 2 refused)
  file(WRITE "${WORK}/verdict.cmake"
    "include(\"${CMAKE_CURRENT_LIST_DIR}/check_verdict.cmake\")\n"
    "check_verdict(\"${reason}\" \"${shell}\" -c \"${command}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P "${WORK}/verdict.cmake" RESULT_VARIABLE code
    OUTPUT_QUIET ERROR_QUIET)
  if(refused AND code EQUAL 0)
    message(SEND_ERROR "check_verdict('${reason}', ${command}) let it through")
  elseif(NOT refused AND NOT code EQUAL 0)
    message(SEND_ERROR "check_verdict('${reason}', ${command}) refused it")
  endif()
endforeach()
