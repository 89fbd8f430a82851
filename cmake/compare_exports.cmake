# SPDX-License-Identifier: Apache-2.0
# compare_exports(LIBRARY EXPORTED DECLARED SOURCE): fails unless the names a
# library exports (EXPORTED) are exactly those its headers declare for
# export (DECLARED, found in SOURCE), naming what is extra and what is
# missing; otherwise reports how many there are.
function(compare_exports library exported declared source)
  if(NOT declared)
    message(FATAL_ERROR "no export declarations found in ${source}")
  endif()
  set(extra ${exported})
  list(REMOVE_ITEM extra ${declared})
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  set(faults "")
  if(extra)
    list(JOIN extra "\n  " lines)
    string(APPEND faults "exports that ${source} does not declare:\n  ${lines}\n")
  endif()
  if(missing)
    list(JOIN missing "\n  " lines)
    string(APPEND faults "lacks exports that ${source} declares:\n  ${lines}\n")
  endif()
  if(faults)
    message(FATAL_ERROR "${library}: ${faults}")
  endif()
  list(LENGTH exported count)
  message(STATUS "${count} exports, all of them declared in ${source}")
endfunction()
