# The Debian package, built by CPack from the installed tree (`make
# package`, or `cpack -G DEB` in the build directory). CPack rather than a
# debian/ directory: the tree is already described by its install() rules,
# the package comes out of the build everyone runs anyway (no second full
# build as dpkg-buildpackage does, no debhelper to install), and its run-time
# dependencies still come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Quillon developers")
set(CPACK_PACKAGE_CONTACT "Quillon developers <maintainers@users.noreply.c-seed-18253aa9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "phone manager for GSM phones and modems")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillon connects a computer to a GSM phone or modem over a serial cable,\n"
  "infrared or Bluetooth and keeps its phonebook, SMS folders, call lists,\n"
  "logos and ringtones in local databases, synchronised with the phone and\n"
  "with the desktop address book. It drives generic AT phones, Nokia phones\n"
  "and OBEX/IrMC phonebooks from the command line. The package also carries\n"
  "a simulated phone and the handheld installer.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${QUILLON_INSTALL_PRIVATE_LIBDIR})
# The MIDI preview's instruments are data, found at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "freepats")
# The maintainer scripts register the device module on installation and
# take the registration away on removal.
set(quillon_scripts ${PROJECT_SOURCE_DIR}/setup/package)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${quillon_scripts}/postinst ${quillon_scripts}/prerm ${quillon_scripts}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Debian wants a copyright file and a compressed changelog under
# /usr/share/doc/quillon.
configure_file(${quillon_scripts}/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/package/changelog)
install(FILES ${quillon_scripts}/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/installation.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillon)
include(CPack)
