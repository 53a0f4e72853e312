# Cross-builds the Windows programs with mingw-w64. The -posix compilers are required: the
# win32 thread model of the default ones has no std::mutex or std::thread.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORSAP_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORSAP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORSAP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ORSAP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORSAP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their run-time libraries, so they need no DLL but their own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests and helper programs run under Wine.
find_program(ORSAP_WINE NAMES wine wine64)
if(ORSAP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORSAP_WINE})
endif()
