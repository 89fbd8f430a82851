# SPDX-License-Identifier: Apache-2.0
# cmake -DOBJDUMP=objdump -DLIBRARY=tarn_core.dll -DHEADERS="tarn_api.h;cJSON.h" -P check_dll_exports.cmake
# Fails unless the DLL's export table names exactly the functions that the
# headers declare for export: the TARN_API_ functions of tarn_api.h and the
# cJSON_ functions of cJSON.h, and nothing else.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}")
endif()
# The name table: lines "[ n] name" after "[Ordinal/Name Pointer] Table".
string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" names "${dump}")
string(REGEX REPLACE "\n\n.*" "" names "${names}")
string(REGEX MATCHALL "\\] [A-Za-z_0-9]+" exported "${names}")
string(REPLACE "] " "" exported "${exported}")
list(SORT exported)

set(declared "")
foreach(header ${HEADERS})
  file(READ ${header} text)
  string(REGEX MATCHALL "(TARN_EXPORT [^(]*[ *]TARN_API_[A-Za-z0-9_]+\\(|CJSON_PUBLIC\\([^)]*\\) *cJSON_[A-Za-z_]+\\()"
         declarations "${text}")
  foreach(declaration ${declarations})
    string(REGEX REPLACE ".*[ *)]((TARN_API|cJSON)_[A-Za-z0-9_]+)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES declared)
list(SORT declared)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/compare_exports.cmake)
compare_exports(${LIBRARY} "${exported}" "${declared}" "the headers")
