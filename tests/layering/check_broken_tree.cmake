# The layering check run on broken/, a tree that breaks each rule once next
# to includes the rules allow: it must fail with exactly the faults listed
# in broken/expected.txt, no more and no fewer.
cmake_minimum_required(VERSION 3.25)
set(tree ${ROOT}/tests/layering/broken)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -DTREE=${tree} -DLAYERS=${tree}/layers.cmake
          -P ${ROOT}/cmake/check_layers.cmake
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks every rule:\n${out}")
endif()

string(REGEX MATCHALL "[^\n]*\\[[a-z]+\\]" got "${out}")
file(STRINGS ${tree}/expected.txt want)
list(SORT got)
list(SORT want)
if(NOT got STREQUAL want)
  string(REPLACE ";" "\n" got "${got}")
  string(REPLACE ";" "\n" want "${want}")
  message(FATAL_ERROR "faults found:\n${got}\n\nfaults expected:\n${want}")
endif()
