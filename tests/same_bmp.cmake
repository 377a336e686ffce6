# spihost.exe under Wine writes the same BMP bytes as the build machine's
# spihost for the same GIF, through each input form. Each Windows run must
# end with decode's last line, printed once the plug-in is freed.
# cmake -DEMULATOR=... -DWINDOWS_HOST=... -DREFERENCE_HOST=... -DGIF=... -DWORK=... -P same_bmp.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_to_the_end.cmake)
file(MAKE_DIRECTORY ${WORK})
foreach(form "" "--memory" "--ansi")
  set(reference ${WORK}/reference${form}.bmp)
  set(windows ${WORK}/windows${form}.bmp)
  file(REMOVE ${reference} ${windows})
  execute_process(COMMAND ${REFERENCE_HOST} decode ${GIF} ${reference} ${form} RESULT_VARIABLE r1)
  if(NOT r1 EQUAL 0)
    message(FATAL_ERROR "decode ${form} failed on the build machine: ${r1}")
  endif()
  run_to_the_end(LAST_LINE "wrote .*"
                 COMMAND ${EMULATOR} ${WINDOWS_HOST} decode ${GIF} ${windows} ${form})
  file(SHA256 ${reference} a)
  file(SHA256 ${windows} b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "the BMPs differ (${form})")
  endif()
endforeach()
message(STATUS "identical BMPs: ${a}")
