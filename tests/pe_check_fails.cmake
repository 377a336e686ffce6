# `pe_exports check` shown to fail. The built DLL passes it; each copy of it
# with one hardening flag cleared, or with a debug section added as GNU tools
# add one (its name longer than a section entry holds, so stored as "/4" and
# looked up in the string table), fails it, and for that reason.
#   cmake -DPE_TOOL=pe_exports -DDOCTOR=pe_doctor -DOBJCOPY=objcopy -DDLL=x.spi
#         -DDEF=x.def -DMACHINE=x64 -DWORK=folder -P pe_check_fails.cmake
foreach(variable PE_TOOL DOCTOR OBJCOPY DLL DEF MACHINE WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "pe_check_fails.cmake needs -D${variable}=")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

include(${CMAKE_CURRENT_LIST_DIR}/check_verdict.cmake)
function(check dll reason)
  check_verdict("${reason}" "${PE_TOOL}" check "${dll}" "${DEF}" "${MACHINE}")
endfunction()

function(run)  # command...: must succeed
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "${ARGV} exited with ${code}: ${out}")
  endif()
endfunction()

check("${DLL}" "")
# The DllCharacteristics bits, as the PE format defines them: not taken from
# the tool, whose own list is under test too.
foreach(flag HIGH_ENTROPY_VA:0x0020 DYNAMIC_BASE:0x0040 NX_COMPAT:0x0100)
  string(REPLACE ":" ";" flag "${flag}")
  list(GET flag 0 name)
  list(GET flag 1 bit)
  set(copy "${WORK}/without ${name}.spi")
  run("${DOCTOR}" clear-flags "${DLL}" "${copy}" ${bit})
  check("${copy}" "lacks ${name}")
endforeach()
# Eleven letters: the message can only name it whole from the string table.
file(WRITE "${WORK}/debug.bin" "DWARF would be here")
set(copy "${WORK}/with .debug_info.spi")
run("${OBJCOPY}" --add-section ".debug_info=${WORK}/debug.bin" "${DLL}" "${copy}")
check("${copy}" "carries debug information (.debug_info)")
