# Fails unless the dynamic symbol table of LIBRARY defines exactly one symbol, Analyze.
execute_process(COMMAND nm -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE " [^\n]*" "" names "${symbols}")
string(STRIP "${names}" names)
if(NOT names STREQUAL "Analyze")
  message(FATAL_ERROR "${LIBRARY} exports more than Analyze:\n${symbols}")
endif()
message(STATUS "${LIBRARY} exports only Analyze")
