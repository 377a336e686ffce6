# tests/same_bmp.cmake shown to fail: with a stand-in for the Windows host
# (the build machine's spihost, its BMP then doctored or not, and the done
# line printed), a BMP one byte off must fail however well the run ended.
#   cmake -DSCRIPT=tests/same_bmp.cmake -DREFERENCE_HOST=spihost -DGIF=x.gif
#         -DWORK=folder -P same_bmp_test.cmake
cmake_minimum_required(VERSION 3.20)  # empty list elements count
include(${CMAKE_CURRENT_LIST_DIR}/check_verdict.cmake)
set(cases
  # case              reason it fails     after the decode
  "the same BMP"      ""                  ""
  # Bytes 6 to 9 of a BMP are reserved, always 0.
  "a BMP a byte off"  "the BMPs differ"   "printf '\\001' | dd of=\"$3\" bs=1 seek=6 conv=notrunc 2>/dev/null")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(host "${WORK}/host.sh")
while(cases)
  list(POP_FRONT cases name reason after)
  # sh host.sh decode GIF BMP [FORM]
  file(WRITE "${host}" "\"${REFERENCE_HOST}\" \"$@\" || exit\n${after}\necho \"wrote $3\"\n")
  check_verdict("${reason}" ${CMAKE_COMMAND} -DEMULATOR=sh "-DWINDOWS_HOST=${host}"
                "-DREFERENCE_HOST=${REFERENCE_HOST}" "-DGIF=${GIF}" "-DWORK=${WORK}/${name}"
                -P ${SCRIPT})
endwhile()
