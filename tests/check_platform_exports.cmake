# Reads the dynamic symbol tables of the two platform libraries: the one that
# hosts load must define none of the test controls (namespace platform_test),
# the test variant must define them all.
# cmake -DLIBRARY=path -DTEST_LIBRARY=path -P check_platform_exports.cmake
set(controls fail_call reset_failures live set_stale_fill)

function(defined_names library out)
  execute_process(COMMAND nm -D --defined-only -C ${library}
    OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm could not read ${library}")
  endif()
  set(${out} "${table}" PARENT_SCOPE)
endfunction()

defined_names(${LIBRARY} production)
if(production MATCHES "platform_test::")
  string(REGEX MATCHALL "[^\n]*platform_test::[^\n]*" leaked "${production}")
  list(JOIN leaked "\n  " leaked)
  message(FATAL_ERROR "${LIBRARY} exports test controls:\n  ${leaked}")
endif()
if(NOT production MATCHES " T CreateFileW\n")
  message(FATAL_ERROR "${LIBRARY} does not export the services")
endif()

defined_names(${TEST_LIBRARY} test_variant)
foreach(name IN LISTS controls)
  if(NOT test_variant MATCHES "platform_test::${name}\\(")
    message(FATAL_ERROR "${TEST_LIBRARY} lacks platform_test::${name}")
  endif()
endforeach()
message(STATUS "${LIBRARY}: no test controls; ${TEST_LIBRARY}: all of them")
