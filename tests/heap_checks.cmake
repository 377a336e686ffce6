# Turns on the heap's own tail, free and parameter checks (GlobalFlag 0x70)
# for Windows programs, in the prefix their emulator runs them in: the value
# of each program's Image File Execution Options key, which the system reads
# as the program starts. A CTest fixture runs this before the Windows tests.
#   cmake "-DEMULATOR=EMULATOR;ARGS..." "-DPROGRAMS=a.exe;b.exe" -P heap_checks.cmake
set(options "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${EMULATOR} reg add "${options}\\${program}"
                          /v GlobalFlag /t REG_DWORD /d 0x70 /f
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "setting GlobalFlag for ${program} exited with ${code}: ${out}")
  endif()
endforeach()
