# Installation beside the executable, and the Debian package that `./dev package` builds.
set(KDX_ICONS ${PROJECT_SOURCE_DIR}/desktop-icons)
# The packaging icons by the theme folder that fits their size; the .ico is for other platforms.
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:128x128@2" "icon.png:512x512")
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 file)
  list(GET parts 1 folder)
  install(FILES ${KDX_ICONS}/${file} DESTINATION share/icons/hicolor/${folder}/apps RENAME velmo-kdx.png)
endforeach()
install(FILES ${KDX_ICONS}/velmo-kdx.desktop DESTINATION share/applications RENAME io.velmo.desktop.kdx.desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo-kdx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmo)
set(CPACK_PACKAGE_CONTACT "Velmo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmo desktop standalone — kdx")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sign-in's HTTPS client opens libcurl (its GnuTLS build) at its first request, so the
# library scan cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl3-gnutls (>= 7.87)")
set(CPACK_STRIP_FILES ON)
# Speech, opening a downloaded .deb, and a Secret Service for the shared sign-in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, xdg-utils, gnome-keyring")
include(CPack)
