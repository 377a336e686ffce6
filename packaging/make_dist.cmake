# Packs the release archive from the tested Windows DLLs, and the symbols
# archive from the debug files beside them.
# cmake -DARM64=dll -DX64=dll -DINSTALL_TXT=... -DLICENSE=... -DPE_TOOL=... -DDEF=...
#       -DZIP_TOOL=dist_zip -DSOURCE=dir -DSTAGE=dir -DZIP=out.zip -DSYMBOLS_ZIP=out.zip
#       -P make_dist.cmake
file(REMOVE_RECURSE ${STAGE} ${STAGE}-symbols)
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
  if(NOT EXISTS ${dll}.debug)
    message(FATAL_ERROR "${dll}.debug, its debug information, is missing")
  endif()
  file(MAKE_DIRECTORY ${STAGE}/${arch} ${STAGE}-symbols/${arch})
  file(COPY_FILE ${dll} ${STAGE}/${arch}/gifimport.spi)
  file(COPY_FILE ${dll}.debug ${STAGE}-symbols/${arch}/gifimport.spi.debug)
endforeach()
file(COPY_FILE ${INSTALL_TXT} ${STAGE}/INSTALL.txt)
file(COPY_FILE ${LICENSE} ${STAGE}/LICENSE)
# In the format of sha256sum, so `sha256sum -c SHA256SUMS` checks the files.
foreach(name arm64/gifimport.spi x64/gifimport.spi INSTALL.txt LICENSE)
  file(SHA256 ${STAGE}/${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${STAGE}/SHA256SUMS "${sums}")

# Every entry gets one time, the commit's (SOURCE_DATE_EPOCH when it is set,
# as for a rebuild from a source archive; 1980-01-01, the earliest a zip
# holds, without either), so that the same source gives the same archives.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
endif()
execute_process(
  COMMAND ${ZIP_TOOL} ${ZIP} ${epoch} ${STAGE}
          arm64/gifimport.spi x64/gifimport.spi INSTALL.txt LICENSE SHA256SUMS
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
execute_process(
  COMMAND ${ZIP_TOOL} ${SYMBOLS_ZIP} ${epoch} ${STAGE}-symbols
          arm64/gifimport.spi.debug x64/gifimport.spi.debug
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${SYMBOLS_ZIP}")
endif()
file(SHA256 ${ZIP} zip_hash)
file(SHA256 ${SYMBOLS_ZIP} symbols_hash)
message(STATUS "${ZIP} (entries dated ${epoch}):\n${sums}"
               "${zip_hash}  ${ZIP}\n${symbols_hash}  ${SYMBOLS_ZIP}")
