# Packages made by cpack from a built tree:
#   Linux:   cpack -G DEB  ->  trawlex_<version>_<arch>.deb, installing under /usr
#   Windows: cpack         ->  trawlex-<version>-win64.zip (win32 on 32-bit builds)
#
# Each package takes its files from an install component of its own, left
# out of a plain `cmake --install`, so what the package needs (a compressed
# manual page, the Debian documents, text files with CRLF line ends) never
# lands in an ordinary install prefix.

set(CPACK_PACKAGE_NAME trawlex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Trawlex developers")
set(CPACK_PACKAGE_CONTACT "Trawlex developers <trawlex@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file finder that keeps the command line of a DOS and OS/2 tool")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(_trawlex_component windows_zip)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME "trawlex-${PROJECT_VERSION}-win64")
  else()
    set(CPACK_PACKAGE_FILE_NAME "trawlex-${PROJECT_VERSION}-win32")
  endif()
  set(CPACK_GENERATOR ZIP)
  # The zip opens onto the program and its two texts, no folder around them.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

  # README.txt and the Windows manual as plain text (trawlex.txt: the
  # manual page with the sections of trawlex-windows.roff in place of the
  # Linux ones), with CRLF line ends, made at build time; without groff the
  # page's source goes instead.
  find_program(TRAWLEX_GROFF groff)
  set(_texts ${CMAKE_CURRENT_BINARY_DIR}/package/README.txt)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package/README.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/README.md
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/package/README.txt
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake
    VERBATIM)
  if(TRAWLEX_GROFF)
    list(APPEND _texts ${CMAKE_CURRENT_BINARY_DIR}/package/trawlex.txt)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package/trawlex.txt
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/trawlex.1
              -DWINDOWS=${CMAKE_CURRENT_SOURCE_DIR}/trawlex-windows.roff
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/package/trawlex.txt -DGROFF=${TRAWLEX_GROFF}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/trawlex.1 ${CMAKE_CURRENT_SOURCE_DIR}/trawlex-windows.roff
              ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
  else()
    message(WARNING "groff was not found: the Windows package holds the manual page's source, trawlex.1")
    install(FILES trawlex.1 DESTINATION . COMPONENT ${_trawlex_component} EXCLUDE_FROM_ALL)
  endif()
  add_custom_target(trawlex_package_texts ALL DEPENDS ${_texts})
  install(TARGETS trawlex RUNTIME DESTINATION . COMPONENT ${_trawlex_component} EXCLUDE_FROM_ALL)
  install(FILES ${_texts} DESTINATION . COMPONENT ${_trawlex_component} EXCLUDE_FROM_ALL)
else()
  set(_trawlex_component debian)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The extended description, below the summary line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Trawlex walks drive and directory paths given on its command line, selects
the files whose names match DOS-style wildcard patterns and which pass
optional attribute, date and size tests, and writes a plain list of full
path names or a two-column report grouped by directory. Drive letters are
mapped onto host folders with TRAWLEX_DRIVE_<letter> variables, and DOS
attributes stored by Samba in user.DOSATTRIB are honoured.")

  find_program(TRAWLEX_GZIP gzip REQUIRED)
  set(_pkg ${CMAKE_CURRENT_BINARY_DIR}/package)
  # gzip -n keeps the file's name and time out of the archive, so the same
  # page gives the same bytes.
  add_custom_command(OUTPUT ${_pkg}/trawlex.1.gz ${_pkg}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg}
    COMMAND ${TRAWLEX_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/trawlex.1 > ${_pkg}/trawlex.1.gz
    COMMAND ${TRAWLEX_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog > ${_pkg}/changelog.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/trawlex.1 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog)
  add_custom_target(trawlex_package_texts ALL DEPENDS ${_pkg}/trawlex.1.gz ${_pkg}/changelog.gz)

  install(TARGETS trawlex RUNTIME DESTINATION bin COMPONENT ${_trawlex_component} EXCLUDE_FROM_ALL)
  install(FILES ${_pkg}/trawlex.1.gz DESTINATION share/man/man1 COMPONENT ${_trawlex_component} EXCLUDE_FROM_ALL)
  install(FILES ${_pkg}/changelog.gz cmake/debian/copyright
    DESTINATION share/doc/trawlex COMPONENT ${_trawlex_component} EXCLUDE_FROM_ALL)

  if(TRAWLEX_TESTS)
    add_test(NAME debian_package COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/deb_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

# Only the package's own component goes into it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};trawlex;${_trawlex_component};/")
include(CPack)
