# SPDX-License-Identifier: Apache-2.0
# cmake -DNM=nm -DLIBRARY=libtarn_core.so -DHEADER=tarn_api.h -P check_exports.cmake
# Fails unless the library's dynamic symbol table defines exactly the
# functions that tarn_api.h exports: nothing of the layers or of the C++
# runtime leaks out, and no export is missing.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" exported "${table}")
string(REPLACE "\n" "" exported "${exported}")
list(SORT exported)

file(READ ${HEADER} header)
string(REGEX MATCHALL "TARN_EXPORT [^(]*[ *](TARN_API_[A-Za-z0-9_]+)\\(" declarations "${header}")
set(declared "")
foreach(declaration ${declarations})
  string(REGEX REPLACE ".*[ *](TARN_API_[A-Za-z0-9_]+)\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()
list(SORT declared)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/compare_exports.cmake)
compare_exports(${LIBRARY} "${exported}" "${declared}" "tarn_api.h")
