# cmake -DOBJDUMP=... -DFILES="a;b" -P CheckImports.cmake
cmake_policy(SET CMP0057 NEW)  # IN_LIST
# Fails unless every DLL that each of FILES imports is one that Windows itself
# ships: the product must run on a machine with nothing of ours but the .ax
# (no MinGW runtime, no winpthread, no libstdc++ DLL beside it).
set(system_dlls
  advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll
  shell32.dll user32.dll winmm.dll)
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed (${status})")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
  if(NOT lines)
    message(FATAL_ERROR "${file}: objdump shows no import table")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST system_dlls)
      message(FATAL_ERROR "${file} imports ${dll}, which is not a system DLL")
    endif()
    message(STATUS "${file}: ${dll}")
  endforeach()
endforeach()
