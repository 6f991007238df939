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

# The PAM module is a package of its own, libpam-goodix (install component
# "pam"); everything else stays in goodix-fpd (the unnamed component).
if(GOODIX_PAM)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified pam)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME goodix-fpd)
  set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PAM_PACKAGE_NAME libpam-goodix)
  set(CPACK_DEBIAN_PAM_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PAM_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PAM_DESCRIPTION
      "Fingerprint sign-in through goodix-fpd (PAM module)
pam_goodix lets PAM stacks (login, sudo, display managers) offer sign-in
with a finger on the reader that goodix-fpd serves, before the password.
It is offered only while one user alone has enrolled fingers. Enable it
with pam-auth-update.")
  # pam-auth-update comes with libpam-runtime.
  set(CPACK_DEBIAN_PAM_PACKAGE_DEPENDS
      "goodix-fpd (= ${PROJECT_VERSION}), libpam-runtime, libpam0g, libsystemd0 (>= 240), libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_PAM_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_LIST_DIR}/debian/libpam-goodix/postinst
      ${CMAKE_CURRENT_LIST_DIR}/debian/libpam-goodix/prerm)
endif()

include(CPack)
