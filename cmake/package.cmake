# The Debian package: `make package`, or `cpack` in any build tree, writes
# qxtools_<release>-<revision>_<arch>.deb there (both numbers from packaging/changelog). It holds
# the install's "tools" component under /usr: the programs in /usr/bin, the platform's libraries in
# /usr/lib/qxtools (private: found through the programs' and components' run path, never
# registered with ldconfig), the components in /usr/lib/qx (where the runtime looks, relative to
# /usr/bin), the message catalogue in /usr/share/qx/bundles, the manual pages and
# /usr/share/doc/qxtools (packaging/CMakeLists.txt). The headers (component "dev") stay out.
# Everything is stripped; there is no debug-symbol package. dpkg-shlibdeps works out the
# dependencies (SQLite, Nettle, the C and C++ libraries) from the programs and libraries.
# postinst makes the runtime home /var/lib/qx, postrm removes it on purge when it is empty
# (packaging/postinst, packaging/postrm). `make package` then runs lintian on the package.
# The Maintainer field is QX_MAINTAINER (top level).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QX_PACKAGE_REVISION})
set(CPACK_PACKAGE_CONTACT ${QX_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "dictionary conversion and settings migration for the QX database engine")
set(CPACK_PACKAGE_DESCRIPTION
  "krmdconv converts a database's data dictionary from one generation to the
other and switches the database to it; confmig copies configuration settings
from one product version's area of the settings registry to another's; qxadm
looks inside the platform's engine catalogue, registry and dictionaries.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tools;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
