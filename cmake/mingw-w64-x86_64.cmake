# Cross build for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64), tests run under wine:
#
#   cmake --preset windows && cmake --build --preset windows
#
# brenvold.exe comes out as one standalone file: the C++ and GCC runtimes
# are linked in, so it needs only DLLs that every Windows has (KERNEL32,
# msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The posix threading variant: GoogleTest needs std::mutex, which GCC 12's
# win32 variant lacks. Linked statically, its winpthread adds no DLL.
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs the Windows test programs through wine. Set WINEDEBUG=-all
# to keep wine's own diagnostics out of the test logs.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BRENVOLD_WINE NAMES wine wine64)
  if(BRENVOLD_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BRENVOLD_WINE})
  endif()
endif()
