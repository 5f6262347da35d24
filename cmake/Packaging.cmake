# What a user downloads: a zip for Windows (both programs and a readme), and
# a Debian package and a tarball of romtrim for Linux (from the static
# preset, so that the binary runs on any Linux).
set(CPACK_PACKAGE_NAME "romtrim")
set(CPACK_PACKAGE_VENDOR "Vamu ROM Trimmer developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Trim Nintendo DS ROM images (.nds, .ids) without losing a byte that matters")
set(CPACK_PACKAGE_CONTACT "Vamu ROM Trimmer developers <dev@vamu.example>")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/dist")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "vamu-rom-trimmer-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(TARGETS romtrim vamu_rom_trimmer RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/README-windows.txt DESTINATION . RENAME README.txt)
else()
  set(CMAKE_INSTALL_DOCDIR share/doc/romtrim)
  include(GNUInstallDirs)
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_PACKAGE_FILE_NAME "romtrim-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  if(VAMU_STATIC)
    # A static romtrim (the static preset, as `make dist` builds it) needs no
    # library and runs on any Linux of its processor.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "romtrim drops the run of filler bytes behind the content of DS ROM\nimages, keeping the used area, download-play signatures and DSi data.\nIt can also pad trimmed images back to their cartridge size.")

  set(man_gz ${CMAKE_BINARY_DIR}/dist-files/romtrim.1.gz)
  add_custom_command(OUTPUT ${man_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist-files
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/dist/romtrim.1 > ${man_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/dist/romtrim.1
    COMMENT "Compressing the romtrim man page")
  add_custom_target(romtrim_man ALL DEPENDS ${man_gz})

  install(TARGETS romtrim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/romtrim.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME romtrim)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
