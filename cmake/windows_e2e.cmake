# The end-to-end suite, a Linux program, run against the Windows build:
# each run of trawlex.exe goes through tests/wine/run.sh in the Wine prefix
# of the Windows build folder, the fixture folders mapped as its drive
# letters.  Configured by the windows-e2e preset, after the windows preset
# has built trawlex.exe (and made its prefix):
#   cmake --preset windows-e2e && cmake --build --preset windows-e2e && ctest --preset windows-e2e
if(NOT EXISTS ${TRAWLEX_WINDOWS_EXE})
  message(WARNING "${TRAWLEX_WINDOWS_EXE} is not built yet: build the windows preset first")
endif()
get_filename_component(_windows_build ${TRAWLEX_WINDOWS_EXE} DIRECTORY)
set(TRAWLEX_WINE_PREFIX ${_windows_build}/wineprefix CACHE PATH "The Wine prefix the Windows build's tests run in")
find_program(TRAWLEX_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
if(NOT TRAWLEX_WINE64)
  message(FATAL_ERROR "wine64 was not found (apt-get install wine64)")
endif()
target_compile_definitions(trawlex_e2e PRIVATE TRAWLEX_BINARY="${TRAWLEX_WINDOWS_EXE}"
  TRAWLEX_WINE_RUN="${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/run.sh"
  TRAWLEX_WINE_PREFIX="${TRAWLEX_WINE_PREFIX}" TRAWLEX_WINE64="${TRAWLEX_WINE64}")
# Every run maps the same drive letters of the one prefix: the tests take
# turns.  Wine starts slowly, hence the longer time limit.
set(TRAWLEX_E2E_PROPERTIES PROPERTIES RESOURCE_LOCK wine_drives TIMEOUT 900)
