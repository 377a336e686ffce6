# Reads the dynamic symbol table of the built plug-in and checks that it
# defines exactly the names of the export list, nothing more.
# cmake -DPLUGIN=path -DDEF=path -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/def_exports.cmake)
gifimport_read_def_exports(${DEF} expected)
list(SORT expected)

execute_process(COMMAND nm -D --defined-only ${PLUGIN}
  OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm could not read ${PLUGIN}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(found "")
foreach(line IN LISTS lines)
  # "address type name"; the absolute symbols of the version nodes are not exports.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND found ${CMAKE_MATCH_2})
  endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ\n  expected: ${expected}\n  found:    ${found}")
endif()
list(LENGTH found count)
message(STATUS "${count} exports, exactly the interface")
