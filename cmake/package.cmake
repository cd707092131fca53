# The Debian package: `make package`, or `cpack` in any build tree, writes
# qxtools_<version>_<arch>.deb there. It holds the install's "tools" component under /usr: the
# programs in /usr/bin, the libraries in /usr/lib and the components in /usr/lib/qx (where the
# programs' run path and the runtime look, relative to /usr/bin), the message catalogue in
# /usr/share/qx/bundles and the manual pages. The headers (component "dev") stay out.
# dpkg-shlibdeps works out the dependencies (SQLite, Nettle, the C and C++ libraries) from the
# programs and libraries themselves.
set(QX_PACKAGE_MAINTAINER "qxtools maintainers <qxtools@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "dictionary conversion and settings migration for the QX database engine")
set(CPACK_PACKAGE_DESCRIPTION
  "krmdconv converts a database's data dictionary from one generation to the other and switches
the database to it; confmig copies configuration settings from one product version's area of
the settings registry to another's; qxadm looks inside the platform's engine catalogue, registry
and dictionaries.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tools;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
