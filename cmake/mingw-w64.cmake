# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads),
# with a static runtime so that the programs need no DLLs beside them. Tests
# run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Every Windows program (test discovery, ctest, custom commands) runs through
# this wrapper around Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
# Under Wine, the build machine's root folder is drive Z:.
set(BRACKWATER_HOST_ROOT "Z:" CACHE STRING "")
# The header-only libraries come from the build machine's packages.
set(BRACKWATER_HOST_HEADERS /usr/include CACHE PATH "")
