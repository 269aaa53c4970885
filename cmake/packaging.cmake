# Installation and the Debian package: `cpack` in the build folder makes a .deb that installs
# the application and the server under /usr, with a desktop entry, the icon and a systemd user
# unit for the server (enabled for every user's sessions). Runtime dependencies are worked out from the binaries' shared libraries.
include(GNUInstallDirs)

if(TARGET haulvane)
  install(TARGETS haulvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/haulvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/host/haulvane-128.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME haulvane.png)
  # The same icon for the menus' other sizes, drawn from packaging/icons/haulvane.svg.
  foreach(size 48 64 256)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/haulvane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME haulvane.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/haulvane.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET haulvane-server)
  install(TARGETS haulvane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/haulvane-server.service
          DESTINATION lib/systemd/user)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME haulvane)
set(CPACK_PACKAGE_VENDOR "Haulvane")
set(CPACK_PACKAGE_CONTACT "Haulvane developers <dev@haulvane.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Business book for small road-transport firms")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The binaries go without their debug data (most of their size in a debug build).
set(CPACK_STRIP_FILES ON)
# Enables the server's user unit for new sessions, and disables it again on removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Printing to PDF and the system fonts are used through GTK at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, sqlite3")
include(CPack)
