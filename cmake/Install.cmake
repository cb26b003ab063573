# Install layout and the Debian package.
include(GNUInstallDirs)

# Man pages and the changelog are installed compressed, as Debian expects;
# -n keeps the name and time out of the archive, so the package rebuilds alike.
find_program(GZIP gzip)
if(NOT GZIP)
  message(FATAL_ERROR "gzip not found")
endif()
set(kdrtolas_compressed_dir ${CMAKE_BINARY_DIR}/compressed)
set(kdrtolas_compressed)
function(kdrtolas_compress source name)
  set(plain ${kdrtolas_compressed_dir}/${name})
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kdrtolas_compressed_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${GZIP} -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
  set(kdrtolas_compressed ${kdrtolas_compressed} ${plain}.gz PARENT_SCOPE)
endfunction()

set(kdrtolas_man_pages kdrtolas-cli.1 kdr-synth.1)
if(TARGET kdrtolas)
  list(APPEND kdrtolas_man_pages kdrtolas.1)
endif()
foreach(page IN LISTS kdrtolas_man_pages)
  kdrtolas_compress(${PROJECT_SOURCE_DIR}/docs/man/${page} ${page})
endforeach()
kdrtolas_compress(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
add_custom_target(kdrtolas_compressed_docs ALL DEPENDS ${kdrtolas_compressed})

set(kdrtolas_programs kdrtolas-cli kdr-synth)
if(TARGET kdrtolas)
  list(APPEND kdrtolas_programs kdrtolas)
  install(FILES packaging/kdrtolas.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/kdrtolas-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME kdrtolas.xml)
  install(FILES packaging/example.c_seed_135f8acb.kdrtolas.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES packaging/icons/kdrtolas.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS kdrtolas_icon_sizes)
    install(FILES ${kdrtolas_icon_dir}/${size}x${size}/apps/kdrtolas.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
install(TARGETS ${kdrtolas_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page IN LISTS kdrtolas_man_pages)
  install(FILES ${kdrtolas_compressed_dir}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES README.md packaging/copyright ${kdrtolas_compressed_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kdrtolas)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kdrtolas)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The address the project's own commits carry.
set(CPACK_PACKAGE_CONTACT "KdrToLas maintainers <maintainers@users.noreply.c-seed-135f8acb.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Strips what Debian's own packaging strips beyond the symbols: the compilers' notes.
set(CPACK_KDRTOLAS_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripComments.cmake)
# The --preview picture's text is drawn with the system's fonts; shlibdeps adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS shared-mime-info)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Converts .kdr recordings of a stationary LiDAR sensor into ASPRS LAS 1.2\n files (point data record format 2): a desktop window and a command-line tool.")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
