# Cross-build for 64-bit Windows with mingw-w64 (Debian's posix-thread
# compilers, so that std::thread works), with the test binaries run under
# Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRAWLEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRAWLEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAWLEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAWLEX_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 tree only; programs (Wine,
# sh) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TRAWLEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static link: the executables need no DLL beyond the system's own
# (KERNEL32, msvcrt, ...), neither libstdc++, libgcc nor winpthread.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the test binaries under Wine.  Debian
# keeps the 64-bit loader outside PATH.
find_program(TRAWLEX_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(TRAWLEX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRAWLEX_WINE64})
endif()
