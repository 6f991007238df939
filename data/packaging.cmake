# Debian package: cpack -G DEB in the build tree.
#
# The configured unit and activation files name the daemon under
# CMAKE_INSTALL_PREFIX, so the package is laid out under that same prefix:
# configure with -DCMAKE_INSTALL_PREFIX=/usr for a package.

set(GOODIX_PACKAGE_MAINTAINER "goodix-fpd maintainers <goodix-fpd@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME goodix-fpd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Some install destinations (the systemd unit) may be absolute.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(GOODIX_PACKAGE_DESCRIPTION
    "Fingerprint reader service on the D-Bus system bus
goodix-fpd serves one fingerprint reader on the D-Bus system bus as
org.tarnel.Authenticate.Fingerprint.Goodix: enrollment, verification and
the templates stored for each client id. Its bus policy lets only root call
it.

")
if(GOODIX_INSTALL_SIMULATOR)
  string(APPEND GOODIX_PACKAGE_DESCRIPTION
         "This build carries a simulated sensor library in place of the vendor's,
for tests and demonstrations only: it reads no real finger.")
else()
  string(APPEND GOODIX_PACKAGE_DESCRIPTION
         "The sensor vendor's library, libfpgoodix.so, is closed source and is not
part of this package: it must be installed separately, in the library
search path, before the service can start.")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME goodix-fpd)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GOODIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${GOODIX_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Listed by hand: the vendor library belongs to no package, which makes
# automatic shared-library dependencies fail.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus, libqt5core5a (>= 5.15), libqt5dbus5 (>= 5.15)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
