# The Debian package: cpack -G DEB in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (scripts/package does both). Its dependencies come from the shared libraries that the
# programs and the client library link.
set(CPACK_PACKAGE_NAME orsap)
set(CPACK_PACKAGE_VENDOR "ORMEL")
set(CPACK_PACKAGE_CONTACT "orsap maintainers <orsap@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service advertising agent for IPX networks")
# Debian shows the description as it stands: lines under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "orsap-server advertises the services of local client programs on an IPX
network with the Service Advertising Protocol (SAP), answers SAP queries and
resolves service names to IPX addresses; IPX travels over UDP, serverless or
through an IPX relay server. Its event log window shows every event; without a
display it runs off screen with its log on standard error, and a systemd user
unit runs it so. orsap-client drives it from the command line, and programs in
any language through the C library liborsap_client, with pkg-config and CMake
package files.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orsap)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs link the client library of this same package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Not a package of Debian's own: the first packaging of the upstream version, with its
# changelog as changelog.Debian.gz (packaging/CMakeLists.txt).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The library's cache is refreshed by dpkg's ldconfig trigger, not by maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_GENERATOR DEB)
include(CPack)
