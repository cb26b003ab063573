# Install layout and the Debian package.
include(GNUInstallDirs)

set(kdrtolas_programs kdrtolas-cli kdr-synth)
if(TARGET kdrtolas)
  list(APPEND kdrtolas_programs kdrtolas)
  install(FILES packaging/kdrtolas.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/kdrtolas-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME kdrtolas.xml)
endif()
install(TARGETS ${kdrtolas_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/man/kdrtolas-cli.1 docs/man/kdr-synth.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kdrtolas)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kdrtolas)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "KdrToLas developers <kdrtolas@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS shared-mime-info)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Converts .kdr recordings of a stationary LiDAR sensor into ASPRS LAS 1.2\n files (point data record format 2): a desktop window and a command-line tool.")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
