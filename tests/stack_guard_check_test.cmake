# The check that the built DLL's decoder keeps its stack guard
# (plugin/check_stack_guard.cmake) shown to fail: on a stand-in objdump's
# sections, symbols and code, it must find a guarded function, and refuse an
# unguarded one beside a guarded neighbour after it, a guarded function whose
# name holds the prefix only inside it, and a DLL with no __stack_chk_fail.
#   cmake -DSCRIPT=check_stack_guard.cmake -DWORK=dir -P stack_guard_check_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/check_verdict.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/plugin.spi "")
file(WRITE ${WORK}/plugin.spi.debug "")
# objdump -h | -t | -d ... FILE: the text of the file named for its option.
file(WRITE ${WORK}/objdump "#!/bin/sh\ncat \"$(dirname \"$0\")/out$1\"\n")
file(CHMOD ${WORK}/objdump PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK}/out-h "Sections:\nIdx Name Size VMA\n  0 .text         00000200 0000000000001000\n")

# The code section from 0x1000: f_guarded calls the failure, f_victim does
# not, g_later after it and xf_victim_inner do.
function(symbols with_fail)
  set(table "")
  foreach(symbol "00000000 f_guarded" "00000040 f_victim" "00000080 g_later"
                 "000000c0 xf_victim_inner")
    string(APPEND table "[ 1](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x${symbol}\n")
  endforeach()
  if(with_fail)
    string(APPEND table "[ 9](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000100 __stack_chk_fail\n")
  endif()
  file(WRITE ${WORK}/out-t "${table}")
endfunction()
file(WRITE ${WORK}/out-d
  "    1010:\tcall   0x1100 <__stack_chk_fail>\n"
  "    1050:\tret\n"
  "    1090:\tcall   0x1100 <__stack_chk_fail>\n"
  "    10d0:\tcall   0x1100 <__stack_chk_fail>\n")

set(check ${CMAKE_COMMAND} -DDLL=${WORK}/plugin.spi -DOBJDUMP=${WORK}/objdump)
symbols(TRUE)
check_verdict("" ${check} -DFUNCTIONS=f_guarded -P ${SCRIPT})
check_verdict("no stack guard" ${check} -DFUNCTIONS=f_victim -P ${SCRIPT})
check_verdict("no stack guard" ${check} -DFUNCTIONS=f_guarded,f_victim -P ${SCRIPT})
symbols(FALSE)
check_verdict("has no __stack_chk_fail" ${check} -DFUNCTIONS=f_guarded -P ${SCRIPT})
