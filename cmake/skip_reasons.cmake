# Prints each test that the CTest run just made skipped, with the reason
# the test gave, which ctest itself shows only with -V. CTest runs it after
# the tests (CTEST_CUSTOM_POST_TEST in the CTestCustom.cmake that the top
# CMakeLists.txt writes into the build tree):
#
#   cmake -DBUILD_DIR=<build tree> -P skip_reasons.cmake
#
# The reason is what GoogleTest prints between "FILE:LINE: Skipped" and
# "[  SKIPPED ]". It never fails: a reason it cannot find is said so.

# While CTest runs, the log of this run has the .tmp suffix.
set(log "${BUILD_DIR}/Testing/Temporary/LastTest.log.tmp")
if(NOT EXISTS "${log}")
  set(log "${BUILD_DIR}/Testing/Temporary/LastTest.log")
  if(NOT EXISTS "${log}")
    return()
  endif()
endif()

file(READ "${log}" text)
# One list element a line: first the semicolons and brackets, which a list
# would take as its own, put aside.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(skipped "")
set(test "")
set(reason "")
set(in_reason FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
    # Parameterized tests' names end in "  # GetParam() = ...".
    string(REGEX REPLACE "  # GetParam\\(\\) = .*$" "" test "${CMAKE_MATCH_1}")
    set(reason "")
    set(in_reason FALSE)
  elseif(line MATCHES ": Skipped$")
    set(in_reason TRUE)
  elseif(in_reason AND line MATCHES "^<open>  SKIPPED <close>")
    set(in_reason FALSE)
  elseif(in_reason AND NOT line STREQUAL "")
    if(reason STREQUAL "")
      set(reason "${line}")
    else()
      string(APPEND reason " ${line}")
    endif()
  elseif(line MATCHES "^Skip regular expression found in output|^Test Skipped")
    if(reason STREQUAL "")
      set(reason "(the test gave no reason)")
    endif()
    string(APPEND skipped "  ${test}: ${reason}\n")
  endif()
endforeach()

if(NOT skipped STREQUAL "")
  string(REPLACE "<semicolon>" ";" skipped "${skipped}")
  string(REPLACE "<open>" "[" skipped "${skipped}")
  string(REPLACE "<close>" "]" skipped "${skipped}")
  message("Skipped, and why:\n${skipped}")
endif()
