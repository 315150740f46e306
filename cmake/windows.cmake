# The Windows build (mingw-w64, see mingw-w64-x86_64.cmake): GoogleTest
# from Debian's sources, and the test binaries run under Wine in a prefix
# of the build folder's own.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

# Wine runs each test binary through tests/wine/run.sh, which makes the
# prefix build-folder/wineprefix the first time (a few seconds) and keeps
# the runs off the user's own ~/.wine.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 TRAWLEX_WINE_LOADER)
  set(TRAWLEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      sh ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run.sh ${TRAWLEX_WINEPREFIX} ${TRAWLEX_WINE_LOADER})
  # Made while the sources compile, ready when the tests are listed.
  add_custom_target(wine_prefix ALL COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/prefix.sh
                                            ${TRAWLEX_WINEPREFIX} ${TRAWLEX_WINE_LOADER} VERBATIM)
endif()

if(TRAWLEX_TESTS)
  enable_testing()
  # Debian's libgtest-dev is built for Linux; build GoogleTest from the
  # sources of the googletest package instead, without its own warnings
  # failing the build; built with little optimisation and no debug
  # information, which halves its build time.
  set(TRAWLEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
  if(NOT EXISTS ${TRAWLEX_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${TRAWLEX_GOOGLETEST_SOURCE} (apt-get install googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${TRAWLEX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # (it defines GTest::gtest and GTest::gtest_main itself)
  foreach(target gtest gtest_main)
    target_compile_options(${target} PRIVATE -w -O1 -g0)
  endforeach()
  include(GoogleTest)
endif()
