# GoogleTest for the tests, included by the top CMakeLists.txt: an
# installed one when there is one for the target; otherwise, as in a cross
# build for Windows, one built here from its sources (Debian's package
# googletest). Sets brenvold_googletest to where it came from, or to
# nothing when there is neither.
set(brenvold_googletest)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest)
endif()
set(BRENVOLD_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests with")
if(GTest_FOUND)
  set(brenvold_googletest "the installed GoogleTest")
elseif(EXISTS ${BRENVOLD_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BRENVOLD_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(brenvold_googletest "GoogleTest built from ${BRENVOLD_GTEST_SOURCE_DIR}")
endif()
