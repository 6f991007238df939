# Debian packages: `cpack -G DEB` in the build tree makes one package per
# component, always laid out under /usr whatever prefix the build was
# configured with (the unit and the activation file are filled in with the
# daemon's path when they are installed):
#   goodix-fpd            component daemon: the service, its client, the bus
#                         and systemd files, the man pages
#   goodix-fpd-simulator  component simulator: the simulated sensor library
#                         and goodix-sim-ctl, for machines without the reader
#   libpam-goodix         component pam (with GOODIX_PAM): the PAM module, its
#                         pam-auth-update profile and man page
# Configure with -DCMAKE_BUILD_TYPE=Release for the hardening flags.

# The one place of the maintainer's name and address: the packages' control
# files, the changelog and the copyright file take it from here.
set(GOODIX_PACKAGE_MAINTAINER "goodix-fpd maintainers <goodix-fpd@tarnel.org>"
    CACHE STRING "Maintainer of the Debian packages (name <address>)")

set(package_prefix /usr)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBEXECDIR}")
  set(GOODIX_PACKAGE_DAEMON_PATH ${CMAKE_INSTALL_LIBEXECDIR}/goodix-fpd)
else()
  set(GOODIX_PACKAGE_DAEMON_PATH ${package_prefix}/${CMAKE_INSTALL_LIBEXECDIR}/goodix-fpd)
endif()
set(GOODIX_PACKAGE_MULTIARCH ${CMAKE_LIBRARY_ARCHITECTURE})
set(GOODIX_PACKAGE_SIM_LIBDIR ${package_prefix}/${GOODIX_SIM_LIBDIR})

set(package_names daemon goodix-fpd simulator goodix-fpd-simulator pam libpam-goodix)
set(package_components daemon simulator)
if(GOODIX_PAM)
  list(APPEND package_components pam)
endif()

# Files every package carries in /usr/share/doc/<package>: the changelog
# (compressed, as Debian's tools do) and the copyright file. Only the
# packages have them, not a plain `cmake --install`.
set(package_doc ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${package_doc}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${package_doc}/copyright @ONLY)
goodix_gzip(${package_doc}/changelog ${package_doc}/changelog.gz package-changelog)

foreach(component IN LISTS package_components)
  list(FIND package_names ${component} index)
  math(EXPR index "${index} + 1")
  list(GET package_names ${index} package)
  string(TOUPPER ${component} COMPONENT)

  install(FILES ${package_doc}/changelog.gz ${package_doc}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)

  # Maintainer scripts (and triggers) of this package, with its paths.
  set(control_extra)
  file(GLOB control_files ${CMAKE_CURRENT_LIST_DIR}/debian/${package}/*)
  foreach(file IN LISTS control_files)
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.in$" "" name ${name})
    configure_file(${file} ${CMAKE_CURRENT_BINARY_DIR}/package-control/${package}/${name} @ONLY)
    list(APPEND control_extra ${CMAKE_CURRENT_BINARY_DIR}/package-control/${package}/${name})
  endforeach()
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONTROL_EXTRA ${control_extra})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME goodix-fpd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${GOODIX_PACKAGE_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${package_components})
# Absolute destinations (the bus and systemd folders) need DESTDIR; the
# prefix is the packages' own.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${package_prefix})
set(CPACK_PACKAGING_INSTALL_PREFIX ${package_prefix})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GOODIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DAEMON_PACKAGE_SECTION admin)
# The libraries come from dpkg-shlibdeps; the sensor library is the
# vendor's and belongs to no package, so it is no dependency.
set(CPACK_DEBIAN_DAEMON_PACKAGE_DEPENDS "dbus")
set(CPACK_DEBIAN_DAEMON_PACKAGE_SUGGESTS "goodix-fpd-simulator")
set(CPACK_DEBIAN_DAEMON_DESCRIPTION
    "Fingerprint reader service on the D-Bus system bus
goodix-fpd serves one fingerprint reader on the D-Bus system bus as
org.tarnel.Authenticate.Fingerprint.Goodix: enrollment, identification and
the templates stored for each client id in /var/lib/goodix. Its bus policy
lets only root call it. The client goodix-fp uses it from the command line.
.
The sensor vendor's library, libfpgoodix.so, is closed source and is not
part of this package: it must be installed separately, in the library
search path, before the service can start (see goodix-fpd(8)). Without
the reader, goodix-fpd-simulator stands in for it.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION misc)
# Exactly one sensor library: the simulator takes the place of any other
# package that provides one.
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_PROVIDES libfpgoodix)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_CONFLICTS libfpgoodix)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_REPLACES libfpgoodix)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_ENHANCES goodix-fpd)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
    "Simulated sensor library for goodix-fpd
A stand-in for the fingerprint sensor vendor's library libfpgoodix.so, for
tests and demonstrations on machines without the reader: it reads no real
finger. Touches, captures and results are driven with goodix-sim-ctl.
.
It is installed as the only libfpgoodix.so of the system: remove this
package before installing the vendor's library (see goodix-fpd(8)).")

set(CPACK_DEBIAN_PAM_PACKAGE_SECTION admin)
# pam-auth-update comes with libpam-runtime; the libraries from dpkg-shlibdeps.
set(CPACK_DEBIAN_PAM_PACKAGE_DEPENDS "goodix-fpd (= ${PROJECT_VERSION}), libpam-runtime")
set(CPACK_DEBIAN_PAM_DESCRIPTION
    "Fingerprint sign-in through goodix-fpd (PAM module)
pam_goodix lets PAM stacks (login, sudo, display managers) offer sign-in
with a finger on the reader that goodix-fpd serves, before the password.
It is offered only while one user alone has enrolled fingers. Enable it
with pam-auth-update.")

include(CPack)
