# The release archive's packing and its check, on stand-in DLL files: each
# refuses what it must, for its own reason, and both pass the good case.
# cmake -DPACKAGING=dir -DZIP_TOOL=dist_zip -DWORK=dir -P packaging_refuses.cmake
find_program(pass_tool true REQUIRED)
find_program(fail_tool false REQUIRED)
file(REMOVE_RECURSE ${WORK})
set(zip ${WORK}/gifimport-9-windows.zip)
set(symbols_zip ${WORK}/gifimport-9-windows-symbols.zip)
set(all_names "arm64/gifimport.spi x64/gifimport.spi LICENSE SHA256SUMS gifimport-9-windows-symbols.zip
arm64/gifimport.spi.debug x64/gifimport.spi.debug")
file(WRITE ${WORK}/LICENSE "the licence\n")
foreach(arch arm64 x64)
  file(WRITE ${WORK}/${arch}/gifimport.spi "MZ the ${arch} DLL")
  file(WRITE ${WORK}/${arch}/gifimport.spi.debug "the ${arch} debug file")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/check_verdict.cmake)

# Runs one script; an empty reason means it must pass, else it must fail
# saying that reason.
function(expect case reason script)
  message(STATUS "${case}: ${script}")
  check_verdict("${reason}" ${CMAKE_COMMAND} ${ARGN} -P ${PACKAGING}/${script})
endfunction()

# case, what make_dist must say, then check_dist; the steps before each.
function(pack_and_check case make_reason check_reason)
  expect("${case}" "${make_reason}" make_dist.cmake -DARM64=${WORK}/arm64/gifimport.spi
    -DX64=${WORK}/x64/gifimport.spi -DINSTALL_TXT=${WORK}/INSTALL.txt -DLICENSE=${WORK}/LICENSE
    -DPE_TOOL=${pe_tool} -DDEF=unused.def -DZIP_TOOL=${ZIP_TOOL} -DSOURCE=${WORK}
    -DSTAGE=${WORK}/stage -DZIP=${zip} -DSYMBOLS_ZIP=${symbols_zip})
  if(make_reason STREQUAL "")
    expect("${case}" "${check_reason}" check_dist.cmake -DZIP=${zip} -DSYMBOLS_ZIP=${symbols_zip}
      -DWORK=${WORK}/check -DARM64=${WORK}/arm64/gifimport.spi -DX64=${WORK}/x64/gifimport.spi
      -DZIP_TOOL=${ZIP_TOOL})
  endif()
endfunction()

function(record_tested)
  foreach(arch arm64 x64)
    file(SHA256 ${WORK}/${arch}/gifimport.spi hash)
    file(WRITE ${WORK}/${arch}/gifimport.spi.tested "${hash}\n")
  endforeach()
endfunction()

set(pe_tool ${pass_tool})
file(WRITE ${WORK}/INSTALL.txt "${all_names}\n")
record_tested()
pack_and_check("the tested DLLs" "" "")

set(pe_tool ${fail_tool})
pack_and_check("the DLL check fails" "is not the arm64 plug-in" "")
set(pe_tool ${pass_tool})

file(APPEND ${WORK}/x64/gifimport.spi " changed")
pack_and_check("a DLL changed after its tests" "x64/gifimport.spi changed after its tests ran" "")
file(REMOVE ${WORK}/x64/gifimport.spi.tested)
pack_and_check("a DLL never tested" "has not passed its tests" "")
record_tested()

# Packed from the tested DLL, then its record no longer the file's hash.
pack_and_check("packed" "" "")
file(WRITE ${WORK}/x64/gifimport.spi.tested "0000\n")
expect("a record of another DLL" "x64/gifimport.spi is not the tested" check_dist.cmake
  -DZIP=${zip} -DSYMBOLS_ZIP=${symbols_zip} -DWORK=${WORK}/check
  -DARM64=${WORK}/arm64/gifimport.spi -DX64=${WORK}/x64/gifimport.spi -DZIP_TOOL=${ZIP_TOOL})
record_tested()

string(REPLACE "LICENSE " "" install_txt "${all_names}")
file(WRITE ${WORK}/INSTALL.txt "${install_txt}\n")
pack_and_check("INSTALL.txt without LICENSE" "" "INSTALL.txt does not name LICENSE")
