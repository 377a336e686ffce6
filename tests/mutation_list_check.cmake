# The mutation list's quick check (tools/mutate.sh --check) shown to pass and
# to fail: the list passes it; a copy whose first fault's text a rename has
# stranded, and a copy whose first fault gains a second change with such a
# text, each fail it, naming that fault.
#   cmake -DMUTATE=tools/mutate.sh -DLIST=tools/mutations.txt -DWORK=folder
#         -P mutation_list_check.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

include(${CMAKE_CURRENT_LIST_DIR}/check_verdict.cmake)
function(check list reason)
  check_verdict("${reason}" bash "${MUTATE}" --check -l "${list}")
endfunction()

check("${LIST}" "")

file(READ "${LIST}" text)
string(REGEX MATCH "\nfault: ([^\n]*)" fault_line "${text}")
set(name "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nfind: ([^\n]*)" find_line "${text}")
set(find "${CMAKE_MATCH_1}")
if(name STREQUAL "" OR find STREQUAL "")
  message(FATAL_ERROR "no fault with a find line in ${LIST}")
endif()
string(FIND "${text}" "${find_line}" at)
string(LENGTH "${find_line}" length)
math(EXPR end "${at} + ${length}")
string(SUBSTRING "${text}" 0 ${end} before)
string(SUBSTRING "${text}" ${end} -1 after)

file(WRITE "${WORK}/stranded.txt" "${before} (renamed)${after}")
check("${WORK}/stranded.txt" "STALE FAULT: ${name}: its text lies in 0 lines")
file(WRITE "${WORK}/second.txt" "${before}\nalso-find: ${find} (renamed)\nalso-replace: x${after}")
check("${WORK}/second.txt" "STALE FAULT: ${name}: its second text lies in 0 lines")
