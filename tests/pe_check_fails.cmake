# `pe_exports check` shown to fail. The built DLL passes it; it fails, and for
# that reason, when checked for the other machine, and so does each copy of
# it with one export renamed, with an import renamed to a DLL no Windows
# has, with one hardening flag cleared, or with a debug section added as GNU
# tools add one (its name longer than a section entry holds, so stored as
# "/4" and looked up in the string table).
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
if(MACHINE STREQUAL "x64")
  set(other_machine arm64)
else()
  set(other_machine x64)
endif()
check_verdict("wrong machine" "${PE_TOOL}" check "${DLL}" "${DEF}" ${other_machine})
# As many exports, one of them not the interface's; every DLL imports the
# kernel's services.
set(copy "${WORK}/with GetPreviewV.spi")
run("${DOCTOR}" rename "${DLL}" "${copy}" GetPreviewW GetPreviewV)
check("${copy}" "exports differ from the export list")
set(copy "${WORK}/with kernel33.dll.spi")
run("${DOCTOR}" rename "${DLL}" "${copy}" kernel32.dll kernel33.dll)
check("${copy}" "imports kernel33.dll, not a system DLL")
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
