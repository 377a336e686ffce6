# Packs the release archive from the tested Windows DLLs.
# cmake -DARM64=dll -DX64=dll -DINSTALL_TXT=... -DLICENSE=... -DPE_TOOL=... -DDEF=...
#       -DSTAGE=dir -DZIP=out.zip -P make_dist.cmake
file(REMOVE_RECURSE ${STAGE})
set(sums "")
foreach(arch arm64 x64)
  string(TOUPPER ${arch} var)
  set(dll ${${var}})
  if(NOT EXISTS ${dll}.tested)
    # tools/run_tests.sh records why it skipped a Windows suite.
    set(why "")
    if(EXISTS ${dll}.skipped)
      file(READ ${dll}.skipped why)
      string(STRIP "${why}" why)
      set(why " Its suite was skipped: ${why}.")
    endif()
    message(FATAL_ERROR "${dll} has not passed its tests.${why} tools/install_deps.sh (as root, "
                        "on Debian 12) installs every tool the suites need; then "
                        "tools/run_tests.sh builds and tests the DLL.")
  endif()
  file(READ ${dll}.tested tested)
  string(STRIP "${tested}" tested)
  file(SHA256 ${dll} hash)
  if(NOT hash STREQUAL tested)
    message(FATAL_ERROR "${dll} changed after its tests ran")
  endif()
  execute_process(COMMAND ${PE_TOOL} check ${dll} ${DEF} ${arch} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${dll} is not the ${arch} plug-in")
  endif()
  file(MAKE_DIRECTORY ${STAGE}/${arch})
  file(COPY_FILE ${dll} ${STAGE}/${arch}/gifimport.spi)
endforeach()
file(COPY_FILE ${INSTALL_TXT} ${STAGE}/INSTALL.txt)
file(COPY_FILE ${LICENSE} ${STAGE}/LICENSE)
# In the format of sha256sum, so `sha256sum -c SHA256SUMS` checks the files.
foreach(name arm64/gifimport.spi x64/gifimport.spi INSTALL.txt LICENSE)
  file(SHA256 ${STAGE}/${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${STAGE}/SHA256SUMS "${sums}")
file(REMOVE ${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip
          arm64/gifimport.spi x64/gifimport.spi INSTALL.txt LICENSE SHA256SUMS
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
message(STATUS "${ZIP}:\n${sums}")
