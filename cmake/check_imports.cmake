# cmake -DOBJDUMP=... -DEXE=... -P check_imports.cmake
# Fails unless the Windows program EXE imports only DLLs that every
# Windows has: KERNEL32 and the C runtime (msvcrt, or the UCRT).
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "${EXE} shows no imported DLL; is it a Windows program?")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "${EXE} needs ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
